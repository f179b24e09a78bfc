#include "ambe2450.h"

#include "ambe2450_frame.h"

#include <cstring>

Ambe2450Encoder::Ambe2450Encoder()
{
    mbe_parameters enhanced;
    mbe_initMbeParms(&cur, &prev, &enhanced);
    std::memset(fields, 0, sizeof fields);
}

void ambe2450_encode(Ambe2450Encoder& e, const int16_t* pcm, uint8_t* bits)
{
    (void)pcm;
    ambe2450_bits_from_fields(e.fields, bits);
}
