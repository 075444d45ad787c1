// Plain records of the receiver: one de-framed message, one traffic target, and the time stamps
// that the receiver and its decoders share.
#pragma once

#include <QtGlobal>

#include <cstdint>

// Times are milliseconds since the Unix epoch. 0 stands both for the epoch and for "never",
// which compare the same way in every interval rule (a null time is always long ago).
using TimeMs = qint64;

constexpr int kGDL90MessageCapacity = 1024;

// One de-framed GDL90 message: flags, escapes and CRC removed, byte 0 is the message ID.
struct GDL90Message {
    unsigned char data[kGDL90MessageCapacity];
    int length = 0;
};

// One airborne CPR position as a 1090ES squitter carried it: the 17-bit latitude and longitude
// codes, and when it arrived.
struct CPRFrame {
    uint32_t yz = 0;
    uint32_t xz = 0;
    TimeMs time = 0;
    bool received = false;
};

// One traffic target; also the type of the receiver's ownship. Angles in radians.
struct GDL90Target {
    double latitude = 0;
    double longitude = 0;
    double reportedLatitude = 0;
    double reportedLongitude = 0;
    double leadLatitude = 0;
    double leadLongitude = 0;
    int32_t altitude = -5000;
    int32_t altitudeType = 0;
    int32_t nic = 0;
    int32_t speed = 0;
    int32_t verticalRate = 0;
    float track = 0;
    uint8_t trackType = 0;
    bool isOwnship = false;
    bool trackValid = false;
    bool positionValid = false;
    bool leadValid = false;
    bool callsignValid = false;
    bool airborne = false;
    bool speedValid = false;
    bool verticalRateValid = false;
    bool fromUAT = false;
    bool relayed = false;
    uint8_t addressType = 0;
    uint8_t address[3] = {0, 0, 0};
    uint8_t reportNic = 0;
    uint8_t reportNacp = 0;
    uint8_t emitterCategory = 0;
    char callsign[9] = {0};
    uint8_t emergencyCode = 0;
    TimeMs lastUpdate = 0;   // the epoch
    TimeMs positionTime = 0; // never
    // The latest even and odd airborne positions of a 1090ES target, paired for a global decode.
    CPRFrame cprEven;
    CPRFrame cprOdd;

    // The 24-bit address as one number, for comparisons.
    uint32_t Address() const {
        return (uint32_t(address[0]) << 16) | (uint32_t(address[1]) << 8) | address[2];
    }
};

// Rhumb-line step: the point at `distance` nautical miles from (lat, lon) along the bearing
// given by its sine and cosine. All angles in radians.
void GetLatLonFromRangeBearing(double lat, double lon, double distance, double sinBearing,
                               double cosBearing, double* outLat, double* outLon);
