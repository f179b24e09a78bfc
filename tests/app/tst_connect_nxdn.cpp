// SPDX-License-Identifier: GPL-3.0-or-later
// The controller end to end with the real NXDN client against a fake NXDN
// reflector on the loopback: the NXDN id chosen at connect from the NXDN id
// list, a callsign the list lacks logged and connected all the same, and the
// unlink at disconnect.
#include <QtTest>

#include <atomic>

#include "corvantis.h"
#include "fakepeer.h"
#include "nxdn.h"
#include "recorder.h"
#include "testenv.h"

namespace {

// The real client, noting the NXDN id the controller gave it.
class IdProbe : public NXDN
{
public:
    static Mode *make() { return new IdProbe; }
    void hostname_lookup(QHostInfo info) override
    {
        s_id = m_nxdnid;
        NXDN::hostname_lookup(info);
    }
    static std::atomic<int> s_id;
};

std::atomic<int> IdProbe::s_id{-1};

} // namespace

class TestConnectNXDN : public QObject
{
    Q_OBJECT
private slots:
    void init() { IdProbe::s_id = -1; }
    void cleanup() { Mode::replace_client("NXDN", nullptr); }
    void nxdn_id_at_connect_data();
    void nxdn_id_at_connect();
};

void TestConnectNXDN::nxdn_id_at_connect_data()
{
    QTest::addColumn<QByteArray>("ids");
    QTest::addColumn<int>("id");
    QTest::newRow("not listed") << QByteArray("70000,N0CALL,John\n") << 0;
    QTest::newRow("empty list") << QByteArray() << 0;
    QTest::newRow("listed") << QByteArray("12345,AB1CD,Ann\n") << 12345;
    QTest::newRow("smallest id of two") << QByteArray("500,AB1CD\n300,AB1CD\n") << 300;
    QTest::newRow("case differs") << QByteArray("12345,ab1cd\n") << 0;
}

void TestConnectNXDN::nxdn_id_at_connect()
{
    QFETCH(QByteArray, ids);
    QFETCH(int, id);
    FakePeer peer;
    QVERIFY(peer.ok());
    // Like the real ones, it answers only polls for its talkgroup.
    peer.set_script([](const QByteArray &d) -> QList<QByteArray> {
        if (d.size() == 17 && d.startsWith("NXDNP") && d.endsWith(QByteArray("\x00\x14", 2))) {
            return {d};
        }
        return {};
    });
    QVERIFY(seed_station("NXDN", "20", "NXDNHosts.txt",
                         "20 127.0.0.1 " + QByteArray::number(peer.port()) + "\n"));
    QVERIFY(testenv::write_file(testenv::config_folder() + "/NXDN.csv", ids));
    Mode::replace_client("NXDN", &IdProbe::make);

    Corvantis c;
    Recorder r;
    r.attach(c);
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    QCOMPARE(int(IdProbe::s_id), id);
    const QString line = "log:No NXDN id for AB1CD";
    QCOMPARE(r.count(QRegularExpression::escape(line)), id == 0 ? 1 : 0);
    if (id == 0) {
        const QString port = QString::number(peer.port());
        QVERIFY(r.index(line) > r.index("log:Connecting to 127.0.0.1:" + port + "..."));
        QVERIFY(r.index(line) < r.index("status:2"));
    }
    QCOMPARE(peer.received("NXDNP").first().data, QByteArray("NXDNPAB1CD     \x00\x14", 17));

    c.process_connect();
    QVERIFY(r.has("log:Disconnected"));
    QVERIFY(peer.wait_for("NXDNU", 1, 5000));
}

CORVANTIS_GUILESS_TEST_MAIN(TestConnectNXDN)
#include "tst_connect_nxdn.moc"
