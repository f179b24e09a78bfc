// The AMBE 3600x2400 frame decoder: repeat and mute on bad frames, tone
// frames, robustness against arbitrary input, and the synthesis cosines.

#include "ambe_noise.h"
#include "ambe_testutil.h"
#include "vocoder_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Builds frames from field indices, damages chosen bits and checks what the decoder reports, keeps
// in its records and plays. The status string shows one = per corrected error, then R for a repeat
// and M for a mute, or T for a tone frame. Records carry over from frame to frame, so tests that
// compare two decoders give both the same history. The last test runs the decoding steps one by
// one, so that it can repeat the synthesis from copied records and one seed. The two models here
// differ in every field, which tells a repeated frame from a newly decoded one.
const AmbeFields kVoiced = {{60, 15, 40, 100, 50, 3, 4, 5, 2}};
const AmbeFields kOther = {{20, 8, 45, 300, 90, 9, 10, 11, 6}};

// A frame of f with n corrected data-bit errors spread over c0 and c1.
std::vector<uint8_t> frame_with_errors(const AmbeFields& f, int n)
{
    std::vector<uint8_t> frame(kAmbeFrameBytes);
    frame_from_fields(f, frame.data());
    // The order alternates between the two codewords, so n = 4 puts two errors in each and n = 6
    // three. n must not exceed 6, the length of this list.
    const int data_bits[] = {0, 24, 3, 27, 6, 30};
    for (int i = 0; i < n; ++i)
        flip_frame_bit(frame.data(), d_list[data_bits[i]]);
    return frame;
}

bool is_reset(const AmbeDecoderState& d)
{
    return records_initial(d.cur, d.prev, d.prev_enh);
}

// The noise generator gives the C library's rand() sequence, seed for seed
// (0 as 1, and seeds past 2^31), from its first value to far on.
TEST(AmbeNoise, FollowsTheCLibraryRand)
{
    for (unsigned seed : {0u, 1u, 2u, 7u, 12345u, 2147483647u, 2147483648u, 4294967295u}) {
        AmbeNoise g(seed);
        std::srand(seed);
        for (int i = 0; i < 100000; ++i)
            ASSERT_EQ(g.next(), std::rand()) << "seed " << seed << ", value " << i;
    }
    // A thread's decoder noise starts as after srand(1) and is reseeded in step.
    AmbeNoise fresh;
    mbe_srand(1);
    // Exact equality holds because only the conversion to float rounds; dividing by 2^31, a power
    // of two, changes nothing but the exponent.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(mbe_rand(), static_cast<float>(fresh.next()) / 2147483648.0f);
}

TEST(AmbeDecoder, InitialModel)
{
    AmbeDecoderState d;
    uint32_t bits;
    // Comparing the bit patterns pins the starting values exactly, with no decimal constant to
    // round.
    std::memcpy(&bits, &d.prev.w0, sizeof bits);
    EXPECT_EQ(bits, 0x3DC00FBBu);
    EXPECT_EQ(d.prev.L, 30);
    EXPECT_EQ(d.prev.K, 10);
    std::memcpy(&bits, &d.prev.psi[1], sizeof bits);
    EXPECT_EQ(bits, 0x3FC90FDBu);
}

TEST(AmbeDecoder, ThreeErrorsPlayTheNewFrame)
{
    AmbeDecoderState d;
    d.decode(frame_with_errors(kVoiced, 0).data());
    EXPECT_EQ(d.decode(frame_with_errors(kOther, 3).data()), "===");
    // The clean decoder gets the same first frame, since the second is predicted from it. Equal
    // records then mean that the corrected errors left no trace in the model.
    AmbeDecoderState clean;
    clean.decode(frame_with_errors(kVoiced, 0).data());
    clean.decode(frame_with_errors(kOther, 0).data());
    EXPECT_TRUE(same_model(d.prev, clean.prev));
    EXPECT_EQ(d.cur.repeat, 0);
}

TEST(AmbeDecoder, FourErrorsRepeatThePreviousParameters)
{
    AmbeDecoderState d;
    d.decode(frame_with_errors(kVoiced, 0).data());
    // Copied before the bad frame, because decoding rewrites the records in place. Had the fields
    // of kOther been used, the pitch and gain below would differ from this copy.
    const mbe_parameters good = d.prev;
    EXPECT_EQ(d.decode(frame_with_errors(kOther, 4).data()), "====R");
    EXPECT_EQ(d.errors, 4);
    EXPECT_EQ(d.cur.repeat, 1);
    EXPECT_EQ(d.prev.w0, good.w0);
    EXPECT_EQ(d.prev.L, good.L);
    EXPECT_EQ(d.prev.gamma, good.gamma);
    for (int l = 1; l <= good.L; ++l)
        EXPECT_EQ(d.prev.log2_amp[l], good.log2_amp[l]);
    EXPECT_GT(d.energy(), 0.0);
}

TEST(AmbeDecoder, RepeatsEndInMuteAndReset)
{
    AmbeDecoderState d;
    for (int i = 0; i < 3; ++i)
        d.decode(frame_with_errors(kVoiced, 0).data());
    const char* expected[] = {"====R", "=====R", "======R", "====RM"};
    // The error counts vary while the outcome follows the length of the run: 4, 5 and 6 errors
    // each repeat, and the fourth bad frame in a row mutes although it has only 4.
    const int counts[] = {4, 5, 6, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.decode(frame_with_errors(kOther, counts[i]).data()), expected[i]) << i;
        // The fourth frame is left out because muting puts the records back to their initial
        // state, so the repeat count does not go on to 4.
        if (i < 3) {
            EXPECT_GT(d.energy(), 0.0) << i;
            EXPECT_EQ(d.prev.repeat, i + 1);
        }
    }
    EXPECT_EQ(d.energy(), 0.0);
    EXPECT_TRUE(is_reset(d));
    // A good frame afterwards plays again.
    EXPECT_EQ(d.decode(frame_with_errors(kVoiced, 1).data()), "=");
    EXPECT_GT(d.energy(), 0.0);
}

// One tone index, split as the voice bits carry it, and the text expected after the volume. The
// two parts do not simply join: v = 1 with low = 5 is reported as 5, v = 0 with low = 0 as 128,
// and v = 4 with low = 31 as 127.
struct ToneCase {
    int v;        // d6 d7 d8
    int low;      // d9 d42 d43 d10 d11
    const char* line;
};

class AmbeToneFrame : public ::testing::TestWithParam<ToneCase> {};

TEST_P(AmbeToneFrame, IsReportedAndMuted)
{
    const ToneCase c = GetParam();
    AmbeDecoderState d;
    // A voiced frame first moves the records away from their initial state; without it the reset
    // check at the end would prove nothing.
    d.decode(frame_with_errors(kVoiced, 0).data());
    uint8_t bits[kAmbeVoiceBits] = {};
    // These are the six upper bits of the 7-bit b0, and its lowest is d48: 63 * 2 + 0 = 126.
    for (int i : {0, 1, 2, 3, 4, 5})
        bits[i] = 1; // b0 = 126 with d48 = 0
    bits[6] = (c.v >> 2) & 1;
    bits[7] = (c.v >> 1) & 1;
    bits[8] = c.v & 1;
    // Highest bit first: low = 5 is 00101, which sets d43 and d11.
    const int low[] = {9, 42, 43, 10, 11};
    for (int i = 0; i < 5; ++i)
        bits[low[i]] = (c.low >> (4 - i)) & 1;
    bits[12] = 1; // volume 128
    // The voice bits go straight to the processing step, past the error correction, so the error
    // count has to be set by hand.
    d.errors = 0;
    testing::internal::CaptureStderr();
    mbe_processAmbe2400Dataf(d.out, &d.errors, d.err, bits, &d.cur, &d.prev, &d.prev_enh, 3);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(d.err, "T");
    EXPECT_EQ(text, std::string("Tone volume: 128; ") + c.line);
    EXPECT_EQ(d.energy(), 0.0);
    EXPECT_TRUE(is_reset(d));
}

INSTANTIATE_TEST_SUITE_P(
    Indices, AmbeToneFrame,
    ::testing::Values(ToneCase{1, 5, "index: 5, Single tone hz: 156.250000\n"},
                      ToneCase{1, 3, "index: 3, was <5, invalid!\n"},
                      ToneCase{0, 0, "index: 128, Dual tone\n"},
                      ToneCase{4, 31, "index: 127, was >122 and <128, invalid!\n"},
                      ToneCase{7, 4, "index: 164, was >163, invalid!\n"}));

TEST(AmbeDecoder, LevelRisesWithTheGainIndex)
{
    double last = 0.0;
    for (int b2 : {10, 25, 40, 55}) {
        // A fresh decoder for each index keeps the previous level out of the comparison. Half of
        // the previous gain enters each new one, so the first 10 frames let it settle (0.5^10 is
        // about 0.001 of the start) and only the last 10 are measured.
        AmbeDecoderState d;
        AmbeFields f = kVoiced;
        f.b[2] = b2;
        uint8_t frame[kAmbeFrameBytes];
        frame_from_fields(f, frame);
        double e = 0.0;
        for (int i = 0; i < 20; ++i) {
            d.decode(frame);
            if (i >= 10)
                e += d.energy();
        }
        EXPECT_GT(e, last * 2.0) << b2;
        last = e;
    }
}

// Any 9 bytes decode without reading outside a table (run under ASan) and
// give finite samples; so do arbitrary voice bits, including pitch indices
// that a D-STAR encoder never sends.
TEST(AmbeDecoder, ArbitraryFramesStayInBounds)
{
    std::mt19937 rng(2024);
    // One decoder runs through both loops, so each input also meets whatever records the earlier
    // ones left.
    AmbeDecoderState d;
    for (int t = 0; t < 20000; ++t) {
        uint8_t frame[kAmbeFrameBytes];
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(rng());
        testing::internal::CaptureStderr(); // tone lines
        d.decode(frame);
        testing::internal::GetCapturedStderr();
        for (float v : d.out)
            ASSERT_TRUE(std::isfinite(v)) << t;
    }
    for (int t = 0; t < 20000; ++t) {
        uint8_t bits[kAmbeVoiceBits];
        for (uint8_t& b : bits)
            b = static_cast<uint8_t>(rng() & 1);
        // Counts from 0 to 6 lie on both sides of the repeat limit, so the repeat and mute paths
        // also run on arbitrary bits.
        d.errors = static_cast<int>(rng() % 7);
        testing::internal::CaptureStderr(); // tone lines
        mbe_processAmbe2400Dataf(d.out, &d.errors, d.err, bits, &d.cur, &d.prev, &d.prev_enh, 3);
        testing::internal::GetCapturedStderr();
        for (float v : d.out)
            ASSERT_TRUE(std::isfinite(v)) << t;
    }
}

TEST(AmbeDecoder, MostHarmonicsRunOnWithoutOverrun)
{
    // b0 118..125 give 56 harmonics: the prediction reads one past the last.
    AmbeDecoderState d;
    // The order covers a step within 56 harmonics, a drop to the shorter model of index 30 and a
    // jump back up to 56.
    for (int b0 : {118, 119, 125, 119, 30, 125}) {
        AmbeFields f = kOther;
        f.b[0] = b0;
        uint8_t frame[kAmbeFrameBytes];
        frame_from_fields(f, frame);
        d.decode(frame);
        EXPECT_EQ(d.cur.L, b0 == 30 ? static_cast<int>(AmbePlusLtable[30]) : 56);
    }
}

// Direct evaluation of the synthesis sums, one cosine per sample and term, in
// the arithmetic type T. It draws the random values in the decoder's order.
template <typename T>
void reference_synthesis(float* out, mbe_parameters* cur, mbe_parameters* prev)
{
    const int q = 3;
    // With q = 3 both step and offset are 1/3, so the three cosines of an unvoiced harmonic l lie
    // at l - 1/3, l and l + 1/3.
    const T qf = std::log(T(q)) / q, step = T(1) / q, offset = T(q - 1) / (2 * q);
    // 2700 Hz in radians per sample at 8 kHz, about 2.12. It is worked out in float and then
    // widened, so both instantiations branch alike and draw the same number of random values.
    const T threshold = T(2700.0f * 3.14159265358979f / 4000.0f);
    // Window for the overlap of two frames. Ws(n) fades the current frame in and Ws(n + 160) fades
    // the previous one out, and they add up to 1: at n = 100 they are 0.9 and 0.1.
    auto Ws = [](int n) -> T {
        if (n <= 55)
            return 0;
        if (n <= 104)
            return T(static_cast<float>(n - 55) / 50.0f);
        if (n <= 215)
            return 1;
        if (n <= 264)
            return T(static_cast<float>(265 - n) / 50.0f);
        return 0;
    };
    int U = 0;
    for (int l = 1; l <= cur->L; ++l)
        U += !cur->vuv[l];
    T acc[160] = {};
    // Harmonics that only one frame has get amplitude 0 in the other, so they fade in or out.
    // Marking them voiced matters too, as an unvoiced one would draw random values and shift the
    // sequence. This writes to both records, so callers pass copies.
    if (prev->L < cur->L) {
        for (int l = prev->L + 1; l <= cur->L; ++l) {
            prev->amp[l] = 0;
            prev->vuv[l] = 1;
        }
    } else {
        for (int l = cur->L + 1; l <= prev->L; ++l) {
            cur->amp[l] = 0;
            cur->vuv[l] = 1;
        }
    }
    const int Lmax = std::max(prev->L, cur->L);
    // Phases advance for all 56 harmonics, not just those in use, so one that appears in a later
    // frame has a phase to start from. The advance is the mean of the two pitches over 160
    // samples.
    for (int l = 1; l <= 56; ++l) {
        float psi = prev->psi[l] + (prev->w0 + cur->w0) * (static_cast<float>(l * 160) / 2.0f);
        // From 2^17 on, neighbouring floats are 1/64 apart, too coarse for a phase, so it is
        // wrapped in double.
        if (std::fabs(psi) >= 131072.0f)
            psi = static_cast<float>(std::remainder(static_cast<double>(psi), 6.283185307179586));
        cur->psi[l] = psi;
        // The lowest quarter of the harmonics keeps its exact phase and draws nothing. The others
        // are spread in proportion to the unvoiced share U / L; with U = 0 they still draw, but
        // the phase stays as it was.
        cur->phi[l] = l <= cur->L / 4 ? cur->psi[l] : cur->psi[l] + U * mbe_rand_phase() / cur->L;
    }
    for (int l = 1; l <= Lmax; ++l) {
        // The products are taken in float before widening, so both instantiations use the same
        // frequencies and differ only in the arithmetic that follows.
        const T cw = T(cur->w0 * static_cast<float>(l)), pw = T(prev->w0 * static_cast<float>(l));
        T rp[3], rc[3];
        const bool pv = prev->vuv[l], cv = cur->vuv[l];
        // The draws for the previous frame come before those for the current one, harmonic by
        // harmonic; another order would give each cosine a different random phase.
        if (!pv)
            for (T& r : rp)
                r = mbe_rand_phase();
        if (!cv)
            for (T& r : rc)
                r = mbe_rand_phase();
        auto unvoiced = [&](T w, T wl, const T* r, int n) {
            T s = 0;
            for (int i = 0; i < q; ++i) {
                s += std::cos(w * T(n) * (T(l) + T(i) * step - offset) + r[i]);
                if (wl > threshold)
                    s += (wl - threshold) * 2 * T(mbe_rand());
            }
            return qf * s * T(3.6945279);
        };
        for (int n = 0; n < 160; ++n) {
            T v = 0;
            if (pv)
                v += Ws(n + 160) * T(prev->amp[l]) * std::cos(pw * T(n) + T(prev->phi[l]));
            else
                v += unvoiced(T(prev->w0), pw, rp, n) * Ws(n + 160) * T(prev->amp[l]);
            // Counting from n - 160 makes phi the phase at the end of this block. The next block
            // uses it at n = 0 as the previous frame's phase, so a voiced harmonic runs on without
            // a jump.
            if (cv)
                v += Ws(n) * T(cur->amp[l]) * std::cos(cw * T(n - 160) + T(cur->phi[l]));
            else
                v += unvoiced(T(cur->w0), cw, rc, n) * Ws(n) * T(cur->amp[l]);
            acc[n] += v;
        }
    }
    for (int n = 0; n < 160; ++n)
        out[n] = static_cast<float>(acc[n]);
}

TEST(AmbeDecoder, CosinesAreThoseOfTheFloatArguments)
{
    // Decode a sequence of frames; for each, rerun the synthesis from the same
    // records and random state by direct evaluation, one float cosine of the
    // float argument per sample (as the established decoders do), and with
    // long double arguments. Ours must follow the float arguments: far closer
    // to the direct float evaluation than the exact phases are.
    std::mt19937 rng(5);
    AmbeDecoderState d;
    double ours_err = 0.0, exact_err = 0.0, peak = 0.0;
    for (int t = 0; t < 300; ++t) {
        AmbeFields f = random_fields(rng);
        uint8_t frame[kAmbeFrameBytes];
        frame_from_fields(f, frame);
        AmbeFrameBits fr;
        ambe_unpack_frame(frame, fr);
        int errors = mbe_eccAmbe3600x2400C0(fr);
        mbe_demodulateAmbe3600x2400Data(fr);
        errors += mbe_eccAmbe3600x2400Data(fr, d.ambe_d);
        mbe_decodeAmbe2400Parms(d.ambe_d, &d.cur, &d.prev);
        // Copied before the enhancement, so the next frame is predicted from the plain amplitudes;
        // the enhanced ones go to prev_enh after the synthesis.
        mbe_moveMbeParms(&d.cur, &d.prev);
        mbe_spectralAmpEnhance(&d.cur);
        // Each of the three runs starts from these copies and the same seed, because a synthesis
        // changes both records and uses up random values.
        const mbe_parameters cur0 = d.cur, prev0 = d.prev_enh;
        float ours[160], single[160], exact[160];
        mbe_parameters c = cur0, p = prev0;
        mbe_srand(static_cast<unsigned>(t));
        mbe_synthesizeSpeechf(ours, &c, &p, 3);
        c = cur0;
        p = prev0;
        mbe_srand(static_cast<unsigned>(t));
        reference_synthesis<long double>(exact, &c, &p);
        c = cur0;
        p = prev0;
        mbe_srand(static_cast<unsigned>(t));
        reference_synthesis<float>(single, &c, &p);
        for (int n = 0; n < 160; ++n) {
            ours_err = std::max(ours_err, std::fabs(static_cast<double>(ours[n]) - single[n]));
            exact_err = std::max(exact_err, std::fabs(static_cast<double>(exact[n]) - single[n]));
            peak = std::max(peak, std::fabs(static_cast<double>(single[n])));
        }
        // The records of the direct float run go on to the next frame, so all three start level
        // again and differences do not build up over the 300 frames.
        d.cur = c;
        d.prev_enh = c;
    }
    RecordProperty("ours_error", std::to_string(ours_err));
    RecordProperty("exact_error", std::to_string(exact_err));
    std::printf("peak %.3f, against direct float evaluation: ours %.3g, exact phases %.3g\n", peak,
                ours_err, exact_err);
    // The tolerance is relative to the loudest sample of the whole run. The second check shows
    // that the measurement can tell the two apart: exact phases must be at least ten times further
    // off.
    EXPECT_LE(ours_err, 1e-6 * peak);
    EXPECT_GE(exact_err, 10 * ours_err);
}

} // namespace
