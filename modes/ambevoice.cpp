// SPDX-License-Identifier: GPL-3.0-or-later
#include "ambevoice.h"

#include <cstring>

#include "vocoder_plugin.h"

void AmbeVoice::decode(const uint8_t *frame, int16_t *pcm)
{
    m_plugin.decode_2400x1200(pcm, frame);
}

void AmbeVoice::encode(const int16_t *pcm, uint8_t *frame)
{
    // The encoder ORs its bits into the frame.
    std::memset(frame, 0, FRAME_BYTES);
    m_plugin.encode_2400x1200(pcm, frame);
}
