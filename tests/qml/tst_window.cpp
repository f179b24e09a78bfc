// SPDX-License-Identifier: GPL-3.0-or-later
// The whole window: the real Main.qml with the real controller, a seeded
// configuration and a fake M17 reflector on the loopback. Saves a picture of
// every tab for a person to look at.
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtTest>

#include "corvantis.h"
#include "fakepeer.h"
#include "m17stream.h"
#include "testenv.h"

// Drives one full session through the user interface: start from stored settings, connect, receive
// a stream, visit every tab, disconnect. initTestCase() registers the controller type that
// Main.qml needs, then whole_window() writes the configuration, loads the window and works it with
// real mouse clicks, while m_peer answers as the reflector. The helpers all act on m_window, which
// belongs to m_engine, so they can be used only after the window has loaded and before the engine
// is deleted.
class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void whole_window();

private:
    QObject *find(const char *name);
    QStringList entries(const char *combo);
    void shot(const QString &name);
    void click(QQuickItem *item);

    FakePeer *m_peer = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
};

void TestWindow::initTestCase()
{
    // The style has to be chosen before any document that imports the controls is loaded.
    QQuickStyle::setStyle("Fusion");
    qmlRegisterType<Corvantis>("org.quorbellian.corvantis", 1, 0, "Corvantis");
}

QObject *TestWindow::find(const char *name)
{
    // Searches the whole object tree by objectName, not by QML id, and returns null when nothing
    // matches.
    return m_window->findChild<QObject *>(name);
}

// The texts a combo box offers.
QStringList TestWindow::entries(const char *combo)
{
    QStringList out;
    QObject *box = find(combo);
    // A box that is not found counts as empty, so the caller's check fails with a readable message
    // and not with a crash.
    const int n = box ? box->property("count").toInt() : 0;
    for (int i = 0; i < n; ++i) {
        QString text;
        QMetaObject::invokeMethod(box, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
        out << text;
    }
    return out;
}

void TestWindow::shot(const QString &name)
{
    const QString dir = qEnvironmentVariable("CORVANTIS_BINARY_DIR") + "/test-output/window";
    // Saving an image does not create folders, so the path must exist first.
    QDir().mkpath(dir);
    QTest::qWait(200);
    QVERIFY(m_window->grabWindow().save(dir + "/" + name + ".png"));
}

void TestWindow::click(QQuickItem *item)
{
    // A failed check leaves only this helper; the test is marked as failed, but the caller carries
    // on.
    QVERIFY(item);
    // Aims at the middle of the item: one of 100 by 40 is hit at its own (50, 20), translated to
    // window coordinates.
    const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, c.toPoint());
}

void TestWindow::whole_window()
{
    m_peer = new FakePeer(this);
    QVERIFY(m_peer->ok());
    // Set before the window exists, so the answer is ready when the button sends its request.
    m_peer->reply_to("CONN", "ACKN", 11);
    const QString dir = testenv::config_folder();
    // All files must be in place before the engine loads the window, which fills its form from
    // them at start-up. M17HOST has to equal the name in the host list written below.
    QVERIFY(testenv::write_file(dir + "/corvantis.ini",
                                "[General]\nHOSTLISTURL=http://127.0.0.1:9\nMODE=M17\n"
                                "M17HOST=M17-LCL\nCALLSIGN=AB1CD\nDMRID=3120001\nMODULE=C\n"
                                "MYCALL=AB1CD\nTXTIMEOUT=120\n"));
    QVERIFY(testenv::write_file(dir + "/DMRIDs.dat", "3120001 AB1CD Alice\n"));
    QVERIFY(testenv::write_file(dir + "/NXDN.csv", ""));
    for (const char *f : {"dplus.txt", "dextra.txt", "dcs.txt", "YSFHosts.txt", "FCSHosts.txt",
                          "DMRHosts.txt", "P25Hosts.txt", "NXDNHosts.txt"}) {
        QVERIFY(testenv::write_file(dir + "/" + f, ""));
    }
    // The peer's port is known only at run time, so the row is put together here.
    QVERIFY(testenv::write_file(dir + "/M17Hosts-full.csv",
                                "M17-LCL,,127.0.0.1,none," +
                                    QByteArray::number(m_peer->port()) + "\n"));

    m_engine = new QQmlApplicationEngine(this);
    // Must precede load(), as the documents look the name up while they are created.
    m_engine->rootContext()->setContextProperty("USE_FLITE", false);
    m_engine->load(QUrl("qrc:/CorvantisApp/Main.qml"));
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QCOMPARE(m_window->width(), 340);
    QCOMPARE(m_window->height(), 480);

    // Start-up filled the form from the stored settings and the device lists.
    QCOMPARE(find("comboMode")->property("currentText").toString(), QString("M17"));
    QCOMPARE(find("comboHost")->property("currentText").toString(), QString("M17-LCL"));
    QCOMPARE(find("callsignEdit")->property("text").toString(), QString("AB1CD"));
    QCOMPARE(find("dmridEdit")->property("text").toString(), QString("3120001"));
    QCOMPARE(find("txtimerEdit")->property("text").toString(), QString("120"));
    QVERIFY(find("comboVocoder")->property("count").toInt() >= 1);
    QVERIFY(find("comboModem")->property("count").toInt() >= 1);
    QVERIFY(find("comboPlayback")->property("count").toInt() >= 1);
    QVERIFY(find("comboCapture")->property("count").toInt() >= 1);
    if (testenv::have_pulse()) {
        // The session's sound server devices, each in its own box.
        const QStringList playbacks = entries("comboPlayback");
        const QStringList captures = entries("comboCapture");
        QVERIFY2(playbacks.contains("Corvantis_Test_Sink"), qPrintable(playbacks.join(" | ")));
        QVERIFY2(captures.contains("Corvantis_Test_Source"), qPrintable(captures.join(" | ")));
    }
    shot("tab-main");

    auto *button = qobject_cast<QQuickItem *>(find("connectbutton"));
    click(button);
    // The label changes only after the peer's answer has come back, hence the wait.
    QVERIFY(testenv::wait_until([&] { return button->property("text").toString() == "Disconnect"; }));
    QCOMPARE(m_peer->count("CONN"), 1);
    for (quint16 fn = 0; fn < 8; ++fn) {
        QVERIFY(m_peer->send(m17stream::frame(0x1a2b, fn)));
        QTest::qWait(20);
    }
    // AB2XY is the sender in the stream, distinct from the station's own AB1CD, so a match proves
    // the text came from the frames.
    QVERIFY(testenv::wait_until(
        [&] { return find("data1")->property("text").toString() == "AB2XY"; }));
    QCOMPARE(find("data5")->property("text").toString(), QString("1a2b"));
    // Only the start is compared because the ping count keeps changing.
    QVERIFY(find("netstatus")->property("text").toString().startsWith("Connected ping cnt: "));
    shot("tab-main-connected");

    const char *tabs[] = {"tab-settings", "tab-log", "tab-hosts", "tab-about"};
    for (int i = 0; i < 4; ++i) {
        // Index 0 is the main tab, already pictured, so i = 0 selects tab 1, the settings.
        find("bar")->setProperty("currentIndex", i + 1);
        QTest::qWait(500); // the page view slides
        shot(tabs[i]);
    }
    // The click below goes to a screen position, so the button's page must be back in view first.
    find("bar")->setProperty("currentIndex", 0);
    QTest::qWait(500); // the page view slides back
    click(button);
    QVERIFY(testenv::wait_until([&] { return button->property("text").toString() == "Connect"; }));
    // The label alone would not prove that the peer was told about the disconnect.
    QVERIFY(m_peer->wait_for("DISC", 1, 5000));
    delete m_engine;
    m_engine = nullptr;
}

CORVANTIS_GUI_TEST_MAIN(TestWindow)
#include "tst_window.moc"
