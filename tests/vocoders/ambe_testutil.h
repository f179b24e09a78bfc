#pragma once

// Helpers shared by the AMBE tests: a decoder with its three records, frames
// built from field values, and random fields.

#include "ambe_decoder.h"
#include "ambe_frame.h"

#include <cstring>
#include <random>
#include <string>

struct AmbeDecoderState {
    mbe_parameters cur, prev, prev_enh;
    uint8_t ambe_d[kAmbeVoiceBits];
    float out[kAmbeSamples];
    char err[kAmbeErrorStringSize];
    int errors = 0;

    AmbeDecoderState() { reset(); }
    void reset()
    {
        mbe_initMbeParms(&cur, &prev, &prev_enh);
        std::memset(err, 0, sizeof err);
    }
    // Decodes a 9-byte frame; returns the error string.
    std::string decode(const uint8_t* frame)
    {
        AmbeFrameBits fr;
        ambe_unpack_frame(frame, fr);
        return decode_bits(fr);
    }
    std::string decode_bits(AmbeFrameBits fr)
    {
        mbe_processAmbe3600x2400Framef(out, &errors, err, fr, ambe_d, &cur, &prev, &prev_enh, 3);
        return err;
    }
    double energy() const
    {
        double e = 0.0;
        for (float v : out)
            e += static_cast<double>(v) * v;
        return e;
    }
};

struct AmbeFields {
    int b[9];
};

inline AmbeFields random_fields(std::mt19937& rng, int max_b0 = 119)
{
    AmbeFields f;
    for (int j = 0; j < 9; ++j)
        f.b[j] = static_cast<int>(rng() & ((1u << b_lengths[j]) - 1));
    f.b[0] %= max_b0 + 1;
    return f;
}

inline void frame_from_fields(const AmbeFields& f, uint8_t* frame)
{
    std::memset(frame, 0, kAmbeFrameBytes);
    ambe_pack_frame(f.b, frame);
}

inline void flip_frame_bit(uint8_t* frame, int k)
{
    frame[k / 8] ^= static_cast<uint8_t>(1u << (k % 8));
}
