// SPDX-License-Identifier: GPL-3.0-or-later
// What the D-STAR clients share: callsign fields, the radio header and its
// checksum, the slow data sent and the message read back from it, the modem
// frames, the cleaning of peer texts, and the software vocoder behind the
// ticks. Then the shared instance side, through a client of a few lines on
// a worker thread with a fake peer and a fake modem: the relay of radio
// transmissions, the to-modem queue and its drain, frames received while
// transmitting, the stream records and the transmit stream id.
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

#include "ambevoice.h"
#include "audio.h"
#include "audioengine.h"
#include "dstar.h"
#include "fakedevices.h"
#include "modelink.h"
#include "serialmodem.h"
#include "testenv.h"
#include "vocoder_plugin.h"
#include "x25.h"

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

// The 21 slow-data groups of one superframe for `text`.
QList<QByteArray> superframe(const QString &text)
{
    QList<QByteArray> out;
    for (int seq = 0; seq <= 20; ++seq) {
        out.append(DStar::slow_data(seq, DStar::user_text_bytes(text)));
    }
    return out;
}

// Feeds the groups of `seqs` (numbers into the superframe) to the decoder,
// with byte 0 of group `spoilt` changed; the messages it completed.
QStringList feed(DStar::MessageRx &st, QList<QByteArray> sf, const QList<int> &seqs, int spoilt)
{
    if (spoilt >= 0) {
        sf[spoilt][0] = char(sf[spoilt][0] ^ 0x01);
    }
    QStringList done;
    for (int seq : seqs) {
        QString text;
        const auto *b = reinterpret_cast<const uint8_t *>(sf.at(seq).constData());
        if (DStar::decode_message(st, uint8_t(seq), b, &text)) {
            done.append(text);
        }
    }
    return done;
}

QString padded(const char *s)
{
    return QString::fromLatin1(s).leftJustified(20, QLatin1Char(' '));
}

QList<int> range(int from, int to)
{
    QList<int> r;
    for (int i = from; i <= to; ++i) {
        r.append(i);
    }
    return r;
}

// The whole protocol of the probe client. Sent: LINK; on OKAY, LOGIN and a
// random number to the login port (when it has one); TXVO sid(2) seq(1)
// ambe(9) slow(3). Received: OKAY; POLL (the poll reply); NOOP (a record
// only); HEAD sid(2) fields(36); VOIC sid(2) seq(1) voice(12); ENDS sid(2);
// RAWM bytes (queued for the modem as they are); SIZE... (its size into
// frame_number). The receive rules are those of the D-STAR clients: a
// header starts a stream when nothing is received or sent, voice of another
// id takes over (also while transmitting), ENDS ends the stream.
class ProbeDStar : public DStar
{
public:
    static constexpr quint32 WATCHDOG = 10;
    static constexpr int MAX_DATAGRAM = 200;

    explicit ProbeDStar(quint16 login_port = 0)
        : DStar(QStringLiteral("REF"), WATCHDOG, "PROBE"), m_login_port(login_port)
    {
        m_rx.max_datagram = MAX_DATAGRAM;
    }

    // Read on the mode thread.
    int modem_seen = 0;
    int voices_seen = 0;
    int queued_at_poll = -1; // receive codec queue when the last POLL came
    QList<QByteArray> decoded;
    bool rx_running() const { return m_rxtimer && m_rxtimer->isActive(); }
    bool capturing() const { return m_audio && m_audio->capturing(); }
    QByteArray held() const
    {
        QByteArray out;
        for (unsigned char c : m_rxcodecq) {
            out.append(char(c));
        }
        return out;
    }

    void hostname_lookup(QHostInfo info) override
    {
        if (open_socket(info)) {
            send_datagram("LINK", "CONN:");
        }
    }
    void process_modem_data(QByteArray f) override
    {
        ++modem_seen;
        DStar::process_modem_data(f);
    }

protected:
    static quint16 be16(const QByteArray &d, int i) { return quint16((quint8(d[i]) << 8) | quint8(d[i + 1])); }

    void process_datagram(const QByteArray &d) override
    {
        if (d.startsWith("SIZE")) {
            m_modeinfo.frame_number = quint16(d.size());
        } else if (d == "OKAY" && m_modeinfo.status == Connecting) {
            dstar_link_up(0);
            if (m_login_port != 0) {
                send_datagram("LOGIN" + QByteArray::number(random_value()), "SEND:", m_login_port);
            }
        } else if (d == "POLL") {
            queued_at_poll = int(m_rxcodecq.size());
            ++m_modeinfo.ping_count;
            if (m_modeinfo.stream_state == RxEnd || m_modeinfo.stream_state == RxLost) {
                m_modeinfo.stream_state = Idle;
            }
        } else if (d.startsWith("RAWM")) {
            queue_modem(d.mid(4));
        } else if (!link_up() || d == "NOOP") {
        } else if (d.size() == 42 && d.startsWith("HEAD")) {
            const quint16 sid = be16(d, 4);
            take_parties(d.constData() + 6);
            if (!m_tx && m_modeinfo.streamid == 0) {
                begin_rx_stream(sid);
                queue_modem(modem_header(d.mid(6, FIELDS_SIZE)));
                debug_new_stream(sid);
            }
        } else if (d.size() == 19 && d.startsWith("VOIC")) {
            voice(d);
        } else if (d.size() == 6 && d.startsWith("ENDS") && be16(d, 4) == m_modeinfo.streamid) {
            finish_rx_stream("PROBE RX stream ended");
            return;
        }
        report();
    }

    void voice(const QByteArray &d)
    {
        ++voices_seen;
        const quint16 sid = be16(d, 4);
        if (sid != m_modeinfo.streamid) {
            m_modeinfo.streamid = sid;
            m_audio->start_playback();
            if (!m_rxtimer->isActive()) {
                m_rxtimer->start(m_rxtimerint);
            }
            set_rx_state(RxStart);
        } else {
            set_rx_state(RxActive);
        }
        m_modeinfo.frame_number = quint8(d[6]);
        queue_rx_frame(d.constData() + 7, AMBE_SIZE);
        queue_modem(modem_voice(d.constData() + 7));
    }

    void send_frame(uint8_t *frame) override
    {
        const quint16 sid = tx_stream_id();
        const int seq = m_txcnt % 21;
        QByteArray d("TXVO");
        d.append(char(sid >> 8)).append(char(sid & 0xff));
        d.append(char(m_tx ? seq : seq | END_MARK));
        d.append(reinterpret_cast<const char *>(frame), AMBE_SIZE);
        d.append(tx_slow_data(seq));
        report_tx_parties(sid);
        m_modeinfo.frame_number = quint16(seq);
        if (!m_tx) {
            m_txcnt = 0;
            over_ended();
        }
        sent(d);
    }

    int decode_rx_frame(uint8_t *frame, int16_t *pcm) override
    {
        decoded.append(QByteArray(reinterpret_cast<const char *>(frame), AMBE_SIZE));
        return Mode::decode_rx_frame(frame, pcm);
    }

private:
    quint16 m_login_port = 0;
};

QByteArray be(quint16 v)
{
    return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xff));
}

const QByteArray FIELDS = DStar::header_fields("PROBE  A", "N0GW   B", "CQCQCQ", "K1ABC", "RADI");

QByteArray head(quint16 sid)
{
    return "HEAD" + be(sid) + FIELDS;
}

// Voice whose 9 AMBE bytes are `tag`, then k (the frame's number) and 0x55.
QByteArray ambe(quint8 tag, quint16 k = 0)
{
    return QByteArray(7, char(tag)) + be(k);
}

QByteArray voic(quint16 sid, int seq, const QByteArray &ambe9)
{
    return "VOIC" + be(sid) + QByteArray(1, char(seq)) + ambe9 + QByteArray("\x16\x29\xf5", 3);
}

QByteArray ends(quint16 sid)
{
    return "ENDS" + be(sid);
}

struct Probe : ModeLink {
    explicit Probe(const Options &o = Options(), quint16 login_port = 0)
        : ModeLink(new ProbeDStar(login_port), o)
    {
    }
    ProbeDStar *probe() { return static_cast<ProbeDStar *>(mode); }
    bool link() { return ModeLink::link("LINK", "OKAY"); }
    template <typename T> T read(T ProbeDStar::*field)
    {
        T v{};
        on_mode([&] { v = probe()->*field; });
        return v;
    }
    // A getter of the probe, called on the mode thread.
    template <typename T> T ask(T (ProbeDStar::*getter)() const)
    {
        T v{};
        on_mode([&] { v = (probe()->*getter)(); });
        return v;
    }
    bool rx_running() { return ask(&ProbeDStar::rx_running); }
    QByteArray held() { return ask(&ProbeDStar::held); }
    // Transmit silence (no capture): the same in every audio set-up.
    void silent_source()
    {
        on_mode([&] { mode->input_src_changed(Mode::TTS1, QString()); });
    }
    int records(int state) const
    {
        int n = 0;
        for (const auto &u : updates) {
            n += u.stream_state == state ? 1 : 0;
        }
        return n;
    }
    QList<FakePeer::Datagram> sent() const { return peer.received("TXVO"); }
    // The peer sends frames first .. first+n-1 of stream sid (voice tagged
    // `tag`), after a header when first is 0, and its end when `end`.
    void send_stream(quint16 sid, quint8 tag, int n, bool end, int first = 0)
    {
        if (first == 0) {
            peer.send(head(sid));
        }
        for (int k = first; k < first + n; ++k) {
            peer.send(voic(sid, k % 21, ambe(tag, quint16(k))));
        }
        if (end) {
            peer.send(ends(sid));
        }
    }
    // The over's end datagram has arrived.
    bool over_sent()
    {
        return testenv::wait_until([&] {
            const auto s = sent();
            return !s.isEmpty() && (quint8(s.last().data[6]) & DStar::END_MARK);
        });
    }
    // Runs the event loop until the peer's datagrams have all been handled.
    bool voices_handled(int n)
    {
        return testenv::wait_until([&] { return read(&ProbeDStar::voices_seen) >= n; });
    }
};

Probe::Options with_modem(const FakeModem &m)
{
    Probe::Options o;
    o.refname = QStringLiteral("PROBE");
    o.modem = m.port();
    return o;
}

QList<int> commands(const QList<FakeModem::Frame> &frames)
{
    QList<int> out;
    for (const auto &f : frames) {
        out.append(quint8(f.data.at(2)));
    }
    return out;
}

// The frames a stream's modem relay starts with: the configuration off.
QList<FakeModem::Frame> dstar_frames(const FakeModem &m)
{
    QList<FakeModem::Frame> out;
    for (const auto &f : m.received()) {
        const int c = quint8(f.data.at(2));
        if (c >= MMDVM_DSTAR_HEADER && c <= MMDVM_DSTAR_EOT) {
            out.append(f);
        }
    }
    return out;
}

int g_draws = 0;
// 0 first (no id), then 0x1234, then 0x5678, ...
int ids_after_zero()
{
    const int k = g_draws++;
    return k == 0 ? 0 : 0x1234 + (k - 1) * 0x4444;
}
int forty_two()
{
    return 42;
}

} // namespace

class TestDStar : public QObject
{
    Q_OBJECT
private slots:
    void format_callsign_data();
    void format_callsign();
    void fixed_fields_data();
    void fixed_fields();
    void header_checksum_data();
    void header_checksum();
    void header_fields_layout();
    void slow_data_superframe_data();
    void slow_data_superframe();
    void message_decoder_data();
    void message_decoder();
    void modem_frames();
    void peer_text_data();
    void peer_text();
    void ambe_voice_is_the_plugin();

    void modem_relay_waits_for_link();
    void modem_frames_checked_data();
    void modem_frames_checked();
    void stray_modem_frame_keeps_received_stream();
    void modem_gets_every_frame_and_the_end();
    void lost_stream_ends_on_modem();
    void poll_while_draining_stops_playback();
    void broken_modem_queue_dropped();
    void frames_received_while_transmitting_play_after();
    void held_frames_bounded();
    void lost_while_transmitting_keeps_tx_state();
    void capture_closed_by_who_opened_it();
    void one_record_per_event();
    void level_once_per_datagram();
    void long_datagram_cut();
    void login_port_and_random_value();
    void tx_stream_id_drawn_per_over();
    void over_and_stream_through_dongle();
};

void TestDStar::format_callsign_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("two words stay") << "REF001 C" << "REF001 C";
    QTest::newRow("one word padded") << "N0CALL" << "N0CALL  ";
    QTest::newRow("blanks around and between") << "  N0CALL   B  " << "N0CALL B";
    QTest::newRow("short first word") << "K1 B" << "K1     B";
    QTest::newRow("third word dropped") << "N0CALL B X" << "N0CALL B";
    QTest::newRow("empty") << "" << "        ";
    // One word: the text as it was, blanks after it.
    QTest::newRow("one word with a leading blank") << " W1AW" << " W1AW   ";
    QTest::newRow("over-long word kept") << "ABCDEFGHIJ" << "ABCDEFGHIJ";
}

void TestDStar::format_callsign()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    DStar::format_callsign(in);
    QCOMPARE(in, out);
}

void TestDStar::fixed_fields_data()
{
    QTest::addColumn<bool>("callsign"); // callsign_field, else user_text_bytes
    QTest::addColumn<QString>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("callsign padded") << true << "N0CALL" << QByteArray("N0CALL  ");
    QTest::newRow("callsign cut") << true << "ABCDEFGHIJ" << QByteArray("ABCDEFGH");
    QTest::newRow("callsign empty") << true << "" << QByteArray(8, ' ');
    QTest::newRow("text padded") << false << "HELLO" << QByteArray("HELLO               ");
    QTest::newRow("text cut at 20") << false << "ABCDEFGHIJKLMNOPQRSTUVWXY"
                                    << QByteArray("ABCDEFGHIJKLMNOPQRST");
    // Two bytes each in UTF-8: the one that would straddle byte 20 goes.
    QTest::newRow("text not cut inside a character")
        << false << QString(19, 'A') + QString::fromUtf8("\xc3\xa9") << QByteArray(19, 'A') + ' ';
    QTest::newRow("text of multibyte characters")
        << false << QString::fromUtf8("\xc3\x84\xc3\x96\xc3\x9c")
        << QByteArray("\xc3\x84\xc3\x96\xc3\x9c") + QByteArray(14, ' ');
}

void TestDStar::fixed_fields()
{
    QFETCH(bool, callsign);
    QFETCH(QString, in);
    QFETCH(QByteArray, out);
    QCOMPARE(callsign ? DStar::callsign_field(in) : DStar::user_text_bytes(in), out);
}

void TestDStar::header_checksum_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QByteArray>("fields");
    const QByteArray f = DStar::header_fields("REF001 G", "REF001 C", "CQCQCQ", "N0CALL");
    QTest::newRow("sent") << hex("000000") << f;
    QTest::newRow("modem") << hex("400000") << f;
    QTest::newRow("zero fields") << hex("000000") << QByteArray(36, '\0');
    QTest::newRow("high bytes") << hex("ffffff") << QByteArray(36, '\xff');
}

// The checksum is CRC-16/X-25 over bytes 0 to 38, low byte first.
void TestDStar::header_checksum()
{
    QCOMPARE(x25("123456789"), quint16(0x906E));
    QFETCH(QByteArray, flags);
    QFETCH(QByteArray, fields);
    const QByteArray h = DStar::radio_header(flags, fields);
    QCOMPARE(h.size(), DStar::HEADER_SIZE);
    QCOMPARE(h.left(3), flags);
    QCOMPARE(h.mid(3, 36), fields);
    const quint16 crc = x25(h.left(39));
    QCOMPARE(quint8(h.at(39)), quint8(crc & 0xff));
    QCOMPARE(quint8(h.at(40)), quint8(crc >> 8));
}

void TestDStar::header_fields_layout()
{
    const QByteArray f = DStar::header_fields("REF001 G", "REF001 C", "CQCQCQ", "N0CALL");
    QCOMPARE(f, QByteArray("REF001 GREF001 CCQCQCQ  N0CALL  AMBE"));
    QCOMPARE(DStar::header_fields("A", "B", "C", "D", "RADIO"), QByteArray("A       B       C       D       RADI"));
    QCOMPARE(DStar::header_fields("A", "B", "C", "D", "X"), QByteArray("A       B       C       D       X   "));
}

void TestDStar::slow_data_superframe_data()
{
    QTest::addColumn<int>("seq");
    QTest::addColumn<QByteArray>("bytes");
    // HELLO and 15 blanks: the header bytes 0x40-0x43 and the text, XOR 70 4F 93.
    const char *rows[] = {"552d16", "3007d6", "3c03dc", "316fb3", "506fb3", "326fb3", "506fb3",
                          "336fb3", "506fb3"};
    for (int seq = 0; seq <= 20; ++seq) {
        QTest::addRow("%d", seq) << seq << hex(seq <= 8 ? rows[seq] : "1629f5");
    }
}

void TestDStar::slow_data_superframe()
{
    QFETCH(int, seq);
    QFETCH(QByteArray, bytes);
    QCOMPARE(DStar::slow_data(seq, DStar::user_text_bytes("HELLO")).toHex(), bytes.toHex());
}

void TestDStar::message_decoder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("seqs");
    QTest::addColumn<int>("spoilt"); // group whose byte 0 is changed, -1 none
    QTest::addColumn<QStringList>("done");
    QTest::newRow("one superframe") << "HELLO" << range(0, 20) << -1 << QStringList{padded("HELLO")};
    QTest::newRow("twenty characters") << "ABCDEFGHIJKLMNOPQRST" << range(0, 8) << -1
                                       << QStringList{"ABCDEFGHIJKLMNOPQRST"};
    QTest::newRow("no sync") << "HELLO" << range(1, 20) << -1 << QStringList{};
    QTest::newRow("spoilt sync") << "HELLO" << range(0, 20) << 0 << QStringList{};
    QTest::newRow("spoilt block header") << "HELLO" << range(0, 20) << 5 << QStringList{};
    // Byte 0 of a block's second frame is text, read as it comes.
    QTest::newRow("text byte changed") << "HELLO" << range(0, 20) << 2
                                       << QStringList{padded("HEMLO")};
    QList<int> gap = range(0, 20);
    gap.removeAll(5);
    QTest::newRow("a block missing") << "HELLO" << gap << -1 << QStringList{};
    QTest::newRow("a broken superframe, then a whole one")
        << "HELLO" << gap + range(0, 20) << -1 << QStringList{padded("HELLO")};
    QTest::newRow("two superframes, two messages")
        << "HI" << range(0, 20) + range(0, 20) << -1 << QStringList(2, padded("HI"));
    QTest::newRow("control characters dropped")
        << QString("AB\x07" "CD\x7f") << range(0, 8) << -1
        << QStringList{QString("ABCD") + QString(14, ' ')};
}

void TestDStar::message_decoder()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, seqs);
    QFETCH(int, spoilt);
    QFETCH(QStringList, done);
    DStar::MessageRx st;
    QCOMPARE(feed(st, superframe(text), seqs, spoilt), done);
}

void TestDStar::modem_frames()
{
    const QByteArray fields = DStar::header_fields("REF001 G", "REF001 C", "CQCQCQ", "N0CALL", "TEST");
    const QByteArray h = DStar::modem_header(fields);
    QCOMPARE(h.size(), 44);
    QCOMPARE(h.left(6).toHex(' '), QByteArray("e0 2c 10 40 00 00"));
    QCOMPARE(h.mid(3), DStar::radio_header(hex("400000"), fields));
    const QByteArray voice = hex("0102030405060708090a0b0c");
    QCOMPARE(DStar::modem_voice(voice.constData()).toHex(), (hex("e00f11") + voice).toHex());
    QCOMPARE(DStar::modem_eot().toHex(), QByteArray("e00313"));
}

void TestDStar::peer_text_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("out");
    QTest::newRow("up to the zero byte") << QByteArray("N0CALL\0XY", 9) << 8 << "N0CALL";
    QTest::newRow("at most max bytes") << QByteArray("REF001 CQ") << 8 << "REF001 C";
    QTest::newRow("control characters") << QByteArray("A\x01\x1b[2JB\r\n") << 12 << "A[2JB";
    QTest::newRow("DEL and C1 controls") << QByteArray("A\x7f\x80\x9b\x9f" "B") << 8 << "AB";
    QTest::newRow("Latin-1 letters") << QByteArray("\xc4\xe9\xa0x") << 8
                                     << QString::fromUtf8("\xc3\x84\xc3\xa9\xc2\xa0x");
    QTest::newRow("empty") << QByteArray("\0", 1) << 8 << "";
}

void TestDStar::peer_text()
{
    QFETCH(QByteArray, in);
    QFETCH(int, max);
    QFETCH(QString, out);
    QCOMPARE(DStar::peer_text(in.constData(), max), out);
}

// Decodes `frames` with a fresh vocoder on a fresh thread (the decoder's
// noise generator is per thread), directly or through the adapter.
QList<std::array<int16_t, 160>> decode_all(const QList<QByteArray> &frames, bool adapter)
{
    QList<std::array<int16_t, 160>> out;
    std::thread t([&] {
        VocoderPlugin plugin;
        AmbeVoice voice(plugin);
        for (const QByteArray &f : frames) {
            std::array<int16_t, 160> pcm{};
            const auto *p = reinterpret_cast<const uint8_t *>(f.constData());
            adapter ? voice.decode(p, pcm.data()) : plugin.decode_2400x1200(pcm.data(), p);
            out.append(pcm);
        }
    });
    t.join();
    return out;
}

// Through the adapter the vocoder decodes and encodes as it does directly;
// the encoder's frame needs no clearing by the caller.
void TestDStar::ambe_voice_is_the_plugin()
{
    VocoderPlugin direct;
    VocoderPlugin behind;
    AmbeVoice voice(behind);
    QCOMPARE(voice.frame_bytes(), 9);
    QCOMPARE(voice.frame_samples(), 160);
    QList<QByteArray> frames;
    for (int k = 0; k < 6; ++k) {
        std::array<int16_t, 160> pcm{};
        for (int i = 0; i < 160; ++i) {
            pcm[size_t(i)] = int16_t(6000 * std::sin(0.2 * (160 * k + i)));
        }
        uint8_t want[9] = {};
        direct.encode_2400x1200(pcm.data(), want);
        uint8_t got[9];
        std::memset(got, 0xff, sizeof got);
        voice.encode(pcm.data(), got);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(got), 9).toHex(),
                 QByteArray(reinterpret_cast<char *>(want), 9).toHex());
        frames.append(QByteArray(reinterpret_cast<char *>(want), 9));
    }
    const auto a = decode_all(frames, false);
    const auto b = decode_all(frames, true);
    QCOMPARE(b, a);
    QVERIFY(std::any_of(a.back().begin(), a.back().end(), [](int16_t v) { return v != 0; }));
}

// Radio frames before the link is up reach nothing; after it, the header
// starts a network over with the radio's UR and MY, each voice frame goes
// out at once, the radio's end ends it.
void TestDStar::modem_relay_waits_for_link()
{
    FakeModem modem;
    QVERIFY(modem.ok());
    Probe l(with_modem(modem));
    QVERIFY(l.peer.wait_for("LINK"));
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    const QByteArray voice = ambe(0x5a) + QByteArray("\x01\x02\x03", 3);
    const QList<QByteArray> over = {DStar::modem_header(FIELDS), QByteArray("\xe0\x0f\x11") + voice,
                                    DStar::modem_eot()};
    for (const QByteArray &f : over) {
        QVERIFY(modem.write_frame(f));
    }
    QVERIFY(testenv::wait_until([&] { return l.read(&ProbeDStar::modem_seen) == 3; }));
    QVERIFY(l.link());
    for (const QByteArray &f : over) {
        QVERIFY(modem.write_frame(f));
    }
    QVERIFY(l.peer.wait_for("TXVO", 3));
    QTest::qWait(100);
    const auto sent = l.sent();
    QCOMPARE(sent.size(), 3);
    QCOMPARE(quint8(sent[0].data[6]), quint8(0));
    QCOMPARE(sent[0].data.mid(7, 9), QByteArray(9, '\0'));
    QCOMPARE(quint8(sent[1].data[6]), quint8(1));
    QCOMPARE(sent[1].data.mid(7, 9), ambe(0x5a));
    QCOMPARE(quint8(sent[2].data[6]), quint8(2 | DStar::END_MARK));
    QCOMPARE(sent[0].data.mid(16, 3), QByteArray("\x55\x2d\x16", 3));
    const Mode::MODEINFO s = l.snapshot();
    QCOMPARE(s.src, QString("K1ABC   "));
    QCOMPARE(s.dst, QString("CQCQCQ  "));
    QCOMPARE(s.stream_state, int(Mode::Idle));
}

void TestDStar::modem_frames_checked_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("datagrams"); // end datagrams it gives, no over running
    QByteArray short_header = DStar::modem_header(FIELDS).left(43);
    short_header[1] = char(43);
    QTest::newRow("header of 43 bytes") << short_header << 0;
    QTest::newRow("voice of 14 bytes") << QByteArray("\xe0\x0e\x11") + QByteArray(11, 'v') << 0;
    QTest::newRow("voice of 15 bytes") << QByteArray("\xe0\x0f\x11") + QByteArray(12, 'v') << 1;
    QTest::newRow("a debug frame") << QByteArray("\xe0\x05\xf1\x41\x42", 5) << 1;
    QTest::newRow("lost") << QByteArray("\xe0\x03\x12", 3) << 1;
}

// A header or voice frame too short to read is dropped whole; any other
// frame runs the send path, which with no over running sends an end.
void TestDStar::modem_frames_checked()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, datagrams);
    FakeModem modem;
    Probe l(with_modem(modem));
    QVERIFY(l.link());
    QVERIFY(modem.write_frame(frame));
    QVERIFY(testenv::wait_until([&] { return l.read(&ProbeDStar::modem_seen) == 1; }));
    // A debug frame after it shows where the first one's datagram would be.
    QVERIFY(modem.write_frame(QByteArray("\xe0\x04\xf2\x00", 4)));
    QVERIFY(l.peer.wait_for("TXVO", datagrams + 1));
    QTest::qWait(50);
    QCOMPARE(l.sent().size(), datagrams + 1);
    for (const auto &d : l.sent()) {
        QCOMPARE(quint8(d.data[6]) & DStar::END_MARK, int(DStar::END_MARK));
    }
}

// A modem frame with no radio over running sends its end datagram but
// leaves the received stream alone: it goes on, with no second start.
void TestDStar::stray_modem_frame_keeps_received_stream()
{
    FakeModem modem;
    Probe l(with_modem(modem));
    QVERIFY(l.link());
    l.send_stream(0x0101, 1, 3, false);
    QVERIFY(l.voices_handled(3));
    QVERIFY(modem.write_frame(QByteArray("\xe0\x05\xf1\x41\x42", 5)));
    QVERIFY(l.peer.wait_for("TXVO"));
    QCOMPARE(l.snapshot().streamid, 0x0101u);
    l.send_stream(0x0101, 1, 3, true, 3);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QCOMPARE(l.records(Mode::RxStart), 1);
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }));
    QCOMPARE(l.read(&ProbeDStar::decoded).size(), 6);
}

// Every frame of a stream reaches the modem, one a tick, and its end too:
// playback waits for the modem, which has a frame more than the codec.
void TestDStar::modem_gets_every_frame_and_the_end()
{
    FakeModem modem;
    Probe l(with_modem(modem));
    QVERIFY(l.link());
    QVERIFY(testenv::wait_until([&] { return modem.configured(); }));
    l.send_stream(0x0202, 2, 8, true);
    QVERIFY(modem.wait_frames(MMDVM_DSTAR_EOT, 1));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }));
    const auto frames = dstar_frames(modem);
    QList<int> want{MMDVM_DSTAR_HEADER};
    for (int k = 0; k < 8; ++k) {
        want.append(MMDVM_DSTAR_DATA);
    }
    want.append(MMDVM_DSTAR_EOT);
    QCOMPARE(commands(frames), want);
    QCOMPARE(frames[0].data, DStar::modem_header(FIELDS));
    QCOMPARE(frames[0].data.mid(3, 3), QByteArray("\x40\x00\x00", 3));
    QCOMPARE(frames[3].data, DStar::modem_voice(voic(0x0202, 2, ambe(2, 2)).constData() + 7));
}

// A stream lost to the watchdog: one RxLost record, and the modem still
// gets the end of the radio transmission.
void TestDStar::lost_stream_ends_on_modem()
{
    FakeModem modem;
    Probe l(with_modem(modem));
    QVERIFY(l.link());
    l.send_stream(0x0303, 3, 3, false);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxLost; }));
    QVERIFY(modem.wait_frames(MMDVM_DSTAR_EOT, 1));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }));
    QCOMPARE(commands(dstar_frames(modem)),
             (QList<int>{MMDVM_DSTAR_HEADER, MMDVM_DSTAR_DATA, MMDVM_DSTAR_DATA, MMDVM_DSTAR_DATA,
                         MMDVM_DSTAR_EOT}));
    QCOMPARE(l.records(Mode::RxLost), 1);
    QCOMPARE(l.snapshot().streamid, 0u);
}

// A poll reply that turns RxEnd into Idle while the queue drains does not
// keep the receive tick running.
void TestDStar::poll_while_draining_stops_playback()
{
    Probe l;
    QVERIFY(l.link());
    l.send_stream(0x0404, 4, 20, true);
    l.peer.send("POLL");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
    QVERIFY(l.read(&ProbeDStar::queued_at_poll) > 0);
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }));
    QCOMPARE(l.read(&ProbeDStar::decoded).size(), 20);
}

// A to-modem queue that does not start with a frame is dropped, so
// playback still ends.
void TestDStar::broken_modem_queue_dropped()
{
    FakeModem modem;
    Probe l(with_modem(modem));
    QVERIFY(l.link());
    l.peer.send(QByteArray("RAWM\x01\x02\x03\x04", 8));
    l.send_stream(0x0505, 5, 1, true);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }));
    // The next stream reaches the modem whole.
    l.send_stream(0x0606, 6, 1, true);
    QVERIFY(modem.wait_frames(MMDVM_DSTAR_EOT, 1));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }));
    QCOMPARE(commands(dstar_frames(modem)),
             (QList<int>{MMDVM_DSTAR_HEADER, MMDVM_DSTAR_DATA, MMDVM_DSTAR_EOT}));
}

// A stream received during our over leaves the record on TxLocal, and its
// frames wait: they play, in order, once the over has ended.
void TestDStar::frames_received_while_transmitting_play_after()
{
    Probe l;
    QVERIFY(l.link());
    l.silent_source();
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("TXVO", 2));
    // Voice only: the stream begins while we transmit.
    l.send_stream(0x0707, 7, 5, true, 21);
    l.peer.send("NOOP");
    QVERIFY(l.voices_handled(5));
    l.sync();
    QVERIFY(l.peer.wait_for("TXVO", l.sent().size() + 3));
    QCOMPARE(l.snapshot().stream_state, int(Mode::TxLocal));
    QCOMPARE(l.held().size(), 5 * 9);
    QVERIFY(l.read(&ProbeDStar::decoded).isEmpty());
    l.call("toggle_tx", false);
    QVERIFY(l.over_sent());
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }));
    QList<QByteArray> want;
    for (int k = 0; k < 5; ++k) {
        want.append(ambe(7, quint16(21 + k)));
    }
    QCOMPARE(l.read(&ProbeDStar::decoded), want);
    for (const auto &u : l.updates) {
        QVERIFY(u.stream_state != Mode::RxStart && u.stream_state != Mode::RxEnd);
    }
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
}

// Held frames are bounded: the oldest make way for the newest.
void TestDStar::held_frames_bounded()
{
    Probe l;
    QVERIFY(l.link());
    l.silent_source();
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("TXVO"));
    const int frames = DStar::MAX_HELD_BYTES / 9 + 10;
    for (int k = 0; k < frames; ++k) {
        l.peer.send(voic(0x0808, k % 21, ambe(8, quint16(k))));
        if (k % 50 == 49) {
            QVERIFY(l.voices_handled(k + 1));
        }
    }
    QVERIFY(l.voices_handled(frames));
    const QByteArray held = l.held();
    QCOMPARE(held.size(), DStar::MAX_HELD_BYTES);
    QCOMPARE(held.left(9), ambe(8, 10));
    QCOMPARE(held.right(9), ambe(8, quint16(frames - 1)));
    l.call("toggle_tx", false);
}

// A stream that runs out during our over is not lost while the record
// carries the over (and its stream id): no RxLost, no stray end for the
// modem; its frames play after the over.
void TestDStar::lost_while_transmitting_keeps_tx_state()
{
    FakeModem modem;
    Probe l(with_modem(modem));
    QVERIFY(l.link());
    l.silent_source();
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("TXVO"));
    l.send_stream(0x0c0c, 12, 3, false, 21);
    QVERIFY(l.voices_handled(3));
    // Three times the watchdog's ticks of transmit frames.
    QVERIFY(l.peer.wait_for("TXVO", l.sent().size() + 3 * int(ProbeDStar::WATCHDOG)));
    QCOMPARE(l.snapshot().stream_state, int(Mode::TxLocal));
    QCOMPARE(l.records(Mode::RxLost), 0);
    QVERIFY(modem.frames(MMDVM_DSTAR_EOT).isEmpty());
    l.call("toggle_tx", false);
    QVERIFY(l.over_sent());
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }));
    QCOMPARE(l.read(&ProbeDStar::decoded).size(), 3);
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
}

// The over's end closes the capture its start opened, whatever the input
// source has become since.
void TestDStar::capture_closed_by_who_opened_it()
{
    if (!testaudio::available()) {
        QSKIP("needs the test session's PulseAudio (without a source nothing is captured)");
    }
    Probe l;
    QVERIFY(l.link());
    l.call("toggle_tx", true);
    l.sync();
    QVERIFY(l.ask(&ProbeDStar::capturing));
    l.silent_source();
    QVERIFY(l.peer.wait_for("TXVO"));
    l.call("toggle_tx", false);
    QVERIFY(l.over_sent());
    l.sync();
    QVERIFY(!l.ask(&ProbeDStar::capturing));
}

// A header repeated with the current id starts nothing new, and records
// after the end do not repeat it: one RxStart and one RxEnd per stream.
void TestDStar::one_record_per_event()
{
    Probe l;
    QVERIFY(l.link());
    for (int i = 0; i < 4; ++i) {
        l.peer.send(head(0x0909));
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.streamid == 0x0909; }));
    // A modem or dongle that reports in mid-stream repeats no event.
    l.call("mmdvm_connect_status", false);
    l.call("ambe_connect_status", false);
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ambe_version == "Connect failed"; }));
    l.send_stream(0x0909, 9, 3, true);
    l.call("mmdvm_connect_status", false);
    l.peer.send("NOOP");
    l.peer.send("NOOP");
    l.peer.send("POLL");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    QCOMPARE(l.records(Mode::RxStart), 1);
    QCOMPARE(l.records(Mode::RxEnd), 1);
    // The first record of the stream is its start, with its parties.
    for (const auto &u : l.updates) {
        if (u.streamid == 0x0909) {
            QCOMPARE(u.stream_state, int(Mode::RxStart));
            QCOMPARE(u.src, QString("K1ABC   "));
            QCOMPARE(u.gw2, QString("PROBE  A"));
            break;
        }
    }
    // The next stream is a new event.
    l.peer.send(head(0x0a0a));
    l.peer.send(ends(0x0a0a));
    QVERIFY(testenv::wait_until([&] { return l.records(Mode::RxEnd) == 2; }));
    QCOMPARE(l.records(Mode::RxStart), 2);
}

// The transmit level goes out once per datagram sent, not once more per
// tick.
void TestDStar::level_once_per_datagram()
{
    Probe l;
    QVERIFY(l.link());
    l.silent_source();
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("TXVO", 5));
    l.call("toggle_tx", false);
    QVERIFY(l.over_sent());
    l.sync();
    QCOMPARE(l.levels.size(), l.sent().size());
}

void TestDStar::long_datagram_cut()
{
    Probe l;
    QVERIFY(l.link());
    l.peer.send("SIZE" + QByteArray(296, 'x'));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_number != 0; }));
    QCOMPARE(int(l.snapshot().frame_number), ProbeDStar::MAX_DATAGRAM);
}

// A datagram to another port of the peer's address, with a number from
// the swappable random source; a second peer cannot take a port in use.
void TestDStar::login_port_and_random_value()
{
    auto login = FakePeer::on_free_loopback(20001);
    QVERIFY(login);
    QVERIFY(login->address() != QHostAddress(QHostAddress::LocalHost));
    QVERIFY(!FakePeer(login->address(), 20001).ok());
    auto other = FakePeer::on_free_loopback(20001);
    QVERIFY(other);
    QVERIFY(other->address() != login->address());
    Mode::set_random_source(forty_two);
    Probe::Options o;
    o.host = login->address();
    o.module = 'C';
    Probe l(o, 20001);
    QVERIFY(l.link());
    QVERIFY(login->wait_for("LOGIN"));
    Mode::set_random_source(nullptr);
    QCOMPARE(login->received().first().data, QByteArray("LOGIN42"));
    QCOMPARE(l.peer.address(), login->address());
    QCOMPARE(l.peer.count("LOGIN"), 0);
    QCOMPARE(other->received().size(), 0);
}

// The transmit stream id is never 0, and each over draws its own.
void TestDStar::tx_stream_id_drawn_per_over()
{
    g_draws = 0;
    Mode::set_random_source(ids_after_zero);
    Probe l;
    QVERIFY(l.link());
    l.silent_source();
    QList<quint16> ids;
    for (int over = 0; over < 2; ++over) {
        l.peer.clear();
        l.call("toggle_tx", true);
        QVERIFY(l.peer.wait_for("TXVO", 2));
        l.call("toggle_tx", false);
        QVERIFY(l.over_sent());
        const auto sent = l.sent();
        for (const auto &d : sent) {
            QCOMPARE(d.data.mid(4, 2), sent.first().data.mid(4, 2));
        }
        ids.append(quint16((quint8(sent.first().data[4]) << 8) | quint8(sent.first().data[5])));
    }
    Mode::set_random_source(nullptr);
    QCOMPARE(ids, (QList<quint16>{0x1234, 0x5678}));
}

// With a dongle each block of an over is encoded by it, its frames come
// back a while later and are what the over sends; received frames go to it
// and the blocks it returns play.
void TestDStar::over_and_stream_through_dongle()
{
    FakeDongle dongle(60);
    QVERIFY(dongle.ok());
    std::array<int16_t, 160> block{};
    block[3] = 1234;
    dongle.set_block(block);
    Probe::Options o;
    o.vocoder = dongle.port();
    Probe l(o);
    QVERIFY(l.link());
    QVERIFY(testenv::wait_until([&] { return dongle.configured(); }));
    QVERIFY(l.mode->get_hwtx());
    l.silent_source();
    l.call("toggle_tx", true);
    QVERIFY(l.peer.wait_for("TXVO", 4));
    l.call("toggle_tx", false);
    QVERIFY(l.over_sent());
    const auto sent = l.sent();
    // Every voice frame is the dongle's; the end carries none.
    for (qsizetype i = 0; i + 1 < sent.size(); ++i) {
        QCOMPARE(sent[i].data.mid(7, 9).toHex(), FakeDongle::FRAME.toHex());
    }
    QVERIFY(dongle.speech_packets() > sent.size() - 1);

    l.send_stream(0x0b0b, 11, 4, true);
    QVERIFY(testenv::wait_until([&] { return dongle.channel_frames().size() == 4; }));
    QVERIFY(testenv::wait_until([&] { return !l.rx_running(); }));
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(dongle.channel_frames().at(k), ambe(11, quint16(k)));
    }
}

CORVANTIS_GUILESS_TEST_MAIN(TestDStar)
#include "tst_dstar.moc"
