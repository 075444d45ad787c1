// Coastlines and national borders for the weather map, read once from the compiled-in resource
// ":/maps/coastlines.bin" (made at build time from the world shoreline database's low
// resolution; absent when the build had no such data, and then the map has none).
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRectF>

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

    // The resource's lines, read at first use; empty without the resource.
    static const Coastlines& Shared();
    // Reads the format the build writes: "VXCL", a u32 line count, then per line a u8 kind, a
    // u32 point count and that many pairs of i32 longitude and latitude in microdegrees,
    // little-endian. False on a short or malformed buffer.
    bool Load(const QByteArray& bytes);

    void Paint(QPainter& painter, const QRectF& area, const MapFrame& frame) const;
    const std::vector<Line>& Lines() const { return lines; }

private:
    std::vector<Line> lines;
};
