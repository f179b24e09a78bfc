// SPDX-License-Identifier: GPL-3.0-or-later
// P25 reflector client: the datagrams and records against the protocol's
// tables, the link-control parity against this test's own GF(64)
// arithmetic, and the real client on its worker thread against a fake
// reflector on the loopback that echoes the poll: link-up, keepalive and
// unlink, received streams of real IMBE frames (ids, end, loss, the drain),
// local overs read back record by record; audio through the session's
// PulseAudio when it runs.
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "audio.h"
#include "fakepeer.h"
#include "imbe_vocoder.h"
#include "modelink.h"
#include "p25.h"
#include "testenv.h"

namespace {

// ---- the records as the protocol gives them ----

// Bytes before and after the 11-byte IMBE frame of each voice record type.
struct Layout {
    uint8_t type;
    const char *head;
    const char *tail;
};

const Layout kLayouts[] = {
    {0x62, "620202 0C0B126400 0080", "00"}, {0x63, "63", "0002"},
    {0x64, "6400000000", "02"},             {0x65, "6500000000", "02"},
    {0x66, "6600000000", "02"},             {0x67, "67F09D6A00", "02"},
    {0x68, "6819D42600", "02"},             {0x69, "69E0EB7B00", "02"},
    {0x6A, "6A000002", "00"},               {0x6B, "6B0202 0C0B126400 0080", "00"},
    {0x6C, "6C", "0002"},                   {0x6D, "6D00000000", "02"},
    {0x6E, "6E00000000", "02"},             {0x6F, "6F00000000", "02"},
    {0x70, "7000000000", "02"},             {0x71, "71ACB8A400", "02"},
    {0x72, "729BDC7500", "02"},             {0x73, "73000002", "00"},
};

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

const Layout &layout(int step)
{
    return kLayouts[step % 18];
}

// A voice record of cycle position `step` with an IMBE frame; `fields`
// (three bytes, or empty for the layout's) replace bytes 1 to 3.
QByteArray record(int step, const QByteArray &imbe, const QByteArray &fields = QByteArray())
{
    QByteArray d = hex(layout(step).head) + imbe.leftJustified(11, '\0', true) +
                   hex(layout(step).tail);
    if (!fields.isEmpty()) {
        d.replace(1, 3, fields);
    }
    return d;
}

QByteArray be24(quint32 v)
{
    QByteArray b(3, '\0');
    b[0] = char(v >> 16);
    b[1] = char(v >> 8);
    b[2] = char(v);
    return b;
}

const QByteArray TERMINATOR = QByteArray(1, '\x80') + QByteArray(16, '\0');

// ---- GF(64), x^6 + x + 1, by shift and add ----

uint8_t gf_mul(uint8_t a, uint8_t b)
{
    unsigned r = 0, x = a;
    for (; b != 0; b >>= 1) {
        if (b & 1) {
            r ^= x;
        }
        x <<= 1;
        if (x & 0x40) {
            x ^= 0x43;
        }
    }
    return uint8_t(r);
}

// The 24 six-bit symbols of 18 bytes, most significant bit first.
std::vector<uint8_t> symbols(const QByteArray &bytes)
{
    std::vector<uint8_t> s;
    for (int bit = 0; bit + 6 <= bytes.size() * 8; bit += 6) {
        uint8_t v = 0;
        for (int i = bit; i < bit + 6; ++i) {
            v = uint8_t((v << 1) | ((uint8_t(bytes[i / 8]) >> (7 - i % 8)) & 1));
        }
        s.push_back(v);
    }
    return s;
}

// The codeword's syndromes at alpha^1 .. alpha^12 (the first symbol the
// highest power): all zero for a codeword of the code.
QList<int> syndromes(const QByteArray &lc, const QByteArray &parity)
{
    const std::vector<uint8_t> c = symbols(lc + parity);
    QList<int> out;
    uint8_t point = 1;
    for (int j = 1; j <= 12; ++j) {
        point = gf_mul(point, 2);
        uint8_t acc = 0;
        for (uint8_t s : c) {
            acc = uint8_t(gf_mul(acc, point) ^ s);
        }
        out.append(acc);
    }
    return out;
}

const QList<int> NO_SYNDROME = QList<int>(12, 0);

// ---- voice ----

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

QList<QByteArray> imbe_frames(int n)
{
    imbe_vocoder enc;
    QList<QByteArray> out;
    int16_t pcm[IMBE_FRAME_SAMPLES];
    qint64 pos = 0;
    for (int k = 0; k < n; ++k) {
        for (int16_t &s : pcm) {
            s = test_signal(pos++);
        }
        QByteArray f(IMBE_FRAME_BYTES, '\0');
        enc.encode_4400(pcm, reinterpret_cast<uint8_t *>(f.data()));
        out.append(f);
    }
    return out;
}

// The IMBE synthesis draws from one process-wide random sequence, from the
// vocoder's construction on. A child forked before the client is made
// builds its decoder at the point of the sequence where the client builds
// its own, decodes the frames and hands the samples back through a pipe.
QVector<int16_t> decode_forked(const QList<QByteArray> &frames)
{
    return testaudio::decode_in_child(frames.size() * IMBE_FRAME_SAMPLES, [&](int16_t *p) {
        imbe_vocoder dec;
        for (const QByteArray &f : frames) {
            dec.decode_4400(p, reinterpret_cast<const uint8_t *>(f.constData()));
            p += IMBE_FRAME_SAMPLES;
        }
    });
}

// ---- the client ----

ModeLinkOptions options(const QString &callsign = QStringLiteral("N0CALL"),
                        const QString &refname = QStringLiteral("10100"),
                        const QString &vocoder = QString())
{
    ModeLinkOptions o;
    o.callsign = callsign;
    o.refname = refname;
    o.vocoder = vocoder;
    o.dmrid = 3120001;
    return o;
}

bool is_poll(const QByteArray &d)
{
    return d.size() >= 1 && uint8_t(d[0]) == 0xF0;
}

// The client on a worker thread with a fake reflector on 127.0.0.1.
class Link : public ModeLink
{
public:
    explicit Link(const ModeLinkOptions &o = options()) : ModeLink(Mode::create_mode("P25"), o) {}
    // The reflector echoes every poll, as the real ones do; the echo links.
    void echo_polls()
    {
        peer.set_script([](const QByteArray &d) {
            return is_poll(d) ? QList<QByteArray>{d} : QList<QByteArray>{};
        });
    }
    bool link()
    {
        echo_polls();
        if (peer.count(QByteArray(1, '\xF0')) > 0) {
            peer.send(peer.received().first().data);
        }
        return wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    int rx_period() { return ModeLink::rx_period(P25::PING_MS); }
    // Records the peer received (longer than a poll), in order.
    QList<QByteArray> records() const
    {
        QList<QByteArray> out;
        for (const auto &d : peer.received()) {
            if (d.data.size() > P25::POLL_SIZE) {
                out.append(d.data);
            }
        }
        return out;
    }
    // Ends the over on the mode thread right after the n-th voice record of
    // it has been sent (n = 0: before the first), so the next transmit tick
    // sends the terminator. A poll reply's update (its ping count moves)
    // is no record's.
    void over(int n)
    {
        release_after(n);
    }
    // Sends records one per 20 ms, as a reflector relays them.
    void send_paced(const QList<QByteArray> &records)
    {
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < records.size(); ++k) {
            peer.send(records[k]);
            testenv::wait_until([&] { return t.elapsed() >= (k + 1) * 20; }, 200);
        }
    }
    // The stream records of the updates (receive states only).
    QList<Mode::MODEINFO> rx_updates() const
    {
        QList<Mode::MODEINFO> s;
        for (const auto &u : updates) {
            if (u.stream_state <= Mode::RxLost) {
                s.append(u);
            }
        }
        return s;
    }
};

// A received stream: `n` voice records of the cycle carrying `frames`,
// talkgroup and source in 0x65 and 0x66.
QList<QByteArray> stream(const QList<QByteArray> &frames, quint32 tg, quint32 src)
{
    QList<QByteArray> out;
    for (int k = 0; k < frames.size(); ++k) {
        const int step = k % 18;
        out.append(record(step, frames[k], step == 3 ? be24(tg) : step == 4 ? be24(src) : QByteArray()));
    }
    return out;
}

} // namespace

class TestP25 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }

    void templates_data();
    void templates();
    void callsign_field_data();
    void callsign_field();
    void record_fields_data();
    void record_fields();
    void talkgroup_of_data();
    void talkgroup_of();
    void lc_parity_data();
    void lc_parity();
    void voice_records_carry_parity();

    void link_keepalive_unlink_data();
    void link_keepalive_unlink();
    void never_linked_sends_no_unlink();
    void receive_stream();
    void lost_stream_times_out();
    void poll_reply_while_draining();
    void local_over_data();
    void local_over();
    void overs_restart_the_cycle();
};

void TestP25::templates_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset");
    for (const Layout &l : kLayouts) {
        QTest::addRow("%02X", l.type) << int(l.type) << record(l.type - 0x62, QByteArray())
                                      << int(hex(l.head).size());
    }
    QTest::newRow("80") << 0x80 << TERMINATOR << -1;
    QTest::newRow("61") << 0x61 << QByteArray() << -1;
    QTest::newRow("74") << 0x74 << QByteArray() << -1;
    QTest::newRow("F0") << 0xF0 << QByteArray() << -1;
}

// The templates byte for byte and where each carries its IMBE frame.
void TestP25::templates()
{
    QFETCH(int, type);
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    QCOMPARE(P25::record_template(uint8_t(type)).toHex(), bytes.toHex());
    QCOMPARE(P25::imbe_offset(uint8_t(type)), offset);
}

void TestP25::callsign_field_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("short") << "N0CALL" << QByteArray("N0CALL    ");
    QTest::newRow("empty") << "" << QByteArray(10, ' ');
    QTest::newRow("ten") << "AB1CDEFGHI" << QByteArray("AB1CDEFGHI");
    QTest::newRow("longer is cut") << "AB1CDEFGHIJKL" << QByteArray("AB1CDEFGHI");
    // A character whose UTF-8 form would pass the tenth byte is not split.
    QTest::newRow("multi-byte at the cut") << QString::fromUtf8("AB1CDEFGH\xc3\x84")
                                           << QByteArray("AB1CDEFGH ");
}

// The poll and the unlink carry the callsign in exactly ten bytes: a longer
// poll comes back as a longer echo, which is no poll reply.
void TestP25::callsign_field()
{
    QFETCH(QString, callsign);
    QFETCH(QByteArray, field);
    QCOMPARE(P25::callsign_field(callsign), field);
    QCOMPARE(P25::poll_datagram(callsign).toHex(), ("\xF0" + field).toHex());
    QCOMPARE(P25::unlink_datagram(callsign).toHex(), ("\xF1" + field).toHex());
}

void TestP25::record_fields_data()
{
    QTest::addColumn<QByteArray>("rec");
    QTest::addColumn<bool>("voice");
    QTest::addColumn<QByteArray>("imbe");
    QTest::addColumn<quint32>("id");
    const QByteArray f = hex("0102030405060708090A0B");
    QTest::newRow("62") << record(0, f) << true << f << 0x02020Cu;
    QTest::newRow("63") << record(1, f) << true << f << 0x010203u;
    QTest::newRow("65") << record(3, f, be24(10100)) << true << f << 10100u;
    QTest::newRow("6A") << record(8, f) << true << f << 0x000002u;
    QTest::newRow("73") << record(17, f) << true << f << 0x000002u;
    // Short records read as zero-padded.
    QTest::newRow("66 cut to 13 bytes") << record(4, f, be24(3120001)).left(13) << true
                                        << hex("0102030405060708000000") << 3120001u;
    QTest::newRow("62 cut to 12 bytes") << record(0, f).left(12) << true
                                        << hex("0102000000000000000000") << 0x02020Cu;
    QTest::newRow("two bytes") << hex("6612") << true << QByteArray(11, '\0') << 0x120000u;
    QTest::newRow("terminator") << TERMINATOR << false << QByteArray() << 0u;
    QTest::newRow("unknown type") << hex("99010203040506070809") << false << QByteArray()
                                  << 0x010203u;
    QTest::newRow("empty") << QByteArray() << false << QByteArray() << 0u;
}

void TestP25::record_fields()
{
    QFETCH(QByteArray, rec);
    QFETCH(bool, voice);
    QFETCH(QByteArray, imbe);
    QFETCH(quint32, id);
    QByteArray got(11, '\x5A');
    QCOMPARE(P25::record_imbe(rec, reinterpret_cast<uint8_t *>(got.data())), voice);
    QCOMPARE(got.toHex(), (voice ? imbe : QByteArray(11, '\x5A')).toHex());
    QCOMPARE(P25::record_id(rec), id);
}

void TestP25::talkgroup_of_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("tg");
    QTest::newRow("number") << "10100" << 10100;
    QTest::newRow("leading zeros") << "0091" << 91;
    QTest::newRow("not a number") << "P25-TEST" << 0;
    QTest::newRow("number and text") << "10100 Parrot" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestP25::talkgroup_of()
{
    QFETCH(QString, name);
    QFETCH(int, tg);
    QCOMPARE(P25::talkgroup_of(name), tg);
}

void TestP25::lc_parity_data()
{
    QTest::addColumn<quint32>("tg");
    QTest::addColumn<quint32>("src");
    QTest::addColumn<QByteArray>("parity"); // empty: only the syndromes are known
    // The fixed bytes of the records 0x67 to 0x69 are right for this pair.
    QTest::newRow("10200 10999") << 10200u << 10999u << (hex(kLayouts[5].head).mid(1, 3) +
                                                          hex(kLayouts[6].head).mid(1, 3) +
                                                          hex(kLayouts[7].head).mid(1, 3));
    QTest::newRow("10100 3120001") << 10100u << 3120001u << hex("9FEEAB850BE66FC6ED");
    QTest::newRow("zero") << 0u << 0u << QByteArray(9, '\0');
    QTest::newRow("all ones") << 0xFFFFFFu << 0xFFFFFFu << QByteArray();
    QTest::newRow("one bit each") << 1u << 0x800000u << QByteArray();
    QTest::newRow("0 3120001") << 0u << 3120001u << QByteArray();
}

// The parity of the nine link-control bytes: worked values, and zero
// syndromes at alpha^1 .. alpha^12 by this test's own field arithmetic;
// one symbol changed leaves a syndrome, so the check is not blind.
void TestP25::lc_parity()
{
    QFETCH(quint32, tg);
    QFETCH(quint32, src);
    QFETCH(QByteArray, parity);
    const QByteArray lc = P25::link_control(tg, src);
    QCOMPARE(lc.toHex(), (QByteArray(3, '\0') + be24(tg) + be24(src)).toHex());
    const QByteArray got = P25::link_control_parity(lc);
    if (!parity.isEmpty()) {
        QCOMPARE(got.toHex(), parity.toHex());
    }
    QCOMPARE(syndromes(lc, got), NO_SYNDROME);
    QByteArray bad = got;
    bad[4] = char(bad[4] ^ 0x10);
    QVERIFY(syndromes(lc, bad) != NO_SYNDROME);
}

// The parity goes into bytes 1 to 3 of 0x67, 0x68 and 0x69, the link
// control into those of 0x64 to 0x66; every other byte is the template's
// (0x70 byte 1 excepted) with the frame at its offset.
void TestP25::voice_records_carry_parity()
{
    const QByteArray f = hex("A1A2A3A4A5A6A7A8A9AAAB");
    const QByteArray parity = hex("9FEEAB850BE66FC6ED");
    for (int step = 0; step < 18; ++step) {
        QByteArray fields;
        if (step == 3) {
            fields = be24(10100);
        } else if (step == 4) {
            fields = be24(3120001);
        } else if (step >= 5 && step <= 7) {
            fields = parity.mid(3 * (step - 5), 3);
        } else if (step == 14) {
            fields = hex("800000");
        }
        const QByteArray got = P25::voice_record(step, reinterpret_cast<const uint8_t *>(f.constData()),
                                                 10100, 3120001);
        QCOMPARE(got.toHex(), record(step, f, fields).toHex());
    }
}

void TestP25::link_keepalive_unlink_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QString>("vocoder");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("callsign") << "N0CALL" << "" << QByteArray("N0CALL    ");
    QTest::newRow("long callsign") << "AB1CDEFGHIJKL" << "" << QByteArray("AB1CDEFGHI");
    // P25 never opens a dongle: a chosen one that does not exist changes nothing.
    QTest::newRow("dongle chosen") << "N0CALL" << "/nonexistent/ttyACM9" << QByteArray("N0CALL    ");
}

// The poll at link set-up; records and look-alikes before the echo are
// ignored; the echo links; the keepalive; the unlink at teardown.
void TestP25::link_keepalive_unlink()
{
    QFETCH(QString, callsign);
    QFETCH(QString, vocoder);
    QFETCH(QByteArray, field);
    Link l(options(callsign, QStringLiteral("10100"), vocoder));
    QVERIFY(l.peer.ok());
    QVERIFY(l.peer.wait_for("\xF0"));
    QCOMPARE(l.peer.received().first().data.toHex(), ("\xF0" + field).toHex());

    // Before the link: a voice record, a look-alike reply from another
    // address, and transmission do nothing.
    const QList<QByteArray> frames = {QByteArray(11, '\x11')};
    l.peer.send(stream(frames, 10100, 3120001).first());
    l.peer.send_foreign(P25::poll_datagram(callsign));
    l.call("start_tx");
    l.sync();
    QTest::qWait(100);
    l.sync();
    QVERIFY(l.updates.isEmpty());
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));

    QVERIFY(l.link());
    const Mode::MODEINFO up = l.updates.first();
    QCOMPARE(up.status, int(Mode::Connected));
    QCOMPARE(up.ping_count, 1);
    QVERIFY(up.sw_vocoder_loaded);
    QVERIFY(!up.hw_vocoder_loaded);
    QVERIFY(!l.mode->get_hwrx());
    QVERIFY(!l.mode->get_hwtx());
    QCOMPARE(up.stream_state, int(Mode::Idle));
    QCOMPARE(int(l.records().size()), 0);

    // The keepalive is the same poll; every echo counts.
    l.call("send_ping");
    QVERIFY(l.peer.wait_for("\xF0", 2));
    QCOMPARE(l.peer.received().last().data.toHex(), ("\xF0" + field).toHex());
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 2; }));
    // A datagram of 11 bytes or fewer that is no poll reply counts for nothing.
    l.peer.send(QByteArray(10, '\xF0'));
    l.peer.send(P25::poll_datagram(callsign));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 3; }));
    l.sync();
    QCOMPARE(l.updates.last().ping_count, 3);

    l.stop();
    QVERIFY(l.peer.wait_for("\xF1"));
    QCOMPARE(l.peer.received("\xF1").first().data.toHex(), ("\xF1" + field).toHex());
    QCOMPARE(l.peer.foreign_received(), 0);
}

void TestP25::never_linked_sends_no_unlink()
{
    Link l;
    QVERIFY(l.peer.wait_for("\xF0"));
    l.stop();
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QCOMPARE(l.peer.count("\xF1"), 0);
    QCOMPARE(int(l.peer.received().size()), 1);
}

// Two cycles of real IMBE frames, one of them cut short, an unknown record
// type and a foreign look-alike among them, then the terminator twice: the
// record follows the stream, only the voice records play (the terminator
// and the unknown type play nothing), and with the session's PulseAudio
// what reaches the null sink is the frames' decode, sample for sample.
void TestP25::receive_stream()
{
    const int n = 36;
    const QList<QByteArray> frames = imbe_frames(n);
    QList<QByteArray> records = stream(frames, 10100, 10999);
    // Record 20 (0x64) cut to 13 bytes: its frame plays zero-padded.
    records[20] = records[20].left(13);
    QList<QByteArray> played = frames;
    played[20] = frames[20].left(8) + QByteArray(3, '\0');

    std::unique_ptr<testaudio::SinkRecorder> rec;
    QVector<int16_t> expected;
    if (testaudio::available()) {
        // Before the client exists: see decode_forked.
        expected = testaudio::without_zeros(decode_forked(played));
        QVERIFY(!expected.isEmpty());
    }
    Link l;
    QVERIFY(l.link());
    l.call("agc_state_changed", 0);
    l.sync();
    if (!expected.isEmpty()) {
        rec = std::make_unique<testaudio::SinkRecorder>();
        QVERIFY(rec->start());
    }
    QList<QByteArray> sent = records;
    sent.insert(10, hex("99000000000102030405060708090A0B02"));
    l.peer.send_foreign(records[11]);
    sent.append(TERMINATOR);
    sent.append(TERMINATOR);
    l.send_paced(sent);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    l.sync();

    // One update per voice record, then one for the end.
    const QList<Mode::MODEINFO> s = l.rx_updates();
    QCOMPARE(int(s.size()), n + 1);
    QCOMPARE(s.first().stream_state, int(Mode::RxStart));
    QVERIFY(s.first().stream_time > 0);
    for (int k = 0; k < n; ++k) {
        QCOMPARE(int(s[k].frame_number), 0x62 + k % 18);
        QCOMPARE(s[k].dstid, k < 3 ? 0u : 10100u);
        QCOMPARE(s[k].srcid, k < 4 ? 3120001u : 10999u); // the own id until 0x66
        if (k > 0) {
            QCOMPARE(s[k].stream_state, int(Mode::RxActive));
        }
    }
    QCOMPARE(s.last().stream_state, int(Mode::RxEnd));
    QCOMPARE(int(s.last().frame_number), 0x80);
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
    // Exactly one frame played per voice record.
    QCOMPARE(int(l.levels.size()), n);

    if (!rec) {
        return;
    }
    // All but the tail the comparison may lose.
    QVERIFY(testaudio::played_in_order(rec->stop_when_played(expected.size() - 1600), expected));
}

// A stream without terminator is lost after the watchdog's 52 ticks;
// playback ends and the next record starts a new stream.
void TestP25::lost_stream_times_out()
{
    Link l;
    QVERIFY(l.link());
    const QList<QByteArray> records = stream(imbe_frames(5), 10200, 10999);
    for (const QByteArray &r : records) {
        l.peer.send(r);
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxLost; },
                          10000));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 3000));
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
    QCOMPARE(int(l.levels.size()), 5);
    int lost = 0;
    for (const auto &u : l.updates) {
        lost += u.stream_state == Mode::RxLost ? 1 : 0;
    }
    QCOMPARE(lost, 1);
    l.peer.send(records[0]);
    QVERIFY(testenv::wait_until([&] {
        int starts = 0;
        for (const auto &u : l.updates) {
            starts += u.stream_state == Mode::RxStart ? 1 : 0;
        }
        return starts == 2;
    }));
}

// The poll echo that comes while the end of a stream still plays turns
// RxEnd into Idle; the stream is over all the same: playback ends once the
// queue is drained and the end never turns into a loss.
void TestP25::poll_reply_while_draining()
{
    Link l;
    QVERIFY(l.link());
    // A burst of 100 records (2 s of audio), the terminator and the echo.
    QList<QByteArray> burst = stream(imbe_frames(100), 10100, 3120001);
    burst.append(TERMINATOR);
    for (const QByteArray &r : burst) {
        l.peer.send(r);
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    l.peer.send(P25::poll_datagram("N0CALL"));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 2; }));
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
    QVERIFY(l.rx_period() != 0); // still draining
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    // Well past the watchdog.
    QTest::qWait(1500);
    l.sync();
    for (const auto &u : l.updates) {
        QVERIFY2(u.stream_state != Mode::RxLost, "an ended stream was reported lost");
    }
    QCOMPARE(int(l.levels.size()), 100);
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
}

void TestP25::local_over_data()
{
    QTest::addColumn<QString>("refname");
    QTest::addColumn<quint32>("tg");
    QTest::addColumn<QByteArray>("parity"); // empty: only the syndromes are known
    QTest::newRow("numbered") << "10100" << 10100u << hex("9FEEAB850BE66FC6ED");
    QTest::newRow("name is no number") << "P25-TEST" << 0u << QByteArray();
}

// An over of 40 voice records read back record by record: the cycle, the
// templates, talkgroup and own DMR id, the computed parity, 0x70's flag,
// the terminator; the record during it and after it.
void TestP25::local_over()
{
    QFETCH(QString, refname);
    QFETCH(quint32, tg);
    QFETCH(QByteArray, parity);
    testaudio::SourceFeeder feed(test_signal);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l(options(QStringLiteral("N0CALL"), refname));
    QVERIFY(l.link());
    // The talkgroup setting does not reach the records.
    QMetaObject::invokeMethod(l.mode, "dmr_tgid_changed", Qt::QueuedConnection,
                              Q_ARG(uint32_t, 91));
    // A poll echo during the over leaves the record's TxLocal alone.
    QObject::connect(&l.peer, &FakePeer::datagram, &l.ctx, [&](const QByteArray &d) {
        if (d.size() > P25::POLL_SIZE && l.records().size() == 10) {
            l.peer.send(P25::poll_datagram("N0CALL"));
        }
    });
    const int n = 40;
    l.over(n);
    QVERIFY(testenv::wait_until([&] { return l.records().size() == n + 1; }, 10000));
    QTest::qWait(100);
    const QList<QByteArray> r = l.records();
    QCOMPARE(int(r.size()), n + 1);

    const QByteArray lc = QByteArray(3, '\0') + be24(tg) + be24(3120001);
    for (int k = 0; k < n; ++k) {
        const int step = k % 18;
        const int at = int(hex(layout(step).head).size());
        QByteArray fields;
        if (step >= 2 && step <= 4) {
            fields = lc.mid(3 * (step - 2), 3);
        } else if (step >= 5 && step <= 7) {
            fields = r[k].mid(1, 3); // checked below
        } else if (step == 14) {
            fields = hex("800000");
        }
        QCOMPARE(r[k].toHex(), record(step, r[k].mid(at, 11), fields).toHex());
        if (step == 7) {
            const QByteArray sent_parity = r[k - 2].mid(1, 3) + r[k - 1].mid(1, 3) + r[k].mid(1, 3);
            const QByteArray sent_lc = r[k - 5].mid(1, 3) + r[k - 4].mid(1, 3) + r[k - 3].mid(1, 3);
            QCOMPARE(syndromes(sent_lc, sent_parity), NO_SYNDROME);
            if (!parity.isEmpty()) {
                QCOMPARE(sent_parity.toHex(), parity.toHex());
            }
        }
    }
    QCOMPARE(r.last().toHex(), TERMINATOR.toHex());

    if (!testaudio::available()) {
        // No capture device: the frames are encoded silence.
        imbe_vocoder enc;
        const int16_t zeros[IMBE_FRAME_SAMPLES] = {};
        for (int k = 0; k < n; ++k) {
            QByteArray f(11, '\0');
            enc.encode_4400(zeros, reinterpret_cast<uint8_t *>(f.data()));
            const int at = int(hex(layout(k).head).size());
            QCOMPARE(r[k].mid(at, 11).toHex(), f.toHex());
        }
    }

    // Each record's update: TxLocal, own id and talkgroup, the advanced step
    // (0 after 0x73). The echo's update (its ping count moves) keeps TxLocal.
    QList<Mode::MODEINFO> tx;
    QList<Mode::MODEINFO> echoes;
    for (int i = 1; i < l.updates.size(); ++i) {
        const Mode::MODEINFO &u = l.updates[i];
        if (u.ping_count != l.updates[i - 1].ping_count) {
            echoes.append(u);
        } else if (u.stream_state == Mode::TxLocal) {
            tx.append(u);
        }
    }
    QCOMPARE(int(echoes.size()), 1);
    QCOMPARE(echoes.first().stream_state, int(Mode::TxLocal));
    QCOMPARE(int(tx.size()), n);
    for (int k = 0; k < n; ++k) {
        QCOMPARE(tx[k].srcid, 3120001u);
        QCOMPARE(tx[k].dstid, tg);
        QCOMPARE(int(tx[k].frame_number), (k + 1) % 18);
    }
    const Mode::MODEINFO last = l.updates.last();
    QCOMPARE(last.stream_state, int(Mode::Idle));
    QCOMPARE(last.srcid, 0u);
    QCOMPARE(last.dstid, 0u);
    QCOMPARE(int(last.frame_number), 0);
    QCOMPARE(l.rx_period(), 0); // the transmit timer stopped
}

// Every over starts at 0x62, also after one released mid-cycle; an over
// released before its first record is the terminator alone.
void TestP25::overs_restart_the_cycle()
{
    testaudio::SourceFeeder feed(test_signal);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l;
    QVERIFY(l.link());
    QList<QByteArray> types;
    int overs = 0;
    for (int n : {3, 1, 0, 20}) {
        l.over(n);
        ++overs;
        QVERIFY(testenv::wait_until(
            [&] { return l.peer.count(QByteArray(1, '\x80')) == overs; }, 5000));
        QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 1000));
    }
    for (const QByteArray &d : l.records()) {
        types.append(d.left(1).toHex());
    }
    QCOMPARE(types.join(' '), QByteArray("62 63 64 80 62 80 80 62 63 64 65 66 67 68 69 6a 6b 6c "
                                         "6d 6e 6f 70 71 72 73 62 63 80"));
}

CORVANTIS_GUILESS_TEST_MAIN(TestP25)
#include "tst_p25.moc"
