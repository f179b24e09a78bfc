#pragma once

#include <cstdint>

// Reed-Solomon (24,12,13) over GF(64) (polynomial x^6 + x + 1, alpha = x),
// generator (x + a)(x + a^2)...(x + a^12); systematic: twelve 6-bit message
// symbols, then twelve check symbols, the first symbol the highest power.
class CRS241213 {
public:
    CRS241213() = delete;

    static constexpr unsigned int DATA_SYMBOLS = 12U;
    static constexpr unsigned int PARITY_SYMBOLS = 12U;

    // Writes the twelve check symbols of msg[0..11] into parity[0..11], in
    // the order they follow the message. Only the low six bits of each
    // message symbol count.
    static void encode(const uint8_t* msg, uint8_t* parity);

    // The same on bytes: 72 message bits (nine bytes, most significant bit
    // first) give 72 check bits in nine bytes.
    static void encodeBytes(const uint8_t* msg9, uint8_t* parity9);
};
