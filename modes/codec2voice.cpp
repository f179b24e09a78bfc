// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec2voice.h"

#include <codec2/codec2.h>

Codec2Voice::Codec2Voice(bool r3200)
    : m_c2(codec2_create(r3200 ? CODEC2_MODE_3200 : CODEC2_MODE_1600)), m_3200(r3200)
{
}

Codec2Voice::~Codec2Voice()
{
    codec2_destroy(m_c2);
}

void Codec2Voice::set_rate(bool r3200)
{
    // At an unchanged rate the codec keeps its state, so speech carries on without a break.
    if (r3200 == m_3200) {
        return;
    }
    codec2_destroy(m_c2);
    m_3200 = r3200;
    m_c2 = codec2_create(r3200 ? CODEC2_MODE_3200 : CODEC2_MODE_1600);
}

int Codec2Voice::frame_samples() const
{
    // The answer follows set_rate, 160 or 320 samples, so a caller must size pcm anew after a rate
    // change.
    return codec2_samples_per_frame(m_c2);
}

void Codec2Voice::decode(const uint8_t *frame, int16_t *pcm)
{
    codec2_decode(m_c2, pcm, frame);
}

void Codec2Voice::encode(const int16_t *pcm, uint8_t *frame)
{
    // libcodec2 takes a non-const buffer but does not write it.
    codec2_encode(m_c2, frame, const_cast<int16_t *>(pcm));
}
