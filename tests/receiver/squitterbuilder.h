// Extended squitters for the tests, laid out field by field at the bit positions of the
// standard (frame bits and ME bits numbered from 1), with the CPR position encoding worked out
// in double precision against the published table of zone-transition latitudes, and the
// Gillham altitude code built from the Mode C rules. None of it uses the receiver's code.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace squitter {

using Squitter = std::array<uint8_t, 14>;

// Sets `count` bits from frame bit `first` (1-based) to the low bits of value.
inline void SetBits(Squitter& f, int first, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) {
        const int bit = first - 1 + i;
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        if ((value >> (count - 1 - i)) & 1)
            f[size_t(bit / 8)] |= mask;
        else
            f[size_t(bit / 8)] &= uint8_t(~mask);
    }
}
inline void SetME(Squitter& f, int first, int count, uint32_t value) {
    SetBits(f, 32 + first, count, value);
}

inline Squitter Header(unsigned df, unsigned control, uint32_t address, unsigned tc,
                       unsigned subtype = 0) {
    Squitter f{};
    SetBits(f, 1, 5, df);
    SetBits(f, 6, 3, control);
    SetBits(f, 9, 24, address);
    SetME(f, 1, 5, tc);
    SetME(f, 6, 3, subtype);
    return f;
}

// The ID 106 message around a squitter.
inline std::vector<uint8_t> Message(const Squitter& f) {
    std::vector<uint8_t> m{106};
    m.insert(m.end(), f.begin(), f.end());
    return m;
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out{106};
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Zone-transition latitudes of the standard's table: below kTransitions[k] the number of
// longitude zones is 59 - k; from 87 degrees on it is 1.
inline const std::vector<double>& Transitions() {
    static const std::vector<double> t{
        10.47047130, 14.82817437, 18.18626357, 21.02939493, 23.54504487, 25.82924707, 27.93898710,
        29.91135686, 31.77209708, 33.53993436, 35.22899598, 36.85025108, 38.41241892, 39.92256684,
        41.38651832, 42.80914012, 44.19454951, 45.54626723, 46.86733252, 48.16039128, 49.42776439,
        50.67150166, 51.89342469, 53.09516153, 54.27817472, 55.44378444, 56.59318756, 57.72747354,
        58.84763776, 59.95459277, 61.04917774, 62.13216659, 63.20427479, 64.26616523, 65.31845310,
        66.36171008, 67.39646774, 68.42322022, 69.44242631, 70.45451075, 71.45986473, 72.45884545,
        73.45177442, 74.43893416, 75.42056257, 76.39684391, 77.36789461, 78.33374083, 79.29428225,
        80.24923213, 81.19801349, 82.13956981, 83.07199445, 83.99173563, 84.89166191, 85.75541621,
        86.53536998, 87.00000000};
    return t;
}

inline int TableNL(double lat) {
    const double a = std::fabs(lat);
    if (a > 87)
        return 1;
    const std::vector<double>& t = Transitions();
    for (size_t k = 0; k < t.size(); ++k)
        if (a < t[k])
            return 59 - int(k);
    return 2; // exactly 87
}

inline double Mod(double a, double b) {
    return a - b * std::floor(a / b);
}

struct CPR {
    uint32_t yz = 0, xz = 0;
};

// The airborne CPR encoding of a position, even (odd = 0) or odd (odd = 1).
inline CPR EncodeCPR(double lat, double lon, unsigned odd) {
    const double dLat = 360.0 / (60 - odd);
    const double yz = std::floor(131072 * Mod(lat, dLat) / dLat + 0.5);
    const double rLat = dLat * (yz / 131072 + std::floor(lat / dLat));
    const int ni = TableNL(rLat) - int(odd);
    const double dLon = ni > 0 ? 360.0 / ni : 360.0;
    const double xz = std::floor(131072 * Mod(lon, dLon) / dLon + 0.5);
    return {uint32_t(yz) & 0x1FFFF, uint32_t(xz) & 0x1FFFF};
}

// The 12-bit altitude field of 25-ft steps (Q = 1).
inline uint32_t AltitudeField25(int feet) {
    const uint32_t n = uint32_t((feet + 1000) / 25);
    return ((n >> 4) << 5) | 0x10 | (n & 0xF);
}

// The 12-bit altitude field, in the bit order C1 A1 C2 A2 C4 A4 B1 Q B2 D2 B4 D4, from the
// Gray-coded 500-ft count and the C1 C2 C4 pattern.
inline uint32_t GillhamField(unsigned gray500, unsigned c124) {
    auto g = [gray500](int i) { return (gray500 >> (7 - i)) & 1u; }; // D2 D4 A1 A2 A4 B1 B2 B4
    const unsigned c1 = (c124 >> 2) & 1, c2 = (c124 >> 1) & 1, c4 = c124 & 1;
    const unsigned d2 = g(0), d4 = g(1), a1 = g(2), a2 = g(3), a4 = g(4), b1 = g(5), b2 = g(6),
                   b4 = g(7);
    return (c1 << 11) | (a1 << 10) | (c2 << 9) | (a2 << 8) | (c4 << 7) | (a4 << 6) | (b1 << 5) |
           (b2 << 3) | (d2 << 2) | (b4 << 1) | d4;
}

// The Mode C field for an altitude in whole hundreds of feet from -1200 ft on: the 500-ft
// steps in reflected Gray code, the 100-ft steps 1 to 5 as 001 011 010 110 100, walked
// backwards in odd 500-ft steps.
inline uint32_t AltitudeFieldGillham(int feet) {
    const int k = (feet + 1200) / 100;
    const unsigned fives = unsigned(k / 5);
    unsigned hundreds = unsigned(k % 5) + 1;
    if (fives & 1)
        hundreds = 6 - hundreds;
    static const unsigned kC[6] = {0, 1, 3, 2, 6, 4};
    return GillhamField(fives ^ (fives >> 1), kC[hundreds]);
}

inline Squitter Position(unsigned df, unsigned control, uint32_t address, unsigned tc,
                         uint32_t altitudeField, double lat, double lon, unsigned odd) {
    Squitter f = Header(df, control, address, tc);
    SetME(f, 9, 12, altitudeField);
    SetME(f, 22, 1, odd);
    const CPR c = EncodeCPR(lat, lon, odd);
    SetME(f, 23, 17, c.yz);
    SetME(f, 40, 17, c.xz);
    return f;
}

// Ground speed (subtype 1, or 2 for units of 4 knots) from raw magnitudes: 0 means no
// information, otherwise magnitude - 1 knots (or steps of 4 knots).
inline Squitter Velocity(unsigned df, unsigned control, uint32_t address, unsigned subtype,
                         bool west, unsigned eastMagnitude, bool south, unsigned northMagnitude) {
    Squitter f = Header(df, control, address, 19, subtype);
    SetME(f, 14, 1, west ? 1 : 0);
    SetME(f, 15, 10, eastMagnitude);
    SetME(f, 25, 1, south ? 1 : 0);
    SetME(f, 26, 10, northMagnitude);
    SetME(f, 38, 9, 1); // vertical rate 0, not decoded
    return f;
}

// Identification from 6-bit codes (letters 1 to 26, space 32, digits 48 to 57).
inline Squitter Identification(unsigned df, unsigned control, uint32_t address, unsigned tc,
                               const std::array<unsigned, 8>& codes) {
    Squitter f = Header(df, control, address, tc);
    for (int i = 0; i < 8; ++i)
        SetME(f, 9 + 6 * i, 6, codes[size_t(i)]);
    return f;
}

inline std::array<unsigned, 8> Codes(const std::string& text) {
    std::array<unsigned, 8> c{};
    for (size_t i = 0; i < 8; ++i) {
        const char ch = i < text.size() ? text[i] : ' ';
        c[i] = ch >= 'A' && ch <= 'Z' ? unsigned(ch - 'A' + 1) : unsigned(ch);
    }
    return c;
}

} // namespace squitter
