// GDL90 framing on the unit's side: the receiver's CRC, and the stuffing of every byte that
// would otherwise read as a flag or an escape.
#include "gdl90frame.h"

#include "crc.h"

namespace sim {

namespace {

void appendStuffed(std::vector<uint8_t>& out, uint8_t byte) {
    if (byte == kFlagByte || byte == kEscapeByte) {
        out.push_back(kEscapeByte);
        out.push_back(static_cast<uint8_t>(byte ^ kEscapeXor));
    } else {
        out.push_back(byte);
    }
}

void appendFrameWithCrc(std::vector<uint8_t>& out, const uint8_t* message, std::size_t length,
                        uint16_t crc) {
    // Worst case every byte is stuffed.
    out.reserve(out.size() + 2 * (length + 2) + 2);
    out.push_back(kFlagByte);
    for (std::size_t i = 0; i < length; ++i)
        appendStuffed(out, message[i]);
    appendStuffed(out, static_cast<uint8_t>(crc & 0xFF));
    appendStuffed(out, static_cast<uint8_t>(crc >> 8));
    out.push_back(kFlagByte);
}

} // namespace

uint16_t gdl90Crc(const uint8_t* data, std::size_t length) {
    return CrcComputeFast(data, length);
}

std::vector<uint8_t> frameMessageWithCrc(const std::vector<uint8_t>& message, uint16_t crc) {
    std::vector<uint8_t> frame;
    if (message.empty() || message.size() > kMaxMessageLength)
        return frame;
    appendFrameWithCrc(frame, message.data(), message.size(), crc);
    return frame;
}

void appendFrame(std::vector<uint8_t>& out, const uint8_t* message, std::size_t length) {
    appendFrameWithCrc(out, message, length, gdl90Crc(message, length));
}

std::vector<uint8_t> frameMessage(const std::vector<uint8_t>& message) {
    return frameMessageWithCrc(message, gdl90Crc(message.data(), message.size()));
}

} // namespace sim
