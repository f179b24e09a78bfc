#pragma once

// Software D-STAR vocoder: decodes 9-byte AMBE 3600x2400 frames to 160
// samples and encodes 160 samples into such frames by IMBE analysis and AMBE
// re-quantisation. The frame records are shared by both directions.

#include "ambe_decoder.h"
#include "ambe_encoder.h"
#include "imbe_vocoder.h"

#include <cstdint>

class VocoderPlugin {
public:
    VocoderPlugin();
    VocoderPlugin(const VocoderPlugin&) = delete;
    VocoderPlugin& operator=(const VocoderPlugin&) = delete;

    // Decodes one 9-byte frame into 160 samples at the level the network's
    // other decoders play.
    void decode_2400x1200(int16_t* pcm, const uint8_t* frame);
    // Encodes 160 samples; the frame bits are ORed into the 9 bytes, which
    // the caller clears first.
    void encode_2400x1200(const int16_t* pcm, uint8_t* frame);

    // Bit errors corrected in the last decoded frame and its error string.
    int errors() const { return m_errors; }
    const char* error_string() const { return m_err_str; }
    // The nine field values of the last encoded frame.
    const int* last_fields() const { return m_fields; }

    void set_gain_rule(AmbeGainRule rule) { m_gain_rule = rule; }

private:
    imbe_vocoder m_imbe;
    mbe_parameters m_cur;
    mbe_parameters m_prev;
    mbe_parameters m_prev_enhanced;
    int m_errors = 0;
    char m_err_str[kAmbeErrorStringSize];
    float m_out[kAmbeSamples];
    uint8_t m_ambe_d[kAmbeVoiceBits];
    int m_fields[9];
    AmbeGainRule m_gain_rule = AmbeGainRule::Predicted;
};
