// The software AMBE+2 encoder against the reference vectors in
// tests/vocoders/vectors: its frames of a recorded voice beside the frames of
// an established open encoder, our decoder playing our frames at the voice's
// level without clipping, and the md380 entry points writing whole frames.

#include "ambe2450.h"
#include "ambe2450_frame.h"
#include "md380.h"
#include "raw_samples.h"
#include "speech_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace speech_measures;

const std::string kVectors = CORVANTIS_VOCODER_VECTORS;
constexpr size_t kBlocks = 72; // of alsa_front_center

using Frame = std::vector<uint8_t>;

Samples load(const std::string& path)
{
    Samples s;
    EXPECT_TRUE(read_all(path.c_str(), s)) << path;
    return s;
}

Samples vector_input()
{
    Samples in = load(kVectors + "/input/alsa_front_center.raw");
    EXPECT_EQ(in.size(), kBlocks * kFrame);
    return in;
}

// 7-byte frames of in from a fresh encoder with the given gain adjustment.
std::vector<Frame> encode_all(const Samples& in, float gain_offset = kAmbe2450GainOffset)
{
    Ambe2450Encoder enc;
    enc.gain_offset = gain_offset;
    std::vector<Frame> frames;
    for (size_t pos = 0; pos + kFrame <= in.size(); pos += kFrame) {
        uint8_t bits[kAmbe2450Bits];
        ambe2450_encode(enc, &in[pos], bits);
        Frame f(kAmbe2450FrameBytes);
        ambe2450_frame_from_bits(bits, f.data());
        frames.push_back(f);
    }
    return frames;
}

// Frames through a fresh decoder, its noise from the default seed,
// as the reference decoder's.
Samples decode_all(const std::vector<Frame>& frames)
{
    Ambe2450Decoder dec;
    mbe_srand(1);
    Samples out(frames.size() * kFrame);
    for (size_t i = 0; i < frames.size(); ++i) {
        uint8_t bits[kAmbe2450Bits];
        ambe2450_bits_from_frame(frames[i].data(), bits);
        ambe2450_decode(dec, bits, 0, &out[i * kFrame]);
    }
    return out;
}

std::vector<int> fields_of(const Frame& f)
{
    uint8_t bits[kAmbe2450Bits];
    ambe2450_bits_from_frame(f.data(), bits);
    std::vector<int> b(9);
    ambe2450_fields_from_bits(bits, b.data());
    return b;
}

struct AgreementCase {
    const char* name;
    float gain_offset;
    // With the reference's gain adjustment our frames are the reference
    // encoder's, bit for bit; with our own, only the gain index b2 moves.
    double min_frames; // share of equal frames
    double min_bits;   // share of equal bits
    double min_pitch;  // share of frames with equal b0
};

void PrintTo(const AgreementCase& c, std::ostream* os)
{
    *os << c.name;
}

class Ambe2450EncoderAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(Ambe2450EncoderAgreement, FramesNearTheReferenceEncoders)
{
    const AgreementCase c = GetParam();
    const auto expected = read_hex_frames(kVectors + "/ambe2/alsa_front_center.49bit.frames",
                                          kAmbe2450FrameBytes);
    ASSERT_EQ(expected.size(), kBlocks);
    const std::vector<Frame> ours = encode_all(vector_input(), c.gain_offset);
    ASSERT_EQ(ours.size(), kBlocks);

    int equal_frames = 0, equal_bits = 0;
    int equal_fields[9] = {};
    for (size_t i = 0; i < kBlocks; ++i) {
        equal_frames += ours[i] == expected[i];
        uint8_t a[kAmbe2450Bits], b[kAmbe2450Bits];
        ambe2450_bits_from_frame(ours[i].data(), a);
        ambe2450_bits_from_frame(expected[i].data(), b);
        for (int k = 0; k < kAmbe2450Bits; ++k)
            equal_bits += a[k] == b[k];
        const std::vector<int> fa = fields_of(ours[i]), fb = fields_of(expected[i]);
        for (int j = 0; j < 9; ++j)
            equal_fields[j] += fa[j] == fb[j];
    }
    const double n = kBlocks;
    std::printf("%s (gain adjustment %.2f): frames equal %.1f %%, bits equal %.1f %%, fields b0..b8 equal",
                c.name, c.gain_offset, 100 * equal_frames / n, 100 * equal_bits / (n * kAmbe2450Bits));
    for (int j = 0; j < 9; ++j)
        std::printf(" %.0f", 100 * equal_fields[j] / n);
    std::printf(" %%\n");
    // Chance is half the bits and about one pitch index in a hundred.
    EXPECT_GE(equal_frames / n, c.min_frames);
    EXPECT_GE(equal_bits / (n * kAmbe2450Bits), c.min_bits);
    EXPECT_GE(equal_fields[0] / n, c.min_pitch);
}

INSTANTIATE_TEST_SUITE_P(Gains, Ambe2450EncoderAgreement,
                         ::testing::Values(AgreementCase{"reference_gain", 3.0f, 1.0, 1.0, 1.0},
                                           AgreementCase{"own_gain", kAmbe2450GainOffset, 0.2, 0.96, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LevelCase {
    const char* name;
    double active_dbfs; // NAN: as recorded
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

class Ambe2450EncoderLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Ambe2450EncoderLevel, OwnFramesPlayAtTheInputLevelUnclipped)
{
    const LevelCase c = GetParam();
    Samples in = vector_input();
    if (!std::isnan(c.active_dbfs))
        in = scaled(in, c.active_dbfs - active_dbfs(in));

    const Samples out = decode_all(encode_all(in));
    const int d = delay_of(in, out);
    // About 440 to 550 samples of codec delay; far off means the alignment failed.
    EXPECT_GT(d, 300);
    EXPECT_LT(d, 700);
    const Samples x(in.begin(), in.end() - d), y(out.begin() + d, out.end());
    const Comparison m = compare(x, y);
    int peak = 0;
    for (int16_t v : out)
        peak = std::max(peak, std::abs(int(v)));
    std::printf("%s: input %.1f dBFS, delay %d, level %+.2f dB, LSD %.2f dB on %d frames, peak %d\n", c.name,
                active_dbfs(in), d, m.level_db, m.lsd_db, m.active_frames, peak);
    EXPECT_GE(m.active_frames, 20);
    EXPECT_NEAR(m.level_db, 0.0, 2.0);
    EXPECT_LT(peak, 32760);
}

INSTANTIATE_TEST_SUITE_P(Levels, Ambe2450EncoderLevel,
                         ::testing::Values(LevelCase{"recorded", NAN}, LevelCase{"minus30", -30.0},
                                           LevelCase{"minus20", -20.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Blocks of a steady signal: zeros, full-scale noise or a loud tone.
Samples signal(const std::string& kind, size_t blocks)
{
    Samples s(blocks * kFrame, 0);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    for (size_t n = 0; n < s.size(); ++n) {
        if (kind == "noise")
            s[n] = static_cast<int16_t>(noise(rng));
        else if (kind == "tone")
            s[n] = static_cast<int16_t>(std::lround(30000 * std::sin(2 * M_PI * 1000.0 * n / kRate)));
    }
    return s;
}

class Ambe2450EncoderSignal : public ::testing::TestWithParam<const char*> {};

// Whatever the input, the encoder sends voice frames: b0 at most 119, so
// never an erasure, silence or tone frame, and byte 6 carries bit 48 only.
TEST_P(Ambe2450EncoderSignal, SendsOnlyVoiceFrames)
{
    const std::string kind = GetParam();
    const Samples in = kind == "speech" ? vector_input() : signal(kind, 20);
    for (const Frame& f : encode_all(in)) {
        EXPECT_LE(fields_of(f)[0], 119) << kind;
        uint8_t bits[kAmbe2450Bits];
        ambe2450_bits_from_frame(f.data(), bits);
        EXPECT_FALSE(ambe2450_is_tone(bits)) << kind;
        EXPECT_TRUE(f[6] == 0x00 || f[6] == 0x80) << kind << " byte 6 " << int(f[6]);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Ambe2450EncoderSignal, ::testing::Values("zeros", "noise", "tone", "speech"));

// Two encoders fed the same blocks send the same frames: none depends on
// anything but the blocks.
TEST(Ambe2450Encoder, SameBlocksGiveTheSameFrames)
{
    const Samples in = vector_input();
    EXPECT_EQ(encode_all(in), encode_all(in));
}

// md380_encode and md380_encode_fec write every byte of their frames: into
// buffers filled with 0xFF they give the frames a fresh encoder fed the same
// blocks gives into zeroed ones. The md380 encoder is process-wide and fresh
// here: no other test of this program uses it.
TEST(Ambe2450Md380, EncodersWriteWholeFrames)
{
    const Samples in = vector_input();
    Ambe2450Encoder mirror;
    ASSERT_EQ(md380_init(), 0);
    for (size_t i = 0; i < kBlocks; ++i) {
        const int16_t* block = &in[i * kFrame];
        uint8_t bits[kAmbe2450Bits];
        ambe2450_encode(mirror, block, bits);
        // The first half through the 7-byte entry point, the rest with FEC:
        // both step the one encoder.
        if (i < kBlocks / 2) {
            uint8_t got[kAmbe2450FrameBytes], want[kAmbe2450FrameBytes] = {};
            std::memset(got, 0xFF, sizeof got);
            md380_encode(got, block);
            ambe2450_frame_from_bits(bits, want);
            ASSERT_EQ(Frame(got, got + sizeof got), Frame(want, want + sizeof want)) << i;
        } else {
            uint8_t got[kAmbe2450FecBytes], want[kAmbe2450FecBytes] = {};
            std::memset(got, 0xFF, sizeof got);
            md380_encode_fec(got, block);
            ambe2450_fec_encode(bits, want);
            ASSERT_EQ(Frame(got, got + sizeof got), Frame(want, want + sizeof want)) << i;
        }
    }
}

} // namespace
