// Decoding of a command frame on the unit's side: the delimiter, the COBS runs, the checksum and
// the length that the argument count implies, each failure described for the log.
#include "commandframe.h"

#include "cobs.h"

#include <cstdio>

namespace sim {

namespace {

// Up to four unsigned values; those the format does not use are ignored. Each conversion in `fmt`
// must take an unsigned, which is why callers cast sizes first. Longer text is cut at 159
// characters.
std::string format(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

// The record keeps its default state, so a failed frame never hands on partly decoded arguments.
DecodedCommand failure(FrameError error, std::string detail) {
    DecodedCommand d;
    d.error = error;
    d.detail = std::move(detail);
    return d;
}

} // namespace

std::pair<uint8_t, uint8_t> commandChecksum(const uint8_t* data, std::size_t length) {
    // Starting from 0xFF is starting from 0 modulo 255, so the plain modular sums give the same
    // residues; only their representation of 0 differs.
    unsigned sum1 = 0, sum2 = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum1 = (sum1 + data[i]) % 255;
        sum2 = (sum2 + sum1) % 255;
    }
    // A residue of 0 is sent as 0xFF, so neither byte is ever 0x00. The second sum comes first:
    // bytes 01 02 give sum1 = 3 and sum2 = 1 + 3 = 4, hence 04 03.
    return {static_cast<uint8_t>(sum2 == 0 ? 0xFF : sum2),
            static_cast<uint8_t>(sum1 == 0 ? 0xFF : sum1)};
}

DecodedCommand decodeCommandFrame(const uint8_t* data, std::size_t length) {
    if (length == 0)
        return failure(FrameError::Empty, "empty datagram");
    if (data[length - 1] != 0x00)
        return failure(FrameError::NoDelimiter,
                       format("last byte is 0x%02X, not the 0x00 delimiter", data[length - 1]));
    const std::size_t encoded = length - 1;
    // This also guards the decoding below: a code of 0 would never advance `i`, and the loop would
    // not end.
    for (std::size_t i = 0; i < encoded; ++i) {
        if (data[i] == 0x00)
            return failure(FrameError::ZeroInside,
                           format("0x00 at byte %u before the delimiter at byte %u",
                                  static_cast<unsigned>(i), static_cast<unsigned>(encoded)));
    }

    std::vector<uint8_t> record;
    record.reserve(encoded);
    std::size_t i = 0;
    while (i < encoded) {
        const unsigned code = data[i];
        // The code counts itself, so i + code is where the next code stands, and equality means
        // the last run ends exactly at the delimiter. 03 11 22 02 33 00 has 5 encoded bytes and
        // decodes to 11 22 00 33.
        if (i + code > encoded)
            return failure(FrameError::BadCode,
                           format("code byte 0x%02X at byte %u runs past the end of the %u "
                                  "encoded bytes",
                                  code, static_cast<unsigned>(i), static_cast<unsigned>(encoded)));
        record.insert(record.end(), data + i + 1, data + i + code);
        i += code;
        // A full run of 254 bytes stands for no zero; the last run is followed by none.
        if (code != 0xFF && i < encoded)
            record.push_back(0x00);
    }

    // Must precede the subtraction below, which is unsigned and would wrap on a shorter record.
    if (record.size() < kCommandHeaderSize + kCommandChecksumSize)
        return failure(FrameError::TooShort,
                       format("%u decoded bytes, at least %u needed",
                              static_cast<unsigned>(record.size()),
                              static_cast<unsigned>(kCommandHeaderSize + kCommandChecksumSize)));
    const std::size_t body = record.size() - kCommandChecksumSize;
    // Verified before the count is read, so a damaged count is reported as a checksum error.
    const auto expected = commandChecksum(record.data(), body);
    if (record[body] != expected.first || record[body + 1] != expected.second)
        return failure(FrameError::BadChecksum,
                       format("checksum %02X %02X, expected %02X %02X", record[body],
                              record[body + 1], expected.first, expected.second));
    const std::size_t count = record[3];
    if (count > kMaxCommandArguments)
        return failure(FrameError::BadCount,
                       format("argument count %u is above %u", static_cast<unsigned>(count),
                              static_cast<unsigned>(kMaxCommandArguments)));
    // The length must match exactly, which keeps the argument loop inside the body: two arguments
    // need the header plus 8 bytes.
    if (body != kCommandHeaderSize + 4 * count)
        return failure(FrameError::LengthMismatch,
                       format("%u arguments need a %u-byte record, got %u bytes",
                              static_cast<unsigned>(count),
                              static_cast<unsigned>(kCommandHeaderSize + 4 * count),
                              static_cast<unsigned>(body)));

    DecodedCommand d;
    // Low byte first: 34 12 gives 0x1234.
    d.record.id = static_cast<uint16_t>(record[0] | (record[1] << 8));
    d.record.sequence = record[2];
    d.record.arguments.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const uint8_t* w = record.data() + kCommandHeaderSize + 4 * k;
        // Each byte is widened to unsigned before the shift, so the top one cannot shift into the
        // sign of an int. FE FF FF FF gives 0xFFFFFFFE, which becomes -2.
        d.record.arguments.push_back(static_cast<int32_t>(
            static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
            static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24));
    }
    return d;
}

} // namespace sim
