// SPDX-License-Identifier: GPL-3.0-or-later
#include "listreader.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>

namespace listreader {

bool read_line(QIODevice &in, QString *line, qint64 max_bytes)
{
    for (;;) {
        // readLine stores at most its argument less one byte.
        QByteArray b = in.readLine(max_bytes + 2);
        if (b.isEmpty()) {
            return false;
        }
        if (b.endsWith('\n')) {
            b.chop(1);
        } else if (b.size() > max_bytes) {
            // Too long: drop the rest of it up to its line end.
            while (!b.endsWith('\n')) {
                b = in.readLine(max_bytes + 2);
                if (b.isEmpty()) {
                    return false;
                }
            }
            continue;
        }
        if (b.endsWith('\r')) {
            b.chop(1);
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
