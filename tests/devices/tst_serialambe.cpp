// SPDX-License-Identifier: GPL-3.0-or-later
// SerialAMBE against a fake dongle on a pseudo-terminal.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <array>
#include <memory>
#include <unistd.h>

#include "fakedevices.h"
#include "pty.h"
#include "serialambe.h"
#include "testenv.h"

namespace {

QByteArray hex(const char *h)
{
    // fromHex skips characters that are not hex digits, so the spacing in the literals is free:
    // "6100020 70a00" gives 61 00 02 07 0a 00.
    return QByteArray::fromHex(QByteArray(h));
}

// Packets as the dongle documentation gives them, written out independently.
const QByteArray PARITY_OFF = hex("61 00 04 00 3f 00 2f 14");
const QByteArray PRODID_QUERY = hex("6100010030");
const QByteArray VERSION_QUERY = hex("6100010031");
const QByteArray RATE_DMR = hex("61 00 0d 00 0a 04 31 07 54 24 00 00 00 00 00 6f 48");
const QByteArray RATE_AMBE2450 = hex("61 00 0d 00 0a 04 31 07 54 00 00 00 00 00 00 70 31");
const QByteArray RATE_DSTAR = hex("61 00 0d 00 0a 01 30 07 63 40 00 00 00 00 00 00 48");
const QByteArray DV_START = hex("0500180001");

// Same shape as the accepted rate reply but with a last byte of 1 instead of 0, which the driver
// must report as connected(false).
const QByteArray RATE_REFUSED = hex("610002000a01");
// The replies (RATE_OK, PARITY_OK, PRODID_REPLY, VERSION_REPLY, channel and
// speech packets) are the fake dongle's.
using namespace dongle_packets;

// 160 samples: a ramp through the whole signed range, with -2 at index 1.
std::array<int16_t, 160> test_block()
{
    std::array<int16_t, 160> b{};
    for (int i = 0; i < 160; ++i) {
        // The ramp runs from -32768 at index 0 to 159 * 409 - 32768 = 32263 at index 159, so it
        // fits int16_t but stops short of the maximum.
        b[static_cast<std::size_t>(i)] = static_cast<int16_t>(i * 409 - 32768);
    }
    // -2 is ff fe, two different bytes, so a swapped byte order shows up at once.
    b[1] = -2;
    // Puts in the largest value, which the ramp does not reach.
    b[2] = 32767;
    return b;
}

// Rate packet expected for each protocol name, and the frame length it sets.
struct RateCase {
    QByteArray rate;
    int framelen;
};

RateCase rate_for(const QString &mode)
{
    if (mode == "DMR") {
        return {RATE_DMR, 9};
    }
    if (mode == "YSF" || mode == "NXDN") {
        return {RATE_AMBE2450, 7};
    }
    // The fallback covers the D-STAR names REF, XRF and DCS, and also IAX and an empty mode.
    return {RATE_DSTAR, 9};
}

// The port list entry a pty would have if it carried a description.
SerialPortEntry entry_for(const QString &port, const QString &description)
{
    SerialPortEntry e;
    // For a pty such as /dev/pts/3 the name is just "3"; the full path is kept in location, which
    // is what the tests pass to connect_to_serial.
    e.name = port.section('/', -1);
    e.location = port;
    e.description = description;
    return e;
}

// Collects debug lines, to count what the driver reports.
QStringList *g_log = nullptr;
// A Qt message handler is a plain function and cannot capture, so it reaches the list through
// g_log. Lines that arrive while g_log is null are dropped.
void collect(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (g_log) {
        g_log->append(msg);
    }
}

} // namespace

class TestSerialAmbe : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and data row, even when a check failed and
    // returned early, so a fake port list cannot leak into the next test.
    void cleanup() { serial_io::set_port_list_override({}); }

    void discover_lists_ports();
    void config_packets_in_order_data();
    void config_packets_in_order();
    void config_packets_spaced();
    void not_opened_for_p25_m17_or_no_port_data();
    void not_opened_for_p25_m17_or_no_port();
    void open_failure_reports_at_once();
    void port_dump_on_stderr();
    void dvdongle_config_and_decode();
    void control_replies();
    void rate_refused();
    void replies_split_at_every_byte();
    void malformed_and_short_replies_data();
    void malformed_and_short_replies();
    void channel_packets_sized_by_rate_data();
    void channel_packets_sized_by_rate();
    void speech_packet_bytes();
    void round_trip_through_dongle();
    void data_ready_for_every_frame();
    void late_speech_after_clear_does_not_block();
    void clear_queue_keeps_framing();
    void device_lost_closes_once();
};

// A driver opened on a pty, with the configuration already read off.
struct Dongle {
    // Declared before the driver so that it also outlives it in the default destruction order.
    Pty pty;
    std::unique_ptr<SerialAMBE> ambe;
    QByteArray config;

    explicit Dongle(const QString &mode)
    {
        ambe = std::make_unique<SerialAMBE>(mode);
        // Returns after the set-up packets have been sent, pauses included; building a Dongle
        // therefore takes a few tenths of a second.
        ambe->connect_to_serial(pty.slave_name());
        // For DMR this is 8 + 5 + 5 + 17 = 35 bytes. Reading them off here means that a test's
        // next read starts with the packet it provoked itself.
        const int want = PARITY_OFF.size() + PRODID_QUERY.size() + VERSION_QUERY.size() +
                         rate_for(mode).rate.size();
        config = pty.read_exactly(want, 2000);
    }
    ~Dongle() { ambe.reset(); }  // the port closes before the master
    bool wait_for(QSignalSpy &spy, int count, int ms = 2000)
    {
        // Stops at count or more, so a test that needs an exact number compares spy.count() again
        // afterwards.
        return testenv::wait_until([&] { return spy.count() >= count; }, ms);
    }
};

void TestSerialAmbe::discover_lists_ports()
{
    serial_io::set_port_list_override([] {
        SerialPortEntry a;
        a.name = "ttyUSB0";
        a.location = "/dev/ttyUSB0";
        a.description = "DV Dongle";
        SerialPortEntry b;
        b.name = "ttyACM1";
        b.location = "/dev/ttyACM1";
        return QList<SerialPortEntry>{a, b};
    });
    const auto devices = SerialAMBE::discover_devices();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices.value("/dev/ttyUSB0"), QString("DV Dongle:/dev/ttyUSB0"));
    // An empty description still leaves the colon in front of the path.
    QCOMPARE(devices.value("/dev/ttyACM1"), QString(":/dev/ttyACM1"));

    // The real list works too (whatever the machine has).
    serial_io::set_port_list_override({});
    const auto real = SerialAMBE::discover_devices();
    // The machine may have no ports, in which case the loop checks nothing; otherwise the text
    // must end in the path used as key.
    for (auto it = real.cbegin(); it != real.cend(); ++it) {
        QVERIFY(it.value().endsWith(":" + it.key()));
    }
}

void TestSerialAmbe::config_packets_in_order_data()
{
    QTest::addColumn<QString>("mode");
    for (const char *m : {"REF", "XRF", "DCS", "DMR", "YSF", "NXDN", "IAX", ""}) {
        // The empty mode needs a row name of its own, since its text cannot serve as one.
        QTest::newRow(*m ? m : "empty") << QString(m);
    }
}

void TestSerialAmbe::config_packets_in_order()
{
    QFETCH(QString, mode);
    Pty pty;
    QVERIFY(pty.ok());
    SerialAMBE ambe(mode);
    QSignalSpy ready(&ambe, &SerialAMBE::ambedev_ready);
    QSignalSpy conn(&ambe, &SerialAMBE::connected);
    ambe.connect_to_serial(pty.slave_name());
    QVERIFY(ambe.is_open());
    // Emitted inside connect_to_serial: no events are processed between the call and this check.
    // The ready signal means the port is open and the packets are sent, not that the dongle has
    // answered.
    QCOMPARE(ready.count(), 1);
    QCOMPARE(conn.count(), 0);  // the rate reply is still to come

    const RateCase rc = rate_for(mode);
    const QByteArray expected = PARITY_OFF + PRODID_QUERY + VERSION_QUERY + rc.rate;
    QCOMPARE(pty.read_exactly(expected.size(), 2000).toHex(' '), expected.toHex(' '));
    // Nothing may follow the rate packet; an extra or repeated packet would show up here.
    QVERIFY(pty.read(50).isEmpty());
    QCOMPARE(int(ambe.frame_length()), rc.framelen);

    const Pty::LineSettings ls = pty.line_settings();
    QVERIFY(ls.valid);
    QCOMPARE(ls.output_baud, 460800u);
    QCOMPARE(ls.input_baud, 460800u);
    QCOMPARE(ls.data_bits, 8);
    QVERIFY(!ls.parity);
    QVERIFY(!ls.two_stop_bits);
    QVERIFY(ls.rtscts);
}

void TestSerialAmbe::config_packets_spaced()
{
    // The driver runs on a thread of its own, as under a mode, so the test
    // can time when each packet arrives.
    Pty pty;
    QThread worker;
    auto *ambe = new SerialAMBE("DMR");
    ambe->moveToThread(&worker);
    // The driver belongs to the worker thread, so it is deleted there when the thread finishes and
    // not from the test's thread.
    connect(&worker, &QThread::finished, ambe, &QObject::deleteLater);
    worker.start();
    const QString port = pty.slave_name();
    QElapsedTimer clock;
    clock.start();
    // Posts the call to the worker and returns at once. Called directly, connect_to_serial would
    // hold this thread through its pauses and the packets would be read in one go afterwards.
    QMetaObject::invokeMethod(ambe, [ambe, port] { ambe->connect_to_serial(port); });

    const QList<QByteArray> packets = {PARITY_OFF, PRODID_QUERY, VERSION_QUERY, RATE_DMR};
    QList<qint64> arrived;
    for (const QByteArray &p : packets) {
        // Reading exactly one packet at a time ties each recorded time to one packet. The clock
        // started before the call was posted, so a recorded time can be late but not early.
        QCOMPARE(pty.read_exactly(p.size(), 3000).toHex(' '), p.toHex(' '));
        arrived.append(clock.elapsed());
    }
    worker.quit();
    worker.wait();
    // Packet i cannot arrive before i pauses of 100 ms have passed, however
    // late the reader is; the gaps are checked loosely, as a late read
    // shortens the next one.
    for (int i = 1; i < arrived.size(); ++i) {
        const qint64 gap = arrived[i] - arrived[i - 1];
        const QString what = QString("packet %1 at %2 ms, gap %3 ms").arg(i).arg(arrived[i]).arg(gap);
        // The rate packet is number 3, so it may not arrive before 298 ms; the 2 ms allow for
        // timer rounding.
        QVERIFY2(arrived[i] >= 100 * i - 2, qPrintable(what));
        // If packet 1 is read 30 ms late, the gap to packet 2 shrinks to about 70 ms, which still
        // passes.
        QVERIFY2(gap >= 50 && gap < 1000, qPrintable(what));
    }
}

void TestSerialAmbe::not_opened_for_p25_m17_or_no_port_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("with_port");
    QTest::newRow("P25") << "P25" << true;
    QTest::newRow("M17") << "M17" << true;
    QTest::newRow("no port") << "DMR" << false;
}

void TestSerialAmbe::not_opened_for_p25_m17_or_no_port()
{
    QFETCH(QString, mode);
    QFETCH(bool, with_port);
    Pty pty;
    SerialAMBE ambe(mode);
    QSignalSpy ready(&ambe, &SerialAMBE::ambedev_ready);
    QSignalSpy conn(&ambe, &SerialAMBE::connected);
    // An empty name stands for no device chosen. The pty exists in that row too, but its name is
    // not handed over.
    ambe.connect_to_serial(with_port ? pty.slave_name() : QString());
    QVERIFY(!ambe.is_open());
    QVERIFY(pty.read(100).isEmpty());
    // Counts cannot be negative, so a sum of 0 means that neither signal came. A skipped device is
    // silent, unlike one that fails to open, which emits connected(false).
    QCOMPARE(ready.count() + conn.count(), 0);
}

void TestSerialAmbe::open_failure_reports_at_once()
{
    SerialAMBE ambe("DMR");
    QSignalSpy ready(&ambe, &SerialAMBE::ambedev_ready);
    QSignalSpy conn(&ambe, &SerialAMBE::connected);
    ambe.connect_to_serial("/dev/corvantis-no-such-port");
    QCOMPARE(conn.count(), 1);  // synchronously, before connect_to_serial returns
    QCOMPARE(conn.at(0).at(0).toBool(), false);
    QCOMPARE(ready.count(), 0);
    QVERIFY(!ambe.is_open());
    unsigned char frame[9] = {};
    ambe.decode(frame);  // writing to a port that never opened is harmless
    QVERIFY(!ambe.get_ambe(frame));
}

void TestSerialAmbe::port_dump_on_stderr()
{
    Pty pty;
    const QString port = pty.slave_name();
    SerialPortEntry e = entry_for(port, "USB Dongle");
    // The expected text below shows this as 403: hexadecimal without prefix or leading zero.
    e.vendor_id = 0x0403;
    e.product_id = 0x6015;
    serial_io::set_port_list_override([e] { return QList<SerialPortEntry>{e}; });
    QTemporaryFile capture;
    QVERIFY(capture.open());
    // Empties the stdio buffer first, so that text from before the switch goes to the real stderr
    // and not into the capture.
    fflush(stderr);
    // Keeps a second descriptor for the real stderr, needed to put it back. The switch is made at
    // descriptor level, so it catches output however the driver writes it.
    const int saved = dup(2);
    dup2(capture.handle(), 2);
    {
        // The inner block destroys the driver while the capture is still on, so anything it prints
        // on closing goes to the file too.
        SerialAMBE ambe("REF");
        ambe.connect_to_serial(port);
    }
    // Must come before descriptor 2 is restored, or buffered lines of the dump would end up on the
    // real stderr.
    fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    // Descriptor 2 shared its file offset with the capture, which now stands at the end of the
    // text; reading starts from the beginning.
    capture.seek(0);
    const QString text = QString::fromLocal8Bit(capture.readAll());
    // Both Port and Location show the full path, although the entry's name is just its last part.
    // Manufacturer and serial number are left unset in the entry and print as N/A.
    const QString expected = "Port: " + port + "\nLocation: " + port +
                             "\nDescription: USB Dongle\nManufacturer: N/A\nSerial number: N/A\n"
                             "Vendor Identifier: 403\nProduct Identifier: 6015\n";
    QVERIFY2(text.contains(expected), qPrintable(text));
}

void TestSerialAmbe::dvdongle_config_and_decode()
{
    Pty pty;
    const QString port = pty.slave_name();
    // The description in the port list selects the other packet format: the mode is REF, which on
    // a port without this text gets the four usual packets.
    const SerialPortEntry e = entry_for(port, "DV Dongle");
    serial_io::set_port_list_override([e] { return QList<SerialPortEntry>{e}; });
    SerialAMBE ambe("REF");
    QSignalSpy ready(&ambe, &SerialAMBE::ambedev_ready);
    QSignalSpy data(&ambe, &SerialAMBE::data_ready);
    QElapsedTimer clock;
    clock.start();
    ambe.connect_to_serial(port);
    // The usual set-up has three pauses of 100 ms, so finishing below 250 ms shows that it was not
    // run.
    QVERIFY(clock.elapsed() < 250);  // no queries, no pauses
    QCOMPARE(ambe.get_ambe_description(), QString("DV Dongle"));
    QCOMPARE(ready.count(), 1);
    // The start packet is the whole set-up here; parity, queries and rate are not sent.
    QCOMPARE(pty.read(200).toHex(' '), DV_START.toHex(' '));
    const Pty::LineSettings ls = pty.line_settings();
    QCOMPARE(ls.output_baud, 230400u);
    QVERIFY(!ls.rtscts);

    const QByteArray frame = hex("0102030405060708 09");
    ambe.decode(reinterpret_cast<const unsigned char *>(frame.constData()));
    // One decode request is two packets: 24 header bytes, the 9-byte frame and 17 zeros make 50,
    // then 2 header bytes and 320 zeros make 322, in all 372 bytes.
    const QByteArray request = hex("32 a0 ec 13 00 00 30 10 01 00 00 00 30 42 48 00 00 00 00 00 00 00 ff 00") + frame +
                               QByteArray(17, '\0') + hex("4281") + QByteArray(320, '\0');
    QCOMPARE(pty.read_exactly(request.size(), 2000).toHex(' '), request.toHex(' '));

    // Replies are recognised and taken whole, split or not; they carry
    // nothing the modes read.
    const QByteArray replies = hex("4281") + QByteArray(320, '\x11') + hex("32a0ec13") +
                               QByteArray(46, '\x22');
    // A stray ff comes first and must be skipped. The cut after 100 bytes falls inside the
    // 322-byte packet, so the driver has to keep the part and join it with the next write.
    QVERIFY(pty.write(hex("ff") + replies.left(100)));
    QVERIFY(pty.write(replies.mid(100)));
    // Two replies give two data_ready signals, although the calls below find no frame and no block
    // to fetch.
    QVERIFY(testenv::wait_until([&] { return data.count() >= 2; }, 2000));
    unsigned char out[9];
    QVERIFY(!ambe.get_ambe(out));
    int16_t block[160];
    QVERIFY(!ambe.get_audio(block));
}

void TestSerialAmbe::control_replies()
{
    Dongle d("DMR");
    QSignalSpy conn(d.ambe.get(), &SerialAMBE::connected);
    // Two control replies in one read and the rest in another.
    QVERIFY(d.pty.write(PARITY_OK + PRODID_REPLY));
    // The rate reply is the last one, and it is this reply that brings connected(true); the
    // product and version texts are therefore already stored when the signal arrives.
    QVERIFY(d.pty.write(VERSION_REPLY + RATE_OK));
    QVERIFY(d.wait_for(conn, 1));
    QCOMPARE(conn.at(0).at(0).toBool(), true);
    QCOMPARE(d.ambe->get_ambe_prodid(), QString("AMBE3000R"));
    QCOMPARE(d.ambe->get_ambe_verstring(), QString("V120.E100.XXXX"));
    // The description comes from the port list and not from the dongle's replies, and this pty has
    // none there.
    QCOMPARE(d.ambe->get_ambe_description(), QString());
}

void TestSerialAmbe::rate_refused()
{
    Dongle d("YSF");
    QSignalSpy conn(d.ambe.get(), &SerialAMBE::connected);
    QVERIFY(d.pty.write(RATE_REFUSED));
    QVERIFY(d.wait_for(conn, 1));
    QCOMPARE(conn.at(0).at(0).toBool(), false);
    // The driver keeps running: a later frame still comes through.
    QSignalSpy data(d.ambe.get(), &SerialAMBE::data_ready);
    // YSF frames have 7 bytes; a 9-byte frame would not match the rate and would be dropped.
    QVERIFY(d.pty.write(channel_reply(hex("a1a2a3a4a5a6a7"))));
    QVERIFY(d.wait_for(data, 1));
}

void TestSerialAmbe::replies_split_at_every_byte()
{
    const QByteArray frame1 = hex("0011223344556677 88");
    const QByteArray frame2 = hex("f0e1d2c3b4a59687 78");
    const auto block = test_block();
    // Mixes the reply kinds, with two stray bytes in front and a speech block between the two
    // frames, so that a cut falls once at each position in and between packets.
    const QByteArray stream = hex("ff00") + PARITY_OK + PRODID_REPLY + channel_reply(frame1) +
                              speech_reply(block) + VERSION_REPLY + RATE_OK +
                              channel_reply(frame2);
    // The first and last cuts leave one half empty, so empty input must be harmless too.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        SerialAMBE ambe("DMR");
        QSignalSpy conn(&ambe, &SerialAMBE::connected);
        QSignalSpy data(&ambe, &SerialAMBE::data_ready);
        // The bytes go straight into the parser; no port is opened, so there are no pauses and the
        // many cuts run fast.
        ambe.receive_serial(stream.left(cut));
        ambe.receive_serial(stream.mid(cut));
        const QString where = QString("cut at %1").arg(cut);
        QVERIFY2(conn.count() == 1 && conn.at(0).at(0).toBool(), qPrintable(where));
        // Three packets carry data, but the speech block does not raise data_ready; the signal
        // counts encoded frames.
        QVERIFY2(data.count() == 2, qPrintable(where));
        QCOMPARE(ambe.get_ambe_prodid(), QString("AMBE3000R"));
        QCOMPARE(ambe.get_ambe_verstring(), QString("V120.E100.XXXX"));
        unsigned char out[9];
        // Frames and speech wait in separate queues: both frames can be taken, oldest first, while
        // the block received between them is still unread.
        QVERIFY(ambe.get_ambe(out));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 9), frame1);
        QVERIFY(ambe.get_ambe(out));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 9), frame2);
        QVERIFY(!ambe.get_ambe(out));
        std::array<int16_t, 160> got{};
        QVERIFY(ambe.get_audio(got.data()));
        QVERIFY2(got == block, qPrintable(where));
        QVERIFY(!ambe.get_audio(got.data()));
    }
    // One byte at a time.
    SerialAMBE ambe("DMR");
    QSignalSpy data(&ambe, &SerialAMBE::data_ready);
    for (char c : stream) {
        ambe.receive_serial(QByteArray(1, c));
    }
    QCOMPARE(data.count(), 2);
}

void TestSerialAmbe::malformed_and_short_replies_data()
{
    // Each row: bytes that must yield nothing, then a good frame that must
    // still come through.
    QTest::addColumn<QByteArray>("junk");
    QTest::newRow("stray bytes") << hex("00ff1234");
    // The length of 2 fits the two bytes that follow; it is the type byte 07 that must be
    // rejected.
    QTest::newRow("bad type") << hex("6100020 70a00");
    QTest::newRow("length zero") << hex("61000000");
    // The claimed length is 65535, and the 0x61 bytes behind it look like starts that claim 0x6161
    // or 0x6100. A parser that waited for any of these lengths would not deliver the good frame.
    QTest::newRow("length too large") << hex("61ffff01") + QByteArray(20, '\x61');
    // The length 5 is consistent with the bytes sent, but a 9-byte frame needs 2 + 9 = 11, which
    // is 0b.
    QTest::newRow("channel too short") << hex("61000501014801 0203");
    QTest::newRow("channel too long") << hex("61000d010148") + QByteArray(11, '\x05');
    QTest::newRow("channel wrong field") << hex("61000b010248") + QByteArray(9, '\x05');
    QTest::newRow("speech too short") << hex("61000a0200a0") + QByteArray(8, '\x05');
    // The size is right, 0x142 = 322 = 2 + 320, but the count says 0x50 = 80 samples where a block
    // has 160 (a0).
    QTest::newRow("speech wrong count") << hex("61014202 0050") + QByteArray(320, '\x05');
    QTest::newRow("prodid without text") << hex("6100010030");
    // Without the status byte there is no verdict, so connected must not be emitted in either
    // form.
    QTest::newRow("rate without status") << hex("610001000a");
    QTest::newRow("unknown control") << hex("61000300 77 0102");
}

void TestSerialAmbe::malformed_and_short_replies()
{
    QFETCH(QByteArray, junk);
    SerialAMBE ambe("DMR");
    QSignalSpy conn(&ambe, &SerialAMBE::connected);
    QSignalSpy data(&ambe, &SerialAMBE::data_ready);
    const QByteArray frame = hex("1122334455667788 99");
    // Whole, and with the junk cut short just before the good packet.
    ambe.receive_serial(junk + channel_reply(frame));
    // Holds for the truncated rate reply above all: taking its missing status for success or
    // failure would emit connected.
    QCOMPARE(conn.count(), 0);
    QCOMPARE(data.count(), 1);
    unsigned char out[9];
    QVERIFY(ambe.get_ambe(out));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 9), frame);
    QVERIFY(!ambe.get_ambe(out));
    int16_t block[160];
    QVERIFY(!ambe.get_audio(block));
    // The product query itself has the form of a reply without text, so an echo of it must not set
    // a product name.
    QCOMPARE(ambe.get_ambe_prodid(), QString());
}

void TestSerialAmbe::channel_packets_sized_by_rate_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("DMR") << "DMR" << hex("61000b010148");
    QTest::newRow("REF") << "REF" << hex("61000b010148");
    QTest::newRow("DCS") << "DCS" << hex("61000b010148");
    // The length field counts what follows the 4-byte start: 2 + 7 = 9 here, against 2 + 9 = 11
    // (0b) for the 9-byte frames.
    QTest::newRow("YSF") << "YSF" << hex("610009010131");
    QTest::newRow("NXDN") << "NXDN" << hex("610009010131");
}

void TestSerialAmbe::channel_packets_sized_by_rate()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, header);
    Dongle d(mode);
    // Nine bytes, cut to 7 for YSF and NXDN, so the driver's own frame length decides what is
    // expected on the wire.
    const QByteArray frame = hex("c1c2c3c4c5c6c7c8c9").left(d.ambe->frame_length());
    d.ambe->decode(reinterpret_cast<const unsigned char *>(frame.constData()));
    const QByteArray expected = header + frame;
    QCOMPARE(d.pty.read_exactly(expected.size(), 2000).toHex(' '), expected.toHex(' '));
    QVERIFY(d.pty.read(50).isEmpty());
}

void TestSerialAmbe::speech_packet_bytes()
{
    Dongle d("REF");
    const auto block = test_block();
    d.ambe->encode(block.data());
    // 7 header bytes and 160 samples of 2 bytes make 327.
    const QByteArray got = d.pty.read_exactly(327, 2000);
    QCOMPARE(got.size(), 327);
    // The length 0x143 is 323 = 3 + 320, one more than in the dongle's speech reply, because the
    // request carries the extra byte 40.
    QCOMPARE(got.left(7).toHex(' '), hex("61014302400 0a0").toHex(' '));
    QCOMPARE(got.mid(9, 2).toHex(' '), hex("fffe").toHex(' '));  // sample 1 is -2
    QCOMPARE(got.mid(11, 2).toHex(' '), hex("7fff").toHex(' '));
    QCOMPARE(got.mid(7, 2).toHex(' '), hex("8000").toHex(' '));  // -32768
    // The samples start at byte 7 in the request and at byte 6 in the reply; from there on both
    // must agree, high byte first.
    QCOMPARE(got.mid(7), speech_reply(block).mid(6));
}

void TestSerialAmbe::round_trip_through_dongle()
{
    // The fake dongle answers a decode request with a block and an encode
    // request with a frame, as a real one does.
    Dongle d("YSF");
    QSignalSpy data(d.ambe.get(), &SerialAMBE::data_ready);
    const QByteArray frame = hex("0a0b0c0d0e0f10");
    const auto block = test_block();

    d.ambe->decode(reinterpret_cast<const unsigned char *>(frame.constData()));
    // The request is 6 header bytes and the 7-byte frame.
    const QByteArray request = d.pty.read_exactly(13, 2000);
    QCOMPARE(request.mid(6), frame);
    QVERIFY(d.pty.write(speech_reply(block)));
    std::array<int16_t, 160> got{};
    // Polls get_audio itself, as speech gives no signal to wait for. The call that succeeds also
    // takes the block out of the queue and into got.
    QVERIFY(testenv::wait_until([&] { return d.ambe->get_audio(got.data()); }, 2000));
    QVERIFY(got == block);

    d.ambe->encode(block.data());
    const QByteArray speech = d.pty.read_exactly(327, 2000);
    QCOMPARE(speech.size(), 327);
    QVERIFY(d.pty.write(channel_reply(frame)));
    QVERIFY(d.wait_for(data, 1));
    unsigned char out[7];
    QVERIFY(d.ambe->get_ambe(out));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 7), frame);
    // Still one after both directions: the speech block added nothing to the count.
    QCOMPARE(data.count(), 1);
}

void TestSerialAmbe::data_ready_for_every_frame()
{
    Dongle d("DMR");
    QSignalSpy data(d.ambe.get(), &SerialAMBE::data_ready);
    QByteArray three;
    for (char i = 1; i <= 3; ++i) {
        three += channel_reply(QByteArray(9, i));
    }
    // A control reply at the head does not hide the frames behind it.
    QVERIFY(d.pty.write(PRODID_REPLY + three));
    QVERIFY(d.wait_for(data, 3));
    // wait_for returns at the third signal; the extra wait gives a surplus one time to appear
    // before the exact count is checked.
    QTest::qWait(50);
    QCOMPARE(data.count(), 3);
    unsigned char out[9];
    for (char i = 1; i <= 3; ++i) {
        QVERIFY(d.ambe->get_ambe(out));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 9), QByteArray(9, i));
    }
    QVERIFY(!d.ambe->get_ambe(out));
}

void TestSerialAmbe::late_speech_after_clear_does_not_block()
{
    // Transmission starts while a decoded block is still on its way; it
    // arrives after clear_queue and must not hold up the encoded frames.
    Dongle d("DMR");
    QSignalSpy data(d.ambe.get(), &SerialAMBE::data_ready);
    d.ambe->clear_queue();
    QVERIFY(d.pty.write(speech_reply(test_block())));
    for (char i = 1; i <= 2; ++i) {
        QVERIFY(d.pty.write(channel_reply(QByteArray(9, i))));
    }
    QVERIFY(d.wait_for(data, 2));
    unsigned char out[9];
    // The block has not been fetched with get_audio, yet the first encoded frame must be
    // available.
    QVERIFY(d.ambe->get_ambe(out));
    QCOMPARE(out[0], 1);
    QVERIFY(d.ambe->get_ambe(out));
    QCOMPARE(out[0], 2);
}

void TestSerialAmbe::clear_queue_keeps_framing()
{
    // clear_queue while a block is half received: its second half, which
    // holds bytes 0x61 that look like headers, is not taken for packets.
    SerialAMBE ambe("DMR");
    QSignalSpy data(&ambe, &SerialAMBE::data_ready);
    std::array<int16_t, 160> tricky{};
    // High byte first, the samples become 61 00 61 00 and so on, a possible packet start at every
    // second byte.
    tricky.fill(0x6100);
    // Samples 99 and 100 now read 61 00 0b 01, exactly the start of a 9-byte channel packet. They
    // begin at byte 6 + 198 = 204, behind the cut at 150.
    tricky[100] = 0x0b01;
    ambe.receive_serial(channel_reply(QByteArray(9, 7)));
    const QByteArray speech = speech_reply(tricky);
    // Delivers the 6 header bytes and 72 samples; the parser is now waiting for the other 88.
    ambe.receive_serial(speech.left(150));
    // Drops the queued frame of 7s, but the driver must still remember that it is inside a packet,
    // or the rest of the block would be read as new packets.
    ambe.clear_queue();
    unsigned char out[9];
    QVERIFY(!ambe.get_ambe(out));
    ambe.receive_serial(speech.mid(150) + channel_reply(QByteArray(9, 8)));
    QVERIFY(ambe.get_ambe(out));
    // The first frame out must be the real one behind the block, not one made up from its samples.
    QCOMPARE(out[0], 8);
    QVERIFY(!ambe.get_ambe(out));
}

void TestSerialAmbe::device_lost_closes_once()
{
    QStringList log;
    g_log = &log;
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    {
        // Held by pointer so that the device can be destroyed while the driver still has its port
        // open.
        auto pty = std::make_unique<Pty>();
        SerialAMBE ambe("DMR");
        ambe.connect_to_serial(pty->slave_name());
        // Takes the set-up packets off before the device goes, leaving the loss as the event under
        // test.
        pty->read(400);
        QVERIFY(ambe.is_open());
        pty.reset();  // the device goes away
        QVERIFY(testenv::wait_until([&] { return !ambe.is_open(); }, 3000));
        // Leaves time for a second error report, which would add another line to the log and fail
        // the count at the end.
        QTest::qWait(100);
        QVERIFY(!ambe.is_open());
        const unsigned char frame[9] = {};
        ambe.decode(frame);  // harmless once closed
    }
    // The driver is gone by now, so lines from its destructor were still collected. The handler is
    // put back before g_log is cleared and the local list ends.
    qInstallMessageHandler(previous);
    g_log = nullptr;
    QCOMPARE(log.filter("device lost").size(), 1);
}

CORVANTIS_GUILESS_TEST_MAIN(TestSerialAmbe)
#include "tst_serialambe.moc"
