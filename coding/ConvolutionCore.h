#pragma once

#include "CodingBits.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Rate 1/2, constraint length 5 convolutional code shared by the M17 and the
// System Fusion coders: G1 = 1 + D^3 + D^4, G2 = 1 + D + D^2 + D^4.
// Bits are numbered from the most significant bit of byte 0.
namespace convolution {

using coding_bits::readBit;
using coding_bits::writeBit;

// Writes G1 to out bit 2k and G2 to out bit 2k + 1 for each input bit k.
inline void encode(const uint8_t* in, uint8_t* out, uint32_t nBits)
{
    assert(in != NULL);
    assert(out != NULL);
    assert(nBits > 0U);
    bool d1 = false, d2 = false, d3 = false, d4 = false;
    for (uint32_t k = 0U; k < nBits; k++) {
        const bool a = readBit(in, k);
        writeBit(out, 2U * k, a ^ d3 ^ d4);
        writeBit(out, 2U * k + 1U, a ^ d1 ^ d2 ^ d4);
        d4 = d3;
        d3 = d2;
        d2 = d1;
        d1 = a;
    }
}

constexpr unsigned int parity(unsigned int v)
{
    return v == 0U ? 0U : ((v & 1U) ^ parity(v >> 1));
}

// The encoder starts in state 0: every other state starts with a handicap
// larger than any frame can accumulate (at most 4 per step over 300 steps), so
// the decoded path starts there too and errors in the first bits are corrected
// like any others. The best path metric is unaffected.
inline void startMetrics(uint16_t* metrics)
{
    metrics[0] = 0U;
    for (unsigned int i = 1U; i < 16U; i++)
        metrics[i] = 0x2000U;
}

// Expected output pair of butterfly i, scaled by v (the value of a one).
struct BranchTables {
    uint8_t g1[8];
    uint8_t g2[8];
};

constexpr BranchTables branchTables(uint8_t v)
{
    BranchTables t{};
    for (unsigned int i = 0U; i < 8U; i++) {
        t.g1[i] = uint8_t(v * parity((2U * i) & 0x19U));
        t.g2[i] = uint8_t(v * parity((2U * i) & 0x17U));
    }
    return t;
}

// One add-compare-select step over the 16 states. cost(i) is the branch
// metric of butterfly i, twoV the metric of a fully wrong pair. Returns the
// 16 decision bits; bit s set means state s came from the upper predecessor.
template <typename Cost>
inline uint64_t step(const uint16_t* cur, uint16_t* next, uint16_t twoV, Cost cost)
{
    uint64_t decisions = 0U;
    for (unsigned int i = 0U; i < 8U; i++) {
        const uint16_t c = cost(i);
        const uint16_t m0 = uint16_t(cur[i] + c);
        const uint16_t m1 = uint16_t(cur[i + 8U] + (twoV - c));
        const uint16_t m2 = uint16_t(cur[i] + (twoV - c));
        const uint16_t m3 = uint16_t(cur[i + 8U] + c);
        const unsigned int j = 2U * i;
        next[j] = m0 < m1 ? m0 : m1;
        next[j + 1U] = m2 < m3 ? m2 : m3;
        if (m0 >= m1)
            decisions |= uint64_t(1U) << j;
        if (m2 >= m3)
            decisions |= uint64_t(1U) << (j + 1U);
    }
    return decisions;
}

// Traces back from state 0 at the last stored step; each step back yields the
// input bit four steps earlier, so the tail steps are passed over. Bits for
// which no decision was stored (nBits beyond the step count) are written 0.
inline void chainback(const uint64_t* decisions, const uint64_t* end, uint8_t* out, uint32_t nBits)
{
    assert(out != NULL);
    assert(uint32_t(end - decisions) >= nBits);
    uint32_t state = 0U;
    for (uint32_t j = nBits; j-- > 0U;) {
        bool bit = false;
        if (end != decisions) {
            --end;
            bit = ((*end >> (state >> 4)) & 1U) != 0U;
        }
        state = (uint32_t(bit) << 7) | (state >> 1);
        writeBit(out, j, bit);
    }
}

// Path metrics and decision store of one decoder, room for STEPS steps.
template <uint32_t STEPS>
class Trellis {
public:
    void start()
    {
        startMetrics(m_metrics[0]);
        std::memset(m_metrics[1], 0, sizeof(m_metrics[1]));
        m_current = 0U;
        m_steps = 0U;
    }

    uint32_t steps() const { return m_steps; }

    // One step; a full store drops further steps instead of writing past it.
    template <typename Cost>
    void step(uint16_t twoV, Cost cost)
    {
        if (m_steps >= STEPS)
            return;
        m_decisions[m_steps++] = convolution::step(m_metrics[m_current], m_metrics[m_current ^ 1U], twoV, cost);
        m_current ^= 1U;
    }

    void chainback(uint8_t* out, uint32_t nBits) const
    {
        convolution::chainback(m_decisions, m_decisions + m_steps, out, nBits);
    }

    uint16_t bestMetric() const
    {
        uint16_t best = m_metrics[m_current][0];
        for (unsigned int i = 1U; i < 16U; i++) {
            if (m_metrics[m_current][i] < best)
                best = m_metrics[m_current][i];
        }
        return best;
    }

private:
    uint16_t m_metrics[2][16] = {};
    unsigned int m_current = 0U;
    uint64_t m_decisions[STEPS] = {};
    uint32_t m_steps = 0U;
};

} // namespace convolution
