// SPDX-License-Identifier: GPL-3.0-or-later
// AmbeVoice: the software D-STAR vocoder as the receive and transmit ticks
// see it, 9-byte AMBE 3600x2400 frames against 160 samples. It borrows the
// mode's VocoderPlugin, which must outlive it.
#ifndef CORVANTIS_AMBEVOICE_H
#define CORVANTIS_AMBEVOICE_H

#include "voicecodec.h"

class VocoderPlugin;

class AmbeVoice : public VoiceCodec
{
public:
    static constexpr int FRAME_BYTES = 9;
    static constexpr int FRAME_SAMPLES = 160;

    explicit AmbeVoice(VocoderPlugin &plugin) : m_plugin(plugin) {}

    int frame_bytes() const override { return FRAME_BYTES; }
    int frame_samples() const override { return FRAME_SAMPLES; }
    void decode(const uint8_t *frame, int16_t *pcm) override;
    void encode(const int16_t *pcm, uint8_t *frame) override;

private:
    VocoderPlugin &m_plugin;
};

#endif // CORVANTIS_AMBEVOICE_H
