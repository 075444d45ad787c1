// Helpers of the receiver tests: framing a message as the unit does, decoding one message into
// a receiver, feeding datagrams through the de-framer and the decode loop, a fixed clock, and
// builders of GDL90 and UAT reports from their field layouts.
#pragma once

#include "gdl90base.h"
#include "gdl90frame.h"

#include <cstring>
#include <string>
#include <vector>

namespace decodingtest {

using Bytes = std::vector<uint8_t>;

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

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        for (uint8_t b : p)
            out.push_back(b);
    return out;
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

// GDL90 traffic or ownship report (IDs 20 and 10) from its fields.
struct GDL90ReportFields {
    uint8_t id = 20;
    uint8_t addressType = 0;
    uint32_t address = 0xABCDEF;
    int32_t latitude = 0x155555;   // 24-bit signed, 180/2^23 degrees: 30 degrees
    int32_t longitude = -0x2AAAAB; // -60 degrees
    unsigned altitudeCode = 0x0DC; // 4500 ft
    uint8_t misc = 0x09;           // airborne, true track
    uint8_t nic = 8, nacp = 9;
    unsigned speed = 120;
    int verticalRate = 2; // units of 64 ft/min
    uint8_t track = 0x40; // 90 degrees
    uint8_t emitterCategory = 1;
    std::string callsign = "N123AB  ";
    uint8_t emergencyCode = 0;
};

inline Bytes GDL90Report(const GDL90ReportFields& f) {
    const uint32_t lat = uint32_t(f.latitude) & 0xFFFFFF, lon = uint32_t(f.longitude) & 0xFFFFFF;
    const unsigned vv = unsigned(f.verticalRate) & 0xFFF;
    Bytes m{f.id,
            uint8_t(f.addressType & 0x0F),
            uint8_t(f.address >> 16),
            uint8_t(f.address >> 8),
            uint8_t(f.address),
            uint8_t(lat >> 16),
            uint8_t(lat >> 8),
            uint8_t(lat),
            uint8_t(lon >> 16),
            uint8_t(lon >> 8),
            uint8_t(lon),
            uint8_t(f.altitudeCode >> 4),
            uint8_t(((f.altitudeCode & 0xF) << 4) | (f.misc & 0xF)),
            uint8_t((f.nic << 4) | (f.nacp & 0xF)),
            uint8_t(f.speed >> 4),
            uint8_t(((f.speed & 0xF) << 4) | (vv >> 8)),
            uint8_t(vv),
            f.track,
            f.emitterCategory};
    for (int i = 0; i < 8; ++i)
        m.push_back(i < int(f.callsign.size()) ? uint8_t(f.callsign[size_t(i)]) : ' ');
    m.push_back(uint8_t(f.emergencyCode << 4));
    return m;
}

// UAT basic or long report (IDs 30 and 31): the time of reception, then the payload.
struct UATReportFields {
    uint8_t id = 30;
    uint8_t payloadType = 0;
    uint8_t qualifier = 0;
    uint32_t address = 0xA1B2C3;
    uint32_t latitude = 0x155555;  // 23 bits, 360/2^24 degrees: 30 degrees
    uint32_t longitude = 0xD55555; // 24 bits: 300 degrees, that is -60
    bool geometricAltitude = false;
    unsigned altitudeCode = 0x0DD; // 4500 ft
    uint8_t nic = 8;
    unsigned airGround = 0; // 0 subsonic, 1 supersonic, 2 on the ground
    bool south = false;
    unsigned north = 0; // N, or the ground speed G on the ground
    bool west = false;
    unsigned east = 0;
    bool down = false;
    unsigned vertical = 0;
    unsigned groundTrack = 0; // 9 bits, 360/512 degrees, on the ground
    unsigned c1 = 0, c2 = 0, c3 = 0;
};

// Base-40 words of a call sign: C1 carries the category and two characters, C2 and C3 three.
inline void EncodeCallsign(UATReportFields& f, unsigned category, const std::string& text) {
    auto digit = [&](size_t i) -> unsigned {
        const char c = i < text.size() ? text[i] : ' ';
        if (c >= '0' && c <= '9')
            return unsigned(c - '0');
        if (c >= 'A' && c <= 'Z')
            return unsigned(c - 'A' + 10);
        return 36;
    };
    f.c1 = category * 1600 + digit(0) * 40 + digit(1);
    f.c2 = digit(2) * 1600 + digit(3) * 40 + digit(4);
    f.c3 = digit(5) * 1600 + digit(6) * 40 + digit(7);
}

inline Bytes UATReport(const UATReportFields& f) {
    Bytes m(f.id == 31 ? 38 : 22, 0);
    m[0] = f.id;
    m[1] = 0x12;
    m[2] = 0x34;
    m[3] = 0x56;
    m[4] = uint8_t((f.payloadType << 3) | (f.qualifier & 7));
    m[5] = uint8_t(f.address >> 16);
    m[6] = uint8_t(f.address >> 8);
    m[7] = uint8_t(f.address);
    m[8] = uint8_t(f.latitude >> 15);
    m[9] = uint8_t(f.latitude >> 7);
    m[10] = uint8_t(((f.latitude & 0x7F) << 1) | ((f.longitude >> 23) & 1));
    m[11] = uint8_t(f.longitude >> 15);
    m[12] = uint8_t(f.longitude >> 7);
    m[13] = uint8_t(((f.longitude & 0x7F) << 1) | (f.geometricAltitude ? 1 : 0));
    m[14] = uint8_t(f.altitudeCode >> 4);
    m[15] = uint8_t(((f.altitudeCode & 0xF) << 4) | (f.nic & 0xF));
    if (f.airGround < 2) {
        m[16] = uint8_t((f.airGround << 6) | (f.south ? 0x10 : 0) | ((f.north >> 6) & 0xF));
        m[17] = uint8_t(((f.north & 0x3F) << 2) | (f.west ? 2 : 0) | ((f.east >> 9) & 1));
        m[18] = uint8_t(f.east >> 1);
        m[19] = uint8_t(((f.east & 1) << 7) | (f.down ? 0x20 : 0) | ((f.vertical >> 4) & 0x1F));
        m[20] = uint8_t((f.vertical & 0xF) << 4);
    } else {
        m[16] = uint8_t((f.airGround << 6) | ((f.north >> 6) & 0xF));
        m[17] = uint8_t((f.north & 0x3F) << 2);
        m[18] = uint8_t(f.groundTrack >> 1);
        m[19] = uint8_t((f.groundTrack & 1) << 7);
    }
    if (f.id == 31) {
        const unsigned words[3] = {f.c1, f.c2, f.c3};
        for (int i = 0; i < 3; ++i) {
            m[size_t(21 + 2 * i)] = uint8_t(words[i] >> 8);
            m[size_t(22 + 2 * i)] = uint8_t(words[i]);
        }
    }
    return m;
}

// Unit status (ID 101) of the full 81-byte form; fields little-endian.
struct StatusFieldsIn {
    uint8_t revision = 45;
    char fix = '1';
    uint32_t counter = 0;
    uint8_t hour = 12, minute = 34;
    uint16_t word9 = 0x0909;
    uint8_t extRevision = 7;
    uint16_t hdop = 12;
    uint16_t word14 = 0x1414;
    uint32_t long16 = 0x16161616;
    uint8_t byte20 = 0x20;
    int16_t accel[3] = {100, -200, 16384};
    int16_t gyro[3] = {-1, 2, -3};
    int32_t matrix[9] = {32768, 0, 0, 0, 32768, 0, 0, 0, 32768};
    int16_t accelBias[3] = {7, -8, 9};
    int16_t gyroBias[3] = {-10, 11, -12};
};

inline Bytes StatusMessage(const StatusFieldsIn& f) {
    Bytes m(81, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        m[at] = uint8_t(v);
        m[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    m[0] = 101;
    m[1] = f.revision;
    m[3] = uint8_t(f.fix);
    m[4] = uint8_t(f.counter);
    m[5] = uint8_t(f.counter >> 8);
    m[6] = uint8_t(f.counter >> 16);
    m[7] = f.hour;
    m[8] = f.minute;
    put16(9, f.word9);
    m[11] = f.extRevision;
    put16(12, f.hdop);
    put16(14, f.word14);
    put32(16, f.long16);
    m[20] = f.byte20;
    for (size_t i = 0; i < 3; ++i) {
        put16(21 + 2 * i, uint16_t(f.accel[i]));
        put16(27 + 2 * i, uint16_t(f.gyro[i]));
        put16(69 + 2 * i, uint16_t(f.accelBias[i]));
        put16(75 + 2 * i, uint16_t(f.gyroBias[i]));
    }
    for (size_t i = 0; i < 9; ++i)
        put32(33 + 4 * i, uint32_t(f.matrix[i]));
    return m;
}

} // namespace decodingtest
