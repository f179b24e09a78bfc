/*
 * Turns nine quantiser fields into a 72-bit frame and back. Packing joins the fields into 48 bits,
 * reorders them, Golay-codes the first 24 and interleaves the result. Unpacking only sorts frame
 * bits into rows, leaving errors and the scramble in place; the fields are read later, from
 * decoded voice bits. Both directions share d_list and m_list, so they stay inverse.
 */
#include "ambe_frame.h"

#include "prng_table.h"
#include "vocoder_tables.h"

namespace {

// Code-word row and position of each frame bit, the inverse of d_list.
struct Sorting {
    uint8_t row[kAmbeFrameBits];
    uint8_t pos[kAmbeFrameBits];
    constexpr Sorting() : row(), pos()
    {
        for (int i = 0; i < kAmbeFrameBits; ++i) {
            const int k = d_list[i];
            if (i < 24) {
                row[k] = 0;
                pos[k] = static_cast<uint8_t>(23 - i);
            } else if (i < 47) {
                // Takes 23 bits only: the last bit of the packed second word (i = 47) lands in row
                // 2, position 10.
                row[k] = 1;
                pos[k] = static_cast<uint8_t>(46 - i);
            } else if (i < 58) {
                row[k] = 2;
                pos[k] = static_cast<uint8_t>(57 - i);
            } else {
                row[k] = 3;
                pos[k] = static_cast<uint8_t>(71 - i);
            }
        }
    }
};
constexpr Sorting kSorting{};

} // namespace

void store_reg(uint32_t value, uint8_t* bits, int n)
{
    for (int i = 0; i < n; ++i)
        bits[i] = (value >> (n - 1 - i)) & 1u;
}

uint32_t load_reg(const uint8_t* bits, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 1) | (bits[i] & 1u);
    return v;
}

uint32_t golay_24_encode(uint32_t u)
{
    uint32_t word = 0;
    for (int i = 0; i < 12; ++i)
        if (u & (0x800u >> i))
            word ^= golay24_generator_rows[i];
    return word;
}

void ambe_pack_frame(const int* b, uint8_t* frame)
{
    uint8_t p[kAmbeParamBits];
    int at = 0;
    for (int j = 0; j < 9; ++j) {
        // High bits of a field wider than its length are dropped here.
        store_reg(static_cast<uint32_t>(b[j]), p + at, b_lengths[j]);
        at += b_lengths[j];
    }
    uint8_t z[kAmbeParamBits];
    for (int i = 0; i < kAmbeParamBits; ++i)
        z[i] = p[m_list[i]];
    const uint32_t u0 = load_reg(z, 12);
    const uint32_t u1 = load_reg(z + 12, 12);
    uint8_t s[kAmbeFrameBits];
    store_reg(golay_24_encode(u0), s, 24);
    // The mask depends on u0, so a receiver needs the first word's data before it can unscramble
    // this one.
    store_reg(golay_24_encode(u1) ^ PRNG_TABLE[u0], s + 24, 24);
    for (int i = 0; i < 24; ++i)
        s[48 + i] = z[24 + i];
    for (int i = 0; i < kAmbeFrameBits; ++i)
        frame[d_list[i] / 8] |= static_cast<uint8_t>(s[i] << (d_list[i] % 8));
}

void ambe_unpack_frame(const uint8_t* frame, AmbeFrameBits fr)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 24; ++c)
            fr[r][c] = 0;
    for (int k = 0; k < kAmbeFrameBits; ++k)
        fr[kSorting.row[k]][kSorting.pos[k]] = (frame[k / 8] >> (k % 8)) & 1u;
}

void ambe_fields_from_voice_bits(const uint8_t* d, int* b)
{
    // Voice bits z0..z23 are d0..d23 and z24..z47 are d25..d48.
    uint8_t p[kAmbeParamBits];
    // m_list is a permutation of 0..47, so p is completely filled.
    for (int i = 0; i < kAmbeParamBits; ++i)
        p[m_list[i]] = d[i < 24 ? i : i + 1];
    int at = 0;
    for (int j = 0; j < 9; ++j) {
        b[j] = static_cast<int>(load_reg(p + at, b_lengths[j]));
        at += b_lengths[j];
    }
}

AmbeParams ambe_params_from_fields(const int* b)
{
    AmbeParams p;
    for (int j = 0; j < 8; ++j)
        p.b[j] = b[j];
    // A sent 5 selects row 10; fields 0..7 reach even rows 0..14.
    p.b[8] = 2 * b[8];
    return p;
}
