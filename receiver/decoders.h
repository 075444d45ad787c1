// Byte-level decoders of the unit's messages: plain functions over (bytes, received length)
// that return records, with no lock, clock, socket or QObject inside. The CGDL90Base members
// lock, call these and store; tests and fuzzers call them directly.
#pragma once

#include "gdl90types.h"

#include <cstdint>

// ---- Unit status (ID 101) -----------------------------------------------------------------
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

constexpr int kStatusMessageLength = 81;

StatusFields ParseStatusMessage(const uint8_t* data, int length);

// ---- AHRS sentences (ID 102) --------------------------------------------------------------
enum class AHRSSentenceKind {
    Ignored,    // too short, or neither tag
    NoAttitude, // attitude tag with an empty first field: the unit has no attitude to give
    Attitude,
    Pressure,
};

struct AHRSSentence {
    AHRSSentenceKind kind = AHRSSentenceKind::Ignored;
    // Attitude: fields 1 to 5 in tenths. Pressure: pressure, temperature in hundredths, value 3.
    int32_t fields[5] = {0, 0, 0, 0, 0};
    // Attitude only: the further fields the sentence carries, in order; the rest are absent.
    int extraCount = 0;
    int32_t extra[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// Longest field text that is converted; longer fields are cut to this many characters.
constexpr int kAHRSFieldCapacity = 31;

AHRSSentence ParseAHRSSentence(const uint8_t* data, int length);

// One field converted as a "%d" scan would: blanks skipped, an optional sign, then digits up to
// the first other character; no digits give 0, and values beyond the int32 range saturate.
// The field runs from *pos to the next comma, NUL or `length`; at most kAHRSFieldCapacity of
// its characters are looked at. On return *pos is past the comma that ended the field, if one
// did. `empty`, when given, tells whether the field had no characters at all.
int32_t ScanAHRSField(const uint8_t* data, int length, int* pos, bool* empty = nullptr);

// ---- AHRS status (ID 107) -----------------------------------------------------------------
struct AHRSStatusFields {
    int fieldCount = 0; // how many of the six fields (bytes 1 to 6) were received
    uint8_t firmwareVersion = 0;
    uint8_t ackSequence = 0;
    uint8_t image = 0; // 0 the boot image, other the application
    uint8_t filterStatus = 0;
    uint8_t gpsCalibration = 0;
    uint8_t selected1090Input = 0;
};

constexpr int kAHRSStatusLength = 7;

AHRSStatusFields ParseAHRSStatus(const uint8_t* data, int length);

// ---- Traffic (IDs 10, 20, 30, 31) ---------------------------------------------------------
// These write the fields the message carries into `target` and leave every other field as it
// was, so a newly constructed target keeps its initial values where the message has nothing.
// A field whose bytes lie beyond the received length is left alone, and so is its flag. The
// arrival times are not touched: the caller stamps them.

constexpr int kGDL90ReportLength = 28;
constexpr int kUATBasicReportLength = 4 + 18;
constexpr int kUATLongReportLength = 4 + 34;

// The GDL90 horizontal velocity code for "no velocity". It is stored as sent, but a target with
// that speed gets no lead point and is not dead-reckoned.
constexpr int32_t kNoHorizontalVelocity = 0xFFF;

// GDL90 traffic or ownship report; the lead point is computed when position, speed and track
// were all received and the speed is not the "no velocity" code.
void ParseGDL90Report(const uint8_t* data, int length, GDL90Target& target);

// UAT state vector of a basic or long report: sets `fromUAT` and `emitterCategory` = 0.
void ParseUATStateVector(const uint8_t* data, int length, GDL90Target& target);

// UAT mode status of a long report: the base-40 call sign and emitter category of payload
// types 1 and 3. Other payload types clear the call sign. Returns whether a call sign was
// stored.
bool ParseUATModeStatus(const uint8_t* data, int length, GDL90Target& target);

// One base-40 call sign digit as a character: 0-9 digits, 10-35 letters, 36-39 a space.
char Base40Char(unsigned digit);
