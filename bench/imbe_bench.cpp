// Encode and decode time of the IMBE vocoder per 20 ms frame, on a steady
// speech-like signal (harmonics plus noise) and on the frames it produces.
#include "imbe_vocoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int FRAMES = 200;

// Longest single frame seen, reported beside the mean as "worst_us".
class worst_frame {
public:
    void start() { t0 = std::chrono::steady_clock::now(); }
    void stop()
    {
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (us > worst)
            worst = us;
    }
    void report(benchmark::State &state) const { state.counters["worst_us"] = worst; }

private:
    std::chrono::steady_clock::time_point t0;
    double worst = 0;
};

std::vector<int16_t> test_signal()
{
    std::vector<int16_t> x(FRAMES * IMBE_FRAME_SAMPLES);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    double phase = 0;
    for (size_t n = 0; n < x.size(); n++) {
        const double f0 = 110.0 + 40.0 * std::sin(2 * M_PI * n / 16000.0); // gliding pitch
        phase += 2 * M_PI * f0 / 8000.0;
        double s = 0;
        for (int l = 1; l * f0 < 3800.0; l++)
            s += std::cos(l * phase) / l;
        x[n] = static_cast<int16_t>(std::lround(3000.0 * s + noise(rng)));
    }
    return x;
}

void BM_imbe_encode(benchmark::State &state)
{
    const std::vector<int16_t> x = test_signal();
    imbe_vocoder v;
    uint8_t frame[IMBE_FRAME_BYTES];
    size_t f = 0;
    worst_frame worst;
    for (auto _ : state) {
        worst.start();
        v.encode_4400(x.data() + f * IMBE_FRAME_SAMPLES, frame);
        benchmark::DoNotOptimize(frame);
        worst.stop();
        f = (f + 1) % FRAMES;
    }
    state.SetItemsProcessed(state.iterations());
    worst.report(state);
}
BENCHMARK(BM_imbe_encode)->Unit(benchmark::kMicrosecond);

void BM_imbe_decode(benchmark::State &state)
{
    const std::vector<int16_t> x = test_signal();
    std::vector<uint8_t> frames(FRAMES * IMBE_FRAME_BYTES);
    {
        imbe_vocoder enc;
        for (int f = 0; f < FRAMES; f++)
            enc.encode_4400(x.data() + f * IMBE_FRAME_SAMPLES, frames.data() + f * IMBE_FRAME_BYTES);
    }
    imbe_vocoder v;
    int16_t out[IMBE_FRAME_SAMPLES];
    size_t f = 0;
    worst_frame worst;
    for (auto _ : state) {
        worst.start();
        v.decode_4400(out, frames.data() + f * IMBE_FRAME_BYTES);
        benchmark::DoNotOptimize(out);
        worst.stop();
        f = (f + 1) % FRAMES;
    }
    state.SetItemsProcessed(state.iterations());
    worst.report(state);
}
BENCHMARK(BM_imbe_decode)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
