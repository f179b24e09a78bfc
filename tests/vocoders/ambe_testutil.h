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

// The frame model of two records: fundamental, harmonics, gain, and each
// harmonic's log2 amplitude and voicing.
inline bool same_model(const mbe_parameters& a, const mbe_parameters& b)
{
    if (a.w0 != b.w0 || a.L != b.L || a.gamma != b.gamma)
        return false;
    for (int l = 1; l <= a.L; ++l)
        if (a.log2_amp[l] != b.log2_amp[l] || a.vuv[l] != b.vuv[l])
            return false;
    return true;
}

// Whether the three records are, byte for byte, as initialisation leaves them.
inline bool records_initial(const mbe_parameters& cur, const mbe_parameters& prev,
                            const mbe_parameters& prev_enhanced)
{
    mbe_parameters c, p, e;
    mbe_initMbeParms(&c, &p, &e);
    return std::memcmp(&prev, &p, sizeof p) == 0 && std::memcmp(&cur, &c, sizeof c) == 0 &&
           std::memcmp(&prev_enhanced, &e, sizeof e) == 0;
}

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
