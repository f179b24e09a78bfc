// SPDX-License-Identifier: GPL-3.0-or-later
// System Fusion frames built and read by the tests themselves, written from
// the frame description bit by bit (whitening, CRC, convolutional code and
// interleavers here; the FICH, Golay and Hamming codes from the coding
// library), for tests that check or drive the real YSF client.
#ifndef CORVANTIS_YSFSTREAM_H
#define CORVANTIS_YSFSTREAM_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

#include "Golay24128.h"
#include "YSFConvolution.h"
#include "YSFFICH.h"
#include "chamming.h"

namespace ysfstream {

using Bits = std::vector<uint8_t>;

inline const QByteArray WHITENING = QByteArray::fromHex("93d751219c2f6cd0ef0ff83df1732094ed1e7cd8");
inline const QByteArray SYNC = QByteArray::fromHex("d471c9634d");

inline bool bit(const QByteArray &b, int i)
{
    return (uint8_t(b[i / 8]) >> (7 - i % 8)) & 1;
}

inline void set_bit(QByteArray &b, int i, bool v)
{
    const uint8_t m = uint8_t(0x80 >> (i % 8));
    b[i / 8] = char(v ? (uint8_t(b[i / 8]) | m) : (uint8_t(b[i / 8]) & ~m));
}

inline Bits to_bits(const QByteArray &b, int n = -1)
{
    Bits out;
    const int total = n < 0 ? int(b.size()) * 8 : n;
    for (int i = 0; i < total; ++i) {
        out.push_back(bit(b, i) ? 1 : 0);
    }
    return out;
}

inline QByteArray from_bits(const Bits &bits)
{
    QByteArray out(int((bits.size() + 7) / 8), '\0');
    for (size_t i = 0; i < bits.size(); ++i) {
        set_bit(out, int(i), bits[i] != 0);
    }
    return out;
}

// CRC-16 with polynomial 0x1021, initial 0, complemented, high byte first.
inline QByteArray crc16(const QByteArray &data)
{
    uint16_t crc = 0;
    for (char c : data) {
        crc ^= uint16_t(uint8_t(c) << 8);
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        }
    }
    crc = uint16_t(~crc);
    return QByteArray(1, char(crc >> 8)) + QByteArray(1, char(crc & 0xff));
}

// Rate 1/2, constraint 5: G1 = a + d3 + d4, G2 = a + d1 + d2 + d4.
inline Bits convolve(const Bits &in)
{
    Bits out;
    uint8_t d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    for (uint8_t a : in) {
        out.push_back(a ^ d3 ^ d4);
        out.push_back(a ^ d1 ^ d2 ^ d4);
        d4 = d3;
        d3 = d2;
        d2 = d1;
        d1 = a;
    }
    return out;
}

inline QByteArray whiten(QByteArray d)
{
    for (int i = 0; i < d.size(); ++i) {
        d[i] = char(uint8_t(d[i]) ^ uint8_t(WHITENING[i]));
    }
    return d;
}

// A data channel of n bytes (20: CSD and V/D mode 1, 10: V/D mode 2)
// coded into its 45- or 25-byte area; `rows` is 9 or 5.
inline QByteArray code_channel(const QByteArray &data, int rows)
{
    const QByteArray w = whiten(data);
    Bits in = to_bits(w + crc16(w));
    in.resize(in.size() + 4, 0);
    const Bits coded = convolve(in);
    QByteArray area(int(coded.size() / 8), '\0');
    for (int i = 0; i < int(coded.size() / 2); ++i) {
        const int pos = (i % rows) * 40 + (i / rows) * 2;
        set_bit(area, pos, coded[size_t(2 * i)]);
        set_bit(area, pos + 1, coded[size_t(2 * i + 1)]);
    }
    return area;
}

// The voice channel (13 bytes) of a 7-byte AMBE+2 frame.
inline QByteArray voice_channel(const QByteArray &ambe)
{
    const Bits a = to_bits(ambe, 49);
    Bits t;
    for (int i = 0; i < 27; ++i) {
        t.insert(t.end(), 3, a[size_t(i)]);
    }
    t.insert(t.end(), a.begin() + 27, a.end());
    t.push_back(0);
    const Bits w = to_bits(WHITENING);
    for (int i = 0; i < 104; ++i) {
        t[size_t(i)] ^= w[size_t(i)];
    }
    Bits out(104);
    for (int j = 0; j < 4; ++j) {
        for (int m = 0; m < 26; ++m) {
            out[size_t(4 * m + j)] = t[size_t(26 * j + m)];
        }
    }
    return from_bits(out);
}

// The AMBE+2 frame of a voice channel (the middle copy of tripled bits).
inline QByteArray voice_of_channel(const QByteArray &vch)
{
    Bits t(104);
    for (int j = 0; j < 4; ++j) {
        for (int m = 0; m < 26; ++m) {
            t[size_t(26 * j + m)] = bit(vch, 4 * m + j);
        }
    }
    const Bits w = to_bits(WHITENING);
    for (int i = 0; i < 104; ++i) {
        t[size_t(i)] ^= w[size_t(i)];
    }
    Bits a;
    for (int i = 0; i < 27; ++i) {
        a.push_back(t[size_t(3 * i + 1)]);
    }
    a.insert(a.end(), t.begin() + 81, t.begin() + 103);
    a.resize(56, 0);
    return from_bits(a);
}

inline int imbe_position(int j)
{
    return 6 * (j % 24) + ((j / 24) ^ (j % 2));
}

inline void add_noise(Bits &b)
{
    uint32_t u0 = 0;
    for (int i = 0; i < 12; ++i) {
        u0 = (u0 << 1) | b[size_t(i)];
    }
    uint32_t p = u0 * 16;
    for (int k = 0; k < 114; ++k) {
        p = (173 * p + 13849) % 65536;
        b[size_t(23 + k)] ^= (p >= 32768) ? 1 : 0;
    }
}

constexpr int U_BITS[8] = {12, 12, 12, 12, 11, 11, 11, 7};

// An 11-byte IMBE frame into its 18-byte VW block.
inline QByteArray imbe_block(const QByteArray &imbe)
{
    const Bits in = to_bits(imbe, 88);
    Bits b;
    size_t pos = 0;
    for (int w = 0; w < 8; ++w) {
        uint32_t u = 0;
        for (int i = 0; i < U_BITS[w]; ++i) {
            u = (u << 1) | in[pos++];
        }
        if (w < 4) {
            const uint32_t code = CGolay24128::encode23127(u) >> 1;
            for (int i = 22; i >= 0; --i) {
                b.push_back((code >> i) & 1);
            }
        } else if (w < 7) {
            bool h[15] = {};
            for (int i = 0; i < 11; ++i) {
                h[i] = (u >> (10 - i)) & 1;
            }
            CHamming::encode15113_1(h);
            for (bool x : h) {
                b.push_back(x ? 1 : 0);
            }
        } else {
            for (int i = 6; i >= 0; --i) {
                b.push_back((u >> i) & 1);
            }
        }
    }
    add_noise(b);
    QByteArray block(18, '\0');
    for (int j = 0; j < 144; ++j) {
        set_bit(block, imbe_position(j), b[size_t(j)] != 0);
    }
    return block;
}

// The 144 bits of a VW block in order, with the noise removed.
inline Bits imbe_bits(const QByteArray &block)
{
    Bits b(144);
    for (int j = 0; j < 144; ++j) {
        b[size_t(j)] = bit(block, imbe_position(j));
    }
    add_noise(b);
    return b;
}

struct Fich {
    uint8_t fi = 1, fn = 0, ft = 6, dt = 2;
    bool voip = false;
};

// A 120-byte frame: sync, FICH and five blocks of the given bytes.
inline QByteArray frame(const Fich &f, const QByteArray &blocks90)
{
    QByteArray out = SYNC + QByteArray(25, '\0') + blocks90.leftJustified(90, '\0', true);
    CYSFFICH fich;
    fich.setFI(f.fi);
    fich.setCS(2);
    fich.setFN(f.fn);
    fich.setFT(f.ft);
    fich.setDT(f.dt);
    fich.setVoIP(f.voip);
    fich.encode(reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

// Blocks whose bytes [0, split) of each carry a fifth of `area` and the rest
// `tail` (the five 18 - split byte pieces in order).
inline QByteArray blocks(const QByteArray &area, int split, const QByteArray &tail)
{
    QByteArray out;
    for (int k = 0; k < 5; ++k) {
        out += area.mid(k * split, split) + tail.mid(k * (18 - split), 18 - split);
    }
    return out;
}

// Header or terminator: CSD1 and CSD2 (20 bytes each), data type `dt`.
inline QByteArray csd_frame(uint8_t fi, const QByteArray &csd1, const QByteArray &csd2,
                            uint8_t dt = 2)
{
    return frame({fi, 0, 6, dt, false}, blocks(code_channel(csd1, 9), 9, code_channel(csd2, 9)));
}

// V/D mode 2: the 10-byte data channel and five 7-byte AMBE+2 frames.
inline QByteArray vd2_frame(uint8_t fn, const QByteArray &dch, const QList<QByteArray> &ambe,
                            uint8_t fi = 1)
{
    QByteArray voice;
    for (const QByteArray &a : ambe) {
        voice += voice_channel(a);
    }
    return frame({fi, fn, 6, 2, false}, blocks(code_channel(dch, 5), 5, voice));
}

// V/D mode 1: the 20-byte data channel and nine voice bytes per block.
inline QByteArray vd1_frame(uint8_t fn, const QByteArray &dch, const QByteArray &voice45)
{
    return frame({1, fn, 6, 0, false}, blocks(code_channel(dch, 9), 9, voice45));
}

// VW: five 11-byte IMBE frames.
inline QByteArray vw_frame(uint8_t fn, const QList<QByteArray> &imbe)
{
    QByteArray b;
    for (const QByteArray &f : imbe) {
        b += imbe_block(f);
    }
    return frame({1, fn, 6, 3, false}, b);
}

// The pieces [offset, offset + len) of the five blocks of a frame, joined.
inline QByteArray gather(const QByteArray &frame120, int offset, int len)
{
    QByteArray out;
    for (int k = 0; k < 5; ++k) {
        out += frame120.mid(30 + 18 * k + offset, len);
    }
    return out;
}

inline QByteArray pad10(const QString &s)
{
    return s.toLatin1().leftJustified(10, ' ', true);
}

inline QByteArray ysfd(const QString &gw, const QString &src, const QByteArray &frame120,
                       uint8_t byte34 = 0)
{
    return "YSFD" + pad10(gw) + pad10(src) + pad10("ALL") + QByteArray(1, char(byte34)) + frame120;
}

inline QByteArray fcs(const QByteArray &room8, const QByteArray &frame120)
{
    return frame120 + QByteArray(1, '\0') + room8.leftJustified(8, '\0', true) + QByteArray(1, '\0');
}

} // namespace ysfstream

#endif // CORVANTIS_YSFSTREAM_H
