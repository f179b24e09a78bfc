#pragma once

// Helpers shared by the AMBE+2 (3600x2450) tests: the 49 voice bits of hex
// frames and of field values, random bits, positions of the 9-byte frame,
// and whether a decoder's records are as a fresh decoder has them.

#include "ambe2450.h"
#include "ambe2450_frame.h"
#include "ambe_testutil.h"
#include "speech_measures.h"

#include <array>
#include <random>
#include <vector>

using Bits49 = std::array<uint8_t, kAmbe2450Bits>;
using Fields9 = std::array<int, 9>;

// Widths of b0..b8.
constexpr int kAmbe2450FieldWidths[9] = {7, 5, 5, 9, 7, 5, 4, 4, 3};

// The 49 bits of a 7-byte frame in hex (all zero on a malformed string).
inline Bits49 bits_of_hex(const char* hex)
{
    Bits49 bits{};
    const std::vector<uint8_t> f = speech_measures::bytes_of_hex(hex, kAmbe2450FrameBytes);
    if (!f.empty())
        ambe2450_bits_from_frame(f.data(), bits.data());
    return bits;
}

inline Bits49 bits_of_fields(const Fields9& b)
{
    Bits49 bits{};
    ambe2450_bits_from_fields(b.data(), bits.data());
    return bits;
}

inline Fields9 fields_of_bits(const Bits49& bits)
{
    Fields9 b{};
    ambe2450_fields_from_bits(bits.data(), b.data());
    return b;
}

inline Bits49 random_bits(std::mt19937& rng)
{
    Bits49 bits;
    for (uint8_t& v : bits)
        v = static_cast<uint8_t>(rng() & 1u);
    return bits;
}

// Position p of the 9-byte frame is bit 7 - p mod 8 of byte p / 8.
inline void flip_position(uint8_t* frame, uint32_t p)
{
    frame[p / 8] ^= static_cast<uint8_t>(0x80u >> (p % 8));
}

inline bool is_fresh(const Ambe2450Decoder& d)
{
    return records_initial(d.cur, d.prev, d.prev_enhanced);
}
