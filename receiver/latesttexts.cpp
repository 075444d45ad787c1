// Latest text report per kind and station, as the decode loop hands them over.
#include "latesttexts.h"

#include "gdl90base.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

void LatestTexts::HandleMETAR(std::string& station, const char* text) {
    Store(WeatherTextKind::METAR, station, text);
}
void LatestTexts::HandleTAF(std::string& station, const char* text) {
    Store(WeatherTextKind::TAF, station, text);
}
void LatestTexts::HandleWINDS(std::string& station, const char* text) {
    Store(WeatherTextKind::WINDS, station, text);
}
void LatestTexts::HandlePIREP(std::string& station, const char* text) {
    Store(WeatherTextKind::PIREP, station, text);
}
// NOTAMs belong to the airspace overlays, which the map shows.
void LatestTexts::HandleNOTAM(std::string&, const char*) {}

// A null text is ignored and leaves the sequence unchanged. Otherwise the entry is built before
// the lock is taken, so the text copy and the clock call don't hold up readers.
void LatestTexts::Store(WeatherTextKind kind, const std::string& station, const char* text) {
    if (!text)
        return;
    StationText entry;
    entry.kind = kind;
    entry.station = station;
    // strnlen stops at the cap, so a 3000-byte text keeps its first 2048 bytes.
    entry.text.assign(text, strnlen(text, kMaxTextBytes));
    entry.received = clock ? clock() : CGDL90Base::CurrentTime();
    QMutexLocker lock(&mutex);
    entry.sequence = ++sequence;
    // The key pairs kind with station: a station's TAF leaves its METAR in place, while a newer
    // METAR replaces the old one.
    texts[{int(kind), station}] = std::move(entry);
    // One store adds at most one entry, so erasing one restores the limit. The new entry has the
    // highest sequence and is never the one erased.
    if (texts.size() > kMaxTexts) {
        auto oldest = texts.begin();
        for (auto it = texts.begin(); it != texts.end(); ++it)
            if (it->second.sequence < oldest->second.sequence)
                oldest = it;
        texts.erase(oldest);
    }
}

std::vector<StationText> LatestTexts::Copy() const {
    std::vector<StationText> out;
    {
        QMutexLocker lock(&mutex);
        out.reserve(texts.size());
        for (const auto& entry : texts)
            out.push_back(entry.second);
    }
    // Sorts the copy after the lock is released. Sequence numbers are unique, so texts received in
    // the same millisecond still have a definite order.
    std::sort(out.begin(), out.end(),
              [](const StationText& a, const StationText& b) { return a.sequence > b.sequence; });
    return out;
}

std::size_t LatestTexts::Count() const {
    QMutexLocker lock(&mutex);
    return texts.size();
}

// Rises with every stored text, even an identical repeat, so an unchanged value means unchanged
// contents.
uint64_t LatestTexts::Generation() const {
    QMutexLocker lock(&mutex);
    return sequence;
}

const char* LatestTexts::KindName(WeatherTextKind kind) {
    switch (kind) {
    case WeatherTextKind::METAR:
        return "METAR";
    case WeatherTextKind::TAF:
        return "TAF";
    case WeatherTextKind::PIREP:
        return "PIREP";
    case WeatherTextKind::WINDS:
        return "WINDS";
    }
    return "";
}
