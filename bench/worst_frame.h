#pragma once

// Per-frame timing of a benchmark over a repeating set of frames. Besides the
// mean, time_frames() reports the longest single call seen ("worst_us", which
// includes any preemption of the process) and the largest over the frames of
// each frame's fastest run ("slowest_frame_us": the cost of the most
// expensive frame without the scheduler's noise).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

class worst_frame {
public:
    void start() { t0 = std::chrono::steady_clock::now(); }
    void stop(size_t frame)
    {
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (us > worst)
            worst = us;
        if (frame >= fastest.size())
            fastest.resize(frame + 1, -1.0);
        if (fastest[frame] < 0 || us < fastest[frame])
            fastest[frame] = us;
    }
    void report(benchmark::State &state) const
    {
        state.counters["worst_us"] = worst;
        if (!fastest.empty())
            state.counters["slowest_frame_us"] = *std::max_element(fastest.begin(), fastest.end());
    }

private:
    std::chrono::steady_clock::time_point t0;
    double worst = 0;
    std::vector<double> fastest; // by frame index, -1 until timed
};

// Runs code(i) once per benchmark iteration for i = 0 .. frames - 1 in turn,
// over and over, timing each call.
template <class Code>
void time_frames(benchmark::State &state, size_t frames, Code &&code)
{
    worst_frame worst;
    size_t i = 0;
    for (auto _ : state) {
        worst.start();
        code(i);
        worst.stop(i);
        i = (i + 1) % frames;
    }
    state.SetItemsProcessed(state.iterations());
    worst.report(state);
}
