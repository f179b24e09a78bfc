// Vector operations and fixed-point mathematical functions.
#include "imbe_math.h"

namespace imbe {

// Fixed-point cosine, sine, square root, log2 and power of two, along with small vector helpers.
// The functions normalise or fold the argument into the range of a table, interpolate linearly
// between two neighbouring entries, then restore sign or exponent. The final entry of each table
// is there so that the last interval has an upper neighbour.
const Word16 pow2_table[33] = {
    16384, 16743, 17109, 17484, 17867, 18258, 18658, 19066, 19484, 19911,
    20347, 20792, 21247, 21713, 22188, 22674, 23170, 23678, 24196, 24726,
    25268, 25821, 26386, 26964, 27554, 28158, 28774, 29405, 30048, 30706,
    31379, 32066, 32767,
};

const Word16 log_table[33] = {
    0, 1455, 2866, 4236, 5568, 6863, 8124, 9352, 10549, 11716,
    12855, 13967, 15054, 16117, 17156, 18172, 19167, 20142, 21097, 22033,
    22951, 23852, 24735, 25603, 26455, 27291, 28113, 28922, 29716, 30497,
    31266, 32023, 32767,
};


const Word16 sqrt_table[49] = {
    16384, 16888, 17378, 17854, 18318, 18770, 19212, 19644, 20066, 20480,
    20886, 21283, 21674, 22058, 22435, 22806, 23170, 23530, 23884, 24232,
    24576, 24915, 25249, 25580, 25905, 26227, 26545, 26859, 27170, 27477,
    27780, 28081, 28378, 28672, 28963, 29251, 29537, 29819, 30099, 30377,
    30652, 30924, 31194, 31462, 31727, 31991, 32252, 32511, 32767,
};


const Word16 cos_table[129] = {
    32767, 32766, 32758, 32746, 32729, 32706, 32679, 32647, 32610, 32568,
    32522, 32470, 32413, 32352, 32286, 32214, 32138, 32058, 31972, 31881,
    31786, 31686, 31581, 31471, 31357, 31238, 31114, 30986, 30853, 30715,
    30572, 30425, 30274, 30118, 29957, 29792, 29622, 29448, 29269, 29086,
    28899, 28707, 28511, 28311, 28106, 27897, 27684, 27467, 27246, 27020,
    26791, 26557, 26320, 26078, 25833, 25583, 25330, 25073, 24812, 24548,
    24279, 24008, 23732, 23453, 23170, 22884, 22595, 22302, 22006, 21706,
    21403, 21097, 20788, 20475, 20160, 19841, 19520, 19195, 18868, 18538,
    18205, 17869, 17531, 17190, 16846, 16500, 16151, 15800, 15447, 15091,
    14733, 14373, 14010, 13646, 13279, 12910, 12540, 12167, 11793, 11417,
    11039, 10660, 10279, 9896, 9512, 9127, 8740, 8351, 7962, 7571,
    7180, 6787, 6393, 5998, 5602, 5205, 4808, 4410, 4011, 3612,
    3212, 2811, 2411, 2009, 1608, 1206, 804, 402, 0,
};

void v_zap(Word16 *x, Word16 n)
{
    for (Word16 i = 0; i < n; i++)
        x[i] = 0;
}

void v_equ(Word16 *dst, const Word16 *src, Word16 n)
{
    for (Word16 i = 0; i < n; i++)
        dst[i] = src[i];
}

void v_equ_shr(Word16 *dst, const Word16 *src, Word16 s, Word16 n)
{
    for (Word16 i = 0; i < n; i++)
        dst[i] = shr(src[i], s);
}

Word32 L_v_magsq(const Word16 *x, Word16 n)
{
    Word32 acc = 0;
    for (Word16 i = 0; i < n; i++)
        acc = L_mac(acc, x[i], x[i]);
    return acc;
}

// Uses the evenness of cosine and cos(pi - x) = -cos(x) to stay within a quarter wave. For a =
// 8256, i = 64 and f = 16384, halfway between 23170 and 22884, giving 23027.
Word16 cos_fxp(Word16 a)
{
    Word16 x = a < 0 ? negate(a) : a;
    bool flip = false;
    if (x >= 16385) {
        x = static_cast<Word16>(32767 - x);
        flip = true;
    }
    Word16 i = static_cast<Word16>(x >> 7);
    Word16 r = 0;
    // x = 16384 gives i = 128, where the cosine is 0 and there is no entry i + 1 to read.
    if (i < 128) {
        Word16 f = shl(static_cast<Word16>(x - (i << 7)), 8);
        r = static_cast<Word16>(cos_table[i] + mult(f, static_cast<Word16>(cos_table[i + 1] - cos_table[i])));
    }
    return flip ? negate(r) : r;
}

// Shifts by a quarter turn to reuse cos_fxp on the magnitude, then restores the sign because sine
// is odd.
Word16 sin_fxp(Word16 a)
{
    Word16 x = a < 0 ? negate(a) : a;
    Word16 r = x < 16385 ? cos_fxp(static_cast<Word16>(16384 - x)) : cos_fxp(static_cast<Word16>(x - 16384));
    return a < 0 ? negate(r) : r;
}

Word32 sqrt_l_exp(Word32 x, Word16 *e)
{
    if (x <= 0) {
        *e = 0;
        return 0;
    }
    // The shift is kept even so that its root is the whole power 2^(n/2). For x = 2^28, n = 2 and
    // e = 1, and the table gives 23170, i.e. 0.7071 / 2 = sqrt(0.125).
    Word16 n = static_cast<Word16>(norm_l(x) & ~1);
    x = lsl32(x, n);
    *e = static_cast<Word16>(n >> 1);
    Word32 y = x >> 9;
    // After normalising, the top bits lie in 16..63, so i is 0..47; the 15 bits below them are the
    // interpolation fraction.
    Word16 i = static_cast<Word16>(extract_h(y) - 16);
    Word16 f = static_cast<Word16>((extract_l(y) >> 1) & 0x7fff);
    return L_msu(L_deposit_h(sqrt_table[i]), static_cast<Word16>(sqrt_table[i] - sqrt_table[i + 1]), f);
}

// Adds the exponent to the table logarithm of the mantissa. x = 4096 has n = 2 and gives exactly
// 10 in Q22. The 0 returned for x <= 0 is also the result for x = 4.
Word32 Log2(Word16 x)
{
    if (x <= 0)
        return 0;
    Word16 n = norm_s(x);
    Word16 y = static_cast<Word16>(x << n);
    Word16 i = static_cast<Word16>((y >> 9) - 32);
    Word16 f = static_cast<Word16>((y & 0x1ff) << 6);
    Word32 m = L_msu(L_deposit_h(log_table[i]), static_cast<Word16>(log_table[i] - log_table[i + 1]), f) >> 9;
    return m + lsl32(12 - n, 22);
}

Word16 Pow2(Word32 y)
{
    // Integer part rounded toward zero, fraction as a Q15 magnitude.
    Word32 b = y >= 0 ? (y >> 22) : -((-static_cast<int64_t>(y)) >> 22);
    Word32 f = static_cast<Word32>((y >= 0 ? y - lsl32(b, 22) : lsl32(b, 22) - y) >> 7);
    Word16 i = static_cast<Word16>(f >> 10);
    Word16 w = static_cast<Word16>((f << 5) & 0x7fff);
    Word32 g = L_msu(L_deposit_h(pow2_table[i]), static_cast<Word16>(pow2_table[i] - pow2_table[i + 1]), w);
    if (y < 0) {
        // For negative y the table gave 2^|fraction|, so it is inverted here. The quotient is
        // twice the value in the table's scale, hence the decrement of b: y = -0.5 gives 23170, s
        // = 13 and a result of 2.
        g = L_deposit_h(div_s(0x4000, extract_h(g)));
        b = b - 1;
    }
    // 16384 >> 12 is 4, the 2^2 of the result. A negative s shifts left and saturates, so y of 13
    // or more yields 32767.
    Word32 s = 12 - b;
    if (s > 32767)
        s = 32767;
    if (s < -32768)
        s = -32768;
    return extract_h(L_shr_r(g, static_cast<Word16>(s)));
}

} // namespace imbe
