// SPDX-License-Identifier: GPL-3.0-or-later
// What the DMR suites share: an independent reader of DMR bursts (bits,
// sync, EMB, slot type, full LC and the embedded LC fragments), DMRD
// datagrams as a master sends them, AMBE+2 frames of a test signal, and the
// client on its worker thread against a fake master.
#ifndef CORVANTIS_DMRTEST_H
#define CORVANTIS_DMRTEST_H

#include <QByteArray>
#include <QCryptographicHash>

#include <cmath>
#include <vector>

#include "cbptc19696.h"
#include "cgolay2087.h"
#include "crs129.h"
#include "dmr.h"
#include "md380.h"
#include "modelink.h"

namespace dmrtest {

constexpr quint32 OWN_ID = 3120001;
const QByteArray SALT = QByteArray::fromHex("a1b2c3d4");
// A password with characters outside ASCII: digested in its UTF-8 form.
const QString PASSWORD = QString::fromUtf8("p\xc3\xa4ss\xe2\x82\xacw");

inline bool bit(const QByteArray &b, int i)
{
    return (uint8_t(b.at(i / 8)) >> (7 - i % 8)) & 1;
}

inline uint64_t bits(const QByteArray &b, int from, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 1) | (bit(b, from + i) ? 1 : 0);
    }
    return v;
}

inline QByteArray be32(quint32 v)
{
    QByteArray d;
    for (int s = 24; s >= 0; s -= 8) {
        d.append(char((v >> s) & 0xff));
    }
    return d;
}

// The 48 middle bits (108 to 155) of a burst.
inline uint64_t middle(const QByteArray &burst)
{
    return bits(burst, 108, 48);
}

// The EMB of a voice burst: its 16 bits on both sides of the embedded field.
inline uint16_t emb(const QByteArray &burst)
{
    return uint16_t((bits(burst, 108, 8) << 8) | bits(burst, 148, 8));
}

// The 32 embedded-signalling bits of a voice burst.
inline uint32_t embedded(const QByteArray &burst)
{
    return uint32_t(bits(burst, 116, 32));
}

// The slot type of a data burst, decoded: colour code << 4 | data type.
inline uint8_t slot_type(const QByteArray &burst)
{
    const uint32_t w = uint32_t((bits(burst, 98, 10) << 10) | bits(burst, 156, 10));
    const uint8_t g[3] = {uint8_t(w >> 12), uint8_t(w >> 4), uint8_t((w & 0x0f) << 4)};
    return CGolay2087::decode(g);
}

// The full LC of a header or terminator: decoded, unmasked; `ok` when the
// BPTC was clean and the Reed-Solomon check holds.
inline QByteArray full_lc(const QByteArray &burst, uint8_t mask, bool *ok = nullptr)
{
    uint8_t lc[12];
    CBPTC19696 bptc;
    const bool clean = bptc.decode(reinterpret_cast<const uint8_t *>(burst.constData()), lc);
    for (int i = 9; i < 12; ++i) {
        lc[i] ^= mask;
    }
    if (ok) {
        *ok = clean && CRS129::check(lc);
    }
    return QByteArray(reinterpret_cast<const char *>(lc), 12);
}

inline QByteArray lc_of(uint8_t flco, quint32 dst, quint32 src)
{
    QByteArray lc(9, '\0');
    lc[0] = char(flco);
    for (int i = 0; i < 3; ++i) {
        lc[3 + i] = char(dst >> (16 - 8 * i));
        lc[6 + i] = char(src >> (16 - 8 * i));
    }
    return lc;
}

// The four embedded fragments (32 bits each, in order) put back into the
// 8 x 16 matrix: bit k of the stream is matrix bit 16 k mod 127 (bit 127
// stays last).
inline std::vector<bool> matrix_of(const uint32_t frag[4])
{
    std::vector<bool> stream(128), m(128);
    for (int k = 0; k < 128; ++k) {
        stream[size_t(k)] = (frag[k / 32] >> (31 - k % 32)) & 1;
    }
    for (int k = 0; k < 128; ++k) {
        m[size_t(k == 127 ? 127 : (16 * k) % 127)] = stream[size_t(k)];
    }
    return m;
}

// The 72 LC bits of the matrix, from the data columns of rows 0 to 6
// around the checksum, as 9 bytes.
inline QByteArray lc_from_matrix(const std::vector<bool> &m)
{
    static constexpr int spans[7][2] = {{0, 11}, {16, 11}, {32, 10}, {48, 10},
                                        {64, 10}, {80, 10}, {96, 10}};
    QByteArray lc(9, '\0');
    int k = 0;
    for (const auto &s : spans) {
        for (int i = 0; i < s[1]; ++i, ++k) {
            if (m[size_t(s[0] + i)]) {
                lc[k / 8] = char(uint8_t(lc[k / 8]) | (0x80 >> (k % 8)));
            }
        }
    }
    return lc;
}

// The three AMBE+2 frames of a voice burst, read by the burst layout:
// bits 0 to 107 and 156 to 263.
inline QByteArray ambe_of(const QByteArray &burst)
{
    QByteArray out(27, '\0');
    for (int i = 0; i < 216; ++i) {
        const bool b = bit(burst, i < 108 ? i : i + 48);
        if (b) {
            out[i / 8] = char(uint8_t(out[i / 8]) | (0x80 >> (i % 8)));
        }
    }
    return out;
}

// A voice burst of three frames with `mid` as its 48 middle bits.
inline QByteArray voice_burst(const QByteArray &ambe27, uint64_t mid = 0)
{
    QByteArray out(33, '\0');
    for (int i = 0; i < 264; ++i) {
        bool b;
        if (i < 108) {
            b = bit(ambe27, i);
        } else if (i < 156) {
            b = (mid >> (155 - i)) & 1;
        } else {
            b = bit(ambe27, i - 48);
        }
        if (b) {
            out[i / 8] = char(uint8_t(out[i / 8]) | (0x80 >> (i % 8)));
        }
    }
    return out;
}

// A DMRD datagram as a master sends it (stream id big-endian).
inline QByteArray dmrd(uint8_t seq, quint32 src, quint32 dst, quint32 rpt, uint8_t flags,
                       quint32 sid, const QByteArray &burst)
{
    QByteArray d("DMRD");
    d.append(char(seq));
    d += be32(src).mid(1) + be32(dst).mid(1) + be32(rpt);
    d.append(char(flags));
    d += be32(sid) + burst.leftJustified(33, '\0', true);
    d.append(2, '\0');
    return d;
}

inline int16_t test_signal(qint64 i)
{
    const double t = double(i) / 8000.0;
    double v = 0;
    for (int h = 1; h <= 5; ++h) {
        v += std::sin(2 * M_PI * 150.0 * h * t) / h;
    }
    return static_cast<int16_t>(7000.0 * v);
}

// 9-byte frames of a signal from the AMBE+2 encoder, three per item.
inline QList<QByteArray> encode_bursts(int n, int16_t (*signal)(qint64) = test_signal)
{
    QList<QByteArray> out;
    qint64 pos = 0;
    for (int k = 0; k < n; ++k) {
        QByteArray three;
        for (int f = 0; f < 3; ++f) {
            int16_t pcm[160];
            for (int16_t &s : pcm) {
                s = signal(pos++);
            }
            uint8_t frame[9];
            md380_encode_fec(frame, pcm);
            three.append(reinterpret_cast<const char *>(frame), 9);
        }
        out.append(three);
    }
    return out;
}

struct Station {
    QString options;
    uint8_t essid = 0;
    QString latitude = QStringLiteral("51.5");
    QString longitude = QStringLiteral("-0.25");
    QString frequency = QStringLiteral("438800000");
};

inline ModeLinkOptions link_options(const Station &s, const QString &modem = QString(),
                                    const QString &vocoder = QString())
{
    ModeLinkOptions o;
    o.callsign = QStringLiteral("N0CALL");
    o.refname = QStringLiteral("BM_TEST");
    o.dmrid = OWN_ID;
    o.modem = modem;
    o.vocoder = vocoder;
    o.configure = [s](Mode *m) {
        m->set_dmr_params(s.essid, PASSWORD, s.latitude, s.longitude, QStringLiteral("Somewhere"),
                          QStringLiteral("Hotspot"), s.frequency, QStringLiteral("www.example.org"),
                          QStringLiteral("20181107_Pi-Star"), QStringLiteral("MMDVM"), s.options);
    };
    return o;
}

// The client on a worker thread against a fake master on 127.0.0.1.
class Link : public ModeLink
{
public:
    explicit Link(const Station &s = Station(), const QString &modem = QString(),
                  const QString &vocoder = QString())
        : ModeLink(new DMR, link_options(s, modem, vocoder))
    {
    }
    // The three login steps answered; the link is up once a record says so.
    bool login()
    {
        if (!peer.wait_for("RPTL")) {
            return false;
        }
        peer.send("RPTACK" + SALT);
        if (!peer.wait_for("RPTK")) {
            return false;
        }
        peer.send("RPTACK");
        if (!peer.wait_for("RPTC")) {
            return false;
        }
        peer.send("RPTACK");
        return wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    int rx_period() { return ModeLink::rx_period(DMR::PING_MS); }
    QList<QByteArray> dmrd_sent() const
    {
        QList<QByteArray> out;
        for (const auto &d : peer.received("DMRD")) {
            out.append(d.data);
        }
        return out;
    }
};

} // namespace dmrtest

#endif // CORVANTIS_DMRTEST_H
