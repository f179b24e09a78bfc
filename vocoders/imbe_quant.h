// Spectral amplitude coding shared by the IMBE analysis and synthesis: block
// DCTs, scalar quantisers, the log-amplitude predictor, and the process-wide
// random generator.
#ifndef CORVANTIS_IMBE_QUANT_H
#define CORVANTIS_IMBE_QUANT_H

#include "basic_op.h"
#include "imbe_vocoder.h"

namespace imbe {

// Process-wide generator state, shared by every IMBE instance.
inline UWord32 seed = 1;
// seed = 16807 seed mod (2^31 - 1); returns the low 16 bits of the new seed.
Word16 rand_gen();

constexpr int DCT_MAX = 10; // longest spectral block

// J-point DCT: C0 = mean, Ck = (1/J) sum T_j cos(pi k (2j + 1)/(2J)); Q11 in
// and out, each product T_j cos truncated, the mean rounded, the other
// coefficients truncated.
void dct(const Word16 *in, Word16 J, Word16 *out);
// Inverse: T_j = C0 + 2 sum_k Ck cos(pi k (2j + 1)/(2J)), each doubled term
// truncated to 1/256, the sum rounded once.
void idct(const Word16 *in, Word16 J, Word16 *out);

// Index of x / step for B bits (x Q11, step Q16); 0 for B = 0.
Word16 qnt_by_step(Word16 x, Word16 step, Word16 B);
// step (b - 2^(B-1)) + step/2; 0 for B = 0.
Word32 deqnt_by_step(Word16 b, Word16 step, Word16 B);
// Index of the nearest of n rising table levels.
Word16 tbl_quant(Word16 x, const Word16 *table, Word16 n);

// Step of the higher-order coefficient k (1..9) quantised with B bits, Q16.
Word16 hi_ord_step(int k, Word16 B);
// Block lengths J1..J6 for L.
void block_lengths(Word16 L, Word16 *J);

// The log2 amplitudes of the previous frame, Q22: Λ'(0..57), Λ'(0) = 0.
struct sa_predictor {
    Word16 prev_L = 30;
    Word32 prev_log[58] = {};

    // Extends Λ' past L', sets the record's inv_num_harms(_sh) and gives
    // rho p_l for l = 1..L (pred[l-1]) and the mean correction c.
    void predict(IMBE_PARAM *p, Word32 *pred, Word32 *c);
    // Rebuilds the residuals T~_l that b2 .. b(L+1) describe and stores
    // Λ(l) = (T~_l << 11) + rho p_l - c as Λ' for the next frame.
    void reconstruct(const IMBE_PARAM *p, const Word32 *pred, Word32 c);
};

// The residuals T~_1..T~_L (Q11) that b2 .. b(L+1) describe.
void sa_residuals(const IMBE_PARAM *p, Word16 *residual);

} // namespace imbe

#endif // CORVANTIS_IMBE_QUANT_H
