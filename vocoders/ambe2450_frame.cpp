/*
 * Converts the 49 voice bits between the packed 7-byte frame, the error-protected 9-byte frame and
 * the nine codec fields. The array with one bit per byte sits in the middle: each conversion
 * either reads or fills it, so going from a frame to fields takes two calls. The functions share
 * constant tables and keep no state between calls.
 */
#include "ambe2450_frame.h"

#include "Golay24128.h"
#include "prng_table.h"

namespace {

// Frame bits of b0..b8, most significant first.
struct FieldBits {
    int width;
    // Just the first width entries count; the rest are zero and are not read.
    int bit[9];
};
// The widths add up to 49 and each bit position belongs to one field, so writing all nine fields
// sets every bit. Positions from 24 up travel without Golay protection in the 9-byte frame, among
// them the low bits of b0 (37-39).
constexpr FieldBits kFields[9] = {
    {7, {0, 1, 2, 3, 37, 38, 39}},
    {5, {4, 5, 6, 7, 35}},
    {5, {8, 9, 10, 11, 36}},
    {9, {12, 13, 14, 15, 16, 17, 18, 19, 40}},
    {7, {20, 21, 22, 23, 41, 42, 43}},
    {5, {24, 25, 26, 27, 44}},
    {4, {28, 29, 30, 45}},
    {4, {31, 32, 33, 46}},
    {3, {34, 47, 48}},
};

uint32_t bits_value(const uint8_t* bits, int first, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 1) | (bits[first + i] & 1u);
    return v;
}

void put_value(uint32_t v, uint8_t* bits, int first, int n)
{
    for (int i = 0; i < n; ++i)
        bits[first + i] = static_cast<uint8_t>((v >> (n - 1 - i)) & 1u);
}

int get_position(const uint8_t* frame, uint32_t p)
{
    // Position 25, the first of word B, is byte 3 with mask 0x40.
    return (frame[p >> 3] & BIT_MASK_TABLE[p & 7]) ? 1 : 0;
}

void set_position(uint8_t* frame, uint32_t p, int v)
{
    if (v)
        frame[p >> 3] |= BIT_MASK_TABLE[p & 7];
    else
        frame[p >> 3] &= static_cast<uint8_t>(~BIT_MASK_TABLE[p & 7]);
}

} // namespace

void ambe2450_bits_from_frame(const uint8_t* frame, uint8_t* bits)
{
    for (int n = 0; n < 48; ++n)
        bits[n] = static_cast<uint8_t>((frame[n >> 3] >> (7 - (n & 7))) & 1);
    bits[48] = frame[6] != 0 ? 1 : 0;
}

void ambe2450_frame_from_bits(const uint8_t* bits, uint8_t* frame)
{
    // The loop over bits 0-47 can set bits but not clear them, so old contents must go first.
    for (int i = 0; i < kAmbe2450FrameBytes; ++i)
        frame[i] = 0;
    for (int n = 0; n < 48; ++n)
        if (bits[n])
            frame[n >> 3] |= BIT_MASK_TABLE[n & 7];
    frame[6] = bits[48] ? 0x80 : 0x00;
}

void ambe2450_fields_from_bits(const uint8_t* bits, int* b)
{
    for (int f = 0; f < 9; ++f) {
        int v = 0;
        for (int i = 0; i < kFields[f].width; ++i)
            v = (v << 1) | (bits[kFields[f].bit[i]] & 1);
        b[f] = v;
    }
}

void ambe2450_bits_from_fields(const int* b, uint8_t* bits)
{
    for (int f = 0; f < 9; ++f)
        for (int i = 0; i < kFields[f].width; ++i)
            bits[kFields[f].bit[i]] = static_cast<uint8_t>((b[f] >> (kFields[f].width - 1 - i)) & 1);
}

bool ambe2450_is_tone(const uint8_t* bits)
{
    // Bits 0-3 are the top of b0, so b0 is 120..127 here; its low bits 37-39 are not tested. With
    // those at zero b0 is 120, which ambe_class would take for an erasure.
    return bits_value(bits, 0, 6) == 0x3f && bits_value(bits, 45, 4) == 0;
}

void ambe2450_fec_encode(const uint8_t* bits, uint8_t* frame)
{
    const uint32_t a = bits_value(bits, 0, 12);
    const uint32_t b = bits_value(bits, 12, 12);
    const uint32_t c = bits_value(bits, 24, 25);
    const uint32_t A = CGolay24128::encode24128(a);
    // The shifts drop the lowest bit of each value, leaving the 23 bits that B_TABLE places.
    const uint32_t B = (CGolay24128::encode23127(b) >> 1) ^ (PRNG_TABLE[a] >> 1);
    for (int k = 0; k < 24; ++k)
        set_position(frame, A_TABLE[k], (A >> (23 - k)) & 1);
    for (int k = 0; k < 23; ++k)
        set_position(frame, B_TABLE[k], (B >> (22 - k)) & 1);
    for (int k = 0; k < 25; ++k)
        set_position(frame, C_TABLE[k], (c >> (24 - k)) & 1);
}

int ambe2450_fec_decode(const uint8_t* frame, uint8_t* bits)
{
    uint32_t A = 0, B = 0, C = 0;
    for (int k = 0; k < 24; ++k)
        A = (A << 1) | static_cast<uint32_t>(get_position(frame, A_TABLE[k]));
    for (int k = 0; k < 23; ++k)
        B = (B << 1) | static_cast<uint32_t>(get_position(frame, B_TABLE[k]));
    for (int k = 0; k < 25; ++k)
        C = (C << 1) | static_cast<uint32_t>(get_position(frame, C_TABLE[k]));

    // Word A: its top 23 bits corrected as a (23,12) word, every bit that
    // differs from the corrected (24,12) word counted. The parity bit makes
    // four errors show: the (23,12) correction then lands three bits away on
    // a word whose parity differs, so they count as 4, never as 3.
    const uint32_t a = CGolay24128::decode23127(A >> 1);
    int errors = static_cast<int>(CGolay24128::countBits(A ^ CGolay24128::encode24128(a)));
    const uint32_t Bd = B ^ (PRNG_TABLE[a] >> 1);
    const uint32_t b = CGolay24128::decode23127(Bd);
    errors += static_cast<int>(CGolay24128::countBits(Bd ^ (CGolay24128::encode23127(b) >> 1)));

    put_value(a, bits, 0, 12);
    put_value(b, bits, 12, 12);
    // C has no check bits, so errors in it pass through uncounted.
    put_value(C, bits, 24, 25);
    return errors;
}
