// Replay of a recorded log by the simulated unit: the log's records read into a schedule, and
// the schedule sent datagram by datagram at the recorded pacing, scaled by a speed factor.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <csignal>
#include <cstdint>
#include <functional>
#include <vector>

class QUdpSocket;

namespace sim {

// One datagram of a log and when it was heard, in microseconds after the log began.
struct LogEntry {
    qint64 atUs = 0;
    QByteArray datagram;
};

struct RecordedLog {
    std::vector<LogEntry> entries;
    // Where reading stopped before the end: a record longer than 2000 bytes or cut short.
    bool damaged = false;
    qint64 damagedOffset = 0;
};

// Reads the records (8-byte delay in microseconds, 4-byte length, the datagram; little-endian).
// A negative delay counts as none.
RecordedLog parseLog(const QByteArray& bytes);

// Sends a recorded log's datagrams, each once its time, divided by the speed, has come.
class LogReplayer {
public:
    using DatagramSink = std::function<void(const QByteArray&)>;
    LogReplayer(RecordedLog log, double speed) : log_(std::move(log)), speed_(speed) {}
    void setDatagramSink(DatagramSink sink) { sink_ = std::move(sink); }

    // Sends every datagram due at nowMs after the start; false once all have been sent.
    bool tick(qint64 nowMs);
    // When the next datagram is due, in milliseconds after the start (rounded up).
    qint64 nextDueMs() const;
    std::size_t sent() const { return next_; }
    const RecordedLog& log() const { return log_; }

private:
    RecordedLog log_;
    double speed_;
    DatagramSink sink_;
    std::size_t next_ = 0;
};

// vextral-sim --replay: plays the log at path to host:port through socket; durationMs < 0 runs
// to the end of the log. Datagrams sent back to the unit are logged and otherwise ignored: a
// recording cannot answer commands. Returns the exit code.
int runReplay(const QString& path, double speed, QUdpSocket& socket, const QHostAddress& host,
              quint16 port, qint64 durationMs, const volatile std::sig_atomic_t* stop);

} // namespace sim
