// gdl90-inspect and logs of the stream: recording what it hears into numbered logs, reading a
// log through the receiver's replay loop, and the ownship track of a log.
#pragma once

#include "gdl90base.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace inspect {

// Sets the receiver's log folder (made if missing) and opens the first log; false, with the
// reason on stderr, when no log can be written there.
bool StartRecording(CGDL90Base& gdl, const QString& folder);

// Plays the log at path through the receiver's replay loop, handing each record's bytes to
// datagram and calling update after every 150 ms of the log's time. Paced: at the recorded
// pacing, on the real clock. Otherwise as fast as possible, on a clock that the replay's waits
// move forward instead of sleeping, so that every time rule sees the recorded times. Returns
// the exit code: 0, or 1 when the log cannot be read.
int ReplayLog(CGDL90Base& gdl, const QString& path, bool paced,
              const std::function<void(const QByteArray&)>& datagram,
              const std::function<void()>& update);

// Prints the ownship track of the log at path: one {"type":"point",...} line per position and
// a closing {"type":"track",...} line with the count and the bounds (null without points).
// Returns the exit code.
int PrintTrack(const QString& path);

} // namespace inspect
