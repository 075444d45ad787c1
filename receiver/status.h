// The unit's status message (ID 101) and the ownship report (ID 10). The pure reader of the status
// layout is declared here; status.cpp also holds the CGDL90Base members that store both.
#pragma once

#include <cstdint>

namespace status {

// Every field carries a flag saying whether the message was long enough to hold it and its
// revision announced it. Bytes at or beyond the received length are never read.
struct StatusFields {
    bool hasRevision = false;
    uint8_t revision = 0; // byte 1, R
    bool hasFixState = false;
    int32_t fixState = 0; // byte 3 as '0', '1' or '2'; any other byte is no fix state
    bool hasCounter = false;
    uint32_t counter = 0; // bytes 4 to 6, the unit's message counter
    bool hasUtc = false;
    uint8_t utcHour = 0, utcMinute = 0; // bytes 7 and 8
    bool hasWord9 = false;              // R >= 3
    uint32_t word9 = 0;
    bool hasExtRevision = false; // R >= 45 from here on
    uint8_t extRevision = 0;     // byte 11, E
    bool hasHdop = false;
    uint32_t hdopTimes10 = 0;
    bool hasWord14 = false;
    uint32_t word14 = 0;
    bool hasLong16 = false;
    uint32_t long16 = 0;
    bool hasByte20 = false;
    uint32_t byte20 = 0;
    bool hasSensors = false; // E >= 7 and the whole block up to byte 80 received
    int16_t accel[3] = {0, 0, 0};
    int16_t gyro[3] = {0, 0, 0};
    float orientationMatrix[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int16_t accelBias[3] = {0, 0, 0};
    int16_t gyroBias[3] = {0, 0, 0};
};

StatusFields ParseStatusMessage(const uint8_t* data, int length);

} // namespace status
