// Saturating 16/32-bit fixed-point operators with the semantics of the
// ITU-T/ETSI basic operator set (Overflow and Carry flags), used by the IMBE
// vocoder. Defined inline: they sit in every inner loop of the codec.
//
// Shifts are written so that no signed overflow or negative left shift can
// happen: the results are the same on every two's-complement target.
#ifndef CORVANTIS_BASIC_OP_H
#define CORVANTIS_BASIC_OP_H

#include <cstdint>

namespace imbe {

typedef int16_t Word16;
typedef int32_t Word32;
typedef uint32_t UWord32;

constexpr Word16 MAX_16 = 0x7fff;
constexpr Word16 MIN_16 = -0x8000;
constexpr Word32 MAX_32 = 0x7fffffff;
constexpr Word32 MIN_32 = -0x7fffffff - 1;

// Process-wide flags. Every saturating operator sets Overflow; nothing in the
// vocoder resets or reads it. Carry is used by the carry operators only.
inline int Overflow = 0;
inline int Carry = 0;
// Number of div_s calls with invalid operands (each also sets Overflow).
inline unsigned long div_s_errors = 0;

// Left shift of a value known to fit after shifting (no UB on negatives).
inline Word32 lsl32(Word32 v, int n) { return static_cast<Word32>(static_cast<UWord32>(v) << n); }

inline Word16 saturate(Word32 L_var1)
{
    if (L_var1 > 0x7fff) {
        Overflow = 1;
        return MAX_16;
    }
    if (L_var1 < -0x8000) {
        Overflow = 1;
        return MIN_16;
    }
    return static_cast<Word16>(L_var1);
}

inline Word16 add(Word16 a, Word16 b) { return saturate(static_cast<Word32>(a) + b); }
inline Word16 sub(Word16 a, Word16 b) { return saturate(static_cast<Word32>(a) - b); }
inline Word16 abs_s(Word16 a) { return a == MIN_16 ? MAX_16 : static_cast<Word16>(a < 0 ? -a : a); }
inline Word16 negate(Word16 a) { return a == MIN_16 ? MAX_16 : static_cast<Word16>(-a); }
inline Word16 extract_h(Word32 L) { return static_cast<Word16>(L >> 16); }
inline Word16 extract_l(Word32 L) { return static_cast<Word16>(static_cast<UWord32>(L) & 0xffffu); }
inline Word32 L_deposit_h(Word16 v) { return lsl32(v, 16); }
inline Word32 L_deposit_l(Word16 v) { return v; }

Word16 shr(Word16 var1, Word16 var2);

inline Word16 shl(Word16 var1, Word16 var2)
{
    if (var2 < 0) {
        if (var2 < -16)
            var2 = -16;
        return shr(var1, static_cast<Word16>(-var2));
    }
    if (var2 > 15 && var1 != 0) {
        Overflow = 1;
        return var1 > 0 ? MAX_16 : MIN_16;
    }
    if (var1 == 0)
        return 0;
    Word32 result = static_cast<Word32>(var1) * (static_cast<Word32>(1) << var2);
    if (result != static_cast<Word16>(result)) {
        Overflow = 1;
        return var1 > 0 ? MAX_16 : MIN_16;
    }
    return static_cast<Word16>(result);
}

inline Word16 shr(Word16 var1, Word16 var2)
{
    if (var2 < 0) {
        if (var2 < -16)
            var2 = -16;
        return shl(var1, static_cast<Word16>(-var2));
    }
    if (var2 >= 15)
        return var1 < 0 ? -1 : 0;
    return static_cast<Word16>(var1 >> var2);
}

inline Word16 mult(Word16 a, Word16 b)
{
    Word32 p = (static_cast<Word32>(a) * b) >> 15;
    return saturate(p);
}

inline Word32 L_mult(Word16 a, Word16 b)
{
    Word32 p = static_cast<Word32>(a) * b;
    if (p != 0x40000000)
        return p * 2;
    Overflow = 1;
    return MAX_32;
}

// Saturates a 64-bit intermediate to 32 bits, setting Overflow.
inline Word32 sat32(int64_t s)
{
    if (s > MAX_32) {
        Overflow = 1;
        return MAX_32;
    }
    if (s < MIN_32) {
        Overflow = 1;
        return MIN_32;
    }
    return static_cast<Word32>(s);
}

inline Word32 L_add(Word32 a, Word32 b) { return sat32(static_cast<int64_t>(a) + b); }
inline Word32 L_sub(Word32 a, Word32 b) { return sat32(static_cast<int64_t>(a) - b); }

inline Word32 L_mac(Word32 acc, Word16 a, Word16 b) { return L_add(acc, L_mult(a, b)); }
inline Word32 L_msu(Word32 acc, Word16 a, Word16 b) { return L_sub(acc, L_mult(a, b)); }
inline Word32 L_negate(Word32 L) { return L == MIN_32 ? MAX_32 : -L; }
inline Word32 L_abs(Word32 L) { return L == MIN_32 ? MAX_32 : (L < 0 ? -L : L); }

inline Word16 round(Word32 L) { return extract_h(L_add(L, 0x8000)); }

inline Word16 mult_r(Word16 a, Word16 b)
{
    Word32 p = (static_cast<Word32>(a) * b + 0x4000) >> 15;
    return saturate(p);
}

Word32 L_shr(Word32 L, Word16 n);

inline Word32 L_shl(Word32 L, Word16 n)
{
    if (n <= 0) {
        if (n < -32)
            n = -32;
        return L_shr(L, static_cast<Word16>(-n));
    }
    for (; n > 0; n--) {
        if (L > 0x3fffffff) {
            Overflow = 1;
            return MAX_32;
        }
        if (L < -0x40000000) {
            Overflow = 1;
            return MIN_32;
        }
        L *= 2;
    }
    return L;
}

inline Word32 L_shr(Word32 L, Word16 n)
{
    if (n < 0) {
        if (n < -32)
            n = -32;
        return L_shl(L, static_cast<Word16>(-n));
    }
    if (n >= 31)
        return L < 0 ? -1 : 0;
    return L >> n;
}

inline Word16 shr_r(Word16 var1, Word16 var2)
{
    if (var2 > 15)
        return 0;
    Word16 out = shr(var1, var2);
    if (var2 > 0 && (var1 & (1 << (var2 - 1))) != 0)
        out++;
    return out;
}

inline Word32 L_shr_r(Word32 L, Word16 n)
{
    if (n > 31)
        return 0;
    Word32 out = L_shr(L, n);
    if (n > 0 && (static_cast<UWord32>(L) & (1u << (n - 1))) != 0)
        out++;
    return out;
}

inline Word16 mac_r(Word32 acc, Word16 a, Word16 b) { return round(L_mac(acc, a, b)); }
inline Word16 msu_r(Word32 acc, Word16 a, Word16 b) { return round(L_msu(acc, a, b)); }

// Carry operators (kept for completeness of the set).
Word32 L_add_c(Word32 a, Word32 b);
Word32 L_sub_c(Word32 a, Word32 b);
Word32 L_macNs(Word32 acc, Word16 a, Word16 b);
Word32 L_msuNs(Word32 acc, Word16 a, Word16 b);
Word32 L_sat(Word32 L);

inline Word16 norm_s(Word16 v)
{
    if (v == 0)
        return 0;
    if (v == -1)
        return 15;
    if (v < 0)
        v = static_cast<Word16>(~v);
    Word16 n = 0;
    for (; v < 0x4000; n++)
        v = static_cast<Word16>(v << 1);
    return n;
}

inline Word16 norm_l(Word32 v)
{
    if (v == 0)
        return 0;
    if (v == -1)
        return 31;
    if (v < 0)
        v = ~v;
    Word16 n = 0;
    for (; v < 0x40000000; n++)
        v <<= 1;
    return n;
}

// Q15 quotient a/b for 0 <= a <= b, b > 0. Invalid operands print the
// diagnostic line, set Overflow, count the error and return the saturated
// quotient instead of ending the process.
Word16 div_s_invalid(Word16 a, Word16 b);

inline Word16 div_s(Word16 a, Word16 b)
{
    if (a > b || a < 0 || b <= 0)
        return div_s_invalid(a, b);
    if (a == 0)
        return 0;
    if (a == b)
        return MAX_16;
    Word32 num = a;
    Word32 den = b;
    Word16 out = 0;
    for (int i = 0; i < 15; i++) {
        out = static_cast<Word16>(out << 1);
        num <<= 1;
        if (num >= den) {
            num -= den;
            out++;
        }
    }
    return out;
}

} // namespace imbe

#endif // CORVANTIS_BASIC_OP_H
