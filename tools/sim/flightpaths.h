// Where the simulated aircraft and the simulated targets around it are at any time since the unit
// started: pure functions of the scenario and the time, so that tests can compare what a decoder
// reports with where each aircraft really was.
#pragma once

#include "scenario.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// The own aircraft starts here; the targets are placed around the same point.
constexpr double kStartLatitudeDeg = 47.45;
constexpr double kStartLongitudeDeg = -122.31;
constexpr double kEarthRadiusNm = 3440.065;

struct AircraftState {
    double latitudeDeg = 0;
    double longitudeDeg = 0;
    double altitudeFt = 0; // pressure altitude
    double trackDeg = 0;   // over the ground, clockwise from north
    double speedKt = 0;    // over the ground
    double verticalRateFpm = 0;
};

// One simulated target: a straight (constant-track) path from a start point at a given range and
// bearing from the own aircraft's start, with a constant climb or descent that levels off.
struct SimTarget {
    uint32_t address;
    uint8_t addressQualifier; // UAT address qualifier, also sent as the GDL90 address type
    uint8_t emitterCategory;
    const char* callsign;
    double startRangeNm;
    double startBearingDeg;
    double trackDeg;
    double speedKt;
    double startAltitudeFt;
    double verticalRateFpm;
    double levelOffAltitudeFt; // the climb or descent stops here
};

constexpr uint32_t kOwnshipAddress = 0xA4F2C1;
constexpr const char* kOwnshipCallsign = "N4VX";

const std::vector<SimTarget>& simTargets();

// The own aircraft of the scenario (its flight from flightStateAt, placed on the map).
AircraftState ownshipStateAt(Scenario scenario, qint64 elapsedMs);
// Where a target's straight path has taken it after elapsedMs: along its track from its start
// point, climbing or descending until it reaches its level-off altitude.
AircraftState pathStateAt(const SimTarget& target, qint64 elapsedMs);
// The target of simTargets() at the given index; an index out of range gives a default state.
AircraftState targetStateAt(std::size_t index, qint64 elapsedMs);

// The point distanceNm along a rhumb line (constant track) from the start, in degrees.
void rhumbLineStep(double latDeg, double lonDeg, double trackDeg, double distanceNm,
                   double* outLatDeg, double* outLonDeg);

} // namespace sim
