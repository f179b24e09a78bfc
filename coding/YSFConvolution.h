#pragma once

#include "ConvolutionCore.h"

#include <cstdint>

// Hard-decision coder and Viterbi decoder of the System Fusion channels.
// Callers drive the steps: start, one decode per received bit pair, chainback.
class CYSFConvolution {
public:
    CYSFConvolution();
    ~CYSFConvolution();

    void start();
    // One trellis step on two received bits (0 or 1); at most 180 steps.
    void decode(uint8_t s0, uint8_t s1);
    void chainback(uint8_t* out, uint32_t nBits);

    void encode(const uint8_t* in, uint8_t* out, uint32_t nBits) const;

private:
    convolution::Trellis<180U> m_trellis;
};
