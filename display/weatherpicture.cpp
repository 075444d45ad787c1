// Painting of the weather map from a copy of the NEXRAD pictures and the overlay shapes.
#include "weatherpicture.h"

#include "coastlines.h"
#include "fisb/nexrad.h"
#include "gdl90protocol.h"
#include "rasterpen.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
// Draws the weather map from copied data, without access to the receiver. One pair of functions
// converts between degrees and pixels around the frame's centre, and every layer is placed through
// it, so they line up. Radar blocks are first burnt into a single image in degrees, which painting
// then scales into view; the image has to be built again when the blocks change, but not when the
// map is panned or zoomed. Layers go from back to front: radar, coastlines, grid, overlays, own
// aircraft.
const QColor kBackground(16, 20, 24);
// Lighter than the background, so that an area reported without rain differs from one with no
// radar data, which stays transparent in the raster.
const QColor kNoRain(42, 48, 56);
} // namespace

// At 60 degrees latitude the scale is 0.5, so a degree of longitude takes half the pixels of one
// of latitude. The floor of 0.05 keeps MapPosition from dividing by nearly zero close to the
// poles.
double MapLonScale(const MapFrame& f) {
    return std::max(0.05, std::cos(f.centreLatDeg * gdl90::kDegToRad));
}

// Levels outside 0 to 7 are clamped, as they index an eight-colour table.
QColor NexradColour(int level) {
    return QColor::fromRgba(nexrad::kIntensityArgb[std::clamp(level, 0, 7)]);
}

QPointF MapPoint(const QRectF& area, const MapFrame& f, double latDeg, double lonDeg) {
    // Takes the shorter way round the globe: with the centre at 179, longitude -179 is 2 degrees
    // east of it, not 358 west.
    const double dLon = std::remainder(lonDeg - f.centreLonDeg, 360.0);
    return QPointF(area.center().x() + dLon * MapLonScale(f) * f.pixelsPerDegree,
                   area.center().y() - (latDeg - f.centreLatDeg) * f.pixelsPerDegree);
}

// Pixel y grows downwards while latitude grows upwards, hence the minus. The longitude is wrapped
// to -180 to 180, so the right edge of a view over the date line can come out smaller than the
// left.
void MapPosition(const QRectF& area, const MapFrame& f, const QPointF& at, double* latDeg,
                 double* lonDeg) {
    *latDeg = f.centreLatDeg - (at.y() - area.center().y()) / f.pixelsPerDegree;
    *lonDeg = std::remainder(
        f.centreLonDeg + (at.x() - area.center().x()) / (MapLonScale(f) * f.pixelsPerDegree), 360.0);
}

// Works in two passes: the first finds the covered area and the smallest bin, which sets the pixel
// size, the second paints the blocks. Without blocks, or without one that has a width and one that
// has a height, the result is an empty raster.
NexradRaster BuildNexradRaster(const std::vector<NexradBlockCopy>& blocks) {
    NexradRaster r;
    if (blocks.empty())
        return r;
    double west = 1e9, east = -1e9, south = 1e9, north = -1e9, binLon = 1e9, binLat = 1e9;
    for (const NexradBlockCopy& b : blocks) {
        const double top = std::max(b.latOuter, b.latInner),
                     bottom = std::min(b.latOuter, b.latInner);
        west = std::min(west, double(b.lonWest));
        east = std::max(east, double(b.lonEast));
        south = std::min(south, bottom);
        north = std::max(north, top);
        // A block is 32 bins wide and 4 high; one without extent would give a bin size of zero and
        // is left out of the minimum.
        if (b.lonEast > b.lonWest)
            binLon = std::min(binLon, (double(b.lonEast) - b.lonWest) / 32);
        if (top > bottom)
            binLat = std::min(binLat, (top - bottom) / 4);
    }
    if (binLon >= 1e9 || binLat >= 1e9 || east <= west || north <= south)
        return r;
    // At most 4096 pixels a side: coarser than a bin for a very wide picture.
    binLon = std::max(binLon, (east - west) / 4096);
    // Same limit for the height. For the width, bins of 0.025 degrees over 60 degrees need 2400
    // pixels; over 120 degrees they would need 4800, so the pixel grows to about 0.0293 degrees.
    binLat = std::max(binLat, (north - south) / 4096);
    // The small subtraction keeps a rounding error from adding a pixel: 2400.0000001 stays 2400
    // instead of becoming 2401.
    const int w = std::max(1, int(std::ceil((east - west) / binLon - 1e-6)));
    const int h = std::max(1, int(std::ceil((north - south) / binLat - 1e-6)));
    r.image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    r.image.fill(Qt::transparent);
    r.west = west;
    r.north = north;
    r.lonPerPixel = binLon;
    r.latPerPixel = binLat;
    const QRgb noRain = kNoRain.rgba();
    QRgb colours[8];
    for (int i = 0; i < 8; ++i)
        colours[i] = i == 0 ? noRain : NexradColour(i).rgba();
    // Rounds the edges rather than the sizes, so neighbouring bins share an edge and leave no gap
    // between them. Pixels are replaced, not blended: a regional bin without rain also hides the
    // CONUS colour beneath it.
    auto fill = [&](double lonW, double lonE, double latN, double latS, QRgb colour) {
        const int x0 = std::clamp(int(std::lround((lonW - west) / binLon)), 0, w);
        const int x1 = std::clamp(int(std::lround((lonE - west) / binLon)), 0, w);
        const int y0 = std::clamp(int(std::lround((north - latN) / binLat)), 0, h);
        const int y1 = std::clamp(int(std::lround((north - latS) / binLat)), 0, h);
        for (int y = y0; y < y1; ++y) {
            auto* line = reinterpret_cast<QRgb*>(r.image.scanLine(y));
            std::fill(line + x0, line + x1, colour);
        }
    };
    // CONUS first, so that the regional picture lies over it.
    for (bool conus : {true, false})
        for (const NexradBlockCopy& b : blocks) {
            if (b.conus != conus)
                continue;
            const double top = std::max(b.latOuter, b.latInner);
            const double bottom = std::min(b.latOuter, b.latInner);
            if (b.empty) {
                fill(b.lonWest, b.lonEast, top, bottom, noRain);
                continue;
            }
            const double bw = (double(b.lonEast) - b.lonWest) / 32, bh = (top - bottom) / 4;
            const bool outerOnTop = b.latOuter >= b.latInner; // row 0 along the outer edge
            for (int i = 0; i < 128; ++i) {
                // Bins past the block's count are taken as level 0, no rain.
                const int level = i < b.count ? b.bins[i] : 0;
                // Rows count from the top of the image. Bin 40 is row 1, column 8 when the outer
                // edge is the northern one, else row 2, column 8.
                const int row = outerOnTop ? i / 32 : 3 - i / 32, col = i % 32;
                const double lon0 = b.lonWest + col * bw, lat0 = top - row * bh;
                fill(lon0, lon0 + bw, lat0, lat0 - bh, colours[std::clamp(level, 0, 7)]);
            }
        }
    return r;
}

void PaintWeather(QPainter& p, const QRectF& area, const WeatherCopy& copy,
                  const NexradRaster& raster, const MapFrame& f, const Coastlines* coastlines) {
    p.save();
    p.setClipRect(area);
    p.fillRect(area, kBackground);
    double south, west, north, east;
    MapPosition(area, f, area.bottomLeft(), &south, &west);
    MapPosition(area, f, area.topRight(), &north, &east);
    // For a view over the date line, such as 170 to -170, east becomes 190 so that the grid loops
    // run from left to right.
    if (east < west)
        east += 360;

    // Radar, scaled from the raster; only the part in view is drawn.
    if (!raster.IsEmpty()) {
        const QPointF nw = MapPoint(area, f, raster.north, raster.west);
        const double sx = raster.lonPerPixel * MapLonScale(f) * f.pixelsPerDegree;
        const double sy = raster.latPerPixel * f.pixelsPerDegree;
        const QRectF target(nw, QSizeF(raster.image.width() * sx, raster.image.height() * sy));
        // Only the overlap with the view is drawn; dividing its offset and size by the scale gives
        // the matching part of the image in raster pixels.
        const QRectF shown = target.intersected(area);
        if (!shown.isEmpty()) {
            const QRectF source((shown.left() - nw.x()) / sx, (shown.top() - nw.y()) / sy,
                                shown.width() / sx, shown.height() / sy);
            p.drawImage(shown, raster.image, source);
        }
    }

    p.setRenderHint(QPainter::Antialiasing, true);
    if (coastlines)
        coastlines->Paint(p, area, f);

    // Degree grid, every degree, or every 5 when zoomed far out.
    const int step = f.pixelsPerDegree < 12 ? 5 : 1;
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(QPen(QColor(110, 120, 130), 1, Qt::DotLine));
    // Starts on the multiple of step at or left of the edge, which keeps the lines on round
    // degrees: west -7.3 with step 5 starts at -10, outside the clip.
    for (int lon = int(std::floor(west / step)) * step; lon <= east; lon += step) {
        const double x = MapPoint(area, f, f.centreLatDeg, lon).x();
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    for (int lat = int(std::floor(south / step)) * step; lat <= north; lat += step) {
        const double y = MapPoint(area, f, lat, f.centreLonDeg).y();
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    p.setPen(QColor(150, 160, 170));
    for (int lat = int(std::floor(south / step)) * step; lat <= north; lat += step) {
        const double y = MapPoint(area, f, lat, f.centreLonDeg).y();
        p.drawText(QPointF(area.left() + 2, y - 2),
                   QStringLiteral("%1\u00b0%2").arg(std::abs(lat)).arg(lat < 0 ? 'S' : 'N'));
    }
    for (int lon = int(std::floor(west / step)) * step; lon <= east; lon += step) {
        const double x = MapPoint(area, f, f.centreLatDeg, lon).x();
        // Brings a longitude past 180 back into range for its label: 190 is shown as 170 W.
        const int shown = int(std::remainder(lon, 360.0));
        p.drawText(QPointF(x + 2, area.bottom() - 3),
                   QStringLiteral("%1\u00b0%2").arg(std::abs(shown)).arg(shown < 0 ? 'W' : 'E'));
    }

    // Overlays: TFRs red, other airspace orange; polygons as outlines, prisms as circles of
    // their bottom radius in nautical miles.
    for (const OverlayShape& s : copy.overlays) {
        const QColor colour = s.tfr ? QColor(255, 60, 60) : QColor(255, 170, 40);
        p.setPen(RasterPen(colour, 2));
        QColor fill = colour;
        // A faint fill lets the radar and the grid show through.
        fill.setAlpha(40);
        p.setBrush(fill);
        if (s.polygon && !s.vertices.empty()) {
            QPolygonF polygon;
            for (const LatLonAlt& v : s.vertices)
                polygon << MapPoint(area, f, v.lat, v.lon);
            p.drawPolygon(polygon);
        }
        for (const auto& prism : s.prisms) {
            const QPointF c = MapPoint(area, f, prism.first.lat, prism.first.lon);
            // A minute of latitude is about one nautical mile, so at 60 pixels a degree a radius
            // of 30 gives 30 pixels. The minimum of 2 keeps small prisms visible.
            const double r = std::max(2.0, double(prism.first.radius) / 60.0 * f.pixelsPerDegree);
            p.drawEllipse(c, r, r);
        }
    }

    // The own aircraft.
    if (copy.ownshipValid) {
        const QPointF c = MapPoint(area, f, copy.ownLatDeg, copy.ownLonDeg);
        p.setPen(QPen(Qt::white, 2));
        // Clears the overlays' brush, which would otherwise fill the ring.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 5, 5);
        p.drawLine(c - QPointF(9, 0), c + QPointF(9, 0));
        p.drawLine(c - QPointF(0, 9), c + QPointF(0, 9));
    }
    p.restore();
}

void PaintNexradLegend(QPainter& p, const QRectF& area, int newestMinutes) {
    p.save();
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    const double x = area.left() + 4, y = area.top() + 4, w = 14, h = 10;
    p.fillRect(QRectF(x - 2, y - 2, 7 * w + 4, h + 16), QColor(0, 0, 0, 150));
    // Starts at 1, as level 0 has no box in the legend.
    for (int level = 1; level <= 7; ++level)
        p.fillRect(QRectF(x + (level - 1) * w, y, w, h), NexradColour(level));
    p.setPen(Qt::white);
    // A negative time means no block; 605 minutes gives 10:05.
    p.drawText(QPointF(x, y + h + 11), newestMinutes < 0
                                           ? QStringLiteral("no radar")
                                           : QStringLiteral("radar %1:%2 UTC")
                                                 .arg(newestMinutes / 60, 2, 10, QLatin1Char('0'))
                                                 .arg(newestMinutes % 60, 2, 10, QLatin1Char('0')));
    p.restore();
}
