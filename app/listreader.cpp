// SPDX-License-Identifier: GPL-3.0-or-later
#include "listreader.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>

namespace listreader {

bool read_line(QIODevice &in, QString *line, qint64 max_bytes)
{
    // Room for a whole line of max_bytes and its "\r\n"; readLine stores at
    // most its argument less one byte.
    const qint64 chunk = max_bytes + 3;
    for (;;) {
        QByteArray b = in.readLine(chunk);
        if (b.isEmpty()) {
            return false;
        }
        const bool ended = b.endsWith('\n');
        if (!ended && b.size() > max_bytes) {
            // Too long: drop the rest of it up to its line end.
            while (!b.endsWith('\n')) {
                b = in.readLine(chunk);
                if (b.isEmpty()) {
                    return false;
                }
            }
            continue;
        }
        if (ended) {
            b.chop(1);
        }
        if (b.endsWith('\r')) {
            b.chop(1);
        }
        if (b.size() > max_bytes) {
            continue;
        }
        *line = QString::fromUtf8(b);
        return true;
    }
}

bool for_each_line(const QString &path, const std::function<void(const QString &)> &take)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    QString line;
    while (read_line(f, &line)) {
        take(line);
    }
    return true;
}

} // namespace listreader
