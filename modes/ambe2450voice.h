// SPDX-License-Identifier: GPL-3.0-or-later
// Ambe2450Voice: the software AMBE+2 codec (md380_encode, md380_decode) as
// the receive and transmit ticks see it, 7-byte frames of 49 voice bits
// against 160 samples. The codec's state is process-wide.
#ifndef CORVANTIS_AMBE2450VOICE_H
#define CORVANTIS_AMBE2450VOICE_H

#include "voicecodec.h"

class Ambe2450Voice : public VoiceCodec
{
public:
    static constexpr int FRAME_BYTES = 7;
    static constexpr int FRAME_SAMPLES = 160;

    Ambe2450Voice();

    int frame_bytes() const override { return FRAME_BYTES; }
    int frame_samples() const override { return FRAME_SAMPLES; }
    void decode(const uint8_t *frame, int16_t *pcm) override;
    // Only the 49 voice bits are kept: byte 6 carries bit 48 alone.
    void encode(const int16_t *pcm, uint8_t *frame) override;
};

// The same codec with the error protection of the DMR bursts: 9-byte frames
// (md380_encode_fec, md380_decode_fec).
class Ambe2450FecVoice : public VoiceCodec
{
public:
    static constexpr int FRAME_BYTES = 9;

    int frame_bytes() const override { return FRAME_BYTES; }
    int frame_samples() const override { return Ambe2450Voice::FRAME_SAMPLES; }
    void decode(const uint8_t *frame, int16_t *pcm) override;
    void encode(const int16_t *pcm, uint8_t *frame) override;
};

#endif // CORVANTIS_AMBE2450VOICE_H
