// Extended squitters of the simulated 1090 sky: the field encoders with CPR positions and
// parity, 52 aircraft around the own aircraft's start (airliners, light aircraft, a few with
// Mode C altitudes, TIS-B targets relayed by ground stations, one supersonic), and the
// schedule that interleaves their positions, velocities and identifications.
#include "es1090.h"
#include "gdl90protocol.h"

#include "../../receiver/es1090.h"

#include <algorithm>
#include <cmath>
#include <deque>

using gdl90::kDegToRad;
using gdl90::kPi;

namespace sim {

namespace {

// Turns a fixed list of aircraft into an endless, repeating sequence of squitter messages. A slot
// index picks an aircraft and a kind of squitter from a cycle sorted by due time. The aircraft's
// path then gives its state at the elapsed time, an encoder writes that state into a 14-byte
// frame, and the message ID goes in front. The sky and the cycle are built once, on first use, and
// only read afterwards, so the aircraft number in a slot stays a valid index. Within a frame the
// parity has to come last, because it covers the bits written before it.
constexpr int kCycleMs = 5000;
// The 500 ms steps in buildCycle are the cycle divided by this count, so these values have to
// change together. An even count keeps even and odd positions alternating when the cycle repeats:
// p = 9 is odd and the next p = 0 is even.
constexpr int kPositionsPerCycle = 10; // two a second
constexpr int kVelocitiesPerCycle = 10;

// Writes the low `count` bits of the value, highest first, with frame bits numbered from 1 at the
// top of byte 0. Zeros are cleared as well as ones set, so a field may overwrite an earlier value.
// On an empty frame, 17 in bits 1 to 5 gives 0x88, and 5 in bits 6 to 8 then makes it 0x8D.
// Callers keep the last bit within 112.
void setBits(Squitter& s, int first, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) {
        const int bit = first - 1 + i;
        const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        auto& byte = s[static_cast<std::size_t>(bit / 8)];
        if ((value >> (count - 1 - i)) & 1u)
            byte |= mask;
        else
            byte &= static_cast<uint8_t>(~mask);
    }
}

// ME bits are numbered from 1 at frame bit 33.
void setME(Squitter& s, int first, int count, uint32_t value) {
    setBits(s, 32 + first, count, value);
}

// Starts from an all-zero frame, so ME bits that an encoder leaves alone go out as 0. The three
// bits after the type code change meaning with it: identification puts the category there,
// velocity its subtype.
Squitter header(const SquitterSource& source, uint8_t typeCode, uint8_t subtype) {
    Squitter s{};
    setBits(s, 1, 5, source.df);
    setBits(s, 6, 3, source.control);
    setBits(s, 9, 24, source.address);
    setME(s, 1, 5, typeCode);
    setME(s, 6, 3, subtype);
    return s;
}

// Fills bits 89 to 112 from the first 11 bytes. A field changed after this call would no longer
// match the parity.
Squitter withParity(Squitter s) {
    setBits(s, 89, 24, modeSParity(s.data(), 11));
    return s;
}

// Floored remainder, so a negative a still lands between 0 and b: mod(-10, 6) is 2, where
// std::fmod gives -4. encodeCpr relies on this for southern latitudes and western longitudes.
double mod(double a, double b) {
    return a - b * std::floor(a / b);
}

// Letters become 1 to 26 and digits keep their ASCII codes, so 'A' is 1 and '0' is 48. Lower case
// is not folded: 'a' goes out as a space.
uint8_t sixBitChar(char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint8_t>(c - 'A' + 1);
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c);
    return 32; // space
}

// 10-bit velocity magnitude: 0 no information, else |v| + 1 in the subtype's unit, at most 1023.
uint32_t velocityMagnitude(double knots, double unit) {
    // The added 1 keeps a standstill (code 1) apart from no information. In steps of 4, 1145.6
    // knots is 286.4 steps, rounded to 286 and sent as 287. The direction is dropped here and
    // travels in a separate sign bit.
    const double steps = std::round(std::fabs(knots) / unit);
    return static_cast<uint32_t>(std::min(steps + 1, 1023.0));
}

struct Draw {
    uint32_t state;
    // A small linear congruential generator: the same sky on every run and every machine.
    double next() {
        // Unsigned overflow supplies the modulus of 2^32. The top 24 bits divided by 2^24 give a
        // value from 0 up to but not including 1. The state is shared by all draws, so adding or
        // removing one in buildSky changes the aircraft drawn after it.
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    }
    double between(double lo, double hi) { return lo + (hi - lo) * next(); }
};

std::vector<EsAircraft> buildSky() {
    static const char* const kAirlines[] = {"ASA", "SWA", "UAL", "DAL", "AAL", "QXE",
                                            "SKW", "FDX", "UPS", "WJA", "ACA", "JBU"};
    // Text storage for the call signs, which SimTarget holds as plain pointers.
    static std::deque<std::string> names;
    std::vector<EsAircraft> sky;
    Draw draw{0x1090E5u};
    auto add = [&](const std::string& name, uint32_t address, uint8_t category, double rangeNm,
                   double bearingDeg, double trackDeg, double speedKt, double altitudeFt,
                   double verticalRateFpm, double levelOffFt) {
        // A deque's push_back leaves its existing strings in place, so the c_str() pointers held
        // by earlier aircraft stay valid. A vector would move the strings as it grows. The storage
        // is static because the sky outlives this call.
        names.push_back(name);
        EsAircraft a;
        a.path = {address,  0,       category,   names.back().c_str(), rangeNm,   bearingDeg,
                  trackDeg, speedKt, altitudeFt, verticalRateFpm,      levelOffFt};
        a.source.address = address;
        sky.push_back(a);
        // Good only until the next add, whose push_back may move the aircraft. Callers finish with
        // the pointer before adding another.
        return &sky.back();
    };
    // 40 airliners and light aircraft with ICAO addresses and 25-ft altitudes.
    for (int i = 0; i < 40; ++i) {
        const bool airliner = i % 3 != 2;
        // The addresses run from 0xA00101 to 0xA2F342, below the fixed ones used further down, so
        // no two aircraft share an address.
        const uint32_t address = 0xA00000u + static_cast<uint32_t>(i) * 0x1357u + 0x0101u;
        std::string name;
        if (airliner)
            name = std::string(kAirlines[i % 12]) + std::to_string(100 + (i * 37) % 900);
        else
            name = "N" + std::to_string(200 + (i * 53) % 800) + static_cast<char>('A' + i % 26) +
                   static_cast<char>('A' + (i * 7) % 26);
        const double altitude = airliner ? std::round(draw.between(8000, 39000) / 100) * 100
                                         : std::round(draw.between(1500, 9500) / 100) * 100;
        // Aircraft 0, 8, 16, 24 and 32 climb, 4, 12, 20, 28 and 36 descend, and the other 30 stay
        // level.
        const double climb = i % 4 == 0 ? (i % 8 == 0 ? 1500 : -1200) : 0;
        EsAircraft* a =
            add(name, address, airliner ? 3 : 1, draw.between(3, 75), draw.between(0, 360),
                draw.between(0, 360), airliner ? draw.between(250, 480) : draw.between(90, 160),
                altitude, climb, climb > 0 ? altitude + 6000 : std::max(altitude - 5000, 2000.0));
        a->positionTypeCode = static_cast<uint8_t>(9 + i % 10); // 9 to 18
    }
    // Older transponders that report Mode C altitudes.
    for (int i = 0; i < 3; ++i) {
        EsAircraft* a =
            add("N" + std::to_string(31 + i) + "MC", 0xA7C000u + static_cast<uint32_t>(i), 1,
                draw.between(5, 40), draw.between(0, 360), draw.between(0, 360),
                draw.between(80, 140), 2500 + 1200 * i, 0, 2500 + 1200 * i);
        a->gillham = true;
    }
    // GNSS height instead of a barometric altitude.
    add("N808GH", 0xA8D0F1u, 2, 22, 45, 200, 180, 7000, 0, 7000)->positionTypeCode = 20;
    // A supersonic test flight, sent in steps of 4 knots.
    add("NASA90", 0xADF990u, 6, 60, 300, 95, 1150, 45000, 0, 45000);
    // Two aircraft without transponders that send ADS-B on their own (DF 18, CF 0): a glider
    // and a balloon, identified in category set B.
    EsAircraft* glider = add("GLDR7", 0xA9A001u, 1, 12, 10, 250, 55, 5500, 300, 8000);
    // This replaces the whole source, including the address that add filled in, so the address is
    // repeated and has to equal the path's.
    glider->source = {18, 0, 0xA9A001u};
    glider->identTypeCode = 3;
    EsAircraft* balloon = add("BALL01", 0xA9A002u, 2, 30, 160, 60, 12, 3000, 200, 12000);
    balloon->source = {18, 1, 0xA9A002u};
    balloon->identTypeCode = 3;
    // TIS-B: aircraft seen by ground radar, relayed in fine format with their ICAO address
    // (CF 2) or another address (CF 5).
    for (int i = 0; i < 5; ++i) {
        const uint32_t address = 0xAB0000u + static_cast<uint32_t>(i) * 0x111u;
        EsAircraft* a = add("TISB" + std::to_string(i), address, 1, draw.between(4, 50),
                            draw.between(0, 360), draw.between(0, 360), draw.between(85, 150),
                            std::round(draw.between(1500, 7000) / 100) * 100, 0, 0);
        // The altitude is drawn inside the call above and is not known to its last argument, so
        // the 0 passed there is replaced afterwards.
        a->path.levelOffAltitudeFt = a->path.startAltitudeFt;
        a->source = {18, static_cast<uint8_t>(i < 3 ? 2 : 5), address};
        a->positionTypeCode = 18;
    }
    return sky;
}

struct Entry {
    double atMs;
    EsSlot slot;
};

// One 5-s cycle of the schedule in the order its squitters are due.
std::vector<EsSlot> buildCycle() {
    const std::vector<EsAircraft>& sky = es1090Aircraft();
    // Staggers the aircraft over one 500 ms step: 52 of them lie about 9.6 ms apart, the last at
    // about 490 ms. With equal phases, all positions would fall due together and follow each other
    // in a block.
    const double spreadMs = 500.0 / static_cast<double>(sky.size());
    std::vector<Entry> entries;
    for (std::size_t a = 0; a < sky.size(); ++a) {
        const double phase = static_cast<double>(a) * spreadMs;
        for (int p = 0; p < kPositionsPerCycle; ++p)
            entries.push_back({phase + 500.0 * p, {a, EsSquitterKind::Position, p % 2 == 1}});
        for (int v = 0; v < kVelocitiesPerCycle; ++v)
            entries.push_back({phase + 250 + 500.0 * v, {a, EsSquitterKind::Velocity, false}});
        // The remainder spreads the identifications over the ten half seconds of the cycle, so
        // only five or six aircraft identify themselves in each.
        entries.push_back({phase + 100 + 500.0 * static_cast<double>(a % 10),
                           {a, EsSquitterKind::Identification, false}});
    }
    // Squitters due after the cycle's end open the next one, which keeps the spacing even.
    for (Entry& e : entries)
        e.atMs = std::fmod(e.atMs, kCycleMs);
    // Entries due at the same time keep the order in which they were added. Only this order
    // survives: the due times are dropped below, and a sender derives its timing from the slot
    // index and the standard rate.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& x, const Entry& y) { return x.atMs < y.atMs; });
    std::vector<EsSlot> cycle;
    cycle.reserve(entries.size());
    for (const Entry& e : entries)
        cycle.push_back(e.slot);
    return cycle;
}

const std::vector<EsSlot>& cycle() {
    static const std::vector<EsSlot> c = buildCycle();
    return c;
}

} // namespace

uint32_t modeSParity(const uint8_t* data, std::size_t length) {
    uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte enters at the top of the 24-bit remainder. When a 1 is shifted out into bit
        // 24, the generator's own top bit clears it, so the remainder fits 24 bits again after
        // every step. A length of 0 gives 0.
        crc ^= static_cast<uint32_t>(data[i]) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x1000000u)
                crc ^= 0x1FFF409u;
        }
    }
    return crc & 0xFFFFFFu;
}

int cprZones(double latitudeDeg) {
    return NL1090(static_cast<float>(latitudeDeg));
}

CprPosition encodeCpr(double latitudeDeg, double longitudeDeg, bool odd) {
    const int i = odd ? 1 : 0;
    // Even frames divide the circle into 60 latitude zones of 6 degrees, odd frames into 59
    // slightly larger ones. The difference between the two is what lets a receiver work out the
    // zone.
    const double dLat = 360.0 / (60 - i);
    // The position within the zone, in 1/131072 of its height. For an even frame at 47.45 degrees
    // the remainder is 5.45, which gives 119057.
    const double yz = std::floor(131072 * mod(latitudeDeg, dLat) / dLat + 0.5);
    // The latitude as a receiver recovers it from the rounded value. The zone count has to come
    // from this one, since near a zone boundary the exact latitude could give a different count
    // and so a wrong longitude.
    const double rLat = dLat * (yz / 131072 + std::floor(latitudeDeg / dLat));
    const int ni = cprZones(rLat) - i;
    // Close to the poles there is a single longitude zone, which leaves 0 for an odd frame. The
    // full circle then stands in and avoids a division by zero.
    const double dLon = ni > 0 ? 360.0 / ni : 360.0;
    const double xz = std::floor(131072 * mod(longitudeDeg, dLon) / dLon + 0.5);
    // Rounding can reach 131072, one more than 17 bits hold. The mask wraps that to 0, the start
    // of the next zone.
    return {static_cast<uint32_t>(yz) & 0x1FFFFu, static_cast<uint32_t>(xz) & 0x1FFFFu};
}

uint32_t altitudeField(double altitudeFt, bool gillham) {
    if (!gillham) {
        // Codes 0 to 2047 cover -1000 to 50175 ft. The Q bit (0x10) sits inside the number, so the
        // upper seven bits move up by one: 7000 ft is 320 (0x140) and becomes 0x290.
        const double n = std::clamp(std::round((altitudeFt + 1000) / 25), 0.0, 2047.0);
        const auto code = static_cast<uint32_t>(n);
        return ((code >> 4) << 5) | 0x10u | (code & 0xFu);
    }
    // Hundreds of feet from -1200 ft: 500-ft steps in Gray code, the 100-ft step within them
    // as C1 C2 C4 = 001 011 010 110 100, walked backwards in odd 500-ft steps.
    const int k = static_cast<int>(std::clamp(std::round((altitudeFt + 1200) / 100), 0.0, 1279.0));
    const auto fives = static_cast<uint32_t>(k / 5);
    uint32_t hundreds = static_cast<uint32_t>(k % 5) + 1;
    // Reversing the odd steps leaves the C bits unchanged across a 500-ft boundary, so
    // neighbouring altitudes differ in one bit. At 3700 ft, k is 49, fives is 9 and hundreds turns
    // from 5 into 1; at 3800 ft, hundreds is 1 again and only the Gray code moves.
    if (fives & 1u)
        hundreds = 6 - hundreds;
    static const uint32_t kC124[6] = {0, 1, 3, 2, 6, 4};
    return gillhamField(fives ^ (fives >> 1), kC124[hundreds]);
}

uint32_t gillhamField(uint32_t gray500, uint32_t c124) {
    auto g = [gray500](int i) { return (gray500 >> (7 - i)) & 1u; }; // D2 D4 A1 A2 A4 B1 B2 B4
    const uint32_t c1 = (c124 >> 2) & 1u, c2 = (c124 >> 1) & 1u, c4 = c124 & 1u;
    // Bit 4, the place of Q, stays 0 and marks the field as Gillham. For 2500 ft the Gray code is
    // 4 (B1) and the C pattern 010 (C2), which gives 0x220.
    return (c1 << 11) | (g(2) << 10) | (c2 << 9) | (g(3) << 8) | (c4 << 7) | (g(4) << 6) |
           (g(5) << 5) | (g(6) << 3) | (g(0) << 2) | (g(7) << 1) | g(1);
}

std::array<uint8_t, 8> callsignCodes(const std::string& callsign) {
    std::array<uint8_t, 8> codes{};
    // Short call signs are padded with spaces and longer ones cut to eight characters.
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = sixBitChar(i < callsign.size() ? callsign[i] : ' ');
    return codes;
}

Squitter identificationSquitterFromCodes(const SquitterSource& source, uint8_t typeCode,
                                         uint8_t category, const std::array<uint8_t, 8>& codes) {
    Squitter s = header(source, typeCode, category);
    for (int i = 0; i < 8; ++i)
        setME(s, 9 + 6 * i, 6, codes[static_cast<std::size_t>(i)]);
    return withParity(s);
}

Squitter identificationSquitter(const SquitterSource& source, uint8_t typeCode, uint8_t category,
                                const std::string& callsign) {
    return identificationSquitterFromCodes(source, typeCode, category, callsignCodes(callsign));
}

Squitter airbornePositionSquitterWithField(const SquitterSource& source, uint8_t typeCode,
                                           uint32_t altitudeField, bool odd, double latitudeDeg,
                                           double longitudeDeg) {
    Squitter s = header(source, typeCode, 0); // surveillance status 0, single antenna 0
    setME(s, 9, 12, altitudeField);
    setME(s, 21, 1, 0); // time not synchronised to UTC
    setME(s, 22, 1, odd ? 1 : 0);
    // The flag in ME bit 22 and the encoding must agree, or a receiver would apply the wrong zone
    // size.
    const CprPosition p = encodeCpr(latitudeDeg, longitudeDeg, odd);
    setME(s, 23, 17, p.latitude);
    setME(s, 40, 17, p.longitude);
    return withParity(s);
}

Squitter airbornePositionSquitter(const SquitterSource& source, uint8_t typeCode, double altitudeFt,
                                  bool gillham, bool odd, double latitudeDeg, double longitudeDeg) {
    return airbornePositionSquitterWithField(source, typeCode, altitudeField(altitudeFt, gillham),
                                             odd, latitudeDeg, longitudeDeg);
}

Squitter velocitySquitterFromCodes(const SquitterSource& source, const VelocityCodes& c) {
    Squitter s = header(source, 19, c.subtype);
    setME(s, 11, 3, c.nacV);
    setME(s, 14, 1, c.west ? 1 : 0);
    setME(s, 15, 10, c.east);
    setME(s, 25, 1, c.south ? 1 : 0);
    setME(s, 26, 10, c.north);
    setME(s, 36, 1, c.barometricVerticalRate ? 1 : 0);
    setME(s, 37, 1, c.down ? 1 : 0);
    setME(s, 38, 9, c.verticalRate);
    return withParity(s);
}

Squitter velocitySquitter(const SquitterSource& source, double northKt, double eastKt,
                          double verticalRateFpm) {
    // Above 1021.5 knots a component would round to 1022 and take code 1023, the top of the scale,
    // which no longer tells a speed. Both components share the subtype, so the faster one sets the
    // unit for both.
    const bool supersonic = std::max(std::fabs(northKt), std::fabs(eastKt)) > 1021.5;
    const double unit = supersonic ? 4 : 1;
    VelocityCodes c;
    c.subtype = supersonic ? 2 : 1;
    c.nacV = 2; // velocity error below 3 m/s
    c.west = eastKt < 0;
    c.east = velocityMagnitude(eastKt, unit);
    c.south = northKt < 0;
    c.north = velocityMagnitude(northKt, unit);
    c.barometricVerticalRate = true;
    c.down = verticalRateFpm < 0;
    // 1500 ft/min is 23.4 steps of 64 and is sent as 24; level flight is sent as 1. The cap keeps
    // the value within 9 bits.
    c.verticalRate =
        static_cast<uint32_t>(std::min(std::round(std::fabs(verticalRateFpm) / 64) + 1, 511.0));
    return velocitySquitterFromCodes(source, c);
}

Bytes es1090Message(const Squitter& squitter) {
    Bytes m(gdl90::kES1090MessageLength);
    m[0] = gdl90::ES1090Message;
    std::copy(squitter.begin(), squitter.end(), m.begin() + 1);
    return m;
}

const std::vector<EsAircraft>& es1090Aircraft() {
    static const std::vector<EsAircraft> sky = buildSky();
    return sky;
}

AircraftState es1090StateAt(std::size_t index, qint64 elapsedMs) {
    const std::vector<EsAircraft>& sky = es1090Aircraft();
    return index < sky.size() ? pathStateAt(sky[index].path, elapsedMs) : AircraftState();
}

double es1090StandardRate() {
    // 52 aircraft with 21 squitters each make 1092 slots in 5 s, or 218.4 a second.
    return static_cast<double>(cycle().size()) * 1000.0 / kCycleMs;
}

EsSlot es1090Slot(quint64 index) {
    const std::vector<EsSlot>& c = cycle();
    return c[static_cast<std::size_t>(index % c.size())];
}

Bytes es1090SquitterMessage(quint64 index, qint64 elapsedMs) {
    const EsSlot slot = es1090Slot(index);
    const EsAircraft& a = es1090Aircraft()[slot.aircraft];
    const AircraftState s = es1090StateAt(slot.aircraft, elapsedMs);
    switch (slot.kind) {
    case EsSquitterKind::Position:
        return es1090Message(airbornePositionSquitter(a.source, a.positionTypeCode, s.altitudeFt,
                                                      a.gillham, slot.odd, s.latitudeDeg,
                                                      s.longitudeDeg));
    case EsSquitterKind::Velocity:
        // The track runs clockwise from north, so the cosine gives the north component and the
        // sine the east one: at 90 degrees the whole speed is east.
        return es1090Message(
            velocitySquitter(a.source, s.speedKt * std::cos(s.trackDeg * kDegToRad),
                             s.speedKt * std::sin(s.trackDeg * kDegToRad), s.verticalRateFpm));
    case EsSquitterKind::Identification:
        break;
    }
    return es1090Message(
        identificationSquitter(a.source, a.identTypeCode, a.path.emitterCategory, a.path.callsign));
}

} // namespace sim
