// SPDX-License-Identifier: GPL-3.0-or-later
// System Fusion frame coding of the YSF client: the data-full-rate channel
// (CSD1, CSD2, the V/D mode 1 data channel), the V/D mode 2 data and voice
// channels, the IMBE blocks of voice-full-rate frames and the dongle's bit
// order of AMBE+2 frames.
#include "ysf.h"

#include <cassert>
#include <cstring>

#include "CRCenc.h"
#include "CodingBits.h"
#include "Golay24128.h"
#include "YSFConvolution.h"
#include "chamming.h"
#include "dongle_order.h"
#include "prng_table.h"

using coding_bits::readBit;
using coding_bits::writeBit;

namespace {

// Builds a table by calling f on each index from 0 to N-1. Results are narrowed to 16 bits, so f
// must stay below 65536; the largest value used here is 358.
template <size_t N, typename F> constexpr std::array<uint16_t, N> table(F f)
{
    std::array<uint16_t, N> t{};
    for (size_t i = 0; i < N; ++i) {
        t[i] = static_cast<uint16_t>(f(i));
    }
    return t;
}

constexpr std::array<uint8_t, 20> WHITENING = {0x93, 0xD7, 0x51, 0x21, 0x9C, 0x2F, 0x6C,
                                               0xD0, 0xEF, 0x0F, 0xF8, 0x3D, 0xF1, 0x73,
                                               0x20, 0x94, 0xED, 0x1E, 0x7C, 0xD8};

// Unpacks the 20 whitening bytes into one bit per entry, high bit first: 0x93 gives 1, 0, 0, 1, 0,
// 0, 1, 1. Entries 160 to 179 stay zero, so XOR with them changes nothing.
constexpr std::array<uint8_t, 180> make_scramble()
{
    std::array<uint8_t, 180> s{};
    for (size_t i = 0; i < 160; ++i) {
        s[i] = (WHITENING[i / 8] >> (7 - i % 8)) & 1;
    }
    return s;
}

constexpr int BLOCK = 18;

// XOR with a fixed mask, so a second call restores the data. n must not exceed 20, the length of
// the mask.
void whiten(uint8_t *data, int n)
{
    for (int i = 0; i < n; ++i) {
        data[i] ^= WHITENING[size_t(i)];
    }
}

// n data bytes whitened, with their CRC and a zero byte, convolutionally
// coded (8 n + 20 bits with the tail) and interleaved into `area`: the data
// channels of both frame kinds.
template <size_t N>
void code_channel(const uint8_t *data, int n, const std::array<uint16_t, N> &tab, uint8_t *area)
{
    // Sized for the larger channel: 20 data bytes, 2 of CRC and the zero byte.
    uint8_t buf[23] = {};
    std::memcpy(buf, data, size_t(n));
    whiten(buf, n);
    // The CRC is taken over the whitened bytes, so read_channel has to check it before it removes
    // the whitening.
    CCRC::addCCITT162(buf, unsigned(n + 2));
    buf[n + 2] = 0;
    uint8_t coded[46] = {};
    CYSFConvolution conv;
    conv.start();
    // N counts input bits, each giving two coded bits: 8 * 22 + 4 = 180 for 20 data bytes, 8 * 12
    // + 4 = 100 for 10. The last four come from the zero byte and form the tail.
    conv.encode(buf, coded, uint32_t(N));
    // The two coded bits of one input bit stay adjacent; the table gives the place of the first.
    // With the 9 by 20 table, pair 1 goes to bits 40 and 41 and pair 9 to bits 2 and 3.
    for (size_t i = 0; i < N; ++i) {
        writeBit(area, tab[i], readBit(coded, uint32_t(2 * i)));
        writeBit(area, tab[i] + 1U, readBit(coded, uint32_t(2 * i + 1)));
    }
}

// The inverse of code_channel: false (out untouched) when the CRC fails.
template <size_t N>
bool read_channel(const uint8_t *area, int n, const std::array<uint16_t, N> &tab, uint8_t *out)
{
    CYSFConvolution conv;
    conv.start();
    for (size_t i = 0; i < N; ++i) {
        conv.decode(readBit(area, tab[i]) ? 1 : 0, readBit(area, tab[i] + 1U) ? 1 : 0);
    }
    uint8_t buf[23] = {};
    // Only data and CRC are traced back, 176 or 96 bits; the four tail bits are decoded above but
    // not output.
    conv.chainback(buf, uint32_t(8 * (n + 2)));
    if (!CCRC::checkCCITT162(buf, unsigned(n + 2))) {
        return false;
    }
    whiten(buf, n);
    std::memcpy(out, buf, size_t(n));
    return true;
}

// `len` bytes at `offset` of each of the five blocks, gathered into one
// area, or spread back.
void gather(const uint8_t *blocks, int offset, int len, uint8_t *area)
{
    for (int k = 0; k < 5; ++k) {
        std::memcpy(area + k * len, blocks + k * BLOCK + offset, size_t(len));
    }
}

// The other bytes of each 18-byte block are left alone, so the channels that share a block can be
// written separately.
void spread(const uint8_t *area, int offset, int len, uint8_t *blocks)
{
    for (int k = 0; k < 5; ++k) {
        std::memcpy(blocks + k * BLOCK + offset, area + k * len, size_t(len));
    }
}

// half selects bytes 0 to 8 (0) or 9 to 17 (1) of every block. Neither call disturbs the other
// half, so the order of the two does not matter.
void write_fr(const uint8_t *data, uint8_t *frame, int half)
{
    assert(data != NULL);
    assert(frame != NULL);
    uint8_t area[45] = {};
    code_channel(data, 20, YSF::INTERLEAVE_TABLE_9_20, area);
    spread(area, 9 * half, 9, frame + YSF::BLOCKS);
}

uint32_t bits_value(const uint8_t *bits, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 1) | (bits[i] & 1u);
    }
    return v;
}

void put_value(uint8_t *bits, int n, uint32_t v)
{
    for (int i = 0; i < n; ++i) {
        bits[i] = (v >> (n - 1 - i)) & 1;
    }
}

// Widths of the IMBE words u0 to u7 and their places in the 144-bit block.
constexpr int U_BITS[8] = {12, 12, 12, 12, 11, 11, 11, 7};
// Each start is the previous one plus its coded length: four 23-bit Golay words, three 15-bit
// Hamming words and 7 uncoded bits, 4 * 23 + 3 * 15 + 7 = 144.
constexpr int U_POS[8] = {0, 23, 46, 69, 92, 107, 122, 137};
// Positions 23 to 136 carry the pseudo-noise.
constexpr int PN_FIRST = 23;
constexpr int PN_BITS = 114;

// Applies or removes the noise, as XOR is its own inverse. The seed is the first 12 bits, the data
// part of the u0 codeword, which lies before PN_FIRST and is never masked, so both directions
// derive the same sequence.
void add_noise(uint8_t *bits)
{
    uint8_t pn[PN_BITS];
    YSF::vw_noise(bits_value(bits, 12), pn);
    for (int k = 0; k < PN_BITS; ++k) {
        bits[PN_FIRST + k] ^= pn[k];
    }
}

} // namespace

const uint8_t YSF::YSF_SYNC_BYTES[YSF_SYNC_LENGTH_BYTES] = {0xD4, 0x71, 0xC9, 0x63, 0x4D};
const std::array<uint8_t, 20> YSF::WHITENING_DATA = WHITENING;
const std::array<uint8_t, 180> YSF::scramble_code = make_scramble();
const std::array<uint16_t, 180> YSF::INTERLEAVE_TABLE_9_20 =
    table<180>([](size_t i) { return (i % 9) * 40 + (i / 9) * 2; });
// A step of 40 bits is the 5 bytes one block holds, so five consecutive pairs land in five
// different blocks.
const std::array<uint16_t, 100> YSF::INTERLEAVE_TABLE_5_20 =
    table<100>([](size_t i) { return (i % 5) * 40 + (i / 5) * 2; });
const std::array<uint16_t, 104> YSF::INTERLEAVE_TABLE_26_4 =
    table<104>([](size_t i) { return (i % 26) * 4 + (i / 26); });
// The XOR swaps neighbouring columns on odd j and stays within 0 to 5, so every position is used
// once: j = 0, 1, 24, 25 go to 0, 7, 1, 6.
const std::array<uint16_t, 144> YSF::IMBE_INTERLEAVE =
    table<144>([](size_t j) { return 6 * (j % 24) + ((j / 24) ^ (j % 2)); });

void YSF::writeDataFRModeData1(const uint8_t *data, uint8_t *frame)
{
    write_fr(data, frame, 0);
}

void YSF::writeDataFRModeData2(const uint8_t *data, uint8_t *frame)
{
    write_fr(data, frame, 1);
}

bool YSF::readDataFRModeData1(const uint8_t *frame, uint8_t *out)
{
    assert(frame != NULL);
    return decode_vd1(frame + BLOCKS, out);
}

bool YSF::decode_vd1(const uint8_t *blocks, uint8_t *out)
{
    uint8_t area[45];
    gather(blocks, 0, 9, area);
    return read_channel(area, 20, INTERLEAVE_TABLE_9_20, out);
}

bool YSF::decode_vd2(const uint8_t *blocks, uint8_t *out)
{
    uint8_t area[25];
    gather(blocks, 0, 5, area);
    return read_channel(area, 10, INTERLEAVE_TABLE_5_20, out);
}

void YSF::ysf_scramble(uint8_t *bits, int len)
{
    for (int i = 0; i < len && i < int(scramble_code.size()); ++i) {
        bits[i] ^= scramble_code[size_t(i)];
    }
}

// Bits 0 to 26 are sent three times and bits 27 to 48 once, 81 + 22 = 103 bits. Entry 103 is a
// zero filler that completes 13 bytes. Scrambling comes before interleaving, and read_vd2_voice
// undoes the two in reverse.
void YSF::generate_vch_vd2(const uint8_t *bits, uint8_t *vch)
{
    uint8_t tripled[104] = {};
    for (int i = 0; i < 27; ++i) {
        tripled[3 * i] = tripled[3 * i + 1] = tripled[3 * i + 2] = bits[i] & 1;
    }
    for (int i = 27; i < 49; ++i) {
        tripled[81 + i - 27] = bits[i] & 1;
    }
    ysf_scramble(tripled, 104);
    std::memset(vch, 0, 13);
    // Output position 4 m + j takes input position 26 j + m.
    for (int i = 0; i < 104; ++i) {
        writeBit(vch, INTERLEAVE_TABLE_26_4[size_t(i)], tripled[i] != 0);
    }
}

// Fills bytes 30 to 119 of the frame, each block holding 5 bytes of data channel and 13 of voice;
// the sync and FICH before them are not touched.
void YSF::writeVDMode2Data(uint8_t *frame, const uint8_t *dch, const uint8_t *ambe,
                           bool dongle)
{
    assert(frame != NULL);
    uint8_t area[25] = {};
    code_channel(dch, 10, INTERLEAVE_TABLE_5_20, area);
    uint8_t *blocks = frame + BLOCKS;
    spread(area, 0, 5, blocks);
    for (int k = 0; k < 5; ++k) {
        uint8_t f[7];
        // The reordering works on a copy because the caller's ambe buffer is const.
        std::memcpy(f, ambe + 7 * k, 7);
        if (dongle) {
            dongle_order::to_network(f);
        }
        uint8_t bits[49];
        for (int i = 0; i < 49; ++i) {
            bits[i] = dongle_order::frame_bit(f, i) ? 1 : 0;
        }
        uint8_t vch[13];
        generate_vch_vd2(bits, vch);
        std::memcpy(blocks + k * BLOCK + 5, vch, 13);
    }
}

void YSF::read_vd2_voice(const uint8_t *frame, uint8_t *ambe)
{
    assert(frame != NULL);
    for (int k = 0; k < 5; ++k) {
        uint8_t vch[13] = {};
        for (int i = 0; i < 104; ++i) {
            // 280 is the first voice bit: 30 bytes before the blocks plus 5 of data channel, times
            // 8. Each block adds 144 bits.
            writeBit(vch, uint32_t(i),
                     readBit(frame, uint32_t(280 + 144 * k + INTERLEAVE_TABLE_26_4[size_t(i)])));
        }
        // Same mask as ysf_scramble, applied to packed bytes instead of single-bit entries.
        whiten(vch, 13);
        uint8_t *out = ambe + 7 * k;
        std::memset(out, 0, 7);
        // The middle copy of each tripled bit, then the 22 single ones.
        for (int i = 0; i < 27; ++i) {
            writeBit(out, uint32_t(i), readBit(vch, uint32_t(3 * i + 1)));
        }
        for (int i = 27; i < 49; ++i) {
            writeBit(out, uint32_t(i), readBit(vch, uint32_t(81 + i - 27)));
        }
    }
}

// The generator is stepped before each output, so the seed itself yields no bit; bit 15 of each
// new state is taken.
void YSF::vw_noise(uint32_t u0, uint8_t *bits)
{
    uint32_t p = 16 * u0;
    for (int k = 0; k < PN_BITS; ++k) {
        p = prng_next(p);
        bits[k] = (p >> 15) & 1;
    }
}

void YSF::encode_imbe(uint8_t *block, const uint8_t *imbe)
{
    assert(block != NULL);
    assert(imbe != NULL);
    uint32_t u[8];
    int pos = 0;
    // Splits the 11 bytes into the eight words, high bit first; the widths add up to exactly 88
    // bits.
    for (int w = 0; w < 8; ++w) {
        u[w] = 0;
        for (int i = 0; i < U_BITS[w]; ++i, ++pos) {
            u[w] = (u[w] << 1) | (readBit(imbe, uint32_t(pos)) ? 1u : 0u);
        }
    }
    uint8_t bits[144] = {};
    for (int w = 0; w < 4; ++w) {
        // The shift drops the lowest bit of the returned value and leaves the 23-bit codeword,
        // data first.
        put_value(bits + U_POS[w], 23, CGolay24128::encode23127(u[w]) >> 1);
    }
    for (int w = 4; w < 7; ++w) {
        bool h[15] = {};
        for (int i = 0; i < 11; ++i) {
            h[i] = ((u[w] >> (10 - i)) & 1) != 0;
        }
        CHamming::encode15113_1(h);
        for (int i = 0; i < 15; ++i) {
            bits[U_POS[w] + i] = h[i] ? 1 : 0;
        }
    }
    put_value(bits + U_POS[7], 7, u[7]);
    // Must follow all the coding, since the noise also covers the parity bits of u1 to u6, and
    // precede the interleaving, since its positions are those before interleaving.
    add_noise(bits);
    std::memset(block, 0, BLOCK);
    for (int j = 0; j < 144; ++j) {
        writeBit(block, IMBE_INTERLEAVE[size_t(j)], bits[j] != 0);
    }
}

// Undoes encode_imbe backwards: deinterleave, remove the noise, then copy the leading data bits of
// each word. Parity bits are not copied or used.
void YSF::decode_imbe(const uint8_t *block, uint8_t *imbe)
{
    uint8_t bits[144];
    for (int j = 0; j < 144; ++j) {
        bits[j] = readBit(block, IMBE_INTERLEAVE[size_t(j)]) ? 1 : 0;
    }
    add_noise(bits);
    std::memset(imbe, 0, 11);
    int pos = 0;
    for (int w = 0; w < 8; ++w) {
        for (int i = 0; i < U_BITS[w]; ++i, ++pos) {
            writeBit(imbe, uint32_t(pos), bits[U_POS[w] + i] != 0);
        }
    }
}

void YSF::interleave(uint8_t *frame)
{
    dongle_order::to_dongle(frame);
}

// Every case yields 10 bytes, the amount writeVDMode2Data reads from its dch argument. Any number
// outside 0 to 5 gets the fixed bytes.
QByteArray YSF::dch_text(int fn, const QString &callsign)
{
    switch (fn) {
    case 0:
        return QByteArray(10, '*');
    case 1:
    case 2:
    case 3:
        return callsign_field(callsign);
    case 4:
    case 5:
        return QByteArray(10, ' ');
    default:
        return QByteArray::fromHex("0122615F2B0311000000");
    }
}
