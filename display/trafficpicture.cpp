// Painting of the traffic plan view from a copy of the target table.
#include "trafficpicture.h"

#include "gdl90protocol.h"
#include "rasterpen.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {
using gdl90::kPi;
constexpr double kEarthRadiusNm = 3440.065;
constexpr int kNoAltitude = -5000;
constexpr int kClimbFpm = 500;
constexpr int kSymbolSize = 22;
constexpr double kSymbolHalf = kSymbolSize / 2.0;
constexpr int kTrackSteps = 72; // symbols drawn every 5 degrees of track

// Local flat-earth offsets from the own aircraft in nautical miles.
void Offset(const GDL90Target& own, double latitudeRad, double longitudeRad, double* northNm,
            double* eastNm) {
    const double dLon = std::remainder(longitudeRad - own.longitude, 2 * kPi);
    *northNm = (latitudeRad - own.latitude) * kEarthRadiusNm;
    *eastNm = dLon * std::cos((latitudeRad + own.latitude) / 2) * kEarthRadiusNm;
}

// The colours a target can take: its source's, full or faded when stale.
constexpr int kColourSlots = 6;
int ColourSlot(TrafficSource source, bool stale) {
    return int(source) * 2 + (stale ? 1 : 0);
}
QColor SlotColour(int slot) {
    QColor colour = SourceColour(TrafficSource(slot / 2));
    if (slot % 2)
        colour.setAlpha(90);
    return colour;
}

// A target's symbol, drawn once per colour and track step and then only copied: a chevron with
// its tip along the track, or a circle without one.
const QImage& Symbol(int slot, bool hasTrack, double trackRad) {
    int step = kTrackSteps; // the circle
    if (hasTrack) {
        step = int(std::lround(trackRad * kTrackSteps / (2 * kPi))) % kTrackSteps;
        if (step < 0)
            step += kTrackSteps;
    }
    thread_local QImage symbols[kColourSlots][kTrackSteps + 1];
    QImage& image = symbols[slot][step];
    if (!image.isNull())
        return image;
    image = QImage(kSymbolSize, kSymbolSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(SlotColour(slot));
    p.translate(kSymbolHalf, kSymbolHalf);
    if (step < kTrackSteps) {
        p.rotate(step * 360.0 / kTrackSteps);
        const QPointF chevron[4] = {{0, -9}, {6.5, 6.5}, {0, 2}, {-6.5, 6.5}};
        p.drawPolygon(chevron, 4);
    } else {
        p.drawEllipse(QPointF(0, 0), 5.5, 5.5);
    }
    p.end();
    return image;
}

// A target's tag (name above, relative altitude below) in its colour, drawn once per text and
// colour and then only copied; the cache is keyed by the values the texts come from, so that
// a frame builds no text for a tag it has drawn before, and it is emptied when it grows large.
struct TagKey {
    char callsign[8];
    uint32_t address;
    int32_t altitude; // feet relative to the own aircraft, rounded to hundreds; or none
    int32_t arrow;    // -1, 0, 1
    QRgb colour;
    bool operator==(const TagKey& o) const { return std::memcmp(this, &o, sizeof(TagKey)) == 0; }
};
uint qHash(const TagKey& k, uint seed = 0) {
    return qHashBits(&k, sizeof(TagKey), seed);
}

const QImage& Tag(const QFont& font, const QColor& colour, const GDL90Target& t,
                  const GDL90Target& own) {
    TagKey key;
    std::memset(&key, 0, sizeof(key));
    if (t.callsignValid)
        std::memcpy(key.callsign, t.callsign, 8);
    key.address = t.Address();
    key.altitude = t.altitude == kNoAltitude || own.altitude == kNoAltitude
                       ? INT32_MIN
                       : int32_t(std::lround((t.altitude - own.altitude) / 100.0));
    key.arrow = !t.verticalRateValid           ? 0
                : t.verticalRate >= kClimbFpm  ? 1
                : t.verticalRate <= -kClimbFpm ? -1
                                               : 0;
    key.colour = colour.rgba();
    thread_local QHash<TagKey, QImage> tags;
    auto it = tags.find(key);
    if (it != tags.end())
        return *it;
    if (tags.size() > 4096)
        tags.clear();
    const QString name = TargetName(t), altitude = RelativeAltitudeText(t, own);
    const QFontMetrics metrics(font);
    const int w =
        std::max(metrics.horizontalAdvance(name), metrics.horizontalAdvance(altitude)) + 2;
    QImage image(std::max(1, w), 26, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QPointF(0, 11), name);
    if (!altitude.isEmpty())
        p.drawText(QPointF(0, 24), altitude);
    p.end();
    return *tags.insert(key, image);
}

} // namespace

bool OwnshipPositionUsable(const GDL90Target& own) {
    return own.positionValid && !(own.latitude == 0 && own.longitude == 0);
}

RelativePosition RelativeTo(const GDL90Target& own, double latitudeRad, double longitudeRad) {
    RelativePosition r;
    Offset(own, latitudeRad, longitudeRad, &r.northNm, &r.eastNm);
    r.distanceNm = std::hypot(r.northNm, r.eastNm);
    double bearing = std::atan2(r.eastNm, r.northNm) * 180.0 / kPi;
    if (bearing < 0)
        bearing += 360.0;
    r.bearingDeg = bearing >= 360.0 ? 0.0 : bearing;
    return r;
}

TrafficSource SourceOf(const GDL90Target& t) {
    // UAT qualifiers set `relayed` in the decoder; a GDL90 traffic report says it with its
    // address type: 2 TIS-B with an ICAO address, 3 TIS-B track file.
    if (t.relayed || (!t.fromUAT && (t.addressType == 2 || t.addressType == 3)))
        return TrafficSource::Relayed;
    return t.fromUAT ? TrafficSource::UAT : TrafficSource::ES1090;
}

QColor SourceColour(TrafficSource source) {
    switch (source) {
    case TrafficSource::UAT:
        return QColor(0x00, 0xd0, 0xff); // cyan
    case TrafficSource::ES1090:
        return QColor(0x40, 0xff, 0x40); // green
    case TrafficSource::Relayed:
        return QColor(0xff, 0x40, 0xff); // magenta
    }
    return Qt::white;
}

QString TargetName(const GDL90Target& t) {
    if (t.callsignValid) {
        const QString name = QString::fromLatin1(t.callsign, int(strnlen(t.callsign, 8))).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("%1").arg(t.Address(), 6, 16, QLatin1Char('0')).toUpper();
}

QString RelativeAltitudeText(const GDL90Target& t, const GDL90Target& own) {
    if (t.altitude == kNoAltitude || own.altitude == kNoAltitude)
        return QString();
    const int hundreds = int(std::lround((t.altitude - own.altitude) / 100.0));
    QString text = QStringLiteral("%1%2")
                       .arg(hundreds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                       .arg(std::abs(hundreds), 2, 10, QLatin1Char('0'));
    if (t.verticalRateValid && t.verticalRate >= kClimbFpm)
        text += QChar(0x2191);
    else if (t.verticalRateValid && t.verticalRate <= -kClimbFpm)
        text += QChar(0x2193);
    return text;
}

int NextRangeNm(int rangeNm, int step) {
    const int n = int(sizeof(kRangeStepsNm) / sizeof(kRangeStepsNm[0]));
    int i = 0;
    while (i < n - 1 && kRangeStepsNm[i] < rangeNm)
        ++i;
    if (step == 0)
        return kRangeStepsNm[(i + 1) % n];
    return kRangeStepsNm[std::clamp(i + step, 0, n - 1)];
}

int SnapRangeNm(int rangeNm) {
    for (int step : kRangeStepsNm)
        if (step >= rangeNm)
            return step;
    return kRangeStepsNm[sizeof(kRangeStepsNm) / sizeof(kRangeStepsNm[0]) - 1];
}

QPointF PlanPoint(const QRectF& area, double rangeNm, double northNm, double eastNm) {
    const double radius = std::min(area.width(), area.height()) / 2 - 4;
    const double scale = radius / rangeNm;
    return QPointF(area.center().x() + eastNm * scale, area.center().y() - northNm * scale);
}

void PaintTraffic(QPainter& p, const QRectF& area, const TrafficCopy& copy, int rangeNm) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(area, QColor(0x10, 0x18, 0x28));
    const QPointF centre = area.center();
    const double radius = std::min(area.width(), area.height()) / 2 - 4;

    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    // Range rings: the range itself and the smaller steps inside it.
    p.setBrush(Qt::NoBrush);
    for (int ring : kRangeStepsNm) {
        if (ring > rangeNm)
            break;
        const double r = radius * ring / rangeNm;
        p.setPen(QPen(QColor(0x50, 0x60, 0x78), 1));
        p.drawEllipse(centre, r, r);
        p.setPen(QColor(0x90, 0xa0, 0xb8));
        p.drawText(QPointF(centre.x() + r * 0.72 + 2, centre.y() + r * 0.72 - 2),
                   QStringLiteral("%1").arg(ring));
    }
    p.setPen(QColor(0x90, 0xa0, 0xb8));
    p.drawText(QPointF(centre.x() - 4, centre.y() - radius + 12), QStringLiteral("N"));

    // The own aircraft: a white arrow along its track (north when it has none).
    {
        const double track = copy.ownship.trackValid ? copy.ownship.track : 0.0;
        p.save();
        p.translate(centre);
        p.rotate(track * 180.0 / kPi);
        QPainterPath own;
        own.moveTo(0, -9);
        own.lineTo(6, 7);
        own.lineTo(0, 3);
        own.lineTo(-6, 7);
        own.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(own);
        p.restore();
    }

    // Targets: symbols and tags are drawn once into small images and then copied, and the lead
    // lines go in one batch per colour, in a fixed order. The batches keep their storage from
    // frame to frame.
    const GDL90Target& own = copy.ownship;
    thread_local std::vector<QLineF> leads[kColourSlots];
    for (std::vector<QLineF>& batch : leads)
        batch.clear();
    const double limitNm = rangeNm * 1.5;
    for (const GDL90Target& t : copy.targets) {
        if (!t.positionValid || t.isOwnship)
            continue;
        double north, east;
        Offset(own, t.latitude, t.longitude, &north, &east);
        if (north * north + east * east > limitNm * limitNm)
            continue;
        const QPointF at = PlanPoint(area, rangeNm, north, east);
        const int slot = ColourSlot(SourceOf(t), copy.taken - t.lastUpdate > kStaleTargetMs);
        if (t.leadValid) {
            double leadNorth, leadEast;
            Offset(own, t.leadLatitude, t.leadLongitude, &leadNorth, &leadEast);
            leads[slot].emplace_back(at, PlanPoint(area, rangeNm, leadNorth, leadEast));
        }
        const QImage& symbol = Symbol(slot, t.trackValid, double(t.track));
        p.drawImage(QPointF(at.x() - kSymbolHalf, at.y() - kSymbolHalf), symbol);
        // The tag to the right of the symbol, or to its left near the right edge.
        const QImage& label = Tag(p.font(), SlotColour(slot), t, own);
        const double tagX =
            at.x() + 9 + label.width() > area.right() ? at.x() - 9 - label.width() : at.x() + 9;
        p.drawImage(QPointF(tagX, at.y() - 13), label);
    }
    // Lead lines under nothing else that matters: one batch per colour.
    p.setRenderHint(QPainter::Antialiasing, false);
    thread_local const std::vector<QPen> pens = [] {
        std::vector<QPen> out;
        for (int slot = 0; slot < kColourSlots; ++slot)
            out.push_back(RasterPen(SlotColour(slot), 1));
        return out;
    }();
    for (int slot = 0; slot < kColourSlots; ++slot) {
        if (leads[slot].empty())
            continue;
        p.setPen(pens[size_t(slot)]);
        p.drawLines(leads[slot].data(), int(leads[slot].size()));
    }
    p.restore();
}
