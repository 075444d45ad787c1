// The GDL90 protocol as numbers: message IDs, the FIS-B product IDs this system decodes, the
// frame bytes and limits of the byte-stuffed framing, and the degree/radian conversions. Constants
// only; the receiver, the simulated unit, the tools, the tests and the benchmarks all use these.
#pragma once

#include <cstdint>

namespace gdl90 {

// Byte 0 of every message.
enum MessageId : uint8_t {
    Heartbeat = 0,
    Initialization = 2,
    Uplink = 7,
    HeightAboveTerrain = 9,
    OwnshipReport = 10,
    OwnshipGeometricAltitude = 11,
    TrafficReport = 20,
    UATBasicReport = 30,
    UATLongReport = 31,
    UnitStatus = 101,
    AHRSMessage = 102,
    ES1090Message = 106,
    AHRSStatus = 107,
};

// The products inside uplink APDUs that have a decoder.
enum ProductId : uint16_t {
    NOTAMOverlay = 8,
    AIRMETOverlay = 11,
    SIGMETOverlay = 12,
    SUAStatus = 13,
    RegionalNEXRAD = 63,
    CONUSNEXRAD = 64,
    GenericText = 413,
};

// Framing: flags open and close a frame; an escape is followed by the next byte XORed with
// kEscapeXor.
constexpr uint8_t kFlagByte = 0x7E;
constexpr uint8_t kEscapeByte = 0x7D;
constexpr uint8_t kEscapeXor = 0x20;
// A frame is abandoned when this many bytes have been collected without a closing flag.
constexpr uint32_t kFrameOverflow = 1511;
// The frame buffer: room for the overflow count and one byte more.
constexpr int kFrameBufferSize = 1512;
// Longest frame accepted at its closing flag, the two CRC bytes included.
constexpr uint32_t kMaxFrame = 511;
// Longest message a frame carries.
constexpr uint32_t kMaxMessageLength = kMaxFrame - 2;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

} // namespace gdl90
