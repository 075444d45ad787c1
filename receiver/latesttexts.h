// The application's text handler: the latest METAR, TAF, PIREP and winds report of each
// station, bounded, newest first for the weather page's list.
#pragma once

#include "fisb/fisbtypes.h"
#include "gdl90types.h"

#include <QMutex>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

enum class WeatherTextKind { METAR, TAF, PIREP, WINDS };

struct StationText {
    WeatherTextKind kind = WeatherTextKind::METAR;
    std::string station;
    std::string text;
    TimeMs received = 0;
    uint64_t sequence = 0;
};

class LatestTexts : public GDL90TextHandler {
public:
    // A FIS-B ground station sends a few hundred stations; beyond kMaxTexts the text received
    // longest ago goes, and each text is cut at kMaxTextBytes.
    static constexpr std::size_t kMaxTexts = 1000;
    static constexpr std::size_t kMaxTextBytes = 2048;

    using Clock = std::function<TimeMs()>;
    explicit LatestTexts(Clock clock = Clock()) : clock(std::move(clock)) {}

    void HandleMETAR(std::string& station, const char* text) override;
    void HandleTAF(std::string& station, const char* text) override;
    void HandleWINDS(std::string& station, const char* text) override;
    void HandleNOTAM(std::string& station, const char* text) override;
    void HandlePIREP(std::string& station, const char* text) override;

    void Store(WeatherTextKind kind, const std::string& station, const char* text);
    // Newest first.
    std::vector<StationText> Copy() const;
    std::size_t Count() const;
    uint64_t Generation() const;

    static const char* KindName(WeatherTextKind kind);

private:
    Clock clock;
    mutable QMutex mutex;
    std::map<std::pair<int, std::string>, StationText> texts;
    uint64_t sequence = 0;
};
