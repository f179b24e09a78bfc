/*
 * Builds the Golay codeword and error-pattern tables at compile time, so encoding is a single
 * lookup and decoding one polynomial division plus one lookup. A received word is reduced to its
 * 11-bit syndrome, which indexes the pattern of wrong bits; XORing that pattern in yields the
 * nearest codeword, whose top 12 bits are the data. The overloads that return the data cannot
 * report failure, while those returning bool also use the parity bit to detect uncorrectable
 * words.
 */
#include "Golay24128.h"

#include "GolayCommon.h"

#include <array>
#include <cassert>
#include <cstddef>

namespace {

// Systematic encoding: the shift clears the low 11 bits, so the remainder can be ORed in. For d =
// 1, 0x800 leaves 0x475, giving 0xC75; shifted left once, that is the 0x18EA asserted below. d
// must be below 4096, because the division starts at bit 22.
constexpr uint32_t codeword23(uint32_t d)
{
    const uint32_t shifted = d << 11;
    return shifted | golay::syndrome(shifted, 22U);
}

constexpr std::array<uint32_t, 4096> makeEncoding23127()
{
    std::array<uint32_t, 4096> t{};
    for (uint32_t d = 0U; d < 4096U; d++)
        t[d] = codeword23(d) << 1;
    return t;
}

constexpr std::array<uint32_t, 4096> makeEncoding24128()
{
    std::array<uint32_t, 4096> t{};
    for (uint32_t d = 0U; d < 4096U; d++) {
        const uint32_t cw = codeword23(d);
        t[d] = (cw << 1) | golay::parity(cw);
    }
    return t;
}

// The (23,12) code is perfect: the 2048 patterns of weight 0 to 3 over 23 bits
// have 2048 distinct syndromes, so each syndrome has exactly one pattern.
constexpr std::array<uint32_t, 2048> makeDecoding23127()
{
    // Entry 0 stays zero: syndrome 0 means no correction.
    std::array<uint32_t, 2048> t{};
    for (unsigned int a = 0U; a < 23U; a++) {
        const uint32_t pa = 1U << a;
        t[golay::syndrome(pa, 22U)] = pa;
        for (unsigned int b = a + 1U; b < 23U; b++) {
            const uint32_t pb = pa | (1U << b);
            t[golay::syndrome(pb, 22U)] = pb;
            for (unsigned int c = b + 1U; c < 23U; c++) {
                const uint32_t pc = pb | (1U << c);
                t[golay::syndrome(pc, 22U)] = pc;
            }
        }
    }
    return t;
}

constexpr std::array<uint32_t, 4096> ENCODING_TABLE_23127 = makeEncoding23127();
constexpr std::array<uint32_t, 4096> ENCODING_TABLE_24128 = makeEncoding24128();
constexpr std::array<uint32_t, 2048> DECODING_TABLE_23127 = makeDecoding23127();

static_assert(ENCODING_TABLE_23127[1] == 0x18EAU, "Golay (23,12) table");
static_assert(ENCODING_TABLE_24128[1] == 0x18EBU, "Golay (24,12) table");
static_assert(ENCODING_TABLE_24128[0xABC] == 0xABC23CU, "Golay (24,12) table");
static_assert(ENCODING_TABLE_24128[0xFFF] == 0xFFFFFFU, "Golay (24,12) table");

uint32_t bigEndian24(const uint8_t* bytes)
{
    return (uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | uint32_t(bytes[2]);
}

} // namespace

uint32_t CGolay24128::encode23127(uint32_t data)
{
    return ENCODING_TABLE_23127[data & 0xFFFU];
}

uint32_t CGolay24128::encode24128(uint32_t data)
{
    return ENCODING_TABLE_24128[data & 0xFFFU];
}

uint32_t CGolay24128::decode23127(uint32_t code)
{
    // Stray high bits would fall outside the division, which starts at bit 22, so they are removed
    // first.
    code &= 0x7FFFFFU;
    const uint32_t s = golay::syndrome(code, 22U);
    return (code ^ DECODING_TABLE_23127[s]) >> 11;
}

uint32_t CGolay24128::decode24128(uint32_t code)
{
    return decode23127(code >> 1);
}

uint32_t CGolay24128::decode24128(const uint8_t* bytes)
{
    assert(bytes != NULL);
    return decode24128(bigEndian24(bytes));
}

bool CGolay24128::decode24128(uint32_t in, uint32_t& out)
{
    in &= 0xFFFFFFU;
    const uint32_t s = golay::syndrome(in >> 1, 22U);
    const uint32_t error = DECODING_TABLE_23127[s] << 1;
    // out is written even when the result is false, so callers must test the return value before
    // using it.
    out = in ^ error;
    // Up to two corrected bits plus a possibly wrong parity bit is within
    // reach. Three corrected bits are right only when the parity bit agrees
    // with the corrected word; otherwise four bits were wrong.
    const bool valid = golay::weight(error) < 3U || golay::parity(out) == 0U;
    out >>= 12;
    return valid;
}

bool CGolay24128::decode24128(const uint8_t* in, uint32_t& out)
{
    assert(in != NULL);
    return decode24128(bigEndian24(in), out);
}

unsigned int CGolay24128::countBits(uint32_t v)
{
    return golay::weight(v);
}
