// The unit's side of GDL90 framing: the CRC-CCITT frame check sequence, byte stuffing of flag and
// escape bytes, and the flags that open and close every frame.
#pragma once

#include "gdl90protocol.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using gdl90::kEscapeByte;
using gdl90::kEscapeXor;
using gdl90::kFlagByte;
// A frame carries at most 511 bytes between its flags before stuffing, the two CRC bytes included.
using gdl90::kMaxMessageLength;

// CRC-CCITT (polynomial 0x1021, initial value 0) over length bytes, as GDL90 uses it.
uint16_t gdl90Crc(const uint8_t* data, std::size_t length);

// Appends the CRC (least significant byte first), escapes 0x7E and 0x7D anywhere in the message
// and the CRC, and wraps the result in flags. Returns an empty vector for a message that is empty
// or longer than kMaxMessageLength.
std::vector<uint8_t> frameMessage(const std::vector<uint8_t>& message);

// As frameMessage, but with the given CRC instead of the computed one (used to send bad frames).
std::vector<uint8_t> frameMessageWithCrc(const std::vector<uint8_t>& message, uint16_t crc);

// Appends the frame of a message of any length to `out`, the computed CRC included. The tests,
// benchmarks and fuzz targets also build frames the unit never sends (empty, or longer than
// kMaxMessageLength) to see what the receiver does with them.
void appendFrame(std::vector<uint8_t>& out, const uint8_t* message, std::size_t length);

} // namespace sim
