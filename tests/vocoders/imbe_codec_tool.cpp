// Codes a raw file of 8 kHz signed 16-bit mono samples (host byte order)
// through a vocoder and writes the decoded samples:
//   imbe_codec_tool imbe|codec2 IN.raw OUT.raw
// The input is processed in 20 ms blocks (a short last block is zero-padded).
// Codec 2 runs at 3200 bit/s as a reference codec.
#include "imbe_vocoder.h"

#ifdef IMBE_TOOL_HAVE_CODEC2
#include <codec2/codec2.h>
#endif

#include "raw_samples.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Appends whole blocks only, so the output length is the input length rounded up to a multiple of
// IMBE_FRAME_SAMPLES; empty input gives empty output.
void code_imbe(const std::vector<int16_t> &in, std::vector<int16_t> &out)
{
    // The encoder and decoder are separate objects, so the decoder sees nothing but the packed
    // frames, and both live across the loop to carry their state from block to block.
    imbe_vocoder enc, dec;
    for (size_t pos = 0; pos < in.size(); pos += IMBE_FRAME_SAMPLES) {
        int16_t block[IMBE_FRAME_SAMPLES] = {};
        size_t n = in.size() - pos < IMBE_FRAME_SAMPLES ? in.size() - pos : IMBE_FRAME_SAMPLES;
        std::memcpy(block, in.data() + pos, n * sizeof(int16_t));
        uint8_t frame[IMBE_FRAME_BYTES];
        enc.encode_4400(block, frame);
        // The decoder overwrites the block that was just encoded, so this call has to come after
        // encode_4400.
        dec.decode_4400(block, frame);
        out.insert(out.end(), block, block + IMBE_FRAME_SAMPLES);
    }
}

#ifdef IMBE_TOOL_HAVE_CODEC2
bool code_codec2(const std::vector<int16_t> &in, std::vector<int16_t> &out)
{
    // One codec2 state serves both directions here, unlike the two objects in code_imbe.
    CODEC2 *c2 = codec2_create(CODEC2_MODE_3200);
    if (!c2)
        return false;
    const int spf = codec2_samples_per_frame(c2);
    // The bit count is rounded up to whole bytes: 64 bits need 8 bytes, 65 would need 9.
    std::vector<unsigned char> bits((codec2_bits_per_frame(c2) + 7) / 8);
    std::vector<short> block(spf);
    for (size_t pos = 0; pos < in.size(); pos += spf) {
        // The buffer still holds the previous decoded block, so it is cleared to make the tail of
        // a short last block silent.
        std::fill(block.begin(), block.end(), 0);
        for (int i = 0; i < spf && pos + i < in.size(); i++)
            block[i] = in[pos + i];
        codec2_encode(c2, bits.data(), block.data());
        codec2_decode(c2, block.data(), bits.data());
        out.insert(out.end(), block.begin(), block.end());
    }
    codec2_destroy(c2);
    return true;
}
#endif

} // namespace

// Exits with 2 for a wrong argument count or codec name and 1 for a file or codec failure. The
// input is read before the codec name is checked, so an unreadable file is reported first.
int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s imbe|codec2 IN.raw OUT.raw\n", argv[0]);
        return 2;
    }
    std::vector<int16_t> in, out;
    if (!read_all(argv[2], in)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    if (std::strcmp(argv[1], "imbe") == 0) {
        code_imbe(in, out);
#ifdef IMBE_TOOL_HAVE_CODEC2
    } else if (std::strcmp(argv[1], "codec2") == 0) {
        if (!code_codec2(in, out)) {
            std::fprintf(stderr, "codec2_create failed\n");
            return 1;
        }
#endif
    } else {
        // In a build without IMBE_TOOL_HAVE_CODEC2 the name codec2 ends up here too.
        std::fprintf(stderr, "unknown codec %s\n", argv[1]);
        return 2;
    }
    if (!write_all(argv[3], out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
