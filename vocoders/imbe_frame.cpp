// Frame vector u0..u7 of the 4400 bit/s IMBE frame.
#include "imbe_frame.h"

#include "imbe_tables.h"

#include <cstring>

namespace imbe {

// Converts the quantised parameters b0, b1, b2 and b3 upward to the frame words u0..u7, and those
// words to 11 bytes, in both directions. Encoding ranks the bits of b3 upward by bit plane and
// lays them out around b0, b1 and b2. Decoding must get b0 first, since L, K, the bit allocation
// and the width of b1 follow from it. prioritise_bits and distribute_bits have to walk the planes
// in the same order, and both need bit_alloc filled for the current L.
const Word16 frame_word_bits[IMBE_FRAME_WORDS] = {12, 12, 12, 12, 11, 11, 11, 7};

// 60647 / 65536 stands for 0.9254. b0 = 0 gives 10 and then L = 9; b0 = 207 gives 61 and then L =
// 56, so indices below B0_REPEAT keep L in 9..56.
Word16 num_harms_from_b0(Word16 b0)
{
    return static_cast<Word16>((((2 * b0 + 81) >> 3) * 60647) >> 16);
}

// 21846 is 65538 / 3 and 43692 is twice that, so the shift gives floor((L + 2) / 3) without
// dividing.
Word16 num_bands_from_harms(Word16 L)
{
    if (L > 36)
        return 12;
    return static_cast<Word16>((L * 21846 + 43692) >> 16);
}

// Divides in two steps, because one div_s yields only 15 bits. For b0 = 0, c = 79 and n = 8; e =
// 26546 gives 217464832, and the remainder adds 1866 to reach 217466698.
Word32 fund_freq_from_b0(Word16 b0)
{
    Word16 c = static_cast<Word16>(2 * b0 + 79);
    Word16 n = norm_s(c);
    Word16 d = static_cast<Word16>(c << n);
    Word16 e = div_s(0x4000, d);
    Word32 f = L_shr(L_deposit_h(e), static_cast<Word16>(11 - n));
    Word32 r = L_sub(0x40000000, L_mult(d, e));
    // r is below 2d, so r >> 2 is below d, as div_s requires.
    Word16 h = div_s(extract_l(r >> 2), d);
    return f + (h >> (9 - n));
}

Word16 fill_bit_alloc(IMBE_PARAM *p)
{
    Word16 L = p->num_harms;
    int start = 0;
    // L = 9 uses the two words at offset 0. Later rows are grouped by four values of L, each row q
    // + 3 words long: L = 15 has q = 1 and starts at 14 + 4 = 18.
    if (L > 9) {
        int q = (L - 10) >> 2;
        start = bit_allocation_offset_tbl[q] + (q + 3) * ((L - 10) & 3);
    }
    Word16 total = 0;
    for (int i = 0; i < NUM_B_VEC; i++) {
        Word16 bits = 0;
        // Four allocations share a word, the first in the top nibble.
        if (i < L - 1)
            bits = static_cast<Word16>((bit_allocation_tbl[start + (i >> 2)] >> (12 - 4 * (i & 3))) & 0xf);
        p->bit_alloc[i] = bits;
        total = static_cast<Word16>(total + bits);
    }
    return total;
}

Word16 bit_alloc_start_plane(const IMBE_PARAM *p)
{
    // Every row has its largest allocation first, except L = 11.
    return p->num_harms == 11 ? 9 : p->bit_alloc[0];
}

// Takes the highest plane of all parameters first, then the next one down, so the most significant
// bits lead the string. The count is tested only between planes; it cannot overshoot because the
// allocation totals 73 - K.
Word16 prioritise_bits(const IMBE_PARAM *p, Word16 *bits)
{
    Word16 count = 0;
    Word16 need = static_cast<Word16>(73 - p->num_bands);
    for (Word16 plane = bit_alloc_start_plane(p); plane >= 1 && count < need; plane--) {
        for (int i = 0; i < p->num_harms - 1; i++) {
            if (p->bit_alloc[i] >= plane)
                bits[count++] = static_cast<Word16>((p->b_vec[i + 3] >> (plane - 1)) & 1);
        }
    }
    return count;
}

// Shifts bits in from the top plane down, so b3 upward must be zero on entry; decode_frame_vector
// clears them first.
void distribute_bits(IMBE_PARAM *p, const Word16 *bits)
{
    Word16 count = 0;
    Word16 need = static_cast<Word16>(73 - p->num_bands);
    for (Word16 plane = bit_alloc_start_plane(p); plane >= 1 && count < need; plane--) {
        for (int i = 0; i < p->num_harms - 1; i++) {
            if (p->bit_alloc[i] >= plane)
                p->b_vec[i + 3] = static_cast<Word16>((p->b_vec[i + 3] << 1) | bits[count++]);
        }
    }
}

namespace {

// Writes and reads the 88 frame bits in order, u0 bit 11 first.
struct bit_cursor {
    Word16 bits[88];
    int pos = 0;

    void put(int value, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bits[pos++] = static_cast<Word16>((value >> i) & 1);
    }
    int get(int n)
    {
        int v = 0;
        for (int i = 0; i < n; i++)
            v = (v << 1) | bits[pos++];
        return v;
    }
    void to_words(Word16 *fv) const
    {
        int k = 0;
        for (int w = 0; w < IMBE_FRAME_WORDS; w++) {
            int v = 0;
            for (int i = 0; i < frame_word_bits[w]; i++)
                v = (v << 1) | bits[k++];
            fv[w] = static_cast<Word16>(v);
        }
    }
    // Resets pos so that get starts at u0; to_words and from_words otherwise use their own index.
    void from_words(const Word16 *fv)
    {
        int k = 0;
        for (int w = 0; w < IMBE_FRAME_WORDS; w++)
            for (int i = frame_word_bits[w] - 1; i >= 0; i--)
                bits[k++] = static_cast<Word16>((fv[w] >> i) & 1);
        pos = 0;
    }
};

} // namespace

// The first 48 bits fill u0..u3 and the next 33 fill u4..u6, whatever K is, since b1 takes K bits
// and the second priority run 31 - K. The last three priority bits open u7.
void encode_frame_vector(const IMBE_PARAM *p, Word16 *frame_vector)
{
    Word16 pri[73];
    prioritise_bits(p, pri);
    const Word16 K = p->num_bands;
    const int b0 = p->b_vec[0];
    const int b1 = p->b_vec[1];
    const int b2 = p->b_vec[2];
    bit_cursor c;
    c.put(b0 >> 2, 6);
    c.put(b2 >> 3, 3);
    for (int i = 0; i <= 38; i++)
        c.put(pri[i], 1);
    c.put(b1, K);
    c.put((b2 >> 1) & 3, 2);
    for (int i = 39; i <= 69 - K; i++)
        c.put(pri[i], 1);
    for (int i = 70 - K; i <= 72 - K; i++)
        c.put(pri[i], 1);
    c.put(b2 & 1, 1);
    c.put(b0 & 3, 2);
    c.put(0, 1); // spare bit
    c.to_words(frame_vector);
}

bool decode_frame_vector(IMBE_PARAM *p, const Word16 *frame_vector)
{
    const Word16 *u = frame_vector;
    // The top six bits of b0 sit in u0 bits 11..6 and the low two in u7 bits 2..1, so b0 is known
    // before any K-dependent field is read.
    Word16 b0 = static_cast<Word16>(((u[0] >> 4) & 0xfc) | ((u[7] >> 1) & 3));
    p->b_vec[0] = b0;
    if (b0 >= B0_REPEAT)
        return false;

    p->fund_freq = fund_freq_from_b0(b0);
    p->num_harms = num_harms_from_b0(b0);
    p->num_bands = num_bands_from_harms(p->num_harms);
    const Word16 K = p->num_bands;

    bit_cursor c;
    c.from_words(u);
    Word16 pri[73];
    int n = 0;
    // Skips the bits of b0 already taken from u0; the get(2) further down does the same for u7.
    c.get(6);
    int b2 = c.get(3) << 3;
    for (int i = 0; i <= 38; i++)
        pri[n++] = static_cast<Word16>(c.get(1));
    p->b_vec[1] = static_cast<Word16>(c.get(K));
    b2 |= c.get(2) << 1;
    for (int i = 39; i <= 72 - K; i++)
        pri[n++] = static_cast<Word16>(c.get(1));
    b2 |= c.get(1);
    c.get(2);
    Word16 last = static_cast<Word16>(c.get(1));
    p->b_vec[2] = static_cast<Word16>(b2);

    for (int i = 3; i < NUM_B_VEC; i++)
        p->b_vec[i] = 0;
    fill_bit_alloc(p);
    distribute_bits(p, pri);
    // The final frame bit goes just past b(L+1), so this must follow the clearing and distribution
    // above.
    p->b_vec[p->num_harms + 2] = last;
    return true;
}

void v_uv_decode(IMBE_PARAM *p)
{
    const Word16 L = p->num_harms;
    const Word16 K = p->num_bands;
    Word16 unvoiced = 0;
    for (int l = 1; l <= NUM_HARMS_MAX; l++) {
        Word16 v = 0;
        if (l <= L) {
            int band = (l - 1) / 3;
            // Bands cover three harmonics, but the last one takes all that remain: with L = 56 and
            // K = 12, harmonics 34..56 share the lowest bit of b1.
            if (band > K - 1)
                band = K - 1;
            v = static_cast<Word16>((p->b_vec[1] >> (K - 1 - band)) & 1);
            if (!v)
                unvoiced++;
        }
        p->vuv[l - 1] = v;
    }
    p->num_unvoiced = unvoiced;
}

void pack_frame(const Word16 *frame_vector, uint8_t *bytes)
{
    bit_cursor c;
    c.from_words(frame_vector);
    // The loop only ORs bits in, so the bytes must start at zero.
    std::memset(bytes, 0, IMBE_FRAME_BYTES);
    for (int n = 0; n < 88; n++)
        bytes[n >> 3] = static_cast<uint8_t>(bytes[n >> 3] | (c.bits[n] << (7 - (n & 7))));
}

void unpack_frame(const uint8_t *bytes, Word16 *frame_vector)
{
    bit_cursor c;
    for (int n = 0; n < 88; n++)
        c.bits[n] = static_cast<Word16>((bytes[n >> 3] >> (7 - (n & 7))) & 1);
    c.to_words(frame_vector);
}

} // namespace imbe
