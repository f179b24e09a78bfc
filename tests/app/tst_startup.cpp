// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the real program, offscreen: window loaded, configuration
// folder made, debug lines in order; a failed main document exits with -1.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "testenv.h"

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void starts_and_reports();
    void failed_document_exits_minus_one();
};

void TestStartup::starts_and_reports()
{
    // The program makes the folder itself. Without a settings file it may
    // try to fetch the lists from the default address; that fails harmlessly.
    const QString folder = testenv::config_folder();
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(!QFileInfo::exists(folder));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "qt.qml.*=true");
    p.setProcessEnvironment(env);
    p.start(CORVANTIS_EXE, {});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    const QList<QByteArray> labels = {"CPU arch: ", "Build ABI: ", "boot ID: ",
                                      "Pretty name: ", "Type: ", "Version: ",
                                      "Kernel type: ", "Kernel version: ",
                                      "Software version: ", "OpenSSL: "};
    QVERIFY(testenv::wait_until(
        [&] {
            out += p.readAll();
            return out.contains("OpenSSL: ");
        },
        20000));
    // Let the window finish loading; a failed load would end the process.
    QTest::qWait(1500);
    out += p.readAll();
    QCOMPARE(p.state(), QProcess::Running);
    qsizetype at = 0;
    for (const QByteArray &label : labels) {
        const qsizetype i = out.indexOf(label, at);
        QVERIFY2(i >= 0, label.constData());
        at = i;
    }
    QCOMPARE(out.count("CPU arch: "), 1);
    // Each line is its label and the bare value.
    QVERIFY(out.contains("Software version: 31614vu\n"));
    QVERIFY(out.contains("OpenSSL: true\n") || out.contains("OpenSSL: false\n"));
    // The folder, private to the user, with the settings file in it.
    const QFileInfo made(folder);
    QVERIFY(made.isDir());
    QCOMPARE(made.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                   QFileDevice::WriteOther | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    QVERIFY(QFileInfo(folder + "/corvantis.ini").isFile());
    p.terminate();
    QVERIFY(p.waitForFinished(5000));
}

void TestStartup::failed_document_exits_minus_one()
{
    QVERIFY(testenv::write_file(testenv::config_folder() + "/corvantis.ini",
                                "[General]\nHOSTLISTURL=http://127.0.0.1:9\n"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(CORVANTIS_BADMAIN_EXE, {});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 255); // -1 as a process exit status
}

CORVANTIS_GUILESS_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
