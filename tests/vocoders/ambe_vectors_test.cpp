// The software D-STAR vocoder against the reference vectors in
// tests/vocoders/vectors: frames of a recorded voice decoded as an established
// open decoder of the same format decodes them, and our own frames of that
// voice played at the voice's level without clipping.

#include "ambe_frame.h"
#include "speech_measures.h"
#include "raw_samples.h"
#include "vocoder_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace speech_measures;

const std::string kVectors = CORVANTIS_VOCODER_VECTORS;

Samples load(const std::string& path)
{
    Samples s;
    EXPECT_TRUE(read_all(path.c_str(), s)) << path;
    return s;
}

// Through a fresh encoder and a fresh decoder, as two stations; the
// decoder's noise from its default seed.
Samples round_trip(const Samples& in)
{
    VocoderPlugin enc, dec;
    mbe_srand(1);
    Samples out(in.size() / kFrame * kFrame);
    for (size_t pos = 0; pos < out.size(); pos += kFrame) {
        uint8_t frame[kAmbeFrameBytes] = {};
        enc.encode_2400x1200(&in[pos], frame);
        dec.decode_2400x1200(&out[pos], frame);
    }
    return out;
}

TEST(AmbeVectors, DecodesAsTheReferenceDecoder)
{
    const auto frames = read_hex_frames(kVectors + "/dstar/alsa_front_left.frames", kAmbeFrameBytes);
    const Samples expected = load(kVectors + "/dstar/alsa_front_left.decoded.raw");
    ASSERT_EQ(frames.size(), 74u);
    ASSERT_EQ(expected.size(), frames.size() * kFrame);

    // A fresh decoder whose noise follows rand() from its default seed, as
    // the reference decoder's did.
    VocoderPlugin dec;
    mbe_srand(1);
    Samples out(expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        dec.decode_2400x1200(&out[i * kFrame], frames[i].data());
        EXPECT_EQ(dec.errors(), 0) << i;
    }

    const Comparison c = compare(expected, out);
    int max_diff = 0, equal = 0;
    for (size_t n = 0; n < out.size(); ++n) {
        max_diff = std::max(max_diff, std::abs(out[n] - expected[n]));
        equal += out[n] == expected[n];
    }
    const double equal_pct = 100.0 * equal / static_cast<double>(out.size());
    std::printf("reference decode: level %+.4f dB, LSD %.4f dB on %d frames, %.3f %% of samples equal, "
                "largest sample difference %d\n",
                c.level_db, c.lsd_db, c.active_frames, equal_pct, max_diff);
    EXPECT_GE(c.active_frames, 20);
    // The same samples but for the order in which our float sums are rounded,
    // which moves a sample across a step of the truncation now and then
    // (99.98 % equal measured).
    EXPECT_LT(std::fabs(c.level_db), 0.01);
    EXPECT_LT(c.lsd_db, 0.005);
    EXPECT_GE(equal_pct, 99.9);
    EXPECT_LE(max_diff, 1);
}

struct LevelCase {
    const char* name;
    double active_dbfs; // NAN: as recorded
};

class AmbeVectorLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(AmbeVectorLevel, OwnFramesPlayAtTheInputLevelUnclipped)
{
    const LevelCase c = GetParam();
    Samples in = load(kVectors + "/input/alsa_front_left.raw");
    ASSERT_EQ(in.size(), 74u * kFrame);
    if (!std::isnan(c.active_dbfs))
        in = scaled(in, c.active_dbfs - active_dbfs(in));

    const Samples out = round_trip(in);
    const int d = delay_of(in, out);
    // About 400 samples of codec delay; far off means the alignment failed.
    EXPECT_GT(d, 200);
    EXPECT_LT(d, 800);
    const Samples x(in.begin(), in.end() - d), y(out.begin() + d, out.end());
    const Comparison m = compare(x, y);
    int peak = 0;
    for (int16_t v : out)
        peak = std::max(peak, std::abs(int(v)));
    std::printf("%s: input %.1f dBFS, delay %d, level %+.2f dB, LSD %.2f dB, peak %d\n", c.name,
                active_dbfs(in), d, m.level_db, m.lsd_db, peak);
    EXPECT_GE(m.active_frames, 20);
    EXPECT_NEAR(m.level_db, 0.0, 2.0);
    EXPECT_LT(peak, 32760);
}

INSTANTIATE_TEST_SUITE_P(Levels, AmbeVectorLevel,
                         ::testing::Values(LevelCase{"recorded", NAN}, LevelCase{"minus30", -30.0},
                                           LevelCase{"minus20", -20.0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
