// SPDX-License-Identifier: GPL-3.0-or-later
// Codec2Voice: libcodec2 at 3200 bit/s (160 samples a frame) or 1600 bit/s
// (320 samples a frame), 8 bytes a frame either way.
#ifndef CORVANTIS_CODEC2VOICE_H
#define CORVANTIS_CODEC2VOICE_H

#include "voicecodec.h"

struct CODEC2;

class Codec2Voice : public VoiceCodec
{
public:
    static constexpr int FRAME_BYTES = 8;

    explicit Codec2Voice(bool r3200);
    ~Codec2Voice() override;
    Codec2Voice(const Codec2Voice &) = delete;
    Codec2Voice &operator=(const Codec2Voice &) = delete;

    // Switches the rate; a change starts a fresh codec state.
    void set_rate(bool r3200);
    bool is_3200() const { return m_3200; }

    int frame_bytes() const override { return FRAME_BYTES; }
    int frame_samples() const override;
    void decode(const uint8_t *frame, int16_t *pcm) override;
    void encode(const int16_t *pcm, uint8_t *frame) override;

private:
    CODEC2 *m_c2 = nullptr;
    bool m_3200 = true;
};

#endif // CORVANTIS_CODEC2VOICE_H
