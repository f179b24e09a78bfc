// SPDX-License-Identifier: GPL-3.0-or-later
// The controller end to end with the real DPlus client against a fake DPlus
// reflector on a loopback address of its own, port 20001 (link, login and
// streams all go there): connect, the labels and link-up actions, a
// received stream in the data lines and the log, refusal of the login, and
// unlink at teardown.
#include <QDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "corvantis.h"
#include "fakepeer.h"
#include "recorder.h"
#include "ref.h"
#include "testenv.h"

namespace {

void seed(const QString &address)
{
    QVERIFY(seed_station("REF", "REF001", "dplus.txt", "REF001\t" + address.toLatin1() + "\n"));
}
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

// The stream a reflector relays: its header for module C, `n` voice frames
// with the message, and the end.
QList<QByteArray> relayed_stream(quint16 sid, int n, const QString &message)
{
    const QByteArray fields = DStar::header_fields("REF001 C", "REF001 G", "CQCQCQ", "K1ABC");
    QList<QByteArray> out{REF::header_datagram(sid, DStar::radio_header(hex("000000"), fields))};
    const QByteArray ambe(9, '\0');
    for (int k = 0; k < n; ++k) {
        out << REF::voice_datagram(sid, quint8(k % 21), reinterpret_cast<const uint8_t *>(ambe.constData()),
                                   DStar::slow_data(k % 21, DStar::user_text_bytes(message)));
    }
    out << REF::end_datagram(sid, quint8(n % 21));
    return out;
}

} // namespace

class TestConnectREF : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup() { m_peer.reset(); }
    void connect_stream_disconnect();
    void login_refused();

private:
    // The fake reflector: echoes link and unlink, answers the login.
    void serve(const QByteArray &answer);
    std::unique_ptr<FakePeer> m_peer;
};

void TestConnectREF::init()
{
    m_peer = FakePeer::on_free_loopback(REF::LOGIN_PORT);
    QVERIFY(m_peer);
    seed(m_peer->address().toString());
}

void TestConnectREF::serve(const QByteArray &answer)
{
    m_peer->set_script([answer](const QByteArray &d) {
        if (d.size() == 5 && d.startsWith(hex("05001800"))) {
            return QList<QByteArray>{d};
        }
        if (d.size() == 28 && d.startsWith(hex("1cc00400"))) {
            return QList<QByteArray>{hex("08c00400") + answer};
        }
        return QList<QByteArray>{};
    });
}

void TestConnectREF::connect_stream_disconnect()
{
    serve("OKRW");
    Corvantis c;
    Recorder r;
    r.attach(c);
    QCOMPARE(QStringList({c.get_label1(), c.get_label2(), c.get_label3(), c.get_label4(),
                          c.get_label5(), c.get_label6()}),
             QStringList({"MYCALL", "URCALL", "RPTR1", "RPTR2", "Stream ID", "User txt"}));
    const QString addr = m_peer->address().toString();
    c.process_connect();
    QVERIFY(r.has("log:Connecting to " + addr + ":20001..."));
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    QCOMPARE(m_peer->received().first().data.toHex(), QByteArray("0500180001"));
    QCOMPARE(m_peer->received(hex("1cc00400")).first().data.left(10), hex("1cc00400") + "AB1CD" + '\0');
    const QStringList up = {"status:2", "volume:0.5", "swtx:1", "swrx:1", "rptr2:REF001 C",
                            "mycall:AB1CD", "rptr1:AB1CD C"};
    int at = r.index("log:Connecting to " + addr + ":20001...");
    for (const QString &e : up) {
        const int i = r.index(e);
        QVERIFY2(i > at, qPrintable(e + " in " + r.events.join(" | ")));
        at = i;
    }
    // The reflector's polls are counted; ours go out every second.
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] { m_peer->send(REF::poll_datagram()); });
    poller.start(REF::PING_MS);
    QVERIFY(m_peer->wait_for(REF::poll_datagram(), 1, 3000));

    const QList<QByteArray> stream = relayed_stream(0x1a2b, 12, "HELLO");
    for (int k = 0; k + 1 < stream.size(); ++k) {
        QVERIFY(m_peer->send(stream[k]));
        QTest::qWait(20);
    }
    QVERIFY(testenv::wait_until([&] { return c.get_data6() == "HELLO               "; }));
    QCOMPARE(c.get_data1(), QString("K1ABC   "));
    QCOMPARE(c.get_data2(), QString("CQCQCQ  "));
    QCOMPARE(c.get_data3(), QString("REF001 G"));
    QCOMPARE(c.get_data4(), QString("REF001 C"));
    QVERIFY2(c.get_data5().startsWith("1a2b "), qPrintable(c.get_data5()));
    QVERIFY(m_peer->send(stream.last()));
    QVERIFY(testenv::wait_until([&] {
        return r.count(stamped("REF RX ended id: 1a2b src: K1ABC    dst: REF001 C")) == 1;
    }));
    QCOMPARE(r.count(stamped("REF RX started id: 1a2b src: K1ABC    dst: REF001 C")), 1);
    QTest::qWait(1200); // a poll or two while the end plays out
    QCOMPARE(r.events.filter(" REF RX ").size(), 2);

    c.process_connect();
    QVERIFY(r.has("log:Disconnected"));
    QVERIFY(m_peer->wait_for(hex("0500180000"), 1, 5000));
    QCOMPARE(m_peer->received(hex("0500180000")).first().data.toHex(), QByteArray("0500180000"));
}

// A login the reflector refuses ends the connection, with no unlink.
void TestConnectREF::login_refused()
{
    serve("FAIL");
    Corvantis c;
    Recorder r;
    r.attach(c);
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("log:Disconnected"); }));
    QTest::qWait(100);
    QCOMPARE(r.statuses(), QString("status:1,status:0"));
    QCOMPARE(m_peer->count(hex("0500180000")), 0);
    QCOMPARE(m_peer->count(hex("1cc00400")), 1);
}

CORVANTIS_GUILESS_TEST_MAIN(TestConnectREF)
#include "tst_connect_ref.moc"
