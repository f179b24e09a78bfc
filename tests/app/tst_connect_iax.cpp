// SPDX-License-Identifier: GPL-3.0-or-later
// The controller end to end with the real IAX client: an IAX custom host,
// the web login against a portal on the loopback, the call to a fake IAX2
// server (a public web-transceiver call presenting the portal's credential,
// and a private node with registration), link-up, and the node's HANGUP
// tearing the connection down.
#include <QtTest>

#include "corvantis.h"
#include "fakeiax.h"
#include "fakepeer.h"
#include "httpserver.h"
#include "portal.h"
#include "recorder.h"
#include "testenv.h"

namespace {

const QByteArray kCredential = "wt-e2e-credential";

} // namespace

class TestConnectIAX : public QObject
{
    Q_OBJECT
private slots:
    void call_and_node_hangup_data();
    void call_and_node_hangup();
};

void TestConnectIAX::call_and_node_hangup_data()
{
    QTest::addColumn<bool>("is_public");
    QTest::addColumn<QByteArray>("account"); // the settings' public account; empty: the default
    QTest::newRow("public web transceiver") << true << QByteArray();
    QTest::newRow("public, account from the settings") << true << QByteArray("web-guest open");
    QTest::newRow("private node") << false << QByteArray();
}

void TestConnectIAX::call_and_node_hangup()
{
    QFETCH(bool, is_public);
    QFETCH(QByteArray, account);
    HttpServer web;
    QVERIFY(web.listen());
    portal::serve(web, portal::page_with(kCredential));
    FakePeer peer(QHostAddress::LocalHost, 0);
    QVERIFY(peer.ok());
    FakeIax::Options o;
    o.node = "2500";
    if (is_public) {
        const QList<QByteArray> pair = (account.isEmpty() ? "vizaduz-public vizaduz" : account).split(' ');
        o.user = QString::fromUtf8(pair[0]);
        o.password = QString::fromUtf8(pair[1]);
        o.credential = QString::fromLatin1(kCredential);
    }
    FakeIax node(peer, o);
    const QByteArray host = "IAX 2500 127.0.0.1 " + QByteArray::number(peer.port()) + " " +
                            o.user.toUtf8() + " " + o.password.toUtf8();
    QVERIFY(seed_station("IAX", "2500", "", "",
                         "LOCALHOSTS=" + host + "\nASLPORTALURL=" + web.base_url().toUtf8() +
                             "\n" +
                             (account.isEmpty() ? QByteArray()
                                                : "ASLPUBLICUSER=" + o.user.toUtf8() +
                                                      "\nASLPUBLICPASSWORD=" +
                                                      o.password.toUtf8() + "\n")));

    Corvantis c;
    Recorder r;
    r.attach(c);
    QVERIFY(portal::set_password(c, "portal-pw"));
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }, 10000));
    QCOMPARE(web.requests(), (QStringList{portal::kLogin, portal::kPage}));
    QCOMPARE(r.statuses(), QString("status:1,status:2"));
    const QString addr = "127.0.0.1:" + QString::number(peer.port());
    QVERIFY(r.has("log:Connecting to " + addr + "..."));
    QVERIFY(r.has("log:Connected to IAX 2500 127.0.0.1:" + QString::number(peer.port())));
    QVERIFY(node.call_up());
    QCOMPARE(node.registrations() > 0, !is_public);
    const auto calls = node.frames(FakeIax::IAX, FakeIax::NEW);
    QVERIFY(!calls.isEmpty());
    // The public call presents the portal's credential, a private one the callsign.
    QCOMPARE(calls.last().ies.value(4), is_public ? kCredential : QByteArray("AB1CD"));

    node.hangup();
    QVERIFY(testenv::wait_until([&] { return r.has("log:Disconnected"); }));
    QCOMPARE(r.statuses(), QString("status:1,status:2,status:0"));
    QVERIFY(testenv::wait_until([&] { return node.unacked() == 0; }));
    QCOMPARE(node.errors(), QStringList());
}

CORVANTIS_GUILESS_TEST_MAIN(TestConnectIAX)
#include "tst_connect_iax.moc"
