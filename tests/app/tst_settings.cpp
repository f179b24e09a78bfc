// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: defaults, conversions, write-back and the passwords'
// move into the real credential store.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include "corvantis.h"
#include "credentialstore.h"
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
    void password_moves_to_store();
    void password_set_goes_to_store();
    void nostore_keeps_password();
    void hung_store_asked_once();
};

void TestSettings::initTestCase()
{
    if (qEnvironmentVariableIsSet("CORVANTIS_NO_STORE") ||
        qEnvironmentVariableIsSet("CORVANTIS_HUNG_STORE")) {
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

void TestSettings::password_moves_to_store()
{
    seed("BMPASSWORD=\" s3cret  pw \"\nTGIFPASSWORD=tg\n");
    {
        Corvantis c;
        QCOMPARE(c.get_bm_password(), QString("s3cret pw"));
        QCOMPARE(c.get_tgif_password(), QString("tg"));
    }
    const QByteArray text = file_text();
    QVERIFY(!text.contains("BMPASSWORD"));
    QVERIFY(!text.contains("TGIFPASSWORD"));
    QVERIFY(!text.contains("s3cret"));
    // A second, independent reader sees the value in the store.
    CredentialStore store;
    QString value;
    QCOMPARE(store.read("BMPASSWORD", &value), CredentialStore::Ok);
    QCOMPARE(value, QString("s3cret pw"));
    // And a restarted controller reads it back from there.
    Corvantis again;
    QCOMPARE(again.get_bm_password(), QString("s3cret pw"));
    again.process_settings();
    QCOMPARE(again.get_bm_password(), QString("s3cret pw"));
}

void TestSettings::password_set_goes_to_store()
{
    seed("");
    {
        Corvantis c;
        c.set_asl_password("portal-pw");
        c.set_callsign("AB1CD");
    }
    QVERIFY(!file_text().contains("portal-pw"));
    CredentialStore store;
    QString value;
    QCOMPARE(store.read("ASLPASSWORD", &value), CredentialStore::Ok);
    QCOMPARE(value, QString("portal-pw"));
    Corvantis again;
    QCOMPARE(again.get_asl_password(), QString("portal-pw"));
}

// With no credential store nothing is lost: the password stays in memory
// and in the owner-only file.
void TestSettings::nostore_keeps_password()
{
    if (!qEnvironmentVariableIsSet("CORVANTIS_NO_STORE")) {
        QSKIP("runs as its own ctest entry without a session bus");
    }
    seed("BMPASSWORD=kept\n");
    {
        Corvantis c;
        QCOMPARE(c.get_bm_password(), QString("kept"));
        c.set_tgif_password("new-one");
    }
    const QByteArray text = file_text();
    QVERIFY(text.contains("BMPASSWORD=kept"));
    QVERIFY(text.contains("TGIFPASSWORD=new-one"));
    Corvantis again;
    QCOMPARE(again.get_bm_password(), QString("kept"));
    QCOMPARE(again.get_tgif_password(), QString("new-one"));
}

namespace {
int g_no_answer = 0;
QtMessageHandler g_previous = nullptr;
void count_no_answer(QtMsgType t, const QMessageLogContext &c, const QString &m)
{
    if (m.contains("no answer within")) {
        ++g_no_answer;
    }
    g_previous(t, c, m);
}
} // namespace

// A store that hangs costs one bounded wait in all, and nothing is lost.
void TestSettings::hung_store_asked_once()
{
    if (!qEnvironmentVariableIsSet("CORVANTIS_HUNG_STORE")) {
        QSKIP("runs as its own ctest entry with a store that never answers");
    }
    seed("BMPASSWORD=kept\n");
    g_previous = qInstallMessageHandler(count_no_answer);
    {
        Corvantis c;
        QCOMPARE(c.get_bm_password(), QString("kept"));
        c.set_tgif_password("new-one");
        c.set_callsign("AB1CD");
    }
    qInstallMessageHandler(g_previous);
    QCOMPARE(g_no_answer, 1);
    const QByteArray text = file_text();
    QVERIFY(text.contains("BMPASSWORD=kept"));
    QVERIFY(text.contains("TGIFPASSWORD=new-one"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
