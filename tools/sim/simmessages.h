// Builders for the messages the unit sends, each from plain values to the message bytes (ID first,
// no framing): the GDL90 heartbeat, the unit status, the attitude and pressure sentences and the
// AHRS status; and the byte helpers the tests build their messages with.
#pragma once

#include "gdl90protocol.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sim {

// Orientation matrix entries and the like: 32768 stands for 1.0.
constexpr int32_t kMatrixOne = 32768;

using Bytes = std::vector<uint8_t>;

// The parts one after the other.
Bytes concat(std::initializer_list<Bytes> parts);
// The bytes of a string of hexadecimal digits, two to a byte (as the published test messages are
// written); characters that are not hexadecimal digits are skipped.
Bytes bytesFromHex(const std::string& hex);

struct HeartbeatFields {
    bool gpsPositionValid = true;
    bool uatInitialized = true;
    bool csaRequested = false;
    bool csaNotAvailable = false;
    bool utcOk = true;
    uint32_t secondsSinceMidnight = 0; // 17 bits
    uint8_t uplinkCount = 0;           // 5 bits
    uint16_t basicLongCount = 0;       // 10 bits
};

struct UnitStatusFields {
    uint8_t layoutRevision = 45;
    uint8_t subRevision = 7;
    char gpsFix = '2';           // '0' no fix, '1' fix, '2' fix with WAAS
    uint32_t messageCounter = 0; // 24 bits
    uint8_t utcHour = 0;
    uint8_t utcMinute = 0;
    uint16_t word9 = 0;
    uint16_t hdopTimes10 = 0;
    uint16_t word14 = 0;
    uint32_t long16 = 0;
    uint8_t byte20 = 0;
    std::array<int16_t, 3> accel{};
    std::array<int16_t, 3> gyro{};
    std::array<int32_t, 9> matrix{kMatrixOne, 0, 0, 0, kMatrixOne, 0, 0, 0, kMatrixOne};
    std::array<int16_t, 3> accelBias{};
    std::array<int16_t, 3> gyroBias{};
};

// Attitude sentence fields, each in tenths (of a degree, of the lateral acceleration unit where
// 981 is one g, of a degree per second), then any further integers as sent.
struct AttitudeFields {
    int roll = 0;
    int pitch = 0;
    int heading = 0;
    int lateralAccel = 0;
    int turnRate = 0;
    std::vector<int> extra;
};

struct AhrsStatusFields {
    uint8_t firmwareVersion = 0;
    uint8_t ackSequence = 0;
    uint8_t imageRunning = 1; // 0 boot image, otherwise the application
    uint8_t filterStatus = 2; // 0 acquiring GPS, 1 calibrating, 2 and more normal
    uint8_t gpsCalibrationGood = 1;
    uint8_t selected1090Input = 0; // 0 the 1090 input, 1 the 978 input
};

Bytes buildHeartbeat(const HeartbeatFields& fields);
// The full 81-byte form with the sensor block; a layout revision below 45 gives the short
// form of 11 bytes (below 3: 9 bytes), without HDOP and sensor block.
Bytes buildUnitStatus(const UnitStatusFields& fields);
// "RPYL,<roll>,<pitch>,<heading>,<lateralAccel>,<turnRate>[,extra...]"
Bytes buildAttitudeSentence(const AttitudeFields& fields);
// "RPYL,,,,,": the unit has no attitude to give.
Bytes buildNoAttitudeSentence();
// "PT,<pascals>,<hundredths of a degree Celsius>,<third>"
Bytes buildPressureSentence(int pascals, int hundredthsCelsius, int third);
Bytes buildAhrsStatus(const AhrsStatusFields& fields);

} // namespace sim
