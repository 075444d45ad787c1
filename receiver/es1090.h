// Extended squitters (downlink formats 17, 18 and 19) as the unit passes them on in message
// ID 106: a bit reader numbered like the standard, the Gray, Gillham and CPR arithmetic, and
// the reading of one squitter into a record. Nothing here locks, reads a clock or touches the
// receiver; CGDL90Base::Decode1090Message (es1090.cpp) merges the record into the table.
#pragma once

#include <cstdint>

// The Gray, Gillham and CPR zone arithmetic, global under the names the receiver's interface
// gives it; the rest of the squitter reading is in es1090::.

// Each bit XORed with all the bits above it.
unsigned GrayToBinary(unsigned gray);

// A Gillham altitude code whose low three bits are C1 C2 C4 and whose higher bits carry the
// 500-ft Gray code D2 D4 A1 A2 A4 B1 B2 B4; -9 when the 100-ft count is invalid.
constexpr int kInvalidGillhamAltitude = -9;
int GillhamToAltitude(int code);

// The CPR remainder a - b * floor(a / b).
float MOD1090(float a, float b);
// The number of longitude zones at a latitude in degrees (15 latitude zones per hemisphere).
int NL1090(float lat);

namespace es1090 {

// Bits of the squitter frame, numbered from 1 (the first bit of DF) as the standard numbers
// them; count is at most 25. The caller guarantees that the bits lie within the 14 bytes.
inline uint32_t SquitterBits(const unsigned char* frame, int first, int count) {
    const int firstByte = (first - 1) >> 3;
    const int lastBit = first + count - 2; // 0-based index of the last bit
    const int lastByte = lastBit >> 3;
    uint32_t v = 0;
    for (int b = firstByte; b <= lastByte; ++b)
        v = (v << 8) | frame[b];
    v >>= 7 - (lastBit & 7);
    return v & ((1u << count) - 1);
}

// Bits of the ME field (frame bits 33 to 88), numbered from 1 like the standard's ME bits.
inline uint32_t MEBits(const unsigned char* frame, int first, int count) {
    return SquitterBits(frame, 32 + first, count);
}

// The 12-bit altitude field of an airborne position (ME bits 9 to 20, Q at ME bit 16), in feet.
int SquitterAltitude(const unsigned char* frame);

// Locally unambiguous CPR decoding of one even (odd = 0) or odd (odd = 1) position against a
// reference, all in degrees. The result lies within half a zone of the reference, which is
// right only when the aircraft does. The longitude comes out in [-180, 180). Returns false,
// and leaves the outputs alone, when the latitude would lie beyond a pole: no squitter near
// this reference can carry such a position.
bool DecodeCPRLocal(double refLat, double refLon, unsigned odd, uint32_t yz, uint32_t xz,
                    double* lat, double* lon);
// The same in single precision.
bool DecodeCPRLocal(float refLat, float refLon, unsigned odd, uint32_t yz, uint32_t xz, float* lat,
                    float* lon);

// Globally unambiguous CPR decoding of an even and an odd airborne position, giving where the
// later of the two (odd when `oddLatest`) was sent, in degrees, the longitude in [-180, 180).
// Returns false when the two latitudes lie in different longitude zone counts (the aircraft
// crossed a zone edge between them: the pair cannot be used) or beyond a pole.
bool DecodeCPRGlobal(uint32_t evenYz, uint32_t evenXz, uint32_t oddYz, uint32_t oddXz,
                     bool oddLatest, double* lat, double* lon);

// How positions are placed. An even and an odd position pair up for the global decode when
// they arrive at most this far apart; an aircraft covers a few nautical miles meanwhile.
constexpr int64_t kCPRPairWindowMs = 10000;
// A target's own position serves as the reference for a single squitter while it is at most
// this old: even at Mach 3 the aircraft is then well within the half zone (180 NM) that local
// decoding can tell apart.
constexpr int64_t kCPROwnReferenceMaxAgeMs = 300000;
// Against the ownship position a single squitter is placed only within this distance, half
// the smallest airborne zone. The unit is taken to hear no aircraft further away; one beyond
// would be placed as far on the wrong side instead.
constexpr double kCPROwnshipReferenceRangeNM = 180;

// The great-circle distance between two points given in degrees, in nautical miles.
double GreatCircleDistanceNM(double lat1, double lon1, double lat2, double lon2);

// One 6-bit character of an identification: codes 1 to 26 are the letters, 32 a space and 48
// to 57 the digits. Every other code stands for nothing in this set and becomes the
// placeholder, so it neither ends the call sign nor shifts the characters after it.
constexpr int kCallsignCharacters = 8;
constexpr char kSquitterPlaceholderCharacter = '?';
char SquitterCharacter(unsigned code);

// The ground speed of an airborne velocity message (TC 19, subtype 1 or 2), in signed knots.
struct SquitterVelocity {
    bool available = false; // both components carry information
    int east = 0;           // west negative
    int north = 0;          // south negative
};
SquitterVelocity ParseSquitterVelocity(const unsigned char* frame, unsigned subtype);

// What a squitter asks of its target.
enum class SquitterAction : uint8_t {
    Nothing,        // counts as not decoded: a new target is not kept
    NoField,        // decoded without a field to store: the flags below and the time only
    Identification, // TC 1 to 4
    Position,       // TC 9 to 18, 20 to 22
    FinePosition,   // fine TIS-B, TC 9 to 22 but 19
    Velocity,       // TC 19, subtypes 1 to 3
    FineVelocity,
};

struct ES1090Squitter {
    bool tooShort = false; // the message did not hold the whole squitter
    bool accepted = false; // DF 17, DF 18, or DF 19 with AF 0: the target is looked up
    uint8_t df = 0;
    uint8_t control = 0; // CA, CF or AF
    uint32_t address = 0;
    uint8_t typeCode = 0;
    uint8_t subtype = 0;
    SquitterAction action = SquitterAction::Nothing;
    bool decoded = false;      // a decoder runs; a new target is appended
    bool writeFromUAT = false; // set fromUAT to false
    bool writeRelayed = false; // set relayed to `relayed`
    bool relayed = false;
    const unsigned char* frame = nullptr; // the 14 squitter bytes within the message
};

// Reads the squitter of one ID 106 message (`data` from the ID on, `length` bytes received)
// and routes it by DF, control value and type code. Bytes at or beyond `length` are not read.
ES1090Squitter ParseSquitter(const unsigned char* data, int length);

} // namespace es1090
