// Extended squitters passed on by the unit (ID 106): the pure bit-level decoding, Gillham and
// CPR arithmetic, and the CGDL90Base members that merge a squitter into the target it names,
// in place and under the table's lock.
#include "es1090.h"
#include "gdl90protocol.h"

#include "gdl90base.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using gdl90::kDegToRad;
using gdl90::kRadToDeg;

namespace {

constexpr double kCPRScale = 131072.0; // 2^17
constexpr double kEarthRadiusNM = 6371.0 / 1.852;

bool IsAirbornePositionCode(unsigned tc) {
    return (tc >= 9 && tc <= 18) || (tc >= 20 && tc <= 22);
}

} // namespace

// ---- Pure decoding --------------------------------------------------------------------------

unsigned GrayToBinary(unsigned gray) {
    unsigned binary = gray;
    for (unsigned shift = gray >> 1; shift; shift >>= 1)
        binary ^= shift;
    return binary;
}

int GillhamToAltitude(int code) {
    const int fiveHundreds = int(GrayToBinary(unsigned(code) >> 3));
    int hundreds = int(GrayToBinary(unsigned(code) & 7));
    if (hundreds == 0 || hundreds == 5 || hundreds == 6)
        return kInvalidGillhamAltitude;
    if (hundreds == 7)
        hundreds = 5;
    if (fiveHundreds & 1)
        hundreds = 6 - hundreds;
    return 500 * fiveHundreds + 100 * hundreds - 1300;
}

float MOD1090(float a, float b) {
    return a - b * std::floor(a / b);
}

namespace {

// The closed formula floor(2 pi / acos(1 - (1 - cos(pi / 30)) / cos^2(lat))) reaches k zones
// up to the latitude where cos^2(lat) = (1 - cos(pi / 30)) / (1 - cos(2 pi / k)). Those
// latitudes, for 59 down to 3 zones (ascending), are worked out once; a lookup then gives the
// formula's value without a cosine and an arc cosine per position.
struct ZoneTransitions {
    double latitude[57];
    ZoneTransitions() {
        const double a = 1 - std::cos(gdl90::kPi / 30);
        for (int k = 59; k >= 3; --k)
            latitude[59 - k] =
                std::acos(std::sqrt(a / (1 - std::cos(2 * gdl90::kPi / k)))) * kRadToDeg;
    }
};

const ZoneTransitions kZoneTransitions;

} // namespace

int NL1090(float lat) {
    const double a = std::fabs(double(lat));
    // The formula meets its limits at 87 degrees, where the standard's table takes over; at
    // the equator it reaches 60, where the standard gives 59.
    if (a > 87)
        return 1;
    const double* t = kZoneTransitions.latitude;
    return 59 - int(std::lower_bound(t, t + 57, a) - t);
}

namespace es1090 {

namespace {

double Mod(double a, double b) {
    return a - b * std::floor(a / b);
}

// Into [-180, 180).
double WrapLongitude(double lon) {
    if (lon >= 180)
        return lon - 360;
    if (lon < -180)
        return lon + 360;
    return lon;
}

} // namespace

int SquitterAltitude(const unsigned char* frame) {
    const unsigned field = MEBits(frame, 9, 12); // C1 A1 C2 A2 C4 A4 B1 Q B2 D2 B4 D4
    if (field & 0x010)
        return int(((field >> 5) << 4) | (field & 0x0F)) * 25 - 1000;
    auto bit = [field](int meBit) { return (field >> (20 - meBit)) & 1u; };
    const unsigned c1 = bit(9), a1 = bit(10), c2 = bit(11), a2 = bit(12), c4 = bit(13);
    const unsigned a4 = bit(14), b1 = bit(15), b2 = bit(17), d2 = bit(18), b4 = bit(19);
    const unsigned d4 = bit(20);
    const unsigned fiveHundreds =
        (d2 << 7) | (d4 << 6) | (a1 << 5) | (a2 << 4) | (a4 << 3) | (b1 << 2) | (b2 << 1) | b4;
    return GillhamToAltitude(int((fiveHundreds << 3) | (c1 << 2) | (c2 << 1) | c4));
}

// Worked in double precision: single precision alone is off by up to a few metres at the
// ends of the longitude range.
bool DecodeCPRLocal(double refLat, double refLon, unsigned odd, uint32_t yz, uint32_t xz,
                    double* lat, double* lon) {
    const double dLat = 360.0 / (60 - int(odd));
    const double fy = yz / kCPRScale;
    const double j = std::floor(refLat / dLat) + std::floor(0.5 + Mod(refLat, dLat) / dLat - fy);
    const double rLat = dLat * (j + fy);
    if (!(std::fabs(rLat) <= 90))
        return false;
    const int ni = NL1090(float(rLat)) - int(odd);
    const double dLon = ni > 0 ? 360.0 / ni : 360.0;
    const double fx = xz / kCPRScale;
    const double m = std::floor(refLon / dLon) + std::floor(0.5 + Mod(refLon, dLon) / dLon - fx);
    // A reference next to the antimeridian gives zones beyond it.
    *lon = WrapLongitude(dLon * (m + fx));
    *lat = rLat;
    return true;
}

bool DecodeCPRLocal(float refLat, float refLon, unsigned odd, uint32_t yz, uint32_t xz, float* lat,
                    float* lon) {
    double dLat = 0, dLon = 0;
    if (!DecodeCPRLocal(double(refLat), double(refLon), odd, yz, xz, &dLat, &dLon))
        return false;
    *lat = float(dLat);
    *lon = float(dLon);
    return true;
}

bool DecodeCPRGlobal(uint32_t evenYz, uint32_t evenXz, uint32_t oddYz, uint32_t oddXz,
                     bool oddLatest, double* lat, double* lon) {
    const double dLat0 = 360.0 / 60, dLat1 = 360.0 / 59;
    const double y0 = evenYz / kCPRScale, y1 = oddYz / kCPRScale;
    // The latitude zone index, the same count of zones for both formats.
    const double j = std::floor(59 * y0 - 60 * y1 + 0.5);
    double lat0 = dLat0 * (Mod(j, 60) + y0);
    double lat1 = dLat1 * (Mod(j, 59) + y1);
    // Zones from 270 degrees on are the southern hemisphere's.
    if (lat0 >= 270)
        lat0 -= 360;
    if (lat1 >= 270)
        lat1 -= 360;
    if (!(std::fabs(lat0) <= 90 && std::fabs(lat1) <= 90))
        return false;
    const int nl = NL1090(float(lat0));
    if (nl != NL1090(float(lat1)))
        return false;
    const double x0 = evenXz / kCPRScale, x1 = oddXz / kCPRScale;
    const int ni = std::max(nl - (oddLatest ? 1 : 0), 1);
    const double m = std::floor(x0 * (nl - 1) - x1 * nl + 0.5);
    *lon = WrapLongitude(360.0 / ni * (Mod(m, ni) + (oddLatest ? x1 : x0)));
    *lat = oddLatest ? lat1 : lat0;
    return true;
}

double GreatCircleDistanceNM(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
    const double sLat = std::sin((p2 - p1) / 2), sLon = std::sin((lon2 - lon1) * kDegToRad / 2);
    const double h = sLat * sLat + std::cos(p1) * std::cos(p2) * sLon * sLon;
    return 2 * kEarthRadiusNM * std::asin(std::min(1.0, std::sqrt(h)));
}

char SquitterCharacter(unsigned code) {
    if (code >= 1 && code <= 26)
        return char('A' + code - 1);
    if (code == 32 || (code >= 48 && code <= 57))
        return char(code);
    return kSquitterPlaceholderCharacter;
}

SquitterVelocity ParseSquitterVelocity(const unsigned char* frame, unsigned subtype) {
    SquitterVelocity v;
    const unsigned eastMagnitude = MEBits(frame, 15, 10);
    const unsigned northMagnitude = MEBits(frame, 26, 10);
    if (eastMagnitude == 0 || northMagnitude == 0)
        return v;
    const int scale = subtype == 2 ? 4 : 1;
    v.available = true;
    v.east = int(eastMagnitude - 1) * scale * (MEBits(frame, 14, 1) ? -1 : 1);
    v.north = int(northMagnitude - 1) * scale * (MEBits(frame, 25, 1) ? -1 : 1);
    return v;
}

ES1090Squitter ParseSquitter(const unsigned char* data, int length) {
    ES1090Squitter s;
    if (length < gdl90::kES1090MessageLength) {
        s.tooShort = true;
        return s;
    }
    const unsigned char* frame = data + 1;
    s.frame = frame;
    s.df = uint8_t(frame[0] >> 3);
    s.control = uint8_t(frame[0] & 7);
    s.address = (uint32_t(frame[1]) << 16) | (uint32_t(frame[2]) << 8) | frame[3];
    s.typeCode = uint8_t(frame[4] >> 3);
    s.subtype = uint8_t(frame[4] & 7);
    const unsigned tc = s.typeCode;
    // Subtypes 1 and 2 are ground speed, 3 and 4 airspeed; 0 and 5 to 7 carry nothing known.
    const bool velocitySubtype = s.subtype >= 1 && s.subtype <= 3;

    const bool adsb = s.df == 17;
    const bool nonTransponder = (s.df == 18 && s.control <= 1) || (s.df == 19 && s.control == 0);
    const bool fineTisb = s.df == 18 && (s.control == 2 || s.control == 5);
    s.accepted = adsb || s.df == 18 || (s.df == 19 && s.control == 0);
    if (!s.accepted)
        return s;

    auto decode = [&s](SquitterAction action) {
        s.action = action;
        s.decoded = true;
    };
    if (adsb || nonTransponder) {
        s.writeFromUAT = s.writeRelayed = true;
        if (IsAirbornePositionCode(tc))
            decode(SquitterAction::Position);
        else if (tc >= 1 && tc <= 4)
            decode(SquitterAction::Identification);
        else if (tc == 19 && velocitySubtype)
            decode(SquitterAction::Velocity);
        else if (tc == 19 && nonTransponder)
            decode(SquitterAction::NoField);
    } else if (fineTisb) {
        s.writeFromUAT = s.writeRelayed = s.relayed = true;
        if (IsAirbornePositionCode(tc))
            decode(SquitterAction::FinePosition);
        else if (tc == 0) // the position is unknown: heard, with nothing to place
            decode(SquitterAction::NoField);
        else if (tc == 19)
            decode(SquitterAction::FineVelocity);
    } else if (s.df == 18 && s.control == 3) {
        s.writeRelayed = s.relayed = true; // coarse TIS-B: heard, nothing taken from it
    }
    return s;
}

} // namespace es1090

// ---- Merging into the target table ----------------------------------------------------------

void CGDL90Base::Decode1090Message(GDL90Message& msg) {
    const es1090::ES1090Squitter s = es1090::ParseSquitter(msg.data, msg.length);
    if (s.tooShort) {
        ++counters.shortSquitters;
        return;
    }
    if (!s.accepted)
        return;
    // One time stamp for the message: its arrival, and its position's when it carries one.
    // DecodeMessage has just stamped the arrival; reading it spares a second clock reading.
    TimeMs now = lastMessageTime.load();
    if (now == 0)
        now = Now();
    auto merge = [&](GDL90Target& t) {
        if (s.writeFromUAT)
            t.fromUAT = false;
        if (s.writeRelayed)
            t.relayed = s.relayed;
        switch (s.action) {
        case es1090::SquitterAction::Identification:
            Decode1090AircraftID(s.frame, t);
            break;
        case es1090::SquitterAction::Position:
        case es1090::SquitterAction::FinePosition: // decoded alike
            Decode1090Position(s.frame, t, now);
            break;
        case es1090::SquitterAction::Velocity:
            Decode1090AirborneVelocityMessage(s.frame, t, s.subtype);
            break;
        case es1090::SquitterAction::FineVelocity:
            Decode1090FineAirborneVelocityMessage(s.frame, t, s.subtype);
            break;
        case es1090::SquitterAction::NoField:
        case es1090::SquitterAction::Nothing:
            break;
        }
        t.lastUpdate = now;
    };
    QMutexLocker lock(&targetMutex);
    if (GDL90Target* t = FindTargetLocked(s.address)) {
        merge(*t);
        return;
    }
    // A new target stays off the heap until it turns out to carry something.
    GDL90Target fresh;
    fresh.address[0] = uint8_t(s.address >> 16);
    fresh.address[1] = uint8_t(s.address >> 8);
    fresh.address[2] = uint8_t(s.address);
    merge(fresh);
    if (s.decoded)
        AppendTargetLocked(new GDL90Target(fresh));
}

void CGDL90Base::Decode1090AircraftID(const unsigned char* frame, GDL90Target& target) {
    // Eight 6-bit characters from ME bit 9 on, always all eight, and the terminating NUL.
    const int n = es1090::kCallsignCharacters;
    for (int i = 0; i < n; ++i)
        target.callsign[i] = es1090::SquitterCharacter(es1090::MEBits(frame, 9 + 6 * i, 6));
    std::memset(target.callsign + n, 0, sizeof target.callsign - size_t(n));
    target.callsignValid = true;
    QMutexLocker lock(&ownshipMutex);
    const std::string& tail = ownshipTailNumber;
    if (!tail.empty() && tail.size() <= size_t(n) &&
        std::memcmp(tail.data(), target.callsign, tail.size()) == 0)
        target.isOwnship = true;
}

void CGDL90Base::Decode1090Altitude(const unsigned char* frame, GDL90Target& target) {
    target.altitude = es1090::SquitterAltitude(frame);
    // An invalid Gillham code says nothing about the own aircraft's altitude.
    if (target.isOwnship && target.altitude != kInvalidGillhamAltitude) {
        QMutexLocker lock(&ownshipMutex);
        ownshipAltitudeCorrection = ownship.altitude - target.altitude;
    }
}

void CGDL90Base::Decode1090AirbornePositionMessage(const unsigned char* frame,
                                                   GDL90Target& target) {
    Decode1090Position(frame, target, Now());
}

void CGDL90Base::Decode1090FineAirbornePositionMessage(const unsigned char* frame,
                                                       GDL90Target& target) {
    Decode1090Position(frame, target, Now());
}

// A position is placed, in this order: from the latest even and odd positions when they
// arrived within kCPRPairWindowMs of each other; against the target's own recent position;
// against the ownship position when the result lies within kCPROwnshipReferenceRangeNM of it.
// Otherwise nothing is placed and the target's position stays as it was.
void CGDL90Base::Decode1090Position(const unsigned char* frame, GDL90Target& target, TimeMs now) {
    Decode1090Altitude(frame, target);
    const unsigned odd = es1090::MEBits(frame, 22, 1);
    const uint32_t yz = es1090::MEBits(frame, 23, 17), xz = es1090::MEBits(frame, 40, 17);
    CPRFrame& latest = odd ? target.cprOdd : target.cprEven;
    const CPRFrame& other = odd ? target.cprEven : target.cprOdd;
    latest.yz = yz;
    latest.xz = xz;
    latest.time = now;
    latest.received = true;

    double lat = 0, lon = 0;
    bool placed = false;
    if (other.received && std::llabs(now - other.time) <= es1090::kCPRPairWindowMs)
        placed = es1090::DecodeCPRGlobal(target.cprEven.yz, target.cprEven.xz, target.cprOdd.yz,
                                         target.cprOdd.xz, odd != 0, &lat, &lon);
    if (!placed && target.positionValid && target.positionTime != 0 &&
        now - target.positionTime <= es1090::kCPROwnReferenceMaxAgeMs && now >= target.positionTime)
        placed =
            es1090::DecodeCPRLocal(target.reportedLatitude * kRadToDeg,
                                   target.reportedLongitude * kRadToDeg, odd, yz, xz, &lat, &lon);
    // The processing thread is the only writer of the ownship, so it reads it without the lock.
    if (!placed && ownship.positionValid && (ownship.latitude != 0 || ownship.longitude != 0)) {
        const double refLat = ownship.latitude * kRadToDeg, refLon = ownship.longitude * kRadToDeg;
        placed = es1090::DecodeCPRLocal(refLat, refLon, odd, yz, xz, &lat, &lon) &&
                 es1090::GreatCircleDistanceNM(refLat, refLon, lat, lon) <=
                     es1090::kCPROwnshipReferenceRangeNM;
    }
    if (!placed)
        return;
    target.latitude = target.reportedLatitude = target.leadLatitude = lat * kDegToRad;
    target.longitude = target.reportedLongitude = target.leadLongitude = lon * kDegToRad;
    target.positionValid = true;
    target.airborne = true;
    target.positionTime = now;
    if (target.trackValid && target.speedValid)
        Set1090LeadPoint(target);
}

bool CGDL90Base::Decode1090AirborneVelocityMessage(const unsigned char* frame, GDL90Target& target,
                                                   unsigned char subtype) {
    if (subtype != 1 && subtype != 2)
        return true;
    const es1090::SquitterVelocity v = es1090::ParseSquitterVelocity(frame, subtype);
    if (!v.available)
        return false;
    const int speed = int(std::sqrt(double(v.east) * v.east + double(v.north) * v.north));
    if (speed == 0) {
        // Standing still has no direction: no track, and no lead point ahead of the position.
        target.trackValid = false;
        target.trackType = 0;
        target.speed = 0;
        target.speedValid = true;
        target.airborne = true;
        target.leadValid = false;
        target.leadLatitude = target.reportedLatitude;
        target.leadLongitude = target.reportedLongitude;
        return true;
    }
    const float track = std::atan2(float(v.east), float(v.north));
    // Every writer of a lead point derives it from the reported position, speed and track
    // alone: with all of them as they were, it stands as it is.
    const bool leadStands = target.leadValid && target.positionValid && target.trackValid &&
                            target.speedValid && target.track == track && target.speed == speed;
    target.track = track;
    target.trackValid = true;
    target.trackType = 3;
    target.speed = speed;
    target.speedValid = true;
    target.airborne = true;
    if (target.positionValid && !leadStands)
        Set1090LeadPoint(target);
    return true;
}

bool CGDL90Base::Decode1090FineAirborneVelocityMessage(const unsigned char* frame,
                                                       GDL90Target& target, unsigned char subtype) {
    return Decode1090AirborneVelocityMessage(frame, target, subtype);
}

// One minute ahead of the reported position at the last decoded speed and track.
void CGDL90Base::Set1090LeadPoint(GDL90Target& target) {
    GetLatLonFromRangeBearing(target.reportedLatitude, target.reportedLongitude,
                              target.speed / 60.0, std::sin(target.track), std::cos(target.track),
                              &target.leadLatitude, &target.leadLongitude);
    target.leadValid = true;
}
