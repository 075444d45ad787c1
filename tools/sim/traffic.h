// Builders for the traffic messages the unit sends, from plain values to the message bytes (ID
// first, no framing): the GDL90 ownship and traffic reports, the UAT basic and long reports with
// their base-40 call signs, and the pressure altitude that they carry.
#pragma once

#include "gdl90protocol.h"
#include "simmessages.h"

#include <array>
#include <cstdint>
#include <string>

namespace sim {

// GDL90 ownship or traffic report. Values outside a field's range are clamped to it.
struct TrafficReportFields {
    uint8_t trafficAlert = 0;  // 4 bits
    uint8_t addressType = 0;   // 4 bits: 0 ICAO address, 2 TIS-B with ICAO address, ...
    uint32_t address = 0;      // 24 bits
    double latitudeDeg = 0;    // north positive
    double longitudeDeg = 0;   // east positive
    bool altitudeValid = true; // false sends code 0xFFF
    int altitudeFt = 0;        // pressure altitude, 25 ft steps from -1000 ft
    bool airborne = true;
    uint8_t trackType = 1; // 0 none, 1 true track, 2 magnetic heading, 3 true heading
    uint8_t nic = 8;
    uint8_t nacp = 9;
    bool speedValid = true; // false sends 0xFFF
    int speedKt = 0;
    bool verticalRateValid = true; // false sends 0x800
    int verticalRateFpm = 0;       // climb positive, 64 ft/min steps
    double trackDeg = 0;           // clockwise from north, 360/256 degree steps
    uint8_t emitterCategory = 0;
    std::string callsign;      // up to 8 characters, padded with spaces
    uint8_t emergencyCode = 0; // 4 bits
};

// id is gdl90::OwnshipReport or gdl90::TrafficReport; the layout is the same.
Bytes buildTrafficReport(uint8_t id, const TrafficReportFields& fields);

// The fields of an ownship or traffic report as they are sent, unscaled: what
// buildTrafficReport lays out, and what the tests set to send codes that no aircraft would.
struct TrafficReportCodes {
    uint8_t trafficAlert = 0;  // 4 bits
    uint8_t addressType = 0;   // 4 bits
    uint32_t address = 0;      // 24 bits
    int32_t latitude = 0;      // 24 bits, two's complement, 180/2^23 degrees
    int32_t longitude = 0;     // likewise
    unsigned altitudeCode = 0; // 12 bits: 25-ft steps from -1000 ft, 0xFFF for none
    uint8_t misc = 0;          // 4 bits: airborne (8) and the track type
    uint8_t nic = 0;           // 4 bits
    uint8_t nacp = 0;          // 4 bits
    unsigned speed = 0;        // 12 bits, knots, 0xFFF for none
    int verticalRate = 0;      // 12 bits, two's complement, 64 ft/min, 0x800 for none
    uint8_t track = 0;         // 360/256 degrees
    uint8_t emitterCategory = 0;
    std::string callsign;      // 8 characters; shorter ones are padded with spaces
    uint8_t emergencyCode = 0; // 4 bits
};
Bytes layoutTrafficReport(uint8_t id, const TrafficReportCodes& codes);

enum class AirGround : uint8_t { Subsonic = 0, Supersonic = 1, OnGround = 2 };

// UAT state vector (and, for the long report, the mode status). Velocities are signed knots
// (north, east positive) and are sent in steps of 4 knots when supersonic.
struct UatReportFields {
    uint8_t payloadType = 0;      // 5 bits; the long report carries a call sign for 1 and 3
    uint8_t addressQualifier = 0; // 3 bits: 0 ICAO address, 2 TIS-B, ...
    uint32_t address = 0;         // 24 bits
    double latitudeDeg = 0;
    double longitudeDeg = 0;
    uint8_t altitudeType = 0; // 0 pressure, 1 geometric
    bool altitudeValid = true;
    int altitudeFt = 0; // 25 ft steps from -1000 ft
    uint8_t nic = 8;    // 4 bits
    AirGround airGround = AirGround::Subsonic;
    // In the air:
    bool northVelocityValid = true;
    int northVelocityKt = 0;
    bool eastVelocityValid = true;
    int eastVelocityKt = 0;
    bool verticalRateValid = true;
    int verticalRateFpm = 0; // climb positive, 64 ft/min steps
    // On the ground:
    bool groundSpeedValid = true;
    int groundSpeedKt = 0;
    double groundTrackDeg = 0; // 360/512 degree steps
    // Mode status of the long report:
    uint8_t emitterCategory = 0;
    std::string callsign; // up to 8 characters of 0-9, A-Z and space; others go as a space
};

Bytes buildUatBasicReport(const UatReportFields& fields);
// The long report; without payload type 1 or 3 its call sign words are zero.
Bytes buildUatLongReport(const UatReportFields& fields);

// The fields of a UAT basic or long report as they are sent, unscaled: what the two builders
// above lay out, and what the tests set to send codes that no aircraft would.
struct UatReportCodes {
    uint32_t timeOfReception = 0xFFFFFF; // 24 bits, 0xFFFFFF when not known
    uint8_t payloadType = 0;             // 5 bits
    uint8_t addressQualifier = 0;        // 3 bits
    uint32_t address = 0;                // 24 bits
    uint32_t latitude = 0;               // 23 bits, 360/2^24 degrees, southern ones 180 more
    uint32_t longitude = 0;              // 24 bits, 360/2^24 degrees
    uint8_t altitudeType = 0;            // 1 bit
    unsigned altitudeCode = 0;           // 12 bits: 25-ft steps from -1025 ft, 0 for none
    uint8_t nic = 0;                     // 4 bits
    uint8_t airGround = 0;               // 2 bits, as AirGround
    // In the air: a sign and 10 bits of magnitude + 1 for each velocity (0 for none), and a sign
    // and 9 bits of the vertical rate in 64 ft/min + 1. On the ground the north field carries
    // the ground speed, and the track type (2 bits) and the ground track (9 bits, 360/512
    // degrees) take the east field's place.
    bool south = false;
    unsigned north = 0;
    bool west = false;
    unsigned east = 0;
    bool down = false;
    unsigned vertical = 0;
    uint8_t trackType = 0;
    unsigned groundTrack = 0;
    std::array<uint16_t, 3> callsignWords{}; // the long report's mode status
};
// The long report for gdl90::UATLongReport, otherwise the basic report.
Bytes layoutUatReport(uint8_t id, const UatReportCodes& codes);

// The three base-40 words of a UAT call sign: category × 1600 + char1 × 40 + char2, then
// char3..char5 and char6..char8, with 0-9 as 0 to 9, A-Z as 10 to 35 and a space as 36.
std::array<uint16_t, 3> base40Callsign(uint8_t emitterCategory, const std::string& callsign);

// Standard-atmosphere pressure altitude in feet for a static pressure in pascals.
double pressureAltitudeFt(double pressurePa);

} // namespace sim
