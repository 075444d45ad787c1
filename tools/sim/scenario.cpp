// Scripted flights: a coordinated turn at 100 knots whose rate follows from its bank, a level
// cruise, and a unit without attitude; pressure follows the altitude that the pitch implies, and
// the path over the ground follows the heading.
#include "gdl90protocol.h"
#include "scenario.h"

#include <cmath>

using gdl90::kDegToRad;
using gdl90::kPi;

namespace sim {

namespace {

constexpr double kGravity = 9.80665;             // m/s²
constexpr double kTrueAirspeed = 100 * 0.514444; // 100 knots in m/s
constexpr double kStartHeadingDeg = 90.0;
constexpr double kTurnBankDeg = 15.0;
constexpr double kPitchAmplitudeDeg = 3.0;
constexpr double kPitchPeriodS = 20.0;
constexpr double kBasePressurePa = 95000.0;
constexpr double kPascalPerMetre = 11.3; // near 500 m above sea level
constexpr double kTemperatureC = 15.0;

double wrapHeading(double deg) {
    double h = std::fmod(deg, 360.0);
    return h < 0 ? h + 360.0 : h;
}

} // namespace

bool scenarioFromName(const QString& name, Scenario* scenario) {
    for (Scenario s : {Scenario::Turn, Scenario::Level, Scenario::NoAttitude, Scenario::Traffic,
                       Scenario::UatTraffic, Scenario::Es1090, Scenario::Fisb}) {
        if (name == scenarioName(s)) {
            *scenario = s;
            return true;
        }
    }
    return false;
}

QString scenarioName(Scenario scenario) {
    switch (scenario) {
    case Scenario::Turn:
        return QStringLiteral("turn");
    case Scenario::Level:
        return QStringLiteral("level");
    case Scenario::NoAttitude:
        return QStringLiteral("no-attitude");
    case Scenario::Traffic:
        return QStringLiteral("traffic");
    case Scenario::UatTraffic:
        return QStringLiteral("uat-traffic");
    case Scenario::Es1090:
        return QStringLiteral("es1090");
    case Scenario::Fisb:
        return QStringLiteral("fisb");
    }
    return QString();
}

QStringList scenarioNames() {
    return {scenarioName(Scenario::Turn),       scenarioName(Scenario::Level),
            scenarioName(Scenario::NoAttitude), scenarioName(Scenario::Traffic),
            scenarioName(Scenario::UatTraffic), scenarioName(Scenario::Es1090),
            scenarioName(Scenario::Fisb)};
}

bool scenarioHasTraffic(Scenario scenario) {
    return scenario == Scenario::Traffic || scenario == Scenario::UatTraffic;
}

bool scenarioHasUplinks(Scenario scenario) {
    return scenarioHasTraffic(scenario) || scenario == Scenario::Fisb;
}

FlightState flightStateAt(Scenario scenario, qint64 elapsedMs) {
    const double t = static_cast<double>(elapsedMs) / 1000.0;
    FlightState s;
    s.headingDeg = kStartHeadingDeg;
    s.pressurePa = kBasePressurePa;
    s.temperatureC = kTemperatureC;
    s.airspeedMs = kTrueAirspeed;
    // Straight and level unless the turn below says otherwise.
    s.eastM = kTrueAirspeed * t * std::sin(kStartHeadingDeg * kDegToRad);
    s.northM = kTrueAirspeed * t * std::cos(kStartHeadingDeg * kDegToRad);
    switch (scenario) {
    case Scenario::Turn:
    case Scenario::Traffic:
    case Scenario::UatTraffic:
    case Scenario::Es1090:
    case Scenario::Fisb: {
        const double omega = 2 * kPi / kPitchPeriodS;
        s.rollDeg = kTurnBankDeg;
        s.pitchDeg = kPitchAmplitudeDeg * std::sin(omega * t);
        s.pitchRateDegS = kPitchAmplitudeDeg * omega * std::cos(omega * t);
        // A coordinated turn: the lift's horizontal share turns the aircraft at g·tan(bank)/V.
        s.turnRateDegS = kGravity * std::tan(kTurnBankDeg * kDegToRad) / kTrueAirspeed / kDegToRad;
        s.headingDeg = wrapHeading(kStartHeadingDeg + s.turnRateDegS * t);
        // Climb rate V·sin(pitch) integrates to an altitude swing of -A·cos(omega·t).
        const double altitudeSwingM =
            kTrueAirspeed * kPitchAmplitudeDeg * kDegToRad / omega * -std::cos(omega * t);
        s.pressurePa = kBasePressurePa - kPascalPerMetre * altitudeSwingM;
        s.climbRateMs = kTrueAirspeed * std::sin(s.pitchDeg * kDegToRad);
        // A circle of radius V/omega; the horizontal speed is taken as the airspeed, which the
        // 3 degree pitch changes by a thousandth.
        const double turnRad = s.turnRateDegS * kDegToRad;
        const double radius = kTrueAirspeed / turnRad;
        const double h0 = kStartHeadingDeg * kDegToRad;
        const double h = h0 + turnRad * t;
        s.northM = radius * (std::sin(h) - std::sin(h0));
        s.eastM = radius * (std::cos(h0) - std::cos(h));
        break;
    }
    case Scenario::Level:
        break;
    case Scenario::NoAttitude:
        s.hasAttitude = false;
        break;
    }
    return s;
}

SensorReadings sensorReadingsFor(const FlightState& state) {
    const double phi = state.rollDeg * kDegToRad;
    const double theta = state.pitchDeg * kDegToRad;
    SensorReadings r;
    r.accelG = {std::sin(theta), std::sin(phi) * std::cos(theta), std::cos(phi) * std::cos(theta)};
    // Body rates from the Euler rates (roll rate, pitch rate, heading rate) in forward-right-down
    // axes, then turned into forward-left-up axes.
    const double psiDot = state.turnRateDegS;
    const double thetaDot = state.pitchRateDegS;
    const double p = -psiDot * std::sin(theta);
    const double q = thetaDot * std::cos(phi) + psiDot * std::sin(phi) * std::cos(theta);
    const double rr = -thetaDot * std::sin(phi) + psiDot * std::cos(phi) * std::cos(theta);
    r.gyroDegS = {p, -q, -rr};
    return r;
}

} // namespace sim
