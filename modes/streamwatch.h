// SPDX-License-Identifier: GPL-3.0-or-later
// Receive-stream bookkeeping shared by the protocol clients: the watchdog that
// counts receive ticks since the last frame, and the marks a stream leaves in
// the status record when it starts, ends or is lost.
#ifndef CORVANTIS_STREAMWATCH_H
#define CORVANTIS_STREAMWATCH_H

#include "mode.h"

namespace streamwatch {

// One receive tick: counts it and returns true (restarting the count) when
// more than `limit` ticks had passed since the last frame.
bool tick(quint32 &idle, quint32 limit);

// A frame of the current stream arrived.
inline void frame_seen(quint32 &idle) { idle = 0; }

// Sets stream_state and stamps stream_time with the current time.
void mark(Mode::MODEINFO &info, Mode::StreamState state);

} // namespace streamwatch

#endif // CORVANTIS_STREAMWATCH_H
