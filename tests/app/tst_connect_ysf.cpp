// SPDX-License-Identifier: GPL-3.0-or-later
// The controller end to end with the real System Fusion client: an FCS room
// from the FCS host list fixture, linked to a fake FCS server on a loopback
// address, a received stream in the data lines and the log, the room id in
// the voice datagrams of an over, and the close at teardown.
#include <QFile>
#include <QtTest>

#include <memory>

#include "audio.h"
#include "corvantis.h"
#include "fakepeer.h"
#include "recorder.h"
#include "testenv.h"
#include "ysf.h"
#include "ysfstream.h"

namespace {

constexpr quint16 FCS_PORT = 62500;
const char kRoom[] = "FCS00290 - Test Room";

// The FCS server's name (from the list's server id and the FCS domain) has
// no address here: the real client, with its look-up answered by the fake
// server's loopback address. It records the host it was given.
QHostAddress g_server;
QString g_looked_up;

class LoopbackYSF : public YSF
{
public:
    void hostname_lookup(QHostInfo info) override
    {
        g_looked_up = modeinfo().host;
        info.setAddresses({g_server});
        YSF::hostname_lookup(info);
    }
    static Mode *make() { return new LoopbackYSF; }
};

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestConnectYsf : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    void fcs_room_end_to_end();
};

void TestConnectYsf::fcs_room_end_to_end()
{
    const auto peer = FakePeer::on_free_loopback(FCS_PORT);
    QVERIFY(peer && peer->ok());
    g_server = peer->address();
    const QByteArray list = read_file(QFINDTESTDATA("fixtures/FCSHosts.txt"));
    QVERIFY(list.contains("FCS00290"));
    QVERIFY(seed_station("FCS", kRoom, "FCSHosts.txt", list));
    QVERIFY(testenv::write_file(testenv::config_folder() + "/corvantis.ini",
                                QByteArray("[General]\nHOSTLISTURL=http://127.0.0.1:9\nMODE=FCS\n"
                                           "FCSHOST=") + kRoom +
                                    "\nFCSDOMAIN=fcs.invalid\nCALLSIGN=AB1CD\nDMRID=3120001\n"
                                    "MODULE=C\n"));
    Mode::replace_client("FCS", &LoopbackYSF::make);
    auto restore = qScopeGuard([] { Mode::replace_client("FCS", nullptr); });
    peer->reply_to("PING", "PONG123");

    Corvantis c;
    Recorder r;
    r.attach(c);
    c.process_connect();
    QVERIFY(r.has("log:Connecting to fcs002.fcs.invalid:62500..."));
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    QCOMPARE(g_looked_up, QStringLiteral("fcs002.fcs.invalid"));
    // The whole room name goes into the ping; the information datagram once.
    QCOMPARE(peer->received("PING").first().data,
             QByteArray("PINGAB1CD ") + kRoom + QByteArray(7, '\0'));
    QVERIFY(peer->wait_for("438000000"));
    QVERIFY(r.has("log:Connected to FCS " + QString(kRoom) + " fcs002.fcs.invalid:62500"));

    // A received stream in the data lines and the log.
    const QByteArray csd1 = "DG-ID 00  AB2XY     ";
    const QByteArray csd2 = "AB2XY     AB2XY     ";
    QList<QByteArray> silence(5, QByteArray(7, '\0'));
    peer->send(ysfstream::fcs("FCS00290", ysfstream::csd_frame(0, csd1, csd2)));
    for (int k = 0; k < 3; ++k) {
        peer->send(ysfstream::fcs("FCS00290", ysfstream::vd2_frame(uint8_t(k + 2), "xxxxxxxxxx", silence)));
    }
    QVERIFY(testenv::wait_until([&] { return c.get_data6() == "4/6"; }));
    QCOMPARE(c.get_data1(), QString("FCS00290"));
    QCOMPARE(c.get_data2(), QString("AB2XY     "));
    QCOMPARE(c.get_data3(), QString("DG-ID 00  "));
    QCOMPARE(c.get_data4(), QString("V/D mode 2"));
    QCOMPARE(c.get_data5(), QString("Local"));
    peer->send(ysfstream::fcs("FCS00290", ysfstream::csd_frame(2, csd1, csd2)));
    QVERIFY(testenv::wait_until([&] { return r.count(stamped("FCS RX ended id: ") + ".*") == 1; }));
    QCOMPARE(r.count(stamped("FCS RX started id: ") + "[0-9a-f]+ src: AB2XY      dst: DG-ID 00  "), 1);

    // An over carries the room id after its frames. With the session's
    // PulseAudio the microphone delivers only what is fed to it.
    testaudio::SourceFeeder feed([](qint64 i) { return int16_t((i % 40) * 200 - 4000); });
    QVERIFY(!testaudio::available() || feed.start());
    peer->clear();
    emit c.tx_clicked(true);
    QVERIFY(testenv::wait_until([&] { return peer->received(ysfstream::SYNC).size() >= 2; }, 10000));
    emit c.tx_clicked(false);
    QVERIFY(testenv::wait_until([&] {
        const auto d = peer->received(ysfstream::SYNC);
        CYSFFICH fich;
        return !d.isEmpty() &&
               fich.decode(reinterpret_cast<const uint8_t *>(d.last().data.constData())) &&
               fich.getFI() == YSF::YSF_FI_TERMINATOR;
    }, 10000));
    for (const auto &d : peer->received(ysfstream::SYNC)) {
        QCOMPARE(d.data.size(), 130);
        QCOMPARE(d.data.mid(120), QByteArray(1, '\0') + "FCS00290" + QByteArray(1, '\0'));
    }

    c.process_connect();
    QVERIFY(r.has("log:Disconnected"));
    QVERIFY(peer->wait_for("CLOSE", 1, 5000));
    QCOMPARE(peer->received("CLOSE").first().data, QByteArray("CLOSE      "));
}

CORVANTIS_GUILESS_TEST_MAIN(TestConnectYsf)
#include "tst_connect_ysf.moc"
