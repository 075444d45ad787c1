// Logs in gdl90-inspect: recording through LogData, reading through ReplayLogFile and
// LogReadThread, and the track scan of GetLogPoints as JSON lines.
#include "logmodes.h"

#include "datalog.h"
#include "statejson.h"

#include <QDir>
#include <QFileInfo>

#include <cfloat>
#include <cstdio>
#include <memory>

namespace inspect {

namespace {
constexpr TimeMs kUpdatePeriodMs = 150;

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

bool StartRecording(CGDL90Base& gdl, const QString& folder) {
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "gdl90-inspect: cannot make the log folder %s\n", qPrintable(folder));
        return false;
    }
    std::string path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).toStdString();
    gdl.SetLogPath(path);
    gdl.OpenLogFile();
    if (!gdl.logFile) {
        std::fprintf(stderr, "gdl90-inspect: cannot write a log in %s\n", qPrintable(folder));
        return false;
    }
    return true;
}

int ReplayLog(CGDL90Base& gdl, const QString& path, bool paced,
              const std::function<void(const QByteArray&)>& datagram,
              const std::function<void()>& update) {
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "gdl90-inspect: cannot read %s: no such file\n", qPrintable(path));
        return 1;
    }
    if (!paced) {
        // Waits move this clock instead of sleeping; whole milliseconds, as the loop measures.
        auto now = std::make_shared<TimeMs>(CGDL90Base::CurrentTime());
        gdl.SetClock([now] { return *now; });
        gdl.SetSleep([now](int64_t us) { *now += us / 1000; });
    }
    TimeMs lastUpdate = gdl.Now();
    gdl.SetReplayFeed([&](unsigned char* data, int length) {
        datagram(QByteArray(reinterpret_cast<const char*>(data), length));
        const TimeMs now = gdl.Now();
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
    gdl.SetReplayFeed(nullptr);
    update();
    return 0;
}

int PrintTrack(const QString& path) {
    CGDL90 gdl(0);
    gdl.SetConsole(stderr);
    DataLogPoints track;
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
