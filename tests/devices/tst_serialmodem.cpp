// SPDX-License-Identifier: GPL-3.0-or-later
// SerialModem against a fake modem on a pseudo-terminal.
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

#include "pty.h"
#include "serialmodem.h"
#include "testenv.h"

namespace {

// fromHex skips characters that are not hex digits, so the spaces are only for reading, and
// adjacent literals may join without one.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

// Settings as the controller passes them for a duplex DMR hotspot:
// RX 438.8 MHz, TX 431.2 MHz, TX delay 100 ms, levels in percent.
void configure(SerialModem &m, quint32 baud = 115200)
{
    // RX invert, TX invert, PTT invert, COS lockout, duplex: only TX invert sets a bit here,
    // because the 0x80 bit stands for simplex. The flags byte in both configurations below is
    // therefore 02.
    m.set_modem_flags(false, true, false, false, true);
    m.set_modem_params(baud, 438800000, 431200000, 100, 50.0F, 100.0F, 4, 75.0F, 50.0F, 100.0F,
                       0.0F, 25.0F, 60.0F, 50.0F, 20.0F);
}

// The frames written out by hand from the frame layouts for the settings
// above (438800000 = 80 8e 27 1a, 431200000 = 00 97 b3 19 little-endian;
// level bytes 50 % 80, 100 % ff, 75 % bf, 25 % 40, 60 % 99, 20 % 33).
const QByteArray VERSION_QUERY = hex("e0 03 00");
// Byte 1 is the whole length, 0x11 = 17. The RF level sits at byte 12, after the two four-byte
// frequencies, and is ff for 100 %.
const QByteArray FREQ = hex("e0 11 04 00 80 8e 27 1a 00 97 b3 19 ff 40 0e cf 19");
// 26 bytes (0x1a). Byte 3 holds the flags, byte 4 the modes, byte 5 the TX delay in tens of
// milliseconds (100 ms gives 0a) and byte 7 the RX level.
const QByteArray CONFIG_V1 = hex("e0 1a 02 02 02 0a 00 80 bf 01 00 80 80 ff 00 40"
                                 "80 80 99 04 80 00 00 00 33 05");
// 40 bytes (0x28). A second modes byte at index 5 moves the TX delay to index 6, so offsets from
// the protocol 1 layout do not carry over beyond byte 4.
const QByteArray CONFIG_V2 = hex("e0 28 02 02 02 00 0a 00 80 80 80 bf 80 ff 00 40"
                                 "99 33 80 00 00 00 00 04 00 00 05 00 00 01 00 80"
                                 "00 00 00 00 00 00 00 00");

// The length byte counts the start byte, itself and the command as well as the payload: 12 payload
// bytes give 0f, an empty payload gives 03. It is a single byte, so a payload may have at most 252
// bytes.
QByteArray frame(uint8_t command, const QByteArray &payload = {})
{
    QByteArray f;
    f.append(static_cast<char>(0xe0));
    f.append(static_cast<char>(payload.size() + 3));
    f.append(static_cast<char>(command));
    return f + payload;
}

// Version replies: protocol 1 carries its text from byte 4, protocol 2 from
// byte 23 (after its capability bytes and the modem's UDID).
QByteArray version_v1(const QByteArray &text)
{
    return frame(MMDVM_GET_VERSION, hex("01") + text);
}

// Three header bytes, the protocol number with two more bytes, and 17 filler bytes make 23, so the
// text starts at byte 23. With an empty text the reply is exactly 23 bytes long.
QByteArray version_v2(const QByteArray &text)
{
    return frame(MMDVM_GET_VERSION, hex("02 7f 00") + QByteArray(17, '\x5a') + text);
}

// A Qt message handler is a plain function and cannot capture a local list, so the test lends its
// list through this pointer. While it is null, messages are dropped.
QStringList *g_log = nullptr;
void collect(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (g_log) {
        g_log->append(msg);
    }
}

// A modem opened on a pty; the version query has been read off.
struct Modem {
    // Declared first and so destroyed last: the pseudo-terminal outlives the modem that has its
    // slave end open.
    Pty pty;
    std::unique_ptr<SerialModem> modem;
    std::unique_ptr<QSignalSpy> ready;
    std::unique_ptr<QSignalSpy> conn;
    std::unique_ptr<QSignalSpy> data;

    explicit Modem(const QString &mode = "DMR", quint32 baud = 115200)
    {
        modem = std::make_unique<SerialModem>(mode);
        configure(*modem, baud);
        // The spies are attached before the port is opened, because a signal emitted inside
        // connect_to_serial would otherwise be missed.
        ready = std::make_unique<QSignalSpy>(modem.get(), &SerialModem::modem_ready);
        conn = std::make_unique<QSignalSpy>(modem.get(), &SerialModem::connected);
        data = std::make_unique<QSignalSpy>(modem.get(), &SerialModem::modem_data_ready);
        modem->connect_to_serial(pty.slave_name());
    }
    // The modem goes first, while its spies and the pseudo-terminal still exist; plain member
    // order would destroy the spies before it.
    ~Modem() { modem.reset(); }
    // The constructor leaves the three query bytes unread. A test takes them off here before it
    // reads anything else, or they would stand in front of the next frame it compares.
    QByteArray query() { return pty.read_exactly(VERSION_QUERY.size(), 2000); }
    // Answers the version query and reads off the frequency and configuration.
    QByteArray answer_version(const QByteArray &reply, int config_size)
    {
        // A failed write returns an empty array, which fails the caller's comparison. Otherwise
        // the result is the frequency frame followed by the configuration: 17 + 26 = 43 bytes for
        // protocol 1, 17 + 40 = 57 for protocol 2.
        if (!pty.write(reply)) {
            return {};
        }
        return pty.read_exactly(FREQ.size() + config_size, 3000);
    }
    bool wait_for(QSignalSpy &spy, int count, int ms = 3000)
    {
        // Satisfied by at least this many signals; a test that needs an exact number compares the
        // count itself afterwards.
        return testenv::wait_until([&] { return spy.count() >= count; }, ms);
    }
};

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data fills the
// table for the test of the same name, which then runs once per row.
class TestSerialModem : public QObject
{
    Q_OBJECT

private slots:
    void open_line_settings_and_query_data();
    void open_line_settings_and_query();
    void open_failure_reports_at_once();
    void version_reply_configures_data();
    void version_reply_configures();
    void later_version_repeats_configuration();
    void ack_connects();
    void ack_and_nak_of_other_commands();
    void nak_of_config_reports_failure();
    void short_ack_reads_inside_frame();
    void short_version_replies_data();
    void short_version_replies();
    void frames_passed_whole_split_at_every_byte();
    void two_frames_two_ticks();
    void bad_length_resynchronises_data();
    void bad_length_resynchronises();
    void incomplete_frame_waits();
    void write_and_mode_frame();
    void level_and_time_bytes_data();
    void level_and_time_bytes();
    void modes_byte_by_name_data();
    void modes_byte_by_name();
    void flags_byte_data();
    void flags_byte();
    void device_lost_closes_once();
};

void TestSerialModem::open_line_settings_and_query_data()
{
    QTest::addColumn<quint32>("baud");
    // The u suffix makes the value a quint32; the type streamed into a row has to match its
    // column.
    QTest::newRow("115200") << 115200u;
    QTest::newRow("460800") << 460800u;
}

void TestSerialModem::open_line_settings_and_query()
{
    QFETCH(quint32, baud);
    Modem m("DMR", baud);
    QVERIFY(m.modem->is_open());
    QCOMPARE(m.query().toHex(' '), VERSION_QUERY.toHex(' '));
    QCOMPARE(m.ready->count(), 1);
    QCOMPARE(m.conn->count(), 0);
    // The query has been read already, so any byte arriving in these 60 ms would be configuration
    // sent too early.
    QVERIFY(m.pty.read(60).isEmpty());  // nothing else until the modem answers
    const Pty::LineSettings ls = m.pty.line_settings();
    QVERIFY(ls.valid);
    QCOMPARE(ls.output_baud, baud);
    QCOMPARE(ls.input_baud, baud);
    QCOMPARE(ls.data_bits, 8);
    QVERIFY(!ls.parity);
    QVERIFY(!ls.two_stop_bits);
    QVERIFY(!ls.rtscts);
}

void TestSerialModem::open_failure_reports_at_once()
{
    SerialModem modem("DMR");
    configure(modem);
    QSignalSpy ready(&modem, &SerialModem::modem_ready);
    QSignalSpy conn(&modem, &SerialModem::connected);
    modem.connect_to_serial("/dev/corvantis-no-such-port");
    // Checked without waiting: the failure has to be signalled before connect_to_serial returns.
    QCOMPARE(conn.count(), 1);
    QCOMPARE(conn.at(0).at(0).toBool(), false);
    QCOMPARE(ready.count(), 0);
    modem.write(hex("e0 03 01"));  // harmless
}

void TestSerialModem::version_reply_configures_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("config");
    QTest::newRow("protocol 1") << version_v1("MMDVM 20200901 (D-Star/DMR)") << 1
                                << "MMDVM 20200901 (D-Star/DMR)" << CONFIG_V1;
    QTest::newRow("protocol 2") << version_v2("MMDVM_HS v1.6.0") << 2 << "MMDVM_HS v1.6.0"
                                << CONFIG_V2;
}

void TestSerialModem::version_reply_configures()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, protocol);
    QFETCH(QString, text);
    QFETCH(QByteArray, config);
    Modem m;
    QCOMPARE(m.query(), VERSION_QUERY);
    QVERIFY(m.pty.write(reply));
    // The order matters as well as the content: the frequency frame comes before the
    // configuration.
    const QByteArray expected = FREQ + config;
    QCOMPARE(m.pty.read_exactly(expected.size(), 3000).toHex(' '), expected.toHex(' '));
    QCOMPARE(int(m.modem->get_protocol_version()), protocol);
    QCOMPARE(m.modem->get_mmdvm_version(), text);
    QCOMPARE(m.data->count(), 0);
    QCOMPARE(m.conn->count(), 0);  // until the modem acknowledges
}

// The two replies name different protocols, so the second configuration must change from 26 to 40
// bytes. The layout follows the latest reply, and so does the version text.
void TestSerialModem::later_version_repeats_configuration()
{
    Modem m;
    m.query();
    QCOMPARE(m.answer_version(version_v1("A"), CONFIG_V1.size()), FREQ + CONFIG_V1);
    QCOMPARE(m.answer_version(version_v2("B"), CONFIG_V2.size()), FREQ + CONFIG_V2);
    QCOMPARE(m.modem->get_mmdvm_version(), QString("B"));
}

void TestSerialModem::ack_connects()
{
    Modem m;
    m.query();
    QCOMPARE(m.answer_version(version_v1("MMDVM 1.0"), CONFIG_V1.size()), FREQ + CONFIG_V1);
    // 70 is the acknowledgement and the byte behind it the command acknowledged, here 02, the
    // configuration. Only this one reports the connection, and the frame is not passed on as data.
    QVERIFY(m.pty.write(hex("e0 04 70 02")));
    QVERIFY(m.wait_for(*m.conn, 1));
    QCOMPARE(m.conn->at(0).at(0).toBool(), true);
    QCOMPARE(m.modem->get_mmdvm_version(), QString("MMDVM 1.0"));
    QCOMPARE(m.data->count(), 0);
}

void TestSerialModem::ack_and_nak_of_other_commands()
{
    SerialModem modem("DMR");
    QSignalSpy conn(&modem, &SerialModem::connected);
    QSignalSpy data(&modem, &SerialModem::modem_data_ready);
    // No port is open: the bytes go straight into the receive buffer and process_modem is called
    // by hand in place of the poll timer. The frames are an ACK of 04, a NAK of 04 and an ACK of
    // 03; none concerns the configuration.
    modem.receive_serial(hex("e0 04 70 04") + hex("e0 05 7f 04 01") + hex("e0 04 70 03"));
    for (int i = 0; i < 4; ++i) {
        modem.process_modem();
    }
    QCOMPARE(conn.count(), 0);
    QCOMPARE(data.count(), 0);
}

void TestSerialModem::nak_of_config_reports_failure()
{
    Modem m;
    m.query();
    QCOMPARE(m.answer_version(version_v2("X"), CONFIG_V2.size()), FREQ + CONFIG_V2);
    // 7f is the refusal; byte 3 names the refused command, 02, and byte 4 carries the reason.
    QVERIFY(m.pty.write(hex("e0 05 7f 02 04")));
    QVERIFY(m.wait_for(*m.conn, 1));
    QCOMPARE(m.conn->at(0).at(0).toBool(), false);
    // Nothing is retried.
    QVERIFY(m.pty.read(100).isEmpty());
}

void TestSerialModem::short_ack_reads_inside_frame()
{
    // An ACK of length 3 has no command byte; the 02 behind it belongs to
    // no frame and must not be taken for one.
    SerialModem modem("DMR");
    QSignalSpy conn(&modem, &SerialModem::connected);
    // The frame ends after 70. Reading byte 3 from the buffer instead of from the frame would find
    // 02 and report a connection.
    modem.receive_serial(hex("e0 03 70 02 02 02"));
    for (int i = 0; i < 3; ++i) {
        modem.process_modem();
    }
    QCOMPARE(conn.count(), 0);
}

void TestSerialModem::short_version_replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("config_size");
    // version_v2 with no text has 23 bytes already, so the cut leaves it whole: the reply ends
    // exactly where the text would begin.
    QTest::newRow("protocol 2, 23 bytes") << version_v2("").left(23) << 2 << 40;
    QTest::newRow("protocol 2, 10 bytes") << hex("e0 0a 00 02 01 02 03 04 05 06") << 2 << 40;
    QTest::newRow("protocol 1, 4 bytes") << hex("e0 04 00 01") << 1 << 26;
    // With no protocol byte the version stays 0, and the 26-byte layout is sent as for protocol 1.
    QTest::newRow("no protocol byte") << hex("e0 03 00") << 0 << 26;
}

void TestSerialModem::short_version_replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, protocol);
    QFETCH(int, config_size);
    Modem m;
    m.query();
    // Bytes behind the reply must not be read into it.
    QVERIFY(m.pty.write(reply + hex("e0 04 99 41")));
    const QByteArray out = m.pty.read_exactly(FREQ.size() + config_size, 3000);
    QCOMPARE(out.size(), FREQ.size() + config_size);
    QCOMPARE(out.left(FREQ.size()), FREQ);
    QCOMPARE(int(m.modem->get_protocol_version()), protocol);
    QCOMPARE(m.modem->get_mmdvm_version(), QString());
    QVERIFY(m.wait_for(*m.data, 1));
    QCOMPARE(m.data->at(0).at(0).toByteArray(), hex("e0 04 99 41"));
}

void TestSerialModem::frames_passed_whole_split_at_every_byte()
{
    const QByteArray dstar = frame(MMDVM_DSTAR_DATA, hex("0102030405060708090a0b0c"));
    const QByteArray eot = frame(MMDVM_DSTAR_EOT);
    // Two stray bytes, a data frame, an ACK of the configuration and an end frame: 2 + 15 + 4 + 3
    // = 24 bytes. The stray bytes are skipped and the ACK is kept from the data signal, which
    // leaves two data signals and one connection.
    const QByteArray stream = hex("00 11") + dstar + hex("e0 04 70 02") + eot;
    // The end is included, so the 25 cuts cover an empty first piece and an empty second piece
    // too. Each cut gets a new modem, so no buffered bytes carry over.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        SerialModem modem("REF");
        QSignalSpy data(&modem, &SerialModem::modem_data_ready);
        QSignalSpy conn(&modem, &SerialModem::connected);
        modem.receive_serial(stream.left(cut));
        // This tick sees only the first piece. Whatever part of a frame it holds must stay
        // buffered until the rest arrives.
        modem.process_modem();
        modem.receive_serial(stream.mid(cut));
        for (int i = 0; i < 4; ++i) {
            modem.process_modem();
        }
        const QString where = QString("cut at %1").arg(cut);
        QVERIFY2(data.count() == 2, qPrintable(where));
        QCOMPARE(data.at(0).at(0).toByteArray(), dstar);
        QCOMPARE(data.at(1).at(0).toByteArray(), eot);
        QVERIFY2(conn.count() == 1, qPrintable(where));
    }
}

void TestSerialModem::two_frames_two_ticks()
{
    Modem m("YSF");
    m.query();
    const QByteArray a = frame(MMDVM_YSF_DATA, QByteArray(121, '\x33'));
    const QByteArray b = frame(MMDVM_YSF_LOST);
    // Both frames go out in one write, 124 and 3 bytes, so they can be buffered together and still
    // must be delivered on separate ticks.
    QVERIFY(m.pty.write(a + b));
    QVERIFY(m.wait_for(*m.data, 1));
    QCOMPARE(m.data->count(), 1);  // one frame per poll tick
    QVERIFY(m.wait_for(*m.data, 2));
    QCOMPARE(m.data->at(0).at(0).toByteArray(), a);
    QCOMPARE(m.data->at(1).at(0).toByteArray(), b);
}

void TestSerialModem::bad_length_resynchronises_data()
{
    QTest::addColumn<QByteArray>("junk");
    // A frame is at least 3 bytes long, so lengths 0 to 2 cannot be real. Trusting them could
    // stall the reader or shift it into the good frame behind; in the "length 1" row that frame's
    // start byte follows at once.
    QTest::newRow("length 0") << hex("e0 00 11");
    QTest::newRow("length 1") << hex("e0 01");
    QTest::newRow("length 2") << hex("e0 02 11");
    QTest::newRow("stray bytes") << hex("01 02 03");
    QTest::newRow("bad starts in a row") << hex("e0 00 e0 01 e0 02");
}

void TestSerialModem::bad_length_resynchronises()
{
    QFETCH(QByteArray, junk);
    SerialModem modem("M17");
    QSignalSpy data(&modem, &SerialModem::modem_data_ready);
    const QByteArray good = frame(MMDVM_M17_STREAM, QByteArray(48, '\x44'));
    modem.receive_serial(junk + good + frame(MMDVM_M17_EOT));
    // Four ticks for two frames: dropping the junk may use up no more than two of them.
    for (int i = 0; i < 4; ++i) {
        modem.process_modem();
    }
    QCOMPARE(data.count(), 2);
    QCOMPARE(data.at(0).at(0).toByteArray(), good);
    QCOMPARE(data.at(1).at(0).toByteArray(), frame(MMDVM_M17_EOT));
}

void TestSerialModem::incomplete_frame_waits()
{
    SerialModem modem("DMR");
    QSignalSpy data(&modem, &SerialModem::modem_data_ready);
    const QByteArray f = frame(MMDVM_DMR_DATA2, QByteArray(34, '\x55'));
    // The frame has 37 bytes, so 17 are missing. The three ticks must neither deliver nor discard
    // the first 20, and a single tick after the rest arrives delivers the frame.
    modem.receive_serial(f.left(20));
    for (int i = 0; i < 3; ++i) {
        modem.process_modem();
    }
    QCOMPARE(data.count(), 0);
    modem.receive_serial(f.mid(20));
    modem.process_modem();
    QCOMPARE(data.count(), 1);
    QCOMPARE(data.at(0).at(0).toByteArray(), f);
}

void TestSerialModem::write_and_mode_frame()
{
    Modem m;
    m.query();
    const QByteArray f = frame(MMDVM_DMR_DATA2, QByteArray(34, '\x66'));
    // No version reply has been given: writing and mode changes work as soon as the port is open.
    m.modem->write(f);
    QCOMPARE(m.pty.read_exactly(f.size(), 2000), f);
    m.modem->set_mode(MODE_DMR);
    QCOMPARE(m.pty.read_exactly(4, 2000).toHex(' '), QByteArray("e0 04 03 02"));
    m.modem->set_mode(MODE_IDLE);
    QCOMPARE(m.pty.read_exactly(4, 2000).toHex(' '), QByteArray("e0 04 03 00"));
}

void TestSerialModem::level_and_time_bytes_data()
{
    QTest::addColumn<float>("level");
    QTest::addColumn<int>("level_byte");
    QTest::newRow("0 %") << 0.0F << 0x00;
    // On a scale of 255, 50 % is 127.5 and rounds up to 128, while 75 % is 191.25 and rounds down
    // to 191.
    QTest::newRow("50 %") << 50.0F << 0x80;
    QTest::newRow("75 %") << 75.0F << 191;
    QTest::newRow("100 %") << 100.0F << 0xff;
    QTest::newRow("101 %") << 101.0F << 0xff;
    QTest::newRow("250 %") << 250.0F << 0xff;
    // Converting a float outside the target's range to an integer is undefined in C++, so these
    // rows need the limit applied before the conversion. NaN compares false with everything and
    // has to end up as 0 all the same.
    QTest::newRow("huge") << 1e30F << 0xff;
    QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << 0xff;
    QTest::newRow("-5 %") << -5.0F << 0x00;
    QTest::newRow("-1e30") << -1e30F << 0x00;
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0x00;
}

void TestSerialModem::level_and_time_bytes()
{
    QFETCH(float, level);
    QFETCH(int, level_byte);
    QCOMPARE(int(SerialModem::level_byte(level)), level_byte);

    // Time bytes: tens of milliseconds, saturating.
    QCOMPARE(int(SerialModem::time_byte(0)), 0);
    // Partial tens are cut off, not rounded: 99 ms gives 9.
    QCOMPARE(int(SerialModem::time_byte(99)), 9);
    QCOMPARE(int(SerialModem::time_byte(100)), 10);
    QCOMPARE(int(SerialModem::time_byte(2550)), 255);
    // 3000 / 10 is 300, which would wrap to 44 in a byte; it has to stop at 255.
    QCOMPARE(int(SerialModem::time_byte(3000)), 255);
    QCOMPARE(int(SerialModem::time_byte(0xffffffffu)), 255);
    // Offsets are signed and shifted by 128, so -128 to 127 fills the range 00 to ff.
    QCOMPARE(int(SerialModem::offset_byte(0)), 0x80);
    QCOMPARE(int(SerialModem::offset_byte(-128)), 0x00);
    QCOMPARE(int(SerialModem::offset_byte(127)), 0xff);

    // And where they land in the frames: RF level in the frequency frame,
    // RX level and TX delay in the configuration.
    SerialModem modem("DMR");
    modem.set_modem_flags(false, false, false, false, true);
    modem.set_modem_params(115200, 1, 2, 3000, level, level, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    // char may be signed; without the cast to uint8_t, ff would compare as -1.
    QCOMPARE(int(static_cast<uint8_t>(modem.freq_frame().at(12))), level_byte);
    // No version reply has been processed, so this is the 26-byte layout with the TX delay at byte
    // 5.
    const QByteArray c = modem.config_frame();
    QCOMPARE(int(static_cast<uint8_t>(c.at(7))), level_byte);
    QCOMPARE(int(static_cast<uint8_t>(c.at(5))), 255);
}

void TestSerialModem::modes_byte_by_name_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("modes");
    // Modes that share a modulation share a bit: REF, DCS and XRF give 01, YSF and FCS give 04.
    // The names are matched exactly, so lower case sets no bit, and neither does IAX.
    QTest::newRow("REF") << "REF" << 0x01;
    QTest::newRow("DCS") << "DCS" << 0x01;
    QTest::newRow("XRF") << "XRF" << 0x01;
    QTest::newRow("DMR") << "DMR" << 0x02;
    QTest::newRow("YSF") << "YSF" << 0x04;
    QTest::newRow("FCS") << "FCS" << 0x04;
    QTest::newRow("P25") << "P25" << 0x08;
    QTest::newRow("NXDN") << "NXDN" << 0x10;
    QTest::newRow("M17") << "M17" << 0x40;
    QTest::newRow("IAX") << "IAX" << 0x00;
    QTest::newRow("lower case") << "ref" << 0x00;
}

void TestSerialModem::modes_byte_by_name()
{
    QFETCH(QString, mode);
    QFETCH(int, modes);
    SerialModem modem(mode);
    configure(modem);
    QCOMPARE(int(static_cast<uint8_t>(modem.config_frame().at(4))), modes);
    // Processing a protocol 2 reply switches config_frame to the 40-byte layout. The modes stay at
    // byte 4, and the added byte 5 is 0 for each of these names.
    modem.receive_serial(version_v2(""));
    modem.process_modem();
    const QByteArray v2 = modem.config_frame();
    QCOMPARE(v2.size(), 40);
    QCOMPARE(int(static_cast<uint8_t>(v2.at(4))), modes);
    QCOMPARE(int(v2.at(5)), 0);
}

void TestSerialModem::flags_byte_data()
{
    QTest::addColumn<bool>("rxInvert");
    QTest::addColumn<bool>("txInvert");
    QTest::addColumn<bool>("pttInvert");
    QTest::addColumn<bool>("cos");
    QTest::addColumn<bool>("duplex");
    QTest::addColumn<int>("flags");
    QTest::newRow("controller duplex") << false << true << false << false << true << 0x02;
    // 0x82 is TX invert (02) plus the simplex bit (80), which is set when duplex is false.
    QTest::newRow("controller simplex") << false << true << false << false << false << 0x82;
    QTest::newRow("rx invert") << true << false << false << false << true << 0x01;
    QTest::newRow("ptt invert") << false << false << true << false << true << 0x04;
    QTest::newRow("cos lockout") << false << false << false << true << true << 0x20;
    // 01 + 02 + 04 + 20 + 80 = a7.
    QTest::newRow("all") << true << true << true << true << false << 0xa7;
}

void TestSerialModem::flags_byte()
{
    QFETCH(bool, rxInvert);
    QFETCH(bool, txInvert);
    QFETCH(bool, pttInvert);
    QFETCH(bool, cos);
    QFETCH(bool, duplex);
    QFETCH(int, flags);
    SerialModem modem("DMR");
    modem.set_modem_flags(rxInvert, txInvert, pttInvert, cos, duplex);
    QCOMPARE(int(static_cast<uint8_t>(modem.config_frame().at(3))), flags);
}

void TestSerialModem::device_lost_closes_once()
{
    QStringList log;
    g_log = &log;
    // Installed before the modem is made and restored after it is destroyed, so a message from its
    // destructor is counted too.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    {
        auto m = std::make_unique<Modem>();
        m->query();
        // Closing the master end hangs up the slave, which the modem sees as an unplugged device.
        m->pty.close_master();
        QVERIFY(testenv::wait_until([&] { return !m->modem->is_open(); }, 3000));
        // Time for further polls, followed by a write to the closed port: either would add a
        // second message if the loss were handled more than once.
        QTest::qWait(100);
        m->modem->write(hex("e0 03 01"));
    }
    qInstallMessageHandler(previous);
    // Cleared only once the handler is out of use, and before the local list goes out of scope.
    g_log = nullptr;
    QCOMPARE(log.filter("device lost").size(), 1);
}

// The Q_OBJECT class is defined in a .cpp file, so its moc code has to be included after it;
// without that the meta-object that lists the test slots would be undefined.
CORVANTIS_GUILESS_TEST_MAIN(TestSerialModem)
#include "tst_serialmodem.moc"
