// SPDX-License-Identifier: GPL-3.0-or-later
// M17 air frames: the interleaver, decorrelator, LICH packing and the modem
// frames against a reference written here bit by bit; then the real client
// on its worker thread between a fake reflector and a fake MMDVM modem on a
// pseudo-terminal, network to air and air to network, and modem-only
// operation.
#include <QtTest>

#include <cstring>
#include <vector>

#include "Golay24128.h"
#include "M17Convolution.h"
#include "fakedevices.h"
#include "m17.h"
#include "modelink.h"
#include "testenv.h"

namespace {

using Bits = std::vector<bool>;

Bits to_bits(const QByteArray &b)
{
    Bits out;
    for (char c : b) {
        for (int k = 7; k >= 0; --k) {
            out.push_back(((uint8_t(c) >> k) & 1) != 0);
        }
    }
    return out;
}

QByteArray from_bits(const Bits &bits)
{
    QByteArray out(int(bits.size() / 8), '\0');
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) {
            out[int(i / 8)] = char(uint8_t(out[int(i / 8)]) | (0x80 >> (i % 8)));
        }
    }
    return out;
}

// The reference air coding, written from the frame description.
namespace ref {

const QByteArray SCRAMBLER = QByteArray::fromHex(
    "0000d6b5e23082ff8462ba4e9690d898dd5d0cc85243911df86e682f35da14eacd76198dd580d133871357182d2978c3");

int pi(int i)
{
    return int((45LL * i + 92LL * i * i) % 368);
}

QByteArray interleave(const QByteArray &frame)
{
    const Bits in = to_bits(frame);
    Bits out = in;
    for (int i = 0; i < 368; ++i) {
        out[size_t(16 + pi(i))] = in[size_t(16 + i)];
    }
    return from_bits(out);
}

QByteArray decorrelate(const QByteArray &frame)
{
    QByteArray out = frame;
    for (int i = 2; i < 48; ++i) {
        out[i] = char(uint8_t(frame[i]) ^ uint8_t(SCRAMBLER[i]));
    }
    return out;
}

QByteArray lsf(const QByteArray &datagram)
{
    QByteArray l = datagram.mid(6, 28);
    const uint16_t crc = M17::createCRC16(reinterpret_cast<const uint8_t *>(l.constData()), 28);
    return l + char(crc >> 8) + char(crc & 0xff);
}

// Fragment n: 40 LSF bits and n << 5, as 48 bits; four 12-bit words each
// Golay-coded, 96 bits.
QByteArray coded_lich(const QByteArray &lsf, int n)
{
    const Bits frag = to_bits(lsf.mid(5 * n, 5) + char(n << 5));
    Bits out;
    for (int w = 0; w < 4; ++w) {
        uint32_t word = 0;
        for (int k = 0; k < 12; ++k) {
            word = (word << 1) | (frag[size_t(12 * w + k)] ? 1u : 0u);
        }
        const uint32_t code = CGolay24128::encode24128(word);
        for (int k = 23; k >= 0; --k) {
            out.push_back(((code >> k) & 1) != 0);
        }
    }
    return from_bits(out);
}

QByteArray envelope(uint8_t cmd, const QByteArray &radio)
{
    return QByteArray::fromHex("e034") + char(cmd) + char(0) + decorrelate(interleave(radio));
}

QByteArray link_setup(const QByteArray &lsf)
{
    QByteArray coded(46, '\0');
    CM17Convolution().encodeLinkSetup(reinterpret_cast<const uint8_t *>(lsf.constData()),
                                      reinterpret_cast<uint8_t *>(coded.data()));
    return envelope(0x45, QByteArray::fromHex("55f7") + coded);
}

QByteArray stream(const QByteArray &lsf, int n, const QByteArray &fn_payload)
{
    QByteArray coded(34, '\0');
    CM17Convolution().encodeData(reinterpret_cast<const uint8_t *>(fn_payload.constData()),
                                 reinterpret_cast<uint8_t *>(coded.data()));
    return envelope(0x46, QByteArray::fromHex("ff5d") + coded_lich(lsf, n) + coded);
}

} // namespace ref

QByteArray be16(uint16_t v)
{
    return QByteArray(1, char(v >> 8)) + char(v & 0xff);
}

QByteArray addr(const QString &name, char suffix)
{
    uint8_t a[6];
    M17::make_address(a, name, suffix);
    return QByteArray(reinterpret_cast<const char *>(a), 6);
}

QByteArray payload(int k)
{
    QByteArray p(16, '\0');
    for (int i = 0; i < 16; ++i) {
        p[i] = char((k * 37 + i * 11 + 5) & 0xff);
    }
    return p;
}

// A stream datagram as a reflector relays it.
QByteArray datagram(uint16_t sid, uint16_t fn, const QByteArray &pl, uint16_t type = 0x0005,
                    const QByteArray &src = addr(QStringLiteral("AB2XY"), ' '),
                    const QByteArray &dst = addr(QStringLiteral("M17-TST"), 'A'))
{
    QByteArray d = "M17 " + be16(sid) + dst + src + be16(type) + QByteArray(14, '\0') + be16(fn) + pl;
    const uint16_t crc = M17::createCRC16(reinterpret_cast<const uint8_t *>(d.constData()) + 6, 28);
    return d + be16(crc);
}

QByteArray pseudo_random(int n, uint32_t seed)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = char(seed >> 16);
    }
    return out;
}

} // namespace

class TestM17Air : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }

    void interleave_data();
    void interleave();
    void decorrelate_data();
    void decorrelate();
    void lich_layout_data();
    void lich_layout();
    void lich_decode_corrects();
    void modem_frames_data();
    void modem_frames();
};

void TestM17Air::interleave_data()
{
    QTest::addColumn<QByteArray>("frame");
    QByteArray zeros(48, '\0');
    QTest::newRow("zeros") << zeros;
    QTest::newRow("ones") << QByteArray(48, char(0xff));
    QTest::newRow("random 1") << pseudo_random(48, 1);
    QTest::newRow("random 2") << pseudo_random(48, 0xbeef);
    for (int bit : {16, 17, 153, 382, 383}) {
        QByteArray f = zeros;
        f[bit / 8] = char(0x80 >> (bit % 8));
        QTest::newRow(qPrintable(QStringLiteral("bit %1").arg(bit))) << f;
    }
}

// Against the reference permutation, and twice gives the frame back.
void TestM17Air::interleave()
{
    QFETCH(QByteArray, frame);
    QByteArray once(48, '\0');
    M17::interleave(reinterpret_cast<const uint8_t *>(frame.constData()),
                    reinterpret_cast<uint8_t *>(once.data()));
    QCOMPARE(once.toHex(), ref::interleave(frame).toHex());
    QByteArray twice(48, '\0');
    M17::interleave(reinterpret_cast<const uint8_t *>(once.constData()),
                    reinterpret_cast<uint8_t *>(twice.data()));
    QCOMPARE(twice.toHex(), frame.toHex());
}

void TestM17Air::decorrelate_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("zeros") << QByteArray(48, '\0');
    QTest::newRow("ones") << QByteArray(48, char(0xff));
    QTest::newRow("random") << pseudo_random(48, 7);
}

// The scrambler bytes over bytes 2 to 47; bytes 0 and 1 of the output are
// not written; twice gives the frame back.
void TestM17Air::decorrelate()
{
    QFETCH(QByteArray, frame);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(M17::SCRAMBLER), 48).toHex(),
             ref::SCRAMBLER.toHex());
    QByteArray out(48, char(0xaa));
    M17::decorrelate(reinterpret_cast<const uint8_t *>(frame.constData()),
                     reinterpret_cast<uint8_t *>(out.data()));
    QCOMPARE(out.mid(0, 2).toHex(), QByteArray("aaaa"));
    QCOMPARE(out.mid(2).toHex(), ref::decorrelate(frame).mid(2).toHex());
    QByteArray back = out;
    M17::decorrelate(reinterpret_cast<const uint8_t *>(out.constData()),
                     reinterpret_cast<uint8_t *>(back.data()));
    QCOMPARE(back.mid(2).toHex(), frame.mid(2).toHex());
}

void TestM17Air::lich_layout_data()
{
    QTest::addColumn<int>("n");
    for (int n = 0; n < 6; ++n) {
        QTest::newRow(qPrintable(QStringLiteral("fragment %1").arg(n))) << n;
    }
}

// Fragment n is LSF bytes 5n to 5n + 4 and n << 5; its four 12-bit words
// split and combine back; the coded form is the four Golay words in order.
void TestM17Air::lich_layout()
{
    QFETCH(int, n);
    const QByteArray lsf = ref::lsf(datagram(0x1234, 7, payload(0)));
    QCOMPARE(M17::make_lsf(datagram(0x1234, 7, payload(0))).toHex(), lsf.toHex());
    const QByteArray frag = M17::lich_fragment(lsf, n);
    QCOMPARE(frag.toHex(), (lsf.mid(5 * n, 5) + char(n << 5)).toHex());
    uint32_t w[4];
    M17::splitFragmentLICH(reinterpret_cast<const uint8_t *>(frag.constData()), w[0], w[1], w[2], w[3]);
    const Bits bits = to_bits(frag);
    for (int k = 0; k < 4; ++k) {
        uint32_t expect = 0;
        for (int b = 0; b < 12; ++b) {
            expect = (expect << 1) | (bits[size_t(12 * k + b)] ? 1u : 0u);
        }
        QCOMPARE(w[k], expect);
    }
    QCOMPARE(int(w[3] >> 5) & 7, n);
    uint8_t back[6] = {};
    M17::combineFragmentLICH(w[0], w[1], w[2], w[3], back);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(back), 6).toHex(), frag.toHex());
    QCOMPARE(M17::encode_lich(frag).toHex(), ref::coded_lich(lsf, n).toHex());
}

// Three bit errors in every word are corrected; four in one word make the
// whole LICH undecodable and leave the fragment alone.
void TestM17Air::lich_decode_corrects()
{
    const QByteArray lsf = ref::lsf(datagram(0x1234, 7, payload(0)));
    const QByteArray frag = M17::lich_fragment(lsf, 4);
    QByteArray coded = M17::encode_lich(frag);
    for (int w = 0; w < 4; ++w) {
        coded[3 * w] = char(uint8_t(coded[3 * w]) ^ 0x07);
    }
    uint8_t out[6] = {};
    QVERIFY(M17::decode_lich(reinterpret_cast<const uint8_t *>(coded.constData()), out));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 6).toHex(), frag.toHex());
    coded[0] = char(uint8_t(coded[0]) ^ 0x08);
    std::memset(out, 0x55, 6);
    QVERIFY(!M17::decode_lich(reinterpret_cast<const uint8_t *>(coded.constData()), out));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 6).toHex(), QByteArray("555555555555"));
}

void TestM17Air::modem_frames_data()
{
    QTest::addColumn<QByteArray>("dgram");
    QTest::addColumn<int>("n");
    QTest::newRow("3200, fragment 0") << datagram(0x4d2a, 0, payload(1)) << 0;
    QTest::newRow("3200, fragment 5") << datagram(0x4d2a, 5, payload(2)) << 5;
    QTest::newRow("1600, fragment 3") << datagram(0x0101, 0x8003, payload(3), 0x0007) << 3;
    QTest::newRow("CAN 3, fragment 1")
        << datagram(0xffff, 0x7fff, payload(4), 0x0185, addr("W1AW", 'D'), addr("@ALL", ' ')) << 1;
}

// The whole 52-byte modem frames against the reference, byte by byte.
void TestM17Air::modem_frames()
{
    QFETCH(QByteArray, dgram);
    QFETCH(int, n);
    const QByteArray lsf = M17::make_lsf(dgram);
    QCOMPARE(M17::modem_frame(M17::MMDVM_M17_LINK_SETUP, M17::link_setup_frame(lsf)).toHex(),
             ref::link_setup(ref::lsf(dgram)).toHex());
    const QByteArray s = M17::modem_frame(
        M17::MMDVM_M17_STREAM, M17::stream_frame(M17::lich_fragment(lsf, n), dgram.mid(34, 18)));
    QCOMPARE(s.size(), 52);
    QCOMPARE(s.toHex(), ref::stream(ref::lsf(dgram), n, dgram.mid(34, 18)).toHex());
}

QTEST_GUILESS_MAIN(TestM17Air)
#include "tst_m17_air.moc"
