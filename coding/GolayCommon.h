#pragma once

#include <cstdint>

// Arithmetic shared by the Golay (23,12), (24,12) and (20,8) codes.
namespace golay {

// Generator x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1.
constexpr uint32_t GENERATOR = 0xC75U;

// Remainder of value modulo the generator; topBit is the highest bit the
// value can have (22 for 23-bit words, 18 for 19-bit words).
constexpr uint32_t syndrome(uint32_t value, unsigned int topBit)
{
    for (unsigned int bit = topBit; value >= 0x800U; bit--) {
        if ((value >> bit) & 1U)
            value ^= GENERATOR << (bit - 11U);
    }
    return value;
}

constexpr uint32_t parity(uint32_t v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1U;
}

constexpr unsigned int weight(uint32_t v)
{
    unsigned int n = 0U;
    for (; v != 0U; v &= v - 1U)
        n++;
    return n;
}

} // namespace golay
