// Frames a message as the unit sends it (flag, escaped message and CRC least significant byte
// first, flag), for the tests, benchmarks and fuzzers that feed the receiver's de-framer.
#pragma once

#include "gdl90base.h"

#include <cstdint>
#include <vector>

// Appends the frame to `out`, with the CRC table as it stands (a receiver's constructor fills it).
inline void AppendFrameGDL90(std::vector<uint8_t>& out, const uint8_t* message, size_t length) {
    std::vector<uint8_t> body(message, message + length);
    const uint16_t crc = CrcCompute(body.data(), unsigned(body.size()));
    body.push_back(uint8_t(crc & 0xFF));
    body.push_back(uint8_t(crc >> 8));
    out.push_back(0x7E);
    for (uint8_t b : body) {
        if (b == 0x7E || b == 0x7D) {
            out.push_back(0x7D);
            out.push_back(b ^ 0x20);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0x7E);
}

inline std::vector<uint8_t> FrameGDL90(const uint8_t* message, size_t length) {
    CrcInit();
    std::vector<uint8_t> out;
    AppendFrameGDL90(out, message, length);
    return out;
}

inline std::vector<uint8_t> FrameGDL90(const std::vector<uint8_t>& message) {
    return FrameGDL90(message.data(), message.size());
}
