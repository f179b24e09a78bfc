#pragma once

#include <cstdint>

// Golay (20,8) code of the DMR slot type: the data byte, 11 remainder bits of
// the generator 0xC75 and an even-parity bit, in three bytes (low 4 bits of
// byte 2 unused).
class CGolay2087 {
public:
    CGolay2087() = delete;

    // data[0] holds the data; writes the parity into data[1] and data[2].
    static void encode(uint8_t* data);

    // Corrects the first 19 bits and returns the data byte. Every syndrome is
    // mapped to a pattern of minimum weight within the 19 bits; among patterns
    // of equal weight the one with the smallest numeric value wins. Up to three
    // errors in the 19 bits are always corrected.
    static uint8_t decode(const uint8_t* data);
};
