#pragma once

#include <cstdint>

// Golay (23,12) and its extended (24,12) form. Codewords carry the 12 data
// bits in their top bits; the (24,12) word appends an even-parity bit.
class CGolay24128 {
public:
    CGolay24128() = delete;

    // Returns the 23-bit codeword shifted left one place (bit 0 clear).
    static uint32_t encode23127(uint32_t data);
    static uint32_t encode24128(uint32_t data);

    // Corrects up to three errors; code is the unshifted 23-bit word.
    static uint32_t decode23127(uint32_t code);

    // Parity bit ignored; data bits of the corrected word.
    static uint32_t decode24128(uint32_t code);
    static uint32_t decode24128(const uint8_t* bytes);

    // Returns false when the word holds more errors than the code corrects
    // (every word with four errors is flagged); out gets the 12 data bits.
    static bool decode24128(uint32_t in, uint32_t& out);
    static bool decode24128(const uint8_t* in, uint32_t& out);

    static unsigned int countBits(uint32_t v);
};
