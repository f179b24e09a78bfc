/*
 * Converts between six information bytes and 200 coded bits spread over a frame. Decoding gathers
 * the bit pairs in coding order, runs them through the Viterbi decoder, splits the result into
 * four Golay words and repacks their 12-bit values into m_fich before checking the CRC. Encoding
 * performs the inverse steps in reverse order. The getters and setters work directly on m_fich, so
 * set fields before encode and read them after a successful decode.
 */
#include "YSFFICH.h"

#include "CRCenc.h"
#include "CodingBits.h"
#include "Golay24128.h"
#include "YSFConvolution.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>

namespace {

// Position of coded bit pair i, in bits from the start of byte 5.
constexpr std::array<uint8_t, 100> makeInterleave()
{
    std::array<uint8_t, 100> t{};
    // Successive pairs lie 40 bits apart: i = 0, 1, 4, 5 gives 0, 40, 160, 2, and i = 99 gives
    // 198. Neighbouring pairs in the frame are mostly five trellis steps apart, so a burst reaches
    // the decoder as scattered errors.
    for (unsigned int i = 0U; i < 100U; i++)
        t[i] = uint8_t(40U * (i % 5U) + 2U * (i / 5U));
    return t;
}

constexpr std::array<uint8_t, 100> INTERLEAVE_TABLE = makeInterleave();
constexpr uint32_t FICH_OFFSET = 40U; // byte 5

} // namespace

CYSFFICH::CYSFFICH() : m_fich() {}

CYSFFICH::~CYSFFICH() {}

bool CYSFFICH::decode(const uint8_t* bytes)
{
    assert(bytes != NULL);
    CYSFConvolution viterbi;
    viterbi.start();
    for (unsigned int i = 0U; i < 100U; i++) {
        const uint32_t n = FICH_OFFSET + INTERLEAVE_TABLE[i];
        viterbi.decode(coding_bits::readBit(bytes, n) ? 1U : 0U, coding_bits::readBit(bytes, n + 1U) ? 1U : 0U);
    }
    uint8_t output[13U];
    // 100 steps were fed in, but the last four are the tail, leaving 96 bits for four 24-bit
    // words.
    viterbi.chainback(output, 96U);

    // This overload gives no failure sign, so an uncorrectable word can be noticed only through
    // the CRC.
    const uint32_t b0 = CGolay24128::decode24128(output + 0U);
    const uint32_t b1 = CGolay24128::decode24128(output + 3U);
    const uint32_t b2 = CGolay24128::decode24128(output + 6U);
    const uint32_t b3 = CGolay24128::decode24128(output + 9U);
    // Two 12-bit values fill three bytes: 0xABC and 0xDEF become 0xAB, 0xCD, 0xEF.
    m_fich[0] = uint8_t(b0 >> 4);
    m_fich[1] = uint8_t(((b0 << 4) & 0xF0U) | ((b1 >> 8) & 0x0FU));
    m_fich[2] = uint8_t(b1);
    m_fich[3] = uint8_t(b2 >> 4);
    m_fich[4] = uint8_t(((b2 << 4) & 0xF0U) | ((b3 >> 8) & 0x0FU));
    m_fich[5] = uint8_t(b3);
    // m_fich has already been replaced by now, so the earlier fields are lost even when this
    // returns false.
    return CCRC::checkCCITT162(m_fich, 6U);
}

void CYSFFICH::encode(uint8_t* bytes)
{
    assert(bytes != NULL);
    // Must come before the split into words, so that the Golay words carry the current CRC.
    CCRC::addCCITT162(m_fich, 6U);

    const uint32_t words[4] = {
        (uint32_t(m_fich[0]) << 4) | (uint32_t(m_fich[1]) >> 4),
        ((uint32_t(m_fich[1]) & 0x0FU) << 8) | uint32_t(m_fich[2]),
        (uint32_t(m_fich[3]) << 4) | (uint32_t(m_fich[4]) >> 4),
        ((uint32_t(m_fich[4]) & 0x0FU) << 8) | uint32_t(m_fich[5]),
    };
    // The thirteenth byte stays zero and supplies the four tail bits that return the encoder to
    // state 0.
    uint8_t input[13U] = {};
    for (unsigned int i = 0U; i < 4U; i++) {
        const uint32_t cw = CGolay24128::encode24128(words[i]);
        input[3U * i + 0U] = uint8_t(cw >> 16);
        input[3U * i + 1U] = uint8_t(cw >> 8);
        input[3U * i + 2U] = uint8_t(cw);
    }

    uint8_t output[25U];
    CYSFConvolution coder;
    coder.encode(input, output, 100U);

    for (unsigned int i = 0U; i < 100U; i++) {
        const uint32_t n = FICH_OFFSET + INTERLEAVE_TABLE[i];
        coding_bits::writeBit(bytes, n, coding_bits::readBit(output, 2U * i));
        coding_bits::writeBit(bytes, n + 1U, coding_bits::readBit(output, 2U * i + 1U));
    }
}

void CYSFFICH::load(const uint8_t* fich)
{
    assert(fich != NULL);
    // Bytes 4 and 5 keep their old contents here.
    std::memcpy(m_fich, fich, 4U);
}

uint8_t CYSFFICH::field(unsigned int byte, unsigned int shift, uint8_t mask) const
{
    return uint8_t((m_fich[byte] >> shift) & mask);
}

void CYSFFICH::setField(unsigned int byte, unsigned int shift, uint8_t mask, uint8_t value)
{
    // mask is given unshifted. Limiting value to it keeps an oversized argument out of
    // neighbouring fields: setFN(9) stores 1 in bits 5 to 3 of byte 1 and leaves the other bits
    // alone.
    m_fich[byte] = uint8_t((m_fich[byte] & ~(mask << shift)) | ((value & mask) << shift));
}

uint8_t CYSFFICH::getFI() const { return field(0U, 6U, 0x03U); }
uint8_t CYSFFICH::getCS() const { return field(0U, 4U, 0x03U); }
uint8_t CYSFFICH::getCM() const { return field(0U, 2U, 0x03U); }
uint8_t CYSFFICH::getBN() const { return field(0U, 0U, 0x03U); }
uint8_t CYSFFICH::getBT() const { return field(1U, 6U, 0x03U); }
uint8_t CYSFFICH::getFN() const { return field(1U, 3U, 0x07U); }
uint8_t CYSFFICH::getFT() const { return field(1U, 0U, 0x07U); }
bool CYSFFICH::getDev() const { return field(2U, 6U, 0x01U) != 0U; }
// Same extent as setMR: bits 5 to 3.
uint8_t CYSFFICH::getMR() const { return field(2U, 3U, 0x07U); }
bool CYSFFICH::getVoIP() const { return field(2U, 2U, 0x01U) != 0U; }
uint8_t CYSFFICH::getDT() const { return field(2U, 0U, 0x03U); }
bool CYSFFICH::getSQL() const { return field(3U, 7U, 0x01U) != 0U; }
uint8_t CYSFFICH::getSQ() const { return field(3U, 0U, 0x7FU); }

void CYSFFICH::setFI(uint8_t fi) { setField(0U, 6U, 0x03U, fi); }
void CYSFFICH::setCS(uint8_t cs) { setField(0U, 4U, 0x03U, cs); }
void CYSFFICH::setCM(uint8_t cm) { setField(0U, 2U, 0x03U, cm); }
void CYSFFICH::setBN(uint8_t bn) { setField(0U, 0U, 0x03U, bn); }
void CYSFFICH::setBT(uint8_t bt) { setField(1U, 6U, 0x03U, bt); }
void CYSFFICH::setFN(uint8_t fn) { setField(1U, 3U, 0x07U, fn); }
void CYSFFICH::setFT(uint8_t ft) { setField(1U, 0U, 0x07U, ft); }
// Bit 7 of byte 2 belongs to no accessor, so the setters preserve whatever load or decode put
// there.
void CYSFFICH::setDev(bool on) { setField(2U, 6U, 0x01U, on ? 1U : 0U); }
void CYSFFICH::setMR(uint8_t mr) { setField(2U, 3U, 0x07U, mr); }
void CYSFFICH::setVoIP(bool on) { setField(2U, 2U, 0x01U, on ? 1U : 0U); }
void CYSFFICH::setDT(uint8_t dt) { setField(2U, 0U, 0x03U, dt); }
void CYSFFICH::setSQL(bool on) { setField(3U, 7U, 0x01U, on ? 1U : 0U); }
void CYSFFICH::setSQ(uint8_t sq) { setField(3U, 0U, 0x7FU, sq); }
