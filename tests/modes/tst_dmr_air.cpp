// SPDX-License-Identifier: GPL-3.0-or-later
// DMR client as a one-slot hotspot: the real client on its worker thread
// between a fake master on the loopback and a fake MMDVM modem on a
// pseudo-terminal, bursts from the master to the air and from the air to the
// master; and an AMBE dongle on a pseudo-terminal coding the voice.
#include <QtTest>

#include "audio.h"
#include "dmrtest.h"
#include "fakedevices.h"
#include "testenv.h"

using namespace dmrtest;

namespace {

constexpr quint32 RADIO_ID = 2222222;

// Bursts as a radio sends them: its own LC, coded by a client that has the
// radio's id.
struct Radio {
    explicit Radio(quint32 dst = 3120099, bool priv = true)
    {
        d.init("R4DIO", RADIO_ID, 0, 'A', "", "", 0, false, "", "", "", "", false);
        d.dmr_tgid_changed(int(dst));
        d.dmrpc_state_changed(priv);
    }
    QByteArray header()
    {
        d.encode_header(DMR::DT_VOICE_LC_HEADER);
        return QByteArray(reinterpret_cast<const char *>(d.tx_burst()), 33);
    }
    QByteArray terminator()
    {
        d.get_eot();
        return QByteArray(reinterpret_cast<const char *>(d.tx_burst()), 33);
    }
    DMR d;
};

QByteArray modem_frame(uint8_t cmd, uint8_t type, const QByteArray &burst)
{
    QByteArray f = QByteArray::fromHex("e025");
    f.append(char(cmd)).append(char(type));
    return f + burst;
}

// A voice burst whose three frames are a counter's bytes.
QByteArray numbered_voice(int k)
{
    return voice_burst(QByteArray(27, char(0x30 + k)), 0x7F7D5DD57DFDull);
}

// The client with a modem, logged in once the modem is configured.
struct AirLink : Link {
    explicit AirLink(FakeModem &m) : Link(Station(), m.port()), modem(m) {}
    bool up() { return testenv::wait_until([&] { return modem.configured(); }) && login(); }
    FakeModem &modem;
};

QByteArray le32(quint32 v)
{
    QByteArray d;
    for (int i = 0; i < 4; ++i) {
        d.append(char(v >> (8 * i)));
    }
    return d;
}

} // namespace

class TestDMRAir : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }

    void network_to_air();
    void air_to_network();
    void lost_notice_ends_modem_over();
    void frames_dropped();
    void relayed_lc_data();
    void relayed_lc();
    void dongle_codes_voice();
};

// The master's bursts leave as 37-byte frames on slot 2 with their type
// bytes; playback lasts until all but the last frame reached the modem.
void TestDMRAir::network_to_air()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    AirLink l(modem);
    QVERIFY(l.up());
    const int n = 12;
    const QList<QByteArray> frames = encode_bursts(n);
    QList<QByteArray> bursts;
    QList<int> types;
    bursts << Radio().header();
    types << 0x41;
    l.peer.send(dmrd(0, 1001, 91, 77, 0xA1, 0x4242, bursts.last()));
    for (int k = 0; k < n; ++k) {
        const int p = k % 6;
        bursts << voice_burst(frames[k]);
        types << (p == 0 ? 0x20 : p);
        l.peer.send(dmrd(uint8_t(k + 1), 1001, 91, 77, uint8_t(0x80 | (p == 0 ? 0x10 : p)), 0x4242,
                         bursts.last()));
    }
    bursts << Radio().terminator();
    types << 0x42;
    l.peer.send(dmrd(0, 1001, 91, 77, 0xA2, 0x4242, bursts.last()));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 10000));
    // Playback waited for the modem's frames: at most the terminator (under
    // 50 bytes) was left.
    QVERIFY(modem.wait_frames(0x1A, n + 1));
    QTest::qWait(200);
    const QList<FakeModem::Frame> got = modem.frames(0x1A);
    QVERIFY(got.size() == n + 1 || got.size() == n + 2);
    for (int k = 0; k < got.size(); ++k) {
        const QByteArray &f = got[k].data;
        QCOMPARE(f.size(), 37);
        QCOMPARE(f.left(3).toHex(), QByteArray("e0251a"));
        QCOMPARE(int(uint8_t(f[3])), types[k]);
        QCOMPARE(f.mid(4).toHex(), bursts[k].toHex());
    }
}

// A radio over reaches the master with the radio's parties and call type,
// sequences 0 to 5 with sync on 0, and the client's stream id; the next
// local over goes to that party.
void TestDMRAir::air_to_network()
{
    // With an audio server the microphone is the session's pipe source,
    // which delivers only what is written to it.
    testaudio::SourceFeeder feed(test_signal);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    FakeModem modem;
    AirLink l(modem);
    QVERIFY(l.up());
    quint32 sid = 0;
    l.on_mode([&] { sid = static_cast<DMR *>(l.mode)->tx_stream_id(); });
    Radio radio;
    QList<QByteArray> sent;
    sent << radio.header();
    modem.write_frame(modem_frame(0x1A, 0x41, sent.last()));
    QVERIFY(l.peer.wait_for("DMRD", 1));
    QVERIFY(testenv::wait_until([&] { return l.snapshot().stream_state == Mode::TxModem; }));
    for (int k = 0; k < 7; ++k) {
        sent << numbered_voice(k);
        modem.write_frame(modem_frame(0x18, uint8_t(k % 6 == 0 ? 0x20 : k % 6), sent.last()));
    }
    sent << radio.terminator();
    modem.write_frame(modem_frame(0x1A, 0x42, sent.last()));
    QVERIFY(l.peer.wait_for("DMRD", 9));
    QVERIFY(testenv::wait_until([&] { return l.snapshot().stream_state == Mode::Idle; }));
    const QList<QByteArray> d = l.dmrd_sent();
    QCOMPARE(int(d.size()), 9);
    for (int k = 0; k < 9; ++k) {
        const QByteArray &x = d[k];
        QCOMPARE(x.mid(5, 3).toHex(), be32(RADIO_ID).mid(1).toHex());
        QCOMPARE(x.mid(8, 3).toHex(), be32(3120099).mid(1).toHex());
        QCOMPARE(x.mid(11, 4).toHex(), be32(OWN_ID).toHex());
        QCOMPARE(x.mid(16, 4).toHex(), le32(sid).toHex());
        QCOMPARE(x.mid(20, 33).toHex(), sent[k].toHex());
        const int flags = uint8_t(x[15]);
        if (k == 0 || k == 8) {
            QCOMPARE(flags, 0xC0 | 0x20 | (k == 0 ? 1 : 2));
            QCOMPARE(int(uint8_t(x[4])), 0);
        } else {
            const int seq = (k - 1) % 6;
            QCOMPARE(flags, 0xC0 | (seq == 0 ? 0x10 : seq));
            QCOMPARE(int(uint8_t(x[4])), k - 1);
        }
    }
    // The next local over: a private call to the radio's party.
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("DMRD", 10));
    l.call("toggle_tx", false);
    QVERIFY(l.peer.wait_for("DMRD", 11));
    const QByteArray h = l.dmrd_sent().at(9);
    QCOMPARE(int(uint8_t(h[15])), 0xE1);
    QCOMPARE(h.mid(5, 3).toHex(), be32(OWN_ID).mid(1).toHex());
    QCOMPARE(h.mid(8, 3).toHex(), be32(3120099).mid(1).toHex());
    QCOMPARE(full_lc(h.mid(20, 33), 0x96).left(9).toHex(), lc_of(3, 3120099, OWN_ID).toHex());
}

// The modem's lost-signal notice ends the radio over.
void TestDMRAir::lost_notice_ends_modem_over()
{
    FakeModem modem;
    AirLink l(modem);
    QVERIFY(l.up());
    modem.write_frame(modem_frame(0x1A, 0x41, Radio().header()));
    QVERIFY(testenv::wait_until([&] { return l.snapshot().stream_state == Mode::TxModem; }));
    modem.write_frame(QByteArray::fromHex("e0031b"));
    QVERIFY(testenv::wait_until([&] { return l.snapshot().stream_state == Mode::Idle; }));
    // A stream from the master after it starts playback at once.
    l.peer.send(dmrd(3, 1001, 91, 77, 0x81, 0x7777, voice_burst(encode_bursts(1).first())));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxStart; }));
    QVERIFY(l.rx_period() > 0);
}

// Before the login, short frames and other modes' frames go nowhere; bytes
// after the 37th are not part of the burst.
void TestDMRAir::frames_dropped()
{
    FakeModem modem;
    AirLink l(modem);
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    QVERIFY(l.peer.wait_for("RPTL"));
    modem.write_frame(modem_frame(0x1A, 0x41, Radio().header()));
    QTest::qWait(200);
    QVERIFY(l.login());
    QCOMPARE(l.peer.count("DMRD"), 0);
    const QByteArray burst = numbered_voice(1);
    modem.write_frame(modem_frame(0x1A, 0x01, burst).left(36).replace(1, 1, "\x24"));
    modem.write_frame(modem_frame(0x20, 0x01, burst)); // another mode's command
    modem.write_frame(QByteArray::fromHex("e00319"));  // a lost notice, nothing to end
    QByteArray longer = modem_frame(0x1A, 0x43, burst) + "xyz";
    longer[1] = char(longer.size());
    modem.write_frame(longer);
    QVERIFY(l.peer.wait_for("DMRD", 1));
    QTest::qWait(200);
    const QList<QByteArray> d = l.dmrd_sent();
    QCOMPARE(int(d.size()), 1);
    QCOMPARE(d[0].size(), 55);
    QCOMPARE(d[0].mid(20, 33).toHex(), burst.toHex());
    QCOMPARE(int(uint8_t(d[0][15])), 0xA3);
}

void TestDMRAir::relayed_lc_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("damage"); // XORed into the burst's first bytes
    QTest::addColumn<bool>("wrong_mask");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("clean header") << 0x41 << QByteArray() << false << true;
    QTest::newRow("header, one bit corrected") << 0x41 << QByteArray("\x10", 1) << false << true;
    QTest::newRow("damaged header") << 0x41 << QByteArray(12, '\xff') << false << false;
    QTest::newRow("header with a terminator's mask") << 0x41 << QByteArray() << true << false;
    QTest::newRow("clean terminator") << 0x42 << QByteArray() << false << true;
    QTest::newRow("data type 3") << 0x43 << QByteArray() << false << false;
}

// Only a voice LC header or terminator that decodes clean and checks
// replaces the parties; every burst is relayed as received.
void TestDMRAir::relayed_lc()
{
    QFETCH(int, type);
    QFETCH(QByteArray, damage);
    QFETCH(bool, wrong_mask);
    QFETCH(bool, replaced);
    FakeModem modem;
    AirLink l(modem);
    QVERIFY(l.up());
    l.call("dmr_tgid_changed", 91);
    l.sync();
    Radio radio;
    QByteArray burst = ((type == 0x41) != wrong_mask) ? radio.header() : radio.terminator();
    for (int i = 0; i < damage.size(); ++i) {
        burst[i] = char(burst[i] ^ damage[i]);
    }
    modem.write_frame(modem_frame(0x1A, uint8_t(type), burst));
    QVERIFY(l.peer.wait_for("DMRD", 1));
    const QByteArray d = l.dmrd_sent().first();
    QCOMPARE(d.mid(20, 33).toHex(), burst.toHex());
    QCOMPARE(int(uint8_t(d[15])) & 0x2F, 0x20 | (type & 0x0F));
    const quint32 dst = replaced ? 3120099 : 91;
    QCOMPARE(d.mid(8, 3).toHex(), be32(dst).mid(1).toHex());
    QCOMPARE(d.mid(5, 3).toHex(), be32(replaced ? RADIO_ID : OWN_ID).mid(1).toHex());
    QCOMPARE(int(uint8_t(d[15])) & 0x40, replaced ? 0x40 : 0);
}

// With a dongle both ways: the master's frames go to it 9 bytes at a time,
// and its encoded frames fill the local over's bursts.
void TestDMRAir::dongle_codes_voice()
{
    // With an audio server the microphone is the session's pipe source,
    // which delivers only what is written to it.
    testaudio::SourceFeeder feed(test_signal);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    FakeDongle dongle;
    QVERIFY(dongle.ok());
    Link l(Station(), QString(), dongle.port());
    QVERIFY(testenv::wait_until([&] { return dongle.configured(); }));
    QVERIFY(l.login());
    QVERIFY(l.mode->get_hwrx() && l.mode->get_hwtx());
    const QList<QByteArray> frames = encode_bursts(2);
    l.peer.send(dmrd(0, 1001, 91, 77, 0xA1, 0x5151, QByteArray(33, '\0')));
    l.peer.send(dmrd(1, 1001, 91, 77, 0x90, 0x5151, voice_burst(frames[0])));
    l.peer.send(dmrd(2, 1001, 91, 77, 0x81, 0x5151, voice_burst(frames[1])));
    QVERIFY(testenv::wait_until([&] { return dongle.channel_frames().size() >= 6; }));
    for (int k = 0; k < 6; ++k) {
        QCOMPARE(dongle.channel_frames().at(k).toHex(), frames[k / 3].mid(9 * (k % 3), 9).toHex());
    }
    l.peer.send(dmrd(0, 1001, 91, 77, 0xA2, 0x5151, QByteArray(33, '\0')));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));

    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("DMRD", 3, 5000));
    l.call("toggle_tx", false);
    QVERIFY(l.peer.wait_for("DMRD", 4, 5000));
    const QList<QByteArray> d = l.dmrd_sent();
    const QByteArray three = FakeDongle::FRAME + FakeDongle::FRAME + FakeDongle::FRAME;
    QCOMPARE(ambe_of(d[1].mid(20, 33)).toHex(), three.toHex());
    QCOMPARE(ambe_of(d[2].mid(20, 33)).toHex(), three.toHex());
}

CORVANTIS_GUILESS_TEST_MAIN(TestDMRAir)
#include "tst_dmr_air.moc"
