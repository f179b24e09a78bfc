#include "vocoder_plugin.h"

#include "ambe_frame.h"

#include <cmath>
#include <cstring>


VocoderPlugin::VocoderPlugin()
{
    mbe_initMbeParms(&m_cur, &m_prev, &m_prev_enhanced);
    std::memset(m_err_str, 0, sizeof m_err_str);
    std::memset(m_out, 0, sizeof m_out);
    std::memset(m_ambe_d, 0, sizeof m_ambe_d);
    // Until the first block is coded, a failed quantisation sends the
    // quietest voiced frame.
    std::memset(m_fields, 0, sizeof m_fields);
}

void VocoderPlugin::decode_2400x1200(int16_t* pcm, const uint8_t* frame)
{
    AmbeFrameBits fr;
    ambe_unpack_frame(frame, fr);
    mbe_processAmbe3600x2400Framef(m_out, &m_errors, m_err_str, fr, m_ambe_d, &m_cur, &m_prev,
                                   &m_prev_enhanced, 3);
    for (int n = 0; n < kAmbeSamples; ++n)
        pcm[n] = ambe_pcm_sample(m_out[n]);
}

void VocoderPlugin::encode_2400x1200(const int16_t* pcm, uint8_t* frame)
{
    int16_t frame_vector[IMBE_FRAME_WORDS];
    m_imbe.imbe_encode(frame_vector, pcm);
    int b[9];
    if (encode_ambe(*m_imbe.param(), b, &m_cur, &m_prev, kAmbeGainOffset, m_gain_rule)) {
        std::memcpy(m_fields, b, sizeof m_fields);
    } else {
        // Repeat the last fields and step the records as the far end will.
        ambe_encoder_commit(m_fields, &m_cur, &m_prev);
    }
    ambe_pack_frame(m_fields, frame);
}
