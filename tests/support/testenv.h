// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers every test suite shares.
#ifndef CORVANTIS_TESTENV_H
#define CORVANTIS_TESTENV_H

#include <QString>
#include <functional>

namespace testenv {

// True when the test runs inside the private session of tools/test-session.sh
// (its D-Bus session with gnome-keyring, and its PulseAudio server).
bool have_session_bus();
bool have_pulse();

// The folder below the private XDG_CONFIG_HOME where the program keeps its lists.
QString config_folder();

// Runs the event loop until pred() holds or ms have passed; returns pred().
bool wait_until(const std::function<bool()> &pred, int ms = 5000);

// Writes text to a file, creating folders; returns success.
bool write_file(const QString &path, const QByteArray &data);

// Ends a test program with `rc` once its tests have run, without the C++
// exit-time teardown: the audio library's process-wide PulseAudio context can
// abort in its own destructor at exit when the shared test server is busy.
// Leaks are still checked first in a sanitizer build.
[[noreturn]] void exit_after_tests(int rc);

} // namespace testenv

// The QtTest main of every suite that may open the sound server: as
// QTEST_GUILESS_MAIN / QTEST_MAIN, but ending through exit_after_tests.
#define CORVANTIS_TEST_MAIN_WITH(App, TestObject)                                                  \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        App app(argc, argv);                                                                       \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        testenv::exit_after_tests(QTest::qExec(&tc, argc, argv));                                  \
    }
#define CORVANTIS_GUILESS_TEST_MAIN(TestObject) CORVANTIS_TEST_MAIN_WITH(QCoreApplication, TestObject)
#define CORVANTIS_GUI_TEST_MAIN(TestObject) CORVANTIS_TEST_MAIN_WITH(QGuiApplication, TestObject)

#endif
