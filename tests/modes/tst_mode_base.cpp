// SPDX-License-Identifier: GPL-3.0-or-later
// The machinery every protocol client inherits from Mode, shown with a
// client of a few lines (one link datagram, one voice datagram each way):
// the socket's read loop and peer filter, the receive playback tick with a
// software codec and with an AMBE dongle on a pseudo-terminal, the drain and
// stop at a stream's end, the transmit tick's end of an over (released,
// capture stalled, source closed), and the teardown.
#include <QPointer>
#include <QtTest>

#include <array>
#include <cmath>
#include <memory>

#include "audio.h"
#include "modelink.h"
#include "pty.h"
#include "testenv.h"
#include "voicecodec.h"

namespace {

// 9-byte frames against 160 samples: sample i plays byte i % 9 times 100;
// a frame carries every 18th sample divided by 100.
class ToyCodec : public VoiceCodec
{
public:
    int frame_bytes() const override { return 9; }
    int frame_samples() const override { return 160; }
    void decode(const uint8_t *frame, int16_t *pcm) override
    {
        for (int i = 0; i < 160; ++i) {
            pcm[i] = static_cast<int16_t>(frame[i % 9] * 100);
        }
    }
    void encode(const int16_t *pcm, uint8_t *frame) override
    {
        for (int k = 0; k < 9; ++k) {
            frame[k] = static_cast<uint8_t>(pcm[18 * k] / 100);
        }
    }
};

// The whole protocol: LINK / OKAY, PING, and "VOIC" sid(2) flags(1) n(1)
// frame(9) received (flag bit 0: last); "VOIC" or "LAST" + frame sent; BYE!.
class TestClient : public Mode
{
public:
    TestClient() : Mode(QStringLiteral("TEST")) { m_rx.stopped_line = "TEST playback stopped"; }

    void hostname_lookup(QHostInfo info) override
    {
        if (open_socket(info)) {
            send_datagram("LINK");
        }
    }
    void send_disconnect() override { send_datagram("BYE!"); }

protected:
    void process_datagram(const QByteArray &d) override
    {
        if (d == "OKAY" && m_modeinfo.status == Connecting) {
            setup_link(0, false);
            m_codec = std::make_unique<ToyCodec>();
            emit update(m_modeinfo);
        } else if (d == "PING") {
            if (m_modeinfo.streamid == 0) {
                m_modeinfo.stream_state = Idle;
            }
            ++m_modeinfo.ping_count;
            emit update(m_modeinfo);
        } else if (d.size() == 17 && d.startsWith("VOIC") && link_up()) {
            const quint32 sid = (quint8(d[4]) << 8) | quint8(d[5]);
            if (!stream_continues(sid)) {
                begin_rx_stream(sid);
            }
            queue_rx_frame(d.constData() + 8, 9);
            if (d[6] & 1) {
                end_rx_stream("TEST stream ended");
            } else {
                emit update(m_modeinfo);
            }
        }
    }
    void send_frame(uint8_t *frame) override
    {
        send_datagram(QByteArray(m_tx ? "VOIC" : "LAST") +
                      QByteArray(reinterpret_cast<const char *>(frame), 9));
    }
};

QByteArray voice(quint16 sid, bool last, const QByteArray &frame)
{
    QByteArray d("VOIC");
    d.append(char(sid >> 8)).append(char(sid & 0xff)).append(char(last ? 1 : 0)).append('\0');
    return d + frame;
}

int16_t tone(qint64 i)
{
    return static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 400.0 * double(i) / 8000.0));
}

struct Link : ModeLink {
    explicit Link(const QString &vocoder = QString())
        : ModeLink(new TestClient, Options{QStringLiteral("N0CALL"), QStringLiteral("TEST"), vocoder})
    {
    }
    bool link() { return ModeLink::link("LINK", "OKAY"); }
    bool playing() { return rx_period(-1) != 0; }
};

} // namespace

class TestModeBase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }

    void read_loop_drains_and_filters();
    void playback_with_software_codec();
    void playback_with_dongle();
    void over_ends_data();
    void over_ends();
    void teardown_data();
    void teardown();
    void stream_ids_never_zero_data();
    void stream_ids_never_zero();
};

// Datagrams that queue up while the mode thread is busy are all read at its
// next notification; a sender other than the peer is never examined.
void TestModeBase::read_loop_drains_and_filters()
{
    Link l;
    QVERIFY(l.link());
    l.on_mode([&] {
        for (int i = 0; i < 5; ++i) {
            l.peer.send("PING");
        }
        l.peer.send_foreign("PING");
        QThread::msleep(200);
    });
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 5; }));
    QTest::qWait(100);
    l.sync();
    QCOMPARE(l.snapshot().ping_count, 5);
}

// Each frame of a stream decodes to one block at the receive tick; the end
// frame is reported, the queue drains, then playback stops.
void TestModeBase::playback_with_software_codec()
{
    Link l;
    QVERIFY(l.link());
    l.call("agc_state_changed", 0);
    l.sync();
    const QList<QByteArray> frames = {QByteArray::fromHex("0a141e28323c46505a"),
                                      QByteArray::fromHex("010203040506070809"),
                                      QByteArray::fromHex("646464646464646464")};
    l.peer.send(voice(0x2a2a, false, frames[0]));
    l.peer.send(voice(0x2a2a, false, frames[1]));
    l.peer.send(voice(0x2a2a, true, frames[2]));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return !l.playing(); }, 3000));
    // Levels are the largest sample of each block as played.
    QCOMPARE(l.levels, (QList<unsigned short>{9000, 900, 10000}));
    const Mode::MODEINFO s = l.snapshot();
    QCOMPARE(s.stream_state, int(Mode::Idle));
    QCOMPARE(s.streamid, 0u);
    QCOMPARE(l.updates.first().status, int(Mode::Connected));
    QCOMPARE(l.updates.at(1).stream_state, int(Mode::RxStart));
    QCOMPARE(l.updates.at(2).stream_state, int(Mode::RxActive));
    QCOMPARE(l.updates.at(3).stream_state, int(Mode::RxEnd));
}

// With a dongle the frame goes to it as a channel packet and the block it
// sends back is what plays.
void TestModeBase::playback_with_dongle()
{
    Pty dongle;
    QVERIFY(dongle.ok());
    Link l(dongle.slave_name());
    // Parity, product id, version and the D-STAR rate.
    QCOMPARE(dongle.read_exactly(8 + 5 + 5 + 17, 3000).size(), 35);
    QVERIFY(l.link());
    QVERIFY(l.mode->get_hwrx());
    l.call("agc_state_changed", 0);
    l.sync();
    const QByteArray frame = QByteArray::fromHex("112233445566778899");
    const int n = 10;
    for (int k = 0; k < n; ++k) {
        l.peer.send(voice(0x0b0b, k == n - 1, frame));
    }
    std::array<int16_t, 160> block{};
    block[7] = 12345;
    block[8] = -20000;
    QByteArray speech = QByteArray::fromHex("610142 0200a0");
    for (int16_t v : block) {
        speech.append(char(quint16(v) >> 8)).append(char(quint16(v) & 0xff));
    }
    for (int k = 0; k < n; ++k) {
        const QByteArray request = dongle.read_exactly(6 + 9, 3000);
        QCOMPARE(request.toHex(), (QByteArray::fromHex("61000b010148") + frame).toHex());
        QVERIFY(dongle.write(speech));
    }
    // A block comes back after its frame's tick and plays at a later one.
    QVERIFY(testenv::wait_until([&] { return !l.playing(); }, 3000));
    QVERIFY(!l.levels.isEmpty());
    for (unsigned short level : l.levels) {
        QCOMPARE(level, 12345);
    }
    QVERIFY(testenv::wait_until([&] { return !l.playing(); }, 3000));
    l.stop();
}

void TestModeBase::over_ends_data()
{
    QTest::addColumn<bool>("feed");       // the pipe source delivers a tone
    QTest::addColumn<int>("release_ms");  // push-to-talk released after, -1 never
    QTest::addColumn<int>("close_ms");    // the pipe source closed after, -1 never
    QTest::addColumn<bool>("stall_line"); // ended for want of capture
    QTest::newRow("released") << true << 400 << -1 << false;
    QTest::newRow("released while capture stalls") << false << 300 << -1 << false;
    QTest::newRow("capture stalls") << false << -1 << -1 << true;
    QTest::newRow("source closed mid-over") << true << -1 << 500 << true;
}

// Every over ends with its last frame, and then nothing more is sent.
void TestModeBase::over_ends()
{
    QFETCH(bool, feed);
    QFETCH(int, release_ms);
    QFETCH(int, close_ms);
    QFETCH(bool, stall_line);
    if (!testaudio::available() && (!feed || close_ms >= 0)) {
        QSKIP("needs the test session's PulseAudio (without a source, capture is silence)");
    }
    // Without feeding, no lead: the feeder only drops what an earlier test
    // left in the pipe.
    testaudio::SourceFeeder feeder(tone, feed ? 300 : 0);
    if (testaudio::available()) {
        QVERIFY(feeder.start());
        if (!feed) {
            feeder.stop();
        }
    }
    Link l;
    QVERIFY(l.link());
    l.call("toggle_tx", true);
    QElapsedTimer t;
    t.start();
    if (close_ms >= 0) {
        QTest::qWait(close_ms);
        feeder.stop();
    }
    if (release_ms >= 0) {
        testenv::wait_until([&] { return t.elapsed() >= release_ms; }, release_ms + 100);
        l.call("toggle_tx", false);
    }
    QVERIFY2(l.peer.wait_for("LAST", 1, 6000), "the over did not end");
    const qsizetype sent = l.peer.received().size();
    QTest::qWait(300);
    QCOMPARE(l.peer.received().size(), sent);
    QCOMPARE(l.peer.count("LAST"), 1);
    if (feed) {
        QVERIFY(l.peer.count("VOIC") > 3);
    } else {
        QCOMPARE(l.peer.count("VOIC"), 0);
    }
    QCOMPARE(l.logs.contains("Transmission ended: no audio from the capture device"), stall_line);
    // A new over starts afresh.
    l.call("toggle_tx", true);
    l.call("toggle_tx", false);
    QVERIFY(l.peer.wait_for("LAST", 2, 3000));
}

void TestModeBase::teardown_data()
{
    QTest::addColumn<bool>("by_qobject");
    QTest::newRow("the thread ends") << false;
    QTest::newRow("deleteLater through a QObject pointer") << true;
}

// The unlink goes out however the deletion was asked for.
void TestModeBase::teardown()
{
    QFETCH(bool, by_qobject);
    Link l;
    QVERIFY(l.link());
    QPointer<Mode> alive(l.mode);
    if (by_qobject) {
        QObject *o = l.mode;
        QMetaObject::invokeMethod(o, [o] { o->deleteLater(); }, Qt::QueuedConnection);
        QVERIFY(testenv::wait_until([&] { return alive.isNull(); }));
        QVERIFY(l.thread.isRunning());
    } else {
        l.stop();
        QVERIFY(alive.isNull());
    }
    QVERIFY(l.peer.wait_for("BYE!", 1, 3000));
    QCOMPARE(l.peer.count("BYE!"), 1);
    l.stop();
}

void TestModeBase::stream_ids_never_zero_data()
{
    QTest::addColumn<int>("bits");
    QTest::newRow("16") << 16;
    QTest::newRow("32") << 32;
}

namespace {
int g_calls = 0;
// Zero until the third call, then 0x1234.
int zero_twice()
{
    return ++g_calls <= 2 ? 0 : 0x1234;
}
} // namespace

void TestModeBase::stream_ids_never_zero()
{
    QFETCH(int, bits);
    g_calls = 0;
    Mode::set_random_source(zero_twice);
    const quint32 id = Mode::draw_stream_id(bits);
    Mode::set_random_source(nullptr);
    QVERIFY(id != 0);
    QCOMPARE(id, bits == 16 ? 0x1234u : 0x12341234u);
}

CORVANTIS_GUILESS_TEST_MAIN(TestModeBase)
#include "tst_mode_base.moc"
