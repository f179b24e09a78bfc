// SPDX-License-Identifier: GPL-3.0-or-later
// DCS reflector client: its datagrams byte by byte, and the real client on
// its own worker thread against a fake DCS reflector on the loopback that
// acts as real ones do: link and acknowledgement, the keepalive both ways,
// the status text, received streams, local overs, and an MMDVM modem on a
// pseudo-terminal relayed both ways.
#include <QtTest>

#include <QMutex>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "audio.h"
#include "dcs.h"
#include "fakedevices.h"
#include "fakepeer.h"
#include "modelink.h"
#include "testenv.h"

namespace {

const QByteArray END_PATTERN = QByteArray::fromHex("dc8e0a40adedad396e");

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xff);
    b[1] = char(v >> 8);
    return b;
}

QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v & 0xff);
    return b;
}

quint16 sid_of(const QByteArray &d)
{
    return quint16((uint8_t(d.at(43)) << 8) | uint8_t(d.at(44)));
}

// A distinct 9-byte voice frame for each number.
QByteArray ambe(int k)
{
    QByteArray a(9, '\0');
    for (int i = 0; i < 9; ++i) {
        a[i] = char(0x11 * (i + 1) + 3 * k);
    }
    return a;
}

// Slow data of a reflector's stream carrying the message `text`.
QByteArray slow(int seq, const QString &text)
{
    return DStar::slow_data(seq % 21, DStar::user_text_bytes(text));
}

// A callsign field as reflectors accept it: letters, digits and blanks,
// beginning with a letter or digit.
bool valid_callsign(const QByteArray &f)
{
    if (f.size() != 8 || !std::isalnum(uint8_t(f.at(0)))) {
        return false;
    }
    for (char c : f) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) {
            return false;
        }
    }
    return true;
}

// A DCS reflector as real ones behave: it answers the link with the
// callsign (7), a blank, the module, its own module, "ACK" and 00; it polls
// with 22 bytes and a 9-byte datagram; voice it sends names it and the
// module in RPT2; voice whose MY, RPT1 or RPT2 is no valid callsign it
// drops. It records the voice it took.
class FakeDcs
{
public:
    explicit FakeDcs(FakePeer &p) : peer(p)
    {
        peer.set_script([this](const QByteArray &d) -> QList<QByteArray> {
            if (d.size() == 519 && answer_link) {
                return {d.left(7) + ' ' + d.mid(8, 1) + QByteArray(1, module) + "ACK" +
                        QByteArray(1, '\0')};
            }
            if (d.size() == 100 && d.startsWith("0001")) {
                const bool ok = valid_callsign(d.mid(7, 8)) && valid_callsign(d.mid(15, 8)) &&
                                valid_callsign(d.mid(31, 8));
                (ok ? voice : dropped).append(d);
            }
            return {};
        });
    }

    void poll()
    {
        peer.send(name.leftJustified(7, ' ') + module + QByteArray(1, '\0') +
                  QByteArray("N0CALL  ") + QByteArray(5, '\0'));
        peer.send(name.leftJustified(8, ' ') + QByteArray(1, '\0'));
    }

    // One voice datagram of stream sid, number seq (0x40 marks the last).
    QByteArray voice_datagram(quint16 sid, quint8 seq, const QByteArray &ambe9,
                              const QByteArray &slow3, const QByteArray &my = "K1ABC",
                              quint16 counter = 0) const
    {
        const QByteArray rpt2 = (name + ' ' + module).leftJustified(8, ' ');
        const QByteArray rpt1 = (name + " G").leftJustified(8, ' ');
        QByteArray d = "0001" + QByteArray(3, '\0') + rpt2 + rpt1 + QByteArray("CQCQCQ  ") +
                       my.leftJustified(8, ' ') + "AMBE" + be16(sid) + char(seq) + ambe9 + slow3 +
                       le16(counter) + QByteArray(1, '\0') + QByteArray(1, '\x01') +
                       QByteArray(38, '\0');
        return d;
    }
    // Datagrams `from` to `to` of a stream, the last marked when `end`.
    void send_stream(quint16 sid, int from, int to, bool end, const QString &text = "HELLO")
    {
        for (int k = from; k <= to; ++k) {
            const quint8 seq = quint8((k % 21) | (end && k == to ? 0x40 : 0));
            peer.send(voice_datagram(sid, seq, ambe(k), slow(k, text), "K1ABC", quint16(k)));
        }
    }

    FakePeer &peer;
    QByteArray name = "DCS001";
    char module = 'C';
    bool answer_link = true;
    QList<QByteArray> voice;
    QList<QByteArray> dropped;
};

ModeLinkOptions dcs_options(const QString &modem = QString())
{
    ModeLinkOptions o;
    o.refname = QStringLiteral("DCS001");
    o.module = 'C';
    o.modem = modem;
    return o;
}

// The client on a worker thread and the fake reflector on 127.0.0.1.
class Link : public ModeLink
{
public:
    explicit Link(Mode *client = nullptr, const QString &modem = QString())
        : ModeLink(client ? client : Mode::create_mode(QStringLiteral("DCS")), dcs_options(modem)),
          fake(peer)
    {
    }
    bool link()
    {
        return wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    int rx_period() { return ModeLink::rx_period(DCS::PING_MS); }
    // The parties of the next over, as the controller sends them.
    void parties()
    {
        call("mycall_changed", QStringLiteral("N0CALL"));
        call("urcall_changed", QStringLiteral("CQCQCQ"));
        call("rptr1_changed", QStringLiteral("N0CALL B"));
        call("rptr2_changed", QStringLiteral("DCS001 C"));
        call("usrtxt_changed", QStringLiteral("HELLO"));
        sync();
    }
    int count(int state) const
    {
        int n = 0;
        for (const auto &u : updates) {
            n += u.stream_state == state ? 1 : 0;
        }
        return n;
    }

    FakeDcs fake;
};

// Stops its over right after the datagram numbered `after`.
class StopAfter : public DCS
{
public:
    explicit StopAfter(int after) : m_after(after) {}

protected:
    void send_frame(uint8_t *frame) override
    {
        DCS::send_frame(frame);
        if (m_tx && m_txcnt == m_after) {
            m_tx = false;
        }
    }

private:
    int m_after;
};

// The debug lines of every thread, while one is installed.
class DebugLines
{
public:
    DebugLines() { s_previous = qInstallMessageHandler(&DebugLines::handle); }
    ~DebugLines() { qInstallMessageHandler(s_previous); }
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &m)
    {
        QMutexLocker lock(&s_mutex);
        s_lines.append(m);
    }
    static QtMessageHandler s_previous;
    static QMutex s_mutex;
    static QStringList s_lines;
};
QtMessageHandler DebugLines::s_previous = nullptr;
QMutex DebugLines::s_mutex;
QStringList DebugLines::s_lines;

int16_t tone(qint64 i)
{
    return int16_t(4000 * std::sin(2 * M_PI * 300.0 * double(i) / 8000.0));
}

// A radio header frame from the modem.
QByteArray radio_header_frame(const QString &ur, const QString &my)
{
    return hex("e02c10") +
           DStar::radio_header(hex("000000"), DStar::header_fields("DIRECT", "DIRECT", ur, my, "RADI"));
}

// The client with an MMDVM modem on a pseudo-terminal.
struct ModemLink {
    // Linked, and the modem configured and reported.
    bool up()
    {
        if (!modem.ok()) {
            return false;
        }
        link = std::make_unique<Link>(nullptr, modem.port());
        return link->link() && link->wait_update([](const Mode::MODEINFO &i) {
                   return i.mmdvm_version == "MMDVM fake";
               });
    }

    FakeModem modem;
    std::unique_ptr<Link> link; // goes before the modem's pseudo-terminal
};

} // namespace

class TestDCS : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }

    void link_and_unlink_bytes();
    void poll_bytes_data();
    void poll_bytes();
    void ack_and_status_data();
    void ack_and_status();
    void voice_bytes();
    void factory();

    void link_keepalive_and_teardown();
    void never_acknowledged();
    void receive_stream();
    void status_text_during_stream();
    void second_stream_plays_as_first();
    void lost_stream_times_out();
    void long_datagram_cut();
    void local_over_data();
    void local_over();
    void over_released_at_once();
    void received_while_transmitting();
    void radio_to_reflector();
    void stray_modem_frame_during_stream();
    void reflector_to_radio_data();
    void reflector_to_radio();
};

void TestDCS::link_and_unlink_bytes()
{
    const QByteArray link = DCS::link_datagram("N0CALL", 'C');
    QCOMPARE(link.size(), 519);
    QCOMPARE(link.left(11), QByteArray("N0CALL  CC\x0b"));
    QCOMPARE(link.mid(11), QByteArray(508, '\0'));
    QCOMPARE(DCS::link_datagram("AB1CDEFGH", 'A').left(11), QByteArray("AB1CDEFGAA\x0b"));
    QCOMPARE(DCS::unlink_datagram("N0CALL", 'C'), QByteArray("N0CALL  C\x20\0", 11));
    QCOMPARE(DCS::unlink_datagram("AB1CDEFGH", 'B'), QByteArray("AB1CDEFGB\x20\0", 11));
}

void TestDCS::poll_bytes_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QString>("refname");
    QTest::addColumn<QByteArray>("poll");
    QTest::newRow("N0CALL on DCS001 C")
        << "N0CALL" << "DCS001" << QByteArray("N0CALL C\0DCS001\0C", 17);
    QTest::newRow("seven characters") << "AB1CDEF" << "DCS001" << QByteArray("AB1CDEFC\0DCS001\0C", 17);
    QTest::newRow("eight cut to seven") << "AB1CDEFG" << "DCS001" << QByteArray("AB1CDEFC\0DCS001\0C", 17);
    QTest::newRow("longer name") << "K1A" << "DCS9999X" << QByteArray("K1A    C\0DCS9999X\0C", 19);
}

void TestDCS::poll_bytes()
{
    QFETCH(QString, callsign);
    QFETCH(QString, refname);
    QFETCH(QByteArray, poll);
    QCOMPARE(DCS::poll_datagram(callsign, 'C', refname).toHex(' '), poll.toHex(' '));
}

void TestDCS::ack_and_status_data()
{
    QTest::addColumn<QByteArray>("d");
    QTest::addColumn<bool>("ack");
    QTest::addColumn<QString>("text");
    QTest::newRow("ack") << QByteArray("N0CALL  CCACK\0", 14) << true << "N0CALL  CCACK";
    QTest::newRow("nak") << QByteArray("N0CALL  CCNAK\0", 14) << false << "N0CALL  CCNAK";
    QTest::newRow("ack one byte long") << QByteArray("N0CALL  CCACK\0\0", 15) << false
                                       << "N0CALL  CCACK";
    QTest::newRow("status with zero byte")
        << (QByteArray("Welcome\0junk", 12) + QByteArray(23, 'x')) << false << "Welcome";
    QTest::newRow("status with control characters")
        << (QByteArray("DCS001\x1b[2J C\r\n\x7f") + QByteArray(20, '\0')) << false << "DCS001[2J C";
    QTest::newRow("status of 35 characters")
        << QByteArray(35, 'A') << false << QString(35, QLatin1Char('A'));
}

void TestDCS::ack_and_status()
{
    QFETCH(QByteArray, d);
    QFETCH(bool, ack);
    QFETCH(QString, text);
    QCOMPARE(DCS::is_ack(d), ack);
    QCOMPARE(DCS::status_text(d), text);
}

// A voice datagram laid out byte by byte, and the same made the last of
// its over.
void TestDCS::voice_bytes()
{
    const QByteArray fields = DStar::header_fields("DCS001 C", "N0CALL B", "CQCQCQ", "N0CALL");
    const QByteArray a = ambe(1);
    const QByteArray s = hex("3007d6");
    QByteArray d = DCS::voice_datagram(fields, 0xBEEF, 1, reinterpret_cast<const uint8_t *>(a.constData()), s,
                                       0x0123);
    QCOMPARE(d.size(), 100);
    const QByteArray want = "0001" + hex("000000") + QByteArray("DCS001 CN0CALL BCQCQCQ  N0CALL  AMBE") +
                            hex("beef01") + a + s + hex("2301") + hex("0001") + QByteArray(38, '\0');
    QCOMPARE(d.toHex(' '), want.toHex(' '));
    QCOMPARE(sid_of(d), quint16(0xBEEF));

    QByteArray last = DCS::voice_datagram(fields, 0x1234, 6, reinterpret_cast<const uint8_t *>(a.constData()),
                                          s, 6);
    DCS::mark_last(last);
    QCOMPARE(int(uint8_t(last.at(45))), 0x46);
    QCOMPARE(last.mid(46, 9).toHex(' '), END_PATTERN.toHex(' '));
    QCOMPARE(last.left(45), want.left(4) + last.mid(4, 41));
    QCOMPARE(last.mid(55), s + hex("0600") + hex("0001") + QByteArray(38, '\0'));
}

void TestDCS::factory()
{
    std::unique_ptr<Mode> m(Mode::create_mode(QStringLiteral("DCS")));
    QVERIFY(qobject_cast<DCS *>(m.get()) != nullptr);
    QVERIFY(qobject_cast<DStar *>(m.get()) != nullptr);
}

// The link byte by byte, the reflector's polls counted only once linked,
// no record before the acknowledgement, ours every 2 s, the unlink at
// teardown; nothing from a foreign address counts.
void TestDCS::link_keepalive_and_teardown()
{
    Link l;
    QVERIFY(l.peer.ok());
    l.fake.answer_link = false;
    QVERIFY(l.peer.wait_for("N0CALL  CC"));
    QCOMPARE(l.peer.received().first().data, DCS::link_datagram("N0CALL", 'C'));
    QCOMPARE(l.peer.received().first().data.size(), 519);

    // Before the acknowledgement: polls and look-alikes give no record.
    l.fake.poll();
    l.peer.send_foreign(QByteArray("N0CALL  CCACK\0", 14));
    l.peer.send(QByteArray("N0CALL  CCNAK\0", 14));
    l.sync();
    QTest::qWait(100);
    l.sync();
    QVERIFY(l.updates.isEmpty());
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));

    l.peer.send(QByteArray("N0CALL  CCACK\0", 14));
    QVERIFY(l.link());
    QCOMPARE(int(l.updates.size()), 1);
    QVERIFY(l.updates.first().sw_vocoder_loaded);

    // Only the 22-byte poll counts, and the one before the link counted too.
    const int before = l.snapshot().ping_count;
    l.fake.poll();
    l.peer.send_foreign(QByteArray(22, 'x'));
    QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) { return i.ping_count == before + 1; }));
    l.fake.poll();
    QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) { return i.ping_count == before + 2; }));

    // Our polls name the reflector.
    const QByteArray poll("N0CALL C\0DCS001", 15);
    QVERIFY(l.peer.wait_for(poll, 2, 6000));
    for (const auto &p : l.peer.received(poll)) {
        QCOMPARE(p.data, QByteArray("N0CALL C\0DCS001\0C", 17));
    }

    l.stop();
    QVERIFY(l.peer.wait_for(QByteArray("N0CALL  C\x20", 10)));
    QCOMPARE(l.peer.received().last().data, QByteArray("N0CALL  C\x20\0", 11));
    QCOMPARE(l.peer.foreign_received(), 0);
}

// A reflector that never answers leaves the link connecting; no unlink.
void TestDCS::never_acknowledged()
{
    Link l;
    l.fake.answer_link = false;
    QVERIFY(l.peer.wait_for("N0CALL  CC"));
    l.fake.send_stream(0x1111, 0, 3, true);
    l.sync();
    QTest::qWait(100);
    l.sync();
    QVERIFY(l.updates.isEmpty());
    l.stop();
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QCOMPARE(int(l.peer.received().size()), 1);
}

// A stream of 30 datagrams: one start and one end record, the parties, the
// message, every frame played, and playback over once drained, also when
// a poll reply arrives while it drains.
void TestDCS::receive_stream()
{
    Link l;
    QVERIFY(l.link());
    const int n = 30;
    l.fake.send_stream(0x5A5A, 0, n - 1, true);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    l.fake.poll();
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    l.sync();

    QCOMPARE(l.count(Mode::RxStart), 1);
    QCOMPARE(l.count(Mode::RxEnd), 1);
    QCOMPARE(l.count(Mode::RxLost), 0);
    const auto start = std::find_if(l.updates.begin(), l.updates.end(), [](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxStart;
    });
    QCOMPARE(start->streamid, 0x5A5Au);
    QCOMPARE(start->gw2, QStringLiteral("DCS001 C"));
    QCOMPARE(start->gw, QStringLiteral("DCS001 G"));
    QCOMPARE(start->dst, QStringLiteral("CQCQCQ  "));
    QCOMPARE(start->src, QStringLiteral("K1ABC   "));
    QVERIFY(start->stream_time > 0);
    const auto end = std::find_if(l.updates.begin(), l.updates.end(), [](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxEnd;
    });
    QCOMPARE(int(end->frame_number), ((n - 1) % 21) | 0x40);
    QCOMPARE(end->usertxt, QStringLiteral("HELLO").leftJustified(20, QLatin1Char(' ')));
    // Every frame was played, the end datagram's too.
    QCOMPARE(int(l.levels.size()), n);
    const auto s = l.snapshot();
    QCOMPARE(s.streamid, 0u);
    QCOMPARE(s.stream_state, int(Mode::Idle));
}

// A status text during a stream only refreshes its time and shows the
// text: the stream goes on with no second start; a poll reply clears it.
void TestDCS::status_text_during_stream()
{
    Link l;
    QVERIFY(l.link());
    l.fake.send_stream(0x2222, 0, 0, false);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxStart; }));
    l.peer.send(QByteArray("Welcome to\x07 DCS001\0", 19) + QByteArray(16, 'z'));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.netmsg == "Welcome to DCS001"; }));
    l.fake.send_stream(0x2222, 1, 5, true);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    const auto end = std::find_if(l.updates.begin(), l.updates.end(), [](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxEnd;
    });
    QCOMPARE(end->netmsg, QStringLiteral("Welcome to DCS001"));
    QCOMPARE(end->streamid, 0x2222u);
    QCOMPARE(l.count(Mode::RxStart), 1);
    l.fake.poll();
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count > 0; }));
    QCOMPARE(l.updates.last().netmsg, QString());
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    QCOMPARE(int(l.levels.size()), 6);
}

// Datagrams of another stream while one is current continue it: one start,
// one end, every frame played.
void TestDCS::second_stream_plays_as_first()
{
    Link l;
    QVERIFY(l.link());
    l.fake.send_stream(0x1111, 0, 4, false);
    l.fake.send_stream(0x3333, 0, 5, true);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    l.sync();
    QCOMPARE(l.count(Mode::RxStart), 1);
    QCOMPARE(l.count(Mode::RxEnd), 1);
    for (const auto &u : l.updates) {
        QVERIFY(u.streamid != 0x3333u);
    }
    QCOMPARE(int(l.levels.size()), 11);
}

// A stream that stops without its last datagram is lost after more than
// 100 receive ticks: one record; a stream after it starts afresh.
void TestDCS::lost_stream_times_out()
{
    Link l;
    QVERIFY(l.link());
    l.fake.send_stream(0x4444, 0, 2, false);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxLost; },
                          10000));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    QCOMPARE(l.count(Mode::RxLost), 1);
    QCOMPARE(l.count(Mode::RxEnd), 0);
    QCOMPARE(l.snapshot().streamid, 0u);
    l.fake.send_stream(0x5555, 0, 1, false);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) {
        return i.streamid == 0x5555 && i.stream_state == Mode::RxStart;
    }));
}

// At most 200 bytes of a datagram are read.
void TestDCS::long_datagram_cut()
{
    DebugLines debug;
    Link l;
    QVERIFY(l.link());
    l.call("debug_changed", true);
    l.sync();
    l.peer.send(QByteArray(300, '\x5a'));
    l.fake.poll();
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count > 0; }));
    QStringList dumps;
    for (const QString &line : debug.lines()) {
        if (line.startsWith("RECV:") && line.contains(" 5a 5a")) {
            dumps.append(line);
        }
    }
    QCOMPARE(int(dumps.size()), 1);
    QCOMPARE(dumps.first(), QString("RECV:") + QString(" 5a").repeated(200));
}

void TestDCS::local_over_data()
{
    QTest::addColumn<int>("after"); // number of the datagram after which the over stops
    QTest::addColumn<int>("last");  // the last datagram's number byte
    QTest::newRow("after 5") << 5 << 0x46;
    QTest::newRow("after 0") << 0 << 0x41;
    QTest::newRow("after 20") << 20 << 0x40;
    QTest::newRow("after 25") << 25 << 0x45;
}

// An over: numbered 0 to 20 and on, the frame counter little-endian at 58,
// the parties and message of the controller, and the last datagram marked
// and carrying the end pattern; the reflector takes every datagram.
void TestDCS::local_over()
{
    QFETCH(int, after);
    QFETCH(int, last);
    testaudio::SourceFeeder feed(tone);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l(new StopAfter(after));
    QVERIFY(l.link());
    l.parties();
    l.call("toggle_tx", true);
    const int n = after + 2;
    QVERIFY(testenv::wait_until([&] { return l.fake.voice.size() >= n; }, 10000));
    QTest::qWait(100);
    QCOMPARE(int(l.fake.voice.size()), n);
    QVERIFY(l.fake.dropped.isEmpty());
    const quint16 sid = sid_of(l.fake.voice.first());
    QVERIFY(sid != 0);
    for (int k = 0; k < n; ++k) {
        const QByteArray &d = l.fake.voice.at(k);
        QCOMPARE(d.left(43), QByteArray("0001\0\0\0DCS001 CN0CALL BCQCQCQ  N0CALL  AMBE", 43));
        QCOMPARE(sid_of(d), sid);
        QCOMPARE(d.mid(55, 3).toHex(), slow(k, "HELLO").toHex());
        QCOMPARE(d.mid(58, 2).toHex(), le16(quint16(k)).toHex());
        QCOMPARE(d.mid(60), QByteArray("\0\x01", 2) + QByteArray(38, '\0'));
        if (k < n - 1) {
            QCOMPARE(int(uint8_t(d.at(45))), k % 21);
        }
    }
    QCOMPARE(int(uint8_t(l.fake.voice.last().at(45))), last);
    QCOMPARE(l.fake.voice.last().mid(46, 9).toHex(' '), END_PATTERN.toHex(' '));

    // One record per datagram: the over's parties, then no stream.
    QList<Mode::MODEINFO> tx;
    for (const auto &u : l.updates) {
        if (u.stream_state == Mode::TxLocal) {
            tx.append(u);
        }
    }
    QCOMPARE(int(tx.size()), n - 1);
    for (int k = 0; k < n - 1; ++k) {
        QCOMPARE(tx[k].streamid, quint32(sid));
        QCOMPARE(int(tx[k].frame_number), k);
        QCOMPARE(tx[k].src, QStringLiteral("N0CALL  "));
        QCOMPARE(tx[k].dst, QStringLiteral("CQCQCQ  "));
        QCOMPARE(tx[k].gw, QStringLiteral("N0CALL B"));
        QCOMPARE(tx[k].gw2, QStringLiteral("DCS001 C"));
    }
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
    QCOMPARE(l.updates.last().streamid, 0u);
    QCOMPARE(int(l.levels.size()), n);

    // The next over has a new stream id and counts from 0 again.
    l.fake.voice.clear();
    l.call("toggle_tx", true);
    QVERIFY(testenv::wait_until([&] { return l.fake.voice.size() >= n; }, 10000));
    QCOMPARE(int(uint8_t(l.fake.voice.first().at(45))), 0);
    QCOMPARE(l.fake.voice.first().mid(58, 2), le16(0));
}

namespace {
// A generator whose first number has 0 in its low 16 bits.
int zero_first()
{
    static int calls = 0;
    return calls++ == 0 ? 0x10000 : 0x4321;
}
} // namespace

// Released before its first tick: the over is its last datagram alone,
// numbered 0 | 0x40, with a stream id that is not 0.
void TestDCS::over_released_at_once()
{
    Mode::set_random_source(zero_first);
    auto restore = qScopeGuard([] { Mode::set_random_source(nullptr); });
    testaudio::SourceFeeder feed(tone);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l;
    QVERIFY(l.link());
    l.parties();
    l.on_mode([&] {
        QMetaObject::invokeMethod(l.mode, "toggle_tx", Qt::DirectConnection, Q_ARG(bool, true));
        QMetaObject::invokeMethod(l.mode, "toggle_tx", Qt::DirectConnection, Q_ARG(bool, false));
    });
    QVERIFY(testenv::wait_until([&] { return !l.fake.voice.isEmpty(); }));
    QTest::qWait(150);
    QCOMPARE(int(l.fake.voice.size()), 1);
    const QByteArray &d = l.fake.voice.first();
    QCOMPARE(int(uint8_t(d.at(45))), 0x40);
    QCOMPARE(sid_of(d), quint16(0x4321));
    QCOMPARE(d.mid(46, 9), END_PATTERN);
    QCOMPARE(d.mid(58, 2), le16(0));
}

// A stream received during an over leaves the record to the over: every
// record while it runs says TxLocal, none announces a received stream,
// and the over still ends in Idle with no stream.
void TestDCS::received_while_transmitting()
{
    testaudio::SourceFeeder feed(tone);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l(new StopAfter(30));
    QVERIFY(l.link());
    l.parties();
    l.call("toggle_tx", true);
    QVERIFY(testenv::wait_until([&] { return l.fake.voice.size() >= 3; }, 10000));
    l.fake.send_stream(0x7777, 0, 5, true);
    QVERIFY(testenv::wait_until([&] { return l.fake.voice.size() >= 32; }, 10000));
    QTest::qWait(100);
    l.sync();
    QCOMPARE(int(l.fake.voice.size()), 32);
    int during = 0;
    for (int k = 1; k < l.updates.size(); ++k) {
        const auto &u = l.updates.at(k);
        if (k < l.updates.size() - 1) {
            QCOMPARE(u.stream_state, int(Mode::TxLocal));
        }
        during += u.streamid == 0x7777 ? 1 : 0;
    }
    QCOMPARE(during, 0);
    QVERIFY(int(l.updates.size()) >= 32 + 6);
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
    QCOMPARE(l.updates.last().streamid, 0u);
    // A stream after the over is received as usual.
    l.fake.send_stream(0x8888, 0, 2, true);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) {
        return i.streamid == 0x8888 && i.stream_state == Mode::RxStart;
    }));
}

// A radio transmission from the modem reaches the reflector as one over:
// the header's datagram, one per voice frame, and the end, with the
// configured repeaters and the radio's UR and MY.
void TestDCS::radio_to_reflector()
{
    ModemLink m;
    QVERIFY(m.up());
    Link &l = *m.link;
    FakeModem &modem = m.modem;
    l.parties();

    modem.write_frame(radio_header_frame("CQCQCQ", "K1ABC"));
    for (int k = 1; k <= 3; ++k) {
        modem.write_frame(hex("e00f11") + ambe(k) + hex("1629f5"));
    }
    modem.write_frame(hex("e00313"));
    QVERIFY(testenv::wait_until([&] { return l.fake.voice.size() >= 5; }));
    QTest::qWait(100);
    QCOMPARE(int(l.fake.voice.size()), 5);
    QVERIFY(l.fake.dropped.isEmpty());
    const quint16 sid = sid_of(l.fake.voice.first());
    QVERIFY(sid != 0);
    for (int k = 0; k < 5; ++k) {
        const QByteArray &d = l.fake.voice.at(k);
        QCOMPARE(d.mid(7, 36), QByteArray("DCS001 CN0CALL BCQCQCQ  K1ABC   AMBE"));
        QCOMPARE(sid_of(d), sid);
        QCOMPARE(int(uint8_t(d.at(45))), k < 4 ? k : 0x44);
        const QByteArray voice = k == 0 ? QByteArray(9, '\0') : k < 4 ? ambe(k) : END_PATTERN;
        QCOMPARE(d.mid(46, 9).toHex(), voice.toHex());
    }
    QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::TxModem && i.src == "K1ABC   " && i.streamid == sid;
    }));
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
}

// A modem frame that is no D-STAR frame (a debug frame) during a received
// stream sends the reflector one end datagram; the stream and its record
// go on.
void TestDCS::stray_modem_frame_during_stream()
{
    ModemLink m;
    QVERIFY(m.up());
    Link &l = *m.link;
    l.parties();
    l.fake.send_stream(0x9191, 0, 3, false);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_number == 3; }));
    m.modem.write_frame(hex("e004f100"));
    QVERIFY(testenv::wait_until([&] { return !l.fake.voice.isEmpty(); }));
    l.sync();
    QCOMPARE(int(l.fake.voice.size()), 1);
    QCOMPARE(int(uint8_t(l.fake.voice.first().at(45))), 0x40);
    QCOMPARE(l.fake.voice.first().mid(46, 9), END_PATTERN);
    const auto s = l.snapshot();
    QCOMPARE(s.streamid, 0x9191u);
    QCOMPARE(int(s.frame_number), 3);
    QCOMPARE(s.src, QStringLiteral("K1ABC   "));
    l.fake.send_stream(0x9191, 4, 6, true);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QCOMPARE(l.count(Mode::RxStart), 1);
}

void TestDCS::reflector_to_radio_data()
{
    QTest::addColumn<bool>("end"); // the stream ends with its last datagram, else it is lost
    QTest::newRow("ended") << true;
    QTest::newRow("lost") << false;
}

// A network stream reaches the modem as the radio header, its voice frames
// (the first datagram's not) and the end, one frame per receive tick.
void TestDCS::reflector_to_radio()
{
    QFETCH(bool, end);
    ModemLink m;
    QVERIFY(m.up());
    Link &l = *m.link;
    FakeModem &modem = m.modem;

    // Nine datagrams at once (0 to 8): the last marks the end unless lost.
    QList<QByteArray> sent;
    for (int k = 0; k <= 8; ++k) {
        const quint8 seq = quint8(k | (end && k == 8 ? 0x40 : 0));
        sent.append(l.fake.voice_datagram(0x6161, seq, ambe(k), slow(k, "HELLO")));
        l.peer.send(sent.last());
    }
    QVERIFY(modem.wait_frames(0x13, 1, 10000));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    QList<FakeModem::Frame> dstar;
    for (const auto &f : modem.received()) {
        const auto c = uint8_t(f.data.at(2));
        if (c >= 0x10 && c <= 0x13) {
            dstar.append(f);
        }
    }
    const int voices = end ? 7 : 8; // datagrams 1 to 7 (8 when no end)
    QCOMPARE(int(dstar.size()), 1 + voices + 1);
    const QByteArray &h = dstar.first().data;
    QCOMPARE(h.size(), 44);
    QCOMPARE(h.left(6), hex("e02c10400000"));
    QCOMPARE(h.mid(6, 36), sent.first().mid(7, 36));
    QCOMPARE(h.mid(3), DStar::radio_header(hex("400000"), sent.first().mid(7, 36)));
    for (int k = 1; k <= voices; ++k) {
        QCOMPARE(dstar.at(k).data.toHex(), (hex("e00f11") + sent.at(k).mid(46, 12)).toHex());
    }
    QCOMPARE(dstar.last().data, hex("e00313"));
    QCOMPARE(l.count(end ? Mode::RxEnd : Mode::RxLost), 1);
    // Written one per tick, not in a burst: ten frames take nine ticks.
    const qint64 span_ms = (dstar.last().arrival_ns - dstar.first().arrival_ns) / 1000000;
    QVERIFY2(span_ms >= (dstar.size() - 1) * 10, qPrintable(QString::number(span_ms)));
}

CORVANTIS_GUILESS_TEST_MAIN(TestDCS)
#include "tst_dcs.moc"
