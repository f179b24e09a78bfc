// VocoderPlugin: sample conversion of decoded frames, and frames encoded from
// sound carrying exactly the fields the quantiser chose.

#include "ambe_testutil.h"
#include "vocoder_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

// Counts heap allocations while armed, to show that coding a frame allocates
// nothing.
static bool g_count_allocations = false;
static int g_allocations = 0;

// Replaces the global operator for the whole test program. The standard array form forwards here,
// so vectors and new[] are counted too, but direct calls to malloc are not.
void* operator new(std::size_t n)
{
    if (g_count_allocations)
        ++g_allocations;
    // A request for zero bytes asks for one, since malloc(0) may return null and would then look
    // like exhausted memory.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

// Needed along with the replaced operator new: the memory comes from malloc and has to go back
// through free.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Builds the same signal on every call, because the generator has a fixed seed. Each frame is 160
// samples, and the pitch swings between 70 and 170 Hz once every 8000 samples.
std::vector<int16_t> test_sound(int frames)
{
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 200.0);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 160);
    double phase = 0.0;
    for (size_t n = 0; n < pcm.size(); ++n) {
        const double f = 120.0 + 50.0 * std::sin(2 * M_PI * n / 8000.0);
        // The phase is accumulated instead of computed from n, so that it stays continuous while
        // the frequency changes.
        phase += 2 * M_PI * f / 8000.0;
        // The choice below changes every 2400 samples, or 15 frames: frames 0 to 29 are voiced, 30
        // to 44 are noise, and then the cycle repeats. A caller needs more than 30 frames to get
        // both kinds.
        double v = 0.0;
        for (int h = 1; h <= 15; ++h)
            v += std::cos(h * phase) * 2500.0 / h;
        // Alternate voiced stretches with noise bursts.
        if ((n / 2400) % 3 == 2)
            v = noise(rng) * 10.0;
        pcm[n] = static_cast<int16_t>(std::max(-32000.0, std::min(32000.0, v + noise(rng))));
    }
    return pcm;
}

TEST(AmbePlugin, DecodedSamplesAreScaledLimitedAndTruncated)
{
    // 16-bit samples are the float synthesis times 7, limited to +-32760 and
    // truncated toward zero. Loud frames (largest gain step) drive it far past
    // 16 bits, quiet ones show the truncation.
    VocoderPlugin plugin;
    // The reference decodes the same frames in the same order as the plugin, so the records both
    // carry from frame to frame stay in step.
    AmbeDecoderState ref;
    std::mt19937 rng(9);
    int clamped = 0, truncated_negative = 0;
    for (int t = 0; t < 200; ++t) {
        AmbeFields f = random_fields(rng);
        // Out of every 20 frames, 15 in a row use the largest step and five draw a random one,
        // giving 150 loud frames out of 200.
        f.b[2] = t % 20 < 15 ? 63 : static_cast<int>(rng() % 64);
        uint8_t frame[kAmbeFrameBytes];
        frame_from_fields(f, frame);
        int16_t pcm[160];
        // Both draw the same random phases.
        mbe_srand(static_cast<unsigned>(t));
        plugin.decode_2400x1200(pcm, frame);
        // The plugin's decode has already drawn from the generator, so it has to be set back
        // before the reference runs.
        mbe_srand(static_cast<unsigned>(t));
        ref.decode(frame);
        for (int n = 0; n < 160; ++n) {
            // The product in float, as the other decoders form it.
            const float v = 7.0f * ref.out[n];
            // A product of 40000 becomes 32760, and -3.7 stays as it is here and is truncated to
            // -3 below.
            const double limited = std::max(-32760.0, std::min(32760.0, double(v)));
            ASSERT_EQ(pcm[n], static_cast<int>(std::trunc(limited))) << t << " " << n;
            clamped += std::fabs(v) > 32760.0f;
            // Counts the samples where truncation and rounding down differ: -3.7 gives -3 one way
            // and -4 the other.
            truncated_negative += v < 0.0f && v != std::floor(v) && v > -32760.0f;
        }
    }
    // Without these two checks the test could pass on frames that never reached the limit or never
    // had a negative fraction.
    EXPECT_GT(clamped, 0);
    EXPECT_GT(truncated_negative, 0);
}

TEST(AmbePlugin, EncodedFramesCarryTheQuantisedFields)
{
    const std::vector<int16_t> sound = test_sound(150);
    VocoderPlugin enc;
    AmbeDecoderState dec;
    for (size_t i = 0; i < sound.size() / 160; ++i) {
        // Has to be cleared for each frame, because encoding ORs its bits into whatever the buffer
        // holds.
        uint8_t frame[kAmbeFrameBytes] = {};
        enc.encode_2400x1200(&sound[i * 160], frame);
        EXPECT_EQ(dec.decode(frame), "") << i;
        int fields[9];
        ambe_fields_from_voice_bits(dec.ambe_d, fields);
        // last_fields() is read before the next encode, so it still belongs to this frame. The
        // comparison covers packing, protection and unpacking together.
        for (int j = 0; j < 9; ++j)
            ASSERT_EQ(fields[j], enc.last_fields()[j]) << i << " b" << j;
    }
}

TEST(AmbePlugin, EncodeOrsIntoTheFrame)
{
    const std::vector<int16_t> sound = test_sound(3);
    // Two encoders, because coding depends on earlier frames: both hear the same sound, so their
    // frames differ only by the preset bits. A byte 0x12 in one must be 0x12 | 0xA5 = 0xB7 in the
    // other.
    VocoderPlugin a, b;
    uint8_t clear[kAmbeFrameBytes] = {};
    uint8_t preset[kAmbeFrameBytes];
    std::memset(preset, 0xA5, sizeof preset);
    for (int i = 0; i < 3; ++i) {
        std::memset(clear, 0, sizeof clear);
        std::memset(preset, 0xA5, sizeof preset);
        a.encode_2400x1200(&sound[i * 160], clear);
        b.encode_2400x1200(&sound[i * 160], preset);
        for (int k = 0; k < kAmbeFrameBytes; ++k)
            EXPECT_EQ(preset[k], clear[k] | 0xA5);
    }
}

TEST(AmbePlugin, SilenceEncodesToQuietFrames)
{
    VocoderPlugin enc, dec;
    const int16_t silence[160] = {};
    // Sums squares over the last 40 frames only, leaving the first ten for the codec to settle.
    // The limit of -60 dB is an RMS of about 33, and the 1e-30 added below keeps the logarithm
    // finite when all samples are zero.
    double energy = 0.0;
    for (int i = 0; i < 50; ++i) {
        uint8_t frame[kAmbeFrameBytes] = {};
        enc.encode_2400x1200(silence, frame);
        int16_t pcm[160];
        dec.decode_2400x1200(pcm, frame);
        EXPECT_STREQ(dec.error_string(), "");
        if (i >= 10)
            for (int16_t v : pcm)
                energy += double(v) * v;
    }
    // Below -60 dBFS.
    EXPECT_LT(10 * std::log10(energy / (40 * 160) / (32768.0 * 32768.0) + 1e-30), -60.0);
}

TEST(AmbePlugin, CodingAllocatesNothing)
{
    // The sound and the plugin are built before counting starts, so their own allocations do not
    // count. Fifty frames take in both voiced sound and a noise burst.
    const std::vector<int16_t> sound = test_sound(50);
    VocoderPlugin plugin;
    g_allocations = 0;
    g_count_allocations = true;
    for (int i = 0; i < 50; ++i) {
        uint8_t frame[kAmbeFrameBytes] = {};
        plugin.encode_2400x1200(&sound[i * 160], frame);
        int16_t pcm[160];
        plugin.decode_2400x1200(pcm, frame);
    }
    // Disarmed before the check, as the test framework may allocate on its own account.
    g_count_allocations = false;
    EXPECT_EQ(g_allocations, 0);
}

TEST(AmbePlugin, ArbitraryFramesDecode)
{
    VocoderPlugin plugin;
    std::mt19937 rng(77);
    for (int t = 0; t < 5000; ++t) {
        uint8_t frame[kAmbeFrameBytes];
        // Any byte pattern is allowed, including uncorrectable words and pitch indices that are
        // not voice. Nothing is asserted about the output; the test passes if every call returns.
        for (uint8_t& v : frame)
            v = static_cast<uint8_t>(rng());
        int16_t pcm[160];
        testing::internal::CaptureStderr(); // tone lines
        plugin.decode_2400x1200(pcm, frame);
        // Ends the capture begun above. Google Test allows only one at a time, so each pass has to
        // close its own.
        testing::internal::GetCapturedStderr();
        // Encoding in between runs on the records the decoder left.
        if (t % 10 == 0) {
            uint8_t out[kAmbeFrameBytes] = {};
            plugin.encode_2400x1200(pcm, out);
        }
    }
}

} // namespace
