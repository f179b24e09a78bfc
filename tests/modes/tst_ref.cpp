// SPDX-License-Identifier: GPL-3.0-or-later
// DPlus reflector client: its datagrams byte by byte and its slow-data
// decoder on worked frames, then the real client on its own worker thread
// against a fake DPlus reflector on a loopback address of its own (the
// login goes to port 20001 there): link and login, keepalive, received
// streams, local overs, teardown, an MMDVM modem on a pseudo-terminal both
// ways and an over through a fake AMBE dongle.
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

#include "audio.h"
#include "fakedevices.h"
#include "fakepeer.h"
#include "modelink.h"
#include "ref.h"
#include "testenv.h"
#include "x25.h"

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

QByteArray be16(quint16 v)
{
    return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xff));
}

QByteArray field8(const char *s)
{
    return QByteArray(s).leftJustified(8, ' ', true);
}

// A radio header as a reflector relays it: flags, four callsign fields, the
// suffix and the checksum low byte first.
QByteArray radio(const char *rpt2, const char *rpt1, const char *ur, const char *my,
                 const QByteArray &flags = hex("000000"), const QByteArray &suffix = "AMBE")
{
    QByteArray h = flags + field8(rpt2) + field8(rpt1) + field8(ur) + field8(my) + suffix;
    const quint16 crc = x25(h);
    return h + char(crc & 0xff) + char(crc >> 8);
}

// Bytes 0..15 of a DSVT datagram.
QByteArray dsvt(int length, char type, quint16 sid)
{
    return QByteArray(1, char(length)) + hex("8044535654") + QByteArray(1, type) +
           hex("000000 20000201") + be16(sid);
}

QByteArray net_header(quint16 sid, const char *rpt2, const char *rpt1, const char *ur,
                      const char *my)
{
    return dsvt(0x3a, 0x10, sid) + hex("80") + radio(rpt2, rpt1, ur, my);
}

QByteArray net_voice(quint16 sid, int seq, const QByteArray &ambe9, const QByteArray &slow3)
{
    return dsvt(0x1d, 0x20, sid) + char(seq) + ambe9 + slow3;
}

QByteArray net_end(quint16 sid, int seq)
{
    return dsvt(0x20, 0x20, sid) + char(seq | 0x40) + QByteArray(9, '\0') + hex("555555 55c87a");
}

QByteArray ambe_of(int k)
{
    return QByteArray(9, char(0x10 + k));
}

// Slow-data groups for frames 1, 2, 3 ... carrying `line` as GPS blocks:
// each block a header frame (0x30 + its byte count, two bytes) and a frame
// of three more.
QList<QByteArray> gps_groups(const QByteArray &line)
{
    QList<QByteArray> out;
    for (int i = 0; i < line.size(); i += 5) {
        const QByteArray block = line.mid(i, 5).leftJustified(5, 'f');
        const int n = int(std::min<qsizetype>(5, line.size() - i));
        const char head[3] = {char((0x30 + n) ^ 0x70), char(block[0] ^ 0x4F), char(block[1] ^ 0x93)};
        const char rest[3] = {char(block[2] ^ 0x70), char(block[3] ^ 0x4F), char(block[4] ^ 0x93)};
        out.append(QByteArray(head, 3));
        out.append(QByteArray(rest, 3));
    }
    return out;
}

// A superframe's worth of groups by sequence number: the user text's
// message (DStar::slow_data) in frames 1..8, filler after.
QList<QByteArray> message_groups(const QString &text)
{
    QList<QByteArray> out;
    for (int seq = 1; seq <= 20; ++seq) {
        out.append(DStar::slow_data(seq, DStar::user_text_bytes(text)));
    }
    return out;
}

// The voice datagrams of a stream whose frames 1..20 of each superframe
// carry `groups` in turn (frame 0 the sync), filler once they run out;
// at least `min_frames` of them.
QList<QByteArray> voices(quint16 sid, const QList<QByteArray> &groups, int min_frames)
{
    QList<QByteArray> out;
    int g = 0;
    for (int k = 0; k < min_frames || g < groups.size(); ++k) {
        const int seq = k % 21;
        QByteArray slow = hex("552d16");
        if (seq != 0) {
            slow = g < groups.size() ? groups[g++] : hex("1629f5");
        }
        out.append(net_voice(sid, seq, ambe_of(k % 7), slow));
    }
    return out;
}

// The fake's check of a header's callsign fields, as real reflectors make
// it: letters, digits and blanks, the first character not a blank.
bool valid_callsign(const QByteArray &f)
{
    if (f.size() != 8 || !QChar(f[0]).isLetterOrNumber()) {
        return false;
    }
    for (char c : f) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) {
            return false;
        }
    }
    return true;
}

int count_state(const QList<Mode::MODEINFO> &u, int state)
{
    return int(std::count_if(u.begin(), u.end(),
                             [&](const Mode::MODEINFO &i) { return i.stream_state == state; }));
}

// A source of "random" values for the login digits and the stream ids.
QList<int> g_values;
int scripted_random()
{
    return g_values.isEmpty() ? 0x4242 : g_values.takeFirst();
}

// The client with its transmit tick in the test's hands.
class REFProbe : public REF
{
public:
    // The over's ticks then run only when the test calls transmit().
    void hold_tx_timer() { m_txtimer->stop(); }
};

struct LoginSide {
    LoginSide() : login(FakePeer::on_free_loopback(REF::LOGIN_PORT)) {}
    QHostAddress where() const
    {
        return login ? login->address() : QHostAddress(QHostAddress::LocalHost);
    }
    std::unique_ptr<FakePeer> login;
};

ModeLinkOptions ref_options(const QHostAddress &host, const QString &vocoder,
                            const QString &modem)
{
    ModeLinkOptions o;
    o.callsign = QStringLiteral("N0CALL");
    o.refname = QStringLiteral("REF001");
    o.module = 'C';
    o.host = host;
    o.vocoder = vocoder;
    o.modem = modem;
    return o;
}

REF *with_modem_params(REF *r)
{
    r->set_modem_params(115200, 438800000, 438800000, 100, 0.5f, 1.0f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0);
    return r;
}

// The client on a worker thread; the fake reflector's link side is the
// ModeLink's peer, its login side a peer on port 20001 of the same address.
// The fake echoes link and unlink and answers the login with `answer`.
class Link : public LoginSide, public ModeLink
{
public:
    explicit Link(const QByteArray &answer = "OKRW", REF *client = nullptr,
                  const QString &vocoder = QString(), const QString &modem = QString())
        : LoginSide(),
          ModeLink(client ? client : new REF, ref_options(where(), vocoder, modem))
    {
        peer.set_script([](const QByteArray &d) {
            if (d.size() == 5 && d.startsWith(hex("05001800"))) {
                return QList<QByteArray>{d};
            }
            return QList<QByteArray>{};
        });
        if (login) {
            login->set_script([answer](const QByteArray &d) {
                if (d.size() == 28 && d.startsWith(hex("1cc00400"))) {
                    return QList<QByteArray>{hex("08c00400") + answer};
                }
                return QList<QByteArray>{};
            });
        }
    }
    bool up()
    {
        return login && wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    // The transmit parties as the controller sends them.
    void parties(const QString &text = QStringLiteral("HELLO"))
    {
        call("mycall_changed", QStringLiteral("N0CALL"));
        call("urcall_changed", QStringLiteral("CQCQCQ"));
        call("rptr1_changed", QStringLiteral("N0CALL C"));
        call("rptr2_changed", QStringLiteral("REF001 C"));
        call("usrtxt_changed", text);
        sync();
    }
    int rx_period() { return ModeLink::rx_period(REF::PING_MS); }
    // An over on the transmit timer, released once the voice frame with
    // sequence number seq has arrived.
    void over_released_after(int seq)
    {
        QObject::connect(&peer, &FakePeer::datagram, &ctx, [this, seq](const QByteArray &d) {
            if (d.size() == 29 && uint8_t(d[16]) == seq) {
                call("toggle_tx", false);
            }
        });
        call("toggle_tx", true);
    }
    void send_all(const QList<QByteArray> &ds)
    {
        for (const QByteArray &d : ds) {
            peer.send(d);
        }
    }
    bool idle_again()
    {
        return testenv::wait_until([&] { return rx_period() == 0; }, 8000) &&
               snapshot().stream_state == Mode::Idle;
    }
    // The datagrams of the client's overs (DSVT), as "H", "V<seq>", "E<seq>".
    QStringList over_shape()
    {
        QStringList s;
        for (const auto &d : peer.received()) {
            if (d.data.size() == 58) {
                s << "H";
            } else if (d.data.size() == 29) {
                s << "V" + QString::number(uint8_t(d.data[16]));
            } else if (d.data.size() == 32) {
                s << "E" + QString::number(uint8_t(d.data[16]) & 0x3f);
            }
        }
        return s;
    }
};

QString vs(int from, int to)
{
    QStringList s;
    for (int i = from; i <= to; ++i) {
        s << "V" + QString::number(i);
    }
    return s.join(' ');
}

// Captures what this process writes to standard error meanwhile.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = dup(2);
        dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { stop(); }
    QByteArray stop()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
            m_file.seek(0);
            m_text = m_file.readAll();
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QByteArray m_text;
};

} // namespace

class TestREF : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }
    void cleanup() { Mode::set_random_source(nullptr); }

    void control_datagrams_data();
    void control_datagrams();
    void login_reply_data();
    void login_reply();
    void stream_datagrams();
    void header_for_data();
    void header_for();
    void message_data();
    void message();
    void gps_lines_data();
    void gps_lines();
    void factory();

    void link_and_login_data();
    void link_and_login();
    void polls_counted();
    void never_linked_sends_no_unlink();
    void receive_stream();
    void header_refused_data();
    void header_refused();
    void lost_stream();
    void gps_line_to_log_data();
    void gps_line_to_log();
    void local_over_data();
    void local_over();
    void over_on_the_timer();
    void modem_over_to_reflector();
    void stream_to_modem();
    void over_through_dongle();
};

void TestREF::control_datagrams_data()
{
    QTest::addColumn<QByteArray>("got");
    QTest::addColumn<QByteArray>("want");
    QTest::newRow("link") << REF::link_datagram(true) << hex("0500180001");
    QTest::newRow("unlink") << REF::link_datagram(false) << hex("0500180000");
    QTest::newRow("poll") << REF::poll_datagram() << hex("036000");
    QTest::newRow("login, random 0")
        << REF::login_datagram("n0call", 0)
        << hex("1cc00400") + "N0CALL" + QByteArray(10, '\0') + "HS007245";
    QTest::newRow("login, largest number")
        << REF::login_datagram("N0CALL", 992754)
        << hex("1cc00400") + "N0CALL" + QByteArray(10, '\0') + "HS999999";
    QTest::newRow("login, number wraps")
        << REF::login_datagram("N0CALL", 992755 + 12)
        << hex("1cc00400") + "N0CALL" + QByteArray(10, '\0') + "HS007257";
    QTest::newRow("login, short callsign zero-filled")
        << REF::login_datagram("K1AB", 1)
        << hex("1cc00400") + "K1AB" + QByteArray(12, '\0') + "HS007246";
    QTest::newRow("login, long callsign cut at 6")
        << REF::login_datagram("AB1CDEF", 2)
        << hex("1cc00400") + "AB1CDE" + QByteArray(10, '\0') + "HS007247";
}

void TestREF::control_datagrams()
{
    QFETCH(QByteArray, got);
    QFETCH(QByteArray, want);
    QCOMPARE(got.toHex(), want.toHex());
}

void TestREF::login_reply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("answer");
    QTest::newRow("OKRW") << hex("08c00400") + "OKRW" << int(REF::LoginReply::Ok);
    QTest::newRow("OKRO") << hex("08c00400") + "OKRO" << int(REF::LoginReply::Ok);
    QTest::newRow("BUSY") << hex("08c00400") + "BUSY" << int(REF::LoginReply::Busy);
    QTest::newRow("FAIL") << hex("08c00400") + "FAIL" << int(REF::LoginReply::Refused);
    QTest::newRow("lower case") << hex("08c00400") + "okrw" << int(REF::LoginReply::Refused);
}

void TestREF::login_reply()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, answer);
    QCOMPARE(int(REF::login_reply(reply)), answer);
}

// Header, voice and end against the layouts built here from their parts.
void TestREF::stream_datagrams()
{
    const QByteArray fields =
        DStar::header_fields("REF001 C", "N0CALL C", "CQCQCQ", "N0CALL");
    const QByteArray h =
        REF::header_datagram(0xBEEF, DStar::radio_header(hex("000000"), fields));
    QCOMPARE(h.toHex(), net_header(0xBEEF, "REF001 C", "N0CALL C", "CQCQCQ", "N0CALL").toHex());
    QCOMPARE(h.size(), 58);
    QCOMPARE(h.mid(20, 8), QByteArray("REF001 C"));
    QCOMPARE(h.mid(44, 8), QByteArray("N0CALL  "));
    QCOMPARE(h.mid(52, 4), QByteArray("AMBE"));

    const QByteArray ambe = hex("0102030405060708f9");
    const QByteArray v = REF::voice_datagram(0x0102, 20, reinterpret_cast<const uint8_t *>(ambe.constData()),
                                             hex("1629f5"));
    QCOMPARE(v.toHex(), (hex("1d 8044535654 20 000000 20000201 0102 14") + ambe + hex("1629f5")).toHex());

    QCOMPARE(REF::end_datagram(0x0102, 6).toHex(),
             (hex("20 8044535654 20 000000 20000201 0102 46") + QByteArray(9, '\0') + hex("55555555c87a"))
                 .toHex());
    QVERIFY(REF::is_dsvt(v));
    QVERIFY(!REF::is_dsvt(hex("1d8044535655")));
    QCOMPARE(REF::stream_id(v), quint16(0x0102));
    QCOMPARE(REF::stream_id(hex("0102")), quint16(0));
}

void TestREF::header_for_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("ours");
    QTest::newRow("RPT2") << net_header(1, "REF001 C", "REF001 G", "CQCQCQ", "K1ABC") << true;
    QTest::newRow("RPT1 alone") << net_header(1, "XRF002 A", "REF001 C", "CQCQCQ", "K1ABC") << true;
    QTest::newRow("another module") << net_header(1, "REF001 B", "REF001 G", "CQCQCQ", "K1ABC") << false;
    QTest::newRow("another reflector") << net_header(1, "REF002 C", "REF002 G", "CQCQCQ", "K1ABC")
                                       << false;
    QTest::newRow("UR is not looked at") << net_header(1, "REF001 B", "REF001 G", "REF001 C", "K1ABC")
                                         << false;
    QByteArray zeroed = net_header(1, "REF001 C", "REF001 G", "CQCQCQ", "K1ABC");
    zeroed[26] = '\0'; // "REF001" then a zero byte: the text ends there
    QTest::newRow("field ends at a zero byte") << zeroed << false;
    QTest::newRow("short") << net_header(1, "REF001 C", "REF001 G", "CQCQCQ", "K1ABC").left(57) << false;
}

void TestREF::header_for()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, ours);
    QCOMPARE(REF::header_for(header, "REF001", 'C'), ours);
}

void TestREF::message_data()
{
    QTest::addColumn<QList<int>>("frames"); // where the message's 8 groups go
    QTest::addColumn<bool>("complete");
    QTest::newRow("frames 1 to 8") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << true;
    QTest::newRow("blocks between other blocks")
        << QList<int>{1, 2, 5, 6, 9, 10, 13, 14} << true;
    QTest::newRow("mixed places") << QList<int>{1, 2, 3, 4, 9, 10, 13, 14} << true;
    QTest::newRow("block 1 too late") << QList<int>{1, 2, 7, 8, 9, 10, 13, 14} << false;
    QTest::newRow("block 3 too late") << QList<int>{1, 2, 3, 4, 5, 6, 15, 16} << false;
}

// The message's groups at the given frames of one superframe, GPS blocks
// of a line without its end in the frames between.
void TestREF::message()
{
    QFETCH(QList<int>, frames);
    QFETCH(bool, complete);
    const QList<QByteArray> msg = message_groups("HELLO WORLD ABCD");
    QList<QByteArray> others = gps_groups("$GPGGA,000000,0000.000,N,00000.000,E,1");
    QList<QByteArray> sf(21);
    sf[0] = hex("552d16");
    for (int i = 0; i < 8; ++i) {
        sf[frames[i]] = msg[i];
    }
    for (int seq = 1; seq <= 20; ++seq) {
        if (sf[seq].isEmpty()) {
            sf[seq] = others.takeFirst();
        }
    }
    REF::SlowRx st;
    QStringList done;
    QList<QByteArray> lines;
    for (int seq = 0; seq <= 20; ++seq) {
        QString text;
        if (REF::decode_slow_data(st, uint8_t(seq), reinterpret_cast<const uint8_t *>(sf[seq].constData()),
                                  &text, &lines)) {
            done << text;
        }
    }
    QCOMPARE(done, complete ? QStringList{QStringLiteral("HELLO WORLD ABCD    ")} : QStringList{});
    QVERIFY(lines.isEmpty());
    // The sync stays: the next superframe's message is read too.
    QVERIFY(st.sync);
}

void TestREF::gps_lines_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::newRow("CR ends a line") << QByteArray("$GPGGA,1,2*3A\r")
                                    << QList<QByteArray>{"$GPGGA,1,2*3A"};
    QTest::newRow("CR LF in a block") << QByteArray("$GPGLL,1\r\n$B\r")
                                      << QList<QByteArray>{"$GPGLL,1", "$B"};
    // The LF that opens a block ends no second, empty line (and the rest
    // of its block is not read).
    QTest::newRow("CR LF across blocks") << QByteArray("$GPGLL,12\r\n$B\r")
                                         << QList<QByteArray>{"$GPGLL,12"};
    QTest::newRow("LF ends a line") << QByteArray("NO DOLLAR\n") << QList<QByteArray>{"NO DOLLAR"};
    QTest::newRow("control characters dropped")
        << QByteArray("$A\x01\x1b[2J\x7f\x85Z\r") << QList<QByteArray>{"$A[2JZ"};
    QTest::newRow("no line end, no line") << QByteArray("$GPGGA,1,2*3A") << QList<QByteArray>{};
    QTest::newRow("1000 bytes stay capped")
        << "$" + QByteArray(999, 'A') + "\r"
        << QList<QByteArray>{"$" + QByteArray(DStar::GPS_LINE_MAX - 1, 'A')};
    QTest::newRow("the line after a capped one")
        << "$" + QByteArray(998, 'A') + "\r$B\r"
        << QList<QByteArray>{"$" + QByteArray(DStar::GPS_LINE_MAX - 1, 'A'), "$B"};
}

void TestREF::gps_lines()
{
    QFETCH(QByteArray, sent);
    QFETCH(QList<QByteArray>, lines);
    const QList<QByteArray> groups = gps_groups(sent);
    REF::SlowRx st;
    QList<QByteArray> got;
    int g = 0;
    for (int k = 0; g < groups.size(); ++k) {
        const int seq = k % 21;
        const QByteArray slow = seq == 0 ? hex("552d16") : groups[g++];
        REF::decode_slow_data(st, uint8_t(seq), reinterpret_cast<const uint8_t *>(slow.constData()),
                              nullptr, &got);
    }
    QCOMPARE(got, lines);
}

void TestREF::factory()
{
    std::unique_ptr<Mode> m(Mode::create_mode(QStringLiteral("REF")));
    QVERIFY(qobject_cast<REF *>(m.get()) != nullptr);
}

void TestREF::link_and_login_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::newRow("OKRW") << QByteArray("OKRW") << int(Mode::Connected);
    QTest::newRow("OKRO") << QByteArray("OKRO") << int(Mode::Connected);
    QTest::newRow("BUSY") << QByteArray("BUSY") << int(Mode::Connecting);
    QTest::newRow("FAIL") << QByteArray("FAIL") << int(Mode::Disconnected);
}

// Link, its echo, the login at port 20001 byte by byte, the answer; the
// keepalive runs once the login was answered, also when the reflector is
// busy; the unlink goes out at teardown only from a link that is up.
void TestREF::link_and_login()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    g_values = {0};
    Mode::set_random_source(scripted_random);
    Link l(answer);
    QVERIFY(l.login);
    QVERIFY(l.peer.ok());
    QVERIFY(l.peer.wait_for(hex("0500180001")));
    QCOMPARE(l.peer.received().first().data.toHex(), QByteArray("0500180001"));
    QVERIFY(l.login->wait_for(hex("1cc00400")));
    QCOMPARE(l.login->received().first().data,
             hex("1cc00400") + "N0CALL" + QByteArray(10, '\0') + "HS007245");
    QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) { return i.status == status; }));
    l.sync();
    QCOMPARE(l.updates.last().status, status);
    QCOMPARE(l.snapshot().status, status);
    if (status != Mode::Disconnected) {
        // The keepalive: polls to the host's port.
        QVERIFY(l.peer.wait_for(hex("036000"), 2, 5000));
        for (const auto &d : l.peer.received(hex("036000"))) {
            QCOMPARE(d.data.toHex(), QByteArray("036000"));
        }
        QCOMPARE(l.login->count(hex("036000")), 0);
    }
    if (status == Mode::Connecting) {
        // Not linked: a header for us starts nothing.
        l.peer.send(net_header(0x1111, "REF001 C", "REF001 G", "CQCQCQ", "K1ABC"));
        l.sync();
        QTest::qWait(50);
        l.sync();
        QCOMPARE(count_state(l.updates, Mode::RxStart), 0);
    }
    l.stop();
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QCOMPARE(l.peer.count(hex("0500180000")), status == Mode::Connected ? 1 : 0);
    QCOMPARE(l.peer.foreign_received(), 0);
}

// Every poll the reflector sends is counted; the poll's record carries no
// receive event.
void TestREF::polls_counted()
{
    Link l;
    QVERIFY(l.up());
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] { l.peer.send(REF::poll_datagram()); });
    poller.start(REF::PING_MS);
    for (int i = 0; i < 3; ++i) {
        l.peer.send(REF::poll_datagram());
    }
    l.peer.send_foreign(REF::poll_datagram());
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 3; }));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 5; }, 5000));
    poller.stop();
    l.sync();
    QTest::qWait(50);
    l.sync();
    QCOMPARE(l.snapshot().ping_count, 5);
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
}

void TestREF::never_linked_sends_no_unlink()
{
    Link l;
    l.peer.set_script({}); // no echo: the login never goes out
    QVERIFY(l.peer.wait_for(hex("0500180001")));
    l.stop();
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QCOMPARE(int(l.peer.received().size()), 1);
    QCOMPARE(l.login->count(""), 0);
}

// A stream for this module: one start, every voice frame of its id, the
// message, one end; another id's frames, a foreign sender's and a second
// header change nothing of the stream; a poll while the end still plays
// does not keep the receive tick running.
void TestREF::receive_stream()
{
    Link l;
    QVERIFY(l.up());
    const quint16 sid = 0xBEEF;
    QList<QByteArray> v = voices(sid, message_groups("HELLO WORLD"), 30);
    l.peer.send(net_header(sid, "REF001 C", "REF001 G", "CQCQCQ", "K1ABC"));
    l.send_all(v.mid(0, 10));
    l.peer.send(net_voice(0x1111, 10, ambe_of(1), hex("1629f5")));
    l.peer.send(net_end(0x1111, 11));
    l.peer.send_foreign(v[10]);
    // A second header for us while the stream runs: the callsigns change.
    l.peer.send(net_header(0x2222, "REF001 C", "REF001 G", "CQCQCQ", "W1AW"));
    l.send_all(v.mid(10));
    l.peer.send(net_end(sid, 30));
    l.peer.send(REF::poll_datagram());
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    QVERIFY(l.idle_again());
    l.sync();

    QCOMPARE(count_state(l.updates, Mode::RxStart), 1);
    QCOMPARE(count_state(l.updates, Mode::RxEnd), 1);
    QCOMPARE(count_state(l.updates, Mode::RxLost), 0);
    const auto start = std::find_if(l.updates.begin(), l.updates.end(),
                                    [](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxStart; });
    QCOMPARE(start->streamid, quint32(sid));
    QCOMPARE(start->src, QStringLiteral("K1ABC   "));
    QCOMPARE(start->dst, QStringLiteral("CQCQCQ  "));
    QCOMPARE(start->gw, QStringLiteral("REF001 G"));
    QCOMPARE(start->gw2, QStringLiteral("REF001 C"));
    QList<int> seqs;
    QString text;
    for (const auto &u : l.updates) {
        if (u.stream_state == Mode::RxActive && u.streamid == sid) {
            seqs << u.frame_number;
            if (!u.usertxt.isEmpty()) {
                text = u.usertxt;
            }
        }
    }
    QList<int> want;
    for (int k = 0; k < 30; ++k) {
        want << k % 21;
    }
    QCOMPARE(seqs, want);
    QCOMPARE(text, QStringLiteral("HELLO WORLD         "));
    const auto end = std::find_if(l.updates.begin(), l.updates.end(),
                                  [](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; });
    QCOMPARE(end->streamid, quint32(sid));
    QCOMPARE(end->usertxt, QString());
    QCOMPARE(end->src, QStringLiteral("W1AW    "));
    QCOMPARE(l.snapshot().streamid, 0u);
    // Every frame played, one level report each.
    QCOMPARE(int(l.levels.size()), 30);

    // The next header starts the next stream.
    l.peer.send(net_header(0x3333, "REF001 C", "REF001 G", "CQCQCQ", "K1ABC"));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxStart && i.streamid == 0x3333;
    }));
}

void TestREF::header_refused_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("starts");
    QTest::newRow("RPT1 names us") << net_header(0x4444, "XRF002 A", "REF001 C", "CQCQCQ", "K1ABC") << true;
    QTest::newRow("another module") << net_header(0x4444, "REF001 B", "REF001 G", "CQCQCQ", "K1ABC")
                                    << false;
}

void TestREF::header_refused()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, starts);
    Link l;
    QVERIFY(l.up());
    l.peer.send(header);
    l.send_all(voices(0x4444, {}, 5));
    l.peer.send(REF::poll_datagram());
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    l.sync();
    QCOMPARE(count_state(l.updates, Mode::RxStart), starts ? 1 : 0);
    const auto frames = std::count_if(l.updates.begin(), l.updates.end(), [](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxActive && i.ping_count == 0;
    });
    QCOMPARE(int(frames), starts ? 5 : 0);
    if (!starts) {
        QCOMPARE(l.rx_period(), 0);
        QCOMPARE(l.snapshot().src, QString());
    }
}

// A stream that stops without its end is lost once: one RxLost, then
// playback ends; its late frames are not taken up.
void TestREF::lost_stream()
{
    Link l;
    QVERIFY(l.up());
    const QList<QByteArray> v = voices(0x5555, {}, 4);
    l.peer.send(net_header(0x5555, "REF001 C", "REF001 G", "CQCQCQ", "K1ABC"));
    l.send_all(v.mid(0, 3));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxLost; }, 10000));
    QVERIFY(l.idle_again());
    l.peer.send(v[3]);
    l.peer.send(net_end(0x5555, 4));
    l.peer.send(REF::poll_datagram());
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    l.sync();
    QCOMPARE(count_state(l.updates, Mode::RxLost), 1);
    QCOMPARE(count_state(l.updates, Mode::RxEnd), 0);
    QCOMPARE(count_state(l.updates, Mode::RxActive), 3);
    QCOMPARE(l.rx_period(), 0);
}

void TestREF::gps_line_to_log_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("logged");
    QTest::newRow("sentence") << QByteArray("$GPGGA,123519,4807.038,N*47") << true;
    QTest::newRow("no dollar") << QByteArray("GPGGA,123519,4807.038,N*47") << false;
}

// A GPS line in a received stream: one standard-error line, and a Log
// line only for a sentence.
void TestREF::gps_line_to_log()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, logged);
    Link l;
    QVERIFY(l.up());
    StderrCapture err;
    l.peer.send(net_header(0x6666, "REF001 C", "REF001 G", "CQCQCQ", "K1ABC"));
    l.send_all(voices(0x6666, gps_groups(line + "\r"), 0));
    l.peer.send(net_end(0x6666, 0));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    l.sync();
    const QByteArray text = err.stop();
    QCOMPARE(text.count("GPS: "), 1);
    QVERIFY2(text.contains("GPS: " + line + "\n"), text.constData());
    QCOMPARE(l.logs, logged ? QStringList{QString::fromLatin1("GPS: " + line)} : QStringList{});
}

void TestREF::local_over_data()
{
    QTest::addColumn<int>("frames"); // sent before the release
    QTest::addColumn<QString>("shape");
    QTest::newRow("released at once") << 0 << "H E0";
    QTest::newRow("after frame 5") << 6 << "H " + vs(0, 5) + " E6";
    QTest::newRow("right after frame 20") << 21 << "H " + vs(0, 20) + " H E0";
    QTest::newRow("into the second superframe") << 23 << "H " + vs(0, 20) + " H V0 V1 E2";
}

// An over tick by tick: the header first and after every frame 20, the
// voice frames with the user text's slow data, the end with its sequence
// number marked; a stream id that is never 0; the records of the over.
void TestREF::local_over()
{
    QFETCH(int, frames);
    QFETCH(QString, shape);
    g_values = {1, 0, 0x1234}; // login digits, then a 0 drawn again
    Mode::set_random_source(scripted_random);
    auto *probe = new REFProbe;
    Link l("OKRW", probe);
    QVERIFY(l.up());
    l.parties();
    l.on_mode([&] { l.mode->input_src_changed(1, QString()); }); // no capture: silence
    l.peer.clear();
    l.updates.clear();
    l.levels.clear();
    l.on_mode([&] {
        probe->start_tx();
        probe->hold_tx_timer();
        for (int k = 0; k < frames; ++k) {
            probe->transmit();
        }
        probe->stop_tx();
        probe->transmit();
    });
    QVERIFY(l.peer.wait_for(hex("20"), 1, 3000));
    QCOMPARE(l.over_shape().join(' '), shape);

    const QList<FakePeer::Datagram> all = l.peer.received();
    const QByteArray header = net_header(0x1234, "REF001 C", "N0CALL C", "CQCQCQ", "N0CALL");
    for (const auto &d : all) {
        const QByteArray &x = d.data;
        QCOMPARE(REF::stream_id(x), quint16(0x1234));
        if (x.size() == 58) {
            QCOMPARE(x.toHex(), header.toHex());
            for (int at : {20, 28, 44}) {
                QVERIFY(valid_callsign(x.mid(at, 8)));
            }
        } else if (x.size() == 29) {
            const int seq = uint8_t(x[16]);
            QCOMPARE(x.left(16).toHex(), dsvt(0x1d, 0x20, 0x1234).toHex());
            QCOMPARE(x.mid(26).toHex(), DStar::slow_data(seq, DStar::user_text_bytes("HELLO")).toHex());
        } else {
            QCOMPARE(x.size(), 32);
            QCOMPARE(x.toHex(), net_end(0x1234, uint8_t(x[16]) & 0x3f).toHex());
            QCOMPARE(x.mid(26).toHex(), QByteArray("55555555c87a"));
        }
    }
    l.sync();
    // One record and one level per tick; the over's parties in each, and
    // no stream once it has ended.
    QCOMPARE(int(l.updates.size()), frames + 1);
    QCOMPARE(int(l.levels.size()), frames + 1);
    for (int k = 0; k < frames; ++k) {
        const auto &u = l.updates[k];
        QCOMPARE(u.stream_state, int(Mode::TxLocal));
        QCOMPARE(u.streamid, 0x1234u);
        QCOMPARE(u.src, QStringLiteral("N0CALL  "));
        QCOMPARE(u.dst, QStringLiteral("CQCQCQ  "));
        QCOMPARE(u.gw, QStringLiteral("N0CALL C"));
        QCOMPARE(u.gw2, QStringLiteral("REF001 C"));
        QCOMPARE(int(u.frame_number), k % 21);
    }
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
    QCOMPARE(l.updates.last().streamid, 0u);

    // The next over has a new stream id and begins with a header again.
    g_values = {0x5678};
    l.peer.clear();
    l.on_mode([&] {
        probe->start_tx();
        probe->hold_tx_timer();
        probe->transmit();
        probe->stop_tx();
        probe->transmit();
    });
    QVERIFY(l.peer.wait_for(hex("20"), 1, 3000));
    QCOMPARE(l.over_shape().join(' '), QStringLiteral("H V0 E1"));
    QCOMPARE(REF::stream_id(l.peer.received().first().data), quint16(0x5678));
}

// An over on the transmit timer with the capture of the session (its pipe
// source, fed here) or none: header, voice in order, the end after the
// release, the transmit timer stopped.
void TestREF::over_on_the_timer()
{
    testaudio::SourceFeeder feed([](qint64 i) { return int16_t((i % 40) * 400 - 8000); });
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l;
    QVERIFY(l.up());
    l.parties();
    l.peer.clear();
    l.over_released_after(8);
    QVERIFY(l.peer.wait_for(hex("20"), 1, 5000));
    const QStringList shape = l.over_shape();
    QVERIFY2(shape.join(' ').startsWith("H " + vs(0, 8)), qPrintable(shape.join(' ')));
    QVERIFY(shape.last().startsWith('E'));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }));
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
}

// The radio's header, three voice frames and its end reach the reflector
// as one over: the radio's UR and MY with the configured repeaters, the
// radio's voice frames after the header's own (silent) frame.
void TestREF::modem_over_to_reflector()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    Link l("OKRW", with_modem_params(new REF), QString(), modem.port());
    QVERIFY(l.up());
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    l.parties();
    l.peer.clear();
    modem.write_frame(hex("e02c10") + radio("DIRECT", "DIRECT", "CQCQCQ", "K1ABC", hex("400000"), "ABCD"));
    QList<QByteArray> ambe;
    for (int k = 0; k < 3; ++k) {
        ambe << QByteArray(9, char(0xA0 + k));
        modem.write_frame(hex("e00f11") + ambe.last() + hex("123456"));
    }
    modem.write_frame(hex("e00313"));
    QVERIFY(l.peer.wait_for(hex("20"), 1, 5000));
    QCOMPARE(l.over_shape().join(' '), QStringLiteral("H V0 V1 V2 V3 E4"));
    const auto all = l.peer.received();
    const quint16 sid = REF::stream_id(all[0].data);
    QCOMPARE(all[0].data.toHex(), net_header(sid, "REF001 C", "N0CALL C", "CQCQCQ", "K1ABC").toHex());
    QCOMPARE(all[1].data.mid(17, 9), QByteArray(9, '\0'));
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(all[2 + k].data.mid(17, 9).toHex(), ambe[k].toHex());
        // The slow data is the station's own.
        QCOMPARE(all[2 + k].data.mid(26).toHex(),
                 DStar::slow_data(k + 1, DStar::user_text_bytes("HELLO")).toHex());
    }
    QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::TxModem && i.src == "K1ABC   " && i.streamid == sid;
    }));
    l.sync();
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
}

// A network stream reaches the modem as its header (flags 40 00 00, the
// stream's fields), each voice frame and the end, one frame a tick.
void TestREF::stream_to_modem()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    Link l("OKRW", with_modem_params(new REF), QString(), modem.port());
    QVERIFY(l.up());
    const quint16 sid = 0x7777;
    const QList<QByteArray> v = voices(sid, {}, 6);
    l.peer.send(net_header(sid, "REF001 C", "REF001 G", "CQCQCQ", "K1ABC"));
    l.send_all(v);
    l.peer.send(net_end(sid, 6));
    QVERIFY(modem.wait_frames(0x13, 1, 5000));
    QVERIFY(l.idle_again());
    QList<FakeModem::Frame> dstar;
    for (const auto &f : modem.received()) {
        const uint8_t c = uint8_t(f.data[2]);
        if (c >= 0x10 && c <= 0x13) {
            dstar << f;
        }
    }
    QCOMPARE(int(dstar.size()), 8);
    QCOMPARE(dstar[0].data.toHex(),
             (hex("e02c10") + radio("REF001 C", "REF001 G", "CQCQCQ", "K1ABC", hex("400000"))).toHex());
    for (int k = 0; k < 6; ++k) {
        QCOMPARE(dstar[1 + k].data.toHex(), (hex("e00f11") + v[k].mid(17)).toHex());
    }
    QCOMPARE(dstar[7].data.toHex(), QByteArray("e00313"));
    // Paced by the 20 ms receive tick, one frame a tick: the 8 frames
    // take 7 ticks at least (less a margin for a late first read here).
    const qint64 span_ms = (dstar.last().arrival_ns - dstar.first().arrival_ns) / 1000000;
    QVERIFY2(span_ms >= 7 * 20 - 40, qPrintable(QString::number(span_ms)));
}

// Through a dongle that answers after a lag: no voice frame goes out
// before the dongle's frame is back, every one carries the dongle's frame,
// and the end follows the release.
void TestREF::over_through_dongle()
{
    FakeDongle dongle(60);
    QVERIFY(dongle.ok());
    Link l("OKRW", nullptr, dongle.port());
    QVERIFY(l.up());
    QVERIFY(dongle.configured());
    QVERIFY(l.snapshot().hw_vocoder_loaded);
    l.parties();
    l.on_mode([&] { l.mode->input_src_changed(1, QString()); });
    l.peer.clear();
    l.over_released_after(5);
    QVERIFY(l.peer.wait_for(hex("20"), 1, 5000));
    const QStringList shape = l.over_shape();
    QVERIFY2(shape.join(' ').startsWith("H " + vs(0, 5)), qPrintable(shape.join(' ')));
    QVERIFY(shape.last().startsWith('E'));
    for (const auto &d : l.peer.received()) {
        if (d.data.size() == 29) {
            QCOMPARE(d.data.mid(17, 9).toHex(), FakeDongle::FRAME.toHex());
        }
    }
}

CORVANTIS_GUILESS_TEST_MAIN(TestREF)
#include "tst_ref.moc"
