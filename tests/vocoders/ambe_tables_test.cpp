// Properties of the D-STAR AMBE codebooks and code tables that the decoder and
// encoder rely on, checked against the generator polynomial and stated values.

#include "ambe_decoder.h"
#include "ambe_frame.h"
#include "prng_table.h"
#include "vocoder_tables.h"

#include <Golay24128.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr uint32_t kGenerator = 0xC75; // x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1

// Remainder of a 23-bit polynomial modulo the generator.
uint32_t remainder23(uint32_t v)
{
    // Long division with XOR as subtraction: each set bit from 22 down to 11 is cleared by the
    // generator shifted under it, leaving 11 bits. For v = 0x800 the single step gives 0x800 ^
    // 0xC75 = 0x475.
    for (int bit = 22; bit >= 11; --bit)
        if (v & (1u << bit))
            v ^= kGenerator << (bit - 11);
    return v;
}

uint32_t parity(uint32_t v)
{
    return static_cast<uint32_t>(__builtin_popcount(v) & 1);
}

TEST(AmbeTables, PitchTableGivesEveryHarmonicCount)
{
    for (int b0 = 0; b0 <= 5; ++b0)
        EXPECT_EQ(AmbePlusLtable[b0], 9.0f);
    // Indexed by the harmonic count itself, up to 56. The range checks in the loop are ASSERTs so
    // that a bad entry stops the test before it is used as an index here.
    bool seen[57] = {};
    for (int b0 = 0; b0 < 126; ++b0) {
        const float v = AmbePlusLtable[b0];
        ASSERT_EQ(v, std::floor(v)) << b0;
        ASSERT_GE(v, 9.0f);
        ASSERT_LE(v, 56.0f);
        // The table never falls as b0 grows, which lets the walk in
        // PitchWalkEndsInsideForEveryStartAndHarmonicCount tell its direction from a single
        // comparison.
        if (b0 > 0) {
            ASSERT_GE(v, AmbePlusLtable[b0 - 1]) << b0;
        }
        if (b0 <= 119)
            seen[static_cast<int>(v)] = true;
    }
    // The encoder only sends b0 <= 119; it must still reach every L.
    for (int L = 9; L <= 56; ++L)
        EXPECT_TRUE(seen[L]) << L;
}

TEST(AmbeTables, VoicingRows)
{
    // The first row has every column unvoiced and the last has every column voiced.
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(AmbePlusVuv[0][j], 0);
        EXPECT_EQ(AmbePlusVuv[15][j], 1);
    }
    for (int r = 0; r < 16; ++r)
        for (int j = 0; j < 8; ++j)
            EXPECT_TRUE(AmbePlusVuv[r][j] == 0 || AmbePlusVuv[r][j] == 1);
}

TEST(AmbeTables, VoicingColumnStaysInside)
{
    // (int)(16 l f0) indexes the eight voicing columns; with these tables
    // every harmonic of every voice pitch index lands inside (the decoder
    // still limits the column).
    for (int b0 = 0; b0 <= 125; ++b0) {
        // The column stays at 7 or below as long as l * f0 is less than 0.5, since 16 * 0.5 = 8
        // would be the first one outside. The highest harmonic, l = L, is the critical one.
        const float f0 = make_f0(b0);
        const int L = static_cast<int>(AmbePlusLtable[b0]);
        for (int l = 1; l <= L; ++l)
            ASSERT_LE(static_cast<int>(16.0f * l * f0), 7) << b0 << " " << l;
    }
}

TEST(AmbeTables, GainSteps)
{
    // Given to four decimals, hence the tolerance of 1e-4 in the comparisons.
    const float stated[] = {0.0f, 0.1182f, 0.2151f, 0.4212f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(AmbePlusDg[i], stated[i], 1e-4f);
    EXPECT_NEAR(AmbePlusDg[63], 5.3528f, 1e-4f);
    for (int i = 1; i < 64; ++i)
        EXPECT_GE(AmbePlusDg[i], AmbePlusDg[i - 1]) << i;
    // The last two steps are equal, so the gains are not strictly rising and a search by value
    // cannot tell index 62 from 63.
    EXPECT_EQ(AmbePlusDg[62], AmbePlusDg[63]);
}

TEST(AmbeTables, BlockLengths)
{
    // Harmonic counts start at 9, so the rows below that are unused and stay zero.
    for (int L = 0; L <= 8; ++L)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(AmbePlusLmprbl[L][j], 0);
    const int l9[] = {2, 2, 2, 3};
    const int l56[] = {11, 13, 15, 17};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(AmbePlusLmprbl[9][j], l9[j]);
        EXPECT_EQ(AmbePlusLmprbl[56][j], l56[j]);
    }
    // The four blocks divide the harmonics among themselves without gap or overlap, so their
    // lengths must add up to L: 2 + 2 + 2 + 3 = 9 and 11 + 13 + 15 + 17 = 56. No block may exceed
    // kAmbeMaxBlock.
    for (int L = 9; L <= 56; ++L) {
        int sum = 0;
        for (int j = 0; j < 4; ++j) {
            EXPECT_GE(AmbePlusLmprbl[L][j], 2) << L;
            EXPECT_LE(AmbePlusLmprbl[L][j], kAmbeMaxBlock) << L;
            sum += AmbePlusLmprbl[L][j];
        }
        EXPECT_EQ(sum, L);
    }
}

TEST(AmbeTables, PitchLookupMovesInUnitSteps)
{
    EXPECT_EQ(b0_lookup[0], 0);
    EXPECT_EQ(b0_lookup[1], 0);
    EXPECT_EQ(b0_lookup[2], 0);
    EXPECT_EQ(b0_lookup[826], 119);
    // Going from 0 to 119 in steps of 0 or 1 means that every pitch index in between occurs at
    // least once.
    for (int a = 1; a < 827; ++a) {
        const int step = b0_lookup[a] - b0_lookup[a - 1];
        ASSERT_TRUE(step == 0 || step == 1) << a;
    }
}

TEST(AmbeTables, PitchWalkEndsInsideForEveryStartAndHarmonicCount)
{
    for (int start = 0; start < 827; ++start) {
        for (int L = 9; L <= 56; ++L) {
            int a = start;
            bool found = false;
            // The position is checked before each lookup, and the guard ends a walk that would
            // swing back and forth around a missing count.
            for (int guard = 0; guard < 827 && a >= 0 && a < 827; ++guard) {
                const int tl = static_cast<int>(AmbePlusLtable[b0_lookup[a]]);
                if (tl == L) {
                    found = true;
                    break;
                }
                // Moves toward larger counts when the present one is too small. From start 0,
                // where the count is 9, a search for L = 10 climbs until the table first gives 10.
                a += tl < L ? 1 : -1;
            }
            ASSERT_TRUE(found) << start << " " << L;
        }
    }
}

TEST(AmbeTables, GolayParityFollowsGenerator)
{
    for (int i = 0; i < 12; ++i) {
        // Runs from the highest data bit to the lowest. The shift by 11 makes room for the parity:
        // the last row, data 0x001, becomes 0x800 and leaves remainder 0x475.
        const uint32_t data = 0x800u >> i;
        EXPECT_EQ(static_cast<uint32_t>(golayGenerator[i]), remainder23(data << 11)) << i;
    }
}

TEST(AmbeTables, GolaySyndromeTableCoversEveryCorrectablePattern)
{
    // The code is perfect: the patterns of weight <= 3 give every syndrome once.
    int hits[2048] = {};
    auto check = [&](uint32_t e) {
        const uint32_t s = remainder23(e);
        ++hits[s];
        // The table holds only the data part of the error. A pattern confined to the low 11 bits
        // gives 0, so there is nothing to correct in the data.
        EXPECT_EQ(static_cast<uint32_t>(golayMatrix[s]), e >> 11) << std::hex << e;
    };
    check(0);
    for (int a = 0; a < 23; ++a) {
        check(1u << a);
        // Starting each inner loop past the outer index produces every pair and triple once; a
        // repeated pattern would raise its counter to 2.
        for (int b = a + 1; b < 23; ++b) {
            check((1u << a) | (1u << b));
            for (int c = b + 1; c < 23; ++c)
                check((1u << a) | (1u << b) | (1u << c));
        }
    }
    for (int s = 0; s < 2048; ++s)
        EXPECT_EQ(hits[s], 1) << s;
}

TEST(AmbeTables, Golay24Rows)
{
    EXPECT_EQ(golay24_generator_rows[0], 0x800C75u);
    EXPECT_EQ(golay24_generator_rows[11], 0x0018EBu);
    EXPECT_EQ(golay_24_encode(0xABC), 0xABC23Cu);
    EXPECT_EQ(golay_24_encode(0), 0u);
    EXPECT_EQ(golay_24_encode(0xFFF), 0xFFFFFFu);
    // Goes through all 4096 data values and holds both encoders to the same word, built here from
    // the polynomial.
    for (uint32_t d = 0; d < 4096; ++d) {
        const uint32_t word23 = (d << 11) | remainder23(d << 11);
        // The 24th bit makes the number of ones even. For d = 1, word23 is 0x800 | 0x475 = 0xC75
        // with seven ones, so the result is 0x18EB, the last generator row above.
        const uint32_t expected = (word23 << 1) | parity(word23);
        ASSERT_EQ(golay_24_encode(d), expected) << d;
        ASSERT_EQ(CGolay24128::encode24128(d), expected) << d;
    }
}

TEST(AmbeTables, ScramblingMasks)
{
    EXPECT_EQ(PRNG_TABLE[0], 0x42CC47u);
    EXPECT_EQ(PRNG_TABLE[1], 0x19D6FEu);
    // A mask is XORed onto a 24-bit code word, so any bit above the 24th would spoil the result.
    for (int a = 0; a < kPrngTableSize; ++a)
        ASSERT_EQ(PRNG_TABLE[a] >> 24, 0u);
}

} // namespace
