// The scripted flights of the simulated unit: the aircraft's attitude, rates, air data and path
// over the ground as a pure function of the scenario and the time since the unit started.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace sim {

enum class Scenario {
    Turn,       // steady 15 degree right turn, about standard rate, gentle pitch oscillation
    Level,      // wings level, steady heading, steady pitch
    NoAttitude, // the unit is running but has no attitude to give
    Traffic,    // the turn, with an ownship report and targets as GDL90 traffic reports
    UatTraffic, // the turn, with an ownship report and targets as UAT basic and long reports
    Fisb,       // the turn, with a FIS-B ground station's uplinks
};

// Parses "turn", "level", "no-attitude", "traffic", "uat-traffic" or "fisb"; false for any other
// name.
bool scenarioFromName(const QString& name, Scenario* scenario);
QString scenarioName(Scenario scenario);
QStringList scenarioNames();
// Whether the scenario sends the ownship report and the simulated targets.
bool scenarioHasTraffic(Scenario scenario);
// Whether the unit relays a ground station's uplinks (ID 7) in the scenario.
bool scenarioHasUplinks(Scenario scenario);

struct FlightState {
    bool hasAttitude = true;
    double rollDeg = 0;       // right wing down positive
    double pitchDeg = 0;      // nose up positive
    double headingDeg = 0;    // 0 to below 360
    double lateralAccelG = 0; // sideways acceleration, 0 in coordinated flight
    double turnRateDegS = 0;  // heading change, right turn positive
    double pitchRateDegS = 0; // time derivative of pitchDeg
    double pressurePa = 0;    // static pressure
    double temperatureC = 0;
    double airspeedMs = 0;  // true airspeed; no wind, so also the ground speed
    double climbRateMs = 0; // rate of change of the altitude behind pressurePa
    double northM = 0;      // displacement over the ground since the start
    double eastM = 0;
};

FlightState flightStateAt(Scenario scenario, qint64 elapsedMs);

// Inertial sensor readings for a flight state in the unit's axes (X forward, Y left, Z up, the
// unit mounted level and facing forward): the accelerometer sees the reaction to gravity (+1 g on
// Z when level), the gyro the body rates, right-handed about each axis.
struct SensorReadings {
    std::array<double, 3> accelG{};
    std::array<double, 3> gyroDegS{};
};

SensorReadings sensorReadingsFor(const FlightState& state);

} // namespace sim
