// SPDX-License-Identifier: GPL-3.0-or-later
// NXDN reflector client: the CRC-6, LICH, SACCH, layer-3 message, payload
// packing and control datagrams against worked values and the test's own bit
// arithmetic; then the real client on its own worker thread against a fake
// reflector that answers only polls carrying its talkgroup: link, keepalive,
// unlink, received streams of real AMBE+2 frames (played through the
// session's PulseAudio when it runs), local overs read back datagram by
// datagram, and an AMBE dongle on a pseudo-terminal both ways.
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

#include "audio.h"
#include "dongle_order.h"
#include "fakedevices.h"
#include "fakepeer.h"
#include "md380.h"
#include "modelink.h"
#include "nxdn.h"
#include "testenv.h"

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

QByteArray be16(quint16 v)
{
    return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xff));
}

const uint8_t *u8(const QByteArray &d)
{
    return reinterpret_cast<const uint8_t *>(d.constData());
}

bool bit(const QByteArray &d, int n)
{
    return (uint8_t(d.at(n >> 3)) >> (7 - (n & 7))) & 1;
}

void set_bit(QByteArray &d, int n, bool b)
{
    const char mask = char(0x80 >> (n & 7));
    d[n >> 3] = b ? char(d.at(n >> 3) | mask) : char(d.at(n >> 3) & ~mask);
}

// The catalogue's CRC-6/CDMA2000-A (width 6, polynomial 0x27, initial 0x3F,
// no reflection, no final XOR) over the first `nbits` bits, bit by bit.
uint8_t crc6_ref(const QByteArray &d, int nbits)
{
    unsigned reg = 0x3F;
    for (int i = 0; i < nbits; ++i) {
        const unsigned top = ((reg >> 5) & 1) ^ unsigned(bit(d, i));
        reg = (reg << 1) & 0x3F;
        if (top) {
            reg ^= 0x27;
        }
    }
    return uint8_t(reg);
}

// Bits [from, from + n) of d as a new bit string starting at bit 0.
QByteArray bits_of(const QByteArray &d, int from, int n)
{
    QByteArray out((n + 7) / 8, '\0');
    for (int i = 0; i < n; ++i) {
        set_bit(out, i, bit(d, from + i));
    }
    return out;
}

// A 49-bit frame (7 bytes, bit 48 in the top of byte 6) from a seed.
QByteArray frame49(uint32_t seed, bool bit48)
{
    QByteArray f(7, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (int i = 0; i < 6; ++i) {
        x = x * 1103515245u + 12345u;
        f[i] = char(x >> 16);
    }
    f[6] = bit48 ? char(0x80) : '\0';
    return f;
}

// Four frames into 28 payload bytes as the layout gives it: each half holds
// a frame at bits 0-48 and one at bits 49-97.
QByteArray payload_of(const QList<QByteArray> &frames)
{
    QByteArray p(28, '\0');
    for (int k = 0; k < 4; ++k) {
        const int base = (k / 2) * 112 + (k % 2) * 49;
        for (int i = 0; i < 49; ++i) {
            set_bit(p, base + i, bit(frames[k], i));
        }
    }
    return p;
}

// The 22-byte VCALL or TX_REL message the layout gives.
QByteArray call_msg(uint8_t type, quint16 src, quint16 dst)
{
    return QByteArray(1, char(type)) + hex("0020") + be16(src) + be16(dst) +
           QByteArray(15, '\0');
}

// An NXDND datagram as a reflector relays it.
QByteArray nxdnd(quint16 src, quint16 dst, uint8_t flags, uint8_t lich, const QByteArray &payload,
                 const QByteArray &tag = "NXDND")
{
    return tag + be16(src) + be16(dst) + char(flags) + char(lich) + hex("01100000") +
           payload.leftJustified(28, '\0', true);
}

QByteArray header_dg(quint16 src, quint16 dst)
{
    const QByteArray l3 = call_msg(1, src, dst).left(14);
    return nxdnd(src, dst, 0x05, 0x81, l3 + l3);
}

QByteArray end_dg(quint16 src, quint16 dst)
{
    const QByteArray l3 = call_msg(8, src, dst).left(14);
    return nxdnd(src, dst, 0x09, 0x81, l3 + l3);
}

QByteArray voice_dg(quint16 src, quint16 dst, const QList<QByteArray> &frames)
{
    return nxdnd(src, dst, 0x01, 0xAC, payload_of(frames));
}

// A voiced test signal: harmonics of 140 Hz under a slow envelope.
int16_t test_signal(qint64 i)
{
    const double t = double(i) / 8000.0;
    double v = 0;
    for (int h = 1; h <= 6; ++h) {
        v += std::sin(2 * M_PI * 140.0 * h * t) / h;
    }
    const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 1.5 * t);
    return static_cast<int16_t>(6000.0 * env * v);
}

// n frames of the test signal from the AMBE+2 encoder.
QList<QByteArray> encode_frames(int n)
{
    QList<QByteArray> out;
    int16_t pcm[160];
    qint64 pos = 0;
    for (int k = 0; k < n; ++k) {
        for (int16_t &s : pcm) {
            s = test_signal(pos++);
        }
        QByteArray f(7, '\0');
        md380_encode(reinterpret_cast<uint8_t *>(f.data()), pcm);
        f[6] = char(f.at(6) & 0x80);
        out.append(f);
    }
    return out;
}

// The decoder's state is process-wide (and its noise per thread): a child
// forked now decodes from exactly where the client's new thread will.
QVector<int16_t> decode_forked(const QList<QByteArray> &frames)
{
    return testaudio::decode_in_child(frames.size() * 160, [&](int16_t *out) {
        for (int k = 0; k < frames.size(); ++k) {
            md380_decode(u8(frames[k]), out + 160 * k);
        }
    });
}

constexpr quint16 OWN_ID = 4321;
constexpr quint16 OTHER_ID = 3120;

ModeLinkOptions options(const QString &refname, const QString &vocoder = QString())
{
    ModeLinkOptions o;
    o.callsign = QStringLiteral("AB1CD");
    o.refname = refname;
    o.vocoder = vocoder;
    o.nxdnid = OWN_ID;
    return o;
}

// The client on a worker thread and a fake reflector on 127.0.0.1 for
// talkgroup `tg`: like the real ones it answers a poll (echoing it) only
// when the poll names its talkgroup.
class Link : public ModeLink
{
public:
    explicit Link(const QString &refname = QStringLiteral("20"), quint16 tg = 20,
                  const QString &vocoder = QString())
        : ModeLink(Mode::create_mode(QStringLiteral("NXDN")), options(refname, vocoder)), tg(tg)
    {
        peer.set_script([tg](const QByteArray &d) -> QList<QByteArray> {
            if (d.size() == 17 && d.startsWith("NXDNP") && d.mid(15) == be16(tg)) {
                return {d};
            }
            return {};
        });
    }
    bool up()
    {
        return wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    // Records of the received stream (Connected, a receive state).
    QList<Mode::MODEINFO> rx_records() const
    {
        QList<Mode::MODEINFO> s;
        for (const auto &u : updates) {
            if (u.stream_state <= Mode::RxLost) {
                s.append(u);
            }
        }
        return s;
    }
    // The frame numbers of the received stream's voice records, each once
    // (the records of poll replies and ignored datagrams repeat the last,
    // 0 before the first voice frame).
    QList<int> frame_numbers() const
    {
        QList<int> out;
        for (const auto &u : rx_records()) {
            if (u.stream_state == Mode::RxActive && u.frame_number != 0 &&
                (out.isEmpty() || out.last() != u.frame_number)) {
                out.append(u.frame_number);
            }
        }
        return out;
    }
    // Runs `ticks` transmit ticks at once on the mode thread, after start_tx
    // when `start`, and then `release` more after stop_tx.
    void ticks(bool start, int ticks, int release = -1)
    {
        on_mode([&] {
            if (start) {
                mode->start_tx();
            }
            for (int i = 0; i < ticks; ++i) {
                mode->transmit();
            }
            if (release >= 0) {
                mode->stop_tx();
                for (int i = 0; i <= release; ++i) {
                    mode->transmit();
                }
            }
        });
    }
    QList<QByteArray> sent_frames() const
    {
        QList<QByteArray> out;
        for (const auto &d : peer.received("NXDND")) {
            out.append(d.data);
        }
        return out;
    }
    quint16 tg;
};

} // namespace

class TestNXDN : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }

    void crc6_data();
    void crc6();
    void sacch_data();
    void sacch();
    void lich_data();
    void lich();
    void layer3_message();
    void payload_data();
    void payload();
    void received_half_with_low_bits();
    void dongle_order_both_ways();
    void control_datagrams_data();
    void control_datagrams();
    void frames_built();

    void talkgroup_links_data();
    void talkgroup_links();
    void link_keepalive_and_teardown();
    void receive_stream();
    void late_entry_and_loss();
    void poll_reply_while_draining();
    void local_over();
    void over_released_before_first_datagram();
    void dongle_both_ways();
};

void TestNXDN::crc6_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("nbits");
    QTest::addColumn<int>("crc");
    QTest::newRow("check string") << QByteArray("123456789") << 72 << 0x0D;
    QTest::newRow("header SACCH") << hex("01100000") << 26 << 0x0F;
    QTest::newRow("first voice SACCH") << hex("81800000") << 26 << 0x0E;
    QTest::newRow("no bits") << hex("00") << 0 << 0x3F;
}

// The catalogue's check value, the worked SACCH values, and the CRC written
// after its bits without touching those before.
void TestNXDN::crc6()
{
    QFETCH(QByteArray, data);
    QFETCH(int, nbits);
    QFETCH(int, crc);
    QCOMPARE(int(NXDN::crc6(u8(data), nbits)), crc);
    QCOMPARE(int(crc6_ref(data, nbits)), crc);
    const QByteArray padded = data + QByteArray(2, '\0');
    QByteArray buf = padded;
    NXDN::encode_crc6(reinterpret_cast<uint8_t *>(buf.data()), uint8_t(nbits));
    QCOMPARE(bits_of(buf, 0, nbits), bits_of(padded, 0, nbits));
    QCOMPARE(int(uint8_t(bits_of(buf, nbits, 6).at(0)) >> 2), crc);
}

void TestNXDN::sacch_data()
{
    QTest::addColumn<int>("structure");
    QTest::addColumn<int>("ran");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("sacch");
    QTest::newRow("header") << 0 << 1 << hex("100000") << hex("0110000F");
    QTest::newRow("first voice, source 1, talkgroup 2") << 2 << 1 << hex("800000")
                                                        << hex("8180000E");
    // Only 18 data bits are taken; the CRC is the catalogue's.
    QByteArray all = hex("c1ffffc0");
    const uint8_t c = crc6_ref(all, 26);
    QTest::newRow("all data bits") << 3 << 1 << hex("ffffff")
                                   << hex("c1ffff") + char(0xC0 | c);
    QByteArray ran = hex("7f000000");
    QTest::newRow("RAN 63") << 1 << 63 << hex("000000")
                            << hex("7f0000") + char(crc6_ref(ran, 26));
}

void TestNXDN::sacch()
{
    QFETCH(int, structure);
    QFETCH(int, ran);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, sacch);
    uint8_t work[5] = {0xAA, 0, 0, 0, 0};
    NXDN::set_sacch_ran(work, uint8_t(ran));
    NXDN::set_sacch_struct(work, uint8_t(structure));
    NXDN::set_sacch_data(work, u8(data));
    uint8_t out[4];
    NXDN::get_sacch(work, out);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 4).toHex(), sacch.toHex());
}

void TestNXDN::lich_data()
{
    QTest::addColumn<int>("rfct");
    QTest::addColumn<int>("fct");
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("dir");
    QTest::addColumn<int>("lich");
    QTest::newRow("header and end") << 2 << 0 << 0 << 0 << 0x81;
    QTest::newRow("voice") << 2 << 2 << 3 << 0 << 0xAC;
    QTest::newRow("upper 0xB has parity") << 2 << 3 << 1 << 1 << 0xB7;
    QTest::newRow("upper 0x9 has none") << 2 << 1 << 0 << 1 << 0x92;
    QTest::newRow("outbound control") << 0 << 0 << 0 << 1 << 0x02;
    QTest::newRow("fields masked") << 3 << 5 << 6 << 3 << 0xDA;
}

// The setters from a LICH with every bit set, so that each one must clear
// its field; parity from the upper four bits; the FCT read back.
void TestNXDN::lich()
{
    QFETCH(int, rfct);
    QFETCH(int, fct);
    QFETCH(int, option);
    QFETCH(int, dir);
    QFETCH(int, lich);
    uint8_t l = 0xFF;
    l = NXDN::set_lich_rfct(l, uint8_t(rfct));
    l = NXDN::set_lich_fct(l, uint8_t(fct));
    l = NXDN::set_lich_option(l, uint8_t(option));
    l = NXDN::set_lich_dir(l, uint8_t(dir));
    QCOMPARE(int(NXDN::get_lich(l)), lich);
    QCOMPARE(int(NXDN::get_lich_fct(uint8_t(lich))), fct & 3);
}

void TestNXDN::layer3_message()
{
    uint8_t l3[NXDN::LAYER3_SIZE];
    memset(l3, 0xFF, sizeof l3);
    NXDN::call_message(l3, NXDN::NXDN_MESSAGE_TYPE_VCALL, 0x1234, 0xABCD);
    const QByteArray msg(reinterpret_cast<char *>(l3), NXDN::LAYER3_SIZE);
    QCOMPARE(msg.toHex(), call_msg(1, 0x1234, 0xABCD).toHex());
    // The type keeps bits 7-6 and the block count bits 7-4 of their bytes.
    l3[0] = 0xC0;
    NXDN::set_layer3_msgtype(l3, 0xFF);
    QCOMPARE(int(l3[0]), 0xFF);
    l3[8] = 0xA0;
    NXDN::set_layer3_blks(l3, 0x1F);
    QCOMPARE(int(l3[8]), 0xAF);
    // 18 bits from any start to bits 0-17.
    const QByteArray m = call_msg(1, 0x1234, 0xABCD);
    for (int start : {0, 18, 36, 54, 5}) {
        uint8_t out[3] = {};
        NXDN::layer3_encode(u8(m), out, 18, uint8_t(start));
        QCOMPARE(bits_of(QByteArray(reinterpret_cast<char *>(out), 3), 0, 18),
                 bits_of(m, start, 18));
    }
}

void TestNXDN::payload_data()
{
    QTest::addColumn<bool>("b2");
    QTest::addColumn<bool>("b4");
    QTest::newRow("no bit 48") << false << false;
    QTest::newRow("frame 2 bit 48") << true << false;
    QTest::newRow("frame 4 bit 48") << false << true;
    QTest::newRow("both") << true << true;
}

// Four frames packed and read back; the extra copy of bit 48 at 0x20 of
// byte 28 (frame 2) and of byte 41 (frame 4), datagram numbering.
void TestNXDN::payload()
{
    QFETCH(bool, b2);
    QFETCH(bool, b4);
    const QList<QByteArray> f = {frame49(1, true), frame49(2, b2), frame49(3, false),
                                 frame49(4, b4)};
    const QByteArray in = f[0] + f[1] + f[2] + f[3];
    QByteArray p(28, '\x55');
    NXDN::pack_payload(reinterpret_cast<uint8_t *>(p.data()), u8(in));
    QByteArray expected = payload_of(f);
    if (b2) {
        set_bit(expected, 106, true);
    }
    if (b4) {
        set_bit(expected, 112 + 98, true);
    }
    QCOMPARE(p.toHex(), expected.toHex());
    // As datagram bytes 15-42.
    const auto at = [&](int byte) { return int(uint8_t(p.at(byte - 15))); };
    QCOMPARE(at(28), b2 ? 0x20 : 0x00);
    QCOMPARE(at(27) & 0x40, b2 ? 0x40 : 0);
    QCOMPARE(at(41) & 0x60, b4 ? 0x60 : 0);
    QCOMPARE(at(41) & 0x80, bit(f[3], 47) ? 0x80 : 0);
    QCOMPARE(at(42), 0);
    QCOMPARE(at(21) & 0x80, 0x80);

    QByteArray back(28, '\x55');
    NXDN::unpack_payload(u8(p), reinterpret_cast<uint8_t *>(back.data()));
    QCOMPARE(back.toHex(), in.toHex());
}

// Byte 21 with its low bits set (they are frame 2's first bits) and junk in
// the unused bits of both halves: frame 1 reads back whole with byte 6 0x00,
// frame 2 with those bits, frames 3 and 4 untouched.
void TestNXDN::received_half_with_low_bits()
{
    const QList<QByteArray> f = {frame49(7, false), frame49(8, true), frame49(9, true),
                                 frame49(10, false)};
    QByteArray p = payload_of(f);
    p[21 - 15] = char(p.at(21 - 15) | 0x7F);
    for (int b = 98; b < 112; ++b) {
        set_bit(p, b, true);
        set_bit(p, 112 + b, true);
    }
    QByteArray back(28, '\0');
    NXDN::unpack_payload(u8(p), reinterpret_cast<uint8_t *>(back.data()));
    QCOMPARE(back.mid(0, 7).toHex(), f[0].toHex());
    QCOMPARE(int(uint8_t(back.at(6))), 0x00);
    QByteArray second = f[1];
    second[0] = char(second.at(0) | 0xFE);
    QCOMPARE(back.mid(7, 7).toHex(), second.toHex());
    QCOMPARE(back.mid(14, 7).toHex(), f[2].toHex());
    QCOMPARE(back.mid(21, 7).toHex(), f[3].toHex());
}

// The dongle's order is the shared one, both ways: network bit k lands on
// dongle bit dvsi_interleave[k].
void TestNXDN::dongle_order_both_ways()
{
    for (int k = 0; k < 49; ++k) {
        QByteArray f(7, '\0');
        set_bit(f, k, true);
        QByteArray d = f;
        NXDN::interleave(reinterpret_cast<uint8_t *>(d.data()));
        QByteArray want(7, '\0');
        set_bit(want, dvsi_interleave[k], true);
        QCOMPARE(d.toHex(), want.toHex());
        NXDN::deinterleave_ambe(reinterpret_cast<uint8_t *>(d.data()));
        QCOMPARE(d.toHex(), f.toHex());
    }
    QByteArray f = frame49(99, true);
    NXDN::interleave(reinterpret_cast<uint8_t *>(f.data()));
    NXDN::deinterleave_ambe(reinterpret_cast<uint8_t *>(f.data()));
    QCOMPARE(f.toHex(), frame49(99, true).toHex());
}

void TestNXDN::control_datagrams_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QString>("refname");
    QTest::addColumn<bool>("unlink");
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("poll") << "AB1CD" << "20" << false
                          << QByteArray("NXDNPAB1CD     ") + hex("0014");
    QTest::newRow("unlink") << "AB1CD" << "20" << true
                            << QByteArray("NXDNUAB1CD     ") + hex("0014");
    QTest::newRow("65537: its low 16 bits") << "AB1CD" << "65537" << false
                                            << QByteArray("NXDNPAB1CD     ") + hex("0001");
    QTest::newRow("name no number") << "AB1CD" << "NXDN-TST" << false
                                    << QByteArray("NXDNPAB1CD     ") + hex("0000");
    QTest::newRow("exactly ten") << "AB1CD/MOBI" << "31337" << false
                                 << QByteArray("NXDNPAB1CD/MOBI") + hex("7a69");
    QTest::newRow("long callsign cut") << "AB1CD/PORTABLE" << "20" << false
                                       << QByteArray("NXDNPAB1CD/PORT") + hex("0014");
    QTest::newRow("long unlink cut") << "AB1CD/PORTABLE" << "20" << true
                                     << QByteArray("NXDNUAB1CD/PORT") + hex("0014");
    QTest::newRow("empty") << "" << "20" << false
                           << QByteArray("NXDNP          ") + hex("0014");
    QTest::newRow("no half character") << QString::fromUtf8("AB1CDEFGH\u00c4") << "20" << false
                                       << QByteArray("NXDNPAB1CDEFGH ") + hex("0014");
}

void TestNXDN::control_datagrams()
{
    QFETCH(QString, callsign);
    QFETCH(QString, refname);
    QFETCH(bool, unlink);
    QFETCH(QByteArray, datagram);
    const QByteArray d = NXDN::poll_datagram(callsign, NXDN::talkgroup(refname), unlink);
    QCOMPARE(d.size(), NXDN::POLL_SIZE);
    QCOMPARE(d.toHex(), datagram.toHex());
}

// Header, voice and end frames byte by byte from the layout; the SACCH of
// four voice frames carries the whole VCALL once, first piece last.
void TestNXDN::frames_built()
{
    const QByteArray l3 = call_msg(1, 1, 2).left(14);
    const QByteArray header = NXDN::get_frame(1, 2, 0, false, nullptr);
    QCOMPARE(header.toHex(),
             (QByteArray("NXDND") + hex("0001 0002 05 81 0110000f") + l3 + l3).toHex());
    const QByteArray rel = call_msg(8, 1, 2).left(14);
    QCOMPARE(NXDN::get_eot(1, 2).toHex(),
             (QByteArray("NXDND") + hex("0001 0002 09 81 0110000f") + rel + rel).toHex());
    // The end flag wins over the count.
    QCOMPARE(NXDN::get_frame(1, 2, 7, true, nullptr).toHex(), NXDN::get_eot(1, 2).toHex());

    const QList<QByteArray> f = {frame49(1, false), frame49(2, true), frame49(3, true),
                                 frame49(4, true)};
    const QByteArray ambe = f[0] + f[1] + f[2] + f[3];
    QByteArray vcall(9, '\0');
    const QByteArray msg = call_msg(1, 0xBEEF, 0x0102);
    const int structure[4] = {3, 2, 1, 0};
    for (int count = 1; count <= 8; ++count) {
        const QByteArray v = NXDN::get_frame(0xBEEF, 0x0102, quint16(count), false, u8(ambe));
        QCOMPARE(v.size(), 43);
        QCOMPARE(v.left(11).toHex(), (QByteArray("NXDND") + hex("beef 0102 01 ac")).toHex());
        const QByteArray sacch = v.mid(11, 4);
        QCOMPARE(int(uint8_t(sacch.at(0))) >> 6, structure[count % 4]);
        QCOMPARE(int(uint8_t(sacch.at(0))) & 0x3F, 1);
        QCOMPARE(int(uint8_t(sacch.at(3))) & 0x3F, int(crc6_ref(sacch, 26)));
        QCOMPARE(bits_of(sacch, 8, 18), bits_of(msg, 18 * (count % 4), 18));
        QByteArray expected = payload_of(f);
        set_bit(expected, 106, true);
        set_bit(expected, 112 + 98, true);
        QCOMPARE(v.mid(15).toHex(), expected.toHex());
    }
    QCOMPARE(NXDN::get_frame(1, 2, 1, false, u8(ambe)).mid(11, 4).toHex(), QByteArray("8180000e"));
}

void TestNXDN::talkgroup_links_data()
{
    QTest::addColumn<QString>("refname");
    QTest::addColumn<int>("reflector_tg");
    QTest::addColumn<bool>("links");
    QTest::addColumn<quint32>("gwid");
    QTest::newRow("number") << "20" << 20 << true << 20u;
    QTest::newRow("65537 is talkgroup 1 on the wire") << "65537" << 1 << true << 65537u;
    QTest::newRow("name no number: 0") << "NXDN-TST" << 0 << true << 0u;
    QTest::newRow("another talkgroup's reflector") << "20" << 21 << false << 20u;
}

// The reflector answers only its talkgroup: the poll must carry it. A link
// that never came up sends no unlink.
void TestNXDN::talkgroup_links()
{
    QFETCH(QString, refname);
    QFETCH(int, reflector_tg);
    QFETCH(bool, links);
    QFETCH(quint32, gwid);
    Link l(refname, quint16(reflector_tg));
    QVERIFY(l.peer.wait_for("NXDNP"));
    if (links) {
        QVERIFY(l.up());
    } else {
        QTest::qWait(200);
    }
    const auto s = l.snapshot();
    QCOMPARE(s.status, int(links ? Mode::Connected : Mode::Connecting));
    QCOMPARE(s.gwid, gwid);
    l.stop();
    if (links) {
        QVERIFY(l.peer.wait_for("NXDNU"));
    }
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QCOMPARE(l.peer.count("NXDNU"), links ? 1 : 0);
}

// Poll bytes; before the link up frames and look-alikes change nothing;
// the poll reply links once; send_ping(false/true) from the keepalive and
// the unlink at teardown.
void TestNXDN::link_keepalive_and_teardown()
{
    Link l;
    QVERIFY(l.peer.ok());
    l.peer.set_script({});
    QVERIFY(l.peer.wait_for("NXDNP"));
    QCOMPARE(l.peer.received("NXDNP").first().data.toHex(),
             (QByteArray("NXDNPAB1CD     ") + hex("0014")).toHex());
    // Not yet linked: voice, a foreign poll reply and other lengths.
    const QList<QByteArray> f = encode_frames(4);
    l.peer.send(header_dg(OTHER_ID, 20));
    l.peer.send(voice_dg(OTHER_ID, 20, f));
    l.peer.send_foreign(QByteArray(17, 'x'));
    l.peer.send(QByteArray(16, 'x'));
    l.peer.send(QByteArray(18, 'x'));
    l.call("start_tx");
    l.sync();
    QTest::qWait(100);
    l.sync();
    auto s = l.snapshot();
    QCOMPARE(s.status, int(Mode::Connecting));
    QCOMPARE(s.stream_state, int(Mode::Idle));
    QCOMPARE(s.ping_count, 0);
    QCOMPARE(l.peer.count("NXDND"), 0);

    // Any 17-byte datagram is a poll reply.
    l.peer.send(QByteArray(17, 'z'));
    QVERIFY(l.up());
    s = l.snapshot();
    QVERIFY(s.sw_vocoder_loaded);
    QCOMPARE(s.ping_count, 1);
    QCOMPARE(l.rx_period(NXDN::PING_MS), 0);
    l.peer.send(QByteArray(17, 'z'));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 2; }));
    QCOMPARE(l.snapshot().status, int(Mode::Connected));

    l.peer.clear();
    l.call("send_ping");
    QVERIFY(l.peer.wait_for("NXDNP"));
    l.call("send_ping", true);
    QVERIFY(l.peer.wait_for("NXDNU"));
    QCOMPARE(l.peer.received("NXDNU").first().data.toHex(),
             (QByteArray("NXDNUAB1CD     ") + hex("0014")).toHex());
    l.peer.clear();
    l.stop();
    QVERIFY(l.peer.wait_for("NXDNU"));
    QCOMPARE(l.peer.received().size(), 1);
    QCOMPARE(l.peer.foreign_received(), 0);
}

// Header, voice of real AMBE+2 frames, a 43-byte look-alike without the
// tag, the end: the record follows, only the voice frames are decoded (one
// level each), and what plays reaches the null sink bit-exact (AGC off).
void TestNXDN::receive_stream()
{
    Link l;
    QVERIFY(l.up());
    l.call("agc_state_changed", 0);
    l.sync();
    const int n = 10;
    const QList<QByteArray> frames = encode_frames(4 * n);

    std::unique_ptr<testaudio::SinkRecorder> rec;
    QVector<int16_t> expected;
    if (testaudio::available()) {
        rec = std::make_unique<testaudio::SinkRecorder>();
        QVERIFY(rec->start());
        expected = testaudio::without_zeros(decode_forked(frames));
        QVERIFY(!expected.isEmpty());
    }
    l.levels.clear();
    QElapsedTimer t;
    t.start();
    l.peer.send(header_dg(OTHER_ID, 20));
    for (int k = 0; k < n; ++k) {
        testenv::wait_until([&] { return t.elapsed() >= (k + 1) * 80; }, 300);
        l.peer.send(voice_dg(OTHER_ID, 20, frames.mid(4 * k, 4)));
        if (k == 4) {
            QByteArray untagged = voice_dg(OTHER_ID, 20, frames.mid(0, 4));
            untagged.replace(0, 5, "NXDNX");
            l.peer.send(untagged);
            l.peer.send_foreign(voice_dg(OTHER_ID, 20, frames.mid(0, 4)));
        }
    }
    l.peer.send(end_dg(OTHER_ID, 20));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return l.rx_period(NXDN::PING_MS) == 0; }, 5000));
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));

    const QList<Mode::MODEINFO> s = l.rx_records();
    QCOMPARE(s.first().stream_state, int(Mode::RxStart));
    QCOMPARE(s.first().srcid, quint32(OTHER_ID));
    QCOMPARE(s.first().dstid, 20u);
    QVERIFY(s.first().stream_time > 0);
    QList<int> numbers;
    for (int k = 1; k <= n; ++k) {
        numbers.append(k);
    }
    QCOMPARE(l.frame_numbers(), numbers);
    QCOMPARE(s.last().stream_state, int(Mode::RxEnd));
    QCOMPARE(int(s.last().frame_number), 0);
    QCOMPARE(s.last().streamid, 0u);
    // Neither the header's nor the end's layer-3 bytes were played.
    QCOMPARE(int(l.levels.size()), 4 * n);

    if (!rec) {
        return;
    }
    // All but the tail the comparison may lose.
    QVERIFY(testaudio::played_in_order(rec->stop_when_played(expected.size() - 1600), expected));
}

// Voice without a header joins late; a stream that stops without its end
// is lost after 27 ticks without a frame and playback ends; the next one
// starts cleanly.
void TestNXDN::late_entry_and_loss()
{
    Link l;
    QVERIFY(l.up());
    const QList<QByteArray> f = encode_frames(12);
    for (int k = 0; k < 3; ++k) {
        l.peer.send(voice_dg(0x0102, 0x0014, f.mid(4 * k, 4)));
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxLost; },
                          10000));
    QVERIFY(testenv::wait_until([&] { return l.rx_period(NXDN::PING_MS) == 0; }, 3000));
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
    const QList<Mode::MODEINFO> s = l.rx_records();
    QCOMPARE(s.first().stream_state, int(Mode::RxStart));
    QCOMPARE(s.first().srcid, 0x0102u);
    QCOMPARE(l.frame_numbers(), QList<int>({1, 2}));
    QCOMPARE(int(l.levels.size()), 12);
    // An end frame alone ends nothing that plays.
    l.peer.send(voice_dg(0x0203, 0x0014, f.mid(0, 4)));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxStart && i.srcid == 0x0203;
    }));
    l.peer.send(end_dg(0x0203, 0x0014));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxEnd && i.srcid == 0x0203;
    }));
}

// A poll reply right after the end turns RxEnd into Idle while the burst
// still plays: playback still ends once drained, and never as a loss.
void TestNXDN::poll_reply_while_draining()
{
    Link l;
    QVERIFY(l.up());
    const int n = 20;
    const QList<QByteArray> f = encode_frames(4 * n);
    l.levels.clear();
    l.peer.send(header_dg(OTHER_ID, 20));
    for (int k = 0; k < n; ++k) {
        l.peer.send(voice_dg(OTHER_ID, 20, f.mid(4 * k, 4)));
    }
    l.peer.send(end_dg(OTHER_ID, 20));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    l.peer.send(QByteArray(17, 'p'));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 2; }));
    QVERIFY(l.rx_period(NXDN::PING_MS) == 20);
    QVERIFY(testenv::wait_until([&] { return l.rx_period(NXDN::PING_MS) == 0; }, 5000));
    // Well past the watchdog's 27 ticks.
    QTest::qWait(800);
    l.sync();
    for (const auto &u : l.updates) {
        QVERIFY2(u.stream_state != Mode::RxLost, "an ended stream was reported lost");
    }
    QCOMPARE(int(l.levels.size()), 4 * n);
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
}

// An over: the header first (its four frames not
// sent), voice every fourth tick with the SACCH rotating 2, 1, 0, 3 and the
// VCALL whole over four, the ids, the end frame; the record follows.
void TestNXDN::local_over()
{
    Link l(QStringLiteral("65537"), 1);
    QVERIFY(l.up());
    l.on_mode([&] { l.mode->input_src_changed(1, QString()); }); // silence, no capture
    l.levels.clear();
    // 36 ticks, all on the mode thread at once so that the timer adds none:
    // nine datagrams; then the release and the tick of the end frame.
    l.ticks(true, 36, 0);
    QVERIFY(l.peer.wait_for("NXDND", 10, 10000));
    QTest::qWait(150);
    const QList<QByteArray> d = l.sent_frames();
    QCOMPARE(int(d.size()), 10);

    const QByteArray vcall = call_msg(1, OWN_ID, 1).left(14);
    QCOMPARE(d[0].toHex(),
             (QByteArray("NXDND") + be16(OWN_ID) + hex("0001 05 81 0110000f") + vcall + vcall)
                 .toHex());
    const int structure[4] = {3, 2, 1, 0};
    QByteArray whole(9, '\0');
    for (int k = 1; k <= 8; ++k) {
        const QByteArray &v = d[k];
        QCOMPARE(v.size(), 43);
        QCOMPARE(v.left(11).toHex(),
                 (QByteArray("NXDND") + be16(OWN_ID) + hex("0001 01 ac")).toHex());
        const QByteArray sacch = v.mid(11, 4);
        QCOMPARE(int(uint8_t(sacch.at(0))) >> 6, structure[k % 4]);
        QCOMPARE(int(uint8_t(sacch.at(3))) & 0x3F, int(crc6_ref(sacch, 26)));
        for (int i = 0; i < 18; ++i) {
            set_bit(whole, 18 * (k % 4) + i, bit(sacch, 8 + i));
        }
        // The payload is four frames and the two extra copies, nothing else.
        QByteArray frames(28, '\0');
        NXDN::unpack_payload(u8(v) + 15, reinterpret_cast<uint8_t *>(frames.data()));
        QList<QByteArray> four;
        for (int i = 0; i < 4; ++i) {
            four.append(frames.mid(7 * i, 7));
        }
        QByteArray expected = payload_of(four);
        set_bit(expected, 106, bit(four[1], 48));
        set_bit(expected, 112 + 98, bit(four[3], 48));
        QCOMPARE(v.mid(15).toHex(), expected.toHex());
    }
    QCOMPARE(whole.toHex(), call_msg(1, OWN_ID, 1).left(9).toHex());
    const QByteArray rel = call_msg(8, OWN_ID, 1).left(14);
    QCOMPARE(d[9].toHex(),
             (QByteArray("NXDND") + be16(OWN_ID) + hex("0001 09 81 0110000f") + rel + rel).toHex());

    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::Idle; }));
    QList<int> numbers;
    for (const auto &u : l.updates) {
        if (u.stream_state == Mode::TxLocal) {
            numbers.append(u.frame_number);
            QCOMPARE(u.srcid, quint32(OWN_ID));
            QCOMPARE(u.dstid, 65537u);
        }
    }
    QCOMPARE(numbers, QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(int(l.updates.last().frame_number), 0);
    QCOMPARE(l.updates.last().gwid, 65537u);
    QVERIFY(!l.levels.isEmpty());
    QCOMPARE(l.rx_period(NXDN::PING_MS), 0); // the transmit timer stopped
}

// Released after three ticks, the over is its end frame alone; the next
// over starts with a header again, and so does one pressed again before
// its end went out.
void TestNXDN::over_released_before_first_datagram()
{
    Link l;
    QVERIFY(l.up());
    l.on_mode([&] { l.mode->input_src_changed(1, QString()); });
    l.ticks(true, 3, 0);
    QVERIFY(l.peer.wait_for("NXDND"));
    QTest::qWait(50);
    QList<QByteArray> d = l.sent_frames();
    QCOMPARE(int(d.size()), 1);
    QCOMPARE(d[0].toHex(), NXDN::get_eot(OWN_ID, 20).toHex());
    QCOMPARE(int(l.snapshot().frame_number), 0);

    l.peer.clear();
    l.ticks(true, 8, 0);
    QVERIFY(l.peer.wait_for("NXDND", 3));
    d = l.sent_frames();
    QCOMPARE(int(d.size()), 3);
    QCOMPARE(int(uint8_t(d[0].at(9))), 0x05);
    QCOMPARE(int(uint8_t(d[1].at(9))), 0x01);
    QCOMPARE(int(uint8_t(d[1].at(11))) >> 6, 2);
    QCOMPARE(int(uint8_t(d[2].at(9))), 0x09);

    // Pressed again after five ticks: the count starts over.
    l.peer.clear();
    l.on_mode([&] {
        l.mode->start_tx();
        for (int i = 0; i < 5; ++i) {
            l.mode->transmit();
        }
        l.mode->start_tx();
        for (int i = 0; i < 4; ++i) {
            l.mode->transmit();
        }
        l.mode->stop_tx();
        l.mode->transmit();
    });
    QVERIFY(l.peer.wait_for("NXDND", 3));
    d = l.sent_frames();
    QCOMPARE(int(d.size()), 3);
    QCOMPARE(int(uint8_t(d[0].at(9))), 0x05);
    QCOMPARE(int(uint8_t(d[1].at(9))), 0x05);
    QCOMPARE(int(uint8_t(d[2].at(9))), 0x09);
}

// Through a dongle on a pseudo-terminal: received frames reach it in its
// order (none from the header or end), and its encoded frames go out in
// network order.
void TestNXDN::dongle_both_ways()
{
    FakeDongle dongle;
    QVERIFY(dongle.ok());
    QByteArray dframe = frame49(42, true);
    dongle.set_frame(dframe);
    Link l(QStringLiteral("20"), 20, dongle.port());
    QVERIFY(l.up());
    QVERIFY(dongle.configured());
    QVERIFY(l.snapshot().hw_vocoder_loaded);
    QVERIFY(l.mode->get_hwrx() && l.mode->get_hwtx());

    const QList<QByteArray> f = {frame49(1, true), frame49(2, false), frame49(3, true),
                                 frame49(4, true), frame49(5, false), frame49(6, false),
                                 frame49(7, true), frame49(8, true)};
    l.peer.send(header_dg(OTHER_ID, 20));
    l.peer.send(voice_dg(OTHER_ID, 20, f.mid(0, 4)));
    l.peer.send(voice_dg(OTHER_ID, 20, f.mid(4, 4)));
    l.peer.send(end_dg(OTHER_ID, 20));
    QVERIFY(testenv::wait_until([&] { return dongle.channel_frames().size() >= 8; }));
    QVERIFY(testenv::wait_until([&] { return l.rx_period(NXDN::PING_MS) == 0; }));
    QCOMPARE(int(dongle.channel_frames().size()), 8);
    for (int k = 0; k < 8; ++k) {
        QByteArray want = f[k];
        dongle_order::to_dongle(reinterpret_cast<uint8_t *>(want.data()));
        QCOMPARE(dongle.channel_frames()[k].toHex(), want.toHex());
    }

    l.on_mode([&] { l.mode->input_src_changed(1, QString()); });
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("NXDND", 3, 5000));
    l.call("toggle_tx", false);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::Idle; }));
    // The end frame went out before that record; it reaches the peer a little later.
    QVERIFY(testenv::wait_until([&] {
        const QList<QByteArray> s = l.sent_frames();
        return !s.isEmpty() && s.last().size() > 9 && uint8_t(s.last().at(9)) == 0x09;
    }));
    const QList<QByteArray> d = l.sent_frames();
    QVERIFY(d.size() >= 3);
    QCOMPARE(int(uint8_t(d.first().at(9))), 0x05);
    QCOMPARE(int(uint8_t(d.last().at(9))), 0x09);
    QByteArray net = dframe;
    dongle_order::to_network(reinterpret_cast<uint8_t *>(net.data()));
    for (int k = 1; k + 1 < d.size(); ++k) {
        QByteArray frames(28, '\0');
        NXDN::unpack_payload(u8(d[k]) + 15, reinterpret_cast<uint8_t *>(frames.data()));
        QCOMPARE(frames.toHex(), (net + net + net + net).toHex());
    }
    QVERIFY(dongle.speech_packets() >= 4 * (int(d.size()) - 1));
}

CORVANTIS_GUILESS_TEST_MAIN(TestNXDN)
#include "tst_nxdn.moc"
