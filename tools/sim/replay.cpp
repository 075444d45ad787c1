// The simulated unit playing back a recorded log: reading the records, scheduling them on the
// recorded time line scaled by the speed, and the command-line run around it.
#include "replay.h"

#include "datalog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {

// Plays a log in three stages. parseLog turns the recorded delays into absolute times, LogReplayer
// holds those entries and a cursor into them, and runReplay drives it from a single-shot timer
// inside the Qt event loop. Each timeout sends what is due through the sink, then sets the timer
// for the next entry. The cursor only moves forward, so the scheme depends on the entries being in
// time order, which parseLog's running sum guarantees.
quint64 littleEndian(const char* p, int bytes) {
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(p[i]);
    return v;
}
} // namespace

RecordedLog parseLog(const QByteArray& bytes) {
    RecordedLog log;
    qint64 at = 0;
    qint64 pos = 0;
    const qint64 size = bytes.size();
    while (pos < size) {
        // pos still points at the start of the incomplete record when the loop breaks, and that
        // becomes damagedOffset. The entries read before it are kept.
        if (size - pos < kLogRecordHeaderSize) {
            log.damaged = true;
            break;
        }
        const qint64 delay = static_cast<qint64>(littleEndian(bytes.constData() + pos, 8));
        // Going through qint32 makes a length with its top bit set negative, so the test below
        // refuses it. A length of 0 is valid and yields an empty datagram.
        const qint64 n = static_cast<qint32>(littleEndian(bytes.constData() + pos + 8, 4));
        if (n < 0 || n > kMaxLogRecordLength || size - pos - kLogRecordHeaderSize < n) {
            log.damaged = true;
            break;
        }
        // Saturating: a damaged delay must not wrap the time line round.
        const qint64 step = std::max<qint64>(delay, 0);
        // Each delay counts from the record before: 0, 500000 and 250000 give the times 0, 500000
        // and 750000.
        at = step > std::numeric_limits<qint64>::max() - at ? std::numeric_limits<qint64>::max()
                                                            : at + step;
        log.entries.push_back(
            {at, bytes.mid(static_cast<int>(pos + kLogRecordHeaderSize), static_cast<int>(n))});
        pos += kLogRecordHeaderSize + n;
    }
    if (log.damaged)
        log.damagedOffset = pos;
    return log;
}

qint64 LogReplayer::nextDueMs() const {
    if (next_ >= log_.entries.size())
        return std::numeric_limits<qint64>::max();
    // Rounding up keeps a datagram from leaving early: 1500 us at speed 2 is 0.75 ms and falls due
    // at 1. The limit of 9.2e18 lies just below 2^63, beyond which the cast to qint64 would be
    // undefined.
    const double due = std::ceil(static_cast<double>(log_.entries[next_].atUs) / 1000 / speed_);
    return due < 9.2e18 ? static_cast<qint64>(due) : std::numeric_limits<qint64>::max();
}

bool LogReplayer::tick(qint64 nowMs) {
    // After a late timeout everything overdue goes out in one burst, in order; nothing is skipped.
    while (next_ < log_.entries.size() && nextDueMs() <= nowMs) {
        if (sink_)
            sink_(log_.entries[next_].datagram);
        ++next_;
    }
    return next_ < log_.entries.size();
}

// Needs a QCoreApplication for its event loop and a non-null stop, which is read at each timeout.
// Returns 1 only if the file cannot be opened; a damaged log is played up to the damage and
// returns 0.
int runReplay(const QString& path, double speed, QUdpSocket& socket, const QHostAddress& host,
              quint16 port, qint64 durationMs, const volatile std::sig_atomic_t* stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("cannot read %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return 1;
    }
    LogReplayer replayer(parseLog(file.readAll()), speed);
    const RecordedLog& log = replayer.log();
    if (log.damaged)
        qWarning("%s: a damaged record at byte %lld; playing the %zu records before it",
                 qPrintable(path), log.damagedOffset, log.entries.size());
    const double seconds =
        log.entries.empty() ? 0 : static_cast<double>(log.entries.back().atUs) / 1e6 / speed;
    qInfo("replaying %s to %s:%u from port %u: %zu datagrams over %.1f s (speed %g)",
          qPrintable(path), qPrintable(host.toString()), port, socket.localPort(),
          log.entries.size(), seconds, speed);

    quint64 bytes = 0;
    bool sendFailureLogged = false;
    replayer.setDatagramSink([&](const QByteArray& datagram) {
        bytes += static_cast<quint64>(datagram.size());
        if (socket.writeDatagram(datagram, host, port) < 0 && !sendFailureLogged) {
            qWarning("send to %s:%u failed: %s", qPrintable(host.toString()), port,
                     qPrintable(socket.errorString()));
            sendFailureLogged = true;
        }
    });
    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            if (d.isValid())
                qInfo("ignored %d bytes from %s:%d: a replay answers no commands", d.data().size(),
                      qPrintable(d.senderAddress().toString()), d.senderPort());
        }
    });

    QElapsedTimer clock;
    clock.start();
    QTimer next;
    next.setSingleShot(true);
    next.setTimerType(Qt::PreciseTimer);
    const auto schedule = [&] {
        const qint64 now = clock.elapsed();
        qint64 due = replayer.nextDueMs();
        if (durationMs >= 0)
            due = std::min(due, durationMs);
        // A long wait is taken in steps, so that a stop signal is noticed.
        next.start(static_cast<int>(std::clamp<qint64>(due - now, 0, 100)));
    };
    QObject::connect(&next, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // Tested before tick, so a datagram due exactly at durationMs is not sent.
        if (*stop || (durationMs >= 0 && now >= durationMs)) {
            QCoreApplication::quit();
            return;
        }
        if (!replayer.tick(now)) {
            QCoreApplication::quit();
            return;
        }
        schedule();
    });
    // The first timeout comes once exec() runs, so quit() finds a running loop even for an empty
    // log.
    next.start(0);
    QCoreApplication::exec();
    qInfo("replayed %zu of %zu datagrams (%llu bytes)", replayer.sent(), log.entries.size(), bytes);
    return 0;
}

} // namespace sim
