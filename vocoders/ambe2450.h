#pragma once

// Software AMBE+2 (3600x2450) codec: the analysis, quantiser, reconstruction,
// enhancement and synthesis of the D-STAR codec, driven by the AMBE+2 tables
// and its own frame classes. Output samples follow the network's integer
// convention (float synthesis times 7, limited to +-32760, truncated).

#include "ambe_decoder.h"
#include "imbe_vocoder.h"

#include <cstdint>

struct Ambe2450Decoder {
    mbe_parameters cur, prev, prev_enhanced;
    float out[kAmbeSamples];
    char err_str[kAmbeErrorStringSize];
    int errors = 0;
    Ambe2450Decoder();
};

// Decodes the 49 voice bits (one per byte) of one frame into 160 samples;
// errors is the number of bits the frame's FEC corrected (0 for a frame
// without FEC), which drives the repeat and mute rule.
void ambe2450_decode(Ambe2450Decoder& d, const uint8_t* bits, int errors, int16_t* pcm);

// Gain adjustment (log2 units) off the encoder's gain target: the 0.05 step at
// which tools/ambe_quality.py measures our frames decoding at the input's level.
constexpr float kAmbe2450GainOffset = 3.65f;

struct Ambe2450Encoder {
    imbe_vocoder imbe;
    mbe_parameters cur, prev;
    int fields[9]; // b0..b8 of the last frame sent (b0 0..119)
    float gain_offset = kAmbe2450GainOffset; // other values only to compare settings
    Ambe2450Encoder();
};

// Encodes 160 samples into the 49 voice bits (one per byte) of one frame:
// the IMBE analysis re-quantised with the AMBE+2 tables. When the pitch lies
// outside the quantiser's lookup the last frame's fields are sent again.
void ambe2450_encode(Ambe2450Encoder& e, const int16_t* pcm, uint8_t* bits);
