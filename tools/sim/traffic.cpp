// The traffic message builders: big-endian GDL90 reports with 24-bit angles, and UAT state
// vectors whose fields straddle byte boundaries, laid out bit by bit from the most significant end.
#include "traffic.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Values become bytes in two stages: the first turns degrees, feet and knots into integer codes,
// clamping or wrapping them and picking the code for a missing value; the second masks each code
// to its width and packs it. The layout stage checks no ranges, so a caller that fills in the
// codes itself can send ones the first stage would not produce. No state is kept between calls,
// and each result starts with its message ID.
constexpr uint8_t kBase40Space = 36;

// Rounds before it clamps, so the value itself must already fit in a long.
long clampRound(double value, long lo, long hi) {
    return std::clamp(static_cast<long>(std::lround(value)), lo, hi);
}

// Only the low size bytes go out, highest first: 0x123456 with size 3 appends 12 34 56.
void putBe(Bytes& out, uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

// An angle in units of fullCircle / 2^bits, wrapped into the field.
uint32_t angleCode(double deg, double fullCircle, int bits) {
    const long units = std::lround(deg / fullCircle * std::ldexp(1.0, bits));
    // The mask does the wrapping: with 8 bits, 359.5 degrees rounds to 256 and becomes 0; with 24
    // bits, -90 becomes 0xC00000. It needs bits below 32.
    return static_cast<uint32_t>(units) & ((1u << bits) - 1);
}

double wrapLongitude(double deg) {
    const double wrapped = std::fmod(deg + 180.0, 360.0);
    // fmod keeps the sign of its dividend, hence the extra turn for negative results: 190 gives
    // -170, -190 gives 170, and 180 itself comes out as -180.
    return (wrapped < 0 ? wrapped + 360.0 : wrapped) - 180.0;
}

uint8_t base40Digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint8_t>(c - 'A' + 10);
    // Lower-case letters end up here too.
    return kBase40Space;
}

// A UAT velocity component: 0 for none, else the magnitude plus one, and a sign bit.
uint32_t uatVelocity(bool valid, int knots, bool supersonic, bool* negative) {
    *negative = valid && knots < 0;
    if (!valid)
        return 0;
    const double magnitude = std::abs(knots) / (supersonic ? 4.0 : 1.0);
    // Code 0 is taken by "none", so 0 knots is sent as 1, and 600 knots supersonic as 600 / 4 + 1
    // = 151. The top code, 1023, stands for 1022 steps or more.
    return static_cast<uint32_t>(clampRound(magnitude, 0, 1022) + 1);
}

// Serves both UAT reports. The time of reception keeps its default, not known, and fields of the
// state not in use stay 0.
UatReportCodes uatCodes(const UatReportFields& f, bool longReport) {
    UatReportCodes c;
    c.payloadType = f.payloadType;
    c.addressQualifier = f.addressQualifier;
    c.address = f.address;
    // 90 degrees north would read as the south pole; the northernmost code stands one unit
    // short of it.
    const long latUnits =
        clampRound(std::clamp(f.latitudeDeg, -90.0, 90.0) / 360.0 * 16777216.0, -4194304, 4194303);
    // Dropping the upper bits moves southern latitudes up by 180 degrees: -45 is -2097152 units
    // and goes out as 0x600000, which is 135 degrees.
    c.latitude = static_cast<uint32_t>(latUnits) & 0x7FFFFF;
    c.longitude = angleCode(wrapLongitude(f.longitudeDeg), 360.0, 24);
    c.altitudeType = f.altitudeType;
    // Sea level gives 41. The lower clamp is 1, so a valid altitude below -1000 ft never reads as
    // "none".
    c.altitudeCode = f.altitudeValid
                         ? static_cast<uint32_t>(clampRound((f.altitudeFt + 1025) / 25.0, 1, 0xFFF))
                         : 0;
    c.nic = f.nic;
    c.airGround = static_cast<uint8_t>(f.airGround);
    if (f.airGround == AirGround::OnGround) {
        c.north = f.groundSpeedValid
                      ? static_cast<uint32_t>(clampRound(f.groundSpeedKt, 0, 1022) + 1)
                      : 0;
        c.trackType = 1; // the angle is a true track
        c.groundTrack = angleCode(f.groundTrackDeg, 360.0, 9);
    } else {
        const bool supersonic = f.airGround == AirGround::Supersonic;
        c.north = uatVelocity(f.northVelocityValid, f.northVelocityKt, supersonic, &c.south);
        c.east = uatVelocity(f.eastVelocityValid, f.eastVelocityKt, supersonic, &c.west);
        if (f.verticalRateValid)
            c.vertical =
                static_cast<uint32_t>(clampRound(std::abs(f.verticalRateFpm) / 64.0, 0, 510) + 1);
        c.down = f.verticalRateValid && f.verticalRateFpm < 0;
    }
    if (longReport && (f.payloadType == 1 || f.payloadType == 3))
        c.callsignWords = base40Callsign(f.emitterCategory, f.callsign);
    return c;
}

} // namespace

Bytes buildTrafficReport(uint8_t id, const TrafficReportFields& f) {
    TrafficReportCodes c;
    c.trafficAlert = f.trafficAlert;
    c.addressType = f.addressType;
    c.address = f.address;
    // At this scale 90 degrees is only 4194304, so both poles fit the signed 24 bits and need no
    // special case, unlike in the UAT report.
    c.latitude = static_cast<int32_t>(
        clampRound(std::clamp(f.latitudeDeg, -90.0, 90.0) / 180.0 * 8388608.0, -8388608, 8388607));
    c.longitude = static_cast<int32_t>(angleCode(wrapLongitude(f.longitudeDeg), 360.0, 24));
    // Here "none" is the highest code, so the clamp stops one short of it; 0 ft gives 40.
    c.altitudeCode = f.altitudeValid
                         ? static_cast<uint32_t>(clampRound((f.altitudeFt + 1000) / 25.0, 0, 0xFFE))
                         : 0xFFF;
    c.misc = static_cast<uint8_t>((f.airborne ? 0x8u : 0u) | (f.trackType & 3));
    c.nic = f.nic;
    c.nacp = f.nacp;
    c.speed = f.speedValid ? static_cast<uint32_t>(clampRound(f.speedKt, 0, 0xFFE)) : 0xFFF;
    // The clamp keeps valid rates within ±32640 ft/min, well away from 0x800; -640 ft/min gives
    // -10, sent as 0xFF6.
    c.verticalRate = f.verticalRateValid
                         ? static_cast<int>(clampRound(f.verticalRateFpm / 64.0, -510, 510))
                         : 0x800;
    c.track = static_cast<uint8_t>(angleCode(f.trackDeg, 360.0, 8));
    c.emitterCategory = f.emitterCategory;
    c.callsign = f.callsign;
    c.emergencyCode = f.emergencyCode;
    return layoutTrafficReport(id, c);
}

Bytes layoutTrafficReport(uint8_t id, const TrafficReportCodes& c) {
    Bytes out{id, static_cast<uint8_t>(((c.trafficAlert & 0xF) << 4) | (c.addressType & 0xF))};
    putBe(out, c.address & 0xFFFFFF, 3);
    putBe(out, static_cast<uint32_t>(c.latitude) & 0xFFFFFF, 3);
    putBe(out, static_cast<uint32_t>(c.longitude) & 0xFFFFFF, 3);
    putBe(out, ((c.altitudeCode & 0xFFF) << 4) | (c.misc & 0xF), 2);
    out.push_back(static_cast<uint8_t>(((c.nic & 0xF) << 4) | (c.nacp & 0xF)));
    // Two 12-bit fields share three bytes: 250 knots and a rate of -10 give 0F AF F6.
    putBe(out, ((c.speed & 0xFFF) << 12) | (static_cast<uint32_t>(c.verticalRate) & 0xFFF), 3);
    out.push_back(c.track);
    out.push_back(c.emitterCategory);
    std::string callsign = c.callsign.substr(0, 8);
    callsign.resize(8, ' ');
    out.insert(out.end(), callsign.begin(), callsign.end());
    out.push_back(static_cast<uint8_t>((c.emergencyCode & 0xF) << 4));
    return out;
}

Bytes buildUatBasicReport(const UatReportFields& fields) {
    return layoutUatReport(gdl90::UATBasicReport, uatCodes(fields, false));
}

Bytes buildUatLongReport(const UatReportFields& fields) {
    return layoutUatReport(gdl90::UATLongReport, uatCodes(fields, true));
}

Bytes layoutUatReport(uint8_t id, const UatReportCodes& c) {
    Bytes out{id};
    putBe(out, c.timeOfReception & 0xFFFFFF, 3);
    out.push_back(static_cast<uint8_t>(((c.payloadType & 0x1F) << 3) | (c.addressQualifier & 7)));
    putBe(out, c.address & 0xFFFFFF, 3);
    // 23 bits of latitude, 24 of longitude, then the altitude type: six bytes.
    putBe(out,
          (uint64_t{c.latitude & 0x7FFFFF} << 25) | (uint64_t{c.longitude & 0xFFFFFF} << 1) |
              (c.altitudeType & 1u),
          6);
    putBe(out, ((c.altitudeCode & 0xFFF) << 4) | (c.nic & 0xFu), 2);
    // Five bytes from the air/ground state to the end of the vertical rate.
    uint64_t v = uint64_t{c.airGround & 3u} << 38;
    // Of the 40 bits, the state takes the top two, bit 37 stays 0, and bit 36 is the north field's
    // sign, left 0 on the ground.
    v |= uint64_t{c.north & 0x3FF} << 26;
    if (c.airGround == static_cast<uint8_t>(AirGround::OnGround)) {
        v |= uint64_t{c.trackType & 3u} << 24;
        v |= uint64_t{c.groundTrack & 0x1FF} << 15;
    } else {
        v |= uint64_t{c.south} << 36 | uint64_t{c.west} << 25 | uint64_t{c.east & 0x3FF} << 15;
        // Bit 14 and the lowest four bits stay 0.
        v |= uint64_t{c.down} << 13 | uint64_t{c.vertical & 0x1FF} << 4;
    }
    putBe(out, v, 5);
    // The ID alone decides whether call sign words are written; zeros fill the rest up to the
    // message's fixed length.
    if (id == gdl90::UATLongReport) {
        for (uint16_t word : c.callsignWords)
            putBe(out, word, 2);
        out.resize(gdl90::kUATLongReportLength, 0);
    } else {
        out.resize(gdl90::kUATBasicReportLength, 0);
    }
    return out;
}

std::array<uint16_t, 3> base40Callsign(uint8_t emitterCategory, const std::string& callsign) {
    std::array<uint8_t, 8> d;
    d.fill(kBase40Space);
    for (std::size_t i = 0; i < d.size() && i < callsign.size(); ++i)
        d[i] = base40Digit(callsign[i]);
    // Categories 0 to 39 fit: 39 × 1600 + 39 × 41 is below 2^16.
    const unsigned category = std::min<unsigned>(emitterCategory, 39);
    // Category 1 with "N12" gives 1600 + 23 × 40 + 1 = 2521, then 4676, and 59076 for three
    // spaces, the largest word that characters alone can make.
    return {static_cast<uint16_t>(category * 1600 + d[0] * 40 + d[1]),
            static_cast<uint16_t>(d[2] * 1600 + d[3] * 40 + d[4]),
            static_cast<uint16_t>(d[5] * 1600 + d[6] * 40 + d[7])};
}

double pressureAltitudeFt(double pressurePa) {
    // 101325 Pa gives 0 ft and higher pressures a negative altitude. The pressure must not be
    // negative, as pow would then return NaN.
    return 145366.45 * (1.0 - std::pow(pressurePa / 101325.0, 0.190284));
}

} // namespace sim
