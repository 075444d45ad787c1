// The traffic plan view as pure functions: where a target stands relative to the own aircraft,
// how it is named and coloured, and the painting of a copy of the target table. No receiver,
// no lock, no clock: the page's item copies and passes the time.
#pragma once

#include "gdl90types.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

// A copy of the target table and the own aircraft, taken at `taken`.
struct TrafficCopy {
    TimeMs taken = 0;
    bool ownshipValid = false;
    GDL90Target ownship;
    std::vector<GDL90Target> targets;
};

struct RelativePosition {
    double northNm = 0;
    double eastNm = 0;
    double distanceNm = 0;
    double bearingDeg = 0; // true, clockwise from north, 0 to below 360
};

enum class TrafficSource { UAT, ES1090, Relayed };

constexpr TimeMs kStaleTargetMs = 20000;
constexpr int kRangeStepsNm[] = {5, 10, 20, 40};

// The own aircraft's position counts when it was reported and is not the (0, 0) that GDL90
// sends for no position.
bool OwnshipPositionUsable(const GDL90Target& own);
// Local flat-earth offsets from the own aircraft: exact enough within 40 NM.
RelativePosition RelativeTo(const GDL90Target& own, double latitudeRad, double longitudeRad);
TrafficSource SourceOf(const GDL90Target& t);
QColor SourceColour(TrafficSource source);
// The call sign without padding, else the address as six hex digits.
QString TargetName(const GDL90Target& t);
// Altitude relative to the own aircraft in hundreds of feet, signed, two digits, with an
// arrow when climbing or descending at 500 ft/min or more: "+05", "-10\u2193"; empty when
// either altitude is unknown.
QString RelativeAltitudeText(const GDL90Target& t, const GDL90Target& own);
// The next range of 5, 10, 20 and 40 NM, up (step +1) or down (-1), clamped; step 0 cycles.
int NextRangeNm(int rangeNm, int step);
// The smallest range step at or above rangeNm (40 NM above it).
int SnapRangeNm(int rangeNm);

// Where a point `north`, `east` nautical miles from the own aircraft falls in `area` when its
// inscribed circle spans `rangeNm`.
QPointF PlanPoint(const QRectF& area, double rangeNm, double northNm, double eastNm);
// Rings, own aircraft, each target with a position (chevron along its track or circle, lead
// line, tag), stale targets faded.
void PaintTraffic(QPainter& painter, const QRectF& area, const TrafficCopy& copy, int rangeNm);
