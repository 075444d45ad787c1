// The unit's side of the command channel: one datagram holds one command frame, a COBS-encoded
// record (little-endian ID, sequence number, argument count and 32-bit arguments) with a
// Fletcher-16 checksum, closed by a single 0x00 delimiter. Decoded here apart from the
// application's codec (commands/cobs.h), so that the fuzzer can hold the two against each other;
// only the record's layout limits come from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct CommandRecord {
    uint16_t id = 0;
    uint8_t sequence = 0;
    std::vector<int32_t> arguments;
};

enum class FrameError {
    None,
    Empty,          // a datagram without a byte
    NoDelimiter,    // the last byte is not 0x00
    ZeroInside,     // a 0x00 before the delimiter: not one frame
    BadCode,        // a COBS code byte whose run goes past the end of the frame
    TooShort,       // fewer bytes than a record without arguments and its checksum
    BadCount,       // an argument count above 127
    LengthMismatch, // the record is not as long as its argument count says
    BadChecksum,
};

struct DecodedCommand {
    FrameError error = FrameError::None;
    std::string detail; // what was wrong, for a person reading the log
    CommandRecord record;
};

// The two checksum bytes (sum2, then sum1) over the record: Fletcher-16 sums that start from
// 0xFF and are reduced into 1 to 255, so a multiple of 255 goes out as 0xFF, never as 0x00.
std::pair<uint8_t, uint8_t> commandChecksum(const uint8_t* data, std::size_t length);

// Decodes one datagram. On any error the record is left empty.
DecodedCommand decodeCommandFrame(const uint8_t* data, std::size_t length);

} // namespace sim
