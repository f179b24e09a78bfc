// SPDX-License-Identifier: GPL-3.0-or-later
#include "ambe2450voice.h"

#include "md380.h"

Ambe2450Voice::Ambe2450Voice()
{
    md380_init();
}

void Ambe2450Voice::decode(const uint8_t *frame, int16_t *pcm)
{
    md380_decode(frame, pcm);
}

void Ambe2450Voice::encode(const int16_t *pcm, uint8_t *frame)
{
    md380_encode(frame, pcm);
    // Six whole bytes hold bits 0 to 47, so bit 48 is the top bit of byte 6; the mask clears the
    // seven bits below it.
    frame[6] &= 0x80;
}

void Ambe2450FecVoice::decode(const uint8_t *frame, int16_t *pcm)
{
    md380_decode_fec(frame, pcm);
}

void Ambe2450FecVoice::encode(const int16_t *pcm, uint8_t *frame)
{
    md380_encode_fec(frame, pcm);
}
