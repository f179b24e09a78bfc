/*
 * Turns 160 samples into one frame's 49 voice bits by quantising the IMBE analysis, and keeps the
 * last accepted fields so that a frame the quantiser refuses can repeat them.
 */
#include "ambe2450.h"

#include "ambe2450_frame.h"
#include "ambe_encoder.h"
#include "ambe_tables.h"

#include <cstring>

Ambe2450Encoder::Ambe2450Encoder()
{
    mbe_parameters enhanced;
    mbe_initMbeParms(&cur, &prev, &enhanced);
    std::memset(fields, 0, sizeof fields);
}

void ambe2450_encode(Ambe2450Encoder& e, const int16_t* pcm, uint8_t* bits)
{
    int16_t frame_vector[IMBE_FRAME_WORDS];
    e.imbe.imbe_encode(frame_vector, pcm);
    int b[9];
    if (encode_ambe(*e.imbe.param(), b, &e.cur, &e.prev, e.gain_offset, AmbeGainRule::Predicted,
                    kAmbe2450Tables)) {
        // Replaced only on success; until the first success the fields are the zeros set by the
        // constructor.
        std::memcpy(e.fields, b, sizeof e.fields);
    } else {
        // Repeat the last fields and step the records as the far end will.
        ambe_encoder_commit(e.fields, &e.cur, &e.prev, kAmbe2450Tables);
    }
    ambe2450_bits_from_fields(e.fields, bits);
}
