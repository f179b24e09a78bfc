// Encode and decode time of the IMBE vocoder per 20 ms frame, on a steady
// speech-like signal (harmonics plus noise) and on the frames it produces.
#include "imbe_vocoder.h"
#include "worst_frame.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int FRAMES = 200;

// The fixed seed makes the signal identical in both benchmarks and from run to run.
std::vector<int16_t> test_signal()
{
    std::vector<int16_t> x(FRAMES * IMBE_FRAME_SAMPLES);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    double phase = 0;
    for (size_t n = 0; n < x.size(); n++) {
        const double f0 = 110.0 + 40.0 * std::sin(2 * M_PI * n / 16000.0); // gliding pitch
        // Summing the phase sample by sample keeps the waveform continuous while f0 glides between
        // 70 and 150 Hz, one cycle per 16000 samples (2 s).
        phase += 2 * M_PI * f0 / 8000.0;
        double s = 0;
        // Stops below the 4000 Hz Nyquist limit, so no harmonic aliases: at 110 Hz the last is l =
        // 34 (3740 Hz).
        for (int l = 1; l * f0 < 3800.0; l++)
            s += std::cos(l * phase) / l;
        // No clamp is needed: at 70 Hz the 54 harmonics sum to at most about 4.6, or some 13700
        // after scaling, which leaves ample room for the noise.
        x[n] = static_cast<int16_t>(std::lround(3000.0 * s + noise(rng)));
    }
    return x;
}

void BM_imbe_encode(benchmark::State &state)
{
    const std::vector<int16_t> x = test_signal();
    imbe_vocoder v;
    uint8_t frame[IMBE_FRAME_BYTES];
    time_frames(state, FRAMES, [&](size_t f) {
        v.encode_4400(x.data() + f * IMBE_FRAME_SAMPLES, frame);
        benchmark::DoNotOptimize(frame);
    });
}
BENCHMARK(BM_imbe_encode)->Unit(benchmark::kMicrosecond);

void BM_imbe_decode(benchmark::State &state)
{
    const std::vector<int16_t> x = test_signal();
    std::vector<uint8_t> frames(FRAMES * IMBE_FRAME_BYTES);
    {
        // A separate encoder, finished before timing starts, leaves the decoding vocoder below
        // with fresh state.
        imbe_vocoder enc;
        for (int f = 0; f < FRAMES; f++)
            enc.encode_4400(x.data() + f * IMBE_FRAME_SAMPLES, frames.data() + f * IMBE_FRAME_BYTES);
    }
    imbe_vocoder v;
    int16_t out[IMBE_FRAME_SAMPLES];
    time_frames(state, FRAMES, [&](size_t f) {
        v.decode_4400(out, frames.data() + f * IMBE_FRAME_BYTES);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_imbe_decode)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
