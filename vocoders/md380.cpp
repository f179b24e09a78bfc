/*
 * Turns 160-sample blocks into AMBE+2 frames and back through one encoder and one decoder shared
 * by the whole process. The coding calls pass the bits through a local array, so frame packing and
 * error correction run outside the lock and only the codec step is serialised. A lock covers one
 * block, not a stream: two streams interleaved in the same direction share one codec state.
 */
#include "md380.h"

#include "ambe2450.h"
#include "ambe2450_frame.h"

#include <mutex>

namespace {

struct DecoderSide {
    std::mutex lock;
    Ambe2450Decoder codec;
};

struct EncoderSide {
    std::mutex lock;
    Ambe2450Encoder codec;
};

DecoderSide& decoder()
{
    // Built on the first call, and only once even if several threads arrive together.
    static DecoderSide d;
    return d;
}

EncoderSide& encoder()
{
    static EncoderSide e;
    return e;
}

// One block through the process-wide encoder, under its lock.
void encode_block(const int16_t* pcm, uint8_t* bits)
{
    EncoderSide& e = encoder();
    std::lock_guard<std::mutex> g(e.lock);
    ambe2450_encode(e.codec, pcm, bits);
}

// One frame's bits through the process-wide decoder, under its lock.
void decode_bits(const uint8_t* bits, int errors, int16_t* pcm)
{
    DecoderSide& d = decoder();
    std::lock_guard<std::mutex> g(d.lock);
    ambe2450_decode(d.codec, bits, errors, pcm);
}

} // namespace

int md380_init()
{
    return 0;
}

void md380_encode(uint8_t* ambe49, const int16_t* pcm)
{
    uint8_t bits[kAmbe2450Bits];
    encode_block(pcm, bits);
    ambe2450_frame_from_bits(bits, ambe49);
}

void md380_decode(const uint8_t* ambe49, int16_t* pcm)
{
    uint8_t bits[kAmbe2450Bits];
    ambe2450_bits_from_frame(ambe49, bits);
    // The 7-byte path yields no error count, so zero is passed.
    decode_bits(bits, 0, pcm);
}

void md380_encode_fec(uint8_t* ambe72, const int16_t* pcm)
{
    uint8_t bits[kAmbe2450Bits];
    encode_block(pcm, bits);
    ambe2450_fec_encode(bits, ambe72);
}

void md380_decode_fec(const uint8_t* ambe72, int16_t* pcm)
{
    uint8_t bits[kAmbe2450Bits];
    const int errors = ambe2450_fec_decode(ambe72, bits);
    decode_bits(bits, errors, pcm);
}
