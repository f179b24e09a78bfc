// SPDX-License-Identifier: GPL-3.0-or-later
#include "testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QtGlobal>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace testenv {

void exit_after_tests(int rc)
{
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the exit handlers where the leak check would normally run, so it is made here. A
    // leak turns only a passing 0 into 1; a failing rc is kept.
    if (__lsan_do_recoverable_leak_check() != 0 && rc == 0) {
        rc = 1;
    }
#endif
    // _Exit need not flush stdio buffers, so buffered test output could be lost without this.
    std::fflush(nullptr);
    std::_Exit(rc);
}


bool have_session_bus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

bool have_pulse()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

QString config_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + "/quorbellian";
}

bool wait_until(const std::function<bool()> &pred, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) {
            // Asks once more, since the condition may have come true after the loop's last test.
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns as soon as no events are pending, so this pause keeps the loop
        // from spinning.
        QThread::msleep(1);
    }
    return true;
}

bool write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return f.write(data) == data.size();
}

} // namespace testenv
