// SPDX-License-Identifier: GPL-3.0-or-later
// The QML documents reach the controller only through its meta-object. These
// checks keep the page tests honest: the stand-in the tests run against must
// have exactly the controller's signals and public slots (names, argument and
// return types), and every controller method the shipped documents call or
// handle must exist on the real controller.
#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "corvantis.h"
#include "fakecorvantis.h"
#include "testenv.h"

namespace {

QString describe(const QMetaMethod &m)
{
    return QString::fromLatin1(m.typeName()) + ' ' + QString::fromLatin1(m.methodSignature());
}

// The signals of a class, in meta-object order.
QStringList signals_of(const QMetaObject &mo)
{
    QStringList out;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        if (m.methodType() == QMetaMethod::Signal) {
            out << describe(m);
        }
    }
    return out;
}

// The public slots of a class (what QML can call besides the signals), sorted.
QStringList public_slots_of(const QMetaObject &mo)
{
    QStringList out;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        if (m.methodType() == QMetaMethod::Slot && m.access() == QMetaMethod::Public) {
            out << describe(m);
        }
    }
    out.sort();
    return out;
}

QSet<QString> names_of(const QStringList &described)
{
    QSet<QString> out;
    static const QRegularExpression name(QStringLiteral("^\\S+ (\\w+)\\("));
    for (const QString &d : described) {
        out.insert(name.match(d).captured(1));
    }
    return out;
}

QString read_document(const QString &name)
{
    QFile f(":/CorvantisApp/" + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList captures(const QString &text, const QString &pattern)
{
    QStringList out;
    auto it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext()) {
        out << it.next().captured(1);
    }
    out.removeDuplicates();
    return out;
}

// Lists what one side has and the other lacks, for the failure message.
QString difference(const QStringList &want, const QStringList &have)
{
    QStringList lines;
    for (const QString &w : want) {
        if (!have.contains(w)) {
            lines << "missing: " + w;
        }
    }
    for (const QString &h : have) {
        if (!want.contains(h)) {
            lines << "extra: " + h;
        }
    }
    return lines.join("; ");
}

} // namespace

class TestInterface : public QObject
{
    Q_OBJECT
private slots:
    void fake_matches_controller();
    void documents_call_existing_methods_data();
    void documents_call_existing_methods();
    void window_handles_the_screen_signals();
};

void TestInterface::fake_matches_controller()
{
    const QStringList want_signals = signals_of(Corvantis::staticMetaObject);
    const QStringList have_signals = signals_of(FakeCorvantis::staticMetaObject);
    QVERIFY2(want_signals.size() == 32, qPrintable(want_signals.join(", ")));
    QVERIFY2(have_signals == want_signals, qPrintable(difference(want_signals, have_signals)));

    const QStringList want_slots = public_slots_of(Corvantis::staticMetaObject);
    const QStringList have_slots = public_slots_of(FakeCorvantis::staticMetaObject);
    QVERIFY2(have_slots == want_slots, qPrintable(difference(want_slots, have_slots)));
}

void TestInterface::documents_call_existing_methods_data()
{
    QTest::addColumn<QString>("document");
    for (const char *d : {"Main.qml", "MainTab.qml", "SettingsTab.qml", "LogTab.qml", "HostsTab.qml",
                          "AboutTab.qml"}) {
        QTest::newRow(d) << QString::fromLatin1(d);
    }
}

void TestInterface::documents_call_existing_methods()
{
    QFETCH(QString, document);
    const QString text = read_document(document);
    QVERIFY2(!text.isEmpty(), qPrintable(document));

    const QSet<QString> slot_names = names_of(public_slots_of(Corvantis::staticMetaObject));
    // The window emits these two itself; no page calls a signal.
    QSet<QString> callable = slot_names;
    if (document == "Main.qml") {
        callable << "tx_clicked" << "connect_status_changed";
    }

    QStringList called = captures(text, QStringLiteral("\\bcorvantis\\.(\\w+)\\s*\\("));
    // Getters named in tables and called by name, as corvantis[name]().
    called << captures(text, QStringLiteral("\"(get_\\w+)\""));
    for (const QString &name : called) {
        QVERIFY2(callable.contains(name), qPrintable(document + " calls " + name));
    }
}

void TestInterface::window_handles_the_screen_signals()
{
    const QString text = read_document("Main.qml");
    QStringList handled;
    for (const QString &h : captures(text, QStringLiteral("\\bfunction on([A-Z]\\w*)\\s*\\("))) {
        handled << h.left(1).toLower() + h.mid(1);
    }
    handled.sort();
    QStringList want{"swtx_state", "swrx_state", "mycall_changed", "urcall_changed", "rptr1_changed",
                     "rptr2_changed", "update_devices", "mode_changed", "update_data",
                     "update_settings", "update_log", "open_vocoder_dialog",
                     "connect_status_changed"};
    want.sort();
    QCOMPARE(handled, want);
    const QSet<QString> signal_names = names_of(signals_of(Corvantis::staticMetaObject));
    for (const QString &s : handled) {
        QVERIFY2(signal_names.contains(s), qPrintable(s));
    }
}

CORVANTIS_GUILESS_TEST_MAIN(TestInterface)
#include "tst_interface.moc"
