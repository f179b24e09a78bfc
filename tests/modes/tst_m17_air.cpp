// SPDX-License-Identifier: GPL-3.0-or-later
// M17 air frames: the interleaver, decorrelator, LICH packing and the modem
// frames against a reference written here bit by bit; then the real client
// on its worker thread between a fake reflector and a fake MMDVM modem on a
// pseudo-terminal, network to air and air to network, and modem-only
// operation.
#include <QtTest>

#include <cstring>
#include <vector>

#include <QUdpSocket>

#include "Golay24128.h"
#include "M17Convolution.h"
#include "audio.h"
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
QByteArray coded_fragment(const QByteArray &fragment)
{
    const Bits frag = to_bits(fragment);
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

QByteArray coded_lich(const QByteArray &lsf, int n)
{
    return coded_fragment(lsf.mid(5 * n, 5) + char(n << 5));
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

QByteArray stream_with(const QByteArray &fragment, const QByteArray &fn_payload)
{
    QByteArray coded(34, '\0');
    CM17Convolution().encodeData(reinterpret_cast<const uint8_t *>(fn_payload.constData()),
                                 reinterpret_cast<uint8_t *>(coded.data()));
    return envelope(0x46, QByteArray::fromHex("ff5d") + coded_fragment(fragment) + coded);
}

QByteArray stream(const QByteArray &lsf, int n, const QByteArray &fn_payload)
{
    return stream_with(lsf.mid(5 * n, 5) + char(n << 5), fn_payload);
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

uint16_t get16(const QByteArray &d, int i)
{
    return uint16_t((uint8_t(d[i]) << 8) | uint8_t(d[i + 1]));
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

// An LSF as a radio sends it: to `dst`, from `src`, voice at 3200 bit/s.
QByteArray radio_lsf(const QByteArray &src, const QByteArray &dst = addr(QStringLiteral("M17-TST"), 'A'),
                     uint16_t type = 0x0005)
{
    return ref::lsf(QByteArray(6, '\0') + dst + src + be16(type) + QByteArray(14, '\0'));
}

// Stream frames k = 0 .. n-1 of a radio over: frame number first_fn + k
// (the last with bit 15 when `last`), fragment (first_n + k) mod 6.
QList<QByteArray> radio_frames(const QByteArray &lsf, int n, int first_fn, int first_n, bool last)
{
    QList<QByteArray> out;
    for (int k = 0; k < n; ++k) {
        const uint16_t fn = uint16_t((first_fn + k) | (last && k == n - 1 ? 0x8000 : 0));
        out << ref::stream(lsf, (first_n + k) % 6, be16(fn) + payload(100 + k));
    }
    return out;
}

// The client's debug lines, from whichever thread writes them.
class DebugLines
{
public:
    DebugLines()
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&DebugLines::handler);
    }
    ~DebugLines()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    bool contains(const QString &text)
    {
        QMutexLocker lock(&m_mutex);
        for (const QString &l : m_lines) {
            if (l.contains(text)) {
                return true;
            }
        }
        return false;
    }

private:
    static DebugLines *&instance()
    {
        static DebugLines *p = nullptr;
        return p;
    }
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
    {
        if (DebugLines *self = instance()) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines << msg;
            lock.unlock();
            self->m_previous(type, ctx, msg);
        }
    }
    QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

const QByteArray EOT = QByteArray::fromHex("e00349");
const QByteArray LOST = QByteArray::fromHex("e00348");

// A random source for the stream ids: 0 in its low 16 bits first, then
// 0xABCD.
int zero_then_abcd()
{
    static int calls = 0;
    return (calls++ % 2 == 0) ? 0x30000 : 0xABCD;
}

// The client with a look at its receive timer and to-modem queue.
class Probe : public M17
{
public:
    int modem_queued() const { return int(m_rxmodemq.size()); }
    QTimer *rx_timer() const { return m_rxtimer; }
    void rx_tick() { process_rx_data(); }
};

ModeLinkOptions air_options(const QString &modem, bool direct)
{
    ModeLinkOptions o;
    o.modem = modem;
    o.mmdvm_direct = direct;
    return o;
}

// The client on its worker thread with the fake reflector and, when given,
// the fake modem.
class AirLink : public ModeLink
{
public:
    explicit AirLink(FakeModem *m, bool direct = false, Probe *p = new Probe)
        : ModeLink(p, air_options(m ? m->port() : QString(), direct)), probe(p), modem(m)
    {
    }
    // The modem configured, CONN answered with ACKN.
    bool up()
    {
        if (modem && !testenv::wait_until([&] { return modem->configured(); })) {
            return false;
        }
        return link("CONN", "ACKN");
    }
    // Sends the datagrams one per 40 ms, as a reflector forwards them.
    void send_paced(const QList<QByteArray> &ds)
    {
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < ds.size(); ++k) {
            peer.send(ds[k]);
            testenv::wait_until([&] { return t.elapsed() >= (k + 1) * 40; }, 200);
        }
    }
    bool idle()
    {
        return testenv::wait_until([&] { return snapshot().stream_state == Mode::Idle; }, 5000);
    }
    // Frames from the radio, in order.
    void radio(const QList<QByteArray> &frames)
    {
        for (const QByteArray &f : frames) {
            modem->write_frame(f);
        }
    }
    // The stream datagrams the reflector received, in order.
    QList<QByteArray> relayed()
    {
        QList<QByteArray> out;
        for (const auto &d : peer.received("M17 ")) {
            out << d.data;
        }
        return out;
    }
    Probe *probe;
    FakeModem *modem;
};

// A modem frame back to its radio frame: decorrelated, de-interleaved.
QByteArray radio_of(const QByteArray &modem_frame)
{
    QByteArray scrambled = modem_frame.mid(4, 48);
    M17::decorrelate(reinterpret_cast<const uint8_t *>(scrambled.constData()),
                     reinterpret_cast<uint8_t *>(scrambled.data()));
    QByteArray radio(48, '\0');
    M17::interleave(reinterpret_cast<const uint8_t *>(scrambled.constData()),
                    reinterpret_cast<uint8_t *>(radio.data()));
    return radio;
}

QByteArray decoded_lsf(const QByteArray &modem_frame)
{
    QByteArray lsf(30, '\0');
    CM17Convolution().decodeLinkSetup(reinterpret_cast<const uint8_t *>(radio_of(modem_frame).constData()) + 2,
                                      reinterpret_cast<uint8_t *>(lsf.data()));
    return lsf;
}

// Frame number and payload of a stream frame.
QByteArray decoded_data(const QByteArray &modem_frame)
{
    QByteArray data(18, '\0');
    CM17Convolution().decodeData(reinterpret_cast<const uint8_t *>(radio_of(modem_frame).constData()) + 14,
                                 reinterpret_cast<uint8_t *>(data.data()));
    return data;
}

// A relayed datagram as the reflector must see it.
QByteArray relayed(uint16_t sid, const QByteArray &lsf, uint16_t fn, const QByteArray &pl)
{
    return "M17 " + be16(sid) + addr(QStringLiteral("M17-TST"), 'A') + lsf.mid(6, 6) +
           lsf.mid(12, 2) + QByteArray(14, '\0') + be16(fn) + pl + QByteArray(2, '\0');
}

// An over from the reflector: n datagrams, the last marked.
QList<QByteArray> over(uint16_t sid, int n, uint16_t type, const QByteArray &src, int first_payload = 0)
{
    QList<QByteArray> out;
    for (int k = 0; k < n; ++k) {
        const uint16_t fn = uint16_t(k | (k == n - 1 ? 0x8000 : 0));
        out << datagram(sid, fn, payload(first_payload + k), type, src);
    }
    return out;
}

// The M17 frames the modem received, in order.
QList<FakeModem::Frame> air_frames(const FakeModem &m)
{
    QList<FakeModem::Frame> out;
    for (const auto &f : m.received()) {
        const uint8_t c = uint8_t(f.data[2]);
        if (c == 0x45 || c == 0x46) {
            out << f;
        }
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

    void network_to_air_data();
    void network_to_air();
    void modem_pacing_data();
    void modem_pacing();

    void air_to_network();
    void late_entry_wraps();
    void air_drops_data();
    void air_drops();
    void air_before_link_dropped();
    void air_ignored_while_transmitting();

    void direct_without_modem();
    void direct_plays_radio_data();
    void direct_plays_radio();
    void direct_local_over();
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

void TestM17Air::network_to_air_data()
{
    QTest::addColumn<bool>("r3200");
    QTest::newRow("3200") << true;
    QTest::newRow("1600") << false;
}

// Each over from the reflector goes out as a link setup frame and one stream
// frame per datagram; the fragment counter runs 0 to 5 and on into the next
// over; every frame equals the reference byte by byte.
void TestM17Air::network_to_air()
{
    QFETCH(bool, r3200);
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(&modem);
    QVERIFY(l.up());
    const uint16_t type = r3200 ? 0x0005 : 0x0007;
    const QByteArray src1 = addr(QStringLiteral("AB2XY"), ' ');
    const QByteArray src2 = addr(QStringLiteral("K1ABC"), 'B');
    const QList<QByteArray> o1 = over(0x1111, 8, type, src1);
    const QList<QByteArray> o2 = over(0x2222, 4, type, src2, 8);
    l.send_paced(o1);
    QVERIFY(modem.wait_frames(0x46, 8));
    QVERIFY(l.idle());
    l.send_paced(o2);
    QVERIFY(modem.wait_frames(0x46, 12));
    QVERIFY(l.idle());

    const QByteArray lsf1 = ref::lsf(o1[0]);
    const QByteArray lsf2 = ref::lsf(o2[0]);
    QList<QByteArray> expected;
    expected << ref::link_setup(lsf1);
    for (int k = 0; k < 8; ++k) {
        expected << ref::stream(lsf1, k % 6, o1[k].mid(34, 18));
    }
    expected << ref::link_setup(lsf2);
    for (int k = 0; k < 4; ++k) {
        expected << ref::stream(lsf2, (8 + k) % 6, o2[k].mid(34, 18));
    }
    const QList<FakeModem::Frame> got = air_frames(modem);
    QCOMPARE(int(got.size()), int(expected.size()));
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].data.toHex(), expected[i].toHex());
    }
    // Never faster than one frame per 40 ms (less a margin for the first
    // read): the nine frames of the first over take eight periods.
    const qint64 span_ms = (got[8].arrival_ns - got[0].arrival_ns) / 1000000;
    QVERIFY2(span_ms >= 8 * 40 - 40, qPrintable(QString::number(span_ms)));
}

void TestM17Air::modem_pacing_data()
{
    QTest::addColumn<bool>("r3200");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("released");
    QTest::newRow("3200: every second 20 ms tick") << true << 20 << 2;
    QTest::newRow("1600: every 40 ms tick") << false << 40 << 4;
}

// Four receive ticks release one modem frame per 40 ms of ticks at either
// rate, so a 1600 bit/s stream does not pile up in the to-modem queue.
void TestM17Air::modem_pacing()
{
    QFETCH(bool, r3200);
    QFETCH(int, period);
    QFETCH(int, released);
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(&modem);
    QVERIFY(l.up());
    const QList<QByteArray> o = over(0x3333, 7, r3200 ? 0x0005 : 0x0007, addr("AB2XY", ' '));
    for (int k = 0; k < 6; ++k) {
        l.peer.send(o[k]);
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_number == 5; }));
    int before = 0;
    int after = 0;
    int interval = 0;
    l.on_mode([&] {
        l.probe->rx_timer()->stop();
        interval = l.probe->rx_timer()->interval();
        before = l.probe->modem_queued();
        for (int t = 0; t < 4; ++t) {
            l.probe->rx_tick();
        }
        after = l.probe->modem_queued();
    });
    QCOMPARE(interval, period);
    QVERIFY2(before >= 5 * 52, qPrintable(QString::number(before)));
    QCOMPARE((before - after) / 52, released);
}

// A radio over reaches the reflector: one datagram per stream frame under
// one fresh stream id (never 0), to the reflector's address, from the LSF's
// source with its TYPE, the last frame marked, no CRC.
void TestM17Air::air_to_network()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(&modem);
    QVERIFY(l.up());
    DebugLines lines;
    Mode::set_random_source(zero_then_abcd);
    const QByteArray lsf = radio_lsf(addr(QStringLiteral("W1AW"), 'D'));
    l.radio(QList<QByteArray>{ref::link_setup(lsf)} + radio_frames(lsf, 8, 0, 0, true) +
            QList<QByteArray>{EOT});
    const bool got = l.peer.wait_for("M17 ", 8);
    Mode::set_random_source(nullptr);
    QVERIFY(got);
    const QList<QByteArray> d = l.relayed();
    QCOMPARE(int(d.size()), 8);
    for (int k = 0; k < 8; ++k) {
        const uint16_t fn = uint16_t(k | (k == 7 ? 0x8000 : 0));
        QCOMPARE(d[k].toHex(), relayed(0xABCD, lsf, fn, payload(100 + k)).toHex());
    }
    // What a reflector checks: its own callsign with a valid module.
    QCOMPARE(M17::address_text(reinterpret_cast<const uint8_t *>(d[0].constData()) + 6),
             QStringLiteral("M17-TST A"));
    // The link setup frame gave the over its id: a drawn 0 was drawn again.
    QVERIFY(lines.contains(QStringLiteral("M17 LSF received valid ==  true")));
    QVERIFY(!lines.contains(QStringLiteral("No header for netframe")));
}

// Without the link setup frame the over is relayed once six fragments
// give the LSF, under a fresh id; the numbers carry the low byte only.
void TestM17Air::late_entry_wraps()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(&modem);
    QVERIFY(l.up());
    DebugLines lines;
    const QByteArray lsf = radio_lsf(addr(QStringLiteral("K1ABC"), ' '), addr("M17-TST", 'A'), 0x0007);
    l.radio(radio_frames(lsf, 10, 250, 0, false));
    QVERIFY(l.peer.wait_for("M17 ", 5));
    l.radio({EOT});
    const QList<QByteArray> d = l.relayed();
    QCOMPARE(int(d.size()), 5);
    const uint16_t sid = get16(d[0], 4);
    QVERIFY(sid != 0);
    QVERIFY(lines.contains(QStringLiteral("No header for netframe")));
    QVERIFY(lines.contains(QStringLiteral("No LSF yet...")));
    const uint8_t low[5] = {0xff, 0x00, 0x01, 0x02, 0x03};
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(d[k].toHex(), relayed(sid, lsf, low[k], payload(105 + k)).toHex());
    }
}

void TestM17Air::air_drops_data()
{
    QTest::addColumn<QByteArray>("bad");
    const QByteArray other = radio_lsf(addr(QStringLiteral("N0BAD"), ' '));
    const QByteArray lsf = radio_lsf(addr(QStringLiteral("W1AW"), 'D'));
    QByteArray f = ref::link_setup(other);
    f[5] = char(0xf6);
    QTest::newRow("link setup, wrong sync") << f;
    f = ref::stream(lsf, 2, be16(50) + payload(50));
    f[4] = char(0x55);
    f[5] = char(0xf7);
    QTest::newRow("stream, link setup sync") << f;
    f = ref::link_setup(other).left(51);
    f[1] = char(51);
    QTest::newRow("link setup, 51 bytes") << f;
    f = ref::stream(lsf, 2, be16(50) + payload(50)).left(51);
    f[1] = char(51);
    QTest::newRow("stream, 51 bytes") << f;
    for (int n : {6, 7}) {
        QTest::newRow(qPrintable(QStringLiteral("fragment counter %1").arg(n)))
            << ref::stream_with(lsf.mid(25, 5) + char(n << 5), be16(50) + payload(50));
    }
}

// A bad frame in the middle of an over is dropped: the over goes on under
// its id and LSF, and only the good frames reach the reflector.
void TestM17Air::air_drops()
{
    QFETCH(QByteArray, bad);
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(&modem);
    QVERIFY(l.up());
    const QByteArray lsf = radio_lsf(addr(QStringLiteral("W1AW"), 'D'));
    const QList<QByteArray> frames = radio_frames(lsf, 4, 0, 0, true);
    l.radio({ref::link_setup(lsf), frames[0], frames[1], bad, frames[2], frames[3], EOT});
    QVERIFY(l.peer.wait_for("M17 ", 4));
    l.sync();
    const QList<QByteArray> d = l.relayed();
    QCOMPARE(int(d.size()), 4);
    const uint16_t sid = get16(d[0], 4);
    for (int k = 0; k < 4; ++k) {
        const uint16_t fn = uint16_t(k | (k == 3 ? 0x8000 : 0));
        QCOMPARE(d[k].toHex(), relayed(sid, lsf, fn, payload(100 + k)).toHex());
    }
}

// Frames that arrive before the reflector accepted the link are dropped.
void TestM17Air::air_before_link_dropped()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(&modem);
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    QVERIFY(l.peer.wait_for("CONN"));
    const QByteArray early = radio_lsf(addr(QStringLiteral("N0BAD"), ' '));
    l.radio(QList<QByteArray>{ref::link_setup(early)} + radio_frames(early, 3, 0, 0, false));
    // Time for the modem's frames to reach the client first.
    QTest::qWait(300);
    l.peer.send("ACKN");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; }));
    const QByteArray lsf = radio_lsf(addr(QStringLiteral("W1AW"), 'D'));
    l.radio(QList<QByteArray>{EOT, ref::link_setup(lsf)} + radio_frames(lsf, 2, 0, 0, true));
    QVERIFY(l.peer.wait_for("M17 ", 2));
    const QList<QByteArray> d = l.relayed();
    QCOMPARE(int(d.size()), 2);
    QCOMPARE(d[0].mid(12, 6).toHex(), lsf.mid(6, 6).toHex());
}

// While the station transmits, frames from the radio are ignored.
void TestM17Air::air_ignored_while_transmitting()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(&modem);
    QVERIFY(l.up());
    l.on_mode([&] { l.mode->input_src_changed(1, QString()); });
    l.on_mode([&] { l.mode->toggle_tx(true); });
    QVERIFY(l.peer.wait_for("M17 ", 1));
    const QByteArray radio = radio_lsf(addr(QStringLiteral("N0BAD"), ' '));
    l.radio(QList<QByteArray>{ref::link_setup(radio)} + radio_frames(radio, 4, 0, 0, false));
    // The over runs on for a few more datagrams while the frames arrive.
    QVERIFY(l.peer.wait_for("M17 ", 8));
    l.on_mode([&] { l.mode->toggle_tx(false); });
    QVERIFY(testenv::wait_until([&] {
        const auto d = l.relayed();
        return !d.isEmpty() && (uint8_t(d.last()[34]) & 0x80) != 0;
    }));
    for (const QByteArray &d : l.relayed()) {
        QCOMPARE(d.mid(12, 6).toHex(), addr(QStringLiteral("N0CALL"), 'D').toHex());
    }
}

// Modem-only operation without a modem port stays Connecting; nothing
// goes to the network.
void TestM17Air::direct_without_modem()
{
    AirLink l(nullptr, true);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connecting; }));
    l.sync();
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));
    int sockets = -1;
    l.on_mode([&] { sockets = int(l.mode->findChildren<QUdpSocket *>().size()); });
    QCOMPARE(sockets, 0);
    QCOMPARE(int(l.peer.received().size()), 0);
}

void TestM17Air::direct_plays_radio_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("end of transmission") << EOT;
    QTest::newRow("lost") << LOST;
}

// With the modem: Connected, no socket, no keepalive. A radio over plays
// with its parties from the LSF and ends through RxEnd and Idle.
void TestM17Air::direct_plays_radio()
{
    QFETCH(QByteArray, end);
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(&modem, true);
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; }));
    int sockets = -1;
    int running = -1;
    l.on_mode([&] {
        sockets = int(l.mode->findChildren<QUdpSocket *>().size());
        running = 0;
        for (QTimer *t : l.mode->findChildren<QTimer *>()) {
            running += t->isActive() ? 1 : 0;
        }
    });
    QCOMPARE(sockets, 0);
    QCOMPARE(running, 0);
    QVERIFY(l.snapshot().sw_vocoder_loaded);

    std::unique_ptr<testaudio::SinkRecorder> rec;
    if (testaudio::available()) {
        rec = std::make_unique<testaudio::SinkRecorder>();
        QVERIFY(rec->start());
    }
    const QByteArray src = addr(QStringLiteral("W1AW"), 'D');
    const QByteArray dst = addr(QStringLiteral("K1ABC"), 'B');
    const QByteArray lsf = radio_lsf(src, dst);
    l.radio(QList<QByteArray>{ref::link_setup(lsf)} + radio_frames(lsf, 25, 0, 0, false));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_number == 24; }));
    l.radio({end});
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(l.idle());
    const auto start = std::find_if(l.updates.begin(), l.updates.end(), [](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxStart;
    });
    QVERIFY(start != l.updates.end());
    QCOMPARE(start->src, M17::address_text(reinterpret_cast<const uint8_t *>(src.constData())));
    QCOMPARE(start->dst, QStringLiteral("K1ABC   B"));
    QVERIFY(start->streamid != 0);
    QCOMPARE(int(start->frame_type), 1);
    QCOMPARE(int(l.peer.received().size()), 0);
    if (rec) {
        QTest::qWait(200);
        QVERIFY(!testaudio::without_zeros(rec->stop()).isEmpty());
    }
}

// A local over goes to the modem: one link setup frame to the destination
// the controller chose, then stream frames one per 38 ms, the last marked;
// nothing to the network, no DISC at the end.
void TestM17Air::direct_local_over()
{
    testaudio::SourceFeeder feed([](qint64 i) { return int16_t((i % 40) * 300 - 6000); });
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(&modem, true);
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; }));
    l.call("dst_changed", QStringLiteral("M17-XYZ"));
    l.call("toggle_tx", true);
    QVERIFY(modem.wait_frames(0x46, 10, 10000));
    l.call("toggle_tx", false);
    QVERIFY(testenv::wait_until([&] {
        const auto f = modem.frames(0x46);
        return !f.isEmpty() && (uint8_t(decoded_data(f.last().data)[0]) & 0x80) != 0;
    }, 5000));
    const QList<FakeModem::Frame> frames = air_frames(modem);
    QCOMPARE(int(modem.frames(0x45).size()), 1);
    QCOMPARE(uint8_t(frames[0].data[2]), uint8_t(0x45));
    const QByteArray lsf = decoded_lsf(frames[0].data);
    QVERIFY(M17::checkCRC16(reinterpret_cast<const uint8_t *>(lsf.constData()), 30));
    QCOMPARE(lsf.left(6).toHex(), addr(QStringLiteral("M17-XYZ"), 'A').toHex());
    QCOMPARE(lsf.mid(6, 6).toHex(), addr(QStringLiteral("N0CALL"), 'D').toHex());
    for (int k = 1; k < frames.size(); ++k) {
        const QByteArray data = decoded_data(frames[k].data);
        const bool last = k == frames.size() - 1;
        QCOMPARE(int(get16(data, 0)), (k - 1) | (last ? 0x8000 : 0));
    }
    const qint64 span_ms = (frames.last().arrival_ns - frames[0].arrival_ns) / 1000000;
    QVERIFY2(span_ms >= (frames.size() - 1) * 38 - 40, qPrintable(QString::number(span_ms)));
    QVERIFY(l.idle());
    l.stop();
    QCOMPARE(int(l.peer.received().size()), 0);
}

CORVANTIS_GUILESS_TEST_MAIN(TestM17Air)
#include "tst_m17_air.moc"
