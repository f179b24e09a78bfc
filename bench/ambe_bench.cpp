// Time per frame of the D-STAR AMBE decoder, the AMBE quantiser and the
// software vocoder's encode (IMBE analysis plus quantiser).
//
// With --callgrind-frames=N (first argument) the program instead runs N
// frames of one path (decode or encode, second argument) and exits, for
// instruction counts under valgrind --tool=callgrind.

#include "ambe_encoder.h"
#include "ambe_frame.h"
#include "vocoder_plugin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 500;

// Ten seconds of a voiced vowel-like sound with a pitch glide, every third
// 0.3 s a noise burst.
std::vector<int16_t> make_speech()
{
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> pcm(kFrames * 160);
    double phase = 0.0;
    for (size_t n = 0; n < pcm.size(); ++n) {
        const double f = 110.0 + 60.0 * std::sin(2 * M_PI * n / 8000.0 * 0.7);
        phase += 2 * M_PI * f / 8000.0;
        double v = 0.0;
        for (int h = 1; h <= 20; ++h)
            v += std::cos(h * phase) * 3000.0 / h * (h == 3 || h == 4 ? 2.0 : 1.0);
        if ((n / 2400) % 3 == 2)
            v = noise(rng) * 8.0;
        pcm[n] = static_cast<int16_t>(std::max(-32000.0, std::min(32000.0, 0.3 * v + noise(rng))));
    }
    return pcm;
}

enum FrameSet { SpeechFrames, RandomFrames, WorstFrames };

// Frames encoded from the sound above, valid frames of random fields, or
// frames with every harmonic unvoiced at the highest harmonic count (the
// synthesis's most expensive case).
std::vector<uint8_t> make_frames(FrameSet set)
{
    std::vector<uint8_t> frames(kFrames * kAmbeFrameBytes, 0);
    if (set == SpeechFrames) {
        const std::vector<int16_t> speech = make_speech();
        VocoderPlugin enc;
        for (int i = 0; i < kFrames; ++i)
            enc.encode_2400x1200(&speech[i * 160], &frames[i * kAmbeFrameBytes]);
        return frames;
    }
    std::mt19937 rng(42);
    for (int i = 0; i < kFrames; ++i) {
        int b[9];
        for (int j = 0; j < 9; ++j)
            b[j] = static_cast<int>(rng() & ((1u << b_lengths[j]) - 1));
        b[0] %= 120;
        if (set == WorstFrames) {
            b[0] = 119;
            b[1] = 0;
        }
        ambe_pack_frame(b, &frames[i * kAmbeFrameBytes]);
    }
    return frames;
}

void BM_Decode(benchmark::State& state)
{
    const std::vector<uint8_t> frames = make_frames(static_cast<FrameSet>(state.range(0)));
    VocoderPlugin plugin;
    int16_t pcm[160];
    int i = 0;
    for (auto _ : state) {
        plugin.decode_2400x1200(pcm, &frames[i * kAmbeFrameBytes]);
        benchmark::DoNotOptimize(pcm);
        i = (i + 1) % kFrames;
    }
}
BENCHMARK(BM_Decode)->Arg(SpeechFrames)->Arg(RandomFrames)->Arg(WorstFrames)->ArgNames({"set"});

void BM_Encode(benchmark::State& state)
{
    const std::vector<int16_t> speech = make_speech();
    VocoderPlugin plugin;
    int i = 0;
    for (auto _ : state) {
        uint8_t frame[kAmbeFrameBytes] = {};
        plugin.encode_2400x1200(&speech[i * 160], frame);
        benchmark::DoNotOptimize(frame);
        i = (i + 1) % kFrames;
    }
}
BENCHMARK(BM_Encode);

// The quantiser alone, on the models of the speech above.
void BM_Quantise(benchmark::State& state)
{
    const std::vector<int16_t> speech = make_speech();
    imbe_vocoder imbe;
    std::vector<IMBE_PARAM> models(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        int16_t fv[IMBE_FRAME_WORDS];
        imbe.imbe_encode(fv, &speech[i * 160]);
        models[i] = *imbe.param();
    }
    mbe_parameters cur, prev, prev_enh;
    mbe_initMbeParms(&cur, &prev, &prev_enh);
    int i = 0;
    for (auto _ : state) {
        int b[9];
        encode_ambe(models[i], b, &cur, &prev, kAmbeGainOffset);
        benchmark::DoNotOptimize(b);
        i = (i + 1) % kFrames;
    }
}
BENCHMARK(BM_Quantise);

int callgrind_run(int frames, const std::string& path)
{
    VocoderPlugin plugin;
    int16_t pcm[160];
    if (path == "decode") {
        const std::vector<uint8_t> f = make_frames(SpeechFrames);
        for (int i = 0; i < frames; ++i)
            plugin.decode_2400x1200(pcm, &f[(i % kFrames) * kAmbeFrameBytes]);
    } else {
        const std::vector<int16_t> speech = make_speech();
        for (int i = 0; i < frames; ++i) {
            uint8_t frame[kAmbeFrameBytes] = {};
            plugin.encode_2400x1200(&speech[(i % kFrames) * 160], frame);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string flag = "--callgrind-frames=";
    if (argc >= 3 && std::strncmp(argv[1], flag.c_str(), flag.size()) == 0)
        return callgrind_run(std::atoi(argv[1] + flag.size()), argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
