// The GDL90 protocol as numbers: message IDs, the FIS-B product IDs this system decodes, the
// lengths of the fixed messages and the uplink's layout, the frame bytes and limits of the
// byte-stuffed framing, and the degree/radian conversions. Constants only; the receiver, the
// simulated unit, the tools, the tests and the benchmarks all use these.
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

// Message lengths, the ID byte included: what a complete message of each fixed layout holds.
constexpr int kHeartbeatLength = 7;
constexpr int kTrafficReportLength = 28; // traffic and ownship reports alike
// UAT reports: the ID and three time-of-reception bytes, then 18 or 34 payload bytes.
constexpr int kUATBasicReportLength = 4 + 18;
constexpr int kUATLongReportLength = 4 + 34;
constexpr int kUnitStatusLength = 81; // with the sensor block of the later revisions
constexpr int kAHRSStatusLength = 7;
// An extended squitter is 112 bits; its message carries the ID and then the squitter.
constexpr int kSquitterBytes = 14;
constexpr int kES1090MessageLength = 1 + kSquitterBytes;

// The uplink message: the ID and three time-of-reception bytes, then the 432-byte payload, of
// which the first 8 bytes are the UAT header and the rest the I-frames.
constexpr unsigned kUplinkPayloadOffset = 4;
constexpr unsigned kUplinkHeaderSize = 8;
constexpr unsigned kUplinkPayloadLength = 432;
constexpr unsigned kUplinkMessageLength = kUplinkPayloadOffset + kUplinkPayloadLength;
constexpr unsigned kUplinkFrameSpace = kUplinkPayloadLength - kUplinkHeaderSize;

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
