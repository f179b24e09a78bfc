// The 9-byte D-STAR AMBE frame: interleave tables, packing of b0..b8 into
// voice bits, Golay protection and scrambling, as read back by the decoder.

#include "ambe_testutil.h"
#include "prng_table.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// Field bits as the decoder's voice-bit numbering lists them.
int read_bits(const uint8_t* d, std::initializer_list<int> idx)
{
    // The first index listed becomes the most significant bit. With {0, 1, 2, 3, 4, 5, 48}, d[0]
    // weighs 64 and d[48] weighs 1, so the order inside each list matters as much as its members.
    // Each d[i] must be 0 or 1.
    int v = 0;
    for (int i : idx)
        v = (v << 1) | d[i];
    return v;
}

// A second reading of the fields, kept apart from ambe_fields_from_voice_bits so that the identity
// test can compare the two. The lists name 48 different indices from 0 to 48; d[24] is in none of
// them, which is why b5 steps from 23 to 25.
AmbeFields fields_by_decoder_lists(const uint8_t* d)
{
    AmbeFields f;
    f.b[0] = read_bits(d, {0, 1, 2, 3, 4, 5, 48});
    f.b[1] = read_bits(d, {38, 39, 40, 41});
    f.b[2] = read_bits(d, {6, 7, 8, 9, 42, 43});
    f.b[3] = read_bits(d, {10, 11, 12, 13, 14, 15, 16, 44, 45});
    f.b[4] = read_bits(d, {17, 18, 19, 20, 21, 46, 47});
    f.b[5] = read_bits(d, {22, 23, 25, 26});
    f.b[6] = read_bits(d, {27, 28, 29, 30});
    f.b[7] = read_bits(d, {31, 32, 33, 34});
    f.b[8] = read_bits(d, {35, 36, 37});
    return f;
}

// Raw code words of a frame, before any correction.
void raw_words(const uint8_t* frame, AmbeFrameBits fr)
{
    // The second code word is still scrambled here, so a caller has to XOR its mask away before
    // checking it.
    ambe_unpack_frame(frame, fr);
}

// Position top is the most significant bit. Row 0 is read from 23; row 1 holds only 23 bits and is
// read from 22, and the caller appends the word's last bit from fr[2][10].
uint32_t word(const AmbeFrameBits fr, int row, int top)
{
    uint32_t v = 0;
    for (int pos = top; pos >= 0; --pos)
        v = (v << 1) | fr[row][pos];
    return v;
}

TEST(AmbeFrame, TablesArePermutations)
{
    // An entry seen twice stops the test. A table with as many entries as there are flags, none
    // repeated, must therefore name each position once.
    bool frame_bit[kAmbeFrameBits] = {};
    for (int k : d_list) {
        ASSERT_FALSE(frame_bit[k]) << k;
        frame_bit[k] = true;
    }
    bool param_bit[kAmbeParamBits] = {};
    for (int k : m_list) {
        ASSERT_FALSE(param_bit[k]) << k;
        param_bit[k] = true;
    }
    int sum = 0;
    for (int n : b_lengths)
        sum += n;
    // The index lists in fields_by_decoder_lists have the same total: 7 + 4 + 6 + 9 + 7 + 4 + 4 +
    // 4 + 3 = 48.
    EXPECT_EQ(sum, 48);
}

TEST(AmbeFrame, SortingFillsEachCodeWordPositionOnce)
{
    // These add up to 24 + 23 + 11 + 14 = 72, the bits of a 9-byte frame, so one hit per position
    // leaves no frame bit over.
    const int used[4] = {24, 23, 11, 14};
    int count[4][24] = {};
    for (int k = 0; k < kAmbeFrameBits; ++k) {
        uint8_t frame[kAmbeFrameBytes] = {};
        // The frame starts at zero, so the flip leaves only bit k set. Bits count from the low end
        // of each byte: k = 10 is bit 2 of byte 1.
        flip_frame_bit(frame, k);
        // Left uninitialised, so finding exactly one set cell also requires the unpacking to write
        // all 4 x 24 cells, the unused columns included.
        AmbeFrameBits fr;
        ambe_unpack_frame(frame, fr);
        int ones = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 24; ++c)
                if (fr[r][c]) {
                    ++ones;
                    ++count[r][c];
                    EXPECT_LT(c, used[r]);
                }
        EXPECT_EQ(ones, 1);
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < used[r]; ++c)
            EXPECT_EQ(count[r][c], 1) << r << " " << c;
}

TEST(AmbeFrame, ZeroFieldsCarryTheScramblingMaskOfEntryZero)
{
    const AmbeFields zero = {};
    uint8_t frame[kAmbeFrameBytes];
    frame_from_fields(zero, frame);
    AmbeFrameBits fr;
    raw_words(frame, fr);
    // The first word travels unscrambled, and Golay encoding of zero data is zero.
    EXPECT_EQ(word(fr, 0, 23), 0u);
    // c1 = Golay(0) ^ 0x42CC47: its top 23 bits in C1, the last in C2 position 10.
    EXPECT_EQ(word(fr, 1, 22), 0x42CC47u >> 1);
    // The mask is odd, so this bit is 1, while row 1 above holds 0x216623.
    EXPECT_EQ(fr[2][10], 0x42CC47u & 1);
}

TEST(AmbeFrame, CodeWordsAreGolayOfTheVoiceBits)
{
    std::mt19937 rng(7);
    for (int t = 0; t < 500; ++t) {
        const AmbeFields f = random_fields(rng);
        uint8_t frame[kAmbeFrameBytes];
        frame_from_fields(f, frame);
        AmbeFrameBits fr;
        raw_words(frame, fr);
        const uint32_t c0 = word(fr, 0, 23);
        // The upper 12 bits of the first word are its data. They also select the mask of the
        // second word, so c0 has to be read before c1 can be unscrambled.
        const uint32_t u0 = c0 >> 12;
        EXPECT_EQ(c0, golay_24_encode(u0));
        const uint32_t c1 = ((word(fr, 1, 22) << 1) | fr[2][10]) ^ PRNG_TABLE[u0];
        EXPECT_EQ(c1, golay_24_encode(c1 >> 12));
    }
}

TEST(AmbeFrame, EncodeThenDecodeOfTheFieldsIsTheIdentity)
{
    std::mt19937 rng(1);
    for (int t = 0; t < 2000; ++t) {
        // With 127 as the limit b0 keeps its full 7-bit range, beyond the 119 that random_fields
        // uses by default. This test only reads fields back and synthesises nothing.
        const AmbeFields f = random_fields(rng, 127);
        uint8_t frame[kAmbeFrameBytes];
        frame_from_fields(f, frame);
        AmbeFrameBits fr;
        ambe_unpack_frame(frame, fr);
        uint8_t d[kAmbeVoiceBits];
        // The order of these three calls matters: the first word must be corrected before its data
        // picks the mask, and the second must be unmasked before its own errors can be corrected.
        int errors = mbe_eccAmbe3600x2400C0(fr);
        mbe_demodulateAmbe3600x2400Data(fr);
        errors += mbe_eccAmbe3600x2400Data(fr, d);
        ASSERT_EQ(errors, 0);
        const AmbeFields back = fields_by_decoder_lists(d);
        int fields[9];
        ambe_fields_from_voice_bits(d, fields);
        for (int j = 0; j < 9; ++j) {
            ASSERT_EQ(back.b[j], f.b[j]) << "b" << j;
            ASSERT_EQ(fields[j], f.b[j]) << "b" << j;
        }
        // Voice bits z0..z23 are d0..d23, z24..z47 are d25..d48.
        uint8_t p[kAmbeParamBits];
        // Lays the fields end to end in p, each starting where the one before it ended, which is
        // the numbering m_list refers to.
        int at = 0;
        for (int j = 0; j < 9; ++j) {
            store_reg(static_cast<uint32_t>(f.b[j]), p + at, b_lengths[j]);
            at += b_lengths[j];
        }
        // This checks the packing order bit by bit and not just the field values. At i = 24 the
        // index moves on to d[25], stepping over d[24].
        for (int i = 0; i < kAmbeParamBits; ++i)
            ASSERT_EQ(d[i < 24 ? i : i + 1], p[m_list[i]]) << i;
    }
}

// Every frame bit that carries c0 or c1, flipped alone.
class AmbeSingleBitError : public ::testing::TestWithParam<int> {};

TEST_P(AmbeSingleBitError, IsCorrected)
{
    const int i = GetParam(); // index into the string c0 c1 r
    std::mt19937 rng(100 + i);
    for (int t = 0; t < 50; ++t) {
        const AmbeFields f = random_fields(rng);
        uint8_t frame[kAmbeFrameBytes];
        frame_from_fields(f, frame);
        // d_list turns a place in the code string into a frame bit, so neighbouring values of i
        // need not be neighbours in the frame.
        flip_frame_bit(frame, d_list[i]);
        AmbeDecoderState dec;
        dec.decode(frame);
        const AmbeFields back = fields_by_decoder_lists(dec.ambe_d);
        for (int j = 0; j < 9; ++j)
            ASSERT_EQ(back.b[j], f.b[j]) << "bit " << i << " b" << j;
        // Data bits count as corrected; parity bits are not counted.
        const bool data_bit = (i < 12) || (i >= 24 && i < 36);
        // For example, i = 5 and i = 30 expect 1, while i = 15 and i = 47 expect 0. The fields
        // must come back right in either case.
        EXPECT_EQ(dec.errors, data_bit ? 1 : 0) << i;
    }
}

// Range excludes its end, so i runs from 0 to 47: 24 bits of c0, then 24 of c1. The remaining 24
// frame bits carry no Golay protection and could not pass.
INSTANTIATE_TEST_SUITE_P(ProtectedWords, AmbeSingleBitError, ::testing::Range(0, 48));

TEST(AmbeFrame, ThreeErrorsPerWordAreCorrected)
{
    std::mt19937 rng(3);
    for (int t = 0; t < 3000; ++t) {
        const AmbeFields f = random_fields(rng);
        uint8_t frame[kAmbeFrameBytes];
        frame_from_fields(f, frame);
        // Three distinct bits among the 23 Golay bits of each word.
        for (int w = 0; w < 2; ++w) {
            int picked[3];
            for (int n = 0; n < 3; ++n) {
                // Draws again until the bit differs from those already picked. Flipping the same
                // bit twice would undo the error and leave fewer than three.
                bool again;
                do {
                    picked[n] = static_cast<int>(rng() % 23);
                    again = false;
                    for (int m = 0; m < n; ++m)
                        again |= picked[m] == picked[n];
                } while (again);
                // Offset 24 * w selects the word. Index 23 of a word, the parity bit added to the
                // 23-bit code, is never drawn.
                flip_frame_bit(frame, d_list[24 * w + picked[n]]);
            }
        }
        AmbeDecoderState dec;
        dec.decode(frame);
        const AmbeFields back = fields_by_decoder_lists(dec.ambe_d);
        // Only the fields are compared, because the error count depends on how many of the random
        // picks were data bits.
        for (int j = 0; j < 9; ++j)
            ASSERT_EQ(back.b[j], f.b[j]) << t << " b" << j;
    }
}

TEST(AmbeFrame, ParityOnlyErrorsCountZero)
{
    const AmbeFields f = {{40, 9, 30, 300, 64, 5, 6, 7, 3}};
    uint8_t frame[kAmbeFrameBytes];
    frame_from_fields(f, frame);
    // Each word stays within three errors: 12, 15 and 23 fall in c0, and 36, 40 and 46 are places
    // 12, 16 and 22 of c1.
    for (int i : {12, 15, 23, 36, 40, 46}) // parity bits of c0 and c1
        flip_frame_bit(frame, d_list[i]);
    AmbeDecoderState dec;
    EXPECT_EQ(dec.decode(frame), "");
    EXPECT_EQ(dec.errors, 0);
}

} // namespace
