// Overlay lines of gdl90-inspect's receiver, and the NEXRAD pictures and overlay texts as JSON.
#include "overlayevents.h"

#include "fisbevents.h"

#include <QMutexLocker>

namespace inspect {

namespace {

// Takes a long long so that every integer handed to it here, down to an unsigned char, widens and
// comes out as a decimal number, not as a character.
std::string Int(long long v) {
    return std::to_string(v);
}

// Reads the record without taking a lock; Picture holds the picture's mutex around the call.
JsonFields RecordFields(const NEXRADDecodedData& r) {
    std::string bins;
    // One digit per bin, so character i of the text is bin i and the length equals `count`. The
    // remainder keeps a larger value to one character (12 would show as 2), and a count of 0 gives
    // an empty string.
    for (int i = 0; i < r.count; ++i)
        bins += char('0' + (r.bins[i] % 10));
    return {{"emptyElement", Int(r.emptyElement)},
            {"hours", Int(r.hours)},
            {"minutes", Int(r.minutes)},
            {"age", Int(r.age)},
            {"latOuter", JsonNumber(r.latOuter)},
            {"lonWest", JsonNumber(r.lonWest)},
            {"latInner", JsonNumber(r.latInner)},
            {"lonEast", JsonNumber(r.lonEast)},
            {"lonRunEast", JsonNumber(r.lonRunEast)},
            {"count", Int(r.count)},
            {"bins", JsonString(bins)}};
}

// The lock covers the whole walk because both the map and the records its pointers lead to are
// read. The map hands out its blocks by ascending number, so equal pictures give equal text, and
// an empty picture gives {}. Every entry must point to a record.
std::string Picture(QMutex& mutex, const std::map<int, NEXRADDecodedData*>& picture) {
    QMutexLocker lock(&mutex);
    JsonFields blocks;
    for (const auto& entry : picture)
        blocks.emplace_back(std::to_string(entry.first), JsonObject(RecordFields(*entry.second)));
    return JsonObject(blocks);
}

} // namespace

std::string TimeJson(const QDateTime& t) {
    // Null has to be tested first: a null QDateTime is also not valid, so with the tests swapped
    // it would come out as "invalid" and the two cases could no longer be told apart.
    if (t.isNull())
        return "null";
    if (!t.isValid())
        return JsonString("invalid");
    return JsonString(t.toString(Qt::ISODate).toStdString());
}

// Latitude and longitude are written as they are held, without the conversion from radians that
// TargetFields applies to targets.
std::string VertexJson(const LatLonAlt& v) {
    return JsonObject(
        {{"lat", JsonNumber(v.lat)}, {"lon", JsonNumber(v.lon)}, {"alt", Int(v.alt)}});
}

std::string PrismEndJson(const LatLonAltExt& v) {
    return JsonObject({{"lat", JsonNumber(v.lat)},
                       {"lon", JsonNumber(v.lon)},
                       {"alt", Int(v.alt)},
                       {"radius", JsonNumber(v.radius)}});
}

// The values in `arguments` must already be JSON text, since JsonObject escapes only the names.
// That is also why the type is written with its own quotes, while the call name goes through
// JsonString.
std::string OverlayLine(const char* call, const JsonFields& arguments) {
    JsonFields fields{{"type", "\"overlay\""}, {"call", JsonString(call)}};
    fields.insert(fields.end(), arguments.begin(), arguments.end());
    return JsonObject(fields);
}

// The two locks are taken one after the other and never nested. The count, hour and minute of one
// picture therefore belong together, but the two pictures may be read at slightly different
// moments.
JsonFields PictureCounterFields(CGDL90Base& gdl) {
    JsonFields f;
    {
        QMutexLocker lock(&gdl.regionalNexradMutex);
        f.emplace_back("regionalNexradUpdates", Int(gdl.regionalNexradUpdates));
        f.emplace_back("regionalNexradHour", Int(gdl.regionalNexradHour));
        f.emplace_back("regionalNexradMinute", Int(gdl.regionalNexradMinute));
        f.emplace_back("regionalNexradRefused", Int(int64_t(gdl.regionalNexradRefused.load())));
    }
    {
        QMutexLocker lock(&gdl.conusNexradMutex);
        f.emplace_back("conusNexradUpdates", Int(gdl.conusNexradUpdates));
        f.emplace_back("conusNexradHour", Int(gdl.conusNexradHour));
        f.emplace_back("conusNexradMinute", Int(gdl.conusNexradMinute));
        f.emplace_back("conusNexradRefused", Int(int64_t(gdl.conusNexradRefused.load())));
    }
    // Written by the decode loop only, which the tool runs on its own thread.
    JsonFields texts;
    // The numeric keys become strings because JSON names must be strings, and the map's order
    // keeps the text stable between snapshots.
    for (const auto& entry : gdl.overlayTexts)
        texts.emplace_back(std::to_string(entry.first), JsonString(entry.second));
    f.emplace_back("overlayTexts", JsonObject(texts));
    return f;
}

// Writes out every bin of every block, unlike PictureCounterFields. Each picture is locked only
// while its own text is built.
JsonFields PictureFields(CGDL90Base& gdl) {
    return {{"regionalNexrad", Picture(gdl.regionalNexradMutex, gdl.regionalNexrad)},
            {"conusNexrad", Picture(gdl.conusNexradMutex, gdl.conusNexrad)}};
}

// The callback takes the place of the loop's wait: when a pass asks to wait, it notes that the
// queue has run dry and returns false at once, which ends the while. A queue that is empty from
// the start still costs one pass.
void DrainNEXRAD(CGDL90Base& gdl, bool conus) {
    unsigned idle = 0;
    bool empty = false;
    while (!empty)
        gdl.NEXRADLoopStep(conus, idle, [&](unsigned long) {
            empty = true;
            return false;
        });
}

// --- The receiver's overlay callbacks --------------------------------------------------------

void InspectReceiver::BeginTFRData(unsigned int id, QDateTime& start, QDateTime& end, int aglFlag,
                                   int isPolygon) {
    // The sink is optional: without one the callback does nothing and no JSON is built. The id is
    // repeated on each TFR line, so a reader can tie the vertex and end lines to this one.
    if (overlayLines)
        overlayLines(OverlayLine("BeginTFRData", {{"id", Int(id)},
                                                  {"start", TimeJson(start)},
                                                  {"end", TimeJson(end)},
                                                  {"aglFlag", Int(aglFlag)},
                                                  {"isPolygon", Int(isPolygon)}}));
}

void InspectReceiver::AddTFRPrismVertexes(unsigned int id, const LatLonAltExt* bottom,
                                          const LatLonAltExt* top, unsigned char alpha) {
    // Both ends are dereferenced here, so neither may be null once a sink is set.
    if (overlayLines)
        overlayLines(OverlayLine("AddTFRPrismVertexes", {{"id", Int(id)},
                                                         {"bottom", PrismEndJson(*bottom)},
                                                         {"top", PrismEndJson(*top)},
                                                         {"alpha", Int(alpha)}}));
}

// Writes one line per call, so the order of a shape's vertexes is the order of its lines.
void InspectReceiver::AddTFRVertex(unsigned int id, const LatLonAlt* vertex) {
    if (overlayLines)
        overlayLines(
            OverlayLine("AddTFRVertex", {{"id", Int(id)}, {"vertex", VertexJson(*vertex)}}));
}

void InspectReceiver::EndTFRData(unsigned int id) {
    if (overlayLines)
        overlayLines(OverlayLine("EndTFRData", {{"id", Int(id)}}));
}

// Same form as BeginTFRData, with the airspace type where that one has the AGL flag. The call name
// in the line is what tells a TFR from an airspace with the same id.
void InspectReceiver::BeginAirspaceData(unsigned int id, QDateTime& start, QDateTime& end,
                                        int airspaceType, int isPolygon) {
    if (overlayLines)
        overlayLines(OverlayLine("BeginAirspaceData", {{"id", Int(id)},
                                                       {"start", TimeJson(start)},
                                                       {"end", TimeJson(end)},
                                                       {"airspaceType", Int(airspaceType)},
                                                       {"isPolygon", Int(isPolygon)}}));
}

void InspectReceiver::AddAirspacePrismVertexes(unsigned int id, const LatLonAltExt* bottom,
                                               const LatLonAltExt* top, unsigned char alpha) {
    if (overlayLines)
        overlayLines(OverlayLine("AddAirspacePrismVertexes", {{"id", Int(id)},
                                                              {"bottom", PrismEndJson(*bottom)},
                                                              {"top", PrismEndJson(*top)},
                                                              {"alpha", Int(alpha)}}));
}

// The vertex is turned into text before the callback returns, so the pointer is not kept.
void InspectReceiver::AddAirspaceVertex(unsigned int id, const LatLonAlt* vertex) {
    if (overlayLines)
        overlayLines(
            OverlayLine("AddAirspaceVertex", {{"id", Int(id)}, {"vertex", VertexJson(*vertex)}}));
}

void InspectReceiver::EndAirspaceData(unsigned int id) {
    if (overlayLines)
        overlayLines(OverlayLine("EndAirspaceData", {{"id", Int(id)}}));
}

} // namespace inspect
