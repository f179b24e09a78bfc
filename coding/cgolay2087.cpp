/*
 * Adds check bits to one data byte and repairs bit errors in the result, both by table lookup. The
 * encoding table is computed at compile time; the decoding table holds one error pattern per
 * 11-bit syndrome and is filled during the first decode. Decoding reduces the received bits to a
 * syndrome and inverts the bits of the pattern found there.
 */
#include "cgolay2087.h"

#include "GolayCommon.h"

#include <array>
#include <cassert>
#include <cstddef>

namespace {

constexpr std::array<uint16_t, 256> makeEncoding2087()
{
    std::array<uint16_t, 256> t{};
    for (uint32_t d = 0U; d < 256U; d++) {
        const uint32_t word19 = (d << 11) | golay::syndrome(d << 11, 18U);
        const uint32_t cw = (word19 << 1) | golay::parity(word19);
        // For d = 1 the last 12 bits of cw are 0x8EB: 0x8E becomes the low byte and 0xB the top
        // nibble of the high byte, giving 0xB08E.
        t[d] = uint16_t(((cw >> 4) & 0xFFU) | ((cw & 0x0FU) << 12));
    }
    return t;
}

constexpr std::array<uint16_t, 256> ENCODING_TABLE_2087 = makeEncoding2087();
static_assert(ENCODING_TABLE_2087[1] == 0xB08EU, "Golay (20,8) table");

struct DecodingTable {
    std::array<uint32_t, 2048> pattern{};

    DecodingTable()
    {
        std::array<uint8_t, 2048> best;
        best.fill(0xFFU);
        // Values in increasing order, replacing only on strictly lower
        // weight: the smallest value of the lowest weight is kept.
        for (uint32_t e = 0U; e < (1U << 19); e++) {
            const uint32_t s = golay::syndrome(e, 18U);
            const unsigned int w = golay::weight(e);
            if (w < best[s]) {
                best[s] = uint8_t(w);
                pattern[s] = e;
            }
        }
    }
};

const std::array<uint32_t, 2048>& DECODING_TABLE_1987()
{
    static const DecodingTable table;
    return table.pattern;
}

} // namespace

void CGolay2087::encode(uint8_t* data)
{
    assert(data != NULL);
    const uint16_t entry = ENCODING_TABLE_2087[data[0]];
    data[1] = uint8_t(entry & 0xFFU);
    data[2] = uint8_t(entry >> 8);
}

uint8_t CGolay2087::decode(const uint8_t* data)
{
    assert(data != NULL);
    // The shift drops bit 4 of data[2], the parity bit, because the table covers 19 bits; the
    // bytes 01 8E B0 give 0xC75.
    uint32_t code = (uint32_t(data[0]) << 11) | (uint32_t(data[1]) << 3) | (uint32_t(data[2]) >> 5);
    const uint32_t s = golay::syndrome(code, 18U);
    const uint32_t error = DECODING_TABLE_1987()[s];
    if (error != 0U)
        code ^= error;
    return uint8_t(code >> 11);
}
