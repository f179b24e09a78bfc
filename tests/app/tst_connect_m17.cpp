// SPDX-License-Identifier: GPL-3.0-or-later
// The controller end to end with the real M17 client against a fake M17
// reflector on the loopback: connect, link-up actions, a received stream in
// the data lines and the log, refusal, reconnect (also while the previous
// connection is slow to close), and unlink at teardown.
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "M17Convolution.h"
#include "audio.h"
#include "corvantis.h"
#include "fakedevices.h"
#include "fakepeer.h"
#include "m17stream.h"
#include "gapmeter.h"
#include "recorder.h"
#include "testenv.h"

namespace {

void seed(quint16 port)
{
    QVERIFY(seed_station("M17", "M17-LCL", "M17Hosts-full.csv",
                         "M17-LCL,,127.0.0.1,none," + QByteArray::number(port) + "\n"));
}

// Position of the n-th (from 1) datagram starting with prefix among all the
// peer received; -1 when there is none.
int arrival(const FakePeer &peer, const QByteArray &prefix, int n)
{
    const QList<FakePeer::Datagram> &all = peer.received();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).data.startsWith(prefix) && --n == 0) {
            return i;
        }
    }
    return -1;
}

const char kClosedLine[] = "slow client closed";

// The real M17 client with a slow teardown: the first one made after
// SlowClient's set-up sleeps in its unlink (which runs on its worker thread
// during the teardown), then reports its close with a log line and a
// Disconnected record, as a client may. Later ones close at once.
class SlowM17 : public M17
{
public:
    SlowM17() : m_sleep_ms(s_next_sleep_ms.exchange(0))
    {
        if (m_sleep_ms > 0) {
            ++s_slow_alive;
        }
    }
    ~SlowM17() override
    {
        if (m_sleep_ms > 0) {
            --s_slow_alive;
        }
    }
    void send_disconnect() override
    {
        if (m_sleep_ms == 0) {
            M17::send_disconnect();
            return;
        }
        QThread::msleep(static_cast<unsigned long>(m_sleep_ms));
        M17::send_disconnect();
        emit update_log(QString::fromLatin1(kClosedLine));
        Mode::MODEINFO closed = modeinfo();
        closed.status = Mode::Disconnected;
        emit update(closed);
    }
    static Mode *make() { return new SlowM17; }

    static std::atomic<int> s_next_sleep_ms;
    static std::atomic<int> s_slow_alive;

private:
    const int m_sleep_ms;
};

std::atomic<int> SlowM17::s_next_sleep_ms{0};
std::atomic<int> SlowM17::s_slow_alive{0};

// Makes the controller's M17 client a SlowM17 for one test; at its end no
// slow client, and so no worker thread of one, is left running.
struct SlowClient {
    explicit SlowClient(int teardown_ms)
    {
        SlowM17::s_next_sleep_ms = teardown_ms;
        Mode::replace_client("M17", &SlowM17::make);
    }
    ~SlowClient()
    {
        testenv::wait_until([] { return SlowM17::s_slow_alive == 0; }, 10000);
        Mode::replace_client("M17", nullptr);
        SlowM17::s_next_sleep_ms = 0;
    }
};

} // namespace

class TestConnectM17 : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void connect_stream_disconnect();
    void refusal_tears_down();
    void reconnect_at_once();
    void stale_record_fakes_no_link_up();
    void slow_teardown_data();
    void slow_teardown();
    void destroying_controller_unlinks();
    void mmdvm_direct_echo();

private:
    void new_peer();
    FakePeer *m_peer = nullptr;
};

// A fresh reflector with no replies yet, and the configuration pointing at it.
void TestConnectM17::new_peer()
{
    delete m_peer;
    m_peer = new FakePeer(this);
    QVERIFY(m_peer->ok());
    seed(m_peer->port());
}

void TestConnectM17::init()
{
    new_peer();
    m_peer->reply_to("CONN", "ACKN", 11);
}

void TestConnectM17::connect_stream_disconnect()
{
    Corvantis c;
    Recorder r;
    r.attach(c);
    const QString port = QString::number(m_peer->port());
    c.process_connect();
    QVERIFY(r.has("log:Connecting to 127.0.0.1:" + port + "..."));
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    QVERIFY(testenv::wait_until([&] { return r.has("log:Vocoder plugin loaded"); }));
    QCOMPARE(m_peer->count("CONN"), 1);
    // Link-up actions in their order.
    const QStringList up = {"status:2", "volume:0.5", "swtx:1", "swrx:1", "rptr2:M17-LCL C",
                            "mycall:AB1CD", "rptr1:AB1CD C",
                            "log:Connected to M17 M17-LCL 127.0.0.1:" + port,
                            "log:Vocoder plugin loaded"};
    int at = r.index("log:Connecting to 127.0.0.1:" + port + "...");
    for (const QString &e : up) {
        const int i = r.index(e);
        QVERIFY2(i > at, qPrintable(e + " in " + r.events.join(" | ")));
        at = i;
    }
    QCOMPARE(c.get_mycall(), QString("AB1CD"));

    // A received stream shows in the data lines and the log.
    for (quint16 fn = 0; fn < 10; ++fn) {
        QVERIFY(m_peer->send(m17stream::frame(0x1a2b, fn, false)));
        QTest::qWait(20);
    }
    QVERIFY(testenv::wait_until([&] { return c.get_data1() == "AB2XY"; }));
    // The destination as the reflector addressed it, then the (empty) module of our own over.
    QCOMPARE(c.get_data2(), QString("M17-LCL C "));
    QCOMPARE(c.get_data3(), QString("3200 Voice"));
    QCOMPARE(c.get_data5(), QString("1a2b"));
    QVERIFY(m_peer->send(m17stream::frame(0x1a2b, 10, true)));
    // The log names the destination the stream carried.
    QVERIFY(testenv::wait_until([&] {
        return r.count(stamped("M17 RX ended id: 1a2b src: AB2XY dst: M17-LCL C")) == 1;
    }));
    QCOMPARE(r.count(stamped("M17 RX started id: 1a2b src: AB2XY dst: M17-LCL C")), 1);

    c.process_connect();
    QVERIFY(r.has("log:Disconnected"));
    QCOMPARE(r.events.filter("status:0").size(), 1);
    QVERIFY(m_peer->wait_for("DISC", 1, 5000));
    QCOMPARE(c.get_data1(), QString());
}

void TestConnectM17::refusal_tears_down()
{
    new_peer();
    m_peer->reply_to("CONN", "NACK", 11);
    Corvantis c;
    Recorder r;
    r.attach(c);
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("log:Disconnected"); }));
    QTest::qWait(100);
    QCOMPARE(r.events.filter("status:").join(","), QString("status:1,status:0"));
    QCOMPARE(m_peer->count("DISC"), 0);
    // The refusal record itself brings no text refresh.
    QVERIFY2(!r.events.mid(r.index("log:Disconnected")).contains("texts"), qPrintable(r.events.join(" | ")));
}

// A disconnect and an immediate new connect: the old mode's late records
// must not touch the new link.
void TestConnectM17::reconnect_at_once()
{
    Corvantis c;
    Recorder r;
    r.attach(c);
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    c.process_connect();
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.events.filter("status:2").size() == 2; }));
    QVERIFY(m_peer->wait_for("DISC", 1, 5000));
    QCOMPARE(m_peer->count("CONN"), 2);
    // The new mode started only once the old one had unlinked and ended.
    QVERIFY(arrival(*m_peer, "DISC", 1) < arrival(*m_peer, "CONN", 2));
    QTest::qWait(300);
    QCOMPARE(r.events.filter("status:0").size(), 1);
    const QStringList after = r.events.mid(r.events.lastIndexOf("status:2"));
    QVERIFY(!after.contains("status:0"));
    c.process_connect();
    QVERIFY(m_peer->wait_for("DISC", 2, 5000));
}

// A record the old mode queued just before a disconnect (here: a PING) is
// still waiting when the next connect begins; the new link never comes up,
// so the controller must stay connecting and not report a link.
void TestConnectM17::stale_record_fakes_no_link_up()
{
    new_peer();
    int conns = 0;
    m_peer->set_script([&conns](const QByteArray &d) {
        if (d.startsWith("CONN") && ++conns == 1) {
            return QList<QByteArray>{"ACKN"};
        }
        return QList<QByteArray>{};
    });
    Corvantis c;
    Recorder r;
    r.attach(c);
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    QVERIFY(m_peer->send("PING" + QByteArray(6, '\0')));
    // Let the mode handle the PING while this thread delivers nothing.
    QThread::msleep(300);
    c.process_connect();
    c.process_connect();
    QVERIFY(m_peer->wait_for("CONN", 2, 5000));
    QTest::qWait(300);
    QCOMPARE(r.events.filter("status:").join(","), QString("status:1,status:2,status:0,status:1"));
    QCOMPARE(r.events.filter("log:Connected to ").size(), 1);
    c.process_connect();
    QCOMPARE(r.events.filter("status:").last(), QString("status:0"));
}

void TestConnectM17::slow_teardown_data()
{
    QTest::addColumn<int>("teardown_ms");
    QTest::addColumn<int>("presses");      // of the connect button, once the link is up
    QTest::addColumn<QString>("statuses"); // reported from the first press on
    QTest::addColumn<int>("conns");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("closed_line_shown");

    QTest::newRow("reconnect waits for the close")
        << 1500 << 2 << "status:0,status:1,status:2" << 2 << "" << "" << false;
    QTest::newRow("close beyond the bound")
        << 4500 << 2 << "status:0,status:1,status:5" << 1 << "Previous connection still closing"
        << "The previous connection is still closing; try again." << false;
    QTest::newRow("disconnect cancels the waiting connect")
        << 1500 << 3 << "status:0,status:1,status:0" << 1 << "" << "" << false;
    // Records after a plain disconnect are still handled.
    QTest::newRow("plain disconnect") << 1500 << 1 << "status:0" << 1 << "" << "" << true;
}

// Connect presses while the previous connection's thread is still closing
// never stall this thread; the new mode starts once the old thread has
// ended, or the connect fails after the bound; the old mode's records never
// touch the new connection.
void TestConnectM17::slow_teardown()
{
    QFETCH(int, teardown_ms);
    QFETCH(int, presses);
    QFETCH(QString, statuses);
    QFETCH(int, conns);
    QFETCH(QString, error);
    QFETCH(QString, log);
    QFETCH(bool, closed_line_shown);
    SlowClient slow(teardown_ms);
    Corvantis c;
    Recorder r;
    r.attach(c);
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    const int from = int(r.events.size());

    GapMeter gaps;
    for (int i = 0; i < presses; ++i) {
        c.process_connect();
    }
    QVERIFY2(testenv::wait_until([&] { return r.statuses(from) == statuses; }, 10000),
             qPrintable(r.statuses(from)));
    // The slow close ends, and nothing follows it.
    QVERIFY(testenv::wait_until([] { return SlowM17::s_slow_alive == 0; }, 10000));
    QTest::qWait(300);
    const qint64 longest = gaps.longest();
    qInfo("longest gap between 10 ms ticks of the GUI thread: %lld ms", longest);
    QVERIFY2(longest < 500, qPrintable(QString::number(longest)));

    QCOMPARE(r.statuses(from), statuses);
    QCOMPARE(m_peer->count("DISC"), 1);
    QCOMPARE(m_peer->count("CONN"), conns);
    if (conns == 2) {
        QVERIFY(arrival(*m_peer, "DISC", 1) < arrival(*m_peer, "CONN", 2));
    }
    QCOMPARE(c.get_error_text(), error);
    if (log.isEmpty()) {
        QCOMPARE(r.count("log:The previous connection .*"), 0);
    } else {
        QVERIFY(r.has("log:" + log));
    }
    QCOMPARE(r.has("log:" + QString::fromLatin1(kClosedLine)), closed_line_shown);
    if (conns == 2) {
        c.process_connect();
        QVERIFY(m_peer->wait_for("DISC", 2, 5000));
    }
}

void TestConnectM17::destroying_controller_unlinks()
{
    {
        Corvantis c;
        Recorder r;
        r.attach(c);
        c.process_connect();
        QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    }
    QVERIFY(m_peer->wait_for("DISC", 1, 5000));
}

// Modem-only operation through the controller: the ECHO destination needs
// no network host, the link comes up on the modem alone, and a local over
// goes to the modem addressed to the destination chosen afterwards.
void TestConnectM17::mmdvm_direct_echo()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    QVERIFY(seed_station("M17", "ECHO", "M17Hosts-full.csv", ""));
    testaudio::SourceFeeder feed([](qint64 i) { return int16_t((i % 50) * 200 - 5000); });
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Corvantis c;
    Recorder r;
    r.attach(c);
    c.set_mmdvm_direct(true);
    c.set_modem("Fake modem:" + modem.port());
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    QVERIFY(testenv::wait_until([&] { return !r.events.filter("log:Connected to M17 ECHO").isEmpty(); }));
    QVERIFY(r.has("status:2"));
    c.set_dst("M17-ABC");
    c.click_tx(true);
    QVERIFY(modem.wait_frames(0x46, 3, 10000));
    c.click_tx(false);
    const QList<FakeModem::Frame> lsf_frames = modem.frames(0x45);
    QCOMPARE(int(lsf_frames.size()), 1);
    uint8_t radio[48];
    std::memcpy(radio, lsf_frames[0].data.constData() + 4, 48);
    M17::decorrelate(radio, radio);
    uint8_t plain[48];
    M17::interleave(radio, plain);
    uint8_t lsf[30] = {};
    CM17Convolution().decodeLinkSetup(plain + 2, lsf);
    QVERIFY(M17::checkCRC16(lsf, 30));
    uint8_t expect[6];
    M17::make_address(expect, QStringLiteral("M17-ABC"), 'C');
    QCOMPARE(QByteArray(reinterpret_cast<char *>(lsf), 6).toHex(),
             QByteArray(reinterpret_cast<char *>(expect), 6).toHex());
    M17::make_address(expect, QStringLiteral("AB1CD"), 'D');
    QCOMPARE(QByteArray(reinterpret_cast<char *>(lsf) + 6, 6).toHex(),
             QByteArray(reinterpret_cast<char *>(expect), 6).toHex());
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("log:Disconnected"); }));
    // Nothing went to the network.
    QCOMPARE(int(m_peer->received().size()), 0);
}

CORVANTIS_GUILESS_TEST_MAIN(TestConnectM17)
#include "tst_connect_m17.moc"
