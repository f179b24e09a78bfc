#pragma once

#include <cstdint>

// Reed-Solomon (12,9) over GF(256) (polynomial 0x11D), generator
// (x + a)(x + a^2)(x + a^3): three check bytes after nine message bytes.
class CRS129 {
public:
    CRS129() = delete;

    // Writes the three check bytes of the len message bytes into parity[0..2];
    // in a 12-byte word byte 9 = parity[2], byte 10 = parity[1], byte 11 = parity[0].
    static void encode(const uint8_t* msg, uint32_t len, uint8_t* parity);

    // True when in[9..11] are the check bytes of in[0..8].
    static bool check(const uint8_t* in);
};
