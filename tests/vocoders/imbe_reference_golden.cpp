// SPDX-License-Identifier: GPL-3.0-or-later
// The IMBE vocoder against frames and samples made by an established
// fixed-point implementation of the same standard, on two speech recordings
// (vectors/imbe, vectors/input). Each file is coded from a fresh vocoder and a
// fresh random sequence, as the reference was.
//
// Decoder: the reference frames are decoded and compared with the reference
// samples; encoder: the recordings are encoded and compared with the
// reference frames (the spare last bit of u7 masked). Where the arithmetic is
// pinned the results are identical; the figures below are what this
// implementation reaches, held as floors so that any drift shows, together
// with level, spectrum and largest-difference bounds on the whole output and
// a check that no division was called with invalid operands.
//
// Plain C++ (no test framework), so that it also runs under qemu on 32-bit
// ARM: returns non-zero on a failure.
#include "imbe_quant.h"
#include "imbe_vocoder.h"
#include "raw_samples.h"
#include "speech_measures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef CORVANTIS_VOCODER_VECTORS
#error "CORVANTIS_VOCODER_VECTORS must name the folder of the reference vectors"
#endif

namespace {

struct expectation {
    const char *name;
    // decoder
    int dec_exact_prefix;   // first frames decoded sample for sample
    int dec_exact_frames;   // frames decoded sample for sample in all
    double dec_samples_pct; // samples equal
    double dec_lsd_db;      // log-spectral distance to the reference samples
    int dec_max_diff;       // largest difference of one sample
    // encoder
    int enc_exact_prefix;   // first frames encoded bit for bit
    int enc_exact_frames;   // frames encoded bit for bit in all
    double enc_bits_pct;    // frame bits equal
};

const expectation cases[] = {
    {"alsa_front_center", 7, 56, 96.0, 0.02, 5, 4, 12, 93.85},
    {"espeak_female", 5, 152, 94.2, 0.02, 20, 2, 55, 95.45},
};

int failures = 0;

void check(bool ok, const char *name, const char *what, double got, double want)
{
    std::printf("  %-8s %-34s %10.3f (bound %.3f)%s\n", name, what, got, want, ok ? "" : "  FAILED");
    if (!ok)
        failures++;
}

void run(const expectation &e)
{
    const std::string dir = CORVANTIS_VOCODER_VECTORS;
    const std::vector<std::vector<uint8_t>> frames =
        speech_measures::read_hex_frames(dir + "/imbe/" + e.name + ".frames", IMBE_FRAME_BYTES);
    std::vector<int16_t> ref, input;
    if (frames.empty() || !read_all((dir + "/imbe/" + e.name + ".decoded.raw").c_str(), ref) ||
        !read_all((dir + "/input/" + e.name + ".raw").c_str(), input) ||
        ref.size() != frames.size() * IMBE_FRAME_SAMPLES || input.size() != ref.size()) {
        std::printf("%s: vector files missing or of the wrong size\n", e.name);
        failures++;
        return;
    }
    const int n = static_cast<int>(frames.size());
    std::printf("%s (%d frames)\n", e.name, n);

    // Decoder.
    {
        imbe::seed = 1;
        imbe_vocoder dec;
        std::vector<int16_t> out(ref.size());
        const unsigned long invalid = imbe::div_s_errors;
        int prefix = -1, exact = 0, max_diff = 0;
        long equal = 0;
        for (int f = 0; f < n; f++) {
            int16_t *block = out.data() + f * IMBE_FRAME_SAMPLES;
            dec.decode_4400(block, frames[f].data());
            int same = 0;
            for (int i = 0; i < IMBE_FRAME_SAMPLES; i++) {
                const int d = std::abs(block[i] - ref[f * IMBE_FRAME_SAMPLES + i]);
                same += d == 0;
                max_diff = std::max(max_diff, d);
            }
            equal += same;
            if (same == IMBE_FRAME_SAMPLES)
                exact++;
            else if (prefix < 0)
                prefix = f;
        }
        if (prefix < 0)
            prefix = n;
        const double pct = 100.0 * equal / static_cast<double>(out.size());
        const speech_measures::Comparison c = speech_measures::compare(ref, out);
        const double level = c.level_db, lsd = c.lsd_db;
        check(prefix >= e.dec_exact_prefix, "decode", "frames exact from the start", prefix, e.dec_exact_prefix);
        check(exact >= e.dec_exact_frames, "decode", "frames exact in all", exact, e.dec_exact_frames);
        check(pct >= e.dec_samples_pct, "decode", "samples equal (%)", pct, e.dec_samples_pct);
        check(level > -0.2 && level < 0.2, "decode", "level against the reference (dB)", level, 0.2);
        check(lsd < e.dec_lsd_db, "decode", "log-spectral distance (dB)", lsd, e.dec_lsd_db);
        check(max_diff <= e.dec_max_diff, "decode", "largest sample difference", max_diff, e.dec_max_diff);
        // The reference divides only with valid operands; so must we.
        check(imbe::div_s_errors == invalid, "decode", "invalid divisions", static_cast<double>(imbe::div_s_errors - invalid), 0);
    }

    // Encoder.
    {
        imbe::seed = 1;
        imbe_vocoder enc;
        const unsigned long invalid = imbe::div_s_errors;
        int prefix = -1, exact = 0;
        long bits = 0;
        for (int f = 0; f < n; f++) {
            uint8_t frame[IMBE_FRAME_BYTES];
            enc.encode_4400(input.data() + f * IMBE_FRAME_SAMPLES, frame);
            frame[IMBE_FRAME_BYTES - 1] &= 0xfe;
            uint8_t want[IMBE_FRAME_BYTES];
            std::memcpy(want, frames[f].data(), IMBE_FRAME_BYTES);
            want[IMBE_FRAME_BYTES - 1] &= 0xfe;
            int same = 0;
            for (int i = 0; i < IMBE_FRAME_BYTES; i++)
                same += 8 - __builtin_popcount(static_cast<unsigned>(frame[i] ^ want[i]));
            bits += same;
            if (same == 8 * IMBE_FRAME_BYTES)
                exact++;
            else if (prefix < 0)
                prefix = f;
        }
        if (prefix < 0)
            prefix = n;
        const double pct = 100.0 * bits / (8.0 * IMBE_FRAME_BYTES * n);
        check(prefix >= e.enc_exact_prefix, "encode", "frames exact from the start", prefix, e.enc_exact_prefix);
        check(exact >= e.enc_exact_frames, "encode", "frames exact in all", exact, e.enc_exact_frames);
        check(pct >= e.enc_bits_pct, "encode", "frame bits equal (%)", pct, e.enc_bits_pct);
        check(imbe::div_s_errors == invalid, "encode", "invalid divisions", static_cast<double>(imbe::div_s_errors - invalid), 0);
    }
}

} // namespace

int main()
{
    for (const expectation &e : cases)
        run(e);
    std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}
