// SPDX-License-Identifier: GPL-3.0-or-later
// IAX2 client: mu-law, node texts, MD5 and the frame codec against worked
// values; the real client on its worker thread against a fake IAX2 server on
// the loopback through registration, the call, keepalive, voice, keying,
// DTMF, refresh, call tokens, loss and resending, refusals and teardown;
// audio through the session's PulseAudio when it runs.
#include <QCryptographicHash>
#include <QMutex>
#include <QPointer>
#include <QtTest>

#include <cmath>
#include <memory>

#include "audio.h"
#include "fakeiax.h"
#include "fakepeer.h"
#include "iax.h"
#include "iax_frame.h"
#include "modelink.h"
#include "testenv.h"

namespace {

using F = FakeIax;

const QString USER = QStringLiteral("kc1tst");
const QString PASSWORD = QStringLiteral("n0d3-s3cret");
const QString CREDENTIAL = QStringLiteral("wt-7f3a9c1e-credential");

enum class Who { Private, Public };

// Resends wait as long as in production (250, 500, 1000 ... ms), so that a
// late ACK on a loaded machine neither brings a resend early nor ends the
// call. The tests of timed resending pass FAST_RETRY_MS (100, 200, 400 ...
// ms: the client gives up after 3.1 s without an answer).
constexpr int RETRY_MS = IAX::RETRY_MS;
constexpr int FAST_RETRY_MS = 100;
constexpr auto ORIGINALS = F::Copies::Originals;

IAX *make_client(Who who, const QString &user, int retry_ms)
{
    auto *c = new IAX;
    if (who == Who::Public) {
        c->set_iax_params(QString::fromLatin1(IAX::PUBLIC_USER),
                          QString::fromLatin1(IAX::PUBLIC_PASSWORD), CREDENTIAL,
                          QStringLiteral("2500@radio-secure"), QStringLiteral("127.0.0.1"), 0);
    } else {
        c->set_iax_params(user, PASSWORD, QString(), QStringLiteral("2500@radio-secure"),
                          QStringLiteral("127.0.0.1"), 0);
    }
    c->set_retry_ms(retry_ms);
    return c;
}

F::Options server_options(Who who)
{
    F::Options o;
    o.user = who == Who::Public ? QString::fromLatin1(IAX::PUBLIC_USER) : USER;
    o.credential = who == Who::Public ? CREDENTIAL : QString();
    return o;
}

// The client on a worker thread with a fake IAX2 server on 127.0.0.1.
class Link : public ModeLink
{
public:
    explicit Link(const F::Options &o, Who who = Who::Private, const QString &user = USER,
                  int retry_ms = RETRY_MS)
        : ModeLink(make_client(who, user, retry_ms)), server(peer, o)
    {
    }
    explicit Link(Who who = Who::Private) : Link(server_options(who), who) {}

    bool up()
    {
        return wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    bool down(int ms = 5000)
    {
        return wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Disconnected; },
                           ms);
    }
    // Ends the thread while this thread's event loop runs, so that the
    // server can acknowledge the HANGUP of the teardown.
    void finish()
    {
        QPointer<Mode> alive(mode);
        thread.quit();
        testenv::wait_until([&] { return alive.isNull(); }, 10000);
        thread.wait();
    }
    // Queued calls have run and the server has seen their frames.
    void settle(int ms = 100)
    {
        sync();
        QTest::qWait(ms);
        sync();
        QCoreApplication::processEvents();
    }
    bool wait_acted(uint8_t type, uint8_t subclass, int n = 1, int ms = 5000)
    {
        return testenv::wait_until([&] { return server.count_acted(type, subclass) >= n; }, ms);
    }
    bool wait_frames(uint8_t type, uint8_t subclass, int n = 1, int ms = 5000)
    {
        return testenv::wait_until([&] { return server.frames(type, subclass).size() >= n; }, ms);
    }
    // Full frames the client sent of a kind after position `from` in the
    // server's record, timed resends of earlier frames left out.
    int count_since(int from, uint8_t type, uint8_t subclass) const
    {
        int n = 0;
        const auto &all = server.frames();
        for (qsizetype i = from; i < all.size(); ++i) {
            n += all[i].full && !all[i].retransmit && all[i].type == type
                 && all[i].subclass == subclass;
        }
        return n;
    }
    // Every copy with the retransmission bit of a kind repeats an earlier
    // frame of that kind (same call, numbers and timestamp): exact counts
    // of originals leave resends out, and this keeps them honest.
    bool resends_are_copies(uint8_t type, uint8_t subclass) const
    {
        const auto all = server.frames(type, subclass);
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (!all[i].retransmit) {
                continue;
            }
            bool found = false;
            for (qsizetype j = 0; j < i && !found; ++j) {
                found = !all[j].retransmit && all[j].scall == all[i].scall
                        && all[j].oseq == all[i].oseq && all[j].ts == all[i].ts
                        && all[j].body == all[i].body;
            }
            if (!found) {
                return false;
            }
        }
        return true;
    }
    int running_timers()
    {
        int n = 0;
        on_mode([&] {
            for (QTimer *t : mode->findChildren<QTimer *>()) {
                n += t->isActive();
            }
        });
        return n;
    }

    FakeIax server;
};

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

QList<uint8_t> ids(std::initializer_list<int> l)
{
    QList<uint8_t> out;
    for (int i : l) {
        out.append(uint8_t(i));
    }
    return out;
}

// A voiced test signal.
int16_t test_signal(qint64 i)
{
    const double t = double(i) / 8000.0;
    double v = 0;
    for (int h = 1; h <= 5; ++h) {
        v += std::sin(2 * M_PI * 180.0 * h * t) / h;
    }
    return static_cast<int16_t>(3000.0 * (0.6 + 0.4 * std::sin(2 * M_PI * 1.5 * t)) * v);
}

QByteArray ulaw_of(qint64 from, int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        out += char(ulaw_encode(test_signal(from + i)));
    }
    return out;
}

// Debug lines of every thread, for the dump tests.
QMutex g_lines_lock;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    {
        QMutexLocker lock(&g_lines_lock);
        g_lines.append(msg);
    }
    if (type != QtDebugMsg && g_previous) {
        g_previous(type, ctx, msg);
    }
}

} // namespace

class TestIax : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }

    void ulaw_data();
    void ulaw();
    void ulaw_every_code_round_trips();
    void node_texts_data();
    void node_texts();
    void public_account_data();
    void public_account();
    void md5_data();
    void md5();
    void frame_bounds_data();
    void frame_bounds();
    void text_element_limit();
    void dump_masks_secrets();
    void factory();

    void private_node_path();
    void call_tokens_data();
    void call_tokens();
    void public_call();
    void repeat_and_gap();
    void malformed_frames_dropped();
    void vnak_resends_from_its_number();
    void lost_frames_resent();
    void never_acknowledged_ends_call();
    void refused_data();
    void refused();
    void node_ends_call_data();
    void node_ends_call();
    void refresh_refused_keeps_call();
    void other_auth_methods_ignored_data();
    void other_auth_methods_ignored();
    void nothing_before_call_up();
    void long_text_not_sent();
    void debug_dump_hides_secrets();

    void mini_frames_reach_sink();
    void capture_goes_out_as_ulaw_data();
    void capture_goes_out_as_ulaw();
};

// ---- values ----

void TestIax::ulaw_data()
{
    QTest::addColumn<int>("sample");
    QTest::addColumn<int>("code");
    QTest::newRow("zero") << 0 << 0xFF;
    QTest::newRow("one") << 1 << 0xFE;
    QTest::newRow("minus one") << -1 << 0x7E;
    QTest::newRow("8031") << 8031 << 0x80;
    QTest::newRow("8159") << 8159 << 0x80;
    QTest::newRow("-8159") << -8159 << 0x00;
    QTest::newRow("32767") << 32767 << 0x80;
    QTest::newRow("-32768 without overflow") << -32768 << 0x00;
    QTest::newRow("segment 0 top") << 30 << 0xF0;
    QTest::newRow("segment 1 start") << 31 << 0xEF;
    QTest::newRow("mid") << 1000 << 0xAF;
}

void TestIax::ulaw()
{
    QFETCH(int, sample);
    QFETCH(int, code);
    QCOMPARE(int(ulaw_encode(int16_t(sample))), code);
}

// Decoding gives the G.711 level of each code (0xFF 0, 0x80 8031, 0x00
// -8031), and encoding that level gives the code back; 0x7F (negative
// zero) comes back as 0xFF.
void TestIax::ulaw_every_code_round_trips()
{
    QCOMPARE(int(ulaw_decode(int8_t(0xFF))), 0);
    QCOMPARE(int(ulaw_decode(int8_t(0x80))), 8031);
    QCOMPARE(int(ulaw_decode(int8_t(0x00))), -8031);
    for (int c = 0; c < 256; ++c) {
        const int16_t s = ulaw_decode(int8_t(c));
        QCOMPARE(int(ulaw_encode(s)), c == 0x7F ? 0xFF : c);
    }
}

void TestIax::node_texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("node");
    QTest::newRow("context cut") << "2500@radio-secure" << "2500";
    QTest::newRow("blanks around") << " 2500 @radio" << "2500";
    QTest::newRow("no at sign") << "2500" << "2500";
    QTest::newRow("two at signs") << "2500@a@b" << "2500@a@b";
}

void TestIax::node_texts()
{
    QFETCH(QString, text);
    QFETCH(QString, node);
    QCOMPARE(IAX::node_number(text), node);
}

void TestIax::public_account_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("is_public");
    QTest::newRow("both") << IAX::PUBLIC_USER << IAX::PUBLIC_PASSWORD << true;
    QTest::newRow("other user") << "kc1tst" << IAX::PUBLIC_PASSWORD << false;
    QTest::newRow("other password") << IAX::PUBLIC_USER << "x" << false;
}

void TestIax::public_account()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, is_public);
    IAX c;
    c.set_iax_params(user, password, CREDENTIAL, "2500", "127.0.0.1", 4569);
    QCOMPARE(c.is_public(), is_public);
    // The pair comes from the settings: another pair selects the public case.
    IAX d;
    d.set_public_account("guest", "pw");
    d.set_iax_params("guest", "pw", CREDENTIAL, "2500", "127.0.0.1", 4569);
    QVERIFY(d.is_public());
}

void TestIax::md5_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QString>("password");
    QTest::newRow("digits") << QByteArray("214365879") << "n0d3-s3cret";
    QTest::newRow("utf-8 password") << QByteArray("17") << QString::fromUtf8("pässwörd");
    QTest::newRow("empty challenge") << QByteArray() << "pw";
}

void TestIax::md5()
{
    QFETCH(QByteArray, challenge);
    QFETCH(QString, password);
    const QByteArray r = iaxframe::md5_response(challenge, password);
    QCOMPARE(r.size(), 32);
    QCOMPARE(r, r.toLower());
    QCOMPARE(r, QCryptographicHash::hash(challenge + password.toUtf8(), QCryptographicHash::Md5).toHex());
}

void TestIax::frame_bounds_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("full_ok");
    QTest::addColumn<bool>("ies_ok");
    QTest::addColumn<int>("mini_source");
    QTest::newRow("full, 11 bytes") << hex("8001000100000000000006") << false << false << -1;
    QTest::newRow("full, no elements") << hex("800100010000000500010604") << true << true << -1;
    QTest::newRow("full, two elements") << hex("800100010000000500010602060241421302003c") << true
                                        << true << -1;
    QTest::newRow("element past the end") << hex("80010001000000050001060206054142") << true
                                          << false << -1;
    QTest::newRow("element header cut") << hex("8001000100000005000106020e") << true << false << -1;
    QTest::newRow("mini, 3 bytes") << hex("000100") << false << true << -1;
    QTest::newRow("mini, 4 bytes") << hex("00010010") << false << true << 1;
    QTest::newRow("mini with audio") << hex("7fff0010ffff") << false << true << 0x7fff;
}

// Short frames and elements that run past the end are refused; a frame
// built and parsed again is the same.
void TestIax::frame_bounds()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, full_ok);
    QFETCH(bool, ies_ok);
    QFETCH(int, mini_source);
    iaxframe::Full f;
    QCOMPARE(iaxframe::parse_full(datagram, &f), full_ok);
    QCOMPARE(iaxframe::mini_source(datagram), mini_source);
    if (!full_ok) {
        return;
    }
    QList<iaxframe::Element> ies;
    QCOMPARE(iaxframe::parse_ies(f.body, &ies), ies_ok);
    QCOMPARE(iaxframe::build_full(f).toHex(), datagram.toHex());
    QByteArray r = iaxframe::as_retransmission(datagram);
    QVERIFY(iaxframe::parse_full(r, &f));
    QVERIFY(f.retransmit);
    QCOMPARE(r.mid(3).toHex(), datagram.mid(3).toHex());
}

// 255 bytes fit an element; 256 are never sent with a wrapped length.
void TestIax::text_element_limit()
{
    QByteArray ies;
    QVERIFY(iaxframe::add_ie(ies, 6, QByteArray(255, 'a')));
    QCOMPARE(ies.size(), 257);
    QCOMPARE(uint8_t(ies[1]), uint8_t(255));
    QVERIFY(!iaxframe::add_ie(ies, 6, QByteArray(256, 'a')));
    QCOMPARE(ies.size(), 257);
    QByteArray out;
    QVERIFY(IAX::regreq_ies(QString(255, 'u'), QByteArray(), true, QByteArray(), &out));
    QVERIFY(!IAX::regreq_ies(QString(256, 'u'), QByteArray(), true, QByteArray(), &out));
    // Bytes, not characters: 128 two-byte characters are 256 bytes.
    QVERIFY(!IAX::new_ies("2500", "", QString(128, QChar(0xE9)), "u", QByteArray(), &out));
    QVERIFY(IAX::new_ies("2500", "", QString(127, QChar(0xE9)), "u", QByteArray(), &out));
}

void TestIax::dump_masks_secrets()
{
    QByteArray ies;
    iaxframe::add_ie(ies, 6, "kc1tst");
    iaxframe::add_ie(ies, 16, "0123456789abcdef0123456789abcdef");
    iaxframe::add_ie(ies, 4, CREDENTIAL.toUtf8());
    iaxframe::Full f;
    f.scall = 1;
    f.type = 6;
    f.subclass = 1;
    f.body = ies;
    const QByteArray d = iaxframe::build_full(f);
    const QByteArray m = iaxframe::masked(d, CREDENTIAL.toUtf8());
    QCOMPARE(m.size(), d.size());
    QVERIFY(m.contains("kc1tst"));
    QVERIFY(!m.contains("0123456789abcdef"));
    QVERIFY(!m.contains(CREDENTIAL.toUtf8()));
    QVERIFY(m.contains(QByteArray(32, '*')));
    // A frame whose elements do not parse is shown as it is: it holds none
    // of the client's secrets, which only well-formed frames carry.
    QCOMPARE(iaxframe::masked(d.left(d.size() - 1), CREDENTIAL.toUtf8()), d.left(d.size() - 1));
}

void TestIax::factory()
{
    std::unique_ptr<Mode> m(Mode::create_mode(QStringLiteral("IAX")));
    QVERIFY(qobject_cast<IAX *>(m.get()) != nullptr);
    QCOMPARE(Mode::create_mode(QStringLiteral("iax")), nullptr);
}

// ---- the client on its thread ----

// Registration, NEW, AUTHREP, link-up; the server's PING and LAGRQ, the
// client's PING; voice both ways; KEY and UNKEY; DTMF; the refresh; HANGUP
// at teardown. The server checks every number and timestamp on the way.
void TestIax::private_node_path()
{
    Link l;
    QVERIFY(l.peer.ok());
    QVERIFY(l.up());
    const Mode::MODEINFO up = l.updates.last();
    QVERIFY(up.sw_vocoder_loaded);
    QCOMPARE(up.stream_state, int(Mode::Idle));

    const auto reg = l.server.frames(F::IAX, F::REGREQ, ORIGINALS);
    QCOMPARE(int(reg.size()), 2);
    QCOMPARE(reg[0].scall, uint16_t(0x7FFE));
    QCOMPARE(reg[0].dcall, uint16_t(0));
    QCOMPARE(reg[0].ts, 0u);
    QCOMPARE(int(reg[0].oseq), 0);
    QCOMPARE(int(reg[0].iseq), 0);
    QCOMPARE(reg[0].ie_order, ids({6, 19, 54}));
    QCOMPARE(reg[0].ies.value(6), USER.toUtf8());
    QCOMPARE(reg[0].ies.value(19).toHex(), QByteArray("003c"));
    QCOMPARE(reg[0].ies.value(54), QByteArray());
    QCOMPARE(reg[1].scall, uint16_t(0x7FFE));
    QVERIFY(reg[1].dcall != 0);
    QCOMPARE(int(reg[1].oseq), 1);
    QCOMPARE(int(reg[1].iseq), 1);
    QCOMPARE(reg[1].ie_order, ids({6, 16, 19}));
    QCOMPARE(reg[1].ies.value(16).size(), 32);

    // The REGACK is acknowledged with 2/2 and its timestamp.
    bool reg_acked = false;
    for (const auto &f : l.server.frames(F::IAX, F::ACK)) {
        reg_acked = reg_acked || (f.scall == 0x7FFE && f.oseq == 2 && f.iseq == 2);
    }
    QVERIFY(reg_acked);

    const auto news = l.server.frames(F::IAX, F::NEW, ORIGINALS);
    QCOMPARE(int(news.size()), 1);
    QCOMPARE(news[0].scall, uint16_t(1));
    QCOMPARE(news[0].dcall, uint16_t(0));
    QCOMPARE(news[0].ts, 0u);
    QCOMPARE(news[0].ie_order, ids({11, 1, 2, 4, 6, 9, 54}));
    QCOMPARE(news[0].ies.value(11).toHex(), QByteArray("0002"));
    QCOMPARE(news[0].ies.value(1), QByteArray("2500"));
    QCOMPARE(news[0].ies.value(2), QByteArray());
    QCOMPARE(news[0].ies.value(4), QByteArray("N0CALL"));
    QCOMPARE(news[0].ies.value(9).toHex(), QByteArray("00000004"));
    QCOMPARE(l.server.count_acted(F::IAX, F::AUTHREP), 1);
    QCOMPARE(l.server.registrations(), 1);
    QVERIFY(testenv::wait_until([&] { return l.server.unacked() == 0; }));

    // The server's PING: ACK and PONG with the PING's timestamp and the
    // receiver report (loss as 01 00 00 00).
    l.server.ping();
    QVERIFY(l.wait_acted(F::IAX, F::PONG));
    const auto pong = l.server.frames(F::IAX, F::PONG).first();
    QCOMPARE(pong.ie_order, ids({46, 47, 48, 49, 50, 51}));
    QCOMPARE(pong.ies.value(46).toHex(), QByteArray("00000000"));
    QCOMPARE(pong.ies.value(47).toHex(), QByteArray("01000000"));
    QCOMPARE(pong.ies.value(48).size(), 4);
    QVERIFY(pong.ies.value(48) != QByteArray(4, '\0'));
    QCOMPARE(pong.ies.value(49).toHex(), QByteArray("0000"));
    QCOMPARE(pong.ies.value(50).toHex(), QByteArray("00000000"));
    QCOMPARE(pong.ies.value(51).toHex(), QByteArray("00000000"));
    l.server.lagrq();
    QVERIFY(l.wait_acted(F::IAX, F::LAGRP));
    // The client's own keepalive.
    l.call("send_ping");
    QVERIFY(l.wait_acted(F::IAX, F::PING));

    // Voice from the node: a full frame is answered by 160 bytes 0xFF.
    l.server.voice_full(ulaw_of(0, 160));
    QVERIFY(l.wait_acted(F::VOICE, 4));
    QCOMPARE(l.server.acted(F::VOICE, 4).first().body, QByteArray(160, '\xff'));
    for (int k = 1; k < 5; ++k) {
        l.server.voice_mini(ulaw_of(160 * k, 160));
    }
    QVERIFY(testenv::wait_until([&] { return l.levels.size() >= 3; }));

    // Keying, and three digits 3, 6 and 9 ms apart.
    l.call("start_tx");
    QVERIFY(l.wait_acted(F::CONTROL, F::KEY));
    QVERIFY(l.server.keyed());
    l.call("send_dtmf", QByteArray("12#"));
    QVERIFY(testenv::wait_until([&] { return l.server.digits() == "12#"; }));
    const auto d1 = l.server.acted(F::DTMF, '1').first();
    const auto d2 = l.server.acted(F::DTMF, '2').first();
    const auto d3 = l.server.acted(F::DTMF, '#').first();
    QCOMPARE(d2.ts - d1.ts, 3u);
    QCOMPARE(d3.ts - d2.ts, 3u);
    QCOMPARE(uint8_t(d2.oseq - d1.oseq), uint8_t(1));
    QCOMPARE(uint8_t(d3.oseq - d2.oseq), uint8_t(1));
    l.call("stop_tx");
    QVERIFY(l.wait_acted(F::CONTROL, F::UNKEY));
    QVERIFY(!l.server.keyed());

    // The refresh: a fresh registration with the next number, no new call.
    l.call("send_registration");
    QVERIFY(testenv::wait_until([&] { return l.server.registrations() == 2; }));
    l.settle();
    const auto reg2 = l.server.frames(F::IAX, F::REGREQ, ORIGINALS);
    QCOMPARE(int(reg2.size()), 4);
    QCOMPARE(reg2[2].scall, uint16_t(0x7FFD));
    QCOMPARE(reg2[2].ts, 0u);
    QCOMPARE(int(reg2[2].oseq), 0);
    QCOMPARE(int(l.server.frames(F::IAX, F::NEW, ORIGINALS).size()), 1);
    QVERIFY(l.resends_are_copies(F::IAX, F::REGREQ));
    QVERIFY(l.resends_are_copies(F::IAX, F::NEW));
    QCOMPARE(l.snapshot().status, int(Mode::Connected));

    QVERIFY(testenv::wait_until([&] { return l.server.unacked() == 0; }));
    l.finish();
    QVERIFY(l.server.call_closed());
    const auto hangup = l.server.acted(F::IAX, F::HANGUP).first();
    QCOMPARE(hangup.ies.value(22), QByteArray("BuhBye Larkwynds"));
    QCOMPARE(int(l.server.frames(F::IAX, F::HANGUP, ORIGINALS).size()), 1);
    QVERIFY(l.resends_are_copies(F::IAX, F::HANGUP));
    QCOMPARE(l.server.vnaks_sent(), 0);
    QCOMPARE(l.server.errors(), QStringList());
    QCOMPARE(l.peer.foreign_received(), 0);
}

void TestIax::call_tokens_data()
{
    QTest::addColumn<bool>("demand");
    QTest::addColumn<bool>("is_public");
    QTest::newRow("demanded, private") << true << false;
    QTest::newRow("demanded, public") << true << true;
    QTest::newRow("ignored, private") << false << false;
    QTest::newRow("ignored, public") << false << true;
}

// NEW and REGREQ carry an empty token element; a server that wants tokens
// answers CALLTOKEN and takes the frame again with its token, numbers at 0;
// one that ignores the element goes on at once.
void TestIax::call_tokens()
{
    QFETCH(bool, demand);
    QFETCH(bool, is_public);
    const Who who = is_public ? Who::Public : Who::Private;
    F::Options o = server_options(who);
    o.tokens = demand ? F::Tokens::Demand : F::Tokens::Ignore;
    Link l(o, who);
    QVERIFY(l.up());
    const int openings = is_public ? 1 : 2;
    QCOMPARE(l.server.tokens_given(), demand ? openings : 0);
    for (uint8_t sub : {F::REGREQ, F::NEW}) {
        if (is_public && sub == F::REGREQ) {
            QCOMPARE(int(l.server.frames(F::IAX, sub).size()), 0);
            continue;
        }
        QList<F::Frame> first;
        QVERIFY(l.resends_are_copies(F::IAX, sub));
        for (const auto &f : l.server.frames(F::IAX, sub, ORIGINALS)) {
            if (f.dcall == 0) {
                first.append(f);
            }
        }
        QCOMPARE(int(first.size()), demand ? 2 : 1);
        QVERIFY(first[0].ies.contains(54));
        QCOMPARE(first[0].ies.value(54), QByteArray());
        if (demand) {
            QVERIFY(!first[1].ies.value(54).isEmpty());
            QCOMPARE(first[1].scall, first[0].scall);
            QCOMPARE(int(first[1].oseq), 0);
            QCOMPARE(int(first[1].iseq), 0);
            QCOMPARE(first[1].ts, 0u);
            QVERIFY(first[1].acted);
            QCOMPARE(first[1].ie_order.last(), uint8_t(54));
        }
    }
    l.finish();
    QVERIFY(l.server.call_closed());
    QCOMPARE(l.server.errors(), QStringList());
}

// The public web-transceiver case: no registration, HANGUP with timestamp
// 0 and then NEW with "s", the node and the credential; RINGING brings the
// call up; the registration timer exists and never runs.
void TestIax::public_call()
{
    F::Options o = server_options(Who::Public);
    o.answer = false; // ACCEPT and RINGING only
    Link l(o, Who::Public);
    QVERIFY(l.up());
    QCOMPARE(int(l.server.frames(F::IAX, F::REGREQ).size()), 0);
    const auto &all = l.server.frames();
    QVERIFY(all.size() >= 2);
    QCOMPARE(int(all[0].subclass), int(F::HANGUP));
    QCOMPARE(all[0].ts, 0u);
    QCOMPARE(all[0].ies.value(22), QByteArray("BuhBye Larkwynds"));
    const auto n = l.server.frames(F::IAX, F::NEW).first();
    QCOMPARE(n.scall, uint16_t(1));
    QCOMPARE(n.ies.value(1), QByteArray("s"));
    QCOMPARE(n.ies.value(2), QByteArray("2500"));
    QCOMPARE(n.ies.value(4), CREDENTIAL.toUtf8());
    QCOMPARE(n.ies.value(6), QByteArray(IAX::PUBLIC_USER));
    // Keepalive and the receive tick run; the registration timer does not.
    l.settle();
    QCOMPARE(l.running_timers(), 2);
    l.finish();
    QVERIFY(l.server.call_closed());
    QCOMPARE(l.server.errors(), QStringList());
}

// A repeat of a frame already handled is acknowledged again and not acted
// on; a frame past a gap is answered with VNAK and not acted on.
void TestIax::repeat_and_gap()
{
    Link l;
    QVERIFY(l.up());
    l.server.ping();
    QVERIFY(l.wait_acted(F::IAX, F::PONG));
    const int acks = int(l.server.frames(F::IAX, F::ACK).size());
    l.server.repeat_last();
    QVERIFY(l.wait_frames(F::IAX, F::ACK, acks + 1));
    l.settle();
    QCOMPARE(int(l.server.frames(F::IAX, F::PONG, ORIGINALS).size()), 1);
    QVERIFY(l.resends_are_copies(F::IAX, F::PONG));

    // The server's numbering jumps one ahead: the client asks for the gap.
    const int from = int(l.server.frames().size());
    l.server.skip_number();
    l.server.ping();
    QVERIFY(l.wait_frames(F::IAX, F::VNAK));
    l.settle();
    QCOMPARE(l.count_since(from, F::IAX, F::PONG), 0);
    QCOMPARE(l.count_since(from, F::IAX, F::ACK), 0);
    QCOMPARE(l.server.errors(), QStringList());
}

// A full frame under 12 bytes, a mini frame under 4 and a frame whose
// element runs past its end are dropped unanswered; the next good frame
// is taken in order.
void TestIax::malformed_frames_dropped()
{
    Link l;
    QVERIFY(l.up());
    l.settle();
    const int from = int(l.server.frames().size());
    const QByteArray ping = l.server.on_call(F::IAX, F::PING, QByteArray());
    l.server.raw(ping.left(11));
    l.server.raw(l.server.on_call(F::IAX, F::PING, F::ie(22, "abc").left(4)));
    l.server.raw(l.server.on_call(F::IAX, F::PING, QByteArray::fromHex("1605616263")));
    l.server.raw(F::be16(l.server.server_call()) + QByteArray(1, '\xff'));
    l.settle();
    QCOMPARE(int(l.server.frames().size()), from);
    l.server.ping();
    QVERIFY(l.wait_acted(F::IAX, F::PONG));
    QCOMPARE(l.server.vnaks_sent(), 0);
    QCOMPARE(l.server.errors(), QStringList());
}

// A frame lost on the way: the next one arrives out of order, the server
// VNAKs it, and the client sends everything from the missing number again
// with the numbers and timestamps they had.
void TestIax::vnak_resends_from_its_number()
{
    F::Options o = server_options(Who::Private);
    o.drop_first = {{F::IAX, F::PING}};
    Link l(o, Who::Private, USER, 5000); // no timed resend in this test
    QVERIFY(l.up());
    l.on_mode([&] {
        QMetaObject::invokeMethod(l.mode, "send_ping", Qt::DirectConnection);
        QMetaObject::invokeMethod(l.mode, "start_tx", Qt::DirectConnection);
    });
    QVERIFY(l.wait_acted(F::CONTROL, F::KEY));
    QVERIFY(l.wait_acted(F::IAX, F::PING));
    QCOMPARE(l.server.vnaks_sent(), 1);
    const auto pings = l.server.frames(F::IAX, F::PING);
    QCOMPARE(int(pings.size()), 2);
    QVERIFY(pings[0].dropped);
    QVERIFY(pings[1].retransmit);
    QCOMPARE(pings[1].oseq, pings[0].oseq);
    QCOMPARE(pings[1].ts, pings[0].ts);
    QVERIFY(l.server.keyed());
    // Later frames go on in order.
    l.call("stop_tx");
    QVERIFY(l.wait_acted(F::CONTROL, F::UNKEY));
    QCOMPARE(l.server.vnaks_sent(), 1);
    QCOMPARE(l.server.errors(), QStringList());
}

// The first copies of KEY, UNKEY and HANGUP are lost: each is sent again
// with the same numbers and timestamp until acknowledged; the node ends up
// unkeyed and the call closed.
void TestIax::lost_frames_resent()
{
    F::Options o = server_options(Who::Private);
    o.drop_first = {{F::CONTROL, F::KEY}, {F::CONTROL, F::UNKEY}, {F::IAX, F::HANGUP}};
    Link l(o, Who::Private, USER, FAST_RETRY_MS);
    QVERIFY(l.up());
    l.call("start_tx");
    QVERIFY(l.wait_acted(F::CONTROL, F::KEY));
    QVERIFY(l.server.keyed());
    l.call("stop_tx");
    QVERIFY(l.wait_acted(F::CONTROL, F::UNKEY));
    QVERIFY(!l.server.keyed());
    l.finish();
    QVERIFY(l.server.call_closed());
    const QList<QPair<uint8_t, uint8_t>> lost = o.drop_first;
    for (const auto &kind : lost) {
        const auto copies = l.server.frames(kind.first, kind.second);
        QVERIFY2(copies.size() >= 2, qPrintable(QString("%1/%2").arg(kind.first).arg(kind.second)));
        QVERIFY(copies[0].dropped);
        QVERIFY(copies[1].retransmit);
        QCOMPARE(copies[1].oseq, copies[0].oseq);
        QCOMPARE(copies[1].iseq, copies[0].iseq);
        QCOMPARE(copies[1].ts, copies[0].ts);
        QVERIFY(copies[1].acted);
    }
    QCOMPARE(l.server.errors(), QStringList());
}

// A node that acknowledges nothing: KEY goes out 1 + RETRIES times, then
// the call ends with a Log line.
void TestIax::never_acknowledged_ends_call()
{
    Link l(server_options(Who::Private), Who::Private, USER, FAST_RETRY_MS);
    QVERIFY(l.up());
    l.server.set_silent(true);
    l.call("start_tx");
    QVERIFY(l.down(15000));
    QCOMPARE(int(l.server.frames(F::CONTROL, F::KEY).size()), 1 + IAX::RETRIES);
    QVERIFY(!l.logs.isEmpty());
    QCOMPARE(l.running_timers(), 0);
    // The call is over: teardown sends no HANGUP.
    l.finish();
    QCOMPARE(int(l.server.frames(F::IAX, F::HANGUP).size()), 0);
}

void TestIax::refused_data()
{
    QTest::addColumn<bool>("regrej");
    QTest::addColumn<bool>("reject");
    QTest::newRow("REGREJ") << true << false;
    QTest::newRow("REJECT") << false << true;
}

// Refused while connecting: acknowledged, Disconnected, a Log line.
void TestIax::refused()
{
    QFETCH(bool, regrej);
    QFETCH(bool, reject);
    F::Options o = server_options(Who::Private);
    o.regrej = regrej;
    o.reject = reject;
    Link l(o);
    QVERIFY(l.down());
    QCOMPARE(int(l.logs.size()), 1);
    QVERIFY(testenv::wait_until([&] { return l.server.unacked() == 0; }));
    QCOMPARE(int(l.server.frames(F::IAX, F::NEW, ORIGINALS).size()), regrej ? 0 : 1);
    QVERIFY(l.resends_are_copies(F::IAX, F::NEW));
    l.finish();
    QCOMPARE(int(l.server.frames(F::IAX, F::HANGUP).size()), 0);
    QCOMPARE(l.server.errors(), QStringList());
}

void TestIax::node_ends_call_data()
{
    QTest::addColumn<bool>("hangup");
    QTest::newRow("HANGUP") << true;
    QTest::newRow("REJECT") << false;
}

// The node's HANGUP or REJECT after link-up ends the call: acknowledged,
// Disconnected, every timer stopped, a Log line; no HANGUP at teardown.
void TestIax::node_ends_call()
{
    QFETCH(bool, hangup);
    Link l;
    QVERIFY(l.up());
    l.settle();
    hangup ? l.server.hangup("Normal Clearing") : l.server.reject_call("Refused");
    QVERIFY(l.down());
    QVERIFY(testenv::wait_until([&] { return l.server.unacked() == 0; }));
    QCOMPARE(int(l.logs.size()), 1);
    QVERIFY(l.logs.first().contains(hangup ? "Normal Clearing" : "Refused"));
    QCOMPARE(l.running_timers(), 0);
    // PTT does nothing once the call is over.
    l.call("start_tx");
    l.settle();
    QCOMPARE(int(l.server.frames(F::CONTROL, F::KEY).size()), 0);
    l.finish();
    QCOMPARE(int(l.server.frames(F::IAX, F::HANGUP).size()), 0);
}

// A REGREJ of the refresh after link-up: a Log line, the call goes on.
void TestIax::refresh_refused_keeps_call()
{
    Link l;
    QVERIFY(l.up());
    l.server.options().regrej = true;
    l.call("send_registration");
    QVERIFY(l.wait_frames(F::IAX, F::REGREQ, 3));
    QVERIFY(testenv::wait_until([&] { return !l.logs.isEmpty(); }));
    l.settle();
    QCOMPARE(l.snapshot().status, int(Mode::Connected));
    QVERIFY(testenv::wait_until([&] { return l.server.unacked() == 0; }));
    l.call("start_tx");
    QVERIFY(l.wait_acted(F::CONTROL, F::KEY));
    QCOMPARE(l.server.errors(), QStringList());
}

void TestIax::other_auth_methods_ignored_data()
{
    QTest::addColumn<int>("regauth");
    QTest::addColumn<int>("authreq");
    QTest::newRow("REGAUTH plaintext only") << 1 << 2;
    QTest::newRow("REGAUTH RSA only") << 4 << 2;
    QTest::newRow("AUTHREQ MD5 and plaintext") << 2 << 3;
    QTest::newRow("AUTHREQ plaintext") << 2 << 1;
}

// A REGAUTH without the MD5 method and an AUTHREQ other than MD5 alone are
// acknowledged and not answered: the connection stays Connecting.
void TestIax::other_auth_methods_ignored()
{
    QFETCH(int, regauth);
    QFETCH(int, authreq);
    F::Options o = server_options(Who::Private);
    o.regauth_methods = uint16_t(regauth);
    o.authreq_methods = uint16_t(authreq);
    Link l(o);
    QVERIFY(l.wait_frames(F::IAX, F::REGREQ));
    // With MD5 offered for the registration, the call is placed and meets
    // the AUTHREQ; the client acknowledges the challenge it ignores.
    if (regauth == 2) {
        QVERIFY(l.wait_frames(F::IAX, F::NEW));
    }
    QVERIFY(testenv::wait_until([&] { return l.server.unacked() == 0; }));
    // Nothing more comes: a short wait for an answer that must not arrive.
    QTest::qWait(300);
    l.settle();
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));
    QCOMPARE(int(l.server.frames(F::IAX, F::AUTHREP).size()), 0);
    QCOMPARE(int(l.server.frames(F::IAX, F::REGREQ, ORIGINALS).size()), regauth == 2 ? 2 : 1);
    QCOMPARE(int(l.server.frames(F::IAX, F::NEW, ORIGINALS).size()), regauth == 2 ? 1 : 0);
    QVERIFY(l.resends_are_copies(F::IAX, F::REGREQ));
    QVERIFY(l.resends_are_copies(F::IAX, F::NEW));
    QCOMPARE(l.server.unacked(), 0);
    QCOMPARE(l.server.errors(), QStringList());
}

// Until the call is up: PTT and DTMF send nothing, and early voice is
// acknowledged but neither played nor answered.
void TestIax::nothing_before_call_up()
{
    F::Options o = server_options(Who::Private);
    o.answer = false; // ACCEPT and RINGING: a private call is not up yet
    Link l(o);
    QVERIFY(l.wait_acted(F::IAX, F::AUTHREP));
    l.settle();
    l.call("start_tx");
    l.call("toggle_tx", true);
    l.call("stop_tx");
    l.call("toggle_tx", false);
    l.call("send_dtmf", QByteArray("5"));
    const int acks = int(l.server.frames(F::IAX, F::ACK).size());
    l.server.voice_full(ulaw_of(0, 160));
    l.server.voice_mini(ulaw_of(160, 160));
    l.server.voice_mini(ulaw_of(320, 160));
    QVERIFY(l.wait_frames(F::IAX, F::ACK, acks + 1));
    QVERIFY(testenv::wait_until([&] { return l.server.unacked() == 0; }));
    l.settle(200);
    QCOMPARE(int(l.server.frames(F::CONTROL, F::KEY).size()), 0);
    QCOMPARE(int(l.server.frames(F::CONTROL, F::UNKEY).size()), 0);
    QCOMPARE(int(l.server.frames(F::DTMF, '5').size()), 0);
    QCOMPARE(int(l.server.frames(F::VOICE, 4).size()), 0);
    QVERIFY(l.levels.isEmpty());
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));
    // No receive or transmit tick runs: only the registration timer.
    QCOMPARE(l.rx_period(IAX::REGISTRATION_MS), 0);
    QCOMPARE(l.server.unacked(), 0);
}

// A user name over 255 bytes: the REGREQ is not sent, a Log line says why,
// Disconnected.
void TestIax::long_text_not_sent()
{
    Link l(server_options(Who::Private), Who::Private, QString(256, 'u'));
    QVERIFY(l.down());
    QCOMPARE(int(l.logs.size()), 1);
    QVERIFY(l.logs.first().contains("255"));
    l.settle();
    QCOMPARE(int(l.server.frames().size()), 0);
}

// With debug on, the dumps show no MD5 result and no credential: the
// private path on its thread, and a public NEW through the client's dump.
void TestIax::debug_dump_hides_secrets()
{
    {
        QMutexLocker lock(&g_lines_lock);
        g_lines.clear();
    }
    g_previous = qInstallMessageHandler(collect);
    auto restore = qScopeGuard([] { qInstallMessageHandler(g_previous); });
    QStringList secrets;
    {
        Link l;
        l.call("debug_changed", true);
        QVERIFY(l.up());
        l.finish();
        for (uint8_t sub : {F::REGREQ, F::AUTHREP}) {
            QVERIFY(l.resends_are_copies(F::IAX, sub));
            for (const auto &f : l.server.frames(F::IAX, sub, ORIGINALS)) {
                if (f.ies.contains(16)) {
                    secrets << QString::fromLatin1(f.ies.value(16).toHex(' '));
                }
            }
        }
    }
    QCOMPARE(int(secrets.size()), 2);
    IAX pub;
    pub.set_iax_params(IAX::PUBLIC_USER, IAX::PUBLIC_PASSWORD, CREDENTIAL, "2500", "127.0.0.1", 0);
    pub.debug_changed(true);
    QByteArray ies;
    QVERIFY(IAX::new_ies("s", "2500", CREDENTIAL, IAX::PUBLIC_USER, QByteArray(), &ies));
    iaxframe::Full f;
    f.scall = 1;
    f.type = iaxframe::TYPE_IAX;
    f.subclass = iaxframe::NEW;
    f.body = ies;
    pub.debug_dump("SEND:", iaxframe::build_full(f));
    secrets << QString::fromLatin1(CREDENTIAL.toUtf8().toHex(' '));
    qInstallMessageHandler(g_previous);
    QMutexLocker lock(&g_lines_lock);
    int dumps = 0;
    for (const QString &line : g_lines) {
        dumps += line.startsWith("SEND:") || line.startsWith("RECV:");
        for (const QString &secret : secrets) {
            QVERIFY2(!line.contains(secret), qPrintable(line));
        }
        QVERIFY(!line.contains(PASSWORD));
        QVERIFY(!line.contains(CREDENTIAL));
    }
    QVERIFY(dumps >= 8);
    QVERIFY(g_lines.last().contains("2a 2a 2a"));
}

// ---- audio ----

// Mini frames from the node reach the null sink decoded.
void TestIax::mini_frames_reach_sink()
{
    Link l;
    QVERIFY(l.up());
    l.call("agc_state_changed", 0);
    l.sync();
    const int n = 75;
    std::unique_ptr<testaudio::SinkRecorder> rec;
    QVector<int16_t> expected;
    if (testaudio::available()) {
        rec = std::make_unique<testaudio::SinkRecorder>();
        QVERIFY(rec->start());
        const QByteArray all = ulaw_of(0, 160 * n);
        for (char c : all) {
            expected.append(ulaw_decode(int8_t(c)));
        }
        expected = testaudio::without_zeros(expected);
    }
    // Samples the sink's monitor had given when the stream began.
    const qsizetype before = rec ? rec->samples() : 0;
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < n; ++k) {
        l.server.voice_mini(ulaw_of(160 * k, 160));
        testenv::wait_until([&] { return t.elapsed() >= (k + 1) * 20; }, 200);
    }
    // All but the last frame play: playback waits for more than one frame.
    QVERIFY(testenv::wait_until([&] { return l.levels.size() >= n - 1; }));
    if (!rec) {
        return;
    }
    // The sink plays in real time: wait until the recording holds the
    // whole stream's length after its start and half a second of the
    // sink's time after the client's playback took the last frame,
    // however slowly the recorder's data comes in.
    const qsizetype played = rec->samples();
    const qsizetype target = qMax<qsizetype>(before + 160 * n, played) + 4000;
    QVERIFY2(testenv::wait_until([&] { return rec->samples() >= target; }, 20000),
             qPrintable(QString("%1 of %2 samples recorded").arg(rec->samples()).arg(target)));
    const QVector<int16_t> got = testaudio::without_zeros(rec->stop());
    QVERIFY(testaudio::played_in_order(got, expected, 400, 1600 + 160));
}

void TestIax::capture_goes_out_as_ulaw_data()
{
    QTest::addColumn<bool>("is_public");
    QTest::newRow("private: unkeyed too") << false;
    QTest::newRow("public: keyed only") << true;
}

// The pipe source's samples go out as mu-law; the first voice frame is a
// full one, the rest mini frames. In the public case audio captured while
// unkeyed is dropped.
void TestIax::capture_goes_out_as_ulaw()
{
    if (!testaudio::available()) {
        QSKIP("needs the test session's PulseAudio");
    }
    QFETCH(bool, is_public);
    auto periodic = [](qint64 i) { return test_signal(i % 160); };
    testaudio::SourceFeeder feed(periodic);
    QVERIFY(feed.start());
    QTest::qWait(200);
    const Who who = is_public ? Who::Public : Who::Private;
    Link l(who);
    QVERIFY(l.up());
    // The node's first voice frame starts the transmit tick.
    l.server.voice_full(QByteArray(160, '\xff'));
    // The answer to the node's frame is a full voice frame.
    QVERIFY(l.wait_acted(F::VOICE, 4));
    if (is_public) {
        // Unkeyed, nothing more goes out: a short wait for frames that
        // must not come.
        QTest::qWait(400);
        l.settle();
        QCOMPARE(l.server.mini_frames(), 0);
        QCOMPARE(int(l.server.acted(F::VOICE, 4).size()), 1); // the answer to the node's
        l.call("start_tx");
        QVERIFY(l.wait_acted(F::CONTROL, F::KEY));
    }
    QVERIFY(testenv::wait_until([&] { return l.server.mini_frames() >= 10; }));
    feed.stop();
    const QByteArray sent = l.server.mini_audio().left(160 * 8);
    QCOMPARE(sent.size(), 160 * 8);
    // The bytes are the encoded source signal at some phase.
    int match = -1;
    for (int phase = 0; phase < 160 && match < 0; ++phase) {
        QByteArray mine;
        for (int i = 0; i < sent.size(); ++i) {
            mine += char(ulaw_encode(periodic(phase + i)));
        }
        if (mine == sent) {
            match = phase;
        }
    }
    QVERIFY2(match >= 0, "the mini frames match no phase of the source signal");
    // A full voice frame came before the first mini frame: the node learns
    // the timestamp's high bits from it.
    qsizetype first_full = -1, first_mini = -1;
    const auto &all = l.server.frames();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].full && all[i].type == F::VOICE && first_full < 0) {
            first_full = i;
        }
        if (!all[i].full && first_mini < 0) {
            first_mini = i;
        }
    }
    QVERIFY(first_full >= 0 && first_full < first_mini);
    QCOMPARE(l.server.errors(), QStringList());
}

CORVANTIS_GUILESS_TEST_MAIN(TestIax)
#include "tst_iax.moc"
