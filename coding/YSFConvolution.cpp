/*
 * Adapts the shared trellis to hard bits by counting mismatches, so a received pair costs 0, 1 or
 * 2.
 */
#include "YSFConvolution.h"

#include <cassert>
#include <cstddef>

namespace {
constexpr convolution::BranchTables BRANCH = convolution::branchTables(1U);
} // namespace

CYSFConvolution::CYSFConvolution() : m_trellis()
{
    m_trellis.start();
}

CYSFConvolution::~CYSFConvolution() {}

void CYSFConvolution::start()
{
    m_trellis.start();
}

void CYSFConvolution::decode(uint8_t s0, uint8_t s1)
{
    assert(m_trellis.steps() < 180U);
    // Inputs must be 0 or 1, as the opposite pair's cost is taken as 2 minus this one.
    m_trellis.step(2U, [s0, s1](unsigned int i) {
        return uint16_t((s0 ^ BRANCH.g1[i]) + (s1 ^ BRANCH.g2[i]));
    });
}

void CYSFConvolution::chainback(uint8_t* out, uint32_t nBits)
{
    m_trellis.chainback(out, nBits);
}

void CYSFConvolution::encode(const uint8_t* in, uint8_t* out, uint32_t nBits) const
{
    convolution::encode(in, out, nBits);
}
