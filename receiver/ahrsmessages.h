// The unit's AHRS messages: the attitude and pressure sentences (ID 102) and the AHRS status
// (ID 107). The pure parsers are declared here; ahrsmessages.cpp also holds the CGDL90Base members
// that store their values.
#pragma once

#include <cstdint>

namespace ahrs {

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

// AHRS status (ID 107).
struct AHRSStatusFields {
    int fieldCount = 0; // how many of the six fields (bytes 1 to 6) were received
    uint8_t firmwareVersion = 0;
    uint8_t ackSequence = 0;
    uint8_t image = 0; // 0 the boot image, other the application
    uint8_t filterStatus = 0;
    uint8_t gpsCalibration = 0;
    uint8_t selected1090Input = 0;
};

AHRSStatusFields ParseAHRSStatus(const uint8_t* data, int length);

} // namespace ahrs
