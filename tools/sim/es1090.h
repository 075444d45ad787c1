// The simulated unit's 1090 MHz sky: extended squitters built field by field at the bit
// positions of the standard (with their 24-bit parity), the aircraft around the own aircraft
// that send them, and the schedule at which they are heard, each passed on as message ID 106.
#pragma once

#include "gdl90protocol.h"

#include "flightpaths.h"
#include "simmessages.h"

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Squitter = std::array<uint8_t, 14>;

// The Mode S parity: CRC-24 (generator 0x1FFF409) over the first `length` bytes.
uint32_t modeSParity(const uint8_t* data, std::size_t length);

// Number of longitude zones at a latitude in degrees (15 latitude zones per hemisphere), as the
// receiver counts them.
int cprZones(double latitudeDeg);

struct CprPosition {
    uint32_t latitude = 0;  // YZ, 17 bits
    uint32_t longitude = 0; // XZ, 17 bits
};
// Airborne CPR encoding of a position, even or odd.
CprPosition encodeCpr(double latitudeDeg, double longitudeDeg, bool odd);

// The 12-bit Gillham field in the bit order below, from the 500-ft count in Gray code
// (D2 D4 A1 A2 A4 B1 B2 B4) and the C1 C2 C4 pattern of the 100-ft step.
uint32_t gillhamField(uint32_t gray500, uint32_t c124);
// The 12-bit altitude field: 25-ft steps (Q = 1), or the 100-ft Gillham (Mode C) code of the
// nearest hundred feet in the bit order C1 A1 C2 A2 C4 A4 B1 Q B2 D2 B4 D4. Altitudes outside
// the code's range are clamped to it.
uint32_t altitudeField(double altitudeFt, bool gillham);

// Who sends a squitter: DF 17 with its capability CA, or DF 18 with its control field CF.
struct SquitterSource {
    uint8_t df = 17;
    uint8_t control = 5;
    uint32_t address = 0;
};

// Identification and category (TC 1 to 4): up to 8 characters of A-Z, 0-9 and space.
Squitter identificationSquitter(const SquitterSource& source, uint8_t typeCode, uint8_t category,
                                const std::string& callsign);
// Airborne position (TC 9 to 18 with barometric, 20 to 22 with GNSS altitude).
Squitter airbornePositionSquitter(const SquitterSource& source, uint8_t typeCode, double altitudeFt,
                                  bool gillham, bool odd, double latitudeDeg, double longitudeDeg);
// Airborne velocity over the ground (TC 19), subtype 1, or 2 (steps of 4 knots) once a
// component exceeds what subtype 1 can carry. Velocities in signed knots, north and east
// positive; the vertical rate in feet per minute, climb positive.
Squitter velocitySquitter(const SquitterSource& source, double northKt, double eastKt,
                          double verticalRateFpm);

// The same squitters from the codes as they are sent, for the tests that send codes no aircraft
// of the sky would. Identification from eight 6-bit character codes:
Squitter identificationSquitterFromCodes(const SquitterSource& source, uint8_t typeCode,
                                         uint8_t category, const std::array<uint8_t, 8>& codes);
// The 6-bit codes identificationSquitter sends for a call sign.
std::array<uint8_t, 8> callsignCodes(const std::string& callsign);
// An airborne position with the 12-bit altitude field as given.
Squitter airbornePositionSquitterWithField(const SquitterSource& source, uint8_t typeCode,
                                           uint32_t altitudeField, bool odd, double latitudeDeg,
                                           double longitudeDeg);
// An airborne velocity from its fields: subtype, NACv, the sign and 10 bits of each component
// (magnitude + 1, 0 for none), the vertical rate's source, sign and 9 bits (rate / 64 + 1).
struct VelocityCodes {
    uint8_t subtype = 1;
    uint8_t nacV = 0;
    bool west = false;
    uint32_t east = 0;
    bool south = false;
    uint32_t north = 0;
    bool barometricVerticalRate = false;
    bool down = false;
    uint32_t verticalRate = 0;
};
Squitter velocitySquitterFromCodes(const SquitterSource& source, const VelocityCodes& codes);

// The ID 106 message around a squitter.
Bytes es1090Message(const Squitter& squitter);

// One aircraft of the sky.
struct EsAircraft {
    SimTarget path;        // address, call sign, emitter category and straight path
    SquitterSource source; // the address is the path's
    uint8_t positionTypeCode = 11;
    uint8_t identTypeCode = 4; // the category set: 4 for set A, 3 for set B
    bool gillham = false;      // reports its altitude in 100-ft Mode C code
};

const std::vector<EsAircraft>& es1090Aircraft();
// Where aircraft `index` is at that time; an index out of range gives a default state.
AircraftState es1090StateAt(std::size_t index, qint64 elapsedMs);

// The schedule: in every 5 s each aircraft sends 10 airborne positions (even and odd in turn),
// 10 velocities and 1 identification, spread evenly, which is what the standard asks of an
// airborne transmitter. At the standard rate the n-th squitter (from 0) is due at
// n * 1000 / es1090StandardRate() ms; another rate sends the same sequence faster or slower.
double es1090StandardRate();

enum class EsSquitterKind { Position, Velocity, Identification };
struct EsSlot {
    std::size_t aircraft = 0;
    EsSquitterKind kind = EsSquitterKind::Position;
    bool odd = false; // positions only
};
EsSlot es1090Slot(quint64 index);

// The squitter of slot `index`, describing its aircraft at `elapsedMs`.
Bytes es1090SquitterMessage(quint64 index, qint64 elapsedMs);

} // namespace sim
