// SPDX-License-Identifier: GPL-3.0-or-later
// The controller end to end with the real P25 client against a fake P25
// reflector on the loopback that echoes the poll: connect to the host
// chosen by its number, the labels and link-up, a received stream in the
// data lines and the log (also with an echo while its end plays out), an
// over whose talkgroup is the reflector's number, and the unlink at
// teardown.
#include <QtTest>

#include <memory>

#include "audio.h"
#include "corvantis.h"
#include "fakepeer.h"
#include "p25.h"
#include "recorder.h"
#include "testenv.h"

namespace {

QByteArray be24(quint32 v)
{
    return QByteArray(1, char(v >> 16)) + char(v >> 8) + char(v);
}

// The records of a relayed stream of `n` voice records (silent frames) and
// its terminator.
QList<QByteArray> relayed_stream(int n, quint32 tg, quint32 src)
{
    QList<QByteArray> out;
    const uint8_t imbe[IMBE_FRAME_BYTES] = {};
    for (int k = 0; k < n; ++k) {
        out << P25::voice_record(k % P25::CYCLE, imbe, tg, src);
    }
    out << P25::record_template(P25::TERMINATOR);
    return out;
}

} // namespace

class TestConnectP25 : public QObject
{
    Q_OBJECT
private slots:
    void connect_stream_over_disconnect();
};

void TestConnectP25::connect_stream_over_disconnect()
{
    FakePeer peer;
    QVERIFY(peer.ok());
    peer.set_script([](const QByteArray &d) {
        return d.startsWith(char(P25::POLL)) ? QList<QByteArray>{d} : QList<QByteArray>{};
    });
    QVERIFY(seed_station("P25", "10100", "P25Hosts.txt",
                         "10100 127.0.0.1 " + QByteArray::number(peer.port()) + "\n"));
    Corvantis c;
    Recorder r;
    r.attach(c);
    QCOMPARE(QStringList({c.get_label1(), c.get_label2(), c.get_label3(), c.get_label4(),
                          c.get_label5(), c.get_label6()}),
             QStringList({"Callsign", "SrcID", "DestID", "GWID", "Seq#", ""}));
    c.process_connect();
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    QCOMPARE(peer.received().first().data, QByteArray("\xF0" "AB1CD     "));
    QVERIFY(r.has("log:Connected to P25 10100 127.0.0.1:" + QString::number(peer.port())));
    QVERIFY(r.has("log:Vocoder plugin loaded"));

    // A relayed stream (of the one id the list knows); its end plays out
    // while a poll echo comes in. The ids come with the fourth and fifth
    // records: the start is logged before them.
    const QList<QByteArray> stream = relayed_stream(30, 10100, 3120001);
    for (int k = 0; k + 1 < stream.size(); ++k) {
        QVERIFY(peer.send(stream[k]));
        if (k == 8) {
            QVERIFY(testenv::wait_until([&] { return c.get_data5() == "6a"; }));
            QCOMPARE(c.get_data2(), QString("3120001"));
            QCOMPARE(c.get_data3(), QString("10100"));
            QCOMPARE(c.get_data4(), QString("3120001"));
            QCOMPARE(c.get_data1(), QString("AB1CD - Alice")); // from the DMR id list
        }
    }
    QVERIFY(peer.send(stream.last()));
    QVERIFY(peer.send(P25::poll_datagram("AB1CD")));
    QVERIFY(testenv::wait_until(
        [&] { return r.count(stamped("P25 RX ended id:  srcid: 3120001 dstid: 10100")) == 1; }));
    QCOMPARE(r.count(stamped("P25 RX started id:  srcid: 3120001 dstid: 0")), 1);
    QTest::qWait(1500); // past the receive watchdog
    QCOMPARE(r.events.filter(" P25 RX ").size(), 2);

    // An over: the talkgroup is the reflector's number, the source our id.
    // With the session's PulseAudio the microphone is its pipe source,
    // which delivers only what is written to it.
    testaudio::SourceFeeder feed([](qint64 i) { return int16_t((i % 40) * 200 - 4000); });
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    peer.clear();
    c.press_tx();
    QVERIFY(peer.wait_for("\x66", 1, 5000));
    c.release_tx();
    QVERIFY(peer.wait_for("\x80", 1, 5000));
    QCOMPARE(peer.received("\x65").first().data.mid(1, 3).toHex(), be24(10100).toHex());
    QCOMPARE(peer.received("\x66").first().data.mid(1, 3).toHex(), be24(3120001).toHex());

    c.process_connect();
    QVERIFY(r.has("log:Disconnected"));
    QVERIFY(peer.wait_for("\xF1", 1, 5000));
    QCOMPARE(peer.received("\xF1").first().data, QByteArray("\xF1" "AB1CD     "));
}

CORVANTIS_GUILESS_TEST_MAIN(TestConnectP25)
#include "tst_connect_p25.moc"
