#include "ambe2450.h"

#include "ambe2450_frame.h"
#include "ambe_tables.h"

#include <cstring>

namespace {

constexpr int kQuality = 3; // unvoiced synthesis quality, as for D-STAR

// The frame's parameters into d.cur: 0 voice (or the silence frame's comfort
// noise), 2 erasure, 3 tone.
int decode_parameters(Ambe2450Decoder& d, const uint8_t* bits)
{
    d.cur.repeat = d.prev.repeat;
    // A tone frame's b0 may fall among the other classes: test it first.
    if (ambe2450_is_tone(bits))
        return kAmbeTone;
    AmbeParams p;
    ambe2450_fields_from_bits(bits, p.b);
    const AmbeClass c = ambe_class(p.b[0]);
    if (c == kAmbeTone || c == kAmbeErasure)
        return c;
    if (c == kAmbeSilence) {
        // Silence: f0 = 1/32, 14 unvoiced harmonics, the rest as for voice.
        ambe_reconstruct_model(p, 1.0f / 32.0f, 14, false, &d.cur, &d.prev, kAmbe2450Tables);
        return 0;
    }
    ambe_reconstruct(p, &d.cur, &d.prev, kAmbe2450Tables);
    return 0;
}

} // namespace

Ambe2450Decoder::Ambe2450Decoder()
{
    mbe_initMbeParms(&cur, &prev, &prev_enhanced);
    std::memset(out, 0, sizeof out);
    std::memset(err_str, 0, sizeof err_str);
}

void ambe2450_decode(Ambe2450Decoder& d, const uint8_t* bits, int errors, int16_t* pcm)
{
    d.errors = errors;
    const int pos = ambe_start_error_string(d.err_str, errors);
    const int result = decode_parameters(d, bits);
    ambe_finish_frame(d.out, errors, d.err_str, pos, result, &d.cur, &d.prev, &d.prev_enhanced, kQuality);
    for (int n = 0; n < kAmbeSamples; ++n)
        pcm[n] = ambe_pcm_sample(d.out[n]);
}
