// SPDX-License-Identifier: GPL-3.0-or-later
// Mode::begin_connect with a fake dongle and a fake modem on pseudo-terminals:
// one host lookup however many devices get ready, and a device that is
// missing leaves the connection on the software path with "Connect failed".
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "mode.h"
#include "pty.h"
#include "serialambe.h"
#include "serialmodem.h"
#include "testenv.h"

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

const QString MISSING = "/dev/corvantis-no-such-port";
const QByteArray RATE_DMR = hex("61 00 0d 00 0a 04 31 07 54 24 00 00 00 00 00 6f 48");
const int DONGLE_CONFIG_SIZE = 8 + 5 + 5 + RATE_DMR.size();

} // namespace

// A client that stops where the network would start: it counts the lookups
// that reach it and collects what the devices hand to it.
class ProbeMode : public Mode
{
    Q_OBJECT
public:
    explicit ProbeMode(const QString &protocol) : Mode(protocol) {}
    int lookups = 0;
    bool modem_open_at_lookup = false;
    QHostInfo info;
    int ambe_ready = 0;
    QList<QByteArray> modem_frames;
    SerialAMBE *dongle() const { return m_ambedev; }
    SerialModem *modem() const { return m_modem; }

public slots:
    void hostname_lookup(QHostInfo i) override
    {
        ++lookups;
        info = i;
        modem_open_at_lookup = m_modem != nullptr && m_modem->is_open();
    }
    void get_ambe() override { ++ambe_ready; }
    void process_modem_data(QByteArray f) override { modem_frames.append(f); }
};

class TestModeDevices : public QObject
{
    Q_OBJECT

private slots:
    void init() { qRegisterMetaType<Mode::MODEINFO>(); }
    void dongle_and_modem_one_lookup();
    void missing_devices_data();
    void missing_devices();
    void refusals_after_setup();

private:
    static std::unique_ptr<ProbeMode, void (*)(ProbeMode *)> make(const QString &protocol,
                                                                   const QString &vocoder,
                                                                   const QString &modem);
};

namespace {

// Mode's own teardown deletes the drivers; the object then goes by
// deleteLater, which the test runs at once.
void teardown(ProbeMode *m)
{
    QPointer<ProbeMode> p(m);
    m->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (p) {
        delete p.data();
    }
}

} // namespace

std::unique_ptr<ProbeMode, void (*)(ProbeMode *)>
TestModeDevices::make(const QString &protocol, const QString &vocoder, const QString &modem)
{
    std::unique_ptr<ProbeMode, void (*)(ProbeMode *)> m(new ProbeMode(protocol), teardown);
    m->init("N0CALL", 3120001, 1234, 'A', "TEST", "127.0.0.1", 62031, false, vocoder, modem,
            "", "", false);
    m->set_modem_flags(false, true, false, false, true);
    m->set_modem_params(115200, 438800000, 431200000, 100, 50, 100, 4, 50, 50, 50, 50, 50, 50,
                        50, 50);
    return m;
}

void TestModeDevices::dongle_and_modem_one_lookup()
{
    Pty dongle;
    Pty modem;
    auto m = make("DMR", dongle.slave_name(), modem.slave_name());
    QSignalSpy updates(m.get(), &Mode::update);
    m->begin_connect();
    QCOMPARE(m->modeinfo().status, int(Mode::Connecting));
    QVERIFY(m->get_hwrx());
    QVERIFY(m->get_hwtx());
    QVERIFY(m->modeinfo().hw_vocoder_loaded);
    QCOMPARE(dongle.read_exactly(DONGLE_CONFIG_SIZE, 2000).right(RATE_DMR.size()), RATE_DMR);
    QCOMPARE(modem.read_exactly(3, 2000).toHex(' '), QByteArray("e0 03 00"));

    QVERIFY(testenv::wait_until([&] { return m->lookups > 0; }, 3000));
    QTest::qWait(200);
    QCOMPARE(m->lookups, 1);
    QVERIFY(m->info.addresses().contains(QHostAddress("127.0.0.1")));

    // The devices answer: the record shows their texts.
    QVERIFY(dongle.write(hex("61 00 0b 00 30") + "AMBE3000R" + hex("00") + hex("61 00 05 00 31") +
                         "V12" + hex("00") + hex("61 00 02 00 0a 00")));
    QVERIFY(testenv::wait_until([&] { return m->modeinfo().ambe_version == "V12"; }, 3000));
    QCOMPARE(m->modeinfo().ambe_prodid, QString("AMBE3000R"));
    QCOMPARE(m->modeinfo().ambe_desc, QString());
    QVERIFY(modem.write(hex("e0 08 00 01") + "v1.0"));
    QCOMPARE(modem.read_exactly(17 + 26, 3000).size(), 17 + 26);
    QVERIFY(modem.write(hex("e0 04 70 02")));
    QVERIFY(testenv::wait_until([&] { return m->modeinfo().mmdvm_version == "v1.0"; }, 3000));
    QVERIFY(updates.count() >= 2);

    // Frames pass whole: an encoded frame wakes the client's get_ambe, a
    // modem frame reaches its process_modem_data.
    QVERIFY(dongle.write(hex("61 00 0b 01 01 48 01 02 03 04 05 06 07 08 09")));
    QVERIFY(testenv::wait_until([&] { return m->ambe_ready == 1; }, 3000));
    const QByteArray dmr = hex("e0 25 1a") + QByteArray(34, '\x42');
    QVERIFY(modem.write(dmr));
    QVERIFY(testenv::wait_until([&] { return !m->modem_frames.isEmpty(); }, 3000));
    QCOMPARE(m->modem_frames.first(), dmr);
    QCOMPARE(m->lookups, 1);
    m.reset();  // ports close before the ptys go
}

void TestModeDevices::missing_devices_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("vocoder");  // "pty", "missing" or ""
    QTest::addColumn<QString>("modem");
    QTest::addColumn<bool>("hw");
    QTest::addColumn<QString>("ambe_text");
    QTest::addColumn<QString>("mmdvm_text");
    // The link waits for a modem that is present when the dongle failed.
    QTest::addColumn<bool>("modem_first");
    QTest::newRow("dongle missing") << "DMR" << "missing" << "" << false << "Connect failed" << ""
                                    << false;
    QTest::newRow("dongle missing, modem") << "REF" << "missing" << "pty" << false
                                           << "Connect failed" << "" << true;
    QTest::newRow("dongle, modem missing") << "YSF" << "pty" << "missing" << true << ""
                                           << "Connect failed" << false;
    QTest::newRow("both missing") << "DMR" << "missing" << "missing" << false << "Connect failed"
                                  << "Connect failed" << false;
    QTest::newRow("modem missing only") << "M17" << "" << "missing" << false << ""
                                        << "Connect failed" << false;
    QTest::newRow("P25 ignores dongle") << "P25" << "pty" << "" << false << "" << "" << false;
    QTest::newRow("no devices") << "DMR" << "" << "" << false << "" << "" << false;
}

void TestModeDevices::missing_devices()
{
    QFETCH(QString, protocol);
    QFETCH(QString, vocoder);
    QFETCH(QString, modem);
    QFETCH(bool, hw);
    QFETCH(QString, ambe_text);
    QFETCH(QString, mmdvm_text);
    QFETCH(bool, modem_first);
    Pty dongle_pty;
    Pty modem_pty;
    auto port = [](const QString &kind, const Pty &p) {
        return kind == "pty" ? p.slave_name() : kind == "missing" ? MISSING : QString();
    };
    auto m = make(protocol, port(vocoder, dongle_pty), port(modem, modem_pty));
    QSignalSpy updates(m.get(), &Mode::update);
    m->begin_connect();
    // The controller reads the flags when the link comes up, i.e. at the
    // lookup; they already show the path in use.
    QCOMPARE(m->get_hwrx(), hw);
    QCOMPARE(m->get_hwtx(), hw);
    QVERIFY(testenv::wait_until([&] { return m->lookups > 0; }, 3000));
    QTest::qWait(150);
    QCOMPARE(m->lookups, 1);
    QCOMPARE(m->modem_open_at_lookup, modem_first);
    QCOMPARE(m->modeinfo().ambe_prodid, ambe_text);
    QCOMPARE(m->modeinfo().ambe_version, ambe_text);
    QCOMPARE(m->modeinfo().mmdvm_version, mmdvm_text);
    if (!ambe_text.isEmpty() || !mmdvm_text.isEmpty()) {
        QVERIFY(!updates.isEmpty());
        const auto last = updates.last().at(0).value<Mode::MODEINFO>();
        QCOMPARE(last.ambe_prodid, ambe_text);
        QCOMPARE(last.mmdvm_version, mmdvm_text);
    }
    QCOMPARE(m->dongle() != nullptr, vocoder != "" && protocol != "P25");
    m.reset();
}

void TestModeDevices::refusals_after_setup()
{
    // A refused rate and a refused modem configuration come after set-up:
    // "Connect failed" is shown, the dongle path stays as it was chosen.
    Pty dongle;
    Pty modem;
    auto m = make("DMR", dongle.slave_name(), modem.slave_name());
    m->begin_connect();
    dongle.read_exactly(DONGLE_CONFIG_SIZE, 2000);
    modem.read_exactly(3, 2000);
    QVERIFY(testenv::wait_until([&] { return m->lookups > 0; }, 3000));
    QVERIFY(dongle.write(hex("61 00 02 00 0a 01")));
    QVERIFY(modem.write(hex("e0 04 00 02")));
    QCOMPARE(modem.read_exactly(17 + 40, 3000).size(), 17 + 40);
    QVERIFY(modem.write(hex("e0 05 7f 02 01")));
    QVERIFY(testenv::wait_until(
        [&] {
            return m->modeinfo().ambe_version == "Connect failed" &&
                   m->modeinfo().mmdvm_version == "Connect failed";
        },
        3000));
    QCOMPARE(m->modeinfo().ambe_prodid, QString("Connect failed"));
    QVERIFY(m->get_hwrx());
    QVERIFY(m->get_hwtx());
    QCOMPARE(m->lookups, 1);
    m.reset();
}

CORVANTIS_GUILESS_TEST_MAIN(TestModeDevices)
#include "tst_mode_devices.moc"
