// Per-frame cost of the channel decoders, on frames with a few bit errors.
#include "Golay24128.h"
#include "M17Convolution.h"
#include "YSFConvolution.h"
#include "cbptc19696.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

namespace {

// Bit 0 is the top bit of byte 0, the order in which the Viterbi loop below reads its symbols: i =
// 50 gives byte 6 and mask 0x20. A second call with the same i restores the bit.
void flipBit(uint8_t* p, unsigned int i)
{
    p[i / 8U] ^= uint8_t(0x80U >> (i % 8U));
}

// Gives every run the same input: 11, 48, 85 and so on, wrapping at 256, so i = 7 (270) stores 14.
void fill(uint8_t* p, unsigned int n)
{
    for (unsigned int i = 0U; i < n; i++)
        p[i] = uint8_t(i * 37U + 11U);
}

// Encoding and bit flips happen once, before the loop, so only the decoding of the damaged frame
// is timed.
void BM_M17DecodeLinkSetup(benchmark::State& state)
{
    CM17Convolution conv;
    uint8_t in[30], coded[46], out[30];
    fill(in, sizeof(in));
    conv.encodeLinkSetup(in, coded);
    flipBit(coded, 50U);
    flipBit(coded, 200U);
    for (auto _ : state) {
        benchmark::DoNotOptimize(conv.decodeLinkSetup(coded, out));
        // Makes the compiler assume the decoded bytes in out are read, so their stores count as
        // needed work.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_M17DecodeLinkSetup);

void BM_M17DecodeData(benchmark::State& state)
{
    CM17Convolution conv;
    uint8_t in[18], coded[34], out[18];
    fill(in, sizeof(in));
    conv.encodeData(in, coded);
    flipBit(coded, 40U);
    flipBit(coded, 150U);
    for (auto _ : state) {
        benchmark::DoNotOptimize(conv.decodeData(coded, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_M17DecodeData);

// The System Fusion frame information channel: 100 steps, 96 bits.
void BM_YSFViterbi100(benchmark::State& state)
{
    CYSFConvolution conv;
    // 100 steps take 12.5 input bytes. The fill stops at 12, which leaves bits 96 to 99 as a zero
    // tail.
    uint8_t in[13] = {}, coded[25], out[12];
    fill(in, 12U);
    conv.encode(in, coded, 100U);
    flipBit(coded, 33U);
    for (auto _ : state) {
        // One decoder object serves all passes, so each pass must start it afresh before its 100
        // steps.
        conv.start();
        for (unsigned int i = 0U; i < 100U; i++) {
            // Step i takes coded bits 2i and 2i + 1: for i = 5 these are bits 10 and 11, in byte 1
            // at shifts 5 and 4.
            const uint8_t s0 = (coded[(2U * i) / 8U] >> (7U - (2U * i) % 8U)) & 1U;
            const uint8_t s1 = (coded[(2U * i + 1U) / 8U] >> (7U - (2U * i + 1U) % 8U)) & 1U;
            conv.decode(s0, s1);
        }
        conv.chainback(out, 96U);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_YSFViterbi100);

void BM_BPTCDecode(benchmark::State& state)
{
    CBPTC19696 bptc;
    // The 196 coded bits don't fill the burst's 264, so zeroing gives the others a defined value.
    uint8_t lc[12], burst[33] = {}, out[12];
    fill(lc, sizeof(lc));
    bptc.encode(lc, burst);
    flipBit(burst, 10U);
    flipBit(burst, 120U);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bptc.decode(burst, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BPTCDecode);

// One (24,12) word with validity, three errors.
void BM_GolayDecode24128(benchmark::State& state)
{
    uint32_t word = CGolay24128::encode24128(0xABCU) ^ 0x100801U;
    for (auto _ : state) {
        uint32_t out = 0U;
        benchmark::DoNotOptimize(CGolay24128::decode24128(word, out));
        benchmark::DoNotOptimize(out);
        word ^= 0x000002U; // alternate between three and two errors
    }
}
BENCHMARK(BM_GolayDecode24128);

void BM_GolayDecode23127(benchmark::State& state)
{
    // The shift drops the lowest bit, leaving a 23-bit word in bits 22 to 0. The mask then inverts
    // bits 22, 10 and 0.
    uint32_t word = (CGolay24128::encode23127(0x5A5U) >> 1) ^ 0x400401U;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CGolay24128::decode23127(word));
        word ^= 0x000010U;
    }
}
BENCHMARK(BM_GolayDecode23127);

} // namespace

BENCHMARK_MAIN();
