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

#define VEXTRAL_FOLD_TARGET __attribute__((target("pclmul,ssse3")))

// The constants that move a 128-bit register up by 128 m bits, m = 0 to 6: x^(128 m + 64) and
// x^(128 m), modulo the polynomial, for the register's high and low halves.
struct FoldConstants {
    long long high[7], low[7];
};

constexpr FoldConstants MakeFoldConstants() {
    FoldConstants f{};
    for (unsigned m = 0; m < 7; ++m) {
        f.high[m] = XPowerMod(128 * m + 64);
        f.low[m] = XPowerMod(128 * m);
    }
    return f;
}

constexpr FoldConstants kFold = MakeFoldConstants();

// Block b of data as a polynomial.
VEXTRAL_FOLD_TARGET inline __m128i FoldBlock(const unsigned char* data, std::size_t b) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * b)),
                            reverse);
}

// The plain CRC of the message a register is congruent to: the CRC of its 16 bytes.
VEXTRAL_FOLD_TARGET inline unsigned Finish(__m128i r) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    unsigned char bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(r, reverse));
    return CrcAdvance(0, bytes, sizeof bytes);
}

// A register congruent to r moved up by the distance whose constants k holds.
VEXTRAL_FOLD_TARGET inline __m128i Moved(__m128i r, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x11), _mm_clmulepi64_si128(r, k, 0x00));
}

// Whole 16-byte blocks by carry-less multiplication. A block is read as a 128-bit polynomial,
// its first byte's top bit the highest term, and a register is kept congruent, modulo the
// polynomial, to the blocks it has taken; moving it up is two products of its halves with
// constants of at most 16 bits, at most 79 bits each. Four registers take every fourth block
// (each moved 512 bits per step, so the four products run side by side); then each of them,
// and each of the last zero to three blocks, moves up to its place at once, and their sum is a
// register of the whole. `blocks` is at least 4.
VEXTRAL_FOLD_TARGET unsigned CrcFoldBlocks(const unsigned char* data, std::size_t blocks) {
    __m128i k[7];
    for (unsigned m = 1; m < 7; ++m)
        k[m] = _mm_set_epi64x(kFold.high[m], kFold.low[m]);
    __m128i r0 = FoldBlock(data, 0), r1 = FoldBlock(data, 1);
    __m128i r2 = FoldBlock(data, 2), r3 = FoldBlock(data, 3);
    std::size_t b = 4;
    for (; b + 4 <= blocks; b += 4) {
        r0 = _mm_xor_si128(Moved(r0, k[4]), FoldBlock(data, b));
        r1 = _mm_xor_si128(Moved(r1, k[4]), FoldBlock(data, b + 1));
        r2 = _mm_xor_si128(Moved(r2, k[4]), FoldBlock(data, b + 2));
        r3 = _mm_xor_si128(Moved(r3, k[4]), FoldBlock(data, b + 3));
    }
    // With t blocks left, register j moves up t + 3 - j blocks and left block i t - 1 - i.
    const unsigned t = unsigned(blocks - b);
    __m128i sum = _mm_xor_si128(_mm_xor_si128(Moved(r0, k[t + 3]), Moved(r1, k[t + 2])),
                                Moved(r2, k[t + 1]));
    if (t == 0)
        return Finish(_mm_xor_si128(sum, r3));
    sum = _mm_xor_si128(sum, Moved(r3, k[t]));
    for (unsigned i = 0; i + 1 < t; ++i)
        sum = _mm_xor_si128(sum, Moved(FoldBlock(data, b + i), k[t - 1 - i]));
    return Finish(_mm_xor_si128(sum, FoldBlock(data, blocks - 1)));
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
