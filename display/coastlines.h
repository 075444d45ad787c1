// Coastlines, lake shores and national and state borders for the weather map, read once at
// first use from the world shoreline database's low resolution, in the binned netCDF files
// that the Debian package gmt-gshhg-low installs. Without those files (or a build without
// netCDF) the map has none.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;
struct MapFrame;

class Coastlines {
public:
    enum Kind : uint8_t { Coast = 1, Border = 2 };
    struct Line {
        Kind kind = Coast;
        float west = 0, east = 0, south = 0, north = 0; // bounds, degrees
        std::vector<QPointF> points;                    // (longitude, latitude), degrees
    };

    // Where the package installs the files.
    static constexpr const char* kShorelines = "/usr/share/gmt-gshhg/binned_GSHHS_l.nc";
    static constexpr const char* kBorders = "/usr/share/gmt-gshhg/binned_border_l.nc";

    // The installed files' lines, read at first use; empty without them.
    static const Coastlines& Shared();
    // Reads shorelines (levels 1 and 2: sea and lake shores) and borders (levels 1 and 2:
    // national and state). False, with nothing kept, when a file is missing or not in the
    // binned layout.
    bool Load(const QString& shorelines, const QString& borders);

    void Paint(QPainter& painter, const QRectF& area, const MapFrame& frame) const;
    const std::vector<Line>& Lines() const { return lines; }

private:
    std::vector<Line> lines;
    // The same lines with points closer than kCoarseStepDeg to the last kept one left out,
    // drawn when the map is zoomed out so far that they would fall on the same pixels.
    static constexpr double kCoarseStepDeg = 0.08;
    std::vector<Line> coarse;
};
