// The CRC table and its slices for the eight-byte step, all built at compile time from the one
// bitwise loop; CrcInit copies the first slice into crc16Table.
#include "crc.h"

#include <algorithm>
#include <iterator>

namespace {

// Slicing-by-8 tables: slice 0 is the byte-at-a-time table, and slice k maps a byte to the
// register after that byte and k zero bytes more, so eight bytes cost eight independent look-ups.
struct CrcSlices {
    uint16_t t[8][256];
};

constexpr CrcSlices MakeCrcSlices() {
    CrcSlices s{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        s.t[0][i] = uint16_t(crc);
    }
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned prev = s.t[k - 1][i];
            s.t[k][i] = uint16_t(((prev << 8) & 0xFFFF) ^ s.t[0][prev >> 8]);
        }
    return s;
}

constexpr CrcSlices kCrc = MakeCrcSlices();

} // namespace

uint16_t crc16Table[256];

void CrcInit() {
    std::copy(std::begin(kCrc.t[0]), std::end(kCrc.t[0]), crc16Table);
}

uint16_t CrcCompute(unsigned char* data, unsigned int length) {
    unsigned crc = 0;
    for (unsigned i = 0; i < length; ++i)
        crc = crc16Table[crc >> 8] ^ ((crc << 8) & 0xFFFF) ^ data[i];
    return uint16_t(crc);
}

// CrcCompute's recurrence adds each byte below the register after the shift, so its result is
// the plain CRC (register reduced with the byte before the look-up) of all but the last two
// bytes, with those two added in.
uint16_t CrcComputeFast(const unsigned char* data, std::size_t length) {
    if (length < 2)
        return length ? data[0] : 0;
    const std::size_t body = length - 2;
    unsigned crc = 0;
    std::size_t i = 0;
    for (; i + 8 <= body; i += 8) {
        const unsigned char* d = data + i;
        crc = kCrc.t[7][(crc >> 8) ^ d[0]] ^ kCrc.t[6][(crc & 0xFF) ^ d[1]] ^ kCrc.t[5][d[2]] ^
              kCrc.t[4][d[3]] ^ kCrc.t[3][d[4]] ^ kCrc.t[2][d[5]] ^ kCrc.t[1][d[6]] ^
              kCrc.t[0][d[7]];
    }
    for (; i + 2 <= body; i += 2)
        crc = kCrc.t[1][(crc >> 8) ^ data[i]] ^ kCrc.t[0][(crc & 0xFF) ^ data[i + 1]];
    if (i < body)
        crc = kCrc.t[0][(crc >> 8) ^ data[i]] ^ ((crc << 8) & 0xFFFF);
    return uint16_t(crc ^ ((unsigned(data[body]) << 8) | data[body + 1]));
}
