// The coastline and border lines of the weather map.
#include "coastlines.h"

#include "weatherpicture.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#ifdef VEXTRAL_HAVE_NETCDF
#include <netcdf.h>

namespace {

// One netCDF file open for reading, and its one-dimensional variables.
struct NcFile {
    // Stays -1 until a file is open, so the destructor closes only a handle that nc_open has set.
    int id = -1;
    // Once false it stays false: later reads return empty at once, so a caller can make all its
    // reads and test this a single time at the end.
    bool ok = true;

    explicit NcFile(const QString& path) {
        ok = nc_open(QFile::encodeName(path).constData(), NC_NOWRITE, &id) == NC_NOERR;
    }
    ~NcFile() {
        if (id >= 0)
            nc_close(id);
    }
    // T must be a two-byte or four-byte integer, since any size but two is read as int. A missing
    // variable, one that is not one-dimensional or a failed read clears ok. After a failed read
    // the result still has its full length, so its size alone does not prove success.
    template <typename T> std::vector<T> Read(const char* name) {
        std::vector<T> out;
        int var = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
        size_t n = 0;
        if (!ok || nc_inq_varid(id, name, &var) != NC_NOERR ||
            nc_inq_varndims(id, var, &ndims) != NC_NOERR || ndims != 1 ||
            nc_inq_vardimid(id, var, dims) != NC_NOERR ||
            nc_inq_dimlen(id, dims[0], &n) != NC_NOERR) {
            ok = false;
            return out;
        }
        out.resize(n);
        int rc;
        if constexpr (sizeof(T) == 2)
            rc = nc_get_var_short(id, var, reinterpret_cast<short*>(out.data()));
        else
            rc = nc_get_var_int(id, var, reinterpret_cast<int*>(out.data()));
        ok = ok && rc == NC_NOERR;
        return out;
    }
};

// Every segment of a binned file whose level is at most maxLevel. A segment's points are
// relative to its bin's south-west corner in 1/65535 of the bin size; the bins run row by row
// from the north-west corner. Shoreline files pack a segment's point count and level into one
// number (count << 9 | level << 6 | exit << 3 | entry); border files keep them apart.
bool ReadLines(const QString& path, bool shoreline, int maxLevel, Coastlines::Kind kind,
               std::vector<Coastlines::Line>& out) {
    NcFile f(path);
    const auto binMinutes = f.Read<int32_t>("Bin_size_in_minutes");
    const auto binsLon = f.Read<int32_t>("N_bins_in_360_longitude_range");
    const auto firstSegment = f.Read<int32_t>("Id_of_first_segment_in_a_bin");
    const auto segments = f.Read<int16_t>("N_segments_in_a_bin");
    const auto firstPoint = f.Read<int32_t>("Id_of_first_point_in_a_segment");
    const auto dx = f.Read<int16_t>("Relative_longitude_from_SW_corner_of_bin");
    const auto dy = f.Read<int16_t>("Relative_latitude_from_SW_corner_of_bin");
    std::vector<int32_t> info;
    std::vector<int16_t> counts, levels;
    if (shoreline) {
        info = f.Read<int32_t>("Embedded_npts_levels_exit_entry_for_a_segment");
    } else {
        counts = f.Read<int16_t>("N_points_for_a_segment");
        levels = f.Read<int16_t>("Hierarchial_level_of_a_segment");
    }
    if (!f.ok || binMinutes.empty() || binsLon.empty() || binsLon[0] <= 0 || binMinutes[0] <= 0)
        return false;
    // Degrees along one side of a bin: 300 minutes would give 5.
    const double size = binMinutes[0] / 60.0;
    for (size_t bin = 0; bin < firstSegment.size() && bin < segments.size(); ++bin) {
        const double west = double(bin % size_t(binsLon[0])) * size;
        // Rows count down from the pole, and the added 1 moves from a bin's top edge to its bottom
        // edge. With 5 degree bins, 72 to a row, bin 73 is column 1 of row 1: west is 5 and south
        // is 90 - 2 * 5 = 80.
        const double south = 90.0 - double(bin / size_t(binsLon[0]) + 1) * size;
        for (int s = 0; s < segments[bin]; ++s) {
            const size_t seg = size_t(firstSegment[bin]) + size_t(s);
            // The indices come from the file, so each is checked before use. Returning here leaves
            // the segments already read in out, and the caller has to discard them.
            if (seg >= firstPoint.size() ||
                (shoreline ? seg >= info.size() : seg >= counts.size() || seg >= levels.size()))
                return false;
            // For example, 2688 is 5 << 9 | 2 << 6: shifting by 9 gives 5 points, and shifting by
            // 6 gives 42, whose low three bits are level 2.
            const int n = shoreline ? info[seg] >> 9 : counts[seg];
            const int level = shoreline ? (info[seg] >> 6) & 7 : levels[seg];
            if (level > maxLevel || n < 2)
                continue;
            Coastlines::Line line;
            line.kind = kind;
            // The bounds start inside out, so the first point sets all four.
            line.west = line.south = 1e9f;
            line.east = line.north = -1e9f;
            line.points.reserve(size_t(n));
            for (int k = 0; k < n; ++k) {
                const size_t p = size_t(firstPoint[seg]) + size_t(k);
                if (p >= dx.size() || p >= dy.size())
                    return false;
                // Offsets use the full 16 bits but are read as signed, so without the cast the
                // upper half of a bin would turn negative. A stored -1 is 65535, the bin's far
                // edge.
                double lon = west + uint16_t(dx[p]) * size / 65535.0;
                const double lat = south + uint16_t(dy[p]) * size / 65535.0;
                // The bins count eastward from 0 to 360, while the bounds and the drawing use -180
                // to 180: 350 becomes -10.
                if (lon > 180)
                    lon -= 360;
                line.points.emplace_back(lon, lat);
                line.west = std::min(line.west, float(lon));
                line.east = std::max(line.east, float(lon));
                line.south = std::min(line.south, float(lat));
                line.north = std::max(line.north, float(lat));
            }
            out.push_back(std::move(line));
        }
    }
    return true;
}

} // namespace
#endif

const Coastlines& Coastlines::Shared() {
    // Initialised once, even with several threads calling. A failed load is kept too: later calls
    // return the same empty set without trying again.
    static const Coastlines shared = [] {
        Coastlines c;
        if (!c.Load(QString::fromLatin1(kShorelines), QString::fromLatin1(kBorders)))
            qInfo("No coastlines: %s and %s could not be read", kShorelines, kBorders);
        return c;
    }();
    return shared;
}

bool Coastlines::Load(const QString& shorelines, const QString& borders) {
    // Cleared before anything can fail, so a failed reload does not leave an earlier load's lines
    // behind.
    lines.clear();
    coarse.clear();
#ifdef VEXTRAL_HAVE_NETCDF
    // Both files are read into a local list, so a failure in the second also drops what the first
    // gave. Shorelines come first, which makes Paint draw the borders over them.
    std::vector<Line> read;
    if (!QFile::exists(shorelines) || !QFile::exists(borders) ||
        !ReadLines(shorelines, true, 2, Coast, read) || !ReadLines(borders, false, 2, Border, read))
        return false;
    lines = std::move(read);
    coarse.clear();
    for (const Line& line : lines) {
        // The copy keeps the full line's kind and bounds, so Paint culls both sets alike.
        Line c = line;
        c.points.clear();
        for (size_t i = 0; i < line.points.size(); ++i) {
            const QPointF& pt = line.points[i];
            // Distance is measured from the last point kept, so small steps add up: at 0, 0.03,
            // 0.06 and 0.09 degrees along a parallel, the first and last stay. A line's final
            // point is kept however close it is.
            if (!c.points.empty() && i + 1 < line.points.size() &&
                (pt - c.points.back()).manhattanLength() < kCoarseStepDeg)
                continue;
            c.points.push_back(pt);
        }
        coarse.push_back(std::move(c));
    }
    return true;
#else
    Q_UNUSED(shorelines);
    Q_UNUSED(borders);
    return false;
#endif
}

void Coastlines::Paint(QPainter& p, const QRectF& area, const MapFrame& frame) const {
    double south, west, north, east;
    MapPosition(area, frame, area.bottomLeft(), &south, &west);
    MapPosition(area, frame, area.topRight(), &north, &east);
    // East below west means the view spans the 180th meridian, as from 170 to -170. The longitude
    // test below would then reject visible lines, so it is skipped.
    const bool wraps = east < west;
    p.save();
    p.setBrush(Qt::NoBrush);
    const QPen coast(QColor(120, 170, 220), 1);
    const QPen border(QColor(170, 170, 170), 1);
    // MapPoint's projection with its per-frame terms taken once: the points' longitudes lie
    // within 180 degrees of the centre's, where one turn added or taken is std::remainder's
    // result, exactly.
    const double centreX = area.center().x(), centreY = area.center().y();
    const double lonScale = MapLonScale(frame);
    const auto project = [&](const QPointF& lonLat) {
        // With the centre at 170, a point at -175 gives -345, which becomes 15 degrees east of the
        // centre.
        double dLon = lonLat.x() - frame.centreLonDeg;
        if (dLon > 180)
            dLon -= 360;
        else if (dLon < -180)
            dLon += 360;
        // Latitude is subtracted because y grows downwards on the screen.
        return QPointF(centreX + dLon * lonScale * frame.pixelsPerDegree,
                       centreY - (lonLat.y() - frame.centreLatDeg) * frame.pixelsPerDegree);
    };
    QPolygonF polyline;
    // Matches neither kind, so the first line drawn sets its pen.
    int penKind = -1;
    // Below 1 / kCoarseStepDeg pixels a degree the coarse lines lose nothing visible.
    const std::vector<Line>& shown = frame.pixelsPerDegree * kCoarseStepDeg < 1 ? coarse : lines;
    for (const Line& line : shown) {
        if (line.south > north || line.north < south)
            continue;
        if (!wraps && (line.west > east || line.east < west))
            continue;
        // A line smaller than two pixels is left out, and points closer than a pixel to the last
        // one kept are skipped: zoomed out, a frame draws a fraction of the points.
        const double span =
            std::max(double(line.east - line.west), double(line.north - line.south));
        if (span * frame.pixelsPerDegree < 2)
            continue;
        if (line.kind != penKind) {
            penKind = line.kind;
            p.setPen(penKind == Border ? border : coast);
        }
        polyline.clear();
        for (size_t i = 0; i < line.points.size(); ++i) {
            const QPointF at = project(line.points[i]);
            // The final point is exempt, so a line still reaches its true end.
            if (!polyline.isEmpty() && i + 1 < line.points.size() &&
                (at - polyline.last()).manhattanLength() < 1.0)
                continue;
            polyline << at;
        }
        p.drawPolyline(polyline);
    }
    p.restore();
}
