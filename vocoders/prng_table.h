#pragma once

// Scrambling masks of the second Golay word of an AMBE frame, indexed by the
// 12 data bits of the first word. Entry a: p = 16 a, then 24 times
// p = (173 p + 13849) mod 65536, appending bit 15 of p (first bit = bit 23).

#include <cstdint>

constexpr int kPrngTableSize = 4096;

// One step of the generator; its output bit is bit 15 of the new value.
constexpr uint32_t prng_next(uint32_t p)
{
    return (173 * p + 13849) & 0xFFFFu;
}

constexpr uint32_t prng_mask(uint32_t a)
{
    uint32_t p = 16 * a;
    uint32_t mask = 0;
    for (int k = 0; k < 24; ++k) {
        p = prng_next(p);
        mask = (mask << 1) | (p >> 15);
    }
    return mask;
}

struct PrngTableData {
    uint32_t v[kPrngTableSize];
    constexpr PrngTableData() : v()
    {
        for (uint32_t a = 0; a < kPrngTableSize; ++a)
            v[a] = prng_mask(a);
    }
};

inline constexpr PrngTableData kPrngTableData{};
inline constexpr const uint32_t (&PRNG_TABLE)[kPrngTableSize] = kPrngTableData.v;
