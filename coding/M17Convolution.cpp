/*
 * Encodes and decodes two punctured frame types over one shared convolutional code, with a
 * puncture list selecting the frame type. Encoding appends four zero tail bits, convolves
 * everything into a scratch buffer and copies out the bits not on the list. Decoding walks the
 * same positions, puts a neutral value where a bit was dropped, feeds pairs to the trellis and
 * traces back. The trellis is a member reused between frames, so start must precede the first
 * decode of a frame, and chainback must follow the last.
 */
#include "M17Convolution.h"

#include "ConvolutionCore.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A one is worth 2, leaving 1 as the midpoint that costs the same against either bit.
constexpr convolution::BranchTables BRANCH = convolution::branchTables(2U);

// Link setup: of the 488 coded bits, those with p mod 61 in {2, 6, ..., 58} are removed.
constexpr std::array<uint16_t, 120> makeLinkSetupPuncture()
{
    std::array<uint16_t, 120> t{};
    unsigned int n = 0U;
    for (unsigned int p = 0U; p < 488U; p++) {
        if (p % 61U >= 2U && p % 61U <= 58U && (p % 61U - 2U) % 4U == 0U)
            t[n++] = uint16_t(p);
    }
    return t;
}

// Stream frames: of the 296 coded bits, those with p mod 12 = 11 are removed.
constexpr std::array<uint16_t, 24> makeDataPuncture()
{
    std::array<uint16_t, 24> t{};
    unsigned int n = 0U;
    for (unsigned int p = 0U; p < 296U; p++) {
        if (p % 12U == 11U)
            t[n++] = uint16_t(p);
    }
    return t;
}

constexpr std::array<uint16_t, 120> PUNCTURE_LIST_LINK_SETUP = makeLinkSetupPuncture();
constexpr std::array<uint16_t, 24> PUNCTURE_LIST_DATA = makeDataPuncture();
// The last entry is checked because a list that came out short would end in 0.
static_assert(PUNCTURE_LIST_LINK_SETUP[119] == 485U, "link setup puncturing");
static_assert(PUNCTURE_LIST_DATA[23] == 287U, "stream puncturing");

constexpr uint32_t LINK_SETUP_BYTES = 30U;
constexpr uint32_t DATA_BYTES = 18U;

} // namespace

CM17Convolution::CM17Convolution() : m_trellis()
{
    m_trellis.start();
}

CM17Convolution::~CM17Convolution() {}

void CM17Convolution::encodeLinkSetup(const uint8_t* in, uint8_t* out) const
{
    encodePunctured(in, LINK_SETUP_BYTES, out, PUNCTURE_LIST_LINK_SETUP.data(),
                    uint32_t(PUNCTURE_LIST_LINK_SETUP.size()));
}

void CM17Convolution::encodeData(const uint8_t* in, uint8_t* out) const
{
    encodePunctured(in, DATA_BYTES, out, PUNCTURE_LIST_DATA.data(), uint32_t(PUNCTURE_LIST_DATA.size()));
}

uint32_t CM17Convolution::decodeLinkSetup(const uint8_t* in, uint8_t* out)
{
    return decodePunctured(in, out, 8U * LINK_SETUP_BYTES + 4U, PUNCTURE_LIST_LINK_SETUP.data(),
                           uint32_t(PUNCTURE_LIST_LINK_SETUP.size()));
}

uint32_t CM17Convolution::decodeData(const uint8_t* in, uint8_t* out)
{
    return decodePunctured(in, out, 8U * DATA_BYTES + 4U, PUNCTURE_LIST_DATA.data(),
                           uint32_t(PUNCTURE_LIST_DATA.size()));
}

void CM17Convolution::encodePunctured(const uint8_t* in, uint32_t nBytes, uint8_t* out, const uint16_t* puncture,
                                      uint32_t nPunctured) const
{
    assert(in != NULL);
    assert(out != NULL);
    // Data, then a zero byte of which four bits are the tail.
    uint8_t temp1[LINK_SETUP_BYTES + 1U] = {};
    std::memcpy(temp1, in, nBytes);
    const uint32_t nCoded = 2U * (8U * nBytes + 4U);
    // 244 steps of two bits make 488 bits, or 61 bytes, enough for the longer frame type.
    uint8_t temp2[(2U * (8U * LINK_SETUP_BYTES + 4U) + 7U) / 8U] = {};
    encode(temp1, temp2, 8U * nBytes + 4U);

    uint32_t n = 0U;
    uint32_t next = 0U;
    for (uint32_t p = 0U; p < nCoded; p++) {
        // The list is ascending, so one cursor suffices; the bound check keeps it from reading
        // past the last entry.
        if (next < nPunctured && puncture[next] == p) {
            next++;
            continue;
        }
        convolution::writeBit(out, n++, convolution::readBit(temp2, p));
    }
}

uint32_t CM17Convolution::decodePunctured(const uint8_t* in, uint8_t* out, uint32_t nSteps, const uint16_t* puncture,
                                          uint32_t nPunctured)
{
    assert(in != NULL);
    assert(out != NULL);
    start();
    // Punctured positions are erasures (1); each adds 1 to every path.
    uint32_t n = 0U;
    uint32_t next = 0U;
    uint8_t soft[2];
    for (uint32_t p = 0U; p < 2U * nSteps; p++) {
        if (next < nPunctured && puncture[next] == p) {
            next++;
            soft[p & 1U] = 1U;
        } else {
            // n counts received bits and p coded positions, so n stands still at erasures.
            soft[p & 1U] = convolution::readBit(in, n++) ? 2U : 0U;
        }
        if (p & 1U)
            decode(soft[0], soft[1]);
    }
    // The last four steps carry the tail, which brings the encoder back to state 0, where the
    // trace begins.
    const uint32_t metric = chainback(out, nSteps - 4U);
    // A wrong bit costs 2 and an erasure 1. With 120 erasures and 3 wrong bits on the best path,
    // the metric is 126, chainback returns 63, and subtracting 60 leaves 3.
    return metric - nPunctured / 2U;
}

void CM17Convolution::start()
{
    m_trellis.start();
}

void CM17Convolution::decode(uint8_t s0, uint8_t s1)
{
    assert(m_trellis.steps() < 300U);
    // The step derives the opposite pair's cost as 4 minus this one, which holds only for soft
    // values from 0 to 2.
    m_trellis.step(4U, [s0, s1](unsigned int i) {
        return uint16_t(std::abs(int(BRANCH.g1[i]) - int(s0)) + std::abs(int(BRANCH.g2[i]) - int(s1)));
    });
}

uint32_t CM17Convolution::chainback(uint8_t* out, uint32_t nBits)
{
    m_trellis.chainback(out, nBits);
    return m_trellis.bestMetric() >> 1;
}

void CM17Convolution::encode(const uint8_t* in, uint8_t* out, uint32_t nBits) const
{
    convolution::encode(in, out, nBits);
}
