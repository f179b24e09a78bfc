// SPDX-License-Identifier: GPL-3.0-or-later
// Line reading for the host and id list files. The files come from the
// network: a line is bounded, and a longer one is skipped whole.
#ifndef CORVANTIS_LISTREADER_H
#define CORVANTIS_LISTREADER_H

#include <QString>

#include <functional>

class QIODevice;

namespace listreader {

// Longest line kept, in bytes, without its line end.
constexpr qint64 MAX_LINE_BYTES = 1024;

// The next line of at most max_bytes bytes, decoded as UTF-8, without its
// line end ("\n" or "\r\n"); longer lines are passed over. False at the end.
bool read_line(QIODevice &in, QString *line, qint64 max_bytes = MAX_LINE_BYTES);

// Runs take on every line of the file; false when it cannot be opened.
bool for_each_line(const QString &path, const std::function<void(const QString &)> &take);

} // namespace listreader

#endif // CORVANTIS_LISTREADER_H
