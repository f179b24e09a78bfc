// SPDX-License-Identifier: GPL-3.0-or-later
// M17 reflector client: base-40 callsigns and CRC against worked values, and
// the real client on its own worker thread driven by a fake reflector on the
// loopback through link-up, keepalive, received streams, local overs and
// teardown; audio through the session's PulseAudio when it runs.
#include <QtTest>

#include <codec2/codec2.h>

#include <cmath>
#include <unistd.h>
#include <memory>
#include <vector>

#include "audio.h"
#include "fakepeer.h"
#include "m17.h"
#include "modelink.h"
#include "testenv.h"

namespace {

// Independently computed base-40 addresses of the test station and reflector.
const QByteArray OWN_ADDR = QByteArray::fromHex("17d7cf13d106");  // "N0CALL  D"
const QByteArray REF_ADDR = QByteArray::fromHex("06096af9baed");  // "M17-TST A"
const QByteArray OTHER_ADDR = QByteArray::fromHex("1202bccecaed"); // "M17-M17 C"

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

// Codec 2 helper with its own fresh state.
struct Codec {
    explicit Codec(bool r3200) : c(codec2_create(r3200 ? CODEC2_MODE_3200 : CODEC2_MODE_1600)) {}
    ~Codec() { codec2_destroy(c); }
    int samples() const { return codec2_samples_per_frame(c); }
    QByteArray encode(const int16_t *pcm)
    {
        QByteArray out(codec2_bytes_per_frame(c), '\0');
        codec2_encode(c, reinterpret_cast<unsigned char *>(out.data()), const_cast<short *>(pcm));
        return out;
    }
    std::vector<int16_t> decode(const QByteArray &frame)
    {
        std::vector<int16_t> pcm(static_cast<size_t>(samples()));
        codec2_decode(c, pcm.data(), reinterpret_cast<const unsigned char *>(frame.constData()));
        return pcm;
    }
    CODEC2 *c;
};

QByteArray be16(uint16_t v)
{
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v & 0xff);
    return b;
}

// A stream datagram as some reflectors send it: the CRC over bytes 6 to 33
// only (the client checks no received CRC).
QByteArray stream(uint16_t sid, const QByteArray &src, uint16_t type, uint16_t fn,
                  const QByteArray &payload16, const QByteArray &dst = REF_ADDR)
{
    QByteArray d = "M17 " + be16(sid) + dst + src + be16(type) + QByteArray(14, '\0') +
                   be16(fn) + payload16.leftJustified(16, '\0', true);
    const uint16_t crc =
        M17::createCRC16(reinterpret_cast<const uint8_t *>(d.constData()) + 6, 28);
    return d + be16(crc);
}

// The reflector's payloads for `n` datagrams of the test signal.
QList<QByteArray> encode_payloads(bool r3200, int n)
{
    Codec enc(r3200);
    QList<QByteArray> out;
    std::vector<int16_t> pcm(320);
    qint64 pos = 0;
    for (int k = 0; k < n; ++k) {
        QByteArray p;
        const int frames = r3200 ? 2 : 1;
        for (int f = 0; f < frames; ++f) {
            for (int i = 0; i < enc.samples(); ++i) {
                pcm[size_t(i)] = test_signal(pos++);
            }
            p += enc.encode(pcm.data());
        }
        out.append(p.leftJustified(16, '\0'));
    }
    return out;
}

// Codec 2 synthesis draws from one process-wide random sequence, so a second
// decoder in this process would not reproduce the client's samples. A child
// forked now starts from the sequence exactly where the client will: it
// decodes the payloads and hands the samples back through a pipe.
QVector<int16_t> decode_forked(bool r3200, const QList<QByteArray> &payloads)
{
    Codec dec(r3200);
    const int frames = r3200 ? 2 : 1;
    return testaudio::decode_in_child(payloads.size() * frames * dec.samples(), [&](int16_t *p) {
        for (const QByteArray &pl : payloads) {
            for (int f = 0; f < frames; ++f) {
                codec2_decode(dec.c, p, reinterpret_cast<const unsigned char *>(pl.constData()) + 8 * f);
                p += dec.samples();
            }
        }
    });
}

// The client with a look at what the base created for it.
class M17Probe : public M17
{
public:
    bool has_ambe_vocoder() const { return m_vocoder_plugin != nullptr; }
};

uint16_t get16(const QByteArray &d, int i)
{
    return uint16_t((uint8_t(d[i]) << 8) | uint8_t(d[i + 1]));
}

// The client on a worker thread with a fake reflector on 127.0.0.1.
class Link : public ModeLink
{
public:
    explicit Link(const QString &callsign = QStringLiteral("N0CALL"),
                  const QString &refname = QStringLiteral("M17-TST"), Mode *client = nullptr)
        : ModeLink(client ? client : Mode::create_mode(QStringLiteral("M17")),
                   Options{callsign, refname, QString()})
    {
    }
    // CONN, then ACKN.
    bool link() { return ModeLink::link("CONN", "ACKN"); }
    // The receive timer's period (the keepalive runs at 8000 ms).
    int rx_period() { return ModeLink::rx_period(8000); }
};

} // namespace

class TestM17 : public QObject
{
    Q_OBJECT
private slots:
    // Qt's PulseAudio backend answers server events on its own thread; an
    // event still in flight at exit can hit the torn-down context. Let the
    // last stream changes settle first.
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }

    void base40_encode_data();
    void base40_encode();
    void base40_decode_data();
    void base40_decode();
    void base40_too_large_data();
    void base40_too_large();
    void long_names_cut_to_eight();
    void crc16_data();
    void crc16();
    void crc16_encode_check();
    void factory();

    void link_keepalive_and_teardown();
    void nack_refuses_link();
    void never_linked_sends_no_disc();
    void voice_before_link_is_ignored();
    void receive_stream_data();
    void receive_stream();
    void new_stream_id_restarts();
    void new_stream_retimes_receive_tick();
    void lost_stream_times_out();
    void keepalive_while_draining();
    void broadcast_destination();
    void local_over_data();
    void local_over();
    void over_released_at_once();
    void capture_is_what_is_encoded();
};

void TestM17::base40_encode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("AB") << QByteArray("AB") << QByteArray::fromHex("000000000051");
    QTest::newRow("A") << QByteArray("A") << QByteArray::fromHex("000000000001");
    QTest::newRow("empty") << QByteArray("") << QByteArray::fromHex("000000000000");
    QTest::newRow("lower case is blank") << QByteArray("ab") << QByteArray::fromHex("000000000000");
    QTest::newRow("outside alphabet") << QByteArray("A*B") << QByteArray::fromHex("000000000c81");
    QTest::newRow("W1AW") << QByteArray("W1AW") << QByteArray::fromHex("0000001680b7");
    QTest::newRow("station") << QByteArray("N0CALL  D") << OWN_ADDR;
    QTest::newRow("largest") << QByteArray(".........") << QByteArray::fromHex("ee6b27ffffff");
}

void TestM17::base40_encode()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, value);
    uint8_t buf[10] = {};
    memcpy(buf, text.constData(), size_t(text.size()));
    M17::encode_callsign(buf);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), 6).toHex(), value.toHex());
}

void TestM17::base40_decode_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << QByteArray::fromHex("000000000000") << QString();
    QTest::newRow("AB") << QByteArray::fromHex("000000000051") << "AB";
    QTest::newRow("W1AW") << QByteArray::fromHex("0000001680b7") << "W1AW";
    QTest::newRow("padded") << OWN_ADDR << "N0CALL  D";
    QTest::newRow("largest") << QByteArray::fromHex("ee6b27ffffff") << ".........";
}

void TestM17::base40_decode()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    uint8_t buf[10];
    memset(buf, 0xAA, sizeof buf);
    memcpy(buf, value.constData(), 6);
    M17::decode_callsign(buf);
    QCOMPARE(QString::fromLatin1(reinterpret_cast<char *>(buf)), text);
    QCOMPARE(M17::address_text(reinterpret_cast<const uint8_t *>(value.constData())), text);
}

// 40^9 and above do not decode: the buffer is left alone and the display
// text is bounded; the broadcast value FF..FF shows as @ALL.
void TestM17::base40_too_large_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("40^9") << QByteArray::fromHex("ee6b28000000") << "0xEE6B28000000";
    QTest::newRow("broadcast") << QByteArray::fromHex("ffffffffffff") << "@ALL";
}

void TestM17::base40_too_large()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    uint8_t buf[10];
    memset(buf, 0x41, sizeof buf);
    memcpy(buf, value.constData(), 6);
    M17::decode_callsign(buf);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), 10), value + QByteArray(4, 'A'));
    QCOMPARE(M17::address_text(reinterpret_cast<const uint8_t *>(value.constData())), shown);
}

void TestM17::long_names_cut_to_eight()
{
    uint8_t addr[6];
    M17::make_address(addr, QStringLiteral("AB1CDEFGHIJKLMNOP"), 'D');
    QCOMPARE(QByteArray(reinterpret_cast<char *>(addr), 6).toHex(), QByteArray("18e8635c5d51"));
    M17::make_address(addr, QStringLiteral("N0CALL"), 'D');
    QCOMPARE(QByteArray(reinterpret_cast<char *>(addr), 6), OWN_ADDR);
}

void TestM17::crc16_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("abc") << QByteArray("abc") << 0x95DB;
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    QTest::newRow("check string") << QByteArray("123456789") << 0x772B;
}

void TestM17::crc16()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    static const uint8_t dummy = 0;
    const auto *p = data.isEmpty() ? &dummy : reinterpret_cast<const uint8_t *>(data.constData());
    QCOMPARE(int(M17::createCRC16(p, uint32_t(data.size()))), crc);
}

void TestM17::crc16_encode_check()
{
    uint8_t buf[5] = {'a', 'b', 'c', 0, 0};
    M17::encodeCRC16(buf, 5);
    QCOMPARE(int(buf[3]), 0x95);
    QCOMPARE(int(buf[4]), 0xDB);
    QVERIFY(M17::checkCRC16(buf, 5));
    buf[1] ^= 0x01;
    QVERIFY(!M17::checkCRC16(buf, 5));
}

void TestM17::factory()
{
    std::unique_ptr<Mode> m(Mode::create_mode(QStringLiteral("M17")));
    QVERIFY(qobject_cast<M17 *>(m.get()) != nullptr);
    QVERIFY(Mode::create_mode(QStringLiteral("m17")) == nullptr);
}

// CONN bytes, ACKN, the keepalive both ways, foreign and malformed datagrams,
// transmission refused before the link, DISC at teardown.
void TestM17::link_keepalive_and_teardown()
{
    auto *probe = new M17Probe;
    Link l(QStringLiteral("N0CALL"), QStringLiteral("M17-TST"), probe);
    QVERIFY(l.peer.ok());
    QVERIFY(l.peer.wait_for("CONN"));
    QCOMPARE(l.peer.received("CONN").first().data.toHex(), ("CONN" + OWN_ADDR + "A").toHex());

    // Before the link is up transmission does nothing.
    l.call("toggle_tx", true);
    l.call("start_tx");
    l.sync();
    // Malformed link replies and a look-alike from another address are ignored.
    l.peer.send("ACKNX");
    l.peer.send_foreign("ACKN");
    l.sync();
    QTest::qWait(100);
    l.sync();
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));
    QVERIFY(l.updates.isEmpty());

    l.peer.send("ACKN");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; }));
    QVERIFY(l.updates.last().sw_vocoder_loaded);
    QCOMPARE(l.peer.count("M17 "), 0);
    // Codec 2 is the only vocoder: the AMBE software vocoder is not loaded.
    bool ambe = true;
    l.on_mode([&] { ambe = probe->has_ambe_vocoder(); });
    QVERIFY(!ambe);

    // PING: only 10-byte ones count; none from the foreign address.
    const int before = int(l.updates.size());
    l.peer.send("PING" + OTHER_ADDR.left(5));
    l.peer.send("PING" + OTHER_ADDR + "X");
    l.peer.send_foreign("PING" + OTHER_ADDR);
    l.peer.send("PING" + OTHER_ADDR);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    l.peer.send("PING" + OTHER_ADDR);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 2; }));
    l.sync();
    QCOMPARE(int(l.updates.size()), before + 2);
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
    QCOMPARE(l.peer.count("PONG"), 0); // no reply to PING itself

    // The keepalive slot sends PONG with the own address.
    l.call("send_ping");
    QVERIFY(l.peer.wait_for("PONG"));
    QCOMPARE(l.peer.received("PONG").first().data.toHex(), ("PONG" + OWN_ADDR).toHex());

    l.stop();
    QVERIFY(l.peer.wait_for("DISC"));
    QCOMPARE(l.peer.received("DISC").first().data.toHex(), ("DISC" + OWN_ADDR).toHex());
    QCOMPARE(l.peer.foreign_received(), 0);
}

void TestM17::nack_refuses_link()
{
    Link l;
    QVERIFY(l.peer.wait_for("CONN"));
    l.peer.send("NACK");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Disconnected; }));
    // A later ACKN does not revive a refused link, and teardown sends no DISC.
    l.peer.send("ACKN");
    l.sync();
    QTest::qWait(50);
    QCOMPARE(l.snapshot().status, int(Mode::Disconnected));
    l.stop();
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QCOMPARE(l.peer.count("DISC"), 0);
}

void TestM17::never_linked_sends_no_disc()
{
    Link l;
    QVERIFY(l.peer.wait_for("CONN"));
    l.stop();
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QCOMPARE(l.peer.count("DISC"), 0);
    QCOMPARE(int(l.peer.received().size()), 1);
}

// A stream datagram that overtakes the ACKN finds no codec or audio engine:
// it is dropped, and the link still comes up cleanly.
void TestM17::voice_before_link_is_ignored()
{
    Link l;
    QVERIFY(l.peer.wait_for("CONN"));
    l.peer.send(stream(0x1234, OTHER_ADDR, 0x0005, 0, QByteArray(16, '\x11')));
    l.sync();
    QTest::qWait(50);
    l.sync();
    QVERIFY(l.updates.isEmpty());
    l.peer.send("ACKN");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; }));
    const auto s = l.snapshot();
    QCOMPARE(s.streamid, 0u);
    QCOMPARE(s.stream_state, int(Mode::Idle));
}

void TestM17::receive_stream_data()
{
    QTest::addColumn<bool>("r3200");
    QTest::newRow("3200") << true;
    QTest::newRow("1600") << false;
}

// A received stream of real Codec 2 frames: the record follows it, wrong
// lengths and a foreign sender are ignored, and what the client plays
// reaches the null sink bit-exact (AGC off).
void TestM17::receive_stream()
{
    QFETCH(bool, r3200);
    Link l;
    QVERIFY(l.link());
    l.call("agc_state_changed", 0);
    l.sync();

    const int n = 60;
    const QList<QByteArray> payloads = encode_payloads(r3200, n);
    const uint16_t type = r3200 ? 0x0005 : 0x0007;
    const uint16_t sid = 0xBEEF;

    std::unique_ptr<testaudio::SinkRecorder> rec;
    QVector<int16_t> expected;
    if (testaudio::available()) {
        rec = std::make_unique<testaudio::SinkRecorder>();
        QVERIFY(rec->start());
        expected = testaudio::without_zeros(decode_forked(r3200, payloads));
        QVERIFY(!expected.isEmpty());
    }
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < n; ++k) {
        const bool last = (k == n - 1);
        l.peer.send(stream(sid, OTHER_ADDR, type, uint16_t(k | (last ? 0x8000 : 0)), payloads[k]));
        if (k == 5) {
            // Look-alikes: a foreign sender, one byte short, one byte long.
            const QByteArray good = stream(0x4444, OTHER_ADDR, type, 5, payloads[k]);
            l.peer.send_foreign(good);
            l.peer.send(good.left(53));
            l.peer.send(good + "X");
        }
        // One datagram per 40 ms, as a reflector forwards them.
        testenv::wait_until([&] { return t.elapsed() >= (k + 1) * 40; }, 200);
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return l.snapshot().stream_state == Mode::Idle; }, 5000));

    // One update per accepted datagram: RxStart, RxActive ..., RxEnd.
    QList<Mode::MODEINFO> s;
    for (const auto &u : l.updates) {
        if (u.stream_state <= Mode::RxLost && u.status == Mode::Connected) {
            s.append(u);
        }
    }
    QCOMPARE(int(s.size()), n);
    QCOMPARE(s.first().stream_state, int(Mode::RxStart));
    QCOMPARE(s.first().src, QStringLiteral("M17-M17 C"));
    QCOMPARE(s.first().dst, QStringLiteral("M17-TST A"));
    QCOMPARE(s.first().streamid, quint32(sid));
    QCOMPARE(int(s.first().frame_type), r3200 ? 1 : 0);
    QVERIFY(s.first().stream_time > 0);
    for (int k = 1; k < n - 1; ++k) {
        QCOMPARE(s[k].stream_state, int(Mode::RxActive));
        QCOMPARE(int(s[k].frame_number), k);
        QCOMPARE(s[k].streamid, quint32(sid));
    }
    QCOMPARE(s.last().stream_state, int(Mode::RxEnd));
    QCOMPARE(int(s.last().frame_number), (n - 1) | 0x8000);
    const auto after = l.snapshot();
    QCOMPARE(after.streamid, 0u);
    // Each decoded frame reported a level.
    QCOMPARE(int(l.levels.size()), r3200 ? 2 * n : n);

    if (!rec) {
        return;
    }
    QTest::qWait(300);
    const QVector<int16_t> got = testaudio::without_zeros(rec->stop());
    QVERIFY(testaudio::played_in_order(got, expected));
}

void TestM17::new_stream_id_restarts()
{
    Link l;
    QVERIFY(l.link());
    const QList<QByteArray> p = encode_payloads(true, 8);
    for (int k = 0; k < 4; ++k) {
        l.peer.send(stream(0x1111, OTHER_ADDR, 0x0005, uint16_t(k), p[k]));
    }
    l.peer.send(stream(0x2222, OWN_ADDR, 0x0005, 0, p[4]));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.streamid == 0x2222; }));
    const auto it = std::find_if(l.updates.begin(), l.updates.end(),
                                 [](const Mode::MODEINFO &i) { return i.streamid == 0x2222; });
    QCOMPARE(it->stream_state, int(Mode::RxStart));
    QCOMPARE(it->src, QStringLiteral("N0CALL  D"));
    l.peer.send(stream(0x2222, OWN_ADDR, 0x0005, 0x8001, p[5]));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
}

// A 3200 bit/s stream that cuts off a 1600 bit/s one is paced at 20 ms, and
// a 1600 bit/s stream after it at 40 ms again, though the timer never stopped.
void TestM17::new_stream_retimes_receive_tick()
{
    Link l;
    QVERIFY(l.link());
    const QList<QByteArray> slow = encode_payloads(false, 3);
    const QList<QByteArray> fast = encode_payloads(true, 3);
    for (int k = 0; k < 3; ++k) {
        l.peer.send(stream(0x1600, OTHER_ADDR, 0x0007, uint16_t(k), slow[k]));
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_number == 2; }));
    QCOMPARE(l.rx_period(), 40);
    l.peer.send(stream(0x3200, OTHER_ADDR, 0x0005, 0, fast[0]));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.streamid == 0x3200; }));
    QCOMPARE(l.rx_period(), 20);
    l.peer.send(stream(0x3200, OTHER_ADDR, 0x0005, 0x8001, fast[1]));
    // The 1600 stream starts while the 3200 one still drains.
    l.peer.send(stream(0x1601, OTHER_ADDR, 0x0007, 0, slow[0]));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.streamid == 0x1601; }));
    QCOMPARE(l.rx_period(), 40);
}

// A stream that stops without its last frame is declared lost after more
// than 50 receive ticks, then playback ends.
void TestM17::lost_stream_times_out()
{
    Link l;
    QVERIFY(l.link());
    const QList<QByteArray> p = encode_payloads(true, 3);
    for (int k = 0; k < 3; ++k) {
        l.peer.send(stream(0x3333, OTHER_ADDR, 0x0005, uint16_t(k), p[k]));
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxLost; },
                          10000));
    QVERIFY(testenv::wait_until([&] { return l.snapshot().stream_state == Mode::Idle; }, 3000));
    QCOMPARE(l.snapshot().streamid, 0u);
    // A new stream afterwards starts normally.
    l.peer.send(stream(0x4444, OTHER_ADDR, 0x0005, 0, p[0]));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) {
        return i.streamid == 0x4444 && i.stream_state == Mode::RxStart;
    }));
}

// A keepalive that arrives while the end of a stream still plays resets
// the stream state; the stream has ended all the same: playback stops once
// drained and the end never turns into a loss.
void TestM17::keepalive_while_draining()
{
    Link l;
    QVERIFY(l.link());
    // A burst of 20 datagrams (800 ms of audio) then the end and a PING.
    const QList<QByteArray> p = encode_payloads(true, 21);
    for (int k = 0; k < 20; ++k) {
        l.peer.send(stream(0x5555, OTHER_ADDR, 0x0005, uint16_t(k), p[k]));
    }
    l.peer.send(stream(0x5555, OTHER_ADDR, 0x0005, 0x8014, p[20]));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    l.peer.send("PING" + OTHER_ADDR);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    // Well past the 50-tick watchdog.
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    QTest::qWait(1500);
    l.sync();
    for (const auto &u : l.updates) {
        QVERIFY2(u.stream_state != Mode::RxLost, "an ended stream was reported lost");
    }
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
}

// Reflectors address relayed streams to the broadcast address: it shows as
// @ALL, and no address of a stream writes to standard error.
void TestM17::broadcast_destination()
{
    Link l;
    QVERIFY(l.link());
    QTemporaryFile err;
    QVERIFY(err.open());
    fflush(stderr);
    const int saved = dup(2);
    QVERIFY(dup2(err.handle(), 2) >= 0);
    const QByteArray all = QByteArray(6, '\xff');
    const QByteArray junk = QByteArray::fromHex("ee6b28000001"); // above 40^9, not broadcast
    l.peer.send(stream(0x6666, junk, 0x0005, 0, QByteArray(16, '\0'), all));
    l.peer.send(stream(0x6666, junk, 0x0005, 0x8001, QByteArray(16, '\0'), all));
    const bool ended =
        l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; });
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    QVERIFY(ended);
    const auto start = std::find_if(l.updates.begin(), l.updates.end(), [](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxStart;
    });
    QVERIFY(start != l.updates.end());
    QCOMPARE(start->dst, QStringLiteral("@ALL"));
    QCOMPARE(start->src, QStringLiteral("0xEE6B28000001"));
    QCOMPARE(err.readAll(), QByteArray());
}

void TestM17::local_over_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("can");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("last_type");
    QTest::newRow("3200 CAN 3") << 1 << 3 << QByteArray::fromHex("0185")
                                << QByteArray::fromHex("0005");
    QTest::newRow("1600 CAN 0") << 0 << 0 << QByteArray::fromHex("0007")
                                << QByteArray::fromHex("0007");
    QTest::newRow("1600 CAN 15") << 0 << 15 << QByteArray::fromHex("0787")
                                 << QByteArray::fromHex("0007");
}

// An over of 36 datagrams and its last one, checked byte by byte.
void TestM17::local_over()
{
    QFETCH(int, rate);
    QFETCH(int, can);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, last_type);
    // With an audio server the microphone is the session's pipe source,
    // which delivers only what is written to it.
    testaudio::SourceFeeder feed(test_signal);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l;
    QVERIFY(l.link());
    l.call("rate_changed", rate);
    l.call("can_changed", can);
    // Stop after the 36th datagram: the next tick (38 ms later) sends the last.
    QObject::connect(&l.peer, &FakePeer::datagram, &l.ctx, [&](const QByteArray &) {
        if (l.peer.count("M17 ") == 36) {
            l.call("toggle_tx", false);
        }
    });
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("M17 ", 37, 10000));
    QTest::qWait(150);
    const QList<FakePeer::Datagram> d = l.peer.received("M17 ");
    QCOMPARE(int(d.size()), 37);

    const QByteArray silence = rate ? QByteArray::fromHex("00014309e49c0821")
                                    : QByteArray::fromHex("010004002575ddf2");
    const uint16_t sid = get16(d[0].data, 4);
    QVERIFY(sid != 0);
    for (int k = 0; k < 37; ++k) {
        const QByteArray &x = d[k].data;
        const bool last = (k == 36);
        QCOMPARE(x.size(), 54);
        QCOMPARE(x.left(4), QByteArray("M17 "));
        QCOMPARE(get16(x, 4), sid);
        QCOMPARE(x.mid(6, 6).toHex(), REF_ADDR.toHex());
        QCOMPARE(x.mid(12, 6).toHex(), OWN_ADDR.toHex());
        QCOMPARE(x.mid(18, 2).toHex(), (last ? last_type : type).toHex());
        QCOMPARE(x.mid(20, 14), QByteArray(14, '\0'));
        QCOMPARE(int(get16(x, 34)), last ? (0x8000 | 36) : k);
        // The CRC of the IP framing: over bytes 0 to 51, in the last frame too.
        QCOMPARE(get16(x, 52), M17::createCRC16(reinterpret_cast<const uint8_t *>(x.constData()), 52));
        if (last) {
            QCOMPARE(x.mid(36, 16).toHex(), (silence + silence).toHex());
        } else if (!rate) {
            QCOMPARE(x.mid(44, 8), QByteArray(8, '\0'));
        }
    }
    QCOMPARE(int(get16(d[36].data, 34)), 0x8024);
    // The record shows the over; the last update has no stream.
    QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::TxLocal && i.streamid == sid && i.src == "N0CALL" &&
               i.dst == "M17-TST" && i.dst_module == "A" && i.frame_type == (rate ? 1 : 0);
    }));
    QCOMPARE(l.updates.last().streamid, 0u);
    // Each datagram's update carries the frame counter after it was counted:
    // 1 for the first, 36 for the 36th; the last datagram's update has 0.
    QList<int> numbers;
    for (const auto &u : l.updates) {
        if (u.stream_state == Mode::TxLocal && u.streamid == sid) {
            numbers.append(u.frame_number);
        }
    }
    QCOMPARE(int(numbers.size()), 36);
    for (int k = 0; k < 36; ++k) {
        QCOMPARE(numbers[k], k + 1);
    }
    QCOMPARE(int(l.updates.last().frame_number), 0);

    if (!testaudio::available()) {
        // No capture device: the over carries encoded silence, bit-exact.
        Codec enc(rate != 0);
        std::vector<int16_t> zeros(320, 0);
        for (int k = 0; k < 36; ++k) {
            QByteArray p = enc.encode(zeros.data());
            if (rate) {
                p += enc.encode(zeros.data() + 160);
            }
            QCOMPARE(d[k].data.mid(36, p.size()).toHex(), p.toHex());
        }
    }
    // A second over draws a new stream id and counts from 0 again.
    l.peer.clear();
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("M17 ", 2));
    l.call("toggle_tx", false);
    QVERIFY(l.peer.wait_for("M17 ", 3));
    QTest::qWait(100);
    const auto d2 = l.peer.received("M17 ");
    QCOMPARE(int(get16(d2[0].data, 34)), 0);
    QVERIFY(get16(d2[0].data, 4) != 0);
    QVERIFY(get16(d2.last().data, 34) & 0x8000);
}

namespace {
// A generator whose first number has 0 in its low 16 bits.
int zero_first()
{
    static int calls = 0;
    return calls++ == 0 ? 0x10000 : 0x4321;
}
} // namespace

// Released before the first voice frame: the over is its last frame alone,
// and even that one carries a real stream id: 0 means no stream, so a 0
// drawn is drawn again.
void TestM17::over_released_at_once()
{
    Mode::set_random_source(zero_first);
    auto restore = qScopeGuard([] { Mode::set_random_source(nullptr); });
    testaudio::SourceFeeder feed(test_signal);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l;
    QVERIFY(l.link());
    l.tap_tx();
    QVERIFY(l.peer.wait_for("M17 ", 1, 5000));
    QTest::qWait(150);
    const auto d = l.peer.received("M17 ");
    QCOMPARE(int(d.size()), 1);
    QCOMPARE(int(get16(d[0].data, 34)), 0x8000);
    QCOMPARE(int(get16(d[0].data, 4)), 0x4321);
}

// What the pipe source delivers is what the client encodes: the source plays
// a signal of period 160 samples, so the client's frames must equal a fresh
// encoder's frames of that signal at one of 160 phases.
void TestM17::capture_is_what_is_encoded()
{
    if (!testaudio::available()) {
        QSKIP("needs the test session's PulseAudio");
    }
    auto periodic = [](qint64 i) { return test_signal(i % 160); };
    testaudio::SourceFeeder feed(periodic);
    QVERIFY(feed.start());
    QTest::qWait(200);
    Link l;
    QVERIFY(l.link());
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("M17 ", 8, 5000));
    l.call("toggle_tx", false);
    QVERIFY(l.peer.wait_for("M17 ", 9, 5000));
    feed.stop();
    const auto d = l.peer.received("M17 ");
    QByteArray sent;
    for (int k = 0; k < 6; ++k) {
        sent += d[k].data.mid(36, 16);
    }
    int match = -1;
    for (int phase = 0; phase < 160 && match < 0; ++phase) {
        Codec enc(true);
        QByteArray mine;
        std::vector<int16_t> pcm(160);
        for (int f = 0; f < 12; ++f) {
            for (int i = 0; i < 160; ++i) {
                pcm[size_t(i)] = periodic(phase + i);
            }
            mine += enc.encode(pcm.data());
        }
        if (mine == sent) {
            match = phase;
        }
    }
    QVERIFY2(match >= 0, "the client's frames match no phase of the source signal");
}

CORVANTIS_GUILESS_TEST_MAIN(TestM17)
#include "tst_m17.moc"
