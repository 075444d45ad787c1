// Logs in gdl90-inspect: recording through LogData, reading through ReplayLogFile and
// LogReadThread, and the track scan of GetLogPoints as JSON lines.
#include "logmodes.h"

#include "datalog.h"
#include "statejson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <cstring>
#include <cstdio>
#include <memory>

namespace inspect {

namespace {
// Checks, records, replays and scans log files for the command line. A replay first measures the
// file to learn where its good records end, then sets the receiver's clock, sleep and feed hooks
// before running the read loop, since the hooks must be in place when records start to flow.
// Datagrams reach the caller through one callback and periodic state updates through another,
// spaced by this period in the receiver's own time.
constexpr TimeMs kUpdatePeriodMs = 150;

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Asks a running event loop to end once output can no longer be delivered.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        QCoreApplication::quit();
}
} // namespace

// stat follows symbolic links, so a link to a regular file passes, while directories, pipes and
// devices are refused.
bool CheckInputFile(const QString& path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    const char* problem = nullptr;
    if (::stat(name.constData(), &st) != 0)
        problem = errno == ENOENT ? "no such file" : std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    if (!problem)
        return true;
    std::fprintf(stderr, "gdl90-inspect: cannot read %s: %s\n", qPrintable(path), problem);
    return false;
}

// Reads just the headers and seeks past the contents. On return, offset is the end of the last
// whole record, which is also where a damaged one begins.
LogExtent MeasureLog(const QString& path) {
    LogExtent e;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return e;
    const qint64 size = file.size();
    unsigned char header[kLogRecordHeaderSize];
    while (e.offset < size) {
        if (!file.seek(e.offset) ||
            file.read(reinterpret_cast<char*>(header), sizeof header) != qint64(sizeof header)) {
            e.kind = LogExtent::Cut;
            return e;
        }
        // The length is little-endian in header bytes 8 to 11: 2C 01 00 00 builds up from the top
        // byte to 0x12C, or 300. Shifting as unsigned avoids signed overflow.
        int32_t n = 0;
        for (int i = 3; i >= 0; --i)
            n = int32_t(uint32_t(n) << 8 | header[8 + i]);
        if (n < 0 || n > kMaxLogRecordLength) {
            e.kind = LogExtent::Impossible;
            e.length = n;
            return e;
        }
        // A record that ends exactly at the end of the file passes, since the remaining bytes then
        // equal n.
        if (size - e.offset - kLogRecordHeaderSize < n) {
            e.kind = LogExtent::Cut;
            return e;
        }
        e.offset += kLogRecordHeaderSize + n;
        ++e.records;
    }
    return e;
}

bool StartRecording(CGDL90Base& gdl, const QString& folder) {
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "gdl90-inspect: cannot make the log folder %s\n", qPrintable(folder));
        return false;
    }
    // Made absolute, so the log's place does not depend on the working directory.
    std::string path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).toStdString();
    gdl.SetLogPath(path);
    gdl.OpenLogFile();
    if (!gdl.logFile) {
        std::fprintf(stderr, "gdl90-inspect: cannot write a log in %s\n", qPrintable(folder));
        return false;
    }
    return true;
}

// Returns 1 when the log cannot be read and 0 once it has been played, even up to a damaged
// record. The damaged flag is written just in the latter case, and is true for an impossible
// length but not for a cut file.
int ReplayLog(CGDL90Base& gdl, const QString& path, bool paced,
              const std::function<void(const QByteArray&)>& datagram,
              const std::function<void()>& update, bool* damaged) {
    if (!CheckInputFile(path))
        return 1;
    // The replay loop stops quietly at the first damaged record; the user hears where, and a
    // log that goes on past an impossible record is a failure, not a log cut by a power loss.
    const LogExtent extent = MeasureLog(path);
    if (extent.kind != LogExtent::Whole)
        std::fprintf(stderr,
                     "gdl90-inspect: %s: a damaged record at byte %lld; playing the %lld records "
                     "before it\n",
                     qPrintable(path), extent.offset, extent.records);
    if (extent.kind == LogExtent::Impossible)
        std::fprintf(stderr,
                     "gdl90-inspect: %s: the record at byte %lld gives a length of %lld bytes, "
                     "more than a record holds (%d)\n",
                     qPrintable(path), extent.offset, extent.length, int(kMaxLogRecordLength));
    if (!paced) {
        // Waits move this clock instead of sleeping; whole milliseconds, as the loop measures.
        auto now = std::make_shared<TimeMs>(CGDL90Base::CurrentTime());
        // Both hooks hold the shared clock by value, so it stays valid in the receiver after this
        // call returns.
        gdl.SetClock([now] { return *now; });
        gdl.SetSleep([now](int64_t us) { *now += us / 1000; });
    }
    // Read after the clock is replaced, so that the first interval is measured on the same clock
    // as the rest.
    TimeMs lastUpdate = gdl.Now();
    gdl.SetReplayFeed([&](unsigned char* data, int length) {
        datagram(QByteArray(reinterpret_cast<const char*>(data), length));
        const TimeMs now = gdl.Now();
        // With the last update at 0, datagrams at 100 and 160 cause one update, at 160; the next
        // comes at 310 or later.
        if (now - lastUpdate >= kUpdatePeriodMs) {
            lastUpdate = now;
            update();
        }
    });
    if (!gdl.ReplayLogFile(path.toLocal8Bit().constData())) {
        std::fprintf(stderr, "gdl90-inspect: cannot read %s\n", qPrintable(path));
        return 1;
    }
    gdl.LogReadThread();
    // The feed refers to lastUpdate and the caller's callbacks, so it must not outlive this call.
    gdl.SetReplayFeed(nullptr);
    // Datagrams after the last periodic update would otherwise go unreported.
    update();
    if (damaged)
        *damaged = extent.kind == LogExtent::Impossible;
    return 0;
}

int PrintTrack(const QString& path) {
    if (!CheckInputFile(path))
        return 1;
    CGDL90 gdl(0);
    gdl.SetConsole(stderr);
    DataLogPoints track;
    // The bounds start inverted so that any real coordinate replaces them. The maxima need
    // -FLT_MAX, as FLT_MIN is a tiny positive number.
    track.minLatitude = FLT_MAX;
    track.minLongitude = FLT_MAX;
    track.maxLatitude = -FLT_MAX;
    track.maxLongitude = -FLT_MAX;
    if (!CGDL90Base::GetLogPoints(gdl, path.toLocal8Bit().constData(), 0, track)) {
        std::fprintf(stderr, "gdl90-inspect: cannot read %s\n", qPrintable(path));
        return 1;
    }
    for (const DataLogPoint& p : track.points)
        PrintLine(JsonObject({{"type", JsonString("point")},
                              {"latitude", JsonNumber(p.latitude)},
                              {"longitude", JsonNumber(p.longitude)},
                              {"altitude", std::to_string(p.altitude)}}));
    // Without points the bounds may still hold their starting values, so they are printed as null.
    const bool any = !track.points.empty();
    const auto bound = [any](float v) { return any ? JsonNumber(v) : std::string("null"); };
    PrintLine(JsonObject({{"type", JsonString("track")},
                          {"points", std::to_string(track.points.size())},
                          {"minLatitude", bound(track.minLatitude)},
                          {"minLongitude", bound(track.minLongitude)},
                          {"maxLatitude", bound(track.maxLatitude)},
                          {"maxLongitude", bound(track.maxLongitude)}}));
    return 0;
}

} // namespace inspect
