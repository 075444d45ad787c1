// gdl90-inspect and logs of the stream: recording what it hears into numbered logs, reading a
// log through the receiver's replay loop, and the ownship track of a log.
#pragma once

#include "gdl90base.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace inspect {

// True when path names a regular file that can be read. Otherwise false, with the reason
// ("no such file", "not a regular file" for a folder, a FIFO or a device, ...) on stderr:
// reading a FIFO or a device could wait for ever.
bool CheckInputFile(const QString& path);

// Where a log's records end: after the last whole record (kind Whole), inside a record cut
// short by the end of the file (Cut), or at a record whose length field no record can have
// (Impossible). records counts the whole records before offset.
struct LogExtent {
    enum Kind { Whole, Cut, Impossible } kind = Whole;
    qint64 records = 0;
    qint64 offset = 0;
    qint64 length = 0; // the length field, for Impossible
};
// Walks the record headers of a log file (without reading the datagrams).
LogExtent MeasureLog(const QString& path);

// Sets the receiver's log folder (made if missing) and opens the first log; false, with the
// reason on stderr, when no log can be written there.
bool StartRecording(CGDL90Base& gdl, const QString& folder);

// Plays the log at path through the receiver's replay loop, handing each record's bytes to
// datagram and calling update after every 150 ms of the log's time. Paced: at the recorded
// pacing, on the real clock. Otherwise as fast as possible, on a clock that the replay's waits
// move forward instead of sleeping, so that every time rule sees the recorded times. Returns
// the exit code: 0, or 1 when the log cannot be read. A damaged log gives a warning on stderr
// and its records before the damage are played; *damaged tells whether the damage is a record
// of an impossible length (a failure) rather than a last record cut short.
int ReplayLog(CGDL90Base& gdl, const QString& path, bool paced,
              const std::function<void(const QByteArray&)>& datagram,
              const std::function<void()>& update, bool* damaged);

// Prints the ownship track of the log at path: one {"type":"point",...} line per position and
// a closing {"type":"track",...} line with the count and the bounds (null without points).
// Returns the exit code.
int PrintTrack(const QString& path);

} // namespace inspect
