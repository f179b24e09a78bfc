// Codes a raw file of 8 kHz signed 16-bit mono samples (host byte order)
// through the software D-STAR vocoder, frame by frame over 9-byte frames, and
// writes the decoded samples:
//   ambe_codec_tool ambe|ambe-direct-gain IN.raw OUT.raw
// "ambe-direct-gain" picks the gain index nearest the target without the
// decoder's prediction (for comparison of the two rules). A short last block
// is zero-padded. Encoder and decoder are separate stations.

#include "vocoder_plugin.h"

#include "raw_samples.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "ambe") != 0 && std::strcmp(argv[1], "ambe-direct-gain") != 0)) {
        std::fprintf(stderr, "usage: %s ambe|ambe-direct-gain IN.raw OUT.raw\n", argv[0]);
        return 2;
    }
    std::vector<int16_t> in, out;
    if (!read_all(argv[2], in)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    VocoderPlugin enc, dec;
    if (std::strcmp(argv[1], "ambe-direct-gain") == 0)
        enc.set_gain_rule(AmbeGainRule::Direct);
    for (size_t pos = 0; pos < in.size(); pos += 160) {
        int16_t block[160] = {};
        const size_t n = in.size() - pos < 160 ? in.size() - pos : 160;
        std::memcpy(block, in.data() + pos, n * sizeof(int16_t));
        uint8_t frame[9] = {};
        enc.encode_2400x1200(block, frame);
        dec.decode_2400x1200(block, frame);
        out.insert(out.end(), block, block + 160);
    }
    if (!write_all(argv[3], out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
