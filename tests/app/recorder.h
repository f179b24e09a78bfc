// SPDX-License-Identifier: GPL-3.0-or-later
// What the controller tells the UI during a connection, for the end-to-end
// tests of the protocol clients.
#ifndef CORVANTIS_RECORDER_H
#define CORVANTIS_RECORDER_H

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include "corvantis.h"
#include "testenv.h"

// Everything the controller tells the UI, in order, as "signal:value".
struct Recorder {
    QStringList events;
    void attach(Corvantis &c)
    {
        QObject::connect(&c, &Corvantis::connect_status_changed,
                         [this](int s) { events << QString("status:%1").arg(s); });
        QObject::connect(&c, &Corvantis::in_audio_vol_changed,
                         [this](qreal v) { events << QString("volume:%1").arg(v); });
        QObject::connect(&c, &Corvantis::swtx_state,
                         [this](int s) { events << QString("swtx:%1").arg(s); });
        QObject::connect(&c, &Corvantis::swrx_state,
                         [this](int s) { events << QString("swrx:%1").arg(s); });
        QObject::connect(&c, &Corvantis::rptr2_changed,
                         [this](QString s) { events << "rptr2:" + s; });
        QObject::connect(&c, &Corvantis::mycall_changed,
                         [this](QString s) { events << "mycall:" + s; });
        QObject::connect(&c, &Corvantis::rptr1_changed,
                         [this](QString s) { events << "rptr1:" + s; });
        QObject::connect(&c, &Corvantis::update_log, [this](QString s) { events << "log:" + s; });
        QObject::connect(&c, QOverload<>::of(&Corvantis::update_data), [this] { events << "texts"; });
    }
    bool has(const QString &e) const { return events.contains(e); }
    int index(const QString &e) const { return int(events.indexOf(e)); }
    // The events matching a whole-event pattern.
    int count(const QString &pattern) const
    {
        return int(events.filter(QRegularExpression("^" + pattern + "$")).size());
    }
    // The status events from event `from` on, joined by ",".
    QString statuses(int from = 0) const { return events.mid(from).filter("status:").join(","); }
};

// A receive log line with its time stamp, as a pattern.
inline QString stamped(const QString &tail)
{
    return "log:\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} " +
           QRegularExpression::escape(tail);
}

// A fresh configuration folder for station AB1CD (DMR id 3120001) on
// module C of `host` in `mode`, whose host list `list` holds `entry`; the
// other lists empty; `extra` adds INI lines.
inline bool seed_station(const char *mode, const char *host, const char *list,
                         const QByteArray &entry, const QByteArray &extra = QByteArray())
{
    const QString dir = testenv::config_folder();
    QDir(dir).removeRecursively();
    bool ok = testenv::write_file(dir + "/corvantis.ini",
                                  QByteArray("[General]\nHOSTLISTURL=http://127.0.0.1:9\nMODE=") +
                                      mode + "\n" + mode + "HOST=" + host +
                                      "\nCALLSIGN=AB1CD\nDMRID=3120001\nMODULE=C\n" + extra);
    ok = ok && testenv::write_file(dir + "/DMRIDs.dat", "3120001 AB1CD Alice\n");
    for (const char *f : {"NXDN.csv", "dplus.txt", "dextra.txt", "dcs.txt", "YSFHosts.txt",
                          "FCSHosts.txt", "DMRHosts.txt", "P25Hosts.txt", "NXDNHosts.txt",
                          "M17Hosts-full.csv"}) {
        ok = ok && testenv::write_file(dir + "/" + f, QLatin1String(f) == list ? entry : QByteArray());
    }
    return ok;
}

#endif // CORVANTIS_RECORDER_H
