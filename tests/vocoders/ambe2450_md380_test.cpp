// The md380 entry points: one process-wide AMBE+2 encoder and decoder, each
// behind its own lock. They are checked against local twins: a codec of each
// direction that is fed what the process-wide one is fed, in the same order
// and from the same noise generator state, and so holds the same state. Both start
// fresh with the process; the first test decodes first, so it compares the
// entry points with a fresh decoder. A test that leaves the process-wide
// decoder in an unknown state resets it, and the twin, with an erasure frame
// (which resets the decoder's records).

#include "ambe2450_testutil.h"
#include "md380.h"
#include "raw_samples.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;
using speech_measures::Samples;

const std::string kVectors = std::string(CORVANTIS_VOCODER_VECTORS) + "/";

struct Twins {
    Ambe2450Encoder enc;
    Ambe2450Decoder dec;
};

Twins& twins()
{
    static Twins t;
    return t;
}

Frames read_frames(const char* file, size_t bytes)
{
    const Frames frames = speech_measures::read_hex_frames(kVectors + "ambe2/" + file, bytes);
    EXPECT_EQ(frames.size(), 72u) << file;
    return frames;
}

Samples read_input()
{
    Samples s;
    EXPECT_TRUE(read_all((kVectors + "input/alsa_front_center.raw").c_str(), s));
    EXPECT_EQ(s.size(), 72u * kAmbeSamples);
    return s;
}

// The frames through md380_decode (7 bytes) or md380_decode_fec (9 bytes).
Samples decode_process(const Frames& frames, unsigned seed)
{
    mbe_srand(seed);
    Samples out(frames.size() * kAmbeSamples);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].size() == kAmbe2450FecBytes)
            md380_decode_fec(frames[i].data(), &out[i * kAmbeSamples]);
        else
            md380_decode(frames[i].data(), &out[i * kAmbeSamples]);
    }
    return out;
}

// The same frames through the twin decoder.
Samples decode_twin(const Frames& frames, unsigned seed)
{
    mbe_srand(seed);
    Samples out(frames.size() * kAmbeSamples);
    for (size_t i = 0; i < frames.size(); ++i) {
        uint8_t bits[kAmbe2450Bits];
        int errors = 0;
        if (frames[i].size() == kAmbe2450FecBytes)
            errors = ambe2450_fec_decode(frames[i].data(), bits);
        else
            ambe2450_bits_from_frame(frames[i].data(), bits);
        ambe2450_decode(twins().dec, bits, errors, &out[i * kAmbeSamples]);
    }
    return out;
}

// An erasure frame (b0 = 120) through both decoders: both back to fresh.
void reset_decoders()
{
    Fields9 b{};
    b[0] = 120;
    uint8_t frame[kAmbe2450FrameBytes];
    ambe2450_frame_from_bits(bits_of_fields(b).data(), frame);
    const Frames erasure{std::vector<uint8_t>(frame, frame + kAmbe2450FrameBytes)};
    decode_process(erasure, 1);
    decode_twin(erasure, 1);
    ASSERT_TRUE(is_fresh(twins().dec));
}

TEST(Md380, DecodeEntryPointsAreTheDecoderFromAFreshState)
{
    // Defined first, so the twin is fresh here unless the tests are shuffled.
    if (!is_fresh(twins().dec))
        std::printf("not the first test to decode: compared from the state the earlier tests left\n");
    // Both vector forms, one after the other, on one continuing state.
    for (const auto& form : {std::make_pair("alsa_front_center.49bit.frames", kAmbe2450FrameBytes),
                             std::make_pair("alsa_front_center.frames", kAmbe2450FecBytes)}) {
        const Frames frames = read_frames(form.first, form.second);
        const Samples got = decode_process(frames, 1);
        EXPECT_EQ(got, decode_twin(frames, 1)) << form.first;
    }
    // The 9-byte frames with 0 to 6 bit errors in A and B: what the error
    // correction counts reaches the repeat and mute rule.
    Frames damaged = read_frames("alsa_front_center.frames", kAmbe2450FecBytes);
    for (size_t i = 0; i < damaged.size(); ++i) {
        const int n = static_cast<int>(i % 7);
        for (int k = 0; k < n; ++k)
            flip_position(damaged[i].data(), k < 3 ? A_TABLE[4 * k] : B_TABLE[4 * (k - 3)]);
    }
    EXPECT_EQ(decode_process(damaged, 1), decode_twin(damaged, 1));
}

TEST(Md380, InitReturnsZeroAndKeepsTheState)
{
    const Frames frames = read_frames("alsa_front_center.49bit.frames", kAmbe2450FrameBytes);
    const Frames first(frames.begin(), frames.begin() + 36), second(frames.begin() + 36, frames.end());
    EXPECT_EQ(md380_init(), 0);
    EXPECT_EQ(decode_process(first, 3), decode_twin(first, 3));
    EXPECT_EQ(md380_init(), 0);
    EXPECT_EQ(decode_process(second, 4), decode_twin(second, 4));
}

// Each block is encoded through one of the two entry points in turn, into a
// buffer filled with 0xFF: the 7-byte frame is the twin encoder's 49 bits,
// the 9-byte frame is their error protection and decodes to them with no
// error to correct. Decoded in the same order through the two decode entry
// points, the frames play as the twin decoder plays the bits.
TEST(Md380, BothFramingsCarryTheSameBits)
{
    const Samples input = read_input();
    Frames frames;
    for (size_t i = 0; i * kAmbeSamples < input.size(); ++i) {
        const int16_t* block = &input[i * kAmbeSamples];
        uint8_t bits[kAmbe2450Bits];
        ambe2450_encode(twins().enc, block, bits);
        const bool fec = i % 2 == 1;
        std::vector<uint8_t> frame(fec ? kAmbe2450FecBytes : kAmbe2450FrameBytes, 0xFF);
        std::vector<uint8_t> expected(frame.size());
        if (fec) {
            md380_encode_fec(frame.data(), block);
            ambe2450_fec_encode(bits, expected.data());
            uint8_t carried[kAmbe2450Bits];
            EXPECT_EQ(ambe2450_fec_decode(frame.data(), carried), 0) << i;
            EXPECT_EQ(std::memcmp(carried, bits, sizeof bits), 0) << i;
        } else {
            md380_encode(frame.data(), block);
            ambe2450_frame_from_bits(bits, expected.data());
        }
        EXPECT_EQ(frame, expected) << i;
        frames.push_back(frame);
    }
    EXPECT_EQ(decode_process(frames, 2), decode_twin(frames, 2));
}

// Concurrent calls: the lock makes each call atomic. One thread decoding
// while another encodes gets what the twin gets decoding alone, and the
// encoding thread the twin encoder's frames; with two decoding threads, the
// one that sends only erasures gets only zeros whatever the other decodes in
// between. (The decoding thread's noise comes from its own generator, seeded
// as the twin's.) Run under the sanitizers.
TEST(Md380, ConcurrentCallsAreAtomic)
{
    const Frames speech = read_frames("alsa_front_center.49bit.frames", kAmbe2450FrameBytes);
    const Samples input = read_input();
    constexpr int kPasses = 3;
    const size_t blocks = input.size() / kAmbeSamples;

    auto encode_all = [&](Frames& out) {
        for (int pass = 0; pass < kPasses; ++pass)
            for (size_t i = 0; i < blocks; ++i) {
                std::vector<uint8_t> frame(kAmbe2450FrameBytes);
                md380_encode(frame.data(), &input[i * kAmbeSamples]);
                out.push_back(frame);
            }
    };
    auto expect_twin_encoded = [&](const Frames& got) {
        ASSERT_EQ(got.size(), kPasses * blocks);
        for (size_t k = 0; k < got.size(); ++k) {
            uint8_t bits[kAmbe2450Bits], expected[kAmbe2450FrameBytes];
            ambe2450_encode(twins().enc, &input[(k % blocks) * kAmbeSamples], bits);
            ambe2450_frame_from_bits(bits, expected);
            ASSERT_EQ(std::memcmp(got[k].data(), expected, sizeof expected), 0) << k;
        }
    };

    reset_decoders();
    {
        Frames encoded;
        Samples decoded;
        std::thread encoder([&] { encode_all(encoded); });
        std::thread decoder([&] {
            mbe_srand(7); // the noise generator is the thread's own
            for (int pass = 0; pass < kPasses; ++pass) {
                Samples out(speech.size() * kAmbeSamples);
                for (size_t i = 0; i < speech.size(); ++i)
                    md380_decode(speech[i].data(), &out[i * kAmbeSamples]);
                decoded.insert(decoded.end(), out.begin(), out.end());
            }
        });
        encoder.join();
        decoder.join();
        Frames all;
        for (int pass = 0; pass < kPasses; ++pass)
            all.insert(all.end(), speech.begin(), speech.end());
        EXPECT_EQ(decoded, decode_twin(all, 7));
        expect_twin_encoded(encoded);
    }
    {
        Fields9 b{};
        b[0] = 121;
        uint8_t erasure[kAmbe2450FrameBytes];
        ambe2450_frame_from_bits(bits_of_fields(b).data(), erasure);
        Frames encoded;
        long loud_erasure_samples = 0;
        int speech_frames = 0;
        std::thread encoder([&] { encode_all(encoded); });
        std::thread erasures([&] {
            for (size_t k = 0; k < kPasses * speech.size(); ++k) {
                int16_t pcm[kAmbeSamples];
                md380_decode(erasure, pcm);
                for (int16_t v : pcm)
                    loud_erasure_samples += v != 0;
            }
        });
        std::thread voice([&] {
            for (int pass = 0; pass < kPasses; ++pass)
                for (const auto& f : speech) {
                    int16_t pcm[kAmbeSamples];
                    md380_decode(f.data(), pcm);
                    ++speech_frames;
                }
        });
        encoder.join();
        erasures.join();
        voice.join();
        EXPECT_EQ(loud_erasure_samples, 0);
        EXPECT_EQ(speech_frames, kPasses * static_cast<int>(speech.size()));
        expect_twin_encoded(encoded);
    }
    reset_decoders();
}

} // namespace
