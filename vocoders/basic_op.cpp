// Out-of-line parts of the basic operator set: the carry operators and the
// invalid-operand path of div_s.
#include "basic_op.h"

#include <cstdio>

namespace imbe {

Word16 div_s_invalid(Word16 a, Word16 b)
{
    // Same diagnostic lines as the reference operator set; the process goes on.
    if (a > b || a < 0 || b < 0)
        std::printf("Division Error var1=%d  var2=%d\n", a, b);
    else
        std::printf("Division by 0, Fatal error \n");
    Overflow = 1;
    div_s_errors++;
    if (b == 0) {
        if (a == 0)
            return 0;
        return a > 0 ? MAX_16 : MIN_16;
    }
    int64_t q = (static_cast<int64_t>(a) * 32768) / b;
    if (q > MAX_16)
        return MAX_16;
    if (q < MIN_16)
        return MIN_16;
    return static_cast<Word16>(q);
}

Word32 L_add_c(Word32 a, Word32 b)
{
    UWord32 c = Carry ? 1u : 0u;
    uint64_t us = static_cast<uint64_t>(static_cast<UWord32>(a)) + static_cast<UWord32>(b) + c;
    int64_t s = static_cast<int64_t>(a) + b + c;
    Overflow = (s > MAX_32 || s < MIN_32) ? 1 : 0;
    Carry = (us >> 32) != 0 ? 1 : 0;
    return static_cast<Word32>(static_cast<UWord32>(us));
}

Word32 L_sub_c(Word32 a, Word32 b)
{
    // Carry set means "no borrow" from the previous step.
    UWord32 borrow = Carry ? 0u : 1u;
    int64_t s = static_cast<int64_t>(a) - b - borrow;
    Overflow = (s > MAX_32 || s < MIN_32) ? 1 : 0;
    Carry = (static_cast<uint64_t>(static_cast<UWord32>(a)) >=
             static_cast<uint64_t>(static_cast<UWord32>(b)) + borrow) ? 1 : 0;
    return static_cast<Word32>(static_cast<UWord32>(a) - static_cast<UWord32>(b) - borrow);
}

Word32 L_macNs(Word32 acc, Word16 a, Word16 b) { return L_add_c(acc, L_mult(a, b)); }
Word32 L_msuNs(Word32 acc, Word16 a, Word16 b) { return L_sub_c(acc, L_mult(a, b)); }

Word32 L_sat(Word32 L)
{
    if (Overflow) {
        L = Carry ? MIN_32 : MAX_32;
        Carry = 0;
        Overflow = 0;
    }
    return L;
}

} // namespace imbe
