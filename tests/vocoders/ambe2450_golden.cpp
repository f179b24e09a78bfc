// SPDX-License-Identifier: GPL-3.0-or-later
// The AMBE+2 (3600x2450) decoder against an established decoder's output for
// the frames of a recorded voice (vectors/ambe2): the 72-bit frames through
// the error correction and their 49-bit twins, each decoded from a fresh
// decoder whose noise follows rand() from its default seed, as the reference
// decoder's did.
//
// The two forms must give the same samples, and those of the reference to
// within 1 LSB: our float sums and products are rounded in another order
// than the reference's, which moves a sample across a step of the
// truncation now and then, so a few samples differ by 1. The share of equal
// samples is held as a floor.
//
// Plain C++ (no test framework), so that it also runs under qemu on 32-bit
// ARM, where the float arithmetic may round differently: returns non-zero on
// a failure.
#include "ambe2450.h"
#include "ambe2450_frame.h"
#include "raw_samples.h"
#include "speech_measures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef CORVANTIS_VOCODER_VECTORS
#error "CORVANTIS_VOCODER_VECTORS must name the folder of the reference vectors"
#endif

namespace {

using speech_measures::Samples;

// Bounds: 99.93 % of the samples equal, all within 1 LSB, level 0.0000 dB,
// distance 0.0003 dB measured. The armhf build under qemu-arm gives the same
// samples as x86_64 (no fused multiply-add in the vocoders, the same libm
// results to well under a LSB), so the bounds hold there without margin.
constexpr double kEqualPct = 99.9;
constexpr double kWithinOnePct = 99.99;
constexpr int kMaxDiff = 1;
constexpr double kLevelDb = 0.01;
constexpr double kLsdDb = 0.005;

int failures = 0;

void check(bool ok, const char* what, double got, double bound)
{
    std::printf("  %-44s %10.4f (bound %.4f)%s\n", what, got, bound, ok ? "" : "  FAILED");
    if (!ok)
        failures++;
}

void fail(const char* what)
{
    std::printf("  %s  FAILED\n", what);
    failures++;
}

// Decodes one 49-bit frame per entry, from a fresh decoder and its noise
// from the default seed.
Samples decode_all(const std::vector<std::vector<uint8_t>>& bits, const std::vector<int>& errors)
{
    Ambe2450Decoder d;
    mbe_srand(1);
    Samples out(bits.size() * kAmbeSamples);
    for (size_t i = 0; i < bits.size(); i++)
        ambe2450_decode(d, bits[i].data(), errors[i], &out[i * kAmbeSamples]);
    return out;
}

void run(const char* name)
{
    const std::string dir = std::string(CORVANTIS_VOCODER_VECTORS) + "/ambe2/" + name;
    const auto fec_frames = speech_measures::read_hex_frames(dir + ".frames", kAmbe2450FecBytes);
    const auto plain_frames = speech_measures::read_hex_frames(dir + ".49bit.frames", kAmbe2450FrameBytes);
    Samples ref;
    if (fec_frames.empty() || plain_frames.size() != fec_frames.size() ||
        !read_all((dir + ".decoded.raw").c_str(), ref) || ref.size() != fec_frames.size() * kAmbeSamples) {
        std::printf("%s: vector files missing or of the wrong size\n", name);
        failures++;
        return;
    }
    const size_t n = fec_frames.size();
    std::printf("%s (%zu frames)\n", name, n);

    // The 49 bits of each form; the twins carry the same bits, the 72-bit
    // frames without a corrected error, and our error protection of the 49
    // bits is the 72-bit frame.
    std::vector<std::vector<uint8_t>> fec_bits(n, std::vector<uint8_t>(kAmbe2450Bits));
    std::vector<std::vector<uint8_t>> plain_bits(n, std::vector<uint8_t>(kAmbe2450Bits));
    std::vector<int> fec_errors(n), no_errors(n, 0);
    int corrected = 0, differ = 0, reencoded = 0;
    for (size_t i = 0; i < n; i++) {
        fec_errors[i] = ambe2450_fec_decode(fec_frames[i].data(), fec_bits[i].data());
        ambe2450_bits_from_frame(plain_frames[i].data(), plain_bits[i].data());
        uint8_t again[kAmbe2450FecBytes];
        ambe2450_fec_encode(plain_bits[i].data(), again);
        corrected += fec_errors[i];
        differ += fec_bits[i] != plain_bits[i];
        reencoded += std::memcmp(again, fec_frames[i].data(), kAmbe2450FecBytes) == 0;
    }
    check(corrected == 0, "bits corrected in the 72-bit frames", corrected, 0);
    check(differ == 0, "frames whose two forms differ", differ, 0);
    check(reencoded == static_cast<int>(n), "49-bit frames protected as the 72-bit ones", reencoded,
          static_cast<double>(n));

    const Samples fec_out = decode_all(fec_bits, fec_errors);
    const Samples plain_out = decode_all(plain_bits, no_errors);
    if (fec_out != plain_out)
        fail("the two forms decode to different samples");

    long equal = 0, within_one = 0;
    int max_diff = 0;
    for (size_t k = 0; k < ref.size(); k++) {
        const int d = std::abs(int(fec_out[k]) - int(ref[k]));
        equal += d == 0;
        within_one += d <= 1;
        max_diff = d > max_diff ? d : max_diff;
    }
    const double total = static_cast<double>(ref.size());
    const speech_measures::Comparison c = speech_measures::compare(ref, fec_out);
    check(100.0 * equal / total >= kEqualPct, "samples equal (%)", 100.0 * equal / total, kEqualPct);
    check(100.0 * within_one / total >= kWithinOnePct, "samples within 1 LSB (%)", 100.0 * within_one / total,
          kWithinOnePct);
    check(max_diff <= kMaxDiff, "largest sample difference", max_diff, kMaxDiff);
    check(c.active_frames >= 20, "active frames measured", c.active_frames, 20);
    check(std::fabs(c.level_db) < kLevelDb, "level against the reference (dB)", c.level_db, kLevelDb);
    check(c.lsd_db < kLsdDb, "log-spectral distance (dB)", c.lsd_db, kLsdDb);
}

} // namespace

int main()
{
    run("alsa_front_center");
    std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}
