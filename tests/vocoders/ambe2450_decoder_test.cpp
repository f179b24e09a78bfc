// The AMBE+2 (3600x2450) decoder: its tables' stated values, the frame
// classes (voice, erasure, silence, tone), the repeat and mute rule on frames
// with too many corrected errors, and robustness against arbitrary input.

#include "ambe2450_testutil.h"
#include "ambe_tables.h"
#include "vocoder_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const Fields9 kVoice = {60, 3, 20, 100, 50, 3, 4, 5, 2};
const Fields9 kOther = {20, 8, 25, 300, 90, 9, 10, 11, 6};
const char* const kSilence = "f801a99f8ce080";

// A decoder and the samples of its last frame.
struct Decoder {
    Ambe2450Decoder d;
    int16_t pcm[kAmbeSamples];

    std::string decode(const Bits49& bits, int errors = 0)
    {
        ambe2450_decode(d, bits.data(), errors, pcm);
        return d.err_str;
    }
    int peak() const
    {
        int p = 0;
        for (int16_t v : pcm)
            p = std::max(p, std::abs(int(v)));
        return p;
    }
};

TEST(Ambe2450Tables, StatedValues)
{
    const struct {
        const char* what;
        double got, want;
    } values[] = {
        {"W0[0]", AmbeW0table[0], 0.049971},
        {"W0[119]", AmbeW0table[119], 0.008125},
        {"L[119]", AmbeLtable[119], 56},
        {"Dg[0]", AmbeDg[0], -2.0},
        {"Dg[1]", AmbeDg[1], -0.67},
        {"Dg[31]", AmbeDg[31], 6.874496},
        {"PRBA24[0][0]", AmbePRBA24[0][0], 0.526055},
        {"PRBA24[0][1]", AmbePRBA24[0][1], -0.328567},
        {"PRBA24[0][2]", AmbePRBA24[0][2], -0.304727},
        {"PRBA58[0][0]", AmbePRBA58[0][0], -0.103660},
        {"PRBA58[0][1]", AmbePRBA58[0][1], 0.094597},
        {"PRBA58[0][2]", AmbePRBA58[0][2], -0.013149},
        {"PRBA58[0][3]", AmbePRBA58[0][3], 0.081501},
        {"HOCb5[0][0]", AmbeHOCb5[0][0], 0.264108},
        {"HOCb8[0][0]", AmbeHOCb8[0][0], 0.323968},
    };
    for (const auto& v : values)
        EXPECT_NEAR(v.got, v.want, 5e-7) << v.what;
    for (int b0 = 0; b0 <= 5; ++b0)
        EXPECT_EQ(AmbeLtable[b0], 9.0f) << b0;
    for (int i = 1; i < 120; ++i)
        EXPECT_LT(AmbeW0table[i], AmbeW0table[i - 1]) << i;
    for (int i = 1; i < 32; ++i)
        EXPECT_GT(AmbeDg[i], AmbeDg[i - 1]) << i;
    const struct {
        int L;
        int J[4];
    } blocks[] = {{9, {2, 2, 2, 3}}, {14, {3, 3, 4, 4}}, {56, {11, 13, 15, 17}}};
    for (const auto& b : blocks)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(AmbeLmprbl[b.L][j], b.J[j]) << b.L << " " << j;
    const struct {
        int first, last, voiced;
    } rows[] = {{0, 1, 1}, {3, 3, 1}, {16, 31, 0}};
    for (const auto& r : rows)
        for (int row = r.first; row <= r.last; ++row)
            for (int band = 0; band < 8; ++band)
                EXPECT_EQ(AmbeVuv[row][band], r.voiced) << row << " " << band;
}

// What the reconstruction relies on for every pitch index: L within the
// harmonic arrays, block lengths that add up to L within the transform
// size, and a voicing band (int)(16 l f0) within the row.
TEST(Ambe2450Tables, EveryPitchIndexStaysInRange)
{
    for (int b0 = 0; b0 < 120; ++b0) {
        const int L = static_cast<int>(AmbeLtable[b0]);
        ASSERT_EQ(AmbeLtable[b0], static_cast<float>(L)) << b0;
        ASSERT_GE(L, 9) << b0;
        ASSERT_LE(L, 56) << b0;
        int sum = 0;
        for (int j = 0; j < 4; ++j) {
            ASSERT_GE(AmbeLmprbl[L][j], 1) << b0;
            ASSERT_LE(AmbeLmprbl[L][j], kAmbeMaxBlock) << b0;
            sum += AmbeLmprbl[L][j];
        }
        EXPECT_EQ(sum, L) << b0;
        const float f0 = kAmbe2450Tables.f0(b0);
        EXPECT_EQ(f0, AmbeW0table[b0]) << b0;
        for (int l = 1; l <= L; ++l)
            ASSERT_LE(static_cast<int>(16.0f * static_cast<float>(l) * f0), 7) << b0 << " " << l;
    }
}

// Bad frames after good speech: the previous parameters play three times
// ('R'), then the output mutes and the records reset ('M'); a good frame
// afterwards plays again. The error string starts with one '=' per error.
TEST(Ambe2450Decoder, BadFramesRepeatThreeTimesThenMute)
{
    mbe_srand(1);
    Decoder dec;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dec.decode(bits_of_fields(kVoice)), "");
    const mbe_parameters good = dec.d.prev;
    const struct {
        int errors;
        const char* err;
    } steps[] = {{4, "====R"}, {5, "=====R"}, {7, "=======R"}, {4, "====RM"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dec.decode(bits_of_fields(kOther), steps[i].errors), steps[i].err) << i;
        EXPECT_EQ(dec.d.errors, steps[i].errors) << i;
        if (i < 3) {
            EXPECT_GT(dec.peak(), 0) << i;
            EXPECT_EQ(dec.d.prev.repeat, i + 1) << i;
            EXPECT_TRUE(same_model(dec.d.prev, good)) << i;
        }
    }
    EXPECT_EQ(dec.peak(), 0);
    EXPECT_TRUE(is_fresh(dec.d));
    EXPECT_EQ(dec.decode(bits_of_fields(kVoice), 1), "=");
    EXPECT_GT(dec.peak(), 0);
}

// The count that the rule reads is what the error correction of the 9-byte
// frame corrected in A and B together: four or more repeat the previous
// frame even when every bit came back; three play the new frame.
TEST(Ambe2450Decoder, CorrectedBitsOfBothWordsDecideTheRepeat)
{
    const struct {
        int in_a, in_b;
        const char* err;
    } cases[] = {{0, 0, ""}, {3, 0, "==="}, {0, 3, "==="}, {1, 2, "==="},
                 {2, 2, "====R"}, {3, 1, "====R"}, {3, 3, "======R"}};
    for (const auto& c : cases) {
        mbe_srand(1);
        Decoder dec, clean;
        dec.decode(bits_of_fields(kVoice));
        clean.decode(bits_of_fields(kVoice));
        const mbe_parameters good = dec.d.prev;

        const Bits49 sent = bits_of_fields(kOther);
        uint8_t frame[kAmbe2450FecBytes];
        ambe2450_fec_encode(sent.data(), frame);
        for (int i = 0; i < c.in_a; ++i)
            flip_position(frame, A_TABLE[3 * i]);
        for (int i = 0; i < c.in_b; ++i)
            flip_position(frame, B_TABLE[5 * i]);
        Bits49 bits{};
        const int errors = ambe2450_fec_decode(frame, bits.data());
        ASSERT_EQ(bits, sent);
        EXPECT_EQ(dec.decode(bits, errors), c.err) << c.in_a << " " << c.in_b;
        clean.decode(sent);
        const bool repeated = c.in_a + c.in_b >= 4;
        EXPECT_TRUE(same_model(dec.d.prev, repeated ? good : clean.d.prev)) << c.in_a << " " << c.in_b;
    }
}

// Erasures and tone frames play 160 zeros and reset the records, so the next
// frame decodes as on a fresh decoder; a tone frame is known by its marker
// before its b0 class. The silence class plays comfort noise and keeps the
// records.
TEST(Ambe2450Decoder, FrameClasses)
{
    const struct {
        const char* name;
        int b0;
        bool tone_marker; // bits 0-5 all 1 and bits 45-48 all 0
        const char* err;  // "" for a frame that plays
    } cases[] = {
        {"erasure_120", 120, false, "E"},  {"erasure_121", 121, false, "E"},
        {"erasure_122", 122, false, "E"},  {"erasure_123", 123, false, "E"},
        {"silence_124", 124, false, ""},   {"silence_125", 125, false, ""},
        {"class_126", 126, false, "T"},    {"class_127", 127, false, "T"},
        {"tone_b0_120", 120, true, "T"},   {"tone_b0_124", 124, true, "T"},
        {"tone_b0_127", 127, true, "T"},
    };
    for (const auto& c : cases) {
        Fields9 b = kOther;
        b[0] = c.b0;
        Bits49 bits = bits_of_fields(b);
        for (int i = 4; i <= 5; ++i)
            bits[i] = 1; // bits 0-3 are 1 for every b0 of 120 and over
        bits[45] = c.tone_marker ? 0 : 1;
        for (int i = 46; i <= 48; ++i)
            bits[i] = 0;
        ASSERT_EQ(fields_of_bits(bits)[0], c.b0) << c.name;
        ASSERT_EQ(ambe2450_is_tone(bits.data()), c.tone_marker) << c.name;

        mbe_srand(1);
        Decoder dec;
        for (int i = 0; i < 3; ++i)
            dec.decode(bits_of_fields(kVoice));
        EXPECT_EQ(dec.decode(bits), c.err) << c.name;
        const bool plays = *c.err == '\0';
        EXPECT_EQ(dec.peak() > 0, plays) << c.name;
        EXPECT_EQ(is_fresh(dec.d), !plays) << c.name;
        if (plays)
            continue;
        mbe_srand(5);
        dec.decode(bits_of_fields(kVoice));
        Decoder fresh;
        mbe_srand(5);
        fresh.decode(bits_of_fields(kVoice));
        EXPECT_TRUE(std::equal(dec.pcm, dec.pcm + kAmbeSamples, fresh.pcm)) << c.name;
    }
}

// The silence class has its own model, whatever b1 says: f0 = 1/32, 14
// harmonics, all unvoiced.
TEST(Ambe2450Decoder, SilenceClassIgnoresVoicing)
{
    for (int b0 : {124, 125})
        for (int b1 : {0, 3, 15, 16}) {
            Fields9 b = kVoice;
            b[0] = b0;
            b[1] = b1;
            Decoder dec;
            EXPECT_EQ(dec.decode(bits_of_fields(b)), "");
            const mbe_parameters& m = dec.d.prev;
            EXPECT_FLOAT_EQ(m.w0, 2.0f * 3.14159265f / 32.0f) << b0 << " " << b1;
            ASSERT_EQ(m.L, 14) << b0 << " " << b1;
            for (int l = 1; l <= 14; ++l)
                EXPECT_EQ(m.vuv[l], 0) << b0 << " " << b1 << " " << l;
        }
}

// The network's silence frame, from fresh records: quiet comfort noise, not
// mute, for as long as it is sent.
TEST(Ambe2450Decoder, SilenceFrameIsNearlySilent)
{
    mbe_srand(1);
    Decoder dec;
    int peak = 0, frames_with_sound = 0;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(dec.decode(bits_of_hex(kSilence)), "") << i;
        peak = std::max(peak, dec.peak());
        frames_with_sound += dec.peak() > 0;
    }
    std::printf("silence frame: peak %d over 50 frames, %d with sound\n", peak, frames_with_sound);
    EXPECT_LT(peak, 100);
    EXPECT_EQ(frames_with_sound, 50);
}

// Any 49 bits with any error count, and any 9 bytes through the error
// correction, decode without reading outside a table (run under ASan) and
// give finite output.
TEST(Ambe2450Decoder, ArbitraryFramesStayInBounds)
{
    std::mt19937 rng(2450);
    Decoder dec;
    for (int t = 0; t < 20000; ++t) {
        dec.decode(random_bits(rng), static_cast<int>(rng() % 8));
        for (float v : dec.d.out)
            ASSERT_TRUE(std::isfinite(v)) << t;
    }
    for (int t = 0; t < 20000; ++t) {
        uint8_t frame[kAmbe2450FecBytes];
        for (uint8_t& v : frame)
            v = static_cast<uint8_t>(rng());
        Bits49 bits{};
        const int errors = ambe2450_fec_decode(frame, bits.data());
        ASSERT_GE(errors, 0);
        ASSERT_LE(errors, 7); // 3 corrected in each word, and A's parity bit
        dec.decode(bits, errors);
        for (float v : dec.d.out)
            ASSERT_TRUE(std::isfinite(v)) << t;
    }
}

} // namespace
