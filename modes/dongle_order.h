// SPDX-License-Identifier: GPL-3.0-or-later
// Bit order of a 49-bit AMBE+2 frame (2450 bit/s, no FEC) between the network
// and the AMBE dongle. A frame is 7 bytes: bits 0 to 47 in bytes 0 to 5, most
// significant bit first, and bit 48 in the top bit of byte 6. System Fusion and
// NXDN carry network-order frames; the dongle takes and gives its own order.
#ifndef CORVANTIS_DONGLE_ORDER_H
#define CORVANTIS_DONGLE_ORDER_H

#include <cstdint>

// Entry k is the dongle position of network bit k.
inline constexpr uint8_t dvsi_interleave[49] = {
    0,  3,  6,  9,  12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 41, 43, 45,
    47, 1,  4,  7,  10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40, 42, 44,
    46, 48, 2,  5,  8,  11, 14, 17, 20, 23, 26, 29, 32, 35, 38};

namespace dongle_order {

inline bool frame_bit(const uint8_t *f, int i)
{
    return (f[i >> 3] >> (7 - (i & 7))) & 1;
}

// Network order to the dongle's, in place.
inline void to_dongle(uint8_t *frame)
{
    uint8_t out[7] = {};
    for (int k = 0; k < 49; ++k)
        if (frame_bit(frame, k))
            out[dvsi_interleave[k] >> 3] |= uint8_t(0x80 >> (dvsi_interleave[k] & 7));
    for (int i = 0; i < 7; ++i)
        frame[i] = out[i];
}

// The dongle's order back to network order, in place.
inline void to_network(uint8_t *frame)
{
    uint8_t out[7] = {};
    for (int l = 0; l < 49; ++l)
        if (frame_bit(frame, dvsi_interleave[l]))
            out[l >> 3] |= uint8_t(0x80 >> (l & 7));
    for (int i = 0; i < 7; ++i)
        frame[i] = out[i];
}

} // namespace dongle_order

#endif
