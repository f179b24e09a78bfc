#pragma once

#include "ConvolutionCore.h"

#include <cstdint>

// Coder and soft-decision Viterbi decoder of the M17 air frames (link setup
// and stream frames, punctured). Decoders return the number of received bits
// that disagree with the decoded path.
class CM17Convolution {
public:
    CM17Convolution();
    ~CM17Convolution();

    // 30 bytes in, 368 coded bits (46 bytes) out.
    void encodeLinkSetup(const uint8_t* in, uint8_t* out) const;
    // 18 bytes in, 272 coded bits (34 bytes) out.
    void encodeData(const uint8_t* in, uint8_t* out) const;

    uint32_t decodeLinkSetup(const uint8_t* in, uint8_t* out);
    uint32_t decodeData(const uint8_t* in, uint8_t* out);

    void start();
    // One trellis step on two soft values: 0 (a zero), 1 (unknown), 2 (a one).
    void decode(uint8_t s0, uint8_t s1);
    // Returns half the best path metric.
    uint32_t chainback(uint8_t* out, uint32_t nBits);

    void encode(const uint8_t* in, uint8_t* out, uint32_t nBits) const;

private:
    convolution::Trellis<300U> m_trellis;

    uint32_t decodePunctured(const uint8_t* in, uint8_t* out, uint32_t nSteps, const uint16_t* puncture,
                             uint32_t nPunctured);
    void encodePunctured(const uint8_t* in, uint32_t nBytes, uint8_t* out, const uint16_t* puncture,
                         uint32_t nPunctured) const;
};
