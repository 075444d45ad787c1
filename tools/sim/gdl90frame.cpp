// GDL90 framing on the unit's side: a CRC table built once, and the stuffing of every byte that
// would otherwise read as a flag or an escape.
#include "gdl90frame.h"

#include <array>

namespace sim {

namespace {

using CrcTable = std::array<uint16_t, 256>;

CrcTable makeCrcTable() {
    CrcTable table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = ((crc << 1) ^ ((crc & 0x8000) ? 0x1021 : 0)) & 0xFFFF;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

const CrcTable& crcTable() {
    static const CrcTable table = makeCrcTable();
    return table;
}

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
    const CrcTable& table = crcTable();
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>(table[crc >> 8] ^ (crc << 8) ^ data[i]);
    return crc;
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
