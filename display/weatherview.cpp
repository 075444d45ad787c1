// The weather map item and its copy of the receiver's FIS-B products.
#include "weatherview.h"

#include "coastlines.h"
#include "gdl90base.h"
#include "gdl90protocol.h"
#include "globals.h"
#include "latesttexts.h"

#include <QMutexLocker>
#include <QPainter>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {
// Keeps the weather page's copy of the receiver's data and the frame it is seen through. Each
// refresh copies the products under their locks, rebuilds the radar image if the pictures changed,
// places the map, renews the status line and text rows, and then signals and repaints. Painting
// uses that copy, so it never waits for the receiver's locks. The map follows the own aircraft
// until the user pans or zooms, and again after a recentre.
constexpr double kStartPixelsPerDegree = 60;

// Appends to `out` and raises `newest`, so the two pictures can be gathered one after the other;
// the caller clears both first. The lock is held throughout because the map holds pointers to the
// receiver's data.
void CopyPicture(QMutex& mutex, const std::map<int, NEXRADDecodedData*>& picture, bool conus,
                 std::vector<NexradBlockCopy>& out, int& newest) {
    QMutexLocker lock(&mutex);
    for (const auto& entry : picture) {
        const NEXRADDecodedData& r = *entry.second;
        NexradBlockCopy b;
        b.conus = conus;
        b.empty = r.emptyElement != 0;
        b.latOuter = r.latOuter;
        b.latInner = r.latInner;
        b.lonWest = r.lonWest;
        b.lonEast = r.lonEast;
        // Limited to the 128 bins a copy has room for.
        b.count = std::min<int>(r.count, 128);
        // Minutes since midnight: 14:35 becomes 875.
        b.minutesOfDay = r.hours * 60 + r.minutes;
        // Without bins the copy keeps its zeros, which is level 0.
        if (r.bins)
            std::copy(r.bins, r.bins + b.count, b.bins);
        newest = std::max(newest, b.minutesOfDay);
        out.push_back(b);
    }
}
} // namespace

void CopyWeather(CGDL90Base& gdl, TimeMs now, WeatherCopy& out, uint64_t* nexradGeneration) {
    out.taken = now;
    GDL90Target own;
    gdl.GetOwnship(own, nullptr);
    // A position of exactly 0, 0 counts as no position.
    out.ownshipValid = own.positionValid && !(own.latitude == 0 && own.longitude == 0);
    out.ownLatDeg = own.latitude * gdl90::kRadToDeg;
    out.ownLonDeg = own.longitude * gdl90::kRadToDeg;

    uint64_t generation;
    {
        QMutexLocker a(&gdl.conusNexradMutex);
        // Both change counters share one number, CONUS in the upper 32 bits and regional in the
        // lower, so a change in either picture alters it. They are read before the blocks: a
        // picture that changes in between is copied now and again next time, rather than missed.
        generation = uint64_t(gdl.conusNexradUpdates) << 32;
    }
    {
        QMutexLocker b(&gdl.regionalNexradMutex);
        generation |= gdl.regionalNexradUpdates;
    }
    // When the number matches, the blocks already in `out` are kept, so a caller has to pass the
    // same `out` with the same counter. With a null counter they are copied on every call.
    if (!nexradGeneration || *nexradGeneration != generation) {
        out.blocks.clear();
        out.newestMinutes = -1;
        CopyPicture(gdl.conusNexradMutex, gdl.conusNexrad, true, out.blocks, out.newestMinutes);
        CopyPicture(gdl.regionalNexradMutex, gdl.regionalNexrad, false, out.blocks,
                    out.newestMinutes);
        if (nexradGeneration)
            *nexradGeneration = generation;
    }

    if (auto* app = dynamic_cast<CGDL90*>(&gdl))
        out.overlays = app->overlays.Copy();

    out.activeAirspace.clear();
    gdl.LockSUAAccess(&gdl.suaTableR);
    // The letter beside each table becomes the type of the airspace taken from it.
    const std::pair<char, const std::map<std::string, GDL90SUARecord>*> tables[] = {
        {'W', &gdl.suaTableW},
        {'M', &gdl.suaTableM},
        {'R', &gdl.suaTableR},
        {'P', &gdl.suaTableP},
        {'L', &gdl.suaTableL}};
    // Only records with status 'A' are kept; name and times are copied, so the list can be used
    // after the lock is released.
    for (const auto& table : tables)
        for (const auto& entry : *table.second)
            if (entry.second.status == 'A')
                out.activeAirspace.push_back({QString::fromStdString(entry.first), table.first,
                                              entry.second.start, entry.second.end});
    gdl.UnlockSUAAccess(&gdl.suaTableR);
}

QString FisbStatusLine(bool active, TimeMs lastUplink, TimeMs now) {
    if (active)
        return QString();
    // Zero or less means that no uplink has come in yet, so there is no time to show.
    if (lastUplink <= 0)
        return QStringLiteral("No FIS-B uplink received");
    return QStringLiteral("No FIS-B uplink received since %1 UTC (%2 s ago)")
        .arg(QDateTime::fromMSecsSinceEpoch(lastUplink, Qt::UTC).toString("HH:mm:ss"))
        .arg(std::max<TimeMs>(0, now - lastUplink) / 1000);
}

WeatherView::WeatherView(QQuickItem* parent) : QQuickPaintedItem(parent), receiver(pGDL) {
    frame.pixelsPerDegree = kStartPixelsPerDegree;
    // The item takes no mouse presses itself; the map is moved through pan() and zoom().
    setAcceptedMouseButtons(Qt::NoButton);
}

void WeatherView::setRunning(bool on) {
    if (refresher.SetRunning(on))
        emit runningChanged();
}

// Empty without a block; 875 gives 14:35 UTC.
QString WeatherView::radarTime() const {
    if (copy.newestMinutes < 0)
        return QString();
    return QStringLiteral("%1:%2 UTC")
        .arg(copy.newestMinutes / 60, 2, 10, QLatin1Char('0'))
        .arg(copy.newestMinutes % 60, 2, 10, QLatin1Char('0'));
}

void WeatherView::refresh() {
    if (!receiver)
        return;
    const TimeMs now = receiver->Now();
    const uint64_t generationBefore = nexradGeneration;
    CopyWeather(*receiver, now, copy, &nexradGeneration);
    // Building the raster is the costly step, so it is skipped while the counters stand still. The
    // counter starts with all bits set, which makes the first refresh copy the pictures.
    if (nexradGeneration != generationBefore)
        raster = BuildNexradRaster(copy.blocks);
    // After a pan or zoom the frame is left alone until recentre(). Otherwise the own position
    // wins. The middle of the radar blocks serves until one is known; if the position is lost
    // later, the map stays where it was.
    if (!userMoved) {
        if (copy.ownshipValid) {
            frame.centreLatDeg = copy.ownLatDeg;
            frame.centreLonDeg = copy.ownLonDeg;
            centred = true;
        } else if (!centred && !copy.blocks.empty()) {
            // The limits start inverted, so the first block replaces all four.
            double s = 90, n = -90, w = 180, e = -180;
            for (const NexradBlockCopy& b : copy.blocks) {
                s = std::min<double>(s, std::min(b.latOuter, b.latInner));
                n = std::max<double>(n, std::max(b.latOuter, b.latInner));
                w = std::min<double>(w, b.lonWest);
                e = std::max<double>(e, b.lonEast);
            }
            frame.centreLatDeg = (s + n) / 2;
            frame.centreLonDeg = (w + e) / 2;
        }
    }
    fisbLine = FisbStatusLine(receiver->IsFISBActive(), receiver->lastUplinkTime.load(), now);

    auto* texts = dynamic_cast<LatestTexts*>(receiver->textHandler);
    if (texts && texts->Generation() != textGeneration) {
        // Noted before the texts are copied, so that one arriving in between shows up as a change
        // at the next refresh.
        textGeneration = texts->Generation();
        textRows.clear();
        for (const StationText& t : texts->Copy()) {
            QVariantMap row;
            row[QStringLiteral("kind")] = QString::fromLatin1(LatestTexts::KindName(t.kind));
            row[QStringLiteral("station")] = QString::fromStdString(t.station);
            row[QStringLiteral("text")] = QString::fromStdString(t.text).trimmed();
            row[QStringLiteral("received")] =
                QDateTime::fromMSecsSinceEpoch(t.received, Qt::UTC).toString("HH:mm");
            textRows << row;
        }
    }
    // Active special-use airspace leads the list.
    QVariantList rows;
    for (const ActiveAirspace& a : copy.activeAirspace) {
        QVariantMap row;
        row[QStringLiteral("kind")] = QStringLiteral("SUA");
        row[QStringLiteral("station")] = a.name;
        QString text = QStringLiteral("%1 active").arg(a.name);
        // Times are added only if valid, so an airspace without a start reads "X active until 05
        // 14:00".
        if (a.start.isValid())
            text += QStringLiteral(" from ") + a.start.toString("dd HH:mm");
        if (a.end.isValid())
            text += QStringLiteral(" until ") + a.end.toString("dd HH:mm");
        row[QStringLiteral("text")] = text;
        row[QStringLiteral("received")] = QString();
        rows << row;
    }
    if (!rows.isEmpty()) {
        rows.append(textRows);
        textRows = rows;
        // The texts are rebuilt from the store on the next change only; keep SUA rows fresh.
        textGeneration = ~uint64_t(0);
    }
    // Comes last, because the page rereads status, texts, radar time and block count on this
    // signal.
    emit copied();
    update();
}

void WeatherView::pan(double dx, double dy) {
    double lat, lon;
    const QRectF area(0, 0, width(), height());
    // The new centre is the point that lay dx, dy before the old one, so the map follows the drag.
    // At the equator with 60 pixels a degree, a drag of 60 to the right moves the centre 1 degree
    // west.
    MapPosition(area, frame, area.center() - QPointF(dx, dy), &lat, &lon);
    // Stops short of the poles, where the longitude scale shrinks towards zero.
    frame.centreLatDeg = std::clamp(lat, -85.0, 85.0);
    frame.centreLonDeg = lon;
    userMoved = true;
    update();
}

void WeatherView::zoom(double factor, double x, double y) {
    const QRectF area(0, 0, width(), height());
    double lat, lon;
    // Must be read before the scale changes, as it is the position to hold on to.
    MapPosition(area, frame, QPointF(x, y), &lat, &lon);
    frame.pixelsPerDegree = std::clamp(frame.pixelsPerDegree * factor, 2.0, 400.0);
    // Keep the position under (x, y) where it was.
    const QPointF moved = MapPoint(area, frame, lat, lon);
    // With factor 2, a point 100 pixels right of the centre lands at 200, and a pan by -100 brings
    // it back. The pan also marks the map as moved by the user.
    pan(x - moved.x(), y - moved.y());
}

void WeatherView::recentre() {
    // Both flags must be cleared before refresh(), which then chooses the centre anew.
    userMoved = false;
    centred = false;
    frame.pixelsPerDegree = kStartPixelsPerDegree;
    refresh();
}

QPointF WeatherView::mapPoint(double latDeg, double lonDeg) const {
    return MapPoint(QRectF(0, 0, width(), height()), frame, latDeg, lonDeg);
}

void WeatherView::paint(QPainter* painter) {
    const QRectF area(0, 0, width(), height());
    PaintWeather(*painter, area, copy, raster, frame, &Coastlines::Shared());
    // Drawn last, so that the legend lies over the map.
    PaintNexradLegend(*painter, area, copy.newestMinutes);
}
