// Time per 20 ms frame of the AMBE+2 encoder (IMBE analysis plus quantiser)
// on the recorded voice of the reference vectors, and of the decoder on our
// frames of that voice, on the reference encoder's frames and on frames of
// the synthesis's most expensive kind (56 harmonics, every one unvoiced).
// Each reports its mean, its longest single call ("worst_us") and its most
// expensive frame at that frame's fastest ("slowest_frame_us").

#include "ambe2450.h"
#include "ambe2450_frame.h"
#include "raw_samples.h"
#include "speech_measures.h"
#include "worst_frame.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kVectors = CORVANTIS_VOCODER_VECTORS;

using Bits = std::vector<uint8_t>; // kAmbe2450Bits per frame

std::vector<int16_t> speech()
{
    std::vector<int16_t> pcm;
    const std::string path = kVectors + "/input/alsa_front_center.raw";
    if (!read_all(path.c_str(), pcm) || pcm.size() < 160) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    pcm.resize(pcm.size() / 160 * 160);
    return pcm;
}

enum FrameSet { OwnFrames, ReferenceFrames, WorstFrames };

Bits make_frames(FrameSet set)
{
    Bits bits;
    if (set == OwnFrames) {
        const std::vector<int16_t> pcm = speech();
        Ambe2450Encoder enc;
        bits.resize(pcm.size() / 160 * kAmbe2450Bits);
        for (size_t i = 0; i < pcm.size() / 160; ++i)
            ambe2450_encode(enc, &pcm[i * 160], &bits[i * kAmbe2450Bits]);
    } else if (set == ReferenceFrames) {
        const auto frames = speech_measures::read_hex_frames(kVectors + "/ambe2/alsa_front_center.49bit.frames",
                                                             kAmbe2450FrameBytes);
        if (frames.empty()) {
            std::fprintf(stderr, "cannot read the reference frames\n");
            std::exit(1);
        }
        bits.resize(frames.size() * kAmbe2450Bits);
        for (size_t i = 0; i < frames.size(); ++i)
            ambe2450_bits_from_frame(frames[i].data(), &bits[i * kAmbe2450Bits]);
    } else {
        // The highest pitch index (L = 56) with the all-unvoiced voicing row,
        // the other fields random.
        std::mt19937 rng(42);
        bits.resize(200 * kAmbe2450Bits);
        for (size_t i = 0; i < 200; ++i) {
            uint8_t* f = &bits[i * kAmbe2450Bits];
            for (int k = 0; k < kAmbe2450Bits; ++k)
                f[k] = static_cast<uint8_t>(rng() & 1);
            int b[9];
            ambe2450_fields_from_bits(f, b);
            b[0] = 119;
            b[1] = 16;
            ambe2450_bits_from_fields(b, f);
        }
    }
    return bits;
}

void BM_Ambe2450Encode(benchmark::State& state)
{
    const std::vector<int16_t> pcm = speech();
    Ambe2450Encoder enc;
    uint8_t bits[kAmbe2450Bits];
    time_frames(state, pcm.size() / 160, [&](size_t i) {
        ambe2450_encode(enc, &pcm[i * 160], bits);
        benchmark::DoNotOptimize(bits);
    });
}
BENCHMARK(BM_Ambe2450Encode)->Unit(benchmark::kMicrosecond);

void BM_Ambe2450Decode(benchmark::State& state)
{
    const Bits bits = make_frames(static_cast<FrameSet>(state.range(0)));
    Ambe2450Decoder dec;
    int16_t pcm[160];
    time_frames(state, bits.size() / kAmbe2450Bits, [&](size_t i) {
        ambe2450_decode(dec, &bits[i * kAmbe2450Bits], 0, pcm);
        benchmark::DoNotOptimize(pcm);
    });
}
BENCHMARK(BM_Ambe2450Decode)
    ->Arg(OwnFrames)
    ->Arg(ReferenceFrames)
    ->Arg(WorstFrames)
    ->ArgNames({"set"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
