// Readers of message fields by byte offset within the received length: the family decoders ask
// whether a field was received before they touch its bytes, since a buffer holds leftovers of
// earlier messages beyond it that must never be taken for data.
#pragma once

#include <cstdint>

namespace gdl90 {

// A view of the received bytes that answers whether a field lies inside them.
struct Received {
    const uint8_t* data;
    int length;

    bool Has(int offset, int count) const {
        return data && offset >= 0 && count >= 0 && offset + count <= length;
    }
    uint8_t operator[](int i) const { return data[i]; }
    uint16_t U16LE(int i) const { return uint16_t(data[i] | (data[i + 1] << 8)); }
    int16_t I16LE(int i) const { return int16_t(U16LE(i)); }
    uint32_t U32LE(int i) const {
        return uint32_t(data[i]) | (uint32_t(data[i + 1]) << 8) | (uint32_t(data[i + 2]) << 16) |
               (uint32_t(data[i + 3]) << 24);
    }
    uint32_t U24BE(int i) const {
        return (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    }
};

// The low `bits` of value as a two's complement number.
inline int32_t SignExtend(uint32_t value, int bits) {
    const uint32_t sign = 1u << (bits - 1);
    return int32_t(value ^ sign) - int32_t(sign);
}

} // namespace gdl90
