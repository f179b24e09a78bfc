// SPDX-License-Identifier: GPL-3.0-or-later
// DMR burst coding: AMBE placement, sync patterns, EMB, embedded LC, voice LC
// header and terminator, and the modem frames that carry a burst.
#include "dmr.h"

#include <array>
#include <cstring>

#include "CRCenc.h"
#include "cgolay2087.h"
#include "chamming.h"
#include "crs129.h"

namespace {

// The QR (16,7,6) code words of the seven EMB information bits: the XOR of
// one generator row per bit that is set.
constexpr std::array<uint32_t, 128> make_qr1676()
{
    // Row b has its information bit at position 9 + b and nine check bits below, so a code word
    // keeps i in its top seven bits. For i = 3 the entry is 0x0273 ^ 0x04E5 = 0x0696, and 0x0696
    // >> 9 is 3 again.
    constexpr uint32_t rows[7] = {0x0273, 0x04E5, 0x09C9, 0x11E2, 0x21B7, 0x411E, 0x804F};
    std::array<uint32_t, 128> t{};
    for (uint32_t i = 0; i < 128; ++i) {
        for (int b = 0; b < 7; ++b) {
            if (i & (1u << b)) {
                t[i] ^= rows[b];
            }
        }
    }
    return t;
}

// The seven bytes 13 to 19 of a burst take a sync pattern under SYNC_MASK.
void add_sync(uint8_t *burst, const uint8_t *pattern)
{
    for (int i = 0; i < 7; ++i) {
        // The pattern is ORed in as it is, so it must have no bits outside SYNC_MASK. The outer
        // halves of bytes 13 and 19 survive, as they hold voice or slot type bits.
        burst[13 + i] = static_cast<uint8_t>((burst[13 + i] & ~DMR::SYNC_MASK[i]) | pattern[i]);
    }
}

} // namespace

const uint8_t DMR::MS_SOURCED_AUDIO_SYNC[7] = {0x07, 0xF7, 0xD5, 0xDD, 0x57, 0xDF, 0xD0};
const uint8_t DMR::MS_SOURCED_DATA_SYNC[7] = {0x0D, 0x5D, 0x7F, 0x77, 0xFD, 0x75, 0x70};
const uint8_t DMR::SYNC_MASK[7] = {0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};

const std::array<uint32_t, 128> DMR::ENCODING_TABLE_1676 = make_qr1676();

// The 216 voice bits split into two halves of 108 that share ambe[13]. Bytes 14 to 18 are not
// written, but the lower half of byte 13 and the upper half of byte 19 become zero, so sync or EMB
// has to be added after the voice.
void DMR::ambe_to_burst(const uint8_t *ambe, uint8_t *burst)
{
    std::memcpy(burst, ambe, 13);
    burst[13] = static_cast<uint8_t>(ambe[13] & 0xF0);
    burst[19] = static_cast<uint8_t>(ambe[13] & 0x0F);
    std::memcpy(burst + 20, ambe + 14, 13);
}

void DMR::burst_to_ambe(const uint8_t *burst, uint8_t *ambe)
{
    std::memcpy(ambe, burst, 14);
    ambe[13] = static_cast<uint8_t>((burst[13] & 0xF0) | (burst[19] & 0x0F));
    std::memcpy(ambe + 14, burst + 20, 13);
}

QByteArray DMR::modem_frame(uint8_t type, const uint8_t *burst)
{
    QByteArray f(4, '\0');
    f[0] = static_cast<char>(0xE0);
    f[1] = static_cast<char>(MODEM_FRAME_SIZE);
    f[2] = static_cast<char>(0x1A); // slot 2 data
    f[3] = static_cast<char>(type);
    f.append(reinterpret_cast<const char *>(burst), BURST_SIZE);
    return f;
}

// Flags 0x21 give 0x41 and 0x22 give 0x42; 0x23 also gives 0x42 because the terminator bit is
// tested first. Voice flags 0x83 give 3, while sequence 0 gives the audio sync type.
uint8_t DMR::modem_type(uint8_t flags)
{
    if (flags & 0x20) {
        // Data: bit tests of the data type, not comparisons.
        if (flags & 0x02) {
            return DMR_SYNC_DATA | DT_TERMINATOR_WITH_LC;
        }
        if (flags & 0x01) {
            return DMR_SYNC_DATA | DT_VOICE_LC_HEADER;
        }
        return 0;
    }
    const uint8_t seq = flags & 0x0F;
    return seq ? seq : DMR_SYNC_AUDIO;
}

// The client always passes bs false: the station is a mobile station. The
// base-station patterns are not carried.
void DMR::addDMRDataSync(uint8_t *burst, bool)
{
    add_sync(burst, MS_SOURCED_DATA_SYNC);
}

void DMR::addDMRAudioSync(uint8_t *burst, bool)
{
    add_sync(burst, MS_SOURCED_AUDIO_SYNC);
}

void DMR::encode_header(uint8_t type)
{
    addDMRDataSync(tx_burst(), false);
    // Must be set before full_lc_encode, whose get_slot_data puts the low half of m_dmrtype into
    // the slot type.
    m_dmrtype = type;
    full_lc_encode(tx_burst(), type);
}

void DMR::get_eot()
{
    encode_header(DT_TERMINATOR_WITH_LC);
    m_dmrcnt = 0;
}

void DMR::encode_data()
{
    uint8_t *burst = tx_burst();
    // m_dmrcnt has to be at least 1 here: counts 1 to 6 give positions 0 to 5, and 7 is a sync
    // burst again. Position 0 must come first in an over, since it fills m_embedded for positions
    // 1 to 4.
    const uint8_t p = static_cast<uint8_t>((m_dmrcnt - 1) % 6);
    m_voice_seq = p;
    if (p == 0) {
        m_dmrtype = DT_VOICE_SYNC;
        addDMRAudioSync(burst, false);
        // A destination or call-type change during an over reaches the
        // embedded LC at the next sync burst.
        encode_embedded_data();
    } else {
        m_dmrtype = DT_VOICE;
        get_emb_data(burst, get_embedded_data(burst, p));
    }
}

void DMR::full_lc_encode(uint8_t *burst, uint8_t type)
{
    uint8_t lc[12] = {};
    lc_get_data(lc);
    uint8_t parity[3];
    CRS129::encode(lc, 9, parity);
    const uint8_t mask = crc_mask(type);
    // The parity bytes go in last one first, each under the same mask, so header and terminator of
    // one LC differ in all three.
    lc[9] = static_cast<uint8_t>(parity[2] ^ mask);
    lc[10] = static_cast<uint8_t>(parity[1] ^ mask);
    lc[11] = static_cast<uint8_t>(parity[0] ^ mask);
    get_slot_data(burst);
    m_bptc.encode(lc, burst);
}

// The 20-bit Golay word is split into ten bits on either side of the sync, and the masks keep the
// neighbouring bits. With m_cc 1 and type 1, g[0] is 0x11: byte 12 ends in 000100 and byte 13
// starts with 01.
void DMR::get_slot_data(uint8_t *burst)
{
    uint8_t g[3] = {static_cast<uint8_t>((m_cc << 4) | (m_dmrtype & 0x0F)), 0, 0};
    CGolay2087::encode(g);
    burst[12] = static_cast<uint8_t>((burst[12] & 0xC0) | (g[0] >> 2));
    burst[13] = static_cast<uint8_t>((burst[13] & 0x0F) | ((g[0] << 6) & 0xC0) | ((g[1] >> 2) & 0x30));
    burst[19] = static_cast<uint8_t>((burst[19] & 0xF0) | ((g[1] >> 2) & 0x0F));
    burst[20] = static_cast<uint8_t>((burst[20] & 0x03) | ((g[1] << 6) & 0xC0) | ((g[2] >> 2) & 0x3C));
}

// Bytes 1 and 2 are not written, so the caller passes a zeroed buffer. Ids are cut to their low 24
// bits.
void DMR::lc_get_data(uint8_t *lc) const
{
    lc[0] = static_cast<uint8_t>(m_flco);
    lc[3] = static_cast<uint8_t>(m_txdstid >> 16);
    lc[4] = static_cast<uint8_t>(m_txdstid >> 8);
    lc[5] = static_cast<uint8_t>(m_txdstid);
    lc[6] = static_cast<uint8_t>(m_dmrid >> 16);
    lc[7] = static_cast<uint8_t>(m_dmrid >> 8);
    lc[8] = static_cast<uint8_t>(m_dmrid);
}

void DMR::lc_get_data(bool *bits) const
{
    uint8_t lc[9] = {};
    lc_get_data(lc);
    for (int i = 0; i < 9; ++i) {
        byteToBitsBE(lc[i], bits + 8 * i);
    }
}

void DMR::encode_embedded_data()
{
    bool lc[72];
    lc_get_data(lc);
    uint32_t crc = 0;
    CCRC::encodeFiveBit(lc, crc);

    bool m[128] = {};
    // The checksum sits in column 10 of rows 2 to 6, its lowest bit in row 6: 106 = 16 * 6 + 10.
    m[106] = (crc & 0x01) != 0;
    m[90] = (crc & 0x02) != 0;
    m[74] = (crc & 0x04) != 0;
    m[58] = (crc & 0x08) != 0;
    m[42] = (crc & 0x10) != 0;

    // The LC bits fill the data columns of rows 0 to 6 around the checksum.
    static constexpr int spans[7][2] = {{0, 11}, {16, 11}, {32, 10}, {48, 10},
                                        {64, 10}, {80, 10}, {96, 10}};
    int b = 0;
    for (const auto &s : spans) {
        for (int k = 0; k < s[1]; ++k) {
            m[s[0] + k] = lc[b++];
        }
    }
    for (int row = 0; row < 7; ++row) {
        // The Hamming check bits fill columns 11 to 15. They must be there before row 7 is formed,
        // since its parity covers them too.
        encode16114(m + 16 * row);
    }
    for (int j = 0; j < 16; ++j) {
        bool p = false;
        for (int row = 0; row < 7; ++row) {
            p ^= m[16 * row + j];
        }
        m[112 + j] = p;
    }
    // Read out column by column.
    for (int k = 0, a = 0; k < 128; ++k) {
        m_embedded[k] = m[a];
        // One step down the column; past row 7 it moves to the top of the next, as 112 + 16 = 128
        // becomes 1.
        a += 16;
        if (a > 127) {
            a -= 127;
        }
    }
}

uint8_t DMR::get_embedded_data(uint8_t *burst, uint8_t n) const
{
    // Positions outside 1 to 4 carry no LC fragment: the 32 bits are cleared and the returned LCSS
    // is 0.
    if (n < 1 || n > 4) {
        burst[14] &= 0xF0;
        burst[15] = 0;
        burst[16] = 0;
        burst[17] = 0;
        burst[18] &= 0x0F;
        return 0;
    }
    bool bits[40] = {};
    // The shift by four places starts the fragment in the lower half of byte 14. For n = 2 it is
    // entries 32 to 63, four columns of the matrix.
    std::memcpy(bits + 4, m_embedded + 32 * (n - 1), 32);
    uint8_t b[5];
    for (int i = 0; i < 5; ++i) {
        bitsToByteBE(bits + 8 * i, b[i]);
    }
    burst[14] = static_cast<uint8_t>((burst[14] & 0xF0) | (b[0] & 0x0F));
    burst[15] = b[1];
    burst[16] = b[2];
    burst[17] = b[3];
    burst[18] = static_cast<uint8_t>((b[4] & 0xF0) | (burst[18] & 0x0F));
    return n == 1 ? 1 : n == 4 ? 2 : 3;
}

void DMR::get_emb_data(uint8_t *burst, uint8_t lcss) const
{
    // The lowest bit is left for the code word. With m_cc 1 and lcss 1 this is 0x12, table entry
    // 9, 0x1391: the digits 1 and 3 go before the embedded bits, 9 and 1 after them.
    uint8_t emb[2] = {static_cast<uint8_t>((m_cc << 4) | ((lcss & 3) << 1)), 0};
    encode_qr1676(emb);
    burst[13] = static_cast<uint8_t>((burst[13] & 0xF0) | (emb[0] >> 4));
    burst[14] = static_cast<uint8_t>((emb[0] << 4) | (burst[14] & 0x0F));
    burst[18] = static_cast<uint8_t>((burst[18] & 0xF0) | (emb[1] >> 4));
    burst[19] = static_cast<uint8_t>((emb[1] << 4) | (burst[19] & 0x0F));
}

void DMR::encode_qr1676(uint8_t *emb)
{
    const uint32_t w = ENCODING_TABLE_1676[(emb[0] >> 1) & 0x7F];
    emb[0] = static_cast<uint8_t>(w >> 8);
    emb[1] = static_cast<uint8_t>(w);
}

void DMR::encode16114(bool *row)
{
    CHamming::encode16114(row);
}

void DMR::bitsToByteBE(const bool *bits, uint8_t &byte)
{
    byte = 0;
    for (int i = 0; i < 8; ++i) {
        byte = static_cast<uint8_t>(byte | (bits[i] ? 0x80 >> i : 0));
    }
}

void DMR::byteToBitsBE(uint8_t byte, bool *bits)
{
    for (int i = 0; i < 8; ++i) {
        bits[i] = (byte & (0x80 >> i)) != 0;
    }
}
