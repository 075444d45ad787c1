// The traffic message builders: big-endian GDL90 reports with 24-bit angles, and UAT state
// vectors whose fields straddle byte boundaries, laid out bit by bit from the most significant end.
#include "traffic.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr uint8_t kBase40Space = 36;

long clampRound(double value, long lo, long hi) {
    return std::clamp(static_cast<long>(std::lround(value)), lo, hi);
}

void putBe(Bytes& out, uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

// An angle in units of fullCircle / 2^bits, wrapped into the field.
uint32_t angleCode(double deg, double fullCircle, int bits) {
    const long units = std::lround(deg / fullCircle * std::ldexp(1.0, bits));
    return static_cast<uint32_t>(units) & ((1u << bits) - 1);
}

double wrapLongitude(double deg) {
    const double wrapped = std::fmod(deg + 180.0, 360.0);
    return (wrapped < 0 ? wrapped + 360.0 : wrapped) - 180.0;
}

uint8_t base40Digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint8_t>(c - 'A' + 10);
    return kBase40Space;
}

// A UAT velocity component: 0 for none, else the magnitude plus one, and a sign bit.
uint32_t uatVelocity(bool valid, int knots, bool supersonic, bool* negative) {
    *negative = valid && knots < 0;
    if (!valid)
        return 0;
    const double magnitude = std::abs(knots) / (supersonic ? 4.0 : 1.0);
    return static_cast<uint32_t>(clampRound(magnitude, 0, 1022) + 1);
}

Bytes buildUatReport(uint8_t id, const UatReportFields& f, std::size_t length) {
    Bytes out{id};
    // The time of reception is not known to the simulation.
    putBe(out, 0xFFFFFF, 3);
    out.push_back(static_cast<uint8_t>(((f.payloadType & 0x1F) << 3) | (f.addressQualifier & 7)));
    putBe(out, f.address & 0xFFFFFF, 3);

    // 23 bits of latitude (southern latitudes as 180 degrees more), 24 of longitude, then the
    // altitude type: six bytes. 90 degrees north would read as the south pole; the northernmost
    // code stands one unit short of it.
    const long latUnits =
        clampRound(std::clamp(f.latitudeDeg, -90.0, 90.0) / 360.0 * 16777216.0, -4194304, 4194303);
    const uint64_t lat = static_cast<uint32_t>(latUnits) & 0x7FFFFF;
    const uint64_t lon = angleCode(wrapLongitude(f.longitudeDeg), 360.0, 24);
    putBe(out, (lat << 25) | (lon << 1) | (f.altitudeType & 1), 6);

    const uint32_t altitude =
        f.altitudeValid ? static_cast<uint32_t>(clampRound((f.altitudeFt + 1025) / 25.0, 1, 0xFFF))
                        : 0;
    putBe(out, (altitude << 4) | (f.nic & 0xF), 2);

    // Five bytes from the air/ground state to the end of the vertical rate.
    uint64_t v = static_cast<uint64_t>(f.airGround) << 38;
    if (f.airGround == AirGround::OnGround) {
        const uint32_t g = f.groundSpeedValid
                               ? static_cast<uint32_t>(clampRound(f.groundSpeedKt, 0, 1022) + 1)
                               : 0;
        v |= static_cast<uint64_t>(g) << 26;
        v |= uint64_t{1} << 24; // the angle is a true track
        v |= static_cast<uint64_t>(angleCode(f.groundTrackDeg, 360.0, 9)) << 15;
    } else {
        const bool supersonic = f.airGround == AirGround::Supersonic;
        bool south = false, west = false;
        const uint32_t n = uatVelocity(f.northVelocityValid, f.northVelocityKt, supersonic, &south);
        const uint32_t e = uatVelocity(f.eastVelocityValid, f.eastVelocityKt, supersonic, &west);
        uint32_t vertical = 0;
        if (f.verticalRateValid)
            vertical =
                static_cast<uint32_t>(clampRound(std::abs(f.verticalRateFpm) / 64.0, 0, 510) + 1);
        const bool down = f.verticalRateValid && f.verticalRateFpm < 0;
        v |= static_cast<uint64_t>(south) << 36 | static_cast<uint64_t>(n) << 26;
        v |= static_cast<uint64_t>(west) << 25 | static_cast<uint64_t>(e) << 15;
        v |= static_cast<uint64_t>(down) << 13 | static_cast<uint64_t>(vertical) << 4;
    }
    putBe(out, v, 5);

    if (id == kUatLongReportId && (f.payloadType == 1 || f.payloadType == 3)) {
        for (uint16_t word : base40Callsign(f.emitterCategory, f.callsign))
            putBe(out, word, 2);
    }
    out.resize(length, 0);
    return out;
}

} // namespace

Bytes buildTrafficReport(uint8_t id, const TrafficReportFields& f) {
    Bytes out{id, static_cast<uint8_t>(((f.trafficAlert & 0xF) << 4) | (f.addressType & 0xF))};
    putBe(out, f.address & 0xFFFFFF, 3);
    const long latUnits =
        clampRound(std::clamp(f.latitudeDeg, -90.0, 90.0) / 180.0 * 8388608.0, -8388608, 8388607);
    putBe(out, static_cast<uint32_t>(latUnits) & 0xFFFFFF, 3);
    putBe(out, angleCode(wrapLongitude(f.longitudeDeg), 360.0, 24), 3);

    const uint32_t altitude =
        f.altitudeValid ? static_cast<uint32_t>(clampRound((f.altitudeFt + 1000) / 25.0, 0, 0xFFE))
                        : 0xFFF;
    const uint32_t misc = (f.airborne ? 0x8u : 0u) | (f.trackType & 3);
    putBe(out, (altitude << 4) | misc, 2);
    out.push_back(static_cast<uint8_t>(((f.nic & 0xF) << 4) | (f.nacp & 0xF)));

    const uint32_t speed =
        f.speedValid ? static_cast<uint32_t>(clampRound(f.speedKt, 0, 0xFFE)) : 0xFFF;
    const uint32_t vertical =
        f.verticalRateValid
            ? static_cast<uint32_t>(clampRound(f.verticalRateFpm / 64.0, -510, 510)) & 0xFFF
            : 0x800;
    putBe(out, (speed << 12) | vertical, 3);
    out.push_back(static_cast<uint8_t>(angleCode(f.trackDeg, 360.0, 8)));
    out.push_back(f.emitterCategory);
    std::string callsign = f.callsign.substr(0, 8);
    callsign.resize(8, ' ');
    out.insert(out.end(), callsign.begin(), callsign.end());
    out.push_back(static_cast<uint8_t>((f.emergencyCode & 0xF) << 4));
    return out;
}

Bytes buildUatBasicReport(const UatReportFields& fields) {
    return buildUatReport(kUatBasicReportId, fields, kUatBasicReportLength);
}

Bytes buildUatLongReport(const UatReportFields& fields) {
    return buildUatReport(kUatLongReportId, fields, kUatLongReportLength);
}

std::array<uint16_t, 3> base40Callsign(uint8_t emitterCategory, const std::string& callsign) {
    std::array<uint8_t, 8> d;
    d.fill(kBase40Space);
    for (std::size_t i = 0; i < d.size() && i < callsign.size(); ++i)
        d[i] = base40Digit(callsign[i]);
    // Categories 0 to 39 fit: 39 × 1600 + 39 × 41 is below 2^16.
    const unsigned category = std::min<unsigned>(emitterCategory, 39);
    return {static_cast<uint16_t>(category * 1600 + d[0] * 40 + d[1]),
            static_cast<uint16_t>(d[2] * 1600 + d[3] * 40 + d[4]),
            static_cast<uint16_t>(d[5] * 1600 + d[6] * 40 + d[7])};
}

double pressureAltitudeFt(double pressurePa) {
    return 145366.45 * (1.0 - std::pow(pressurePa / 101325.0, 0.190284));
}

} // namespace sim
