// Spectral amplitude coding shared by the analysis and the synthesis.
#include "imbe_quant.h"

#include "imbe_math.h"
#include "imbe_tables.h"

namespace imbe {

Word16 rand_gen()
{
    UWord32 lo = 16807u * (seed & 0xffffu);
    UWord32 hi = 16807u * (seed >> 16);
    UWord32 s = lo + ((hi << 16) & 0x7fff0000u) + (hi >> 15);
    if (s & 0x80000000u)
        s -= 0x7fffffffu;
    seed = s;
    return static_cast<Word16>(s & 0xffffu);
}

namespace {

// cos(pi k (2j + 1)/(2J)) in Q15 for J = 1..10, and the Q15 reciprocal of J
// (truncated).
struct dct_tables {
    Word16 c[DCT_MAX + 1][DCT_MAX][DCT_MAX];
    Word16 inv[DCT_MAX + 1];
    dct_tables()
    {
        for (int J = 1; J <= DCT_MAX; J++) {
            inv[J] = static_cast<Word16>(J == 1 ? 32767 : 32768 / J);
            for (int k = 0; k < J; k++)
                for (int j = 0; j < J; j++) {
                    // Angle in units of pi/32768, taken modulo 2 pi, as whole
                    // multiples of the truncated step 16384/J (pi/(2J)): the
                    // reference coder's cosines, which differ from the
                    // correctly rounded angle by up to a few units.
                    int32_t a = k * (2 * j + 1) * (16384 / J);
                    c[J][k][j] = cos_fxp(static_cast<Word16>(static_cast<uint16_t>(a & 0xffff)));
                }
        }
    }
};

const dct_tables &dct_tbl()
{
    static const dct_tables t;
    return t;
}

} // namespace

void dct(const Word16 *in, Word16 J, Word16 *out)
{
    // A one-harmonic block goes through the same products as the others
    // (cos 0 and 1/1 are both 32767), so a positive residual loses one unit:
    // the reference coder's frames show it for L = 9..11.
    const dct_tables &t = dct_tbl();
    for (int k = 0; k < J; k++) {
        Word32 acc = 0;
        // Each term is truncated to 16 bits before it is scaled by 1/J; the
        // mean is rounded, the other coefficients truncated, as the reference
        // coder's frames show.
        for (int j = 0; j < J; j++)
            acc = L_add(acc, L_mult(mult(in[j], t.c[J][k][j]), t.inv[J]));
        out[k] = k == 0 ? round(acc) : extract_h(acc);
    }
}

void idct(const Word16 *in, Word16 J, Word16 *out)
{
    const dct_tables &t = dct_tbl();
    for (int j = 0; j < J; j++) {
        // The sum keeps 8 fractional bits: the mean, and each doubled term
        // 2 C_k cos truncated to 1/256 (the 32-bit product shifted right 7),
        // rounded once at the end, as the reference coder's frames show.
        Word32 acc = L_shl(L_deposit_l(in[0]), 8);
        for (int k = 1; k < J; k++)
            acc = L_add(acc, L_shr(L_mult(in[k], t.c[J][k][j]), 7));
        out[j] = round(L_shl(acc, 8));
    }
}

Word16 qnt_by_step(Word16 x, Word16 step, Word16 B)
{
    if (B <= 0 || step <= 0)
        return 0;
    Word16 n = norm_s(step);
    Word16 g = shr_r(mult(x, div_s(0x4000, static_cast<Word16>(step << n))), static_cast<Word16>(9 - n));
    Word16 half = static_cast<Word16>(1 << (B - 1));
    if (g < -half)
        return 0;
    if (g < half)
        return static_cast<Word16>(g + half);
    return static_cast<Word16>((1 << B) - 1);
}

Word32 deqnt_by_step(Word16 b, Word16 step, Word16 B)
{
    if (B <= 0)
        return 0;
    return static_cast<Word32>(step) * (b - (1 << (B - 1))) + (step >> 1);
}

Word16 tbl_quant(Word16 x, const Word16 *table, Word16 n)
{
    if (x >= table[n - 1])
        return static_cast<Word16>(n - 1);
    if (x <= table[0])
        return 0;
    Word16 lo = 0, hi = static_cast<Word16>(n - 1);
    while (hi - lo > 1) {
        Word16 mid = static_cast<Word16>((lo + hi) >> 1);
        if (x >= table[mid])
            lo = mid;
        else
            hi = mid;
    }
    return (x - table[lo] < table[hi] - x) ? lo : hi;
}

Word16 hi_ord_step(int k, Word16 B)
{
    UWord32 prod = static_cast<UWord32>(hi_ord_std_tbl[k - 1]) * hi_ord_step_size_tbl[B - 1];
    return static_cast<Word16>((prod << 1) >> 16);
}

void block_lengths(Word16 L, Word16 *J)
{
    uint32_t w = lmprbl_tbl[L - 9];
    for (int i = 0; i < 6; i++)
        J[i] = static_cast<Word16>((w >> (28 - 4 * i)) & 0xf);
}

void sa_predictor::predict(IMBE_PARAM *p, Word32 *pred, Word32 *c)
{
    const Word16 L = p->num_harms;
    for (int l = prev_L + 1; l <= 57; l++)
        prev_log[l] = prev_log[prev_L];

    // q = L'/L in Q24 with a 15-bit fraction: the integer part by repeated
    // subtraction, the remainder's quotient by div_s (both operands times
    // 512, so below 2^15), shifted up to Q24.
    UWord32 q = 1u << 24;
    if (prev_L != L) {
        Word16 rem = prev_L;
        UWord32 whole = 0;
        while (rem >= L) {
            rem = static_cast<Word16>(rem - L);
            whole++;
        }
        const UWord32 frac = rem == 0 ? 0u : static_cast<UWord32>(div_s(static_cast<Word16>(rem * 512), static_cast<Word16>(L * 512)));
        q = (whole << 24) + (frac << 9);
    }

    Word16 rho;
    if (L <= 15)
        rho = 13107;
    else if (L <= 24)
        rho = static_cast<Word16>(983 * L - 1638);
    else
        rho = 22938;

    Word32 sum = 0;
    UWord32 pos = 0;
    for (int l = 1; l <= L; l++) {
        pos += q;
        int n = static_cast<int>(pos >> 24);
        Word16 d = static_cast<Word16>((pos >> 9) & 0x7fff);
        Word32 v;
        if (d == 0) {
            v = L_mpy_ls(prev_log[n], rho);
        } else {
            v = L_add(L_mpy_ls(L_mpy_ls(prev_log[n], static_cast<Word16>(0x7fff - d)), rho),
                      L_mpy_ls(L_mpy_ls(prev_log[n + 1], d), rho));
        }
        pred[l - 1] = v;
        sum = L_add(sum, v);
    }

    p->inv_num_harms_sh = norm_s(L);
    p->inv_num_harms = div_s(0x4000, static_cast<Word16>(L << p->inv_num_harms_sh));
    *c = L_shr(L_mpy_ls(sum, p->inv_num_harms), static_cast<Word16>(14 - p->inv_num_harms_sh));
}

void sa_predictor::reconstruct(const IMBE_PARAM *p, const Word32 *pred, Word32 c)
{
    const Word16 L = p->num_harms;
    Word16 residual[NUM_HARMS_MAX];
    sa_residuals(p, residual);
    for (int l = 1; l <= L; l++)
        prev_log[l] = L_sub(L_add(lsl32(residual[l - 1], 11), pred[l - 1]), c);
    prev_L = L;
}

void sa_residuals(const IMBE_PARAM *p, Word16 *residual)
{
    const Word16 L = p->num_harms;
    Word16 G[6], means[6];
    G[0] = gain_qnt_tbl[p->b_vec[2]];
    for (int i = 1; i <= 5; i++) {
        Word16 step = static_cast<Word16>(gain_step_size_tbl[(L - 9) * 5 + i - 1]);
        G[i] = static_cast<Word16>(deqnt_by_step(p->b_vec[2 + i], step, p->bit_alloc[i - 1]) >> 5);
    }
    idct(G, 6, means);

    Word16 J[6];
    block_lengths(L, J);
    int b = 8;     // next higher-order parameter
    int out = 0;   // next harmonic
    for (int blk = 0; blk < 6; blk++) {
        Word16 C[DCT_MAX];
        C[0] = means[blk];
        for (int k = 1; k < J[blk]; k++, b++) {
            Word16 bits = p->bit_alloc[b - 3];
            C[k] = bits == 0 ? 0 : static_cast<Word16>(deqnt_by_step(p->b_vec[b], hi_ord_step(k, bits), bits) >> 5);
        }
        idct(C, J[blk], residual + out);
        out += J[blk];
    }
}

} // namespace imbe
