// SPDX-License-Identifier: GPL-3.0-or-later
// The IMBE vocoder against frames and samples made by an established
// fixed-point implementation of the same standard, on two speech recordings
// (vectors/imbe, vectors/input). Each file is coded from a fresh vocoder and a
// fresh random sequence, as the reference was.
//
// Decoder: the reference frames are decoded and compared with the reference
// samples; encoder: the recordings are encoded and compared with the
// reference frames (the spare last bit of u7 masked), once from the encoder's
// own log-amplitude history and once from the history that the reference
// frames before each frame leave in a decoder. Where the arithmetic is
// pinned the results are identical; the figures below are what this
// implementation reaches, held as floors so that any drift shows, together
// with level, spectrum and largest-difference bounds on the whole output and
// a check that no division was called with invalid operands.
//
// Plain C++ (no test framework), so that it also runs under qemu on 32-bit
// ARM: returns non-zero on a failure.
#include "imbe_quant.h"
#include "imbe_vocoder.h"
#include "imbe_vocoder_impl.h"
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
    // encoder given, before each frame, the log-amplitude history that the
    // reference frames before it leave (what each frame's analysis alone
    // gets right, without the drift of a differing history)
    int enc_held_frames;    // frames bit for bit
    double enc_held_bits_pct; // frame bits equal
};

const expectation cases[] = {
    {"alsa_front_center", 72, 72, 100.0, 0.001, 0, 10, 71, 99.95, 71, 99.95},
    {"espeak_female", 222, 222, 100.0, 0.001, 0, 12, 218, 99.93, 219, 99.93},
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

    // Encoder, from its own history and then from the reference's.
    for (const bool held : {false, true}) {
        imbe::seed = 1;
        imbe_vocoder enc, dec;
        const unsigned long invalid = imbe::div_s_errors;
        int prefix = -1, exact = 0;
        long bits = 0;
        for (int f = 0; f < n; f++) {
            if (held)
                enc.impl()->set_encoder_predictor(dec.impl()->decoder_predictor());
            uint8_t frame[IMBE_FRAME_BYTES];
            enc.encode_4400(input.data() + f * IMBE_FRAME_SAMPLES, frame);
            frame[IMBE_FRAME_BYTES - 1] &= 0xfe;
            uint8_t want[IMBE_FRAME_BYTES];
            std::memcpy(want, frames[f].data(), IMBE_FRAME_BYTES);
            if (held) {
                int16_t scratch[IMBE_FRAME_SAMPLES];
                dec.decode_4400(scratch, want);
            }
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
        if (held) {
            check(exact >= e.enc_held_frames, "encode", "frames exact, reference history", exact, e.enc_held_frames);
            check(pct >= e.enc_held_bits_pct, "encode", "bits equal, reference history (%)", pct, e.enc_held_bits_pct);
        } else {
            check(prefix >= e.enc_exact_prefix, "encode", "frames exact from the start", prefix, e.enc_exact_prefix);
            check(exact >= e.enc_exact_frames, "encode", "frames exact in all", exact, e.enc_exact_frames);
            check(pct >= e.enc_bits_pct, "encode", "frame bits equal (%)", pct, e.enc_bits_pct);
        }
        check(imbe::div_s_errors == invalid, "encode", "invalid divisions", static_cast<double>(imbe::div_s_errors - invalid), 0);
    }
}

// Enhancement of single frames of espeak_female whose decoded samples equal
// the reference's (frame 73: all but one sample): amplitudes before and after
// as this decoder has them, so fixed by the reference output.
struct enhancement_case {
    const char *what;
    int32_t fund_freq;
    int16_t L;
    int16_t before[16];
    int16_t after[16];
};

const enhancement_case enhancement_cases[] = {
    // Harmonics 4 to 6 take the weight branch for a large exponent; the ones
    // after it carry its exponent (8, 9 and 14 are 2^(-3/4) of the formula).
    {"frame 9", 133177280, 14,
     {3762, 4402, 329, 30, 19, 33, 357, 967, 928, 98, 56, 77, 216, 1806},
     {3452, 4847, 151, 14, 8, 15, 163, 558, 548, 45, 26, 35, 99, 1672}},
    // Energy at or above 2^30: held without a normalising shift.
    {"frame 73", 115301135, 16,
     {8177, 16386, 14502, 11468, 3915, 334, 56, 48, 23, 12, 25, 20, 37, 302, 2078, 2528},
     {7451, 14930, 15855, 12539, 3482, 152, 26, 22, 10, 5, 11, 9, 16, 138, 1214, 1647}},
    // Harmonic 12's ratio lands just at the denominator: shifted, it stays
    // in the middle branch and carries nothing.
    {"frame 148", 121843043, 15,
     {4739, 2955, 4882, 4907, 995, 554, 1403, 2165, 690, 112, 50, 36, 979, 1918, 184},
     {4269, 2307, 5278, 5305, 627, 281, 1206, 2340, 459, 50, 23, 16, 871, 2073, 83}},
};

void check_enhancement()
{
    std::printf("enhancement of reference frames\n");
    for (const enhancement_case &c : enhancement_cases) {
        IMBE_PARAM p;
        std::memset(&p, 0, sizeof(p));
        p.num_harms = c.L;
        p.fund_freq = c.fund_freq;
        std::memcpy(p.sa, c.before, sizeof(c.before));
        imbe::sa_enh(&p);
        int wrong = 0;
        for (int l = 0; l < c.L; l++)
            wrong += p.sa[l] != c.after[l];
        check(wrong == 0, c.what, "amplitudes unlike the reference", wrong, 0);
    }
}

} // namespace

int main()
{
    for (const expectation &e : cases)
        run(e);
    check_enhancement();
    std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}
