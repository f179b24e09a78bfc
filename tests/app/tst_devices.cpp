// SPDX-License-Identifier: GPL-3.0-or-later
// The four device lists: fixed first entries, serial ports from an injected
// port list, and the audio devices of the test session's PulseAudio server.
#include <QSignalSpy>
#include <QtTest>

#include "corvantis.h"
#include "listtest.h"
#include "serialambe.h"
#include "testenv.h"

using namespace listtest;

namespace {

// The name is the last part of the path, so "/dev/pts/7" gets the name "7".
SerialPortEntry port(const QString &location, const QString &description)
{
    SerialPortEntry e;
    e.name = location.section('/', -1);
    e.location = location;
    e.description = description;
    return e;
}

} // namespace

// The tests put a made-up port list in place through serial_io, construct a Corvantis and compare
// its lists. The audio lists come from the real system, so beyond the first entry only devices
// known by name are checked.
class TestDevices : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void no_serial_ports();
    void serial_ports_in_location_order();
    void audio_devices_from_pulse();
};

void TestDevices::init()
{
    QVERIFY(seed("http://127.0.0.1:9"));
}

void TestDevices::cleanup()
{
    // The override outlives a test, and one of them captures a local list by reference. Dropping
    // it here, which happens after a failure too, prevents a call into a dead variable.
    serial_io::set_port_list_override({});
}

void TestDevices::no_serial_ports()
{
    // The override must be in place before the controller is built, because the lists are already
    // filled when the constructor returns.
    serial_io::set_port_list_override([] { return QList<SerialPortEntry>(); });
    Corvantis c;
    QCOMPARE(c.get_vocoders(), QStringList{"Software vocoder"});
    QCOMPARE(c.get_modems(), QStringList{"None"});
    // value(0) gives an empty string for an empty list, so the comparison fails cleanly instead of
    // indexing out of range.
    QCOMPARE(c.get_playbacks().value(0), QString("OS Default"));
    QCOMPARE(c.get_captures().value(0), QString("OS Default"));
    QVERIFY(downloads_done());
}

// Ports come in the order of their locations, each as its description, ":"
// and its location (a description may itself hold ":").
void TestDevices::serial_ports_in_location_order()
{
    QList<SerialPortEntry> ports = {port("/dev/ttyUSB1", "DV Dongle"),
                                    port("/dev/ttyACM0", "MMDVM_HS:Hat"),
                                    port("/dev/pts/7", "")};
    // The capture by reference lets the later removeLast() show up in the next scan.
    serial_io::set_port_list_override([&ports] { return ports; });
    Corvantis c;
    const QStringList serial = {":/dev/pts/7", "MMDVM_HS:Hat:/dev/ttyACM0", "DV Dongle:/dev/ttyUSB1"};
    QCOMPARE(c.get_vocoders(), QStringList{"Software vocoder"} + serial);
    QCOMPARE(c.get_modems(), QStringList{"None"} + serial);

    // The lists are rebuilt from scratch and announced.
    ports.removeLast();
    QSignalSpy devices(&c, &Corvantis::update_devices);
    // discover_devices is private, so it is called by name.
    QVERIFY(QMetaObject::invokeMethod(&c, "discover_devices"));
    QCOMPARE(devices.size(), 1);
    QCOMPARE(c.get_vocoders(),
             (QStringList{"Software vocoder", "MMDVM_HS:Hat:/dev/ttyACM0", "DV Dongle:/dev/ttyUSB1"}));
    QCOMPARE(c.get_modems().size(), 3);
    // A second scan that appended to the old list would give two entries.
    QCOMPARE(c.get_playbacks().count("OS Default"), 1);
    QVERIFY(downloads_done());
}

void TestDevices::audio_devices_from_pulse()
{
    if (!testenv::have_pulse()) {
        QSKIP("needs the private PulseAudio server of tools/test-session.sh");
    }
    Corvantis c;
    const QStringList playbacks = c.get_playbacks();
    const QStringList captures = c.get_captures();
    QCOMPARE(playbacks.value(0), QString("OS Default"));
    QCOMPARE(captures.value(0), QString("OS Default"));
    QVERIFY2(playbacks.contains("Corvantis_Test_Sink"), qPrintable(playbacks.join(" | ")));
    QVERIFY2(captures.contains("Corvantis_Test_Source"), qPrintable(captures.join(" | ")));
    // Outputs and inputs must not be mixed.
    QVERIFY(!playbacks.contains("Corvantis_Test_Source"));
    QVERIFY(downloads_done());
}

CORVANTIS_GUILESS_TEST_MAIN(TestDevices)
#include "tst_devices.moc"
