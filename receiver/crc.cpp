// The CRC table and its slices for the eight-byte step, all built at compile time from the one
// bitwise loop; CrcInit copies the first slice into crc16Table.
#include "crc.h"

#include <algorithm>
#include <iterator>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// The plain CRC register after `length` more bytes, from `crc`: eight bytes per step.
unsigned CrcAdvance(unsigned crc, const unsigned char* data, std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const unsigned char* d = data + i;
        crc = kCrc.t[7][(crc >> 8) ^ d[0]] ^ kCrc.t[6][(crc & 0xFF) ^ d[1]] ^ kCrc.t[5][d[2]] ^
              kCrc.t[4][d[3]] ^ kCrc.t[3][d[4]] ^ kCrc.t[2][d[5]] ^ kCrc.t[1][d[6]] ^
              kCrc.t[0][d[7]];
    }
    for (; i + 2 <= length; i += 2)
        crc = kCrc.t[1][(crc >> 8) ^ data[i]] ^ kCrc.t[0][(crc & 0xFF) ^ data[i + 1]];
    if (i < length)
        crc = kCrc.t[0][(crc >> 8) ^ data[i]] ^ ((crc << 8) & 0xFFFF);
    return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEXTRAL_CRC_FOLD 1

// x^n mod the polynomial x^16 + x^12 + x^5 + 1.
constexpr unsigned XPowerMod(unsigned n) {
    unsigned r = 1;
    for (unsigned k = 0; k < n; ++k)
        r = (r & 0x8000) ? (((r << 1) ^ 0x1021) & 0xFFFF) : (r << 1);
    return r;
}

// Whole 16-byte blocks by carry-less multiplication. A block is read as a 128-bit polynomial,
// its first byte's top bit the highest term. The register R of the blocks so far is kept
// congruent, modulo the polynomial, to the message they form; the next block B makes it
// R x^128 + B, which is R's high half times (x^192 mod P) plus its low half times (x^128 mod P)
// plus B: two products of at most 79 bits. The plain CRC of the blocks is then the CRC of R's
// 16 bytes. `blocks` is at least 1.
__attribute__((target("pclmul,ssse3"))) unsigned CrcFoldBlocks(const unsigned char* data,
                                                               std::size_t blocks) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k = _mm_set_epi64x(XPowerMod(192), XPowerMod(128));
    __m128i r = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), reverse);
    for (std::size_t b = 1; b < blocks; ++b) {
        const __m128i next = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * b)), reverse);
        r = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x11),
                                        _mm_clmulepi64_si128(r, k, 0x00)),
                          next);
    }
    unsigned char bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(r, reverse));
    return CrcAdvance(0, bytes, sizeof bytes);
}

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return can;
}
#endif

} // namespace

// CrcCompute's recurrence adds each byte below the register after the shift, so its result is
// the plain CRC (register reduced with the byte before the look-up) of all but the last two
// bytes, with those two added in.
uint16_t CrcComputeFast(const unsigned char* data, std::size_t length) {
    if (length < 2)
        return length ? data[0] : 0;
    const std::size_t body = length - 2;
    unsigned crc = 0;
    std::size_t done = 0;
#if defined(VEXTRAL_CRC_FOLD)
    // Long messages (uplinks, long reports) fold; short ones take the table.
    if (body >= 64 && CanFold()) {
        done = body / 16 * 16;
        crc = CrcFoldBlocks(data, body / 16);
    }
#endif
    crc = CrcAdvance(crc, data + done, body - done);
    return uint16_t(crc ^ ((unsigned(data[body]) << 8) | data[body + 1]));
}
