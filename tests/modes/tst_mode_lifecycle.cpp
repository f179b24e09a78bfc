// SPDX-License-Identifier: GPL-3.0-or-later
// The Mode base on a real worker thread: configured by direct calls, started,
// status records received queued on the test thread, torn down on finished.
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

#include "audioengine.h"
#include "mode.h"
#include "testenv.h"

namespace {

// A protocol client that accepts at once when its host resolves to an
// address, and reports what the base asked of it.
class ProbeMode : public Mode
{
    Q_OBJECT
public:
    // With accept false the client reports the lookup but never links, so it stays in Connecting
    // for as long as a test needs.
    explicit ProbeMode(bool accept) : Mode("PROBE"), m_accept(accept) {}
    int lookups = 0;
    AudioEngine *audio() const { return m_audio; }

signals:
    void looked_up(QStringList addresses);
    void unlink_sent();

public slots:
    // The addresses are reported before the link is set up, so a test sees the lookup's result
    // even from a client that does not accept. An empty list, as from a failed lookup, never
    // links.
    void hostname_lookup(QHostInfo info) override
    {
        ++lookups;
        QStringList a;
        for (const QHostAddress &h : info.addresses()) {
            a << h.toString();
        }
        emit looked_up(a);
        if (m_accept && !a.isEmpty()) {
            setup_link(1000);
            // Must follow setup_link, which turns the status to Connected; the record sent here is
            // the first one the link test looks at.
            emit update(m_modeinfo);
        }
    }
    // Sends nothing on the network: counting this signal shows whether the base asked for an
    // unlink.
    void send_disconnect() override { emit unlink_sent(); }

private:
    bool m_accept;
};

// The mode pointer clears itself when the object dies. The thread pointer does not, and the thread
// deletes itself once finished, so it must not be used after quit() unless guarded by a QPointer.
struct Run {
    QThread *thread = nullptr;
    QPointer<ProbeMode> mode;
};

// Takes a mode made on the test thread and gives it a thread of its own. Connect spies and lambdas
// before calling this, since the lookup may report at any time afterwards.
Run start(ProbeMode *m, const QString &host, bool ipv6)
{
    Run r;
    r.thread = new QThread;
    r.mode = m;
    m->init("AB1CD", 3120001, 12345, 'C', "PROBE-1", host, 17000, ipv6, "", "", "OS Default",
            "OS Default", false);
    m->set_modem_flags(false, true, false, false, true);
    m->set_modem_params(115200, 438800000, 438800000, 100, 50, 100, 4, 50, 50, 50, 50, 50, 50,
                        50, 50);
    // The direct calls above are made while no other thread can touch the object; once the thread
    // runs, slots have to be reached by queued calls.
    m->run_on(r.thread);
    // The QThread object belongs to the test thread, so its deletion happens only while the test's
    // event loop runs.
    QObject::connect(r.thread, &QThread::finished, r.thread, &QObject::deleteLater);
    r.thread->start();
    return r;
}

} // namespace

class TestModeLifecycle : public QObject
{
    Q_OBJECT
private slots:
    void factory_data();
    void factory();
    void link_up_and_teardown();
    void lookup_path_data();
    void lookup_path();
    void relays_before_link_do_nothing();
    void peer_filter_data();
    void peer_filter();
    void delete_without_teardown_releases();
};

void TestModeLifecycle::factory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("client"); // class made, empty for none
    QTest::newRow("empty") << "" << "";
    QTest::newRow("lower case") << "m17" << "";
    QTest::newRow("unknown") << "XYZ" << "";
    QTest::newRow("trailing blank") << "REF " << "";
    QTest::newRow("P25") << "P25" << "P25";
    QTest::newRow("lower case p25") << "p25" << "";
    QTest::newRow("NXDN") << "NXDN" << "NXDN";
    QTest::newRow("nxdn") << "nxdn" << "";
    QTest::newRow("DMR") << "DMR" << "DMR";
    QTest::newRow("DMR lower case") << "dmr" << "";
    QTest::newRow("IAX") << "IAX" << "IAX";
    QTest::newRow("lower-case iax") << "iax" << "";
    QTest::newRow("YSF") << "YSF" << "YSF";
    // FCS is served by the YSF class, so the expected class can differ from the name asked for.
    QTest::newRow("FCS") << "FCS" << "YSF";
    QTest::newRow("lower case ysf") << "ysf" << "";
    QTest::newRow("lower case fcs") << "fcs" << "";
    QTest::newRow("FCS with a room") << "FCS001" << "";
}

// Names are compared exactly; anything else gives no object.
void TestModeLifecycle::factory()
{
    QFETCH(QString, name);
    QFETCH(QString, client);
    std::unique_ptr<Mode> m(Mode::create_mode(name));
    // The class name comes from the meta-object, so a client without its own Q_OBJECT would show
    // its base's name. No object gives a null string, which compares equal to the empty one in the
    // table.
    QCOMPARE(m ? QString::fromLatin1(m->metaObject()->className()) : QString(), client);
}

void TestModeLifecycle::link_up_and_teardown()
{
    qRegisterMetaType<Mode::MODEINFO>("Mode::MODEINFO");
    auto *m = new ProbeMode(true);
    QList<Mode::MODEINFO> records;
    // With the test object as context the lambda runs on the test thread, so the list needs no
    // lock. It grows only while events are processed, which keeps the reference to its first
    // record valid through the checks below.
    connect(m, &Mode::update, this, [&](Mode::MODEINFO i) { records << i; });
    QSignalSpy unlink(m, &ProbeMode::unlink_sent);
    QSignalSpy gone(m, &QObject::destroyed);
    Run r = start(m, "127.0.0.1", false);
    QPointer<QThread> thread = r.thread;
    QVERIFY(testenv::wait_until([&] { return !records.isEmpty(); }));
    const Mode::MODEINFO &up = records.first();
    QCOMPARE(up.status, int(Mode::Connected));
    QCOMPARE(up.stream_state, int(Mode::Idle));
    QCOMPARE(up.callsign, QString("AB1CD"));
    QCOMPARE(up.srcid, 3120001u);
    QCOMPARE(up.host, QString("127.0.0.1"));
    QCOMPARE(up.port, 17000);
    QCOMPARE(up.streamid, 0u);
    QCOMPARE(up.hw_vocoder_loaded, false);
    QVERIFY(QThread::currentThread() != r.thread);

    r.thread->quit();
    // Waits for both deletions, as mode and thread go separately. The unlink count is final only
    // once the mode is gone.
    QVERIFY(testenv::wait_until([&] { return gone.count() == 1 && thread.isNull(); }));
    QCOMPARE(unlink.count(), 1);
    QVERIFY(r.mode.isNull());
}

void TestModeLifecycle::lookup_path_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("address");
    // An empty address accepts whatever the system resolves, since localhost may give an IPv4
    // address, an IPv6 one or both.
    QTest::newRow("name") << "localhost" << false << "";
    QTest::newRow("literal v6") << "::1" << true << "::1";
    QTest::newRow("name with v6 flag") << "localhost" << true << "";
    QTest::newRow("literal v4 with v6 flag") << "127.0.0.1" << true << "127.0.0.1";
}

// With the IPv6 flag a literal address goes straight through; a name is
// still resolved, so a ticked box does not break named hosts.
void TestModeLifecycle::lookup_path()
{
    QFETCH(QString, host);
    QFETCH(bool, ipv6);
    QFETCH(QString, address);
    // Only the rows with a name depend on the system's resolver; literal addresses are never
    // skipped.
    if (address.isEmpty() && QHostInfo::fromName(host).addresses().isEmpty()) {
        QSKIP("this system does not resolve the name (no hosts file)");
    }
    auto *m = new ProbeMode(false);
    QSignalSpy looked(m, &ProbeMode::looked_up);
    QSignalSpy gone(m, &QObject::destroyed);
    Run r = start(m, host, ipv6);
    QVERIFY(looked.wait(5000));
    const QStringList got = looked.first().first().toStringList();
    QVERIFY2(!got.isEmpty(), "lookup gave no address");
    if (!address.isEmpty()) {
        QCOMPARE(got, QStringList{address});
    }
    r.thread->quit();
    // wait() sees only a signal that arrives during the call, so the count covers a mode that was
    // already destroyed.
    QVERIFY(gone.wait(5000) || gone.count() == 1);
}

// Push-to-talk, volumes and AGC while still connecting change nothing and do
// not fail; a teardown while connecting sends no unlink.
void TestModeLifecycle::relays_before_link_do_nothing()
{
    auto *m = new ProbeMode(false);
    QSignalSpy unlink(m, &ProbeMode::unlink_sent);
    QSignalSpy gone(m, &QObject::destroyed);
    QSignalSpy looked(m, &ProbeMode::looked_up);
    Run r = start(m, "127.0.0.1", false);
    QVERIFY(looked.wait(5000));
    // Queued, so that the slots run on the mode's thread. They are found by name and argument type
    // at run time: a renamed slot must be renamed here too, as the compiler will not notice.
    QMetaObject::invokeMethod(m, "start_tx", Qt::QueuedConnection);
    QMetaObject::invokeMethod(m, "toggle_tx", Qt::QueuedConnection, Q_ARG(bool, true));
    QMetaObject::invokeMethod(m, "in_audio_vol_changed", Qt::QueuedConnection, Q_ARG(qreal, 0.5));
    QMetaObject::invokeMethod(m, "out_audio_vol_changed", Qt::QueuedConnection, Q_ARG(qreal, 0.5));
    QMetaObject::invokeMethod(m, "agc_state_changed", Qt::QueuedConnection, Q_ARG(int, 1));
    QMetaObject::invokeMethod(m, "swtx_state_changed", Qt::QueuedConnection, Q_ARG(int, 1));
    r.thread->quit();
    QVERIFY(gone.wait(5000) || gone.count() == 1);
    QCOMPARE(unlink.count(), 0);
}

void TestModeLifecycle::peer_filter_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("same");
    QTest::newRow("same v4") << "192.0.2.7" << "192.0.2.7" << true;
    QTest::newRow("v4-mapped sender") << "192.0.2.7" << "::ffff:192.0.2.7" << true;
    QTest::newRow("v4-mapped peer") << "::ffff:192.0.2.7" << "192.0.2.7" << true;
    QTest::newRow("same v6") << "2001:db8::1" << "2001:db8::1" << true;
    QTest::newRow("other v4") << "127.0.0.1" << "127.0.0.2" << false;
    QTest::newRow("v6 loopback is not v4 loopback") << "127.0.0.1" << "::1" << false;
    QTest::newRow("v4-compatible form") << "192.0.2.7" << "::192.0.2.7" << false;
    QTest::newRow("v6 any is not v4 any") << "0.0.0.0" << "::" << false;
}

// Only the peer's own address, or its IPv4-mapped form, passes.
void TestModeLifecycle::peer_filter()
{
    QFETCH(QString, peer);
    QFETCH(QString, sender);
    QFETCH(bool, same);
    QCOMPARE(Mode::same_host(QHostAddress(peer), QHostAddress(sender)), same);
}

// A mode deleted directly, without its thread's teardown, still releases
// its audio engine (which has no parent) along with the rest.
void TestModeLifecycle::delete_without_teardown_releases()
{
    // No thread is started: everything runs on the test thread, and the hand-made lookup result
    // links at once without a resolver.
    auto *m = new ProbeMode(true);
    m->init("AB1CD", 3120001, 12345, 'C', "PROBE-1", "127.0.0.1", 17000, false, "", "",
            "OS Default", "OS Default", false);
    QHostInfo info;
    info.setAddresses({QHostAddress(QHostAddress::LocalHost)});
    m->hostname_lookup(info);
    QCOMPARE(m->modeinfo().status, int(Mode::Connected));
    QPointer<AudioEngine> audio = m->audio();
    QVERIFY(!audio.isNull());
    delete m;
    // Checked with no event loop in between, so the engine must be destroyed by the time delete
    // returns; one merely scheduled with deleteLater would still be there.
    QVERIFY(audio.isNull());
}

CORVANTIS_GUILESS_TEST_MAIN(TestModeLifecycle)
#include "tst_mode_lifecycle.moc"
