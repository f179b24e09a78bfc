/*
 * Computes and verifies the frame checksums with lookup tables built at compile time, so each data
 * byte costs one table step instead of eight bit steps. For the two 16-bit kinds, length covers
 * the whole block including its last two bytes, which hold the checksum and are left out of the
 * calculation. The add functions overwrite those two bytes in place; the check functions recompute
 * the value and compare, leaving the block unchanged. The remaining sums return their result and
 * store nothing in the input.
 */
#include "CRCenc.h"

#include "CodingBits.h"

#include <array>
#include <cassert>
#include <cstddef>

namespace {

// Bits leave at the low end, so the byte starts in the low half of r. Entry 1, for example,
// becomes 0x8408 after one step and 0x1189 after all eight.
constexpr std::array<uint16_t, 256> makeReflectedTable(uint16_t poly)
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256U; i++) {
        uint16_t r = uint16_t(i);
        for (int b = 0; b < 8; b++)
            r = (r & 1U) ? uint16_t((r >> 1) ^ poly) : uint16_t(r >> 1);
        t[i] = r;
    }
    return t;
}

// The byte starts in the high half because bits leave at the top: entry 1 starts as 0x0100,
// reaches 0x8000 after seven shifts and ends as 0x1021.
constexpr std::array<uint16_t, 256> makeForwardTable(uint16_t poly)
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256U; i++) {
        uint16_t r = uint16_t(i << 8);
        for (int b = 0; b < 8; b++)
            r = (r & 0x8000U) ? uint16_t((r << 1) ^ poly) : uint16_t(r << 1);
        t[i] = r;
    }
    return t;
}

// 256 entries for polynomial 0x07 plus a trailing 0x01 that is never read.
constexpr std::array<uint8_t, 257> makeCrc8Table()
{
    std::array<uint8_t, 257> t{};
    for (unsigned i = 0; i < 256U; i++) {
        uint8_t r = uint8_t(i);
        for (int b = 0; b < 8; b++)
            r = (r & 0x80U) ? uint8_t((r << 1) ^ 0x07U) : uint8_t(r << 1);
        t[i] = r;
    }
    t[256] = 0x01U;
    return t;
}

constexpr std::array<uint16_t, 256> CCITT16_TABLE1 = makeReflectedTable(0x8408U);
constexpr std::array<uint16_t, 256> CCITT16_TABLE2 = makeForwardTable(0x1021U);
constexpr std::array<uint8_t, 257> CRC8_TABLE = makeCrc8Table();

uint16_t ccitt161(const uint8_t* in, unsigned int length)
{
    uint16_t crc = 0xFFFFU;
    for (unsigned int i = 0U; i < length - 2U; i++)
        crc = uint16_t(CCITT16_TABLE1[(in[i] ^ crc) & 0xFFU] ^ (crc >> 8));
    return uint16_t(~crc);
}

uint16_t ccitt162(const uint8_t* in, unsigned int length)
{
    uint16_t crc = 0U;
    for (unsigned int i = 0U; i < length - 2U; i++)
        crc = uint16_t(((crc << 8) & 0xFFFFU) ^ CCITT16_TABLE2[(in[i] ^ (crc >> 8)) & 0xFFU]);
    // Leading zero bytes leave a zero register unchanged, but the complement turns all-zero data
    // into 0xFFFF, so an all-zero block fails checkCCITT162.
    return uint16_t(~crc);
}

} // namespace

void CCRC::addCCITT161(uint8_t* in, unsigned int length)
{
    assert(in != NULL);
    // The loop bound is the unsigned length - 2, which would wrap for a shorter block.
    assert(length > 2U);
    const uint16_t crc = ccitt161(in, length);
    in[length - 2U] = uint8_t(crc & 0xFFU);
    in[length - 1U] = uint8_t(crc >> 8);
}

bool CCRC::checkCCITT161(const uint8_t* in, unsigned int length)
{
    assert(in != NULL);
    assert(length > 2U);
    const uint16_t crc = ccitt161(in, length);
    return in[length - 2U] == uint8_t(crc & 0xFFU) && in[length - 1U] == uint8_t(crc >> 8);
}

void CCRC::addCCITT162(uint8_t* in, unsigned int length)
{
    assert(in != NULL);
    assert(length > 2U);
    const uint16_t crc = ccitt162(in, length);
    in[length - 2U] = uint8_t(crc >> 8);
    in[length - 1U] = uint8_t(crc & 0xFFU);
}

bool CCRC::checkCCITT162(const uint8_t* in, unsigned int length)
{
    assert(in != NULL);
    assert(length > 2U);
    const uint16_t crc = ccitt162(in, length);
    return in[length - 2U] == uint8_t(crc >> 8) && in[length - 1U] == uint8_t(crc & 0xFFU);
}

void CCRC::encodeFiveBit(const bool* in, uint32_t& tcs)
{
    assert(in != NULL);
    uint16_t total = 0U;
    // Nine bytes add up to at most 2295, so 16 bits suffice; with every bit set the result is 2295
    // % 31 = 1.
    for (unsigned int i = 0U; i < 72U; i += 8U)
        total = uint16_t(total + bitsToByteBE(in + i));
    tcs = total % 31U;
}

uint8_t CCRC::crc8(const uint8_t* in, unsigned int length)
{
    assert(in != NULL);
    uint8_t crc = 0U;
    // Both operands are bytes, so the index stays within 0..255. A single 0x01 gives 0x07, and
    // zero length gives 0.
    for (unsigned int i = 0U; i < length; i++)
        crc = CRC8_TABLE[crc ^ in[i]];
    return crc;
}

uint8_t CCRC::addCRC(const uint8_t* in, unsigned int length)
{
    assert(in != NULL);
    uint8_t sum = 0U;
    for (unsigned int i = 0U; i < length; i++)
        sum = uint8_t(sum + in[i]);
    return sum;
}

uint8_t CCRC::bitsToByteBE(const bool* bits)
{
    return coding_bits::bitsToByteBE(bits);
}
