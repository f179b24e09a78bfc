// SPDX-License-Identifier: GPL-3.0-or-later
// DExtra reflector client: its datagrams byte by byte, and the real client on
// its own worker thread against a fake reflector on the loopback that acts as
// real ones do: link, keepalive, received streams (each header five times),
// local overs, streams heard while transmitting, the watchdog, and voice
// through the session's PulseAudio when it runs.
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "audio.h"
#include "audioengine.h"
#include "fakepeer.h"
#include "modelink.h"
#include "testenv.h"
#include "vocoder_plugin.h"
#include "xrf.h"

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

const QByteArray REFLECTOR = "XRF001";
constexpr char MODULE = 'A';
constexpr int PING_MS = 3000;

// A callsign field a reflector takes: letters, digits and blanks, beginning
// with a letter or digit.
bool valid_callsign(const QByteArray &f)
{
    const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (f.size() != 8 || !alnum(f.at(0))) {
        return false;
    }
    return std::all_of(f.begin(), f.end(), [&](char c) { return alnum(c) || c == ' '; });
}

// How the fake reflector answers the link.
enum class Answer { Ack, Nak, Silent };

// The client with a look inside: what the receive tick decoded, what waits in
// its queue, and the user releasing the key right after a given datagram of
// the send path.
class XRFProbe : public XRF
{
public:
    int decoded = 0;
    int release_after = -1;
    int sent_frames = 0;
    int held_bytes() const { return int(m_rxcodecq.size()); }
    void stop_rx_tick() { m_rxtimer->stop(); }
    bool capturing() const { return m_audio && m_audio->capturing(); }

protected:
    int decode_rx_frame(uint8_t *frame, int16_t *pcm) override
    {
        ++decoded;
        return XRF::decode_rx_frame(frame, pcm);
    }
    void send_frame(uint8_t *frame) override
    {
        XRF::send_frame(frame);
        if (++sent_frames == release_after) {
            stop_tx();
        }
    }
};

// The client on a worker thread with a fake DExtra reflector.
class Link : public ModeLink
{
public:
    explicit Link(Answer answer = Answer::Ack, XRFProbe *p = new XRFProbe)
        : ModeLink(p, options()), probe(p)
    {
        peer.set_script([this, answer](const QByteArray &d) -> QList<QByteArray> {
            if (d.size() == XRF::LINK_SIZE && d.at(10) == '\x0b' && answer != Answer::Silent) {
                return {d.left(10) + (answer == Answer::Ack ? "ACK" : "NAK") + QByteArray(1, '\0')};
            }
            // A header whose MY, RPT1 or RPT2 is no callsign is dropped.
            if (d.size() == XRF::HEADER_DATAGRAM_SIZE && d.startsWith("DSVT") &&
                valid_callsign(d.mid(42, 8)) && valid_callsign(d.mid(26, 8)) &&
                valid_callsign(d.mid(18, 8))) {
                accepted.append(XRF::stream_id(d));
            }
            return {};
        });
    }
    static Options options()
    {
        Options o;
        o.refname = QString::fromLatin1(REFLECTOR);
        o.module = MODULE;
        return o;
    }
    // The link datagram, answered by the script.
    bool link()
    {
        return peer.wait_for("N0CALL  ") &&
               wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    int rx_period() { return ModeLink::rx_period(PING_MS); }

    // The reflector's poll: its callsign and 00.
    void poll() { peer.send(REFLECTOR.leftJustified(8, ' ') + QByteArray(1, '\0')); }
    // A stream's header, five times as reflectors send it, with the
    // reflector's name and module in RPT2.
    void header(quint16 sid, const QString &my, const QString &rpt1 = "W1ABC  B",
                const QString &ur = "CQCQCQ")
    {
        const QString rpt2 = QString::fromLatin1(REFLECTOR) + ' ' + MODULE;
        const QByteArray h = XRF::header_datagram(
            sid, DStar::radio_header(hex("000000"), DStar::header_fields(rpt2, rpt1, ur, my)));
        for (int i = 0; i < 5; ++i) {
            peer.send(h);
        }
    }
    // Voice frame k of a stream (sequence k % 21, the end mark when last),
    // with the slow data of `text`.
    void voice(quint16 sid, int k, bool last = false, const QByteArray &ambe = QByteArray(9, '\x11'),
               const QString &text = "HELLO XRF")
    {
        const int seq = k % 21;
        const QByteArray slow = DStar::slow_data(seq, DStar::user_text_bytes(text));
        peer.send(XRF::voice_datagram(sid, quint8(seq | (last ? DStar::END_MARK : 0)),
                                      reinterpret_cast<const uint8_t *>(ambe.constData()), slow));
    }
    // Voice frames 0 .. n-1, the last one marked.
    void stream(quint16 sid, int n)
    {
        for (int k = 0; k < n; ++k) {
            voice(sid, k, k == n - 1);
        }
    }
    int count(int state, quint32 sid)
    {
        sync();
        QCoreApplication::processEvents();
        return int(std::count_if(updates.begin(), updates.end(), [&](const Mode::MODEINFO &i) {
            return i.stream_state == state && i.streamid == sid;
        }));
    }
    int count_state(int state)
    {
        sync();
        QCoreApplication::processEvents();
        return int(std::count_if(updates.begin(), updates.end(),
                                 [&](const Mode::MODEINFO &i) { return i.stream_state == state; }));
    }
    // The first record in `state` (of stream `sid` when it is not -1).
    const Mode::MODEINFO *first(int state, qint64 sid = -1)
    {
        const auto it = std::find_if(updates.begin(), updates.end(), [&](const Mode::MODEINFO &i) {
            return i.stream_state == state && (sid < 0 || i.streamid == sid);
        });
        return it == updates.end() ? nullptr : &*it;
    }
    bool idle_again()
    {
        return testenv::wait_until(
            [&] { return rx_period() == 0 && snapshot().stream_state == Mode::Idle; }, 8000);
    }
    QList<QByteArray> sent_dsvt() const
    {
        QList<QByteArray> out;
        for (const auto &d : peer.received("DSVT")) {
            out.append(d.data);
        }
        return out;
    }

    XRFProbe *probe;
    QList<quint16> accepted;
};

// Blocks of the recorded voice of the vocoder vectors.
QVector<int16_t> speech()
{
    QFile f(QStringLiteral(CORVANTIS_SPEECH));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray b = f.readAll();
    QVector<int16_t> out(b.size() / 2);
    std::memcpy(out.data(), b.constData(), size_t(out.size()) * 2);
    return out;
}

// Decodes frames with a fresh vocoder on a fresh thread: the decoder's noise
// generator is per thread and starts there as it does in the client's.
QVector<int16_t> decode_fresh(const QList<QByteArray> &frames)
{
    QVector<int16_t> out;
    std::thread t([&] {
        VocoderPlugin plugin;
        for (const QByteArray &f : frames) {
            std::array<int16_t, 160> pcm{};
            plugin.decode_2400x1200(pcm.data(), reinterpret_cast<const uint8_t *>(f.constData()));
            out += QVector<int16_t>(pcm.begin(), pcm.end());
        }
    });
    t.join();
    return out;
}

double energy(const QVector<int16_t> &v, qsizetype from, qsizetype n)
{
    double e = 0;
    for (qsizetype i = from; i < from + n && i < v.size(); ++i) {
        e += double(v[i]) * v[i];
    }
    return e;
}

// Mean energy of the 20 ms frames within 30 dB of the loudest one.
double active_energy(const QVector<int16_t> &v)
{
    QList<double> e;
    for (qsizetype i = 0; i + 160 <= v.size(); i += 160) {
        e.append(energy(v, i, 160));
    }
    if (e.isEmpty()) {
        return 0;
    }
    const double loudest = *std::max_element(e.begin(), e.end());
    double sum = 0;
    int n = 0;
    for (double x : e) {
        if (x >= loudest / 1000) {
            sum += x;
            ++n;
        }
    }
    return sum / n;
}

// A generator whose first number has 0 in its low 16 bits.
int zero_first()
{
    static int calls = 0;
    return calls++ == 0 ? 0x30000 : 0x4321;
}

} // namespace

class TestXRF : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    // Let the sound server's last stream changes settle before exit.
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }

    void datagrams_data();
    void datagrams();
    void acknowledgement_data();
    void acknowledgement();
    void factory();

    void link_data();
    void link();
    void keepalive_and_unlink();
    void over_data();
    void over();
    void receive_stream();
    void new_header_takes_over();
    void late_entry_keeps_parties();
    void frames_while_transmitting_play_afterwards();
    void watchdog_after_101_idle_ticks();
    void received_voice_plays();
    void over_from_the_microphone();
};

void TestXRF::datagrams_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("bytes");
    const uint8_t ambe[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const QByteArray h41 = DStar::radio_header(
        hex("000000"), DStar::header_fields("XRF001 A", "N0CALL B", "CQCQCQ", "N0CALL"));
    QTest::newRow("link") << XRF::link_datagram("N0CALL", 'B') << QByteArray("N0CALL  BB\x0b");
    QTest::newRow("link, long callsign cut")
        << XRF::link_datagram("AB1CDEFGHI", 'C') << QByteArray("AB1CDEFGCC\x0b");
    QTest::newRow("unlink") << XRF::unlink_datagram("N0CALL", 'B')
                            << QByteArray("N0CALL  B \0", 11);
    QTest::newRow("poll") << XRF::poll_datagram("N0CALL") << QByteArray("N0CALL  \0", 9);
    QTest::newRow("header") << XRF::header_datagram(0x1234, h41)
                            << hex("44535654100000002000010212 3480") + h41;
    QTest::newRow("header fields at 18")
        << XRF::header_datagram(0xbeef, h41).mid(18, 36)
        << QByteArray("XRF001 AN0CALL BCQCQCQ  N0CALL  AMBE");
    QTest::newRow("voice") << XRF::voice_datagram(0xbeef, 5, ambe, hex("326fb3"))
                           << hex("445356542000000020000102beef05 010203040506070809 326fb3");
    QTest::newRow("last voice") << XRF::voice_datagram(0x0001, 0x47, ambe, hex("1629f5"))
                                << hex("4453565420000000200001020001 47 010203040506070809 1629f5");
}

void TestXRF::datagrams()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, bytes);
    QCOMPARE(built.toHex(' '), bytes.toHex(' '));
}

void TestXRF::acknowledgement_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ack");
    const QByteArray link = XRF::link_datagram("N0CALL", 'A').left(10);
    QTest::newRow("ACK") << link + "ACK" + QByteArray(1, '\0') << true;
    QTest::newRow("NAK") << link + "NAK" + QByteArray(1, '\0') << false;
    QTest::newRow("one byte short") << link + "ACK" << false;
    QTest::newRow("one byte long") << link + "ACK" + QByteArray(2, '\0') << false;
    QTest::newRow("ACK elsewhere") << "ACK" + link + QByteArray(1, '\0') << false;
}

void TestXRF::acknowledgement()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ack);
    QCOMPARE(XRF::is_ack(reply), ack);
}

void TestXRF::factory()
{
    std::unique_ptr<Mode> m(Mode::create_mode(QStringLiteral("XRF")));
    QVERIFY(qobject_cast<XRF *>(m.get()) != nullptr);
    QVERIFY(qobject_cast<DStar *>(m.get()) != nullptr);
}

void TestXRF::link_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("ACK links") << int(Answer::Ack);
    QTest::newRow("NAK refuses") << int(Answer::Nak);
    QTest::newRow("no answer") << int(Answer::Silent);
}

// The link datagram byte by byte; only "ACK" brings the link up, and only
// from the peer.
void TestXRF::link()
{
    QFETCH(int, answer);
    Link l{Answer(answer)};
    QVERIFY(l.peer.ok());
    QVERIFY(l.peer.wait_for("N0CALL  "));
    QCOMPARE(l.peer.received().first().data, QByteArray("N0CALL  AA\x0b"));
    // A look-alike acknowledgement from another address counts for nothing.
    l.peer.send_foreign("N0CALL  AAACK" + QByteArray(1, '\0'));
    if (Answer(answer) == Answer::Ack) {
        QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; }));
        QVERIFY(l.updates.last().sw_vocoder_loaded);
        return;
    }
    QTest::qWait(300);
    l.sync();
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));
    for (const auto &u : l.updates) {
        QVERIFY(u.status != Mode::Connected);
    }
    // Voice before the link is up plays nothing.
    l.header(0x1111, "N0MY");
    l.stream(0x1111, 3);
    l.sync();
    QCOMPARE(l.count_state(Mode::RxStart), 0);
    QCOMPARE(l.peer.count("DSVT"), 0);
}

// The reflector's polls are counted; the client polls every 3 s with its
// callsign and 00; the unlink goes out at teardown.
void TestXRF::keepalive_and_unlink()
{
    Link l;
    QVERIFY(l.link());
    l.poll();
    l.peer.send_foreign(REFLECTOR.leftJustified(8, ' ') + QByteArray(1, '\0'));
    l.poll();
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 2; }));
    l.sync();
    QCOMPARE(l.snapshot().ping_count, 2);

    const auto polls = [&] {
        QList<QByteArray> out;
        for (const auto &d : l.peer.received("N0CALL  ")) {
            if (d.data.size() == XRF::POLL_SIZE) {
                out.append(d.data);
            }
        }
        return out;
    };
    QVERIFY(testenv::wait_until([&] { return polls().size() >= 2; }, 3 * PING_MS));
    for (const QByteArray &p : polls()) {
        QCOMPARE(p, QByteArray("N0CALL  \0", 9));
    }
    l.stop();
    const QByteArray unlink("N0CALL  A \0", 11);
    QVERIFY(testenv::wait_until([&] { return l.peer.received("N0CALL  ").last().data == unlink; }));
    QCOMPARE(l.peer.foreign_received(), 0);
}

void TestXRF::over_data()
{
    QTest::addColumn<int>("release_after"); // datagrams sent before the key drops, 0: at once
    QTest::addColumn<int>("end_byte");
    QTest::newRow("released on the first tick") << 0 << 0x41;
    QTest::newRow("after the voice numbered 5") << 6 << 0x47;
    QTest::newRow("after the voice numbered 20") << 21 << 0x41;
    QTest::newRow("after the second superframe's 1") << 23 << 0x43;
}

// An over byte by byte: the header (which the reflector takes), voice frames
// numbered from 1 with the message's slow data, the last datagram numbered
// one further and marked; a stream id of 0 is drawn again.
void TestXRF::over()
{
    QFETCH(int, release_after);
    QFETCH(int, end_byte);
    Mode::set_random_source(zero_first);
    auto restore = qScopeGuard([] { Mode::set_random_source(nullptr); });
    testaudio::SourceFeeder feed([](qint64 i) { return int16_t(3000 * std::sin(0.3 * double(i))); });
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l;
    QVERIFY(l.link());
    l.call("mycall_changed", QStringLiteral("N0CALL"));
    l.call("urcall_changed", QStringLiteral("CQCQCQ"));
    l.call("rptr1_changed", QStringLiteral("N0CALL B"));
    l.call("rptr2_changed", QStringLiteral("XRF001  A"));
    l.call("usrtxt_changed", QStringLiteral("ON THE AIR"));
    l.on_mode([&] {
        l.probe->release_after = release_after;
        l.probe->toggle_tx(true);
        if (release_after == 0) {
            l.probe->toggle_tx(false);
        }
    });
    const int n = std::max(release_after, 0) + 1;
    QVERIFY(l.peer.wait_for("DSVT", n, 10000));
    QTest::qWait(100);
    const QList<QByteArray> d = l.sent_dsvt();
    QCOMPARE(int(d.size()), n);

    const quint16 sid = 0x4321;
    QByteArray header = XRF::header_datagram(
        sid, DStar::radio_header(hex("000000"),
                                 DStar::header_fields("XRF001 A", "N0CALL B", "CQCQCQ", "N0CALL")));
    if (n == 1) {
        header[14] = char(end_byte);
    }
    QCOMPARE(d[0].toHex(' '), header.toHex(' '));
    QCOMPARE(l.accepted, QList<quint16>{sid});
    for (int k = 1; k < n; ++k) {
        const QByteArray &x = d[k];
        QCOMPARE(x.size(), XRF::VOICE_DATAGRAM_SIZE);
        QCOMPARE(x.left(14).toHex(), hex("445356542000000020000102 4321").toHex());
        const int seq = k % 21;
        QCOMPARE(int(uint8_t(x[14])), k == n - 1 ? end_byte : seq);
        if (k < n - 1) {
            QCOMPARE(x.mid(24, 3).toHex(),
                     DStar::slow_data(seq, DStar::user_text_bytes("ON THE AIR")).toHex());
        }
    }
    // The record shows the over and its parties; the last has none.
    QVERIFY(n == 1 || l.wait_update([&](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::TxLocal && i.streamid == sid && i.src == "N0CALL  " &&
               i.dst == "CQCQCQ  " && i.gw == "N0CALL B" && i.gw2 == "XRF001 A";
    }));
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
    QCOMPARE(l.updates.last().streamid, 0u);
    QCOMPARE(l.rx_period(), 0);

    // The next over has a new id and a header again.
    l.peer.clear();
    l.on_mode([&] {
        l.probe->sent_frames = 0;
        l.probe->release_after = 2;
        l.probe->toggle_tx(true);
    });
    QVERIFY(l.peer.wait_for("DSVT", 3, 10000));
    QTest::qWait(100);
    const QList<QByteArray> d2 = l.sent_dsvt();
    QCOMPARE(int(d2.size()), 3);
    QCOMPARE(d2[0].size(), XRF::HEADER_DATAGRAM_SIZE);
    QCOMPARE(int(uint8_t(d2[1][14])), 1);
    QCOMPARE(int(uint8_t(d2[2][14])), 0x43);
    QVERIFY(XRF::stream_id(d2[0]) != 0);
}

// A stream whose header comes five times: one start and one end in the
// record, the parties of the header, the message of its slow data, every
// frame played, and the tick stops once drained, though a poll set the
// state to Idle before.
void TestXRF::receive_stream()
{
    Link l;
    QVERIFY(l.link());
    l.header(0xa1a1, "N0MY");
    const int n = 30;
    l.stream(0xa1a1, n);
    l.poll();
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    QVERIFY(l.idle_again());
    QCOMPARE(l.count(Mode::RxStart, 0xa1a1), 1);
    QCOMPARE(l.count_state(Mode::RxStart), 1);
    QCOMPARE(l.count_state(Mode::RxEnd), 1);
    QCOMPARE(l.count_state(Mode::RxLost), 0);
    const Mode::MODEINFO *start = l.first(Mode::RxStart);
    QVERIFY(start);
    QCOMPARE(start->src, QStringLiteral("N0MY    "));
    QCOMPARE(start->dst, QStringLiteral("CQCQCQ  "));
    QCOMPARE(start->gw, QStringLiteral("W1ABC  B"));
    QCOMPARE(start->gw2, QStringLiteral("XRF001 A"));
    QVERIFY(start->stream_time > 0);
    const Mode::MODEINFO *end = l.first(Mode::RxEnd);
    QCOMPARE(int(end->frame_number), (n - 1) % 21 | 0x40);
    QCOMPARE(end->usertxt, QStringLiteral("HELLO XRF").leftJustified(20, ' '));
    QCOMPARE(l.snapshot().streamid, 0u);
    int decoded = 0;
    l.on_mode([&] { decoded = l.probe->decoded; });
    QCOMPARE(decoded, n);
}

// A new header while a stream is current ends it and starts the new one
// with the new parties.
void TestXRF::new_header_takes_over()
{
    Link l;
    QVERIFY(l.link());
    l.header(0x1111, "N0AAA");
    for (int k = 0; k < 4; ++k) {
        l.voice(0x1111, k);
    }
    l.header(0x2222, "N0BBB", "W2XYZ  C", "N0CALL");
    l.stream(0x2222, 5);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(l.idle_again());
    QCOMPARE(l.count(Mode::RxStart, 0x1111), 1);
    QCOMPARE(l.count(Mode::RxStart, 0x2222), 1);
    QCOMPARE(l.count_state(Mode::RxStart), 2);
    QCOMPARE(l.count_state(Mode::RxEnd), 1);
    const Mode::MODEINFO *it = l.first(Mode::RxStart, 0x2222);
    QVERIFY(it);
    QCOMPARE(it->src, QStringLiteral("N0BBB   "));
    QCOMPARE(it->dst, QStringLiteral("N0CALL  "));
    QCOMPARE(it->gw, QStringLiteral("W2XYZ  C"));
}

// Voice of a stream whose header was missed starts it; the parties shown
// stay those of the stream before.
void TestXRF::late_entry_keeps_parties()
{
    Link l;
    QVERIFY(l.link());
    l.header(0x3333, "N0AAA");
    l.stream(0x3333, 3);
    QVERIFY(l.idle_again());
    for (int k = 7; k < 12; ++k) {
        l.voice(0x4444, k, k == 11);
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxEnd && i.streamid == 0x4444;
    }));
    QVERIFY(l.idle_again());
    QCOMPARE(l.count(Mode::RxStart, 0x4444), 1);
    QCOMPARE(l.count_state(Mode::RxStart), 2);
    QCOMPARE(l.count_state(Mode::RxEnd), 2);
    const Mode::MODEINFO *it = l.first(Mode::RxStart, 0x4444);
    QVERIFY(it);
    QCOMPARE(it->src, QStringLiteral("N0AAA   "));
    QCOMPARE(it->gw2, QStringLiteral("XRF001 A"));
    QCOMPARE(int(it->frame_number), 7);
}

// A stream heard during an over of ours changes nothing of the over in the
// record; its frames wait and play once the over has ended.
void TestXRF::frames_while_transmitting_play_afterwards()
{
    testaudio::SourceFeeder feed([](qint64 i) { return int16_t(3000 * std::sin(0.3 * double(i))); });
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l;
    QVERIFY(l.link());
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("DSVT", 2));
    const int n = 11;
    l.header(0x5555, "N0MY");
    l.stream(0x5555, n);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_number == (10 | 0x40); }));
    l.sync();
    int held = 0, decoded = -1;
    l.on_mode([&] {
        held = l.probe->held_bytes();
        decoded = l.probe->decoded;
    });
    QCOMPARE(decoded, 0);
    QCOMPARE(held, n * 9);
    // Still held while the over goes on, though the stream has ended.
    QTest::qWait(200);
    l.on_mode([&] { held = l.probe->held_bytes(); });
    QCOMPARE(held, n * 9);
    QCOMPARE(l.snapshot().stream_state, int(Mode::TxLocal));
    QCOMPARE(l.count_state(Mode::RxStart) + l.count_state(Mode::RxEnd) + l.count_state(Mode::RxActive), 0);
    bool capturing = false;
    l.on_mode([&] { capturing = l.probe->capturing(); });
    QCOMPARE(capturing, testaudio::available());

    l.call("toggle_tx", false);
    QVERIFY(testenv::wait_until([&] {
        int d = 0;
        l.on_mode([&] { d = l.probe->decoded; });
        return d == n;
    }, 5000));
    QVERIFY(l.idle_again());
    const QList<QByteArray> d = l.sent_dsvt();
    QVERIFY(uint8_t(d.last()[14]) & 0x40);
    QCOMPARE(l.count_state(Mode::RxLost), 0);
    // The over closed the capture it opened.
    l.on_mode([&] { capturing = l.probe->capturing(); });
    QVERIFY(!capturing);
}

// The watchdog declares a stream lost on the 102nd receive tick without a
// frame, once, and then the tick stops.
void TestXRF::watchdog_after_101_idle_ticks()
{
    Link l;
    QVERIFY(l.link());
    l.header(0x6666, "N0MY");
    l.voice(0x6666, 0);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxActive; }));
    // From here the test runs the ticks itself.
    l.on_mode([&] { l.probe->stop_rx_tick(); });
    l.voice(0x6666, 1);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_number == 1; }));
    const auto ticks = [&](int n) {
        l.on_mode([&] {
            for (int t = 0; t < n; ++t) {
                l.probe->process_rx_data();
            }
        });
    };
    ticks(101);
    QCOMPARE(l.count_state(Mode::RxLost), 0);
    QCOMPARE(l.snapshot().streamid, 0x6666u);
    ticks(1);
    QCOMPARE(l.count(Mode::RxLost, 0x6666), 1);
    QCOMPARE(l.snapshot().streamid, 0u);
    l.on_mode([&] {
        for (int t = 0; t < 300; ++t) {
            l.probe->process_rx_data();
        }
    });
    QCOMPARE(l.count(Mode::RxLost, 0x6666), 1);
    QCOMPARE(l.count_state(Mode::RxLost), 1);
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
}

// Frames the software vocoder made of a recorded voice, sent as a stream at
// the pace of a reflector, reach the null sink as a fresh decoder makes them.
void TestXRF::received_voice_plays()
{
    if (!testaudio::available()) {
        QSKIP("needs the test session's PulseAudio");
    }
    const QVector<int16_t> voice = speech();
    QVERIFY(voice.size() >= 160 * 50);
    QList<QByteArray> frames;
    {
        VocoderPlugin enc;
        for (qsizetype i = 0; i + 160 <= voice.size(); i += 160) {
            uint8_t f[9] = {};
            enc.encode_2400x1200(voice.constData() + i, f);
            frames.append(QByteArray(reinterpret_cast<char *>(f), 9));
        }
    }
    const QVector<int16_t> expected = testaudio::without_zeros(decode_fresh(frames));
    QVERIFY(!expected.isEmpty());

    Link l;
    QVERIFY(l.link());
    l.call("agc_state_changed", 0);
    l.sync();
    testaudio::SinkRecorder rec;
    QVERIFY(rec.start());
    l.header(0x7777, "N0MY");
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < frames.size(); ++k) {
        l.voice(0x7777, k, k == frames.size() - 1, frames[k]);
        testenv::wait_until([&] { return t.elapsed() >= (k + 1) * 20; }, 200);
    }
    QVERIFY(l.idle_again());
    QTest::qWait(300);
    const QVector<int16_t> got = testaudio::without_zeros(rec.stop());
    QVERIFY(testaudio::played_in_order(got, expected));
}

// An over of recorded speech from the pipe source decodes back to speech:
// the active frames carry energy of the input's order.
void TestXRF::over_from_the_microphone()
{
    if (!testaudio::available()) {
        QSKIP("needs the test session's PulseAudio");
    }
    const QVector<int16_t> voice = speech();
    QVERIFY(!voice.isEmpty());
    testaudio::SourceFeeder feed([&](qint64 i) { return voice[i % voice.size()]; });
    QVERIFY(feed.start());
    Link l;
    QVERIFY(l.link());
    l.on_mode([&] {
        l.probe->release_after = 1 + 2 * int(voice.size() / 160);
        l.probe->toggle_tx(true);
    });
    QVERIFY(l.peer.wait_for("DSVT", 2 + 2 * int(voice.size() / 160), 15000));
    QList<QByteArray> frames;
    for (const QByteArray &d : l.sent_dsvt()) {
        if (d.size() == XRF::VOICE_DATAGRAM_SIZE) {
            frames.append(d.mid(15, 9));
        }
    }
    const QVector<int16_t> out = decode_fresh(frames);
    const double in_e = active_energy(voice);
    const double out_e = active_energy(out);
    const double db = 10 * std::log10(out_e / in_e);
    qInfo() << "decoded over against the input:" << db << "dB";
    QVERIFY2(db > -6 && db < 6, qPrintable(QString::number(db)));
}

CORVANTIS_GUILESS_TEST_MAIN(TestXRF)
#include "tst_xrf.moc"
