// The simulated traffic around the own aircraft, and the placing of the scripted flight on the
// map: a small local displacement for the own aircraft, rhumb lines for the targets.
#include "flightpaths.h"
#include "gdl90protocol.h"

#include "traffic.h"

#include <cmath>

using gdl90::kDegToRad;
using gdl90::kPi;

namespace sim {

namespace {

constexpr double kMetresPerNm = 1852.0;
constexpr double kFeetPerMetre = 1 / 0.3048;
constexpr double kKnotsPerMs = 3600.0 / kMetresPerNm;

double wrap360(double deg) {
    const double d = std::fmod(deg, 360.0);
    return d < 0 ? d + 360.0 : d;
}

} // namespace

const std::vector<SimTarget>& simTargets() {
    // Placed so that a traffic display can be checked where each one starts, against the own
    // aircraft near 1,770 ft: a light single 5 NM north and 500 ft above, crossing eastbound;
    // an airliner descending from the south; a helicopter known only through ground stations
    // (TIS-B) 10 NM east and 1,000 ft below, northbound; a twin climbing out from the west.
    static const std::vector<SimTarget> targets{
        {0xA6B1C2, 0, 1, "N512TB", 5.0, 0.0, 90.0, 105.0, 2275.0, 0.0, 2275.0},
        {0xAC82E5, 0, 3, "MRX217", 14.0, 185.0, 350.0, 210.0, 8000.0, -800.0, 3000.0},
        {0xA39D07, 2, 7, "N77HX", 10.0, 90.0, 0.0, 70.0, 775.0, 0.0, 775.0},
        {0xA1E4F8, 0, 2, "N9041K", 8.0, 265.0, 80.0, 160.0, 4500.0, 600.0, 11500.0},
    };
    return targets;
}

void rhumbLineStep(double latDeg, double lonDeg, double trackDeg, double distanceNm,
                   double* outLatDeg, double* outLonDeg) {
    const double d = distanceNm / kEarthRadiusNm;
    const double lat1 = latDeg * kDegToRad;
    const double track = trackDeg * kDegToRad;
    const double lat2 = lat1 + d * std::cos(track);
    // Along a rhumb line the longitude changes with the Mercator latitude; an east-west line
    // keeps the cosine of its latitude.
    const double mercator = std::log(std::tan(kPi / 4 + lat2 / 2) / std::tan(kPi / 4 + lat1 / 2));
    const double q = std::abs(mercator) > 1e-12 ? (lat2 - lat1) / mercator : std::cos(lat1);
    const double lon2 = lonDeg * kDegToRad + d * std::sin(track) / q;
    *outLatDeg = lat2 / kDegToRad;
    *outLonDeg = std::remainder(lon2 / kDegToRad, 360.0);
}

AircraftState ownshipStateAt(Scenario scenario, qint64 elapsedMs) {
    const FlightState f = flightStateAt(scenario, elapsedMs);
    AircraftState s;
    // The scripted flights stay within a few kilometres: a flat local frame is exact enough.
    const double radiusM = kEarthRadiusNm * kMetresPerNm;
    s.latitudeDeg = kStartLatitudeDeg + f.northM / radiusM / kDegToRad;
    s.longitudeDeg = kStartLongitudeDeg +
                     f.eastM / (radiusM * std::cos(kStartLatitudeDeg * kDegToRad)) / kDegToRad;
    s.altitudeFt = pressureAltitudeFt(f.pressurePa);
    s.trackDeg = f.headingDeg; // no wind
    s.speedKt = f.airspeedMs * kKnotsPerMs;
    s.verticalRateFpm = f.climbRateMs * kFeetPerMetre * 60.0;
    return s;
}

AircraftState targetStateAt(std::size_t index, qint64 elapsedMs) {
    const std::vector<SimTarget>& targets = simTargets();
    return index < targets.size() ? pathStateAt(targets[index], elapsedMs) : AircraftState();
}

AircraftState pathStateAt(const SimTarget& t, qint64 elapsedMs) {
    AircraftState s;
    const double hours = static_cast<double>(elapsedMs) / 3600000.0;
    double startLat = 0, startLon = 0;
    rhumbLineStep(kStartLatitudeDeg, kStartLongitudeDeg, t.startBearingDeg, t.startRangeNm,
                  &startLat, &startLon);
    rhumbLineStep(startLat, startLon, t.trackDeg, t.speedKt * hours, &s.latitudeDeg,
                  &s.longitudeDeg);
    s.trackDeg = wrap360(t.trackDeg);
    s.speedKt = t.speedKt;
    const double climbFt = t.verticalRateFpm * hours * 60.0;
    const double levelOffFt = t.levelOffAltitudeFt - t.startAltitudeFt;
    if (t.verticalRateFpm != 0 && std::abs(climbFt) < std::abs(levelOffFt)) {
        s.altitudeFt = t.startAltitudeFt + climbFt;
        s.verticalRateFpm = t.verticalRateFpm;
    } else {
        s.altitudeFt = t.verticalRateFpm != 0 ? t.levelOffAltitudeFt : t.startAltitudeFt;
    }
    return s;
}

} // namespace sim
