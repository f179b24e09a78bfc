// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the QML test cases of this folder against the real window documents
// with a recording stand-in registered as the controller type.
#include "fakecorvantis.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        qmlRegisterType<FakeCorvantis>("org.quorbellian.corvantis", 1, 0, "Corvantis");
        qmlRegisterSingletonInstance("CorvantisTest", 1, 0, "Fake", FakeBackend::instance());
        // CORVANTIS_TEST_FLITE=1 runs the pages as with text-to-speech.
        engine->rootContext()->setContextProperty("USE_FLITE", qEnvironmentVariableIntValue("CORVANTIS_TEST_FLITE") == 1);
    }
};

int main(int argc, char **argv)
{
    QQuickStyle::setStyle("Fusion");
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "corvantis_qml", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_qml.moc"
