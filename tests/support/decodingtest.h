// Helpers of the receiver tests: framing a message as the unit does, decoding one message into
// a receiver, feeding datagrams through the de-framer and the decode loop, a fixed clock, and the
// report and status fields the tests start from, laid out by the simulator's builders.
#pragma once

#include "gdl90base.h"
#include "gdl90frame.h"
#include "simmessages.h"
#include "../../tools/sim/traffic.h"

#include <cstring>
#include <string>
#include <vector>

namespace decodingtest {

using sim::Bytes;
using sim::concat;

inline Bytes Text(uint8_t id, const std::string& text) {
    Bytes m(text.size() + 1);
    m[0] = id;
    if (!text.empty())
        std::memcpy(&m[1], text.data(), text.size());
    return m;
}

// Flags, escapes and the CRC, least significant byte first; a message of any length.
inline Bytes Frame(const Bytes& message) {
    Bytes frame;
    sim::appendFrame(frame, message.data(), message.size());
    return frame;
}

// Decodes one message straight into the receiver; the buffer beyond the message holds `fill`.
inline void Decode(CGDL90Base& gdl, const Bytes& message, uint8_t fill = 0) {
    GDL90Message msg;
    std::memset(msg.data, fill, sizeof msg.data);
    if (!message.empty())
        std::memcpy(msg.data, message.data(), message.size());
    msg.length = int(message.size());
    gdl.DecodeMessage(msg);
}

// One datagram through ParseBuffer, then the decode loop's step for everything it queued.
inline void Feed(CGDL90Base& gdl, const Bytes& datagram) {
    Bytes copy = datagram;
    gdl.ParseBuffer(copy.data(), int(copy.size()));
    while (gdl.HasMessage())
        gdl.ProcessMessageStep(0);
}

// A clock the test moves by hand.
struct TestClock {
    TimeMs now = 1'000'000;
    void Attach(CGDL90Base& gdl) {
        gdl.SetClock([this] { return now; });
    }
};

// A GDL90 traffic or ownship report (IDs 20 and 10) as the tests start from: an airborne
// target at 30 N 60 W, 4500 ft, 120 kt east, climbing 128 ft/min.
struct GDL90ReportFields : sim::TrafficReportCodes {
    GDL90ReportFields() {
        address = 0xABCDEF;
        latitude = 0x155555;   // 30 degrees
        longitude = -0x2AAAAB; // -60 degrees
        altitudeCode = 0x0DC;  // 4500 ft
        misc = 0x09;           // airborne, true track
        nic = 8;
        nacp = 9;
        speed = 120;
        verticalRate = 2;
        track = 0x40; // 90 degrees
        emitterCategory = 1;
        callsign = "N123AB  ";
    }
    uint8_t id = 20;
};

inline Bytes GDL90Report(const GDL90ReportFields& f) {
    return sim::layoutTrafficReport(f.id, f);
}

// A UAT basic or long report (IDs 30 and 31) as the tests start from: 30 N 60 W, 4500 ft.
struct UATReportFields : sim::UatReportCodes {
    UATReportFields() {
        timeOfReception = 0x123456;
        address = 0xA1B2C3;
        latitude = 0x155555;  // 30 degrees
        longitude = 0xD55555; // 300 degrees, that is -60
        altitudeCode = 0x0DD; // 4500 ft
        nic = 8;
    }
    uint8_t id = 30;
};

inline Bytes UATReport(const UATReportFields& f) {
    return sim::layoutUatReport(f.id, f);
}

// A unit status (ID 101) as the tests start from, with every field set apart from its
// neighbours.
struct StatusFieldsIn : sim::UnitStatusFields {
    StatusFieldsIn() {
        gpsFix = '1';
        utcHour = 12;
        utcMinute = 34;
        word9 = 0x0909;
        hdopTimes10 = 12;
        word14 = 0x1414;
        long16 = 0x16161616;
        byte20 = 0x20;
        accel = {100, -200, 16384};
        gyro = {-1, 2, -3};
        accelBias = {7, -8, 9};
        gyroBias = {-10, 11, -12};
    }
};

// The full 81-byte form whatever revision it announces, so that the decoder has to go by the
// revision rather than by the length.
inline Bytes StatusMessage(const StatusFieldsIn& f) {
    sim::UnitStatusFields full = f;
    full.layoutRevision = 45;
    Bytes m = sim::buildUnitStatus(full);
    m[1] = f.layoutRevision;
    return m;
}

} // namespace decodingtest
