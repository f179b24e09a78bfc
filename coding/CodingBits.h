#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

// Bit access shared by the coders: bits are numbered from the most
// significant bit of byte 0.
namespace coding_bits {

constexpr uint8_t BIT_MASK_TABLE[] = {0x80U, 0x40U, 0x20U, 0x10U, 0x08U, 0x04U, 0x02U, 0x01U};

inline bool readBit(const uint8_t* p, uint32_t i)
{
    return (p[i >> 3] & BIT_MASK_TABLE[i & 7U]) != 0U;
}

inline void writeBit(uint8_t* p, uint32_t i, bool b)
{
    if (b)
        p[i >> 3] |= BIT_MASK_TABLE[i & 7U];
    else
        p[i >> 3] &= uint8_t(~BIT_MASK_TABLE[i & 7U]);
}

// Eight one-bit values, the first into the most significant bit.
inline uint8_t bitsToByteBE(const bool* bits)
{
    assert(bits != NULL);
    uint8_t byte = 0U;
    for (unsigned int i = 0U; i < 8U; i++)
        byte = uint8_t((byte << 1) | (bits[i] ? 1U : 0U));
    return byte;
}

inline void byteToBitsBE(uint8_t byte, bool* bits)
{
    assert(bits != NULL);
    for (unsigned int i = 0U; i < 8U; i++)
        bits[i] = ((byte << i) & 0x80U) != 0U;
}

} // namespace coding_bits
