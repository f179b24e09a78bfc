// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the list and download suites: a fresh configuration folder,
// the fixture list files, and waiting for downloads to end.
#ifndef CORVANTIS_LISTTEST_H
#define CORVANTIS_LISTTEST_H

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

#include "corvantis.h"
#include "httpmanager.h"
#include "testenv.h"

namespace listtest {

inline const QStringList &host_files()
{
    static const QStringList f = {"dplus.txt",    "dextra.txt",    "dcs.txt",
                                  "YSFHosts.txt", "FCSHosts.txt",  "DMRHosts.txt",
                                  "P25Hosts.txt", "NXDNHosts.txt", "M17Hosts-full.csv"};
    return f;
}

inline const QStringList &all_files()
{
    static const QStringList f = host_files() + QStringList{"DMRIDs.dat", "NXDN.csv"};
    return f;
}

inline QString fixture(const QString &name)
{
    return QStringLiteral(LISTS_FIXTURES) + "/" + name;
}

inline QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QString listed(const QString &name)
{
    return testenv::config_folder() + "/" + name;
}

// An empty configuration folder with a settings file pointing the host-list
// server at base_url, and the given list files copied from the fixtures.
inline bool seed(const QString &base_url, const QStringList &files = all_files(),
                 const QByteArray &ini = QByteArray())
{
    QDir(testenv::config_folder()).removeRecursively();
    if (!testenv::write_file(listed("corvantis.ini"),
                             "[General]\nHOSTLISTURL=" + base_url.toUtf8() + "\n" + ini)) {
        return false;
    }
    for (const QString &f : files) {
        if (!testenv::write_file(listed(f), read(fixture(f)))) {
            return false;
        }
    }
    return true;
}

// Waits until every downloader has been deleted (each deletes itself once
// its reply has been handled or refused).
inline bool downloads_done(int ms = 10000)
{
    const bool done = testenv::wait_until([] { return HttpManager::live() == 0; }, ms);
    // What the ended threads posted to this thread (the end of each download
    // as the controller sees it) is handled before the test goes on.
    QCoreApplication::processEvents();
    return done;
}

inline QStringList texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy) {
        out << args.at(0).toString();
    }
    return out;
}

// The connect check against the id list, without connecting: a host that is
// not in the host map stops connect right after the id checks.
inline bool id_accepted(Corvantis &c, const QString &callsign, const QString &id)
{
    c.set_callsign(callsign);
    c.set_dmrid(id);
    c.process_host_change("NO-SUCH-HOST");
    c.process_connect();
    return c.get_error_text() != QLatin1String("Invalid DMR ID");
}

} // namespace listtest

#endif
