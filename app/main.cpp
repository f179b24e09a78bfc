// SPDX-License-Identifier: GPL-3.0-or-later
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>

#include "corvantis.h"

// Tests build this file once more with a document that does not exist.
#ifndef CORVANTIS_MAIN_DOCUMENT
#define CORVANTIS_MAIN_DOCUMENT "qrc:/CorvantisApp/Main.qml"
#endif

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle("Fusion");
    app.setWindowIcon(QIcon(":/images/corvantis.png"));
    // Registered before the load below, so that a document importing this module finds the type.
    qmlRegisterType<Corvantis>("org.quorbellian.corvantis", 1, 0, "Corvantis");
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("USE_FLITE", false);
    // Queued, because a failure inside load() comes before exec() starts, and an exit() call made
    // then would have no effect. The queued call runs once the loop does.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        []() { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral(CORVANTIS_MAIN_DOCUMENT)));
    return app.exec();
}
