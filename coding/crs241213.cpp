/*
 * Computes twelve check symbols for twelve 6-bit symbols by polynomial division over a 64-element
 * field. The power table, the log table and the generator polynomial are built from one another at
 * compile time, in that order. The byte version unpacks nine bytes into symbols, runs the symbol
 * encoder and packs its result the same way.
 */
#include "crs241213.h"

#include <array>
#include <cassert>
#include <cstddef>

namespace {

constexpr unsigned int FIELD = 64U;
constexpr unsigned int ORDER = FIELD - 1U;

constexpr std::array<uint8_t, 2U * ORDER> makeExpTable()
{
    std::array<uint8_t, 2U * ORDER> t{};
    unsigned int x = 1U;
    for (unsigned int i = 0U; i < ORDER; i++) {
        t[i] = uint8_t(x);
        x <<= 1;
        if (x & FIELD)
            x ^= 0x43U;
    }
    // The second copy lets gmult() use a sum of two logarithms, at most 124, as an index without a
    // modulo.
    for (unsigned int i = ORDER; i < 2U * ORDER; i++)
        t[i] = t[i - ORDER];
    return t;
}

constexpr std::array<uint8_t, 2U * ORDER> EXP_TABLE = makeExpTable();

constexpr std::array<uint8_t, FIELD> makeLogTable()
{
    std::array<uint8_t, FIELD> t{};
    for (unsigned int i = 0U; i < ORDER; i++)
        t[EXP_TABLE[i]] = uint8_t(i);
    return t;
}

constexpr std::array<uint8_t, FIELD> LOG_TABLE = makeLogTable();

constexpr uint8_t gmult(uint8_t a, uint8_t b)
{
    // Zero has no logarithm; its LOG_TABLE entry is only a filler and must not be used.
    if (a == 0U || b == 0U)
        return 0U;
    return EXP_TABLE[LOG_TABLE[a] + LOG_TABLE[b]];
}

// g(x) = (x + a)(x + a^2)...(x + a^12), lowest power first.
constexpr std::array<uint8_t, CRS241213::PARITY_SYMBOLS + 1U> makeGenerator()
{
    std::array<uint8_t, CRS241213::PARITY_SYMBOLS + 1U> g{};
    g[0] = 1U;
    // The inner loop runs downwards so that g[j - 1] is still the old coefficient. After root 1
    // the lowest terms are {2, 1}; root 2 multiplies by x + 4 and gives {8, 6, 1}.
    for (unsigned int root = 1U; root <= CRS241213::PARITY_SYMBOLS; root++) {
        // g(x) * (x + a^root)
        for (unsigned int j = root; j > 0U; j--)
            g[j] = uint8_t(g[j - 1U] ^ gmult(g[j], EXP_TABLE[root]));
        g[0] = gmult(g[0], EXP_TABLE[root]);
    }
    return g;
}

constexpr std::array<uint8_t, CRS241213::PARITY_SYMBOLS + 1U> POLY = makeGenerator();

} // namespace

void CRS241213::encode(const uint8_t* msg, uint8_t* parity)
{
    assert(msg != NULL);
    assert(parity != NULL);
    // The remainder of msg(x) x^12 divided by g(x); reg[11] the highest power.
    uint8_t reg[PARITY_SYMBOLS] = {};
    for (unsigned int i = 0U; i < DATA_SYMBOLS; i++) {
        // The mask keeps f below 64, the size of LOG_TABLE. The leading coefficient POLY[12] is 1
        // and needs no step of its own, since f is chosen to cancel the top term.
        const uint8_t f = uint8_t((msg[i] & 0x3FU) ^ reg[PARITY_SYMBOLS - 1U]);
        for (unsigned int j = PARITY_SYMBOLS - 1U; j > 0U; j--)
            reg[j] = uint8_t(reg[j - 1U] ^ gmult(POLY[j], f));
        reg[0] = gmult(POLY[0], f);
    }
    for (unsigned int i = 0U; i < PARITY_SYMBOLS; i++)
        parity[i] = reg[PARITY_SYMBOLS - 1U - i];
}

void CRS241213::encodeBytes(const uint8_t* msg9, uint8_t* parity9)
{
    assert(msg9 != NULL);
    assert(parity9 != NULL);
    // Four symbols in every three bytes.
    uint8_t symbols[DATA_SYMBOLS];
    for (unsigned int k = 0U; k < DATA_SYMBOLS / 4U; k++) {
        // Bytes 1, 2, 3 make v = 0x010203, which splits into the symbols 0, 16, 8, 3.
        const uint32_t v = (uint32_t(msg9[3U * k]) << 16) | (uint32_t(msg9[3U * k + 1U]) << 8) |
                           uint32_t(msg9[3U * k + 2U]);
        for (unsigned int s = 0U; s < 4U; s++)
            symbols[4U * k + s] = uint8_t((v >> (18U - 6U * s)) & 0x3FU);
    }
    uint8_t parity[PARITY_SYMBOLS];
    encode(symbols, parity);
    // msg9 has been read completely by now, so parity9 may be the same buffer.
    for (unsigned int k = 0U; k < PARITY_SYMBOLS / 4U; k++) {
        uint32_t v = 0U;
        for (unsigned int s = 0U; s < 4U; s++)
            v = (v << 6) | parity[4U * k + s];
        parity9[3U * k] = uint8_t(v >> 16);
        parity9[3U * k + 1U] = uint8_t(v >> 8);
        parity9[3U * k + 2U] = uint8_t(v);
    }
}
