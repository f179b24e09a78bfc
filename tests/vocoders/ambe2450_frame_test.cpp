// The AMBE+2 (3600x2450) frame layouts: the 7-byte frame of the 49 voice
// bits, the fields b0..b8 and the 9-byte frame with its Golay words,
// scrambling and interleave, against known frames; then the error
// correction of the 9-byte frame over every pattern of up to four errors in
// a word.

#include "ambe2450_testutil.h"
#include "prng_table.h"
#include "vocoder_tables.h"

#include <Golay24128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The word of n bits read from the given positions, first position on top.
uint32_t word_at(const uint8_t* frame, const uint32_t* positions, int n)
{
    uint32_t v = 0;
    for (int k = 0; k < n; ++k)
        v = (v << 1) | ((frame[positions[k] / 8] >> (7 - positions[k] % 8)) & 1u);
    return v;
}

std::string hex_of(const uint8_t* bytes, int n)
{
    std::string s;
    char buf[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        s += buf;
    }
    return s;
}

TEST(Ambe2450Layout, WordPositionsCoverTheFrameInTheInterleaveOrder)
{
    std::vector<uint32_t> order(A_TABLE, A_TABLE + 24);
    order.insert(order.end(), B_TABLE, B_TABLE + 23);
    order.insert(order.end(), C_TABLE, C_TABLE + 25);
    ASSERT_EQ(order.size(), 72u);
    int seen[72] = {};
    for (uint32_t n = 0; n < 72; ++n) {
        EXPECT_EQ(order[n], 4 * (n % 18) + n / 18) << "bit " << n << " of A, B, C";
        ASSERT_LT(order[n], 72u);
        ++seen[order[n]];
    }
    for (int p = 0; p < 72; ++p)
        EXPECT_EQ(seen[p], 1) << "position " << p;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(BIT_MASK_TABLE[i], 0x80 >> i) << i;
}

TEST(Ambe2450Layout, ScramblingMasks)
{
    const struct {
        uint32_t a, mask;
    } cases[] = {{0, 0x42CC47}, {1, 0x19D6FE}, {0x980, 0xABEDF1}};
    for (const auto& c : cases)
        EXPECT_EQ(PRNG_TABLE[c.a], c.mask) << c.a;
}

// Frames whose three forms are known: the layout's worked example and the
// network's silence frame.
struct KnownFrame {
    const char* name;
    const char* seven;
    const char* nine;
    Fields9 b;
    // Decoded model: fundamental (cycles per sample), harmonics, block lengths.
    double f0;
    int L;
    int J[4];
};

const KnownFrame kKnownFrames[] = {
    {"worked_example", "9803b58bc28f00", "955ac4610502815356", {74, 16, 0, 119, 40, 17, 11, 15, 2},
     0.016163, 28, {6, 6, 8, 8}},
    {"silence", "f801a99f8ce080", "b9e881526173002a6b", {124, 16, 1, 53, 78, 18, 14, 12, 1},
     1.0 / 32, 14, {3, 3, 4, 4}},
};

class Ambe2450KnownFrame : public ::testing::TestWithParam<KnownFrame> {};

TEST_P(Ambe2450KnownFrame, AllFormsAgree)
{
    const KnownFrame& k = GetParam();
    const Bits49 bits = bits_of_hex(k.seven);
    EXPECT_EQ(fields_of_bits(bits), k.b);
    EXPECT_EQ(bits_of_fields(k.b), bits);

    uint8_t seven[kAmbe2450FrameBytes];
    ambe2450_frame_from_bits(bits.data(), seven);
    EXPECT_EQ(hex_of(seven, kAmbe2450FrameBytes), k.seven);

    uint8_t nine[kAmbe2450FecBytes];
    ambe2450_fec_encode(bits.data(), nine);
    EXPECT_EQ(hex_of(nine, kAmbe2450FecBytes), k.nine);

    const std::vector<uint8_t> received = speech_measures::bytes_of_hex(k.nine, kAmbe2450FecBytes);
    ASSERT_FALSE(received.empty());
    Bits49 back{};
    EXPECT_EQ(ambe2450_fec_decode(received.data(), back.data()), 0);
    EXPECT_EQ(back, bits);
}

TEST_P(Ambe2450KnownFrame, DecodesToItsModel)
{
    const KnownFrame& k = GetParam();
    const Bits49 bits = bits_of_hex(k.seven);
    Ambe2450Decoder d;
    int16_t pcm[kAmbeSamples];
    ambe2450_decode(d, bits.data(), 0, pcm);
    EXPECT_STREQ(d.err_str, "");
    // The record kept for the next frame is the model before enhancement.
    const mbe_parameters& m = d.prev;
    EXPECT_NEAR(m.w0 / kTwoPi, k.f0, 5e-7);
    ASSERT_EQ(m.L, k.L);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(AmbeLmprbl[m.L][j], k.J[j]) << j;
    for (int l = 1; l <= m.L; ++l)
        EXPECT_EQ(m.vuv[l], 0) << "harmonic " << l;
}

INSTANTIATE_TEST_SUITE_P(Frames, Ambe2450KnownFrame, ::testing::ValuesIn(kKnownFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// The worked example's words A, B and C as they lie in the 9-byte frame.
TEST(Ambe2450Layout, WorkedExampleWords)
{
    EXPECT_EQ(CGolay24128::encode24128(0x980), 0x98081Bu);
    EXPECT_EQ(CGolay24128::encode23127(0x3B5) >> 1, 0x1DAE68u);
    const std::vector<uint8_t> nine = speech_measures::bytes_of_hex("955ac4610502815356", kAmbe2450FecBytes);
    ASSERT_FALSE(nine.empty());
    EXPECT_EQ(word_at(nine.data(), A_TABLE, 24), 0x98081Bu);
    EXPECT_EQ(word_at(nine.data(), B_TABLE, 23), 0x485890u);
    EXPECT_EQ(word_at(nine.data(), C_TABLE, 25), 0x117851Eu);
}

TEST(Ambe2450Fields, RoundTrip)
{
    std::mt19937 rng(2450);
    for (int t = 0; t < 5000; ++t) {
        Fields9 b;
        for (int f = 0; f < 9; ++f)
            b[f] = static_cast<int>(rng() & ((1u << kAmbe2450FieldWidths[f]) - 1));
        ASSERT_EQ(fields_of_bits(bits_of_fields(b)), b) << t;
        // Every bit belongs to one field: bits -> fields -> bits is the identity too.
        const Bits49 bits = random_bits(rng);
        ASSERT_EQ(bits_of_fields(fields_of_bits(bits)), bits) << t;
    }
}

TEST(Ambe2450SevenBytes, LastByteReadsAsOneBit)
{
    const struct {
        uint8_t byte6;
        uint8_t bit48;
    } cases[] = {{0x00, 0}, {0x80, 1}, {0x01, 1}, {0x7F, 1}, {0xFF, 1}};
    for (const auto& c : cases) {
        const uint8_t frame[kAmbe2450FrameBytes] = {0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E, c.byte6};
        uint8_t bits[kAmbe2450Bits];
        ambe2450_bits_from_frame(frame, bits);
        EXPECT_EQ(bits[48], c.bit48) << int(c.byte6);
        for (int n = 0; n < 48; ++n)
            ASSERT_EQ(bits[n], (frame[n / 8] >> (7 - n % 8)) & 1) << n;
    }
}

// The writers set every byte: output buffers filled with 0x00 and with 0xFF
// beforehand end up the same.
TEST(Ambe2450Writers, SetEveryByte)
{
    const struct {
        const char* name;
        int bytes;
        std::function<void(const uint8_t*, uint8_t*)> write;
    } writers[] = {
        {"frame_from_bits", kAmbe2450FrameBytes, ambe2450_frame_from_bits},
        {"fec_encode", kAmbe2450FecBytes, ambe2450_fec_encode},
    };
    std::mt19937 rng(7);
    for (const auto& w : writers)
        for (int t = 0; t < 200; ++t) {
            const Bits49 bits = random_bits(rng);
            std::vector<uint8_t> zeros(w.bytes, 0x00), ones(w.bytes, 0xFF);
            w.write(bits.data(), zeros.data());
            w.write(bits.data(), ones.data());
            ASSERT_EQ(zeros, ones) << w.name << " " << t;
        }
}

TEST(Ambe2450Tone, Marker)
{
    const struct {
        const char* name;
        std::vector<int> ones; // bits set, the rest clear
        bool tone;
    } cases[] = {
        {"marker", {0, 1, 2, 3, 4, 5}, true},
        {"marker_with_other_bits", {0, 1, 2, 3, 4, 5, 6, 20, 37, 44}, true},
        {"bit_5_clear", {0, 1, 2, 3, 4}, false},
        {"bit_0_clear", {1, 2, 3, 4, 5}, false},
        {"bit_45_set", {0, 1, 2, 3, 4, 5, 45}, false},
        {"bit_48_set", {0, 1, 2, 3, 4, 5, 48}, false},
    };
    for (const auto& c : cases) {
        Bits49 bits{};
        for (int i : c.ones)
            bits[i] = 1;
        EXPECT_EQ(ambe2450_is_tone(bits.data()), c.tone) << c.name;
    }
}

// Error correction. The words: A (24 positions, the last its parity bit),
// B (23), C (25, unprotected).
struct Word {
    const char* name;
    const uint32_t* positions;
    int size;
    int golay; // positions that belong to the Golay (23,12) code
};
const Word kWordA = {"A", A_TABLE, 24, 23};
const Word kWordB = {"B", B_TABLE, 23, 23};

// Base frames: the known frames and random ones.
std::vector<Bits49> base_frames()
{
    std::vector<Bits49> frames;
    for (const KnownFrame& k : kKnownFrames)
        frames.push_back(bits_of_hex(k.seven));
    std::mt19937 rng(72);
    for (int i = 0; i < 3; ++i)
        frames.push_back(random_bits(rng));
    return frames;
}

// Calls f with every set of n distinct indices below size.
void for_each_pattern(int size, int n, const std::function<void(const std::vector<int>&)>& f)
{
    std::vector<int> idx(n);
    for (int i = 0; i < n; ++i)
        idx[i] = i;
    while (true) {
        f(idx);
        int i = n - 1;
        while (i >= 0 && idx[i] == size - n + i)
            --i;
        if (i < 0)
            return;
        ++idx[i];
        for (int j = i + 1; j < n; ++j)
            idx[j] = idx[j - 1] + 1;
    }
}

// The bits of a frame with the given positions of word w flipped, and the
// decoder's count.
struct Received {
    Bits49 bits;
    int errors;
};

Received receive(const Bits49& sent, const Word& w, const std::vector<int>& flipped)
{
    uint8_t frame[kAmbe2450FecBytes];
    ambe2450_fec_encode(sent.data(), frame);
    for (int i : flipped)
        flip_position(frame, w.positions[i]);
    Received r{};
    r.errors = ambe2450_fec_decode(frame, r.bits.data());
    return r;
}

// Whether bits first..last of the two frames agree.
bool same_range(const Bits49& a, const Bits49& b, int first, int last)
{
    for (int i = first; i <= last; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

int golay_errors(const Word& w, const std::vector<int>& flipped)
{
    int n = 0;
    for (int i : flipped)
        n += i < w.golay;
    return n;
}

class Ambe2450WordErrors : public ::testing::TestWithParam<Word> {};

// Every pattern of one to three errors: the 49 bits come back and the count
// is the number of errors (a flipped parity bit of A among them).
TEST_P(Ambe2450WordErrors, UpToThreeAreCorrectedAndCounted)
{
    const Word& w = GetParam();
    for (const Bits49& sent : base_frames())
        for (int n = 1; n <= 3; ++n)
            for_each_pattern(w.size, n, [&](const std::vector<int>& flipped) {
                const Received r = receive(sent, w, flipped);
                ASSERT_EQ(r.bits, sent) << w.name << " " << ::testing::PrintToString(flipped);
                ASSERT_EQ(r.errors, n) << w.name << " " << ::testing::PrintToString(flipped);
            });
}

// Four errors are beyond the code. The (23,12) code is perfect: every word
// lies within three bits of one code word, so four errors among the 23
// positions always decode to another code word three bits away, with other
// data bits. B has nothing more, so four errors in B give wrong b with a
// count of 3 (not flagged as a bad frame). A's parity bit shows them: four
// errors in A's Golay positions give a wrong a and a count of at least 4 (a
// bad frame), and four that include the parity bit give the data back, also
// counted as 4.
TEST_P(Ambe2450WordErrors, FourAreBeyondCorrection)
{
    const Word& w = GetParam();
    const int data_first = w.positions == A_TABLE ? 0 : 12;
    int patterns = 0, flagged = 0;
    for (const Bits49& sent : base_frames())
        for_each_pattern(w.size, 4, [&](const std::vector<int>& flipped) {
            const Received r = receive(sent, w, flipped);
            const std::string what = std::string(w.name) + " " + ::testing::PrintToString(flipped);
            if (golay_errors(w, flipped) < 4) {
                ASSERT_EQ(r.bits, sent) << what;
                ASSERT_EQ(r.errors, 4) << what;
                return;
            }
            ++patterns;
            flagged += r.errors >= 4;
            ASSERT_FALSE(same_range(r.bits, sent, data_first, data_first + 11)) << what;
            ASSERT_TRUE(same_range(r.bits, sent, 24, 48)) << what;
            if (w.positions == B_TABLE) {
                ASSERT_TRUE(same_range(r.bits, sent, 0, 11)) << what;
                ASSERT_EQ(r.errors, 3) << what;
            } else {
                ASSERT_GE(r.errors, 4) << what;
            }
        });
    std::printf("word %s, four errors in its Golay positions: %d patterns, %d (%.1f %%) counted as 4 or more\n",
                w.name, patterns, flagged, 100.0 * flagged / patterns);
}

INSTANTIATE_TEST_SUITE_P(Words, Ambe2450WordErrors, ::testing::Values(kWordA, kWordB),
                         [](const auto& info) { return std::string(info.param.name); });

// Both words at once: up to three errors in each are corrected, and the count
// adds up.
TEST(Ambe2450Fec, ErrorsInBothWordsAddUp)
{
    std::mt19937 rng(33);
    for (const Bits49& sent : base_frames())
        for (int t = 0; t < 2000; ++t) {
            uint8_t frame[kAmbe2450FecBytes];
            ambe2450_fec_encode(sent.data(), frame);
            int expected = 0;
            for (const Word* w : {&kWordA, &kWordB}) {
                const int n = static_cast<int>(rng() % 4);
                std::vector<int> picked;
                while (static_cast<int>(picked.size()) < n) {
                    const int i = static_cast<int>(rng() % w->golay);
                    if (std::find(picked.begin(), picked.end(), i) == picked.end())
                        picked.push_back(i);
                }
                for (int i : picked)
                    flip_position(frame, w->positions[i]);
                expected += n;
            }
            Bits49 bits{};
            ASSERT_EQ(ambe2450_fec_decode(frame, bits.data()), expected) << t;
            ASSERT_EQ(bits, sent) << t;
        }
}

// C is not protected: each flipped position changes its one bit and is not
// counted.
TEST(Ambe2450Fec, ErrorsInCPassThrough)
{
    for (const Bits49& sent : base_frames())
        for (int k = 0; k < 25; ++k) {
            uint8_t frame[kAmbe2450FecBytes];
            ambe2450_fec_encode(sent.data(), frame);
            flip_position(frame, C_TABLE[k]);
            Bits49 bits{};
            ASSERT_EQ(ambe2450_fec_decode(frame, bits.data()), 0) << k;
            Bits49 expected = sent;
            expected[24 + k] ^= 1;
            ASSERT_EQ(bits, expected) << k;
        }
}

} // namespace
