// SPDX-License-Identifier: GPL-3.0-or-later
// The controller end to end with the real DMR client against a fake DMR
// master on the loopback: the login with the host's password, link-up, a
// received stream in the data lines and the log, unlink at teardown, and
// the master's refusal or close during the login tearing the connection
// down.
#include <QCryptographicHash>
#include <QtTest>

#include <memory>

#include "corvantis.h"
#include "dmrtest.h"
#include "fakepeer.h"
#include "recorder.h"
#include "testenv.h"

using namespace dmrtest;

namespace {

const char kClosed[] = "log:DMR master closed the link";

} // namespace

class TestConnectDMR : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup() { m_peer.reset(); }
    void connect_stream_disconnect();
    void login_ended_data();
    void login_ended();

private:
    // The fake master: answers RPTL, RPTK and RPTC with RPTACK, except
    // the step `refuse_at` (0, 1, 2; -1 none), which gets `refusal`.
    void serve(int refuse_at = -1, const QByteArray &refusal = QByteArray());
    std::unique_ptr<FakePeer> m_peer;
};

void TestConnectDMR::init()
{
    m_peer = std::make_unique<FakePeer>();
    QVERIFY(m_peer->ok());
    QVERIFY(seed_station("DMR", "BM_TEST", "DMRHosts.txt",
                         "BM_TEST 2341 127.0.0.1 s3cret " + QByteArray::number(m_peer->port()) +
                             "\n"));
}

void TestConnectDMR::serve(int refuse_at, const QByteArray &refusal)
{
    m_peer->set_script([refuse_at, refusal](const QByteArray &d) {
        static const char *steps[] = {"RPTL", "RPTK", "RPTC"};
        for (int i = 0; i < 3; ++i) {
            if (d.startsWith(steps[i])) {
                if (i == refuse_at) {
                    return QList<QByteArray>{refusal};
                }
                return QList<QByteArray>{i == 0 ? "RPTACK" + SALT : QByteArray("RPTACK")};
            }
        }
        return QList<QByteArray>{};
    });
}

void TestConnectDMR::connect_stream_disconnect()
{
    serve();
    Corvantis c;
    Recorder r;
    r.attach(c);
    const QString port = QString::number(m_peer->port());
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    QVERIFY(r.has("log:Connected to DMR BM_TEST 127.0.0.1:" + port));
    QVERIFY(r.has("log:Vocoder plugin loaded"));
    QCOMPARE(r.statuses(), QString("status:1,status:2"));
    // The login carried the host's password and the station.
    QCOMPARE(m_peer->received("RPTL").first().data, "RPTL" + be32(OWN_ID));
    const QByteArray digest =
        QCryptographicHash::hash(SALT + QByteArray("s3cret"), QCryptographicHash::Sha256);
    QCOMPARE(m_peer->received("RPTK").first().data.mid(8).toHex(), digest.toHex());
    QCOMPARE(m_peer->received("RPTC").first().data.mid(8, 8), QByteArray("AB1CD   "));

    // A stream from the master: data lines, then the log's start and end.
    const quint32 sid = 0x0badcafe;
    m_peer->send(dmrd(0, OWN_ID, 91, 234100, 0xA1, sid, QByteArray(33, '\0')));
    const QList<QByteArray> frames = encode_bursts(3);
    for (int k = 0; k < 3; ++k) {
        m_peer->send(dmrd(uint8_t(k + 1), OWN_ID, 91, 234100, uint8_t(0x80 | (k ? k : 0x10)), sid,
                          voice_burst(frames[k])));
    }
    QVERIFY(testenv::wait_until([&] { return c.get_data5() == "Slot2 Group 03"; }));
    QCOMPARE(c.get_data2(), QString("3120001"));
    QCOMPARE(c.get_data3(), QString("91"));
    QCOMPARE(c.get_data4(), QString("234100"));
    QVERIFY(c.get_data1().contains("AB1CD"));
    m_peer->send(dmrd(0, OWN_ID, 91, 234100, 0xA2, sid, QByteArray(33, '\0')));
    QVERIFY(testenv::wait_until(
        [&] { return r.count(stamped("DMR RX ended id:  srcid: 3120001 dstid: 91")) == 1; }));
    QCOMPARE(r.count(stamped("DMR RX started id:  srcid: 3120001 dstid: 91")), 1);
    // The keepalive's answers show in the status text.
    m_peer->send("MSTPONG" + be32(OWN_ID));
    QVERIFY(testenv::wait_until([&] { return c.get_netstatustxt() == "Connected ping cnt: 1"; }));

    c.process_connect();
    QVERIFY(r.has("log:Disconnected"));
    QVERIFY(m_peer->wait_for("RPTCL", 1, 5000));
    QCOMPARE(m_peer->received("RPTCL").first().data, "RPTCL" + be32(OWN_ID));
    QVERIFY(!r.has(kClosed));
}

void TestConnectDMR::login_ended_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closed");
    QTest::newRow("MSTCL at RPTL") << 0 << ("MSTCL" + be32(OWN_ID)) << true;
    QTest::newRow("MSTCL at RPTC") << 2 << ("MSTCL" + be32(OWN_ID)) << true;
    QTest::newRow("NAK at RPTK") << 1 << ("MSTNAK" + be32(OWN_ID)) << false;
}

// Closed or refused during the login: torn down at once, with the close
// named in the log; nothing to unlink.
void TestConnectDMR::login_ended()
{
    QFETCH(int, step);
    QFETCH(QByteArray, reply);
    QFETCH(bool, closed);
    serve(step, reply);
    Corvantis c;
    Recorder r;
    r.attach(c);
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("log:Disconnected"); }));
    QTest::qWait(200);
    QCOMPARE(r.statuses(), QString("status:1,status:0"));
    QCOMPARE(r.has(kClosed), closed);
    if (closed) {
        QVERIFY(r.index(kClosed) < r.index("log:Disconnected"));
    }
    QCOMPARE(m_peer->count("RPTCL"), 0);
    // The controller is ready for the next connect.
    serve();
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    c.process_connect();
    QVERIFY(m_peer->wait_for("RPTCL", 1, 5000));
}

CORVANTIS_GUILESS_TEST_MAIN(TestConnectDMR)
#include "tst_connect_dmr.moc"
