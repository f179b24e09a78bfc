// IMBE analysis: DC removal, pitch estimation and tracking, pitch refinement,
// voicing and spectral amplitudes, and their quantisation.
#include "imbe_frame.h"
#include "imbe_math.h"
#include "imbe_tables.h"
#include "imbe_vocoder_impl.h"

#include <cstring>

using namespace imbe;

namespace imbe {

// Finds the FFT bins a..b-1 that belong to harmonic l and returns its upper edge in Q8 bins. Both
// limits are rounded up and the range is half-open, so b for l equals a for l + 1 and no bin is
// shared or lost. With f0 = 2^26 (a period of 64 samples) and l = 1 the edges are 512 and 1536,
// giving a = 2 and b = 6. (2l + 1) f0 must stay below 2^32, or the product wraps before the
// halving.
Word32 harmonic_bins(Word32 f0, int l, Word16 *a, Word16 *b)
{
    const UWord32 f = static_cast<UWord32>(f0);
    // (l -/+ 0.5) f0 in units of 2^-32 cycles; the high half is Q8 bins.
    UWord32 lo = (static_cast<UWord32>(2 * l - 1) * f) >> 1;
    UWord32 hi = (static_cast<UWord32>(2 * l + 1) * f) >> 1;
    UWord32 lo8 = lo >> 16;
    UWord32 hi8 = hi >> 16;
    *a = static_cast<Word16>((lo8 + 255) >> 8);
    *b = static_cast<Word16>((hi8 + 255) >> 8);
    return static_cast<Word32>(hi8);
}

// Maps bin m to a position in wr_sp, with 64 entries per bin and the harmonic's centre at 160; lf0
// is l f0 in 2^-32 cycles.
Word16 wr_sp_index(int m, UWord32 lf0)
{
    // 64 (m - 256 l f0) + 0.5, truncated toward zero.
    Word32 t = static_cast<Word32>((static_cast<UWord32>(m) << 24) - lf0 + 0x20000u) >> 2;
    Word16 k = extract_h(t);
    // The arithmetic shift floors, so a negative value with a fraction is moved up by one to
    // truncate toward zero. One bin above the centre gives 224, one bin below gives 97 rather than
    // 96.
    if (t < 0 && (t & 0xffff) != 0)
        k++;
    return static_cast<Word16>(160 + k);
}

namespace {

inline Word16 window_at(int m, UWord32 lf0)
{
    Word16 k = wr_sp_index(m, lf0);
    // Indices 0 to 320 cover 2.5 bins on either side of the harmonic; beyond that the window
    // counts as zero.
    return (k >= 0 && k <= 320) ? wr_sp[k] : 0;
}

} // namespace

Word32 harmonic_window_energy(Word32 f0, int l)
{
    Word16 a, b;
    harmonic_bins(f0, l, &a, &b);
    const UWord32 lf0 = static_cast<UWord32>(l) * static_cast<UWord32>(f0);
    Word32 sw = 0;
    for (int m = a; m < b; m++) {
        Word16 w = window_at(m, lf0);
        sw += mult(w, w);
    }
    return sw;
}

// Square root of the energy e times g, the Q15 inverse of the window energy. Taking 3 off the
// root's exponent scales the result by 8; when x is below 3 the negative count makes L_shr shift
// left with saturation.
Word16 voiced_sa_calc(Word32 e, Word16 g)
{
    Word16 x;
    Word32 r = sqrt_l_exp(L_mpy_ls(e, g), &x);
    return extract_h(L_shr(r, static_cast<Word16>(x - 3)));
}

// Root of the mean energy over n bins, times 19062/32768. Normalising n puts the divisor in
// 0x4000..0x7fff, which keeps div_s within its valid operands for n > 0; the later shift by sh + 2
// undoes it. For n = 4, sh is 12 and d is 32767, so the energy is shifted left by 14.
Word16 unvoiced_sa_calc(Word32 e, Word16 n)
{
    Word16 sh = norm_s(n);
    Word16 d = div_s(0x4000, static_cast<Word16>(n << sh));
    Word16 x;
    Word32 r = sqrt_l_exp(L_shl(L_mpy_ls(e, d), static_cast<Word16>(sh + 2)), &x);
    return extract_h(L_mpy_ls(L_shr(r, static_cast<Word16>(x + 4)), 19062));
}

} // namespace imbe

// Runs the analysis in dependency order: pitch_est sets the coarse pitch, pitch_ref refines it
// against fft_buf, v_uv_det needs the refined fundamental, and sa_encode needs the amplitudes and
// harmonic count. The low-pass reads what dc_rmv has just written, so those two calls cannot be
// swapped.
void imbe_vocoder_impl::encode(IMBE_PARAM *p, int16_t *frame_vector, const int16_t *snd)
{
    last_rec = p;
    const int keep = PITCH_EST_BUF_SIZE - IMBE_FRAME_SAMPLES;
    std::memmove(pe_lpf_mem, pe_lpf_mem + IMBE_FRAME_SAMPLES, keep * sizeof(Word16));
    std::memmove(dc_rmv_mem, dc_rmv_mem + IMBE_FRAME_SAMPLES, keep * sizeof(Word16));
    dc_rmv(snd, dc_rmv_mem + keep, IMBE_FRAME_SAMPLES);
    pe_lpf(dc_rmv_mem + keep, pe_lpf_mem + keep, IMBE_FRAME_SAMPLES);

    pitch_est(p);

    // Window the frame centred on sample 150 into the FFT buffer, rotated so
    // that the centre is at index 0.
    std::memset(fft_buf, 0, sizeof(fft_buf));
    // The real parts sit at even indices. Samples 40 to 260 are used, weighted symmetrically about
    // 150; with the centre at index 0 the window's transform is real, which is why one real table,
    // wr_sp, can serve both the real and imaginary parts later.
    fft_buf[0] = dc_rmv_mem[150];
    for (int i = 1; i <= 110; i++)
        fft_buf[2 * i] = mult(dc_rmv_mem[150 + i], wr[110 - i]);
    for (int i = 146; i < FFTLENGTH; i++)
        fft_buf[2 * i] = mult(dc_rmv_mem[40 + (i - 146)], wr[i - 146]);
    fft(fft_buf, 1);

    pitch_ref(p);
    v_uv_det(p);
    sa_encode(p);
    encode_frame_vector(p, frame_vector);
}

// One-pole high-pass, y[n] = x[n] - x[n-1] + 0.99 y[n-1]. The single state s holds 0.99 y - x for
// the next sample, and feedback uses the 32-bit t rather than the rounded output, so rounding
// errors do not build up in the loop.
void imbe_vocoder_impl::dc_rmv(const Word16 *in, Word16 *out, int n)
{
    Word32 s = dc_state;
    for (int i = 0; i < n; i++) {
        Word32 x = L_deposit_h(in[i]);
        Word32 t = L_add(s, x);
        out[i] = round(t);
        s = L_sub(L_mpy_ls(t, 32440), x);
    }
    dc_state = s;
}

// 21-tap FIR filter. lpf_delay holds the oldest sample first and survives between calls, so
// consecutive frames join without a seam.
void imbe_vocoder_impl::pe_lpf(const Word16 *in, Word16 *out, int n)
{
    for (int i = 0; i < n; i++) {
        std::memmove(lpf_delay, lpf_delay + 1, 20 * sizeof(Word16));
        lpf_delay[20] = in[i];
        Word32 acc = 0;
        for (int k = 0; k < 21; k++)
            acc = L_mac(acc, lpf_coef[k], lpf_delay[k]);
        out[i] = round(acc);
    }
}

// Fills E with the pitch error of each candidate period for the 301 samples at s, in Q12: 0 is a
// perfect fit and 4096 the worst. Candidate i stands for i + 42 half samples, so the shortest
// period is 21 samples.
void imbe_vocoder_impl::e_p(const Word16 *s, Word16 *E) const
{
    Word16 sw[301];
    Word32 Es = 0;
    for (int n = 0; n < 301; n++) {
        sw[n] = mult_r(s[n], wi[n]);
        Es = L_add(Es, L_mpy_ls(L_mult(s[n], s[n]), wi[n]));
    }
    Word16 scale = 0;
    // The terms are never negative, so a saturated sum stays at MAX_32 and can be detected here.
    // Es, Ew and the correlations all take the same shift, which leaves their ratio unchanged.
    if (Es == MAX_32) {
        scale = 5;
        Es = 0;
        for (int n = 0; n < 301; n++)
            Es = L_add(Es, L_shr(L_mpy_ls(L_mult(s[n], s[n]), wi[n]), 5));
    }

    // Energy and autocorrelation of the windowed segment. |sw| <= 17779, and
    // by Cauchy-Schwarz no partial sum exceeds the energy, so the sums are
    // taken exactly and saturated once.
    auto saturate32 = [](int64_t v) -> Word32 {
        return v > MAX_32 ? MAX_32 : (v < MIN_32 ? MIN_32 : static_cast<Word32>(v));
    };
    int64_t ew = 0;
    for (int n = 0; n < 301; n++)
        ew += (2 * static_cast<Word32>(sw[n]) * sw[n]) >> scale;
    const Word32 Ew = saturate32(ew);

    Word32 r[151];
    for (int t = 21; t <= 150; t++) {
        int64_t acc = 0;
        for (int n = 0; n <= 300 - t; n++)
            acc += (2 * static_cast<Word32>(sw[n]) * sw[n + t]) >> scale;
        r[t] = saturate32(acc);
    }
    Word32 rh[150]; // r(t + 0.5)
    for (int t = 21; t <= 149; t++)
        rh[t] = static_cast<Word32>((static_cast<int64_t>(r[t]) + r[t + 1]) >> 1);

    for (int i = 0; i < NUM_PITCH; i++) {
        const int p2 = i + 42; // period in half samples
        Word32 R = 0;
        // Sums the correlation at every multiple of the period up to 150 samples; odd half-sample
        // lags use the interpolated values.
        for (int k = p2; k <= 300; k += p2)
            R = L_add(R, (k & 1) ? rh[k >> 1] : r[k >> 1]);
        // Positive lags count twice because the correlation is symmetric, lag zero once; hence R
        // is shifted one bit less than Ew.
        const Word32 a = (R >> 6) + (Ew >> 7);
        const int64_t N = static_cast<int64_t>(Es) - static_cast<int64_t>(p2) * a;
        // The divisor shrinks as the period grows, offsetting the larger share of energy that a
        // long period removes from the numerator.
        const Word32 D = L_mpy_ls(Es, static_cast<Word16>(28564 - 100 * i));
        // These limits also keep div_s within its operand range. Silence has D == 0 and gets the
        // worst error for every candidate.
        if (N >= D || D == 0) {
            E[i] = 4096;
        } else if (N <= 0) {
            E[i] = 0;
        } else {
            Word16 n = norm_l(D);
            E[i] = static_cast<Word16>(div_s(extract_h(lsl32(static_cast<Word32>(N), n)), extract_h(lsl32(D, n))) >> 3);
        }
    }
}

// Tracks the pitch with two candidates: iB continues from the two previous frames, iF is the best
// path through the next two segments. The buffer must hold at least 621 samples, since the last
// segment starts at 320. Entries of min_max_tbl pack the lowest reachable index in the high byte
// and the highest in the low byte.
void imbe_vocoder_impl::pitch_est(IMBE_PARAM *p)
{
    Word16 E0[NUM_PITCH], E1[NUM_PITCH], E2[NUM_PITCH];
    e_p(pe_lpf_mem, E0);

    // Look-back: the best index within reach of the previous one.
    Word16 lo = static_cast<Word16>(min_max_tbl[prev_pitch] >> 8);
    Word16 hi = static_cast<Word16>(min_max_tbl[prev_pitch] & 0xff);
    Word16 iB = lo;
    for (int i = lo + 1; i <= hi; i++)
        if (E0[i] < E0[iB])
            iB = static_cast<Word16>(i);
    const Word16 CE_B = add(add(E0[iB], prev_e_p), prev_prev_e_p);

    Word16 result = iB;
    // A cumulative error up to 0.48 in Q12 accepts the look-back result without computing E1 and
    // E2.
    if (CE_B > 1966) {
        // Look-ahead over the next two segments.
        e_p(pe_lpf_mem + 160, E1);
        e_p(pe_lpf_mem + 320, E2);
        Word16 m2[NUM_PITCH], CE_F[NUM_PITCH];
        // m2[j] is the smallest E2 reachable from j. Computing it once lets the next loop search a
        // two-step path without a third nested loop.
        for (int j = 0; j < NUM_PITCH; j++) {
            Word16 best = E2[j];
            for (int k = min_max_tbl[j] >> 8; k <= (min_max_tbl[j] & 0xff); k++)
                if (E2[k] < best)
                    best = E2[k];
            m2[j] = best;
        }
        for (int i = 0; i < NUM_PITCH; i++) {
            Word16 best = add(E1[i], m2[i]);
            for (int j = min_max_tbl[i] >> 8; j <= (min_max_tbl[i] & 0xff); j++) {
                Word16 c = add(E1[j], m2[j]);
                if (c < best)
                    best = c;
            }
            CE_F[i] = add(E0[i], best);
        }
        Word16 iF = 0;
        Word16 best = add(add(E0[0], E1[0]), E2[0]);
        for (int i = 0; i < NUM_PITCH; i++)
            if (CE_F[i] < best) {
                best = CE_F[i];
                iF = static_cast<Word16>(i);
            }

        // Prefer a sub-multiple of the period when it is nearly as good.
        if (iF > 41) {
            // The thresholds admit a divisor only if the quotient stays at or above the minimum of
            // 42 half samples. At iF = 168 the period is 210, and 210 / 5 = 42, index 0.
            int n_max = iF > 167 ? 4 : iF > 125 ? 3 : iF > 83 ? 2 : 1;
            // n stands for division by n + 1. The largest divisor is tried first, so the shortest
            // acceptable period wins.
            for (int n = n_max; n >= 1; n--) {
                Word32 q = (iF + 42) * 256;
                switch (n) {
                case 1: q >>= 1; break;
                case 2: q = (q * 21845) >> 16; break;
                case 3: q >>= 2; break;
                default: q = (q * 13107) >> 16; break;
                }
                int f = ((q + 128) >> 8) - 42;
                if (f < 0)
                    f = 0;
                const Word16 cf = CE_F[f];
                const Word16 ci = CE_F[iF];
                // In Q12 and Q15 terms: accept if cf is at most 0.85 and at most about 1.7 times
                // ci, or at most 0.4 and about 3.5 times ci, or at most 0.05 outright.
                if ((cf <= 3483 && ci >= mult_r(cf, 19275)) || (cf <= 1638 && ci >= mult_r(cf, 9362)) || cf <= 205) {
                    iF = static_cast<Word16>(f);
                    break;
                }
            }
        }
        if (CE_F[iF] < CE_B)
            result = iF;
    }

    // The older history must be moved before the newer is overwritten. prev_pitch stores the
    // index, whereas p->pitch stores half samples, 42 higher.
    prev_prev_pitch = prev_pitch;
    prev_pitch = result;
    prev_prev_e_p = prev_e_p;
    prev_e_p = E0[result];
    p->pitch = static_cast<Word16>(result + 42);
    p->pitch_err = E0[result];
}

// Tries 19 periods, from 1.125 samples below the coarse pitch to 1.125 above in steps of 1/8, and
// keeps the one whose synthetic harmonics best match the spectrum. On equal errors the shorter
// period stays. All candidates face the same spectrum, so the errors are compared without
// normalising.
void imbe_vocoder_impl::pitch_ref(IMBE_PARAM *p) const
{
    const Word16 *S = fft_buf;
    Word32 best_err = 0;
    Word16 best_pc = 0;
    Word32 best_f0 = 0;
    for (int c = 0; c < 19; c++) {
        const Word16 pc = static_cast<Word16>(p->pitch * 128 - 288 + 32 * c);
        const Word16 n = norm_s(pc);
        // Yields 2^40 / pc, which is 2^32 divided by the period in samples because pc is Q8. For
        // pc = 0x4000, 64 samples, the result is just under 2^26.
        const Word32 f0 = L_shl(L_deposit_l(div_s(0x4000, static_cast<Word16>(pc << n))), static_cast<Word16>(n + 11));
        // Highest bin: harmonic floor(0.9254 Pc/2 - 0.5).
        Word32 lq = ((pc >> 1) * 60647) >> 16;
        Word16 lh = static_cast<Word16>((lq - 128) & ~0xff);
        const Word16 h = shr(mult(lh, extract_h(f0)), 1);

        Word32 err = 0;
        for (int l = 1;; l++) {
            Word16 a, b;
            Word32 edge = harmonic_bins(f0, l, &a, &b);
            // 0x3100 is bin 49 in Q8. The error counts bins from 50 up, so harmonics ending lower
            // are skipped.
            if (edge > 0x3100) {
                const UWord32 lf0 = static_cast<UWord32>(l) * static_cast<UWord32>(f0);
                // The shortest candidate, 19.875 samples, spans about 12.9 bins per harmonic, so
                // 32 entries suffice.
                Word16 W[32];
                Word32 Ar = 0, Ai = 0;
                for (int m = a; m < b; m++) {
                    W[m - a] = window_at(m, lf0);
                    Ar = L_mac(Ar, S[2 * m], W[m - a]);
                    Ai = L_mac(Ai, S[2 * m + 1], W[m - a]);
                }
                const Word16 ar = extract_h(Ar), ai = extract_h(Ai);
                for (int m = (a > 50 ? a : 50); m < b && m <= h; m++) {
                    Word16 w = W[m - a];
                    // A fixed 0.8 scales the fit here, where v_uv_det divides by each harmonic's
                    // own window energy.
                    Word16 dr = sub(S[2 * m], mult(mult(ar, w), 26214));
                    Word16 di = sub(S[2 * m + 1], mult(mult(ai, w), 26214));
                    err = L_mac(L_mac(err, dr, dr), di, di);
                }
            }
            if (b > h)
                break;
        }
        if (c == 0 || err < best_err) {
            best_err = err;
            best_pc = pc;
            best_f0 = f0;
        }
    }
    p->ref_pitch = best_pc;
    p->fund_freq = best_f0;
}

// Decides voicing band by band and derives the amplitudes to match. Also sets the harmonic count:
// a period of 64 samples gives 32 * 0.9254, cut to 29. The floor of 9 matters to sa_encode, which
// indexes its gain steps by L - 9.
void imbe_vocoder_impl::v_uv_det(IMBE_PARAM *p)
{
    const Word16 *S = fft_buf;
    Word16 L = static_cast<Word16>(((((p->ref_pitch >> 1) + 64) >> 8) * 60647) >> 16);
    if (L < 9)
        L = 9;
    if (L > NUM_HARMS_MAX)
        L = NUM_HARMS_MAX;
    const Word16 K = num_bands_from_harms(L);
    p->num_harms = L;
    p->num_bands = K;

    Word32 xl = 0, xh = 0;
    for (int m = 0; m < 64; m++)
        xl = L_mac(L_mac(xl, S[2 * m], S[2 * m]), S[2 * m + 1], S[2 * m + 1]);
    for (int m = 64; m < 128; m++)
        xh = L_mac(L_mac(xh, S[2 * m], S[2 * m]), S[2 * m + 1], S[2 * m + 1]);
    const Word32 x0 = L_add(xl, xh);

    // Tracks the peak energy: a louder frame moves it halfway up at once, a quieter one lets it
    // decay by about 1% per frame.
    if (th_max < x0)
        th_max = static_cast<Word32>((static_cast<int64_t>(th_max) + x0) >> 1);
    else
        th_max = L_add(L_mpy_ls(th_max, 32440), L_mpy_ls(x0, 328));

    Word16 M;
    const Word32 num = L_add(x0, L_mpy_ls(th_max, 81));
    const Word32 den = L_add(x0, L_mpy_ls(th_max, 328));
    if (den == 0) {
        // A quarter is also about what the quotient below tends to as x0 becomes small against
        // th_max. At x0 == th_max it is about 0.99.
        M = 8192;
    } else {
        Word16 n = norm_l(den);
        M = div_s(extract_h(L_shl(num, n)), extract_h(L_shl(den, n)));
        const int64_t xh5 = 5 * static_cast<int64_t>(xh);
        // Frames with less than five times as much energy below bin 64 as above it get a lower
        // threshold, by the root of xl / (5 xh).
        if (xl < xh5) {
            int64_t nn = xl, dd = xh5;
            while (dd > MAX_32) {
                nn >>= 1;
                dd >>= 1;
            }
            Word16 k = norm_l(static_cast<Word32>(dd));
            Word16 ratio = div_s(extract_h(lsl32(static_cast<Word32>(nn), k)), extract_h(lsl32(static_cast<Word32>(dd), k)));
            Word16 e;
            Word32 root = sqrt_l_exp(L_deposit_h(ratio), &e);
            M = mult(M, extract_h(L_shr(root, e)));
        }
    }

    // The factor comes to about pi, so t, which grows by w per band, lowers the threshold toward
    // higher bands.
    const Word32 w = L_shl(L_mpy_ls(p->fund_freq, 25736), 2);
    Word32 t = 0;
    Word16 b1 = 0;
    Word16 unvoiced = 0;
    Word16 thr = 0;
    Word32 band_err = 0, band_en = 0;
    Word32 e_l[NUM_HARMS_MAX];
    Word16 g_l[NUM_HARMS_MAX];
    int band = 0, band_first = 1;
    for (int l = 1; l <= L; l++) {
        if (l == band_first) {
            const Word16 th = extract_h(t);
            if (p->pitch_err < 2254 || band == 0) {
                // Hysteresis: a band voiced in the last frame starts from 0.5625, an unvoiced one
                // from 0.45.
                if (v_uv_prev[band])
                    thr = mult(M, sub(0x4800, mult(5706, th)));
                else
                    thr = mult(M, sub(14745, mult(4565, th)));
            } else {
                // No ratio is below zero, so with a poor pitch fit every band but the first
                // becomes unvoiced.
                thr = 0;
            }
            band_err = 0;
            band_en = 0;
        }

        Word16 a, b;
        harmonic_bins(p->fund_freq, l, &a, &b);
        const UWord32 lf0 = static_cast<UWord32>(l) * static_cast<UWord32>(p->fund_freq);
        Word16 W[32];
        Word32 sw = 0, Ar = 0, Ai = 0, en = 0;
        for (int m = a; m < b; m++) {
            const Word16 wv = window_at(m, lf0);
            W[m - a] = wv;
            sw += mult(wv, wv);
            Ar = L_mac(Ar, S[2 * m], wv);
            Ai = L_mac(Ai, S[2 * m + 1], wv);
            en = L_mac(L_mac(en, S[2 * m], S[2 * m]), S[2 * m + 1], S[2 * m + 1]);
        }
        // Q15 inverse of the window energy, turning the correlations into a least-squares
        // amplitude. div_s needs sw of at least 32768; a smaller sum takes its saturating path.
        const Word16 g = div_s(0x4000, static_cast<Word16>(sw >> 1));
        const Word16 amp_r = mult(extract_h(Ar), g);
        const Word16 amp_i = mult(extract_h(Ai), g);
        for (int m = a; m < b; m++) {
            Word16 dr = sub(S[2 * m], mult(amp_r, W[m - a]));
            Word16 di = sub(S[2 * m + 1], mult(amp_i, W[m - a]));
            band_err = L_mac(L_mac(band_err, dr, dr), di, di);
        }
        band_en = L_add(band_en, en);
        e_l[l - 1] = en;
        g_l[l - 1] = g;

        const bool last_band = band == K - 1;
        // Bands hold three harmonics, except that the last one runs on to L.
        if ((!last_band && l == band_first + 2) || l == L) {
            // Stays at the maximum when the band is silent or the fit removes nothing, which makes
            // it unvoiced.
            Word16 ratio = 32767;
            if (band_err < band_en && band_en != 0) {
                Word16 n = norm_l(band_en);
                ratio = div_s(extract_h(L_shl(band_err, n)), extract_h(L_shl(band_en, n)));
            }
            const Word16 voiced = ratio < thr ? 1 : 0;
            // Every unvoiced harmonic of the band is normalised by the bin
            // count of the band's last harmonic (the reference coder's frames
            // show it), not by its own.
            const Word16 band_bins = static_cast<Word16>(b - a);
            for (int k = band_first; k <= l; k++) {
                p->vuv[k - 1] = voiced;
                if (voiced) {
                    p->sa[k - 1] = voiced_sa_calc(e_l[k - 1], g_l[k - 1]);
                } else {
                    p->sa[k - 1] = unvoiced_sa_calc(e_l[k - 1], band_bins);
                    unvoiced++;
                }
            }
            // The first band ends in the highest bit: voiced, voiced, unvoiced gives binary 110.
            b1 = static_cast<Word16>((b1 << 1) | voiced);
            v_uv_prev[band] = voiced;
            band++;
            band_first = l + 1;
            t = L_add(t, w);
        }
    }
    for (int l = L; l < NUM_HARMS_MAX; l++) {
        p->vuv[l] = 0;
        p->sa[l] = 0;
    }
    p->num_unvoiced = unvoiced;
    // 4992 is 19.5 samples in Q8, and the shift by 7 gives half-sample steps.
    p->b_vec[0] = static_cast<Word16>((p->ref_pitch - 4992) >> 7);
    p->b_vec[1] = b1;
}

// Codes the log amplitudes as residuals against a prediction from earlier frames, through six
// block DCTs and a further DCT over their means. The closing reconstruct call comes after all of
// b_vec is filled, so that later predictions rest on quantised values as in the decoder.
void imbe_vocoder_impl::sa_encode(IMBE_PARAM *p)
{
    const Word16 L = p->num_harms;
    Word32 pred[NUM_HARMS_MAX];
    Word32 c;
    sa_enc.predict(p, pred, &c);

    Word16 T[NUM_HARMS_MAX];
    for (int l = 1; l <= L; l++)
        T[l - 1] = extract_h(L_shl(L_add(L_sub(Log2(p->sa[l - 1]), pred[l - 1]), c), 5));

    for (int i = 3; i < NUM_B_VEC; i++)
        p->b_vec[i] = 0;
    // Must precede the quantisers, which read their bit counts from bit_alloc. Entry i belongs to
    // b_vec[i + 3], so 0 to 4 serve the gains and 5 onward the higher-order coefficients.
    fill_bit_alloc(p);

    // Block DCTs; the higher-order coefficients go to b8, b9, ...
    Word16 J[6];
    block_lengths(L, J);
    Word16 means[6];
    // b runs on across the blocks while k restarts in each, so the coefficients are packed without
    // gaps.
    int b = 8, pos = 0;
    for (int blk = 0; blk < 6; blk++) {
        Word16 C[DCT_MAX];
        dct(T + pos, J[blk], C);
        means[blk] = C[0];
        for (int k = 1; k < J[blk]; k++, b++) {
            const Word16 bits = p->bit_alloc[b - 3];
            p->b_vec[b] = bits == 0 ? 0 : qnt_by_step(C[k], hi_ord_step(k, bits), bits);
        }
        pos += J[blk];
    }

    // Gain vector.
    Word16 G[6];
    dct(means, 6, G);
    p->b_vec[2] = tbl_quant(G[0], gain_qnt_tbl, 64);
    for (int i = 1; i <= 5; i++) {
        const Word16 step = static_cast<Word16>(gain_step_size_tbl[(L - 9) * 5 + i - 1]);
        p->b_vec[2 + i] = qnt_by_step(G[i], step, p->bit_alloc[i - 1]);
    }

    // Keep the decoder's reconstruction for the next prediction.
    sa_enc.reconstruct(p, pred, c);
}
