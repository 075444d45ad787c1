// Byte vectors of FIS-B uplinks built field by field from their layouts, for the tests,
// benchmarks and fuzzers: DLAC text, I-frames, APDU headers of every time option, segments and
// whole Uplink Data messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fisbbuilder {

using Bytes = std::vector<uint8_t>;

// Writes fields most significant bit first, across byte boundaries.
class Bits {
public:
    Bits& put(uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            if (used % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (used % 8));
            ++used;
        }
        return *this;
    }
    Bytes bytes;
    int used = 0;
};

// The DLAC code of a character: letters 1 to 26, line feed 30, '|' 31, 0x20 to 0x3F themselves.
inline unsigned Code(char c) {
    if (c >= 'A' && c <= 'Z')
        return unsigned(c - 'A' + 1);
    if (c == '\n')
        return 30;
    if (c == '|')
        return 31;
    return unsigned(static_cast<unsigned char>(c));
}

inline std::vector<unsigned> Codes(const std::string& text) {
    std::vector<unsigned> codes;
    for (char c : text)
        codes.push_back(Code(c));
    return codes;
}

inline Bytes Pack6(const std::vector<unsigned>& codes) {
    Bits b;
    for (unsigned c : codes)
        b.put(c, 6);
    return b.bytes;
}

inline Bytes DLAC(const std::string& text) {
    return Pack6(Codes(text));
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An I-frame whose length field says `length`, whatever the data holds.
inline Bytes IFrameWithLength(unsigned length, unsigned type, const Bytes& data) {
    Bits b;
    b.put(length, 9).put(0, 3).put(type, 4);
    return Concat({b.bytes, data});
}

inline Bytes IFrame(unsigned type, const Bytes& data) {
    return IFrameWithLength(unsigned(data.size()), type, data);
}

// Flags A, G, P, the product ID, S and T.
inline Bits ApduStart(unsigned productId, bool segmented, unsigned timeOption) {
    Bits b;
    b.put(0, 3).put(productId, 11).put(segmented, 1).put(timeOption, 2);
    return b;
}

// Time options 0, 1 and 3: hours, minutes, 4 pad bits.
inline Bytes Apdu(unsigned productId, unsigned timeOption, unsigned hours, unsigned minutes,
                  const Bytes& data, bool sFlag = false) {
    Bits b = ApduStart(productId, sFlag, timeOption);
    b.put(hours, 5).put(minutes, 6).put(0, 4);
    return Concat({b.bytes, data});
}

// Time option 2 without segmentation: month, day, hours, minutes, 3 pad bits.
inline Bytes Apdu2(unsigned productId, unsigned month, unsigned day, unsigned hours,
                   unsigned minutes, const Bytes& data) {
    Bits b = ApduStart(productId, false, 2);
    b.put(month, 4).put(day, 5).put(hours, 5).put(minutes, 6).put(0, 3);
    return Concat({b.bytes, data});
}

struct SegmentTime {
    unsigned month = 3, day = 15, hours = 13, minutes = 5;
};

// One segment (time option 2, S set). `unused` are the six header bytes of later segments.
inline Bytes Segment(unsigned productId, SegmentTime t, unsigned fileId, unsigned fileLength,
                     unsigned apduNumber, const Bytes& data, const Bytes& unused = Bytes(6, 0xEE)) {
    Bits b = ApduStart(productId, true, 2);
    b.put(t.month, 4).put(t.day, 5).put(t.hours, 5).put(t.minutes, 6);
    b.put(fileId, 10).put(fileLength, 9).put(apduNumber, 9).put(0, 7);
    return apduNumber == 1 ? Concat({b.bytes, data}) : Concat({b.bytes, unused, data});
}

// ID 7, three time bytes, an 8-byte UAT header, the frames, zero padding to 436 bytes.
inline Bytes Uplink(const std::vector<Bytes>& frames) {
    Bytes m{7, 0x12, 0x34, 0x56, 0x5A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0xA0, 0x30};
    for (const Bytes& f : frames)
        m.insert(m.end(), f.begin(), f.end());
    if (m.size() < 436)
        m.resize(436, 0);
    return m;
}

} // namespace fisbbuilder
