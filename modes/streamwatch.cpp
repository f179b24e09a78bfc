// SPDX-License-Identifier: GPL-3.0-or-later
#include "streamwatch.h"

#include <QDateTime>

namespace streamwatch {

bool tick(quint32 &idle, quint32 limit)
{
    // The old count is compared: with limit 20 and idle starting at 0, the 22nd call returns true.
    if (idle++ > limit) {
        idle = 0;
        return true;
    }
    return false;
}

void mark(Mode::MODEINFO &info, Mode::StreamState state)
{
    info.stream_state = state;
    info.stream_time = QDateTime::currentMSecsSinceEpoch();
}

} // namespace streamwatch
