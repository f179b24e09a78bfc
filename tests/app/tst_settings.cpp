// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: defaults, conversions, write-back, and the passwords
// kept in the real credential store (gnome-keyring): moved there, written
// there, read from there, also when the store answers late or never.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <signal.h>

#include "corvantis.h"
#include "credentialstore.h"
#include "gapmeter.h"
#include "testenv.h"

namespace {

QString ini_path()
{
    return testenv::config_folder() + "/corvantis.ini";
}

// A fresh configuration: the given INI body (General section), nothing else.
void seed(const QByteArray &body)
{
    QDir(testenv::config_folder()).removeRecursively();
    // Downloads at start-up go nowhere: a port that refuses at once.
    QVERIFY(testenv::write_file(ini_path(),
                                "[General]\nHOSTLISTURL=http://127.0.0.1:9\n" + body));
}

QString call_getter(Corvantis &c, const char *getter)
{
    const QMetaObject *mo = c.metaObject();
    const int idx = mo->indexOfMethod(QByteArray(getter) + "()");
    if (idx < 0) {
        return QStringLiteral("<no getter %1>").arg(getter);
    }
    const QMetaMethod m = mo->method(idx);
    QVariant ret(m.returnMetaType(), nullptr);
    QGenericReturnArgument r(m.returnMetaType().name(), ret.data());
    m.invoke(&c, Qt::DirectConnection, r);
    return ret.toString();
}

QByteArray file_text()
{
    QFile f(ini_path());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// What a reader of its own (not the controller) finds in the store under
// key: the text, or "<not found>", "<failed>", "<no answer>".
QString stored(const QString &key)
{
    CredentialStore store;
    QObject receiver;
    bool answered = false;
    const CredentialStore::Job job = store.read(key, &receiver, [&answered] { answered = true; });
    if (!testenv::wait_until([&answered] { return answered; }, 30000)) {
        job->detach();
        return QStringLiteral("<no answer>");
    }
    switch (job->result()) {
    case CredentialJob::Ok:
        return job->value();
    case CredentialJob::NotFound:
        return QStringLiteral("<not found>");
    default:
        return QStringLiteral("<failed>");
    }
}

bool put_in_store(const QString &key, const QString &value)
{
    CredentialStore store;
    QObject receiver;
    bool answered = false;
    const CredentialStore::Job job =
        store.write(key, value, &receiver, [&answered] { answered = true; });
    if (!testenv::wait_until([&answered] { return answered; }, 30000)) {
        job->detach();
        return false;
    }
    return job->result() == CredentialJob::Ok;
}

// Freezes the test's own keyring daemon (tests/app/with_own_keyring.sh):
// calls to it wait in the bus meanwhile, and it answers them on resume().
class FrozenKeyring
{
public:
    FrozenKeyring() : m_pid(qEnvironmentVariableIntValue("CORVANTIS_KEYRING_PID"))
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGSTOP);
        }
    }
    ~FrozenKeyring() { resume(); }
    FrozenKeyring(const FrozenKeyring &) = delete;
    FrozenKeyring &operator=(const FrozenKeyring &) = delete;
    bool frozen() const { return m_pid > 0; }
    void resume()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            m_pid = 0;
        }
    }

private:
    int m_pid;
};

// Counts the log lines that contain a text while it exists.
class LogCounter
{
public:
    explicit LogCounter(const QString &text)
    {
        s_text = text;
        s_count = 0;
        s_previous = qInstallMessageHandler(handler);
    }
    ~LogCounter() { qInstallMessageHandler(s_previous); }
    LogCounter(const LogCounter &) = delete;
    LogCounter &operator=(const LogCounter &) = delete;
    int count() const { return s_count; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        if (msg.contains(s_text)) {
            ++s_count;
        }
        if (s_previous != nullptr) {
            s_previous(type, context, msg);
        }
    }
    static inline QString s_text;
    static inline std::atomic<int> s_count{0};
    static inline QtMessageHandler s_previous = nullptr;
};

void report_gap(const char *what, qint64 ms)
{
    qInfo("longest GUI-thread gap %s: %lld ms", what, static_cast<long long>(ms));
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void defaults_data();
    void defaults();
    void reading_data();
    void reading();
    void module_and_localhosts_raw();
    void round_trip();
    void endpoints_never_written();
    void files_private();
    void credential_jobs();
    void password_moves_to_store();
    void password_set_goes_to_store_data();
    void password_set_goes_to_store();
    void nostore_keeps_password();
    void slow_store_write();
    void slow_store_read_data();
    void slow_store_read();
    void hung_store_never_blocks();
};

void TestSettings::initTestCase()
{
    if (qEnvironmentVariableIsSet("CORVANTIS_NO_STORE") ||
        qEnvironmentVariableIsSet("CORVANTIS_HUNG_STORE") ||
        qEnvironmentVariableIsSet("CORVANTIS_SLOW_STORE")) {
        return;
    }
    if (!testenv::have_session_bus()) {
        QSKIP("needs the private D-Bus session of tools/test-session.sh");
    }
}

// First start: every getter shows its default.
void TestSettings::defaults_data()
{
    QTest::addColumn<QByteArray>("getter");
    QTest::addColumn<QString>("expected");
    const QList<QPair<const char *, QString>> rows = {
        {"get_mode", ""}, {"get_ipv6", "false"}, {"get_ref_host", ""}, {"get_iax_host", ""},
        {"get_module", QString(QChar(0))}, {"get_callsign", ""}, {"get_dmrid", ""},
        {"get_essid", "None"}, {"get_bm_password", ""}, {"get_dmrtgid", "4000"},
        {"get_latitude", "0"}, {"get_longitude", "0"}, {"get_location", ""},
        {"get_description", ""}, {"get_freq", "438800000"}, {"get_swid", "20200922"},
        {"get_pkgid", "MMDVM_MMDVM_HS_Hat"}, {"get_dmr_options", ""}, {"get_mycall", ""},
        {"get_urcall", "CQCQCQ"}, {"get_rptr1", ""}, {"get_rptr2", ""},
        {"get_txtimeout", "300"}, {"get_toggletx", "true"}, {"get_xrf2ref", "false"},
        {"get_local_hosts", ""}, {"get_modemRxFreq", "438800000"},
        {"get_modemTxFreq", "438800000"}, {"get_modemRxOffset", "0"},
        {"get_modemTxOffset", "0"}, {"get_modemRxDCOffset", "0"}, {"get_modemTxDCOffset", "0"},
        {"get_modemRxLevel", "50"}, {"get_modemTxLevel", "50"}, {"get_modemRFLevel", "100"},
        {"get_modemTxDelay", "100"}, {"get_modemCWIdTxLevel", "50"},
        {"get_modemDstarTxLevel", "50"}, {"get_modemDMRTxLevel", "50"},
        {"get_modemYSFTxLevel", "50"}, {"get_modemP25TxLevel", "50"},
        {"get_modemNXDNTxLevel", "50"}, {"get_modemBaud", "115200"}, {"get_modemM17CAN", "0"},
    };
    for (const auto &r : rows) {
        QTest::newRow(r.first) << QByteArray(r.first) << r.second;
    }
}

void TestSettings::defaults()
{
    QFETCH(QByteArray, getter);
    QFETCH(QString, expected);
    seed("");
    Corvantis c;
    QCOMPARE(call_getter(c, getter.constData()), expected);
    QVERIFY(!c.get_url().isEmpty());
}

// What a stored (possibly hand-edited) value reads back as.
void TestSettings::reading_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("getter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("flag with blanks") << QByteArray("IPV6=\"  true \"") << QByteArray("get_ipv6") << "true";
    QTest::newRow("flag capital") << QByteArray("IPV6=True") << QByteArray("get_ipv6") << "false";
    QTest::newRow("flag 1") << QByteArray("TXTOGGLE=1") << QByteArray("get_toggletx") << "false";
    QTest::newRow("flag empty") << QByteArray("TXTOGGLE=") << QByteArray("get_toggletx") << "false";
    QTest::newRow("essid 8 bits") << QByteArray("ESSID=300") << QByteArray("get_essid") << "43";
    QTest::newRow("essid 8") << QByteArray("ESSID=8") << QByteArray("get_essid") << "07";
    QTest::newRow("dmrid letters") << QByteArray("DMRID=abc") << QByteArray("get_dmrid") << "";
    QTest::newRow("dmrid number") << QByteArray("DMRID=3120001") << QByteArray("get_dmrid") << "3120001";
    QTest::newRow("dmrid blanks") << QByteArray("DMRID=\" 3120001 \"") << QByteArray("get_dmrid") << "3120001";
    QTest::newRow("tgid zero") << QByteArray("DMRTGID=0") << QByteArray("get_dmrtgid") << "";
    QTest::newRow("tgid bad") << QByteArray("DMRTGID=x9") << QByteArray("get_dmrtgid") << "";
    QTest::newRow("timeout bad") << QByteArray("TXTIMEOUT=soon") << QByteArray("get_txtimeout") << "0";
    QTest::newRow("callsign blanks") << QByteArray("CALLSIGN=\"  AB1  CD \"") << QByteArray("get_callsign") << "AB1 CD";
    QTest::newRow("present but empty") << QByteArray("URCALL=") << QByteArray("get_urcall") << "";
    QTest::newRow("unquoted comma") << QByteArray("DMRLOC=Springfield, USA") << QByteArray("get_location") << "Springfield, USA";
    QTest::newRow("unquoted commas blanks") << QByteArray("DMRDESC=a,  b ,c") << QByteArray("get_description") << "a, b ,c";
    QTest::newRow("modem text") << QByteArray("ModemRxLevel= 60 ") << QByteArray("get_modemRxLevel") << "60";
    QTest::newRow("saved host") << QByteArray("M17HOST=M17-XYZ  C") << QByteArray("get_m17_host") << "M17-XYZ C";
}

void TestSettings::reading()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, getter);
    QFETCH(QString, expected);
    seed(line + "\n");
    Corvantis c;
    QCOMPARE(call_getter(c, getter.constData()), expected);
}

void TestSettings::module_and_localhosts_raw()
{
    seed("MODULE=bc\nLOCALHOSTS=\"REF  One 1.2.3.4  20001\\nM17 Two, x\\n\"\n");
    {
        Corvantis c;
        QCOMPARE(c.get_module(), QString("b"));
        QCOMPARE(c.get_local_hosts(), QString("REF  One 1.2.3.4  20001\nM17 Two, x\n"));
    }
    seed("MODULE=\n");
    Corvantis c;
    QCOMPARE(c.get_module(), QString(QChar(0)));
}

// Values set through the UI come back after a restart; LOCALHOSTS is not
// written by a save.
void TestSettings::round_trip()
{
    seed("LOCALHOSTS=keep me\n");
    {
        Corvantis c;
        c.set_callsign("  ab1cd  ");
        c.set_dmrid("3120001");
        c.set_essid("07");
        c.set_module("C");
        c.set_dmrtgid(" 91 ");
        c.set_location("Town, County");
        c.set_mycall("AB1CD");
        c.set_urcall("CQCQCQ");
        c.set_txtimeout("180");
        c.set_toggletx(false);
        c.set_ipv6(true);
        c.set_xrf2ref(true);
        c.set_modemBaud("460800");
        c.set_protocol("M17");
        c.process_host_change(" M17-ABC  C ");
        c.set_iaxport("4570");
    }
    const QByteArray text = file_text();
    QVERIFY(text.contains("ModemTxInvert=true"));
    QVERIFY(text.contains("ModemRxInvert=false"));
    QVERIFY(text.contains("ModemPTTInvert=false"));
    QVERIFY(!text.contains("4570"));
    Corvantis c;
    QCOMPARE(c.get_callsign(), QString("ab1cd"));
    QCOMPARE(c.get_dmrid(), QString("3120001"));
    QCOMPARE(c.get_essid(), QString("07"));
    QCOMPARE(c.get_module(), QString("C"));
    QCOMPARE(c.get_dmrtgid(), QString("91"));
    QCOMPARE(c.get_location(), QString("Town, County"));
    QCOMPARE(c.get_mycall(), QString("AB1CD"));
    QCOMPARE(c.get_txtimeout(), QString("180"));
    QCOMPARE(c.get_toggletx(), false);
    QCOMPARE(c.get_ipv6(), true);
    QCOMPARE(c.get_xrf2ref(), true);
    QCOMPARE(c.get_modemBaud(), QString("460800"));
    QCOMPARE(c.get_mode(), QString("M17"));
    QCOMPARE(c.get_m17_host(), QString("M17-ABC C"));
    QCOMPARE(c.get_local_hosts(), QString("keep me"));
}

void TestSettings::endpoints_never_written()
{
    seed("");
    {
        Corvantis c;
        c.set_callsign("AB1CD");
    }
    const QByteArray text = file_text();
    QVERIFY(text.contains("HOSTLISTURL=http://127.0.0.1:9"));
    QVERIFY(!text.contains("FCSDOMAIN"));
    QVERIFY(!text.contains("ASLNODEDOMAIN"));
    QVERIFY(!text.contains("ASLPORTALURL"));
    QVERIFY(!text.contains("ASLPUBLICUSER"));
    QVERIFY(!text.contains("ASLPUBLICPASSWORD"));
}

void TestSettings::files_private()
{
    QDir(testenv::config_folder()).removeRecursively();
    {
        Corvantis c;
        c.set_callsign("AB1CD");
    }
    QFileInfo dir(testenv::config_folder());
    QVERIFY(dir.isDir());
    // Nothing for group and others; read, write and search for the owner.
    QCOMPARE(int(dir.permissions() & 0x0077), 0);
    QCOMPARE(int(dir.permissions() & 0x7000), 0x7000);
    QFileInfo ini(ini_path());
    QVERIFY(ini.exists());
    QCOMPARE(int(ini.permissions() & 0x7077), 0x6000);
}

// The store's jobs answer on the caller's thread through its event queue,
// never inside the call that starts them, and a detached job never calls
// back, even when its answer is already there.
void TestSettings::credential_jobs()
{
    if (!testenv::have_session_bus()) {
        QSKIP("needs the private D-Bus session of tools/test-session.sh");
    }
    CredentialStore store;
    QObject receiver;
    QThread *answered_on = nullptr;
    const CredentialStore::Job write =
        store.write("JOBTEST", "first", &receiver, [&] { answered_on = QThread::currentThread(); });
    QVERIFY(answered_on == nullptr);
    QVERIFY(testenv::wait_until([&] { return answered_on != nullptr; }, 30000));
    QCOMPARE(answered_on, QThread::currentThread());
    QCOMPARE(write->result(), CredentialJob::Ok);

    bool called = false;
    const CredentialStore::Job read = store.read("JOBTEST", &receiver, [&] { called = true; });
    QVERIFY(read->wait(QDeadlineTimer(30000)));
    read->detach();
    QTest::qWait(50);
    QVERIFY(!called);
    QCOMPARE(read->result(), CredentialJob::Ok);
    QCOMPARE(read->value(), QString("first"));
    QCOMPARE(stored("NOSUCHKEY"), QString("<not found>"));
}

// A password found in the file moves to the store and leaves the file once
// the store has confirmed it; a restart reads it back from the store.
void TestSettings::password_moves_to_store()
{
    seed("BMPASSWORD=\" s3cret  pw \"\nTGIFPASSWORD=tg\n");
    {
        Corvantis c;
        QCOMPARE(c.get_bm_password(), QString("s3cret pw"));
        QCOMPARE(c.get_tgif_password(), QString("tg"));
        QVERIFY(testenv::wait_until([&] { return c.passwords_settled(); }, 30000));
        QVERIFY(!file_text().contains("BMPASSWORD"));
    }
    const QByteArray text = file_text();
    QVERIFY(!text.contains("BMPASSWORD"));
    QVERIFY(!text.contains("TGIFPASSWORD"));
    QVERIFY(!text.contains("s3cret"));
    // A second, independent reader sees the values in the store.
    QCOMPARE(stored("BMPASSWORD"), QString("s3cret pw"));
    QCOMPARE(stored("TGIFPASSWORD"), QString("tg"));
    // And a restarted controller reads them back from there, also when the
    // settings are processed again.
    Corvantis again;
    QVERIFY(testenv::wait_until([&] { return again.passwords_settled(); }, 30000));
    QCOMPARE(again.get_bm_password(), QString("s3cret pw"));
    QCOMPARE(again.get_tgif_password(), QString("tg"));
    again.process_settings();
    QCOMPARE(again.get_bm_password(), QString("s3cret pw"));
    QVERIFY(testenv::wait_until([&] { return again.passwords_settled(); }, 30000));
    QCOMPARE(again.get_bm_password(), QString("s3cret pw"));
    QVERIFY(!file_text().contains("PASSWORD"));
}

// A password set through the UI reaches the store and never the file,
// whether the controller keeps running or quits right after the change
// (while its start-up read is still in flight).
void TestSettings::password_set_goes_to_store_data()
{
    QTest::addColumn<bool>("quit_at_once");
    QTest::newRow("confirmed while running") << false;
    QTest::newRow("quit right after") << true;
}

void TestSettings::password_set_goes_to_store()
{
    QFETCH(bool, quit_at_once);
    seed("");
    const QString value = quit_at_once ? "portal-quit" : "portal-pw";
    {
        Corvantis c;
        c.set_asl_password(value);
        c.set_callsign("AB1CD");
        QCOMPARE(c.get_asl_password(), value);
        if (!quit_at_once) {
            QVERIFY(testenv::wait_until([&] { return c.passwords_settled(); }, 30000));
            QVERIFY(!file_text().contains(value.toUtf8()));
        }
    }
    QVERIFY(!file_text().contains(value.toUtf8()));
    QVERIFY(!file_text().contains("ASLPASSWORD"));
    QCOMPARE(stored("ASLPASSWORD"), value);
    Corvantis again;
    QVERIFY(testenv::wait_until([&] { return again.get_asl_password() == value; }, 30000));
}

// With no credential store nothing is lost: the password stays in memory
// and in the owner-only file, each save tries the store again, and an
// empty password leaves no entry.
void TestSettings::nostore_keeps_password()
{
    if (!qEnvironmentVariableIsSet("CORVANTIS_NO_STORE")) {
        QSKIP("runs as its own ctest entry without a session bus");
    }
    seed("BMPASSWORD=kept\n");
    {
        LogCounter writes("writing \"TGIFPASSWORD\"");
        Corvantis c;
        QCOMPARE(c.get_bm_password(), QString("kept"));
        c.set_tgif_password("new-one");
        QVERIFY(testenv::wait_until([&] { return c.passwords_settled(); }));
        QCOMPARE(c.get_tgif_password(), QString("new-one"));
        QVERIFY(file_text().contains("TGIFPASSWORD=new-one"));
        QVERIFY(file_text().contains("BMPASSWORD=kept"));
        c.set_callsign("AB1CD");
        QVERIFY(testenv::wait_until([&] { return c.passwords_settled(); }));
        QCOMPARE(writes.count(), 2);
        c.set_asl_password("short-lived");
        QVERIFY(testenv::wait_until([&] { return c.passwords_settled(); }));
        QVERIFY(file_text().contains("ASLPASSWORD=short-lived"));
        c.set_asl_password("");
        QVERIFY(!file_text().contains("ASLPASSWORD"));
        QVERIFY(testenv::wait_until([&] { return c.passwords_settled(); }));
        QVERIFY(!file_text().contains("ASLPASSWORD"));
        QCOMPARE(int(QFileInfo(ini_path()).permissions() & 0x0077), 0);
    }
    const QByteArray text = file_text();
    QVERIFY(text.contains("BMPASSWORD=kept"));
    QVERIFY(text.contains("TGIFPASSWORD=new-one"));
    QVERIFY(!text.contains("ASLPASSWORD"));
    Corvantis again;
    QCOMPARE(again.get_bm_password(), QString("kept"));
    QCOMPARE(again.get_tgif_password(), QString("new-one"));
}

// A store that answers a write only after 3 s: the GUI thread keeps running,
// the value waits in the file from 2 s on, a newer value set meanwhile is
// written once the first write has finished, the late answers are taken and
// remove the value from the file, and the store stays in use afterwards.
void TestSettings::slow_store_write()
{
    if (!qEnvironmentVariableIsSet("CORVANTIS_SLOW_STORE")) {
        QSKIP("runs as its own ctest entry with a keyring of its own");
    }
    seed("");
    Corvantis c;
    QVERIFY(testenv::wait_until([&] { return c.passwords_settled(); }, 30000));
    GapMeter meter;
    {
        FrozenKeyring keyring;
        QVERIFY(keyring.frozen());
        QElapsedTimer clock;
        clock.start();
        c.set_bm_password("slow-pw");
        QCOMPARE(c.get_bm_password(), QString("slow-pw"));
        QVERIFY(!file_text().contains("slow-pw"));
        // Unconfirmed after 2 s: kept in the file meanwhile.
        QVERIFY(testenv::wait_until([] { return file_text().contains("BMPASSWORD=slow-pw"); },
                                    10000));
        QVERIFY(!c.passwords_settled());
        // A newer value while the write is in flight: the file follows it at
        // once, and the store gets it after the first write has finished.
        c.set_bm_password("slower-pw");
        QVERIFY(file_text().contains("BMPASSWORD=slower-pw"));
        QVERIFY(!file_text().contains("=slow-pw"));
        QTest::qWait(int(qMax<qint64>(0, 3000 - clock.elapsed())));
    }
    QVERIFY(testenv::wait_until(
        [&] { return c.passwords_settled() && !file_text().contains("BMPASSWORD"); }, 30000));
    const qint64 gap = meter.longest();
    report_gap("while the store took 3 s to write", gap);
    QVERIFY2(gap < 500, qPrintable(QString::number(gap)));
    QCOMPARE(c.get_bm_password(), QString("slower-pw"));
    QCOMPARE(stored("BMPASSWORD"), QString("slower-pw"));
    // The slow answer did not put the store out of use.
    c.set_bm_password("next-pw");
    QVERIFY(testenv::wait_until([&] { return c.passwords_settled(); }, 30000));
    QVERIFY(!file_text().contains("BMPASSWORD"));
    QCOMPARE(stored("BMPASSWORD"), QString("next-pw"));
}

// The start-up read answered after 3 s: the GUI thread keeps running, the
// settings processed again start no second read, a save meanwhile writes
// nothing it never learned, and the answer is shown (announced with
// update_settings) - unless the user set a newer value meanwhile, which
// wins and is written.
void TestSettings::slow_store_read_data()
{
    QTest::addColumn<QString>("user_value");
    QTest::newRow("answer shown") << QString();
    QTest::newRow("user change wins") << QString("newer-pw");
}

void TestSettings::slow_store_read()
{
    if (!qEnvironmentVariableIsSet("CORVANTIS_SLOW_STORE")) {
        QSKIP("runs as its own ctest entry with a keyring of its own");
    }
    QFETCH(QString, user_value);
    seed("");
    QVERIFY(put_in_store("BMPASSWORD", "stored-pw"));
    const QString expected = user_value.isEmpty() ? QString("stored-pw") : user_value;
    LogCounter reads("reading \"BMPASSWORD\"");
    GapMeter meter;
    FrozenKeyring keyring;
    QVERIFY(keyring.frozen());
    QElapsedTimer clock;
    clock.start();
    Corvantis c;
    QCOMPARE(c.get_bm_password(), QString());
    c.process_settings();
    QSignalSpy shown(&c, &Corvantis::update_settings);
    if (!user_value.isEmpty()) {
        c.set_bm_password(user_value);
    }
    c.set_callsign("AB1CD");
    QTest::qWait(int(qMax<qint64>(0, 3000 - clock.elapsed())));
    QCOMPARE(c.get_bm_password(), user_value);
    QVERIFY(!c.passwords_settled());
    keyring.resume();
    QVERIFY(testenv::wait_until(
        [&] { return c.passwords_settled() && c.get_bm_password() == expected; }, 30000));
    const qint64 gap = meter.longest();
    report_gap("while the store took 3 s to read", gap);
    QVERIFY2(gap < 500, qPrintable(QString::number(gap)));
    if (user_value.isEmpty()) {
        QVERIFY(shown.count() >= 1);
    }
    QCOMPARE(reads.count(), 1);
    QCOMPARE(stored("BMPASSWORD"), expected);
    QVERIFY(!file_text().contains("BMPASSWORD"));
}

// A store that never answers: the GUI thread is never blocked while the
// controller runs, values wait in the file from 2 s on, the exit costs one
// bounded wait in all, and nothing is lost, also a value set just before it.
void TestSettings::hung_store_never_blocks()
{
    if (!qEnvironmentVariableIsSet("CORVANTIS_HUNG_STORE")) {
        QSKIP("runs as its own ctest entry with a store that never answers");
    }
    seed("BMPASSWORD=kept\n");
    QElapsedTimer exit_clock;
    {
        GapMeter meter;
        Corvantis c;
        QCOMPARE(c.get_bm_password(), QString("kept"));
        c.set_tgif_password("new-one");
        c.set_callsign("AB1CD");
        QVERIFY(testenv::wait_until(
            [] { return file_text().contains("TGIFPASSWORD=new-one"); }, 10000));
        QVERIFY(file_text().contains("BMPASSWORD=kept"));
        QTest::qWait(500);
        QVERIFY(!c.passwords_settled());
        const qint64 gap = meter.longest();
        report_gap("with a store that never answers", gap);
        QVERIFY2(gap < 500, qPrintable(QString::number(gap)));
        c.set_asl_password("last-one");
        exit_clock.start();
    }
    // Three values unconfirmed at exit: one wait in all, not one each.
    const qint64 exit_ms = exit_clock.elapsed();
    qInfo("exit with a store that never answers: %lld ms", static_cast<long long>(exit_ms));
    QVERIFY2(exit_ms < 4500, qPrintable(QString::number(exit_ms)));
    const QByteArray text = file_text();
    QVERIFY(text.contains("BMPASSWORD=kept"));
    QVERIFY(text.contains("TGIFPASSWORD=new-one"));
    QVERIFY(text.contains("ASLPASSWORD=last-one"));
    QCOMPARE(int(QFileInfo(ini_path()).permissions() & 0x0077), 0);
    Corvantis again;
    QCOMPARE(again.get_bm_password(), QString("kept"));
    QCOMPARE(again.get_tgif_password(), QString("new-one"));
    QCOMPARE(again.get_asl_password(), QString("last-one"));
}

CORVANTIS_GUILESS_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
