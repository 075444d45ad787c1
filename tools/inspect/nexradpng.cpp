// The NEXRAD pictures drawn with QPainter into a QImage and saved as PNG.
#include "nexradpng.h"

#include "fisb/nexrad.h"

#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace inspect {

namespace {

// Draws the receiver's two NEXRAD block maps as one labelled map and saves it as a PNG. Each map
// is first copied under its own mutex, and the drawing then works on those copies alone. The
// blocks' edges give the map's bounds, the bounds give the scale, and one pair of coordinate
// functions places blocks, bins and grid lines alike. These constants are the pixel margins around
// the map: degree labels go left and below, the title above, the legend to the right.
constexpr int kLeft = 56, kTop = 28, kBottom = 26, kRight = 120;

// One block copied out of a picture.
struct Block {
    bool empty;
    // The outer edge may lie north or south of the inner one, so code that needs the top or bottom
    // edge compares the two.
    float latOuter, latInner, lonWest, lonEast;
    int count;
    int minutesOfDay;
    unsigned char bins[128];
};

// Holds the mutex only while copying, so the slow painting and PNG encoding never keep a decoder
// waiting. Every pointer in the map is dereferenced unchecked and must not be null.
std::vector<Block> Copy(QMutex& mutex, const std::map<int, NEXRADDecodedData*>& picture) {
    QMutexLocker lock(&mutex);
    std::vector<Block> out;
    out.reserve(picture.size());
    for (const auto& entry : picture) {
        const NEXRADDecodedData& r = *entry.second;
        Block b;
        b.empty = r.emptyElement != 0;
        b.latOuter = r.latOuter;
        b.latInner = r.latInner;
        b.lonWest = r.lonWest;
        b.lonEast = r.lonEast;
        b.count = r.count;
        b.minutesOfDay = r.hours * 60 + r.minutes;
        std::copy(r.bins, r.bins + 128, b.bins);
        out.push_back(b);
    }
    return out;
}

// The sign becomes a letter: -88 with 'E' and 'W' gives 88°W, and 0 takes the positive letter.
QString Degrees(int value, char positive, char negative) {
    return QString("%1\u00B0%2").arg(std::abs(value)).arg(QChar(value < 0 ? negative : positive));
}

} // namespace

// Levels outside 0 to 7 take the nearest end of the colour table instead of reading past it.
QColor NEXRADIntensityColour(int level) {
    return QColor::fromRgba(nexrad::kIntensityArgb[std::clamp(level, 0, 7)]);
}

QImage RenderNEXRADPicture(CGDL90Base& gdl) {
    // The copies are taken one after the other, so the two mutexes are never held together.
    const std::vector<Block> conus = Copy(gdl.conusNexradMutex, gdl.conusNexrad);
    const std::vector<Block> regional = Copy(gdl.regionalNexradMutex, gdl.regionalNexrad);

    // Inverted limits, so the first block replaces all four. Empty blocks widen the bounds too.
    double west = 1e9, east = -1e9, south = 1e9, north = -1e9;
    int newest = -1;
    for (const std::vector<Block>* set : {&conus, &regional})
        for (const Block& b : *set) {
            west = std::min(west, double(b.lonWest));
            east = std::max(east, double(b.lonEast));
            south = std::min(south, double(std::min(b.latOuter, b.latInner)));
            north = std::max(north, double(std::max(b.latOuter, b.latInner)));
            newest = std::max(newest, b.minutesOfDay);
        }
    // Without blocks the inverted limits would give a negative size, so a one-degree map stands
    // in.
    const bool none = newest < 0;
    if (none) {
        west = 0;
        east = 1;
        south = 0;
        north = 1;
    }
    // Whole degrees around the blocks, a few thousandths inside so that an edge on a whole
    // degree does not add an empty degree.
    west = std::floor(west + 1e-3);
    east = std::ceil(east - 1e-3);
    south = std::floor(south + 1e-3);
    north = std::ceil(north - 1e-3);
    // At least one degree each way keeps the span above zero for the division below.
    east = std::max(east, west + 1);
    north = std::max(north, south + 1);

    // 60 pixels a degree gives a regional bin (1.5 by 1 arc-minutes) at least one pixel; small
    // areas are drawn larger, and the same scale runs along both axes.
    const double span = std::max(east - west, north - south);
    // A span of 2 degrees gives 480 / 120 = 4, so 240 pixels a degree; from 5 degrees up the scale
    // stays 1.
    const int scale = std::clamp(int(480 / (60 * span)), 1, 8);
    const int ppd = 60 * scale;
    const int mapW = int(std::lround((east - west) * ppd));
    const int mapH = int(std::lround((north - south) * ppd));
    QImage image(kLeft + mapW + kRight, kTop + mapH + kBottom, QImage::Format_RGB32);
    image.fill(QColor(16, 20, 24));
    QPainter p(&image);
    auto x = [&](double lon) { return kLeft + (lon - west) * ppd; };
    // Latitude grows northwards but pixel rows grow downwards, hence north minus lat.
    auto y = [&](double lat) { return kTop + (north - lat) * ppd; };

    // CONUS goes first so that regional blocks paint over it. Their opaque background also hides
    // the CONUS bins beneath, even where the regional block is empty.
    for (const std::vector<Block>* set : {&conus, &regional})
        for (const Block& b : *set) {
            const double outer = b.latOuter, inner = b.latInner;
            const QRectF area(QPointF(x(b.lonWest), y(std::max(outer, inner))),
                              QPointF(x(b.lonEast), y(std::min(outer, inner))));
            // A block with data but no rain is drawn a little lighter than no data.
            p.fillRect(area, QColor(42, 48, 56));
            if (b.empty)
                continue;
            const double binLon = (double(b.lonEast) - b.lonWest) / 32;
            // Negative when the outer edge is the southern one; the max and min below then still
            // give an upright rectangle.
            const double binLat = (outer - inner) / 4; // row 0 along the outer edge
            for (int i = 0; i < 128 && i < b.count; ++i) {
                if (b.bins[i] == 0)
                    continue;
                // Four rows of 32 bins, west to east: bin 37 is row 1, column 5.
                const int row = i / 32, col = i % 32;
                const double lon0 = b.lonWest + col * binLon;
                const double lat0 = outer - row * binLat;
                const double lat1 = lat0 - binLat;
                p.fillRect(QRectF(QPointF(x(lon0), y(std::max(lat0, lat1))),
                                  QPointF(x(lon0 + binLon), y(std::min(lat0, lat1)))),
                           NEXRADIntensityColour(b.bins[i]));
            }
        }

    // Grid of whole degrees with labels.
    const int step = span > 20 ? 5 : 1;
    p.setPen(QPen(QColor(110, 120, 130), 1, Qt::DotLine));
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    // The bounds are whole by now, so the casts lose nothing. Lines count from the west edge, not
    // from multiples of 5.
    for (int lon = int(west); lon <= int(east); lon += step) {
        p.setPen(QPen(QColor(110, 120, 130), 1, Qt::DotLine));
        p.drawLine(QPointF(x(lon), kTop), QPointF(x(lon), kTop + mapH));
        p.setPen(Qt::white);
        p.drawText(QRectF(x(lon) - 30, kTop + mapH + 4, 60, 16), Qt::AlignHCenter,
                   Degrees(lon, 'E', 'W'));
    }
    for (int lat = int(south); lat <= int(north); lat += step) {
        p.setPen(QPen(QColor(110, 120, 130), 1, Qt::DotLine));
        p.drawLine(QPointF(kLeft, y(lat)), QPointF(kLeft + mapW, y(lat)));
        p.setPen(Qt::white);
        p.drawText(QRectF(2, y(lat) - 8, kLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   Degrees(lat, 'N', 'S'));
    }
    p.setPen(Qt::white);
    // Minutes of the day turn back into a time here: 754 gives 12:34.
    const QString title = none ? QString("NEXRAD: no blocks")
                               : QString("NEXRAD %1%2, newest block %3:%4 UTC")
                                     .arg(regional.empty() ? "" : "regional")
                                     .arg(conus.empty()      ? ""
                                          : regional.empty() ? "CONUS"
                                                             : " over CONUS")
                                     .arg(newest / 60, 2, 10, QChar('0'))
                                     .arg(newest % 60, 2, 10, QChar('0'));
    p.drawText(QRectF(kLeft, 4, mapW + kRight, 20), Qt::AlignLeft | Qt::AlignVCenter, title);

    // Legend.
    const int lx = kLeft + mapW + 12;
    p.drawText(QRectF(lx, kTop, kRight - 16, 16), Qt::AlignLeft, "Intensity");
    // Level 0 is left out because such bins are not painted.
    for (int level = 1; level <= 7; ++level) {
        const int ly = kTop + 4 + level * 18;
        p.fillRect(QRect(lx, ly, 16, 14), NEXRADIntensityColour(level));
        p.drawText(QRectF(lx + 22, ly, 60, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(level));
    }
    p.end();

    // These texts are saved in the PNG and let a reader turn pixels into degrees: with west -90,
    // left 56 and 120 pixels a degree, column 176 is longitude -89.
    image.setText("west", QString::number(west));
    image.setText("east", QString::number(east));
    image.setText("south", QString::number(south));
    image.setText("north", QString::number(north));
    image.setText("pixelsPerDegree", QString::number(ppd));
    image.setText("left", QString::number(kLeft));
    image.setText("top", QString::number(kTop));
    return image;
}

// Sets *error only on failure, so error must point to a string.
bool WriteNEXRADPng(CGDL90Base& gdl, const QString& path, QString* error) {
    const QImage image = RenderNEXRADPicture(gdl);
    if (!image.save(path, "PNG")) {
        *error = QString("cannot write %1").arg(path);
        return false;
    }
    return true;
}

} // namespace inspect
