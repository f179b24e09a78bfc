// SPDX-License-Identifier: GPL-3.0-or-later
// VoiceCodec: a software codec as the receive and transmit ticks see it, one
// network codec frame of bytes against one block of 8000 Hz samples. Each
// client that codes voice in software owns one from its link set-up on.
#ifndef CORVANTIS_VOICECODEC_H
#define CORVANTIS_VOICECODEC_H

#include <cstdint>

class VoiceCodec
{
public:
    virtual ~VoiceCodec() = default;
    // Bytes of one codec frame and samples of the block it stands for.
    virtual int frame_bytes() const = 0;
    virtual int frame_samples() const = 0;
    // One frame to frame_samples() samples.
    virtual void decode(const uint8_t *frame, int16_t *pcm) = 0;
    // frame_samples() samples to one frame (frame_bytes() bytes).
    virtual void encode(const int16_t *pcm, uint8_t *frame) = 0;
};

#endif // CORVANTIS_VOICECODEC_H
