// The coastline and border lines of the weather map.
#include "coastlines.h"

#include "weatherpicture.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
uint32_t U32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

const Coastlines& Coastlines::Shared() {
    static const Coastlines shared = [] {
        Coastlines c;
        QFile file(QStringLiteral(":/maps/coastlines.bin"));
        if (file.open(QIODevice::ReadOnly) && !c.Load(file.readAll()))
            qWarning("The coastline resource is malformed; the map shows none");
        return c;
    }();
    return shared;
}

bool Coastlines::Load(const QByteArray& bytes) {
    lines.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t size = size_t(bytes.size());
    if (size < 8 || std::memcmp(p, "VXCL", 4) != 0)
        return false;
    const uint32_t count = U32(p + 4);
    size_t at = 8;
    std::vector<Line> read;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 5)
            return false;
        Line line;
        line.kind = p[at] == Border ? Border : Coast;
        const uint32_t n = U32(p + at + 1);
        at += 5;
        if (n > (size - at) / 8)
            return false;
        line.points.reserve(n);
        line.west = line.south = 1e9f;
        line.east = line.north = -1e9f;
        for (uint32_t k = 0; k < n; ++k, at += 8) {
            const double lon = int32_t(U32(p + at)) * 1e-6, lat = int32_t(U32(p + at + 4)) * 1e-6;
            line.points.emplace_back(lon, lat);
            line.west = std::min(line.west, float(lon));
            line.east = std::max(line.east, float(lon));
            line.south = std::min(line.south, float(lat));
            line.north = std::max(line.north, float(lat));
        }
        read.push_back(std::move(line));
    }
    lines = std::move(read);
    return true;
}

void Coastlines::Paint(QPainter& p, const QRectF& area, const MapFrame& frame) const {
    double south, west, north, east;
    MapPosition(area, frame, area.bottomLeft(), &south, &west);
    MapPosition(area, frame, area.topRight(), &north, &east);
    const bool wraps = east < west;
    p.save();
    p.setBrush(Qt::NoBrush);
    const QPen coast(QColor(120, 170, 220), 1.2);
    const QPen border(QColor(200, 200, 200), 1, Qt::DashLine);
    for (const Line& line : lines) {
        if (line.south > north || line.north < south)
            continue;
        if (!wraps && (line.west > east || line.east < west))
            continue;
        p.setPen(line.kind == Border ? border : coast);
        QPolygonF polyline;
        polyline.reserve(int(line.points.size()));
        for (const QPointF& pt : line.points)
            polyline << MapPoint(area, frame, pt.y(), pt.x());
        p.drawPolyline(polyline);
    }
    p.restore();
}
