// Codes a raw file of 8 kHz signed 16-bit mono samples (host byte order)
// frame by frame through one of the software AMBE codecs and writes the
// decoded samples:
//   ambe_codec_tool CODEC IN.raw OUT.raw
// CODEC is one of
//   ambe               D-STAR, 9-byte frames;
//   ambe-direct-gain   the same with the gain index picked nearest the target
//                      without the decoder's prediction (to compare the rules);
//   ambe2450           AMBE+2, 7-byte frames through md380_encode/md380_decode;
//   ambe2450-fec       AMBE+2, 9-byte protected frames through
//                      md380_encode_fec/md380_decode_fec;
//   ambe2450-ref-gain  AMBE+2, 7-byte frames from an encoder with the gain
//                      adjustment the reference vectors were made with (3.0).
// A short last block is zero-padded. Encoder and decoder are separate
// stations.

#include "ambe2450.h"
#include "ambe2450_frame.h"
#include "md380.h"
#include "vocoder_plugin.h"

#include "raw_samples.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gain adjustment the reference vectors' encoder was set to.
constexpr float kReferenceGainOffset = 3.0f;

// Codes one 160-sample block in place.
using BlockCoder = std::function<void(int16_t*)>;

BlockCoder dstar(bool direct_gain)
{
    auto enc = std::make_shared<VocoderPlugin>();
    auto dec = std::make_shared<VocoderPlugin>();
    if (direct_gain)
        enc->set_gain_rule(AmbeGainRule::Direct);
    return [enc, dec](int16_t* block) {
        uint8_t frame[9] = {};
        enc->encode_2400x1200(block, frame);
        dec->decode_2400x1200(block, frame);
    };
}

BlockCoder ambe2450_ref_gain()
{
    auto enc = std::make_shared<Ambe2450Encoder>();
    auto dec = std::make_shared<Ambe2450Decoder>();
    enc->gain_offset = kReferenceGainOffset;
    return [enc, dec](int16_t* block) {
        uint8_t bits[kAmbe2450Bits];
        ambe2450_encode(*enc, block, bits);
        ambe2450_decode(*dec, bits, 0, block);
    };
}

BlockCoder coder(const std::string& codec)
{
    if (codec == "ambe" || codec == "ambe-direct-gain")
        return dstar(codec == "ambe-direct-gain");
    if (codec == "ambe2450")
        return [](int16_t* block) {
            uint8_t frame[kAmbe2450FrameBytes];
            md380_encode(frame, block);
            md380_decode(frame, block);
        };
    if (codec == "ambe2450-fec")
        return [](int16_t* block) {
            uint8_t frame[kAmbe2450FecBytes];
            md380_encode_fec(frame, block);
            md380_decode_fec(frame, block);
        };
    if (codec == "ambe2450-ref-gain")
        return ambe2450_ref_gain();
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const BlockCoder code = argc == 4 ? coder(argv[1]) : nullptr;
    if (!code) {
        std::fprintf(stderr, "usage: %s ambe|ambe-direct-gain|ambe2450|ambe2450-fec|ambe2450-ref-gain IN.raw OUT.raw\n",
                     argv[0]);
        return 2;
    }
    std::vector<int16_t> in, out;
    if (!read_all(argv[2], in)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    md380_init();
    for (size_t pos = 0; pos < in.size(); pos += 160) {
        int16_t block[160] = {};
        const size_t n = in.size() - pos < 160 ? in.size() - pos : 160;
        std::memcpy(block, in.data() + pos, n * sizeof(int16_t));
        code(block);
        out.insert(out.end(), block, block + 160);
    }
    if (!write_all(argv[3], out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
