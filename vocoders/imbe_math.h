// Vector operations and fixed-point mathematical functions of the IMBE
// vocoder, built on the basic operators.
#ifndef CORVANTIS_IMBE_MATH_H
#define CORVANTIS_IMBE_MATH_H

#include "basic_op.h"

namespace imbe {

// round(16384 * 2^(i/32)), i = 0..31, then 32767.
extern const Word16 pow2_table[33];
// log2(1 + i/32) in Q15 (the G.729 Log2 table).
extern const Word16 log_table[33];
// round(32768 * sqrt((16 + i)/64)), i = 0..47, then 32767.
extern const Word16 sqrt_table[49];
// round(32768 * cos(i * pi/256)), i = 0..128, entry 0 = 32767.
extern const Word16 cos_table[129];

void v_zap(Word16 *x, Word16 n);
void v_equ(Word16 *dst, const Word16 *src, Word16 n);
// dst[i] = shr(src[i], s); a negative s shifts left.
void v_equ_shr(Word16 *dst, const Word16 *src, Word16 s, Word16 n);
// Sum of L_mac(x[i], x[i]): twice the energy, saturating.
Word32 L_v_magsq(const Word16 *x, Word16 n);

// L x s / 32768.
inline Word32 L_mpy_ls(Word32 L, Word16 s)
{
    Word16 lo = static_cast<Word16>((extract_l(L) >> 1) & 0x7fff);
    return L_mac(L_shr(L_mult(s, lo), 15), s, extract_h(L));
}

// Cosine and sine, Q15, of an angle in units of pi/32768.
Word16 cos_fxp(Word16 a);
Word16 sin_fxp(Word16 a);

// sqrt(x) = r * 2^-e as Q31 fractions; x <= 0 gives r = 0, e = 0.
Word32 sqrt_l_exp(Word32 x, Word16 *e);
// log2(x) - 2 in Q22; x <= 0 gives 0.
Word32 Log2(Word16 x);
// 2^(y + 2) for y in Q22 (the inverse of Log2).
Word16 Pow2(Word32 y);

} // namespace imbe

#endif // CORVANTIS_IMBE_MATH_H
