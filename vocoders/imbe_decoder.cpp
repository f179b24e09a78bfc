// IMBE synthesis: spectral amplitudes from the frame, their enhancement, and
// the voiced (harmonic oscillators) and unvoiced (shaped noise) parts.
#include "imbe_frame.h"
#include "imbe_math.h"
#include "imbe_tables.h"
#include "imbe_vocoder_impl.h"

#include <cstring>

using namespace imbe;

namespace {

// sqrt(x) as a Q31 fraction.
inline Word32 root(Word32 x)
{
    Word16 s;
    Word32 r = sqrt_l_exp(x, &s);
    return L_shr(r, s);
}

} // namespace

namespace imbe {

void sa_enh(IMBE_PARAM *p)
{
    const Word16 L = p->num_harms;
    Word16 m[NUM_HARMS_MAX], orig[NUM_HARMS_MAX];
    v_equ(orig, p->sa, L);
    Word32 R0 = L_v_magsq(p->sa, L);
    if (R0 == 0)
        return;
    // Work on a copy scaled by a power of two so that the energy is normalised.
    Word16 shift = 0;
    if (R0 == MAX_32) {
        shift = 1;
    } else {
        Word16 nr = norm_l(R0);
        if (nr > 2)
            shift = static_cast<Word16>(-(nr >> 1));
    }
    v_equ_shr(m, p->sa, shift, L);
    R0 = L_v_magsq(m, L);

    Word16 cl[NUM_HARMS_MAX];
    Word32 ph = 0, R1 = 0;
    for (int l = 1; l <= L; l++) {
        ph = L_add(ph, p->fund_freq);
        cl[l - 1] = cos_fxp(extract_h(ph));
        R1 = L_add(R1, L_mpy_ls(L_mult(m[l - 1], m[l - 1]), cl[l - 1]));
    }
    const Word16 r0 = extract_h(R0), r1 = extract_h(R1);
    const Word32 P0 = L_mult(r0, r0), P1 = L_mult(r1, r1);
    Word32 D = L_mult(extract_h(L_sub(P0, P1)), r0);
    if (D <= 0)
        return;
    const Word16 nD = norm_l(D);
    D = L_shl(D, nD);
    const Word16 nF = norm_l(p->fund_freq);
    D = L_mpy_ls(D, extract_h(L_shl(p->fund_freq, nF)));
    // Exponent of D; see the n > 8 case of the weight below.
    Word16 eD = static_cast<Word16>(nD + nF);
    const Word32 S = (P0 >> 2) + (P1 >> 2);
    const Word16 Q = shr(mult_r(r0, r1), 1);

    for (int l = 1; l <= L; l++) {
        if (8 * l <= L || m[l - 1] == 0)
            continue;
        Word32 N = L_sub(S, L_mult(Q, cl[l - 1]));
        Word16 e = 0, ratio = 0;
        if (N > 0) { // rounding could leave a zero or negative numerator
            e = norm_l(N);
            N = L_shl(N, e);
            while (N >= D) {
                N >>= 1;
                e--;
            }
            ratio = div_s(extract_h(N), extract_h(D));
        }
        e = static_cast<Word16>(e - eD);
        Word32 u = L_mult(m[l - 1], m[l - 1]);
        const Word16 eu = norm_l(u);
        u = L_shl(u, eu);
        const Word32 w = L_mult(extract_h(u), ratio);
        const Word16 n = static_cast<Word16>(e + eu - 2);

        // W = (w as scaled by 2^n)^(1/4) x 0.96^(1/4), Q14.
        Word16 W;
        if (n <= 0) {
            Word32 x = root(root(L_shr(w, static_cast<Word16>(8 + n))));
            W = extract_h(L_shl(L_mult(extract_h(x), 32435), 1));
        } else if (n <= 8) {
            Word32 x = root(L_shr(w, n));
            Word16 s;
            Word32 r = sqrt_l_exp(x, &s);
            W = mult(extract_h(L_shr(r, static_cast<Word16>(s + 1))), 32435);
        } else {
            Word16 t = static_cast<Word16>(n & ~1);
            Word32 x = root(L_shr(w, static_cast<Word16>(n - t)));
            Word16 a = static_cast<Word16>(t >> 1);
            Word16 t2 = static_cast<Word16>(a & ~1);
            x = root(L_shr(x, static_cast<Word16>(a - t2)));
            W = extract_h(L_shr(L_mult(extract_h(x), 32435), static_cast<Word16>((t2 >> 1) + 1)));
            // From here on t2 stands as D's exponent: the harmonics after
            // this one scale their ratio by it, as the reference coder does
            // (their weights move by powers of 2^(1/4)).
            eD = t2;
        }

        Word16 &M = p->sa[l - 1];
        if (W > 19660)
            M = extract_h(L_shl(L_mult(M, 19660), 1));
        else if (W >= 8192)
            M = extract_h(L_shl(L_mult(M, W), 1));
        else
            M = shr(M, 1);
    }

    // Do not let the enhancement raise the energy: both energies are taken
    // with the copy's shift. A frame whose energy needed no normalising keeps
    // the enhanced amplitudes as they are, unless that energy is at or above
    // 2^30 (as the reference coder does).
    if (shift == 0 && norm_l(R0) != 0)
        return;
    v_equ_shr(m, orig, shift, L);
    const Word32 R0h = L_v_magsq(m, L);
    v_equ_shr(m, p->sa, shift, L);
    const Word32 R0e = L_v_magsq(m, L);
    if (R0h >= R0e)
        return;
    Word16 s;
    Word32 r = sqrt_l_exp(L_deposit_h(div_s(extract_h(R0h), extract_h(R0e))), &s);
    const Word16 gamma = extract_h(L_shr(r, s));
    for (int l = 0; l < L; l++)
        p->sa[l] = mult_r(p->sa[l], gamma);
}

} // namespace imbe

void imbe_vocoder_impl::decode(IMBE_PARAM *p, const int16_t *frame_vector, int16_t *snd)
{
    last_rec = p;
    decode_frame_vector(p, frame_vector);
    v_uv_decode(p);
    sa_decode(p);
    sa_enh(p);
    v_synt(p, snd);
    Word16 uv[IMBE_FRAME_SAMPLES];
    uv_synt(p, uv);
    for (int n = 0; n < IMBE_FRAME_SAMPLES; n++)
        snd[n] = add(snd[n], uv[n]);
}

void imbe_vocoder_impl::sa_decode(IMBE_PARAM *p)
{
    const Word16 L = p->num_harms;
    Word32 pred[NUM_HARMS_MAX];
    Word32 c;
    sa_dec.predict(p, pred, &c);
    sa_dec.reconstruct(p, pred, c);
    for (int l = 1; l <= L; l++)
        p->sa[l - 1] = Pow2(sa_dec.prev_log[l]);
}

void imbe_vocoder_impl::v_synt(const IMBE_PARAM *p, Word16 *snd)
{
    Word32 acc[IMBE_FRAME_SAMPLES] = {};
    const Word32 f0 = p->fund_freq, f0p = vs_prev_f0;
    const Word16 L = p->num_harms, Lp = vs_prev_L;

    // Phase advance over the frame at the mean of the two fundamentals.
    const UWord32 delta = static_cast<UWord32>((f0p + f0) >> 7) * 10240u;
    UWord32 old_ph[NUM_HARMS_MAX];
    Word32 phi[NUM_HARMS_MAX] = {};
    for (int l = 1; l <= NUM_HARMS_MAX; l++) {
        old_ph[l - 1] = ph_mem[l - 1];
        ph_mem[l - 1] += static_cast<UWord32>(l) * delta;
    }

    const Word16 Lmax = L > Lp ? L : Lp;
    const Word16 quarter = static_cast<Word16>(Lmax >> 2);
    const Word32 df = f0 - f0p;
    const bool big_change = L_abs(df) >= L_mpy_ls(f0, 3277);

    // Random phase offsets of the upper harmonics, by the unvoiced fraction.
    for (int i = 0; i < Lmax; i++) {
        if (i <= quarter)
            continue;
        const Word16 r = rand_gen();
        if (p->num_unvoiced == L)
            phi[i] = lsl32(r, 16);
        else
            phi[i] = L_shr(L_mult(r, p->inv_num_harms), static_cast<Word16>(15 - p->inv_num_harms_sh)) * p->num_unvoiced;
        ph_mem[i] += static_cast<UWord32>(phi[i]);
    }

    for (int l = 1; l <= Lmax; l++) {
        const int i = l - 1;
        const bool v = l <= L && p->vuv[i] != 0;
        const bool vp = vs_prev_vuv[i] != 0;
        const Word16 M = p->sa[i], Mp = vs_prev_sa[i];
        const UWord32 lf0 = static_cast<UWord32>(l) * static_cast<UWord32>(f0);
        const UWord32 lf0p = static_cast<UWord32>(l) * static_cast<UWord32>(f0p);

        if (v && vp && l <= 7 && !big_change) {
            // Amplitude and frequency interpolation across the frame.
            Word32 A = lsl32(Mp, 15);
            const Word32 step = L_mpy_ls(lsl32(M - Mp, 16) >> 5, 3277);
            const Word32 s = lsl32((L_mpy_ls(df >> 5, 3277) >> 7) * l, 7);
            const UWord32 s9 = static_cast<UWord32>(s >> 9);
            const UWord32 lin = lf0p + static_cast<UWord32>(L_mpy_ls(phi[i] >> 4, 3277));
            UWord32 th = old_ph[i];
            for (int n = 0; n < IMBE_FRAME_SAMPLES; n++) {
                const UWord32 un = static_cast<UWord32>(n);
                const UWord32 theta = th + s9 * un * un * 512u;
                acc[n] = L_add(acc[n], L_mpy_ls(A, cos_fxp(static_cast<Word16>(theta >> 16))));
                th += lin;
                A += step;
            }
            continue;
        }
        if (vp && (!v || l > 7 || big_change)) {
            // Fade out the previous harmonic.
            UWord32 th = old_ph[i];
            for (int n = 0; n < 105; n++, th += lf0p) {
                const Word16 c = cos_fxp(static_cast<Word16>(th >> 16));
                Word32 term;
                if (n < 56)
                    term = L_shr(L_mult(Mp, c), 1);
                else
                    term = L_shr(L_mpy_ls(L_mult(ws[48 - (n - 56)], Mp), c), 1);
                acc[n] = L_add(acc[n], term);
            }
        }
        if (v && (!vp || l > 7 || big_change)) {
            // Fade in the new harmonic, ending at this frame's phase; the 104
            // samples back to its start are taken from l f0 in 2^-7 steps,
            // as the frame's phase advance is.
            UWord32 th = ph_mem[i] - (lf0 >> 7) * 13312u;
            for (int n = 56; n < IMBE_FRAME_SAMPLES; n++, th += lf0) {
                const Word16 c = cos_fxp(static_cast<Word16>(th >> 16));
                Word32 term;
                if (n <= 104)
                    term = L_shr(L_mpy_ls(L_mult(ws[n - 56], M), c), 1);
                else
                    term = L_shr(L_mult(M, c), 1);
                acc[n] = L_add(acc[n], term);
            }
        }
    }

    for (int n = 0; n < IMBE_FRAME_SAMPLES; n++)
        snd[n] = extract_h(acc[n]);

    for (int i = 0; i < NUM_HARMS_MAX; i++)
        vs_prev_vuv[i] = i < L ? p->vuv[i] : 0;
    std::memcpy(vs_prev_sa, p->sa, L * sizeof(Word16));
    vs_prev_L = L;
    vs_prev_f0 = f0;
}

void imbe_vocoder_impl::uv_synt(const IMBE_PARAM *p, Word16 *snd)
{
    Word16 U[2 * FFTLENGTH];
    std::memset(U, 0, sizeof(U));
    for (int l = 1; l <= p->num_harms; l++) {
        Word16 a, b;
        harmonic_bins(p->fund_freq, l, &a, &b);
        if (a < 1)
            a = 1;
        if (b > FFTLENGTH / 2)
            b = FFTLENGTH / 2;
        const Word16 g = shl(p->sa[l - 1], 3);
        for (int m = a; m < b; m++) {
            Word16 re = 0, im = 0;
            if (!p->vuv[l - 1]) {
                re = mult(g, rand_gen());
                im = mult(g, rand_gen());
            }
            U[2 * m] = re;
            U[2 * m + 1] = im;
            U[2 * (FFTLENGTH - m)] = re;
            U[2 * (FFTLENGTH - m) + 1] = negate(im);
        }
    }
    fft(U, -1);

    for (int n = 0; n < 105; n++)
        snd[n] = uv_mem[n];
    for (int n = 105; n < IMBE_FRAME_SAMPLES; n++)
        snd[n] = shl(U[2 * (n - 32)], 3);
    for (int n = 56; n <= 104; n++)
        snd[n] = extract_h(L_add(L_mult(uv_mem[n], ws[48 - (n - 56)]), L_mult(shl(U[2 * (n - 32)], 3), ws[n - 56])));
    for (int n = 0; n < UV_OVERLAP; n++)
        uv_mem[n] = shl(U[2 * (128 + n)], 3);
}
