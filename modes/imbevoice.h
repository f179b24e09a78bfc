// SPDX-License-Identifier: GPL-3.0-or-later
// ImbeVoice: the mode's IMBE vocoder as the receive and transmit ticks see
// it, 11-byte IMBE 7200x4400 frames against 160 samples. It borrows the
// vocoder, which must outlive it.
#ifndef CORVANTIS_IMBEVOICE_H
#define CORVANTIS_IMBEVOICE_H

#include "imbe_vocoder.h"
#include "voicecodec.h"

class ImbeVoice : public VoiceCodec
{
public:
    explicit ImbeVoice(imbe_vocoder &vocoder) : m_vocoder(vocoder) {}

    int frame_bytes() const override { return IMBE_FRAME_BYTES; }
    int frame_samples() const override { return IMBE_FRAME_SAMPLES; }
    void decode(const uint8_t *frame, int16_t *pcm) override { m_vocoder.decode_4400(pcm, frame); }
    void encode(const int16_t *pcm, uint8_t *frame) override { m_vocoder.encode_4400(pcm, frame); }

private:
    imbe_vocoder &m_vocoder;
};

#endif // CORVANTIS_IMBEVOICE_H
