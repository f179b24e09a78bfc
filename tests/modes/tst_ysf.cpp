// SPDX-License-Identifier: GPL-3.0-or-later
// System Fusion and FCS reflector client: the real client on its worker
// thread against a fake YSF reflector and a fake FCS server on the loopback
// (look-alikes from 127.0.0.2), with streams built by the tests' own encoder
// from real AMBE+2 and IMBE frames, overs read back by the tests' own
// decoder, and a fake MMDVM modem and AMBE dongle on pseudo-terminals.
#include <QtTest>

#include <cmath>
#include <memory>

#include "audio.h"
#include "dongle_order.h"
#include "fakedevices.h"
#include "fakepeer.h"
#include "imbe_vocoder.h"
#include "md380.h"
#include "modelink.h"
#include "testenv.h"
#include "ysf.h"
#include "ysfstream.h"

using namespace ysfstream;

namespace {

int16_t test_signal(qint64 i)
{
    const double t = double(i) / 8000.0;
    double v = 0;
    for (int h = 1; h <= 6; ++h) {
        v += std::sin(2 * M_PI * 140.0 * h * t) / h;
    }
    return static_cast<int16_t>(6000.0 * (0.6 + 0.4 * std::sin(2 * M_PI * 1.5 * t)) * v);
}

// n AMBE+2 (7-byte) or IMBE (11-byte) frames of the test signal.
QList<QByteArray> speech(int n, bool imbe)
{
    static imbe_vocoder enc;
    QList<QByteArray> out;
    int16_t pcm[160];
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < 160; ++i) {
            pcm[i] = test_signal(qint64(k) * 160 + i);
        }
        QByteArray f(imbe ? 11 : 7, '\0');
        if (imbe) {
            enc.encode_4400(pcm, reinterpret_cast<uint8_t *>(f.data()));
        } else {
            md380_encode(reinterpret_cast<uint8_t *>(f.data()), pcm);
        }
        out.append(f);
    }
    return out;
}

const QByteArray CALL = "N0CALL";
const QByteArray CSD1 = "CQCQCQ    AB1CDE    "; // destination, source
const QByteArray CSD2 = "AB1CDE    AB1CDE    ";

QByteArray poll_reply() { return QByteArray("YSFPREFLECTOR "); }
QByteArray fcs_reply() { return QByteArray("PONG123"); }

// The client with a look at its receive timer and queues.
class Probe : public YSF
{
public:
    // Bytes waiting for the modem at the start of the tick that ended
    // playback (-1: not yet ended).
    int modem_bytes_at_end = -1;
    void process_rx_data() override
    {
        const bool running = m_rxtimer && m_rxtimer->isActive();
        const int waiting = int(m_rxmodemq.size());
        YSF::process_rx_data();
        if (running && !m_rxtimer->isActive()) {
            modem_bytes_at_end = waiting;
        }
    }
    bool rx_running() const { return m_rxtimer && m_rxtimer->isActive(); }
    QList<int> active_periods() const
    {
        QList<int> out;
        for (QTimer *t : findChildren<QTimer *>()) {
            if (t->isActive()) {
                out.append(t->interval());
            }
        }
        return out;
    }
};

// The session's pipe source fed with the test signal while it lives, when
// the session's PulseAudio runs (the microphone delivers only what is fed).
struct Fed {
    testaudio::SourceFeeder feed{test_signal};
    const bool ok = !testaudio::available() || feed.start();
};

// A recording of the null sink when the session's PulseAudio runs.
std::unique_ptr<testaudio::SinkRecorder> record_sink()
{
    if (!testaudio::available()) {
        return nullptr;
    }
    auto rec = std::make_unique<testaudio::SinkRecorder>();
    return rec->start() ? std::move(rec) : nullptr;
}

ModeLinkOptions options(const QString &refname, const QString &modem = QString(),
                        const QString &vocoder = QString(), const QString &call = CALL)
{
    ModeLinkOptions o;
    o.callsign = call;
    o.refname = refname;
    o.modem = modem;
    o.vocoder = vocoder;
    return o;
}

class Link : public ModeLink
{
public:
    explicit Link(const QString &refname = QStringLiteral("YSF-TST"), const QString &modem = {},
                  const QString &vocoder = {}, const QString &call = CALL, Probe *p = new Probe)
        : ModeLink(p, options(refname, modem, vocoder, call)), probe(p),
          fcs(refname.startsWith("FCS"))
    {
    }
    bool link()
    {
        return fcs ? ModeLink::link("PING", fcs_reply()) : ModeLink::link("YSFP", poll_reply());
    }
    // Sends frames in their family's envelope.
    void send_frame(const QByteArray &f, const QString &gw = QStringLiteral("GW1"))
    {
        peer.send(fcs ? ysfstream::fcs("FCS00290", f) : ysfd(gw, "AB1CDE", f));
    }
    bool rx_running()
    {
        bool r = false;
        on_mode([&] { r = probe->rx_running(); });
        return r;
    }
    int count_state(int s) const
    {
        int n = 0;
        for (const auto &u : updates) {
            n += (u.stream_state == s);
        }
        return n;
    }
    // The voice datagrams the reflector received (the frame of each).
    QList<QByteArray> voice_frames() const
    {
        QList<QByteArray> out;
        for (const auto &d : peer.received()) {
            if (d.data.size() == 155 && d.data.startsWith("YSFD")) {
                out.append(d.data.mid(35, 120));
            } else if (d.data.size() == 130 && d.data.startsWith(SYNC)) {
                out.append(d.data.left(120));
            }
        }
        return out;
    }
    // An over released on the mode thread right after its `datagrams`-th
    // voice datagram (the header included) has been sent, so the next
    // datagram is its terminator whatever the test thread's delay; true once
    // the terminator has arrived too. The record of a received datagram (a
    // poll reply moves the ping count) is no sent datagram's.
    bool over(int datagrams)
    {
        const int before = int(voice_frames().size());
        release_after(datagrams);
        return testenv::wait_until([&] { return voice_frames().size() > before + datagrams; },
                                   10000);
    }
    QList<QByteArray> voice_datagrams() const
    {
        QList<QByteArray> out;
        for (const auto &d : peer.received()) {
            if ((d.data.size() == 155 && d.data.startsWith("YSFD")) ||
                (d.data.size() == 130 && d.data.startsWith(SYNC))) {
                out.append(d.data);
            }
        }
        return out;
    }
    Probe *probe;
    bool fcs;
};

CYSFFICH fich_of(const QByteArray &frame)
{
    CYSFFICH f;
    f.decode(reinterpret_cast<const uint8_t *>(frame.constData()));
    return f;
}

// The data-channel text a transmitted V/D mode 2 frame carries, by FN.
QByteArray expected_dch(int fn, const QByteArray &call10)
{
    if (fn == 0) {
        return QByteArray(10, '*');
    }
    if (fn <= 3) {
        return call10;
    }
    if (fn <= 5) {
        return QByteArray(10, ' ');
    }
    return QByteArray::fromHex("0122615f2b0311000000");
}

// The voice channel is a well-formed coding of a 49-bit frame.
bool voice_channel_ok(const QByteArray &frame120, int k)
{
    const QByteArray vch = frame120.mid(30 + 18 * k + 5, 13);
    return voice_channel(voice_of_channel(vch)) == vch;
}

// The Golay code words at the start of a VW block are code words of their
// data bits.
bool vw_block_ok(const QByteArray &block)
{
    const Bits b = imbe_bits(block);
    for (int w = 0; w < 4; ++w) {
        uint32_t u = 0, code = 0;
        for (int i = 0; i < 23; ++i) {
            code = (code << 1) | b[size_t(23 * w + i)];
        }
        u = code >> 11;
        if ((CGolay24128::encode23127(u) >> 1) != code) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestYsf : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }

    void factory();
    void datagrams();
    void link_data();
    void link();
    void never_linked_sends_no_unlink();
    void keepalive_period_data();
    void keepalive_period();
    void online_notice();
    void receive_stream();
    void late_entry();
    void cut_off_stream_lost_once();
    void undecodable_fich_uses_last_type();
    void vw_stream();
    void vd1_is_muted();
    void fcs_datagram_only_on_fcs_link_data();
    void fcs_datagram_only_on_fcs_link();
    void reply_while_draining_ends_playback();
    void local_over_data();
    void local_over();
    void over_released_at_once();
    void vw_over();
    void network_to_modem();
    void modem_to_network_data();
    void modem_to_network();
    void dongle_both_ways();
};

void TestYsf::factory()
{
    for (const char *name : {"YSF", "FCS"}) {
        std::unique_ptr<Mode> m(Mode::create_mode(QLatin1String(name)));
        QVERIFY(qobject_cast<YSF *>(m.get()) != nullptr);
    }
    QVERIFY(Mode::create_mode(QStringLiteral("ysf")) == nullptr);
    QVERIFY(Mode::create_mode(QStringLiteral("fcs")) == nullptr);
}

// The link and keepalive datagrams byte by byte, from their definitions.
void TestYsf::datagrams()
{
    QCOMPARE(YSF::poll("N0CALL"), QByteArray("YSFPN0CALL    "));
    QCOMPARE(YSF::unlink("N0CALL"), QByteArray("YSFUN0CALL    "));
    // A callsign longer than 10 goes whole, in its voice fields cut to 10.
    QCOMPARE(YSF::poll("AB1CDEFGHIJK"), QByteArray("YSFPAB1CDEFGHIJK"));
    QCOMPARE(YSF::callsign_field("AB1CDEFGHIJK"), QByteArray("AB1CDEFGHI"));
    QCOMPARE(YSF::fcs_ping("N0CALL", "FCS00290 - Test Room"),
             QByteArray("PINGN0CALLFCS00290 - Test Room") + QByteArray(7, '\0'));
    QCOMPARE(YSF::fcs_ping("AB1C", "FCS1"), QByteArray("PINGAB1C  FCS1") + QByteArray(7, '\0'));
    QCOMPARE(YSF::fcs_close(), QByteArray("CLOSE      "));
    const QByteArray info = YSF::fcs_info();
    QCOMPARE(info.size(), 100);
    QCOMPARE(info.left(43), QByteArray("438000000438000000AA00AAMMDVM       1234567"));
    QCOMPARE(info.mid(43), QByteArray(57, ' '));
    QCOMPARE(YSF::fcs_room("FCS1"), QByteArray("FCS1") + QByteArray(4, '\0'));
    QCOMPARE(YSF::fcs_room("FCS00290 - Test Room"), QByteArray("FCS00290"));
    const QByteArray f = vd2_frame(0, QByteArray(10, '*'), QList<QByteArray>(5, QByteArray(7, 0)));
    QCOMPARE(YSF::frame_offset(ysfd("G", "S", f), false), 35);
    QCOMPARE(YSF::frame_offset(ysfstream::fcs("FCS1", f), true), 0);
    QCOMPARE(YSF::frame_offset(ysfstream::fcs("FCS1", f), false), -1);
    QCOMPARE(YSF::frame_offset("YSFX" + ysfd("G", "S", f).mid(4), false), -1);
    QCOMPARE(YSF::frame_offset(ysfd("G", "S", f).left(154), false), -1);
}

void TestYsf::link_data()
{
    QTest::addColumn<QString>("refname");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("wrong");  // a reply of the other family's length
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<QByteArray>("unlink");
    QTest::newRow("YSF") << "YSF-TST" << QByteArray("YSFPN0CALL    ") << fcs_reply()
                         << poll_reply() << QByteArray("YSFUN0CALL    ");
    QTest::newRow("FCS room") << "FCS00290 - Test Room"
                              << QByteArray("PINGN0CALLFCS00290 - Test Room") + QByteArray(7, 0)
                              << poll_reply() << fcs_reply() << QByteArray("CLOSE      ");
}

// Link only on the reply of the family's length from the reflector; the
// information datagram once; ping and unlink bytes exact.
void TestYsf::link()
{
    QFETCH(QString, refname);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, wrong);
    QFETCH(QByteArray, accept);
    QFETCH(QByteArray, unlink);
    const bool fcs = refname.startsWith("FCS");
    Link l(refname);
    QVERIFY(l.peer.ok());
    QVERIFY(l.peer.wait_for(request.left(4)));
    QCOMPARE(l.peer.received().first().data, request);
    l.peer.send(wrong);
    l.peer.send_foreign(accept);
    l.peer.send(accept + "X");
    QTest::qWait(100);
    l.sync();
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));

    l.peer.send(accept);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; }));
    QVERIFY(l.updates.last().sw_vocoder_loaded);
    l.peer.send(accept);
    l.peer.send(accept);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 3; }));
    // The information datagram goes once, and only to an FCS server.
    QCOMPARE(l.peer.count("438000000"), fcs ? 1 : 0);
    if (fcs) {
        QCOMPARE(l.peer.received("438000000").first().data, YSF::fcs_info());
    }

    l.peer.clear();
    l.call("send_ping");
    QVERIFY(l.peer.wait_for(request.left(4)));
    QCOMPARE(l.peer.received().first().data, request);

    l.stop();
    QVERIFY(l.peer.wait_for(unlink.left(4)));
    QCOMPARE(l.peer.received(unlink.left(4)).first().data, unlink);
    QCOMPARE(l.peer.foreign_received(), 0);
}

void TestYsf::never_linked_sends_no_unlink()
{
    for (const QString &name : {QStringLiteral("YSF-TST"), QStringLiteral("FCS1")}) {
        Link l(name);
        QVERIFY(l.peer.wait_for(name.startsWith("FCS") ? "PING" : "YSFP"));
        l.stop();
        QTest::qWait(100);
        QCoreApplication::processEvents();
        QCOMPARE(int(l.peer.received().size()), 1);
    }
}

void TestYsf::keepalive_period_data()
{
    QTest::addColumn<QString>("refname");
    QTest::addColumn<int>("period");
    QTest::newRow("YSF") << "YSF-TST" << 5000;
    QTest::newRow("FCS") << "FCS1" << 800;
}

// The keepalive timer runs at the family's period; the FCS one is seen to
// send on its own (loosely timed).
void TestYsf::keepalive_period()
{
    QFETCH(QString, refname);
    QFETCH(int, period);
    Link l(refname);
    QVERIFY(l.link());
    QList<int> periods;
    l.on_mode([&] { periods = l.probe->active_periods(); });
    QCOMPARE(periods, QList<int>{period});
    if (period < 1000) {
        l.peer.clear();
        QVERIFY(l.peer.wait_for("PING", 2, 4 * period));
    }
}

void TestYsf::online_notice()
{
    Link l;
    QVERIFY(l.link());
    l.peer.send("ONLINE1234");
    l.peer.send("ONLINE12345");  // wrong length
    l.peer.send("ONLYNE1234");
    l.peer.send_foreign("ONLINE1234");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 2; }));
    l.peer.send("ONLINE1234");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 3; }));
    l.sync();
    QTest::qWait(50);
    QCOMPARE(l.snapshot().ping_count, 3);
}

// Header, V/D mode 2 voice with the texts by FN, terminator: the record
// follows, only the voice frames are decoded (the header's and terminator's
// blocks are CSD), playback ends, and the sink plays exactly the decode of
// the voice frames (AGC off).
void TestYsf::receive_stream()
{
    const int n = 14;
    const QList<QByteArray> ambe = speech(5 * n, false);
    Link l;
    QVERIFY(l.link());
    l.call("agc_state_changed", 0);
    l.sync();
    const auto rec = record_sink();
    QVERIFY(rec || !testaudio::available());
    QVector<int16_t> expected;
    if (rec) {
        // What the client's decoder will make, from its state now.
        expected = testaudio::without_zeros(testaudio::decode_in_child(5 * n * 160, [&](int16_t *p) {
            for (const QByteArray &a : ambe) {
                md380_decode(reinterpret_cast<const uint8_t *>(a.constData()), p);
                p += 160;
            }
        }));
        QVERIFY(!expected.isEmpty());
    }
    l.send_frame(csd_frame(0, CSD1, CSD2));
    for (int k = 0; k < n; ++k) {
        const int fn = k % 7;
        const QByteArray dch = fn == 1 ? QByteArray("AB9XYZ    ") : fn == 0 ? QByteArray("ROOM42    ")
                                                                            : QByteArray("zzzzzzzzzz");
        l.send_frame(vd2_frame(uint8_t(fn), dch, ambe.mid(5 * k, 5)));
        if (k == 2) {
            QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.src == "AB9XYZ    "; }));
        }
    }
    l.send_frame(csd_frame(2, CSD1, CSD2));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }, 5000));

    const auto start = std::find_if(l.updates.begin(), l.updates.end(), [](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxStart;
    });
    QVERIFY(start != l.updates.end());
    QCOMPARE(start->dst, QStringLiteral("CQCQCQ    "));
    QCOMPARE(start->gw2, QStringLiteral("CQCQCQ    "));
    QCOMPARE(start->src, QStringLiteral("AB1CDE    "));
    QCOMPARE(start->gw, QStringLiteral("GW1       "));
    QCOMPARE(l.count_state(Mode::RxStart), 1);
    QCOMPARE(l.count_state(Mode::RxEnd), 1);
    QCOMPARE(l.count_state(Mode::RxLost), 0);
    // FN 1 gave the source, FN 0 of a communication frame the destination.
    const auto mid = l.updates.at(l.updates.size() - 2);
    QCOMPARE(mid.src, QStringLiteral("AB9XYZ    "));
    QCOMPARE(mid.dst, QStringLiteral("ROOM42    "));
    QCOMPARE(int(mid.frame_type), 2);
    QCOMPARE(int(mid.frame_total), 6);
    // One decoded block per voice frame: none for the header or terminator.
    QCOMPARE(int(l.levels.size()), 5 * n);
    const auto last = l.snapshot();
    QCOMPARE(last.stream_state, int(Mode::Idle));
    QCOMPARE(last.streamid, 0u);

    if (rec) {
        // All but the tail the comparison may lose.
        QVERIFY(testaudio::played_in_order(rec->stop_when_played(expected.size() - 1600), expected));
    }
}

// A stream joined without its header starts on its first communication
// frame; FN 1 names the source.
void TestYsf::late_entry()
{
    const QList<QByteArray> ambe = speech(15, false);
    Link l;
    QVERIFY(l.link());
    for (int k = 0; k < 3; ++k) {
        l.send_frame(vd2_frame(uint8_t(k + 1), "LATE1     ", ambe.mid(5 * k, 5)));
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxStart; }));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxActive && i.frame_number == 3;
    }));
    QCOMPARE(l.count_state(Mode::RxStart), 1);
    QCOMPARE(l.updates.last().src, QStringLiteral("LATE1     "));
    QVERIFY(l.snapshot().streamid != 0);
}

// A stream that stops without its terminator is lost once: one RxLost
// record however long the silence lasts, also while a burst of a second of
// its voice still plays after the watchdog fired; then playback ends.
void TestYsf::cut_off_stream_lost_once()
{
    const QList<QByteArray> ambe = speech(50, false);
    Link l;
    QVERIFY(l.link());
    l.send_frame(csd_frame(0, CSD1, CSD2));
    for (int k = 0; k < 10; ++k) {
        l.send_frame(vd2_frame(uint8_t(k % 7), "**********", ambe.mid(5 * k, 5)));
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxLost; }));
    QVERIFY(l.rx_running()); // the burst still plays
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }, 5000));
    QTest::qWait(600); // thirty more ticks' worth
    l.sync();
    QCOMPARE(l.count_state(Mode::RxLost), 1);
    QCOMPARE(int(l.levels.size()), 50);
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
}

// A frame whose FICH does not decode changes no FICH field or state and is
// decoded by the last data type that did.
void TestYsf::undecodable_fich_uses_last_type()
{
    const QList<QByteArray> ambe = speech(15, false);
    Link l;
    QVERIFY(l.link());
    l.send_frame(vd2_frame(3, "xxxxxxxxxx", ambe.mid(0, 5)));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_number == 3; }));
    QByteArray broken = vd2_frame(5, "xxxxxxxxxx", ambe.mid(5, 5));
    for (int i = 5; i < 30; ++i) {
        broken[i] = char(~uint8_t(broken[i]));
    }
    QVERIFY(fich_of(broken).getFN() != 5); // the test's frame really is broken
    l.send_frame(broken);
    l.send_frame(csd_frame(2, CSD1, CSD2));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }, 5000));
    for (const auto &u : l.updates) {
        QVERIFY(u.frame_number != 5);
    }
    QCOMPARE(int(l.levels.size()), 10);
}

// Voice full rate: the IMBE frames are decoded, five per datagram.
void TestYsf::vw_stream()
{
    const QList<QByteArray> imbe = speech(20, true);
    Link l;
    QVERIFY(l.link());
    const auto rec = record_sink();
    QVERIFY(rec || !testaudio::available());
    l.send_frame(csd_frame(0, CSD1, CSD2, 3));
    for (int k = 0; k < 4; ++k) {
        l.send_frame(vw_frame(uint8_t(k), imbe.mid(5 * k, 5)));
    }
    l.send_frame(csd_frame(2, CSD1, CSD2, 3));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }, 5000));
    QCOMPARE(int(l.levels.size()), 20);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_type == 3; }));
    if (rec) {
        QVERIFY(rec->stop_when_played(20 * 160 / 2 + 1).size() > 20 * 160 / 2);
    }
}

// V/D mode 1: the 20-byte data channel of FN 0 names the destination, and
// the voice, whose layout differs, is not played as noise.
void TestYsf::vd1_is_muted()
{
    Link l;
    QVERIFY(l.link());
    const QByteArray dst20 = "TWENTY CHARACTERS OK";
    QVERIFY(dst20.size() == 20);
    l.send_frame(vd1_frame(0, dst20, QByteArray(45, '\x55')));
    l.send_frame(vd1_frame(1, "SOURCE20 CHARACTERS.", QByteArray(45, '\x33')));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.src == "SOURCE20 CHARACTERS."; }));
    QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) { return i.dst == dst20; }));
    QCOMPARE(int(l.updates.last().frame_type), 0);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxLost; }));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }, 5000));
    QCOMPARE(int(l.levels.size()), 0);
}

void TestYsf::fcs_datagram_only_on_fcs_link_data()
{
    QTest::addColumn<QString>("refname");
    QTest::addColumn<bool>("taken");
    QTest::newRow("YSF link") << "YSF-TST" << false;
    QTest::newRow("FCS link") << "FCS1" << true;
}

// A 130-byte datagram is voice only on an FCS link; there its room is the
// gateway.
void TestYsf::fcs_datagram_only_on_fcs_link()
{
    QFETCH(QString, refname);
    QFETCH(bool, taken);
    Link l(refname);
    QVERIFY(l.link());
    const QList<QByteArray> ambe = speech(5, false);
    l.peer.send(ysfstream::fcs("FCS00290", csd_frame(0, CSD1, CSD2)));
    l.peer.send(ysfstream::fcs("FCS00290", vd2_frame(0, "**********", ambe)));
    l.peer.send("ONLINE1234");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 2; }));
    QCOMPARE(l.count_state(Mode::RxStart), taken ? 1 : 0);
    if (taken) {
        const auto start = std::find_if(l.updates.begin(), l.updates.end(), [](const Mode::MODEINFO &i) {
            return i.stream_state == Mode::RxStart;
        });
        QCOMPARE(start->gw, QStringLiteral("FCS00290"));
    }
}

// A poll reply or online notice after the terminator, while the end still
// plays, makes the state Idle at once; playback still ends once drained.
void TestYsf::reply_while_draining_ends_playback()
{
    const QList<QByteArray> ambe = speech(40, false);
    for (const QByteArray &reply : {poll_reply(), QByteArray("ONLINE1234")}) {
        Link l;
        QVERIFY(l.link());
        l.send_frame(csd_frame(0, CSD1, CSD2));
        for (int k = 0; k < 8; ++k) {
            l.send_frame(vd2_frame(uint8_t(k % 7), "**********", ambe.mid(5 * k, 5)));
        }
        l.send_frame(csd_frame(2, CSD1, CSD2));
        QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
        QVERIFY(l.rx_running());
        l.peer.send(reply);
        QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 2; }));
        QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
        QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }, 5000));
        QCOMPARE(int(l.levels.size()), 40);
        QCOMPARE(l.count_state(Mode::RxLost), 0);
    }
}

void TestYsf::local_over_data()
{
    QTest::addColumn<QString>("refname");
    QTest::addColumn<QString>("callsign");
    QTest::newRow("YSF") << "YSF-TST" << "N0CALL";
    QTest::newRow("YSF long callsign") << "YSF-TST" << "AB1CDEFGHIJK";
    QTest::newRow("FCS four-character name") << "FCS1" << "N0CALL";
    QTest::newRow("FCS room") << "FCS00290 - Test Room" << "N0CALL";
}

// An over read back: envelope, FICH of every frame, header CSD, data channel
// per FN, well-formed voice channels, terminator.
void TestYsf::local_over()
{
    QFETCH(QString, refname);
    QFETCH(QString, callsign);
    Fed fed;
    QVERIFY(fed.ok);
    Link l(refname, {}, {}, callsign);
    QVERIFY(l.link());
    const int voice = 9;
    QVERIFY(l.over(1 + voice));
    QTest::qWait(200);
    const QList<QByteArray> d = l.voice_datagrams();
    QCOMPARE(int(d.size()), voice + 2);

    const QByteArray call10 = callsign.toLatin1().leftJustified(10, ' ', true);
    const QByteArray room = (refname.toLatin1().left(8)).leftJustified(8, '\0');
    for (int c = 0; c < d.size(); ++c) {
        const QByteArray &x = d[c];
        const bool header = c == 0, term = c == d.size() - 1;
        QByteArray f;
        if (l.fcs) {
            QCOMPARE(x.size(), 130);
            QCOMPARE(x.mid(120, 1), QByteArray(1, '\0'));
            QCOMPARE(x.mid(121, 8), room);
            QCOMPARE(x.mid(129, 1), QByteArray(1, '\0'));
            f = x.left(120);
        } else {
            QCOMPARE(x.size(), 155);
            QCOMPARE(x.mid(4, 10), call10);
            QCOMPARE(x.mid(14, 10), call10);
            QCOMPARE(x.mid(24, 10), QByteArray("ALL       "));
            QCOMPARE(int(uint8_t(x[34])), header ? 0 : term ? 2 * c + 1 : 2 * c);
            f = x.mid(35);
        }
        QCOMPARE(f.left(5), SYNC);
        CYSFFICH fich;
        QVERIFY(fich.decode(reinterpret_cast<const uint8_t *>(f.constData())));
        QCOMPARE(int(fich.getFI()), header ? 0 : term ? 2 : 1);
        QCOMPARE(int(fich.getCS()), 2);
        QCOMPARE(int(fich.getFT()), 6);
        QCOMPARE(int(fich.getDT()), 2);
        QCOMPARE(int(fich.getCM()), 0);
        QCOMPARE(fich.getVoIP(), false);
        if (header || term) {
            QCOMPARE(int(fich.getFN()), 0);
            QCOMPARE(gather(f, 0, 9).toHex(), code_channel(QByteArray(10, '*') + call10, 9).toHex());
            QCOMPARE(gather(f, 9, 9).toHex(), code_channel(call10 + call10, 9).toHex());
        } else {
            const int fn = (c - 1) % 7;
            QCOMPARE(int(fich.getFN()), fn);
            QCOMPARE(gather(f, 0, 5).toHex(), code_channel(expected_dch(fn, call10), 5).toHex());
            for (int k = 0; k < 5; ++k) {
                QVERIFY(voice_channel_ok(f, k));
            }
        }
    }
    QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::TxLocal && i.src == callsign && i.dst == "ALL       " &&
               i.frame_type == 2 && i.frame_total == 6 && i.frame_number == 6;
    }));
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
    // Each report of an over's datagram carries the capture level times 8.
    for (unsigned short v : l.levels) {
        QCOMPARE(v % 8, 0);
    }
}

// Released before five frames were queued: the terminator alone.
void TestYsf::over_released_at_once()
{
    Fed fed;
    QVERIFY(fed.ok);
    Link l;
    QVERIFY(l.link());
    l.tap_tx();
    QVERIFY(testenv::wait_until([&] { return !l.voice_datagrams().isEmpty(); }));
    QTest::qWait(150);
    const auto d = l.voice_datagrams();
    QCOMPARE(int(d.size()), 1);
    QCOMPARE(int(uint8_t(d[0][34])), 1);
    QCOMPARE(int(fich_of(d[0].mid(35)).getFI()), 2);
}

// The rate_changed slot switches overs to voice full rate: data type 3
// everywhere, IMBE blocks with valid Golay words.
void TestYsf::vw_over()
{
    Fed fed;
    QVERIFY(fed.ok);
    Link l;
    QVERIFY(l.link());
    l.call("rate_changed", 1);
    QVERIFY(l.over(4));
    const auto f = l.voice_frames();
    for (int c = 0; c < f.size(); ++c) {
        QCOMPARE(int(fich_of(f[c]).getDT()), 3);
        if (c > 0 && c < f.size() - 1) {
            for (int k = 0; k < 5; ++k) {
                QVERIFY(vw_block_ok(f[c].mid(30 + 18 * k, 18)));
            }
        }
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::TxLocal && i.frame_type == 3;
    }));
}

// Every received frame goes to the modem as E0 7C 20 00 and the frame, in
// order; playback waits until at most 99 bytes are left for it.
void TestYsf::network_to_modem()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    Link l("YSF-TST", modem.port());
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    QVERIFY(l.link());
    const QList<QByteArray> ambe = speech(10, false);
    QList<QByteArray> frames = {csd_frame(0, CSD1, CSD2), vd2_frame(0, "**********", ambe.mid(0, 5)),
                                vd2_frame(1, "AB1CDE    ", ambe.mid(5, 5)),
                                csd_frame(2, CSD1, CSD2)};
    for (const auto &f : frames) {
        l.send_frame(f);
    }
    QVERIFY(modem.wait_frames(0x20, 4));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }, 5000));
    const auto got = modem.frames(0x20);
    QCOMPARE(int(got.size()), 4);
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(got[k].data.toHex(), (QByteArray::fromHex("e07c2000") + frames[k]).toHex());
    }
    int left = -2;
    l.on_mode([&] { left = l.probe->modem_bytes_at_end; });
    // The tick that ended playback had at most the last frame to write.
    QVERIFY2(left >= 0 && left <= 124, qPrintable(QString::number(left)));
}

void TestYsf::modem_to_network_data()
{
    QTest::addColumn<QString>("refname");
    QTest::newRow("YSF") << "YSF-TST";
    QTest::newRow("FCS") << "FCS00290 - Test Room";
}

// Radio frames of 124 and 126 bytes reach the reflector in the family's
// envelope; short, alien and pre-link frames do not.
void TestYsf::modem_to_network()
{
    QFETCH(QString, refname);
    FakeModem modem;
    QVERIFY(modem.ok());
    Link l(refname, modem.port());
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    const QByteArray radio = vd2_frame(2, "RADIO     ", speech(5, false));
    const QByteArray head = QByteArray::fromHex("e07c2000");
    QVERIFY(l.peer.wait_for(l.fcs ? "PING" : "YSFP"));
    modem.write_frame(head + radio); // before the link: dropped
    QTest::qWait(200);
    l.sync(); // what the modem sent so far is handled on the mode thread
    QVERIFY(l.link());
    modem.write_frame(QByteArray::fromHex("e07b2000") + radio.left(119)); // short
    modem.write_frame(QByteArray::fromHex("e07c2100") + radio);           // not System Fusion
    modem.write_frame(head + radio);
    modem.write_frame(QByteArray::fromHex("e07e2000") + radio + "\x01\x02");
    QVERIFY(testenv::wait_until([&] { return l.voice_datagrams().size() >= 2; }));
    QTest::qWait(200);
    const auto d = l.voice_datagrams();
    QCOMPARE(int(d.size()), 2);
    for (int k = 0; k < 2; ++k) {
        if (l.fcs) {
            QCOMPARE(d[k].toHex(), ysfstream::fcs("FCS00290", radio).toHex());
        } else {
            QCOMPARE(d[k].toHex(), ysfd("N0CALL", "N0CALL", radio, uint8_t(2 * k)).toHex());
        }
    }
    // Relaying is no stream of ours: the state stays.
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
}

// With a dongle the received frames go to it in its own bit order, the
// frames it encodes are put back into network order in the over, and a VW
// over does not use it.
void TestYsf::dongle_both_ways()
{
    FakeDongle dongle(30);
    QVERIFY(dongle.ok());
    const QByteArray dframe = QByteArray::fromHex("a1b2c3d4e5f680");
    dongle.set_frame(dframe);
    Fed fed;
    QVERIFY(fed.ok);
    Link l("YSF-TST", {}, dongle.port());
    QVERIFY(testenv::wait_until([&] { return dongle.configured(); }));
    QVERIFY(l.link());
    QVERIFY(l.mode->get_hwrx());

    const QList<QByteArray> ambe = speech(10, false);
    l.send_frame(vd2_frame(1, "AB1CDE    ", ambe.mid(0, 5)));
    l.send_frame(vd2_frame(2, "AB1CDE    ", ambe.mid(5, 5)));
    QVERIFY(testenv::wait_until([&] { return dongle.channel_frames().size() == 10; }));
    for (int k = 0; k < 10; ++k) {
        QByteArray x = ambe[k];
        dongle_order::to_dongle(reinterpret_cast<uint8_t *>(x.data()));
        QCOMPARE(dongle.channel_frames().at(k).toHex(), x.toHex());
    }
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }, 5000));

    QByteArray network = dframe;
    dongle_order::to_network(reinterpret_cast<uint8_t *>(network.data()));
    QVERIFY(l.over(3));
    const auto f = l.voice_frames();
    for (int c = 1; c < 3; ++c) {
        for (int k = 0; k < 5; ++k) {
            QCOMPARE(voice_of_channel(f[c].mid(30 + 18 * k + 5, 13)).toHex(), network.toHex());
        }
    }

    // A VW over is coded in software: the dongle gets no speech.
    QVERIFY(testenv::wait_until([&] { return l.snapshot().stream_state == Mode::Idle; }));
    l.peer.clear();
    const int speech_before = dongle.speech_packets();
    l.call("rate_changed", 1);
    QVERIFY(l.over(3));
    const auto vw = l.voice_frames();
    for (int k = 0; k < 5; ++k) {
        QVERIFY(vw_block_ok(vw[1].mid(30 + 18 * k, 18)));
    }
    QCOMPARE(int(fich_of(vw[1]).getDT()), 3);
    QCOMPARE(dongle.speech_packets(), speech_before);
}

CORVANTIS_GUILESS_TEST_MAIN(TestYsf)
#include "tst_ysf.moc"
