// Logging of the raw datagram stream into numbered files, the list of logs in the log folder,
// replay of a log through the live de-framer with its recorded pacing, and the scan of a log
// for the ownship track through a de-framer of its own.
#include "datalog.h"

#include "gdl90base.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

namespace {
// Missing and empty slots rank before every full one; a full file whose time cannot be read
// at all ranks before every file whose time can.
constexpr qint64 kFreeSlot = std::numeric_limits<qint64>::min();
constexpr qint64 kUnknownTime = kFreeSlot + 1;
// The longest slice of a default replay sleep, so that stopRequest ends it promptly.
constexpr int64_t kSleepSliceUs = 20000;

void PutLE(unsigned char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetLE(const unsigned char* in, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

QDateTime CreationOrModificationTime(const QString& path) {
    const QFileInfo info(path);
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

void SleepUnlessStopped(const std::atomic<bool>& stop, int64_t us) {
    QElapsedTimer timer;
    timer.start();
    while (!stop) {
        const int64_t left = us - timer.nsecsElapsed() / 1000;
        if (left <= 0)
            break;
        QThread::usleep(static_cast<unsigned long>(std::min(left, kSleepSliceUs)));
    }
}
} // namespace

std::string LogFilePath(const std::string& folder, int k) {
    return folder + "/plovex" + std::to_string(k) + ".log";
}

bool WriteFile(FILE* file, const void* buffer, unsigned int size, unsigned long* done, void*) {
    const bool whole = file && std::fwrite(buffer, size, 1, file) == 1;
    if (done)
        *done = whole ? size : 0;
    return whole;
}

bool ReadFile(FILE* file, void* buffer, unsigned int size, unsigned long* done, void*) {
    const bool whole = file && std::fread(buffer, size, 1, file) == 1;
    if (done)
        *done = whole ? size : 0;
    return whole;
}

bool CloseHandle(FILE* file) {
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

void CGDL90Base::SetLogPath(std::string& path) {
    QMutexLocker lock(&logMutex);
    logPath = path;
}

std::string CGDL90Base::GetNewLogPath() {
    // Slots are entered from 40 down to 1 and an equal key replaces the earlier entry, so on a
    // tie the lowest number wins.
    std::map<qint64, int> ranked;
    for (int k = kLogSlots; k >= 1; --k) {
        const QString path = QString::fromStdString(LogFilePath(logPath, k));
        const QFileInfo info(path);
        qint64 key = kFreeSlot;
        if (info.exists() && info.size() > 0) {
            const QDateTime time =
                seams.logFileTime ? seams.logFileTime(path) : CreationOrModificationTime(path);
            key = time.isValid() ? time.toMSecsSinceEpoch() : kUnknownTime;
        }
        ranked[key] = k;
    }
    return LogFilePath(logPath, ranked.begin()->second);
}

void CGDL90Base::OpenLogFile() {
    QMutexLocker lock(&logMutex);
    OpenLogFileLocked();
}

void CGDL90Base::OpenLogFileLocked() {
    if (playingLogFile) {
        // The open file is the one being replayed; logging starts once the replay has ended.
        resumeLoggingAfterReplay = true;
        return;
    }
    // The finished log's last records must reach the disk; a failure there ends logging too.
    if (logFile && !logFile->flush()) {
        FailLogging(logFile, "cannot write");
        return;
    }
    delete logFile;
    logFile = nullptr;
    const std::string path = GetNewLogPath();
    qDebug("Log name %s\n", path.c_str());
    auto* file = new QFile(QString::fromStdString(path));
    // A reused slot starts as a new, empty file: stale records of an older, longer log must not
    // stay behind the new ones, and the new file's creation time ranks it as the newest log.
    if (file->exists())
        QFile::remove(file->fileName());
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        // logFileSize goes back to 0 so that a failed roll-over is not tried again with every
        // later datagram.
        FailLogging(file, "cannot open");
        delete file;
        return;
    }
    logError.clear();
    logFile = file;
    lastLogTime = Now();
    logFileSize = 0;
    messageCount = 0;
}

void CGDL90Base::LogData(const unsigned char* data, int length) {
    if (length < 0 || (length > 0 && !data))
        return;
    QMutexLocker lock(&logMutex);
    // While a replay runs, logFile is the file being played.
    if (playingLogFile)
        return;
    if (messageCount == 0)
        lastLogTime = Now();
    if (logFile) {
        const TimeMs now = Now();
        int64_t delay = (now - lastLogTime) * 1000;
        lastLogTime = now;
        // Readers stop at a record longer than 2000 bytes; a longer datagram goes into several
        // records, the later ones without delay, which feed the de-framer the same bytes.
        int offset = 0;
        do {
            const int n = std::min(length - offset, kMaxLogRecordLength);
            unsigned char header[kLogRecordHeaderSize];
            PutLE(header, static_cast<uint64_t>(delay), 8);
            PutLE(header + 8, static_cast<uint32_t>(n), 4);
            const qint64 a = logFile->write(reinterpret_cast<const char*>(header), sizeof header);
            const qint64 b =
                n > 0 ? logFile->write(reinterpret_cast<const char*>(data + offset), n) : 0;
            if (a != qint64(sizeof header) || b != n) {
                // Disk full or an I/O error: the log would be cut without a trace.
                FailLogging(logFile, "cannot write");
                return;
            }
            logFileSize += static_cast<uint32_t>(a + b);
            offset += n;
            delay = 0;
        } while (offset < length);
    }
    if (logFileSize >= kLogRollOverSize)
        OpenLogFileLocked();
}

void CGDL90Base::FlushLogs() {
    QMutexLocker lock(&logMutex);
    if (logFile && !playingLogFile && !logFile->flush())
        FailLogging(logFile, "cannot write");
}

std::string CGDL90Base::LogError() {
    QMutexLocker lock(&logMutex);
    return logError;
}

// Logging stops: the failing log is closed (when it is the open one) and the reason kept.
void CGDL90Base::FailLogging(QFile* file, const char* what) {
    logError = std::string(what) + " " + file->fileName().toStdString() + ": " +
               file->errorString().toStdString();
    if (file == logFile) {
        delete logFile;
        logFile = nullptr;
    }
    logFileSize = 0;
}

void CGDL90Base::GetListOfLogs(QVector<std::string>& logs, QVector<std::string>& folders) {
    for (int k = kLogSlots; k >= 1; --k) {
        const std::string path = LogFilePath(logPath, k);
        if (QFileInfo::exists(QString::fromStdString(path)))
            logs.append(path);
    }
    QDirIterator it(QString::fromStdString(logPath),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (name.startsWith(QLatin1String("plovexlog")))
            folders.append(logPath + "/" + name.toStdString());
    }
}

bool CGDL90Base::ReplayLogFile(const char* path) {
    if (!path)
        return false;
    if (playingLogFile && replayLoopActive) {
        stopRequest = true;
        while (replayLoopActive)
            QThread::msleep(100);
    }
    QMutexLocker lock(&logMutex);
    if (logFile && !playingLogFile)
        resumeLoggingAfterReplay = true; // a log being written ends here and resumes afterwards
    delete logFile;
    logFile = nullptr;
    playingLogFile = false;
    // Read only: a missing file is not created, and a log on read-only media still plays.
    auto* file = new QFile(QString::fromLocal8Bit(path));
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return false;
    }
    logFile = file;
    playingLogFile = true;
    stopRequest = false;
    replayFast = false;
    return true;
}

void CGDL90Base::LogReadThread() {
    QFile* file = nullptr;
    {
        QMutexLocker lock(&logMutex);
        // One loop per prepared replay.
        if (!playingLogFile || !logFile || replayLoopActive.exchange(true))
            return;
        file = logFile;
        lastLogTime = Now();
    }
    ClearAllTargets();

    const auto sleep = [this](int64_t us) {
        if (seams.sleeper)
            seams.sleeper(us);
        else
            SleepUnlessStopped(stopRequest, us);
    };
    unsigned char buffer[kLogReadBufferSize];
    int64_t wait = 0; // microseconds still to wait; under 2000 it carries into the next record
    while (!stopRequest) {
        unsigned char header[kLogRecordHeaderSize];
        if (file->read(reinterpret_cast<char*>(header), 8) != 8)
            break;
        // A damaged log may hold a negative delay; it waits nothing.
        int64_t delay = std::max<int64_t>(static_cast<int64_t>(GetLE(header, 8)), 0);
        if (replayFast)
            delay /= 10;
        if (file->read(reinterpret_cast<char*>(header + 8), 4) != 4)
            break;
        const int32_t n = static_cast<int32_t>(GetLE(header + 8, 4));
        if (n < 0 || n > kMaxLogRecordLength)
            break;
        if (n > 0 && file->read(reinterpret_cast<char*>(buffer), n) != n)
            break;

        wait = delay > kReplayMaxWaitUs - wait ? kReplayMaxWaitUs : wait + delay;
        while (wait >= kReplayMinWaitUs && !stopRequest) {
            const TimeMs before = Now();
            sleep(wait);
            // A clock set back during the sleep counts as no time slept.
            wait -= std::max<TimeMs>(Now() - before, 0) * 1000;
        }

        if (seams.replayFeed) {
            seams.replayFeed(buffer, n);
        } else {
            QMutexLocker feed(&deframerMutex);
            ParseBuffer(buffer, n);
        }
    }

    QMutexLocker lock(&logMutex);
    delete logFile;
    logFile = nullptr;
    playingLogFile = false;
    if (!stopRequest && resumeLoggingAfterReplay) {
        resumeLoggingAfterReplay = false;
        OpenLogFileLocked();
    }
    replayLoopActive = false;
}

bool CGDL90Base::GetLogPoints(CGDL90Base& receiver, const char* path, int, DataLogPoints& points) {
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    unsigned char buffer[kLogReadBufferSize];
    unsigned char header[kLogRecordHeaderSize];
    while (std::fread(header, 1, sizeof header, file) == sizeof header) {
        const int32_t n = static_cast<int32_t>(GetLE(header + 8, 4));
        if (n <= 0 || n > kMaxLogRecordLength)
            break;
        if (std::fread(buffer, 1, size_t(n), file) != size_t(n))
            break;
        receiver.ParseBufferAndHandleOwnship(buffer, n, points);
    }
    std::fclose(file);
    return true;
}

void CGDL90Base::ParseBufferAndHandleOwnship(unsigned char* data, int length,
                                             DataLogPoints& points) {
    if (!data || length <= 0)
        return;
    // A good frame is decoded at once for its ownship report, not queued; a bad one is only
    // printed, and counts in no counter but droppedFrames for an overflow.
    struct ScanSink final : FrameSink {
        CGDL90Base& receiver;
        DataLogPoints& points;
        ScanSink(CGDL90Base& r, DataLogPoints& p) : receiver(r), points(p) {}
        void FrameAccepted(const unsigned char* message, uint32_t size) override {
            GDL90Message msg;
            msg.length = int(size);
            std::memcpy(msg.data, message, size);
            receiver.DecodeMessageOnlyOwnship(msg, points);
        }
        void FrameRejected() override {
            std::fputs("Mismatched CRC\n", receiver.Console());
            std::fflush(receiver.Console());
        }
        void FrameOverflowed() override { ++receiver.droppedFrames; }
    } sink(*this, points);
    QMutexLocker lock(&deframerMutex);
    scanDeframer.Feed(data, length, sink);
}

void CGDL90Base::DecodeMessageOnlyOwnship(GDL90Message& msg, DataLogPoints& points) {
    if (msg.length < 1 || msg.data[0] != gdl90::OwnshipReport)
        return;
    DataLogPoint point;
    {
        QMutexLocker lock(&ownshipMutex);
        DecodeTrafficReport(msg, ownship);
        ++ownshipUpdateCount;
        if (ownship.latitude == 0.0 && ownship.longitude == 0.0)
            return;
        point.latitude = static_cast<float>(ownship.latitude * gdl90::kRadToDeg);
        point.longitude = static_cast<float>(ownship.longitude * gdl90::kRadToDeg);
        point.altitude = ownship.altitude;
    }
    if (point.latitude < points.minLatitude)
        points.minLatitude = point.latitude;
    if (point.longitude < points.minLongitude)
        points.minLongitude = point.longitude;
    if (point.latitude > points.maxLatitude)
        points.maxLatitude = point.latitude;
    if (point.longitude > points.maxLongitude)
        points.maxLongitude = point.longitude;
    points.points.push_back(point);
}
