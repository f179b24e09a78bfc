/*
 * Computes three check bytes by polynomial division over a 256-element field, and verifies a word
 * by computing them again and comparing, without correcting anything. Multiplication adds
 * logarithms, so the log table is derived from the power table; both are built at compile time.
 */
#include "crs129.h"

#include <array>
#include <cassert>
#include <cstddef>

namespace {

constexpr std::array<uint8_t, 512> makeExpTable()
{
    std::array<uint8_t, 512> t{};
    unsigned int x = 1U;
    for (unsigned int i = 0U; i < 255U; i++) {
        t[i] = uint8_t(x);
        x <<= 1;
        if (x & 0x100U)
            x ^= 0x11DU;
    }
    // Two logarithms add up to at most 508, so repeating the powers spares gmult() a modulo 255.
    for (unsigned int i = 255U; i < 512U; i++)
        t[i] = t[i % 255U];
    return t;
}

constexpr std::array<uint8_t, 512> EXP_TABLE = makeExpTable();

constexpr std::array<uint8_t, 256> makeLogTable()
{
    std::array<uint8_t, 256> t{};
    for (unsigned int i = 0U; i < 255U; i++)
        t[EXP_TABLE[i]] = uint8_t(i);
    t[0] = 0U;
    return t;
}

constexpr std::array<uint8_t, 256> LOG_TABLE = makeLogTable();

// g(x) = x^3 + 14x^2 + 56x + 64, lowest power first.
constexpr uint8_t POLY[] = {64U, 56U, 14U, 1U};

uint8_t gmult(uint8_t a, uint8_t b)
{
    if (a == 0U || b == 0U)
        return 0U;
    return EXP_TABLE[LOG_TABLE[a] + LOG_TABLE[b]];
}

} // namespace

void CRS129::encode(const uint8_t* msg, uint32_t len, uint8_t* parity)
{
    assert(msg != NULL);
    assert(parity != NULL);
    parity[0] = parity[1] = parity[2] = 0U;
    for (uint32_t i = 0U; i < len; i++) {
        const uint8_t f = parity[2] ^ msg[i];
        // Updated from high to low so that each byte still sees its neighbour's old value. A
        // single message byte 1 leaves 14, 56 and 64 in parity[2], parity[1] and parity[0].
        parity[2] = parity[1] ^ gmult(POLY[2], f);
        parity[1] = parity[0] ^ gmult(POLY[1], f);
        parity[0] = gmult(POLY[0], f);
    }
}

bool CRS129::check(const uint8_t* in)
{
    assert(in != NULL);
    uint8_t parity[3];
    encode(in, 9U, parity);
    return in[9] == parity[2] && in[10] == parity[1] && in[11] == parity[0];
}
