// DLAC text: the 6-bit alphabet and the short-field decoder used inside other products.
#include "dlac.h"

#include "../gdl90base.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr unsigned char kDLACCharacters[64] = {
    0,   'A', 'B', 'C', 'D', 'E', 'F', 'G',  'H', 'I', 'J', 'K', 'L',  'M',  'N',  'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W',  'X', 'Y', 'Z', 0,   0x09, 0x1D, 0x1E, '|',
    ' ', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',',  '-',  '.',  '/',
    '0', '1', '2', '3', '4', '5', '6', '7',  '8', '9', ':', ';', '<',  '=',  '>',  '?'};

namespace {

// Codes that are more than one character each: the two ends, the TAB prefix, the line feed.
constexpr bool IsSpecialCode(unsigned code) {
    return code == 0 || code == 27 || code == 28 || code == 30;
}

// Two codes (12 bits, the first in the high six) to their two characters, the first in the low
// byte; 0x8080 when either code is special. Plain characters are all below 0x80.
struct DLACPairs {
    uint16_t t[4096];
};

constexpr DLACPairs MakeDLACPairs() {
    DLACPairs p{};
    for (unsigned i = 0; i < 4096; ++i) {
        const unsigned first = i >> 6, second = i & 0x3F;
        p.t[i] = IsSpecialCode(first) || IsSpecialCode(second)
                     ? uint16_t(0x8080)
                     : uint16_t(kDLACCharacters[first] | (kDLACCharacters[second] << 8));
    }
    return p;
}

constexpr DLACPairs kDLACPairs = MakeDLACPairs();

// Stores the characters packed in `chars`, the first in the low byte.
template <typename Word> inline void StoreCharacters(char* out, Word chars) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &chars, sizeof chars);
#else
    for (size_t k = 0; k < sizeof chars; ++k)
        out[k] = char(chars >> (8 * k));
#endif
}

// The eight characters of the codes in two 24-bit words, the first in the low byte, with the
// top bit of both characters of each pair that holds a special code set.
inline uint64_t EightCharacters(uint32_t high, uint32_t low) {
    return uint64_t(kDLACPairs.t[high >> 12]) | (uint64_t(kDLACPairs.t[high & 0xFFF]) << 16) |
           (uint64_t(kDLACPairs.t[low >> 12]) << 32) | (uint64_t(kDLACPairs.t[low & 0xFFF]) << 48);
}

// Eight bytes as one number, the first in the high byte.
inline uint64_t LoadBigEndian64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

} // namespace

int CGDL90Base::DecodeDLACIntoBuffer(unsigned char const* data, unsigned int length,
                                     unsigned char* out) {
    bool tab = false;
    int written = 0;
    // Takes one code; false once the text has ended (its NUL written). Every code gives at most
    // one character, which keeps the text inside the buffer the caller provides.
    auto put = [&](unsigned code) {
        if (tab) {
            out[written++] = '\n';
            tab = false;
        } else if (code == 0 || code == 27) {
            out[written++] = 0;
            return false;
        } else if (code == 28) {
            tab = true;
        } else if (code == 30) {
            out[written++] = '\n';
        } else {
            out[written++] = kDLACCharacters[code];
        }
        return true;
    };
    // Six bytes hold eight codes; eight plain characters are two words of pair look-ups.
    unsigned int i = 0;
    for (; i + 6 <= length; i += 6) {
        const uint32_t high = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        const uint32_t low =
            (uint32_t(data[i + 3]) << 16) | (uint32_t(data[i + 4]) << 8) | data[i + 5];
        const uint64_t chars = EightCharacters(high, low);
        if (!tab && !(chars & 0x8080808080808080ull)) {
            StoreCharacters(reinterpret_cast<char*>(out) + written, chars);
            written += 8;
            continue;
        }
        for (int shift = 42; shift >= 0; shift -= 6)
            if (!put(unsigned((uint64_t(high) << 24 | low) >> shift) & 0x3F))
                return written;
    }
    // The last bytes, a code at a time while six bits remain.
    uint32_t bits = 0;
    int pending = 0;
    for (; i < length; ++i) {
        bits = (bits << 8) | data[i];
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            if (!put((bits >> pending) & 0x3F))
                return written;
        }
    }
    return written;
}

namespace fisb {

int DecodeDLACText(const unsigned char* data, unsigned int length, char* out) {
    int written = 0;
    bool tab = false;
    // Takes one code; false once nothing more can show: the text has met its NUL, which ends it
    // for every reader, or the limit. Decoding stops there, which leaves the same text as
    // consuming the rest of the input.
    auto put = [&](unsigned code) {
        if (tab) {
            tab = false;
            if (code >= 33) {
                out[written++] = '\n';
            } else {
                const int spaces = std::min<int>(int(code), kDLACTextLimit - written);
                std::memset(out + written, ' ', size_t(spaces));
                written += spaces;
            }
        } else if (code == 0 || code == 27) {
            return false;
        } else if (code == 28) {
            tab = true;
        } else if (code == 30) {
            out[written++] = '\n';
        } else {
            out[written++] = char(kDLACCharacters[code]);
        }
        return written < kDLACTextLimit;
    };
    // Three bytes hold four codes; four plain characters in a row are two pair look-ups.
    auto group = [&](uint32_t v) {
        const uint32_t chars = kDLACPairs.t[v >> 12] | (uint32_t(kDLACPairs.t[v & 0xFFF]) << 16);
        if (!tab && !(chars & 0x80808080u) && written + 4 < kDLACTextLimit) {
            StoreCharacters(out + written, chars);
            written += 4;
            return true;
        }
        return put(v >> 18) && put((v >> 12) & 0x3F) && put((v >> 6) & 0x3F) && put(v & 0x3F);
    };
    // Six bytes hold eight codes: eight plain characters are taken at once.
    auto eight = [&](uint32_t high, uint32_t low) {
        const uint64_t chars = EightCharacters(high, low);
        if (!tab && !(chars & 0x8080808080808080ull) && written + 8 < kDLACTextLimit) {
            StoreCharacters(out + written, chars);
            written += 8;
            return true;
        }
        return group(high) && group(low);
    };
    unsigned int i = 0;
    bool more = true;
    // While eight bytes remain, the six are read as one word.
    for (; more && i + 8 <= length; i += 6) {
        const uint64_t v = LoadBigEndian64(data + i) >> 16;
        more = eight(uint32_t(v >> 24), uint32_t(v & 0xFFFFFF));
    }
    for (; more && i + 6 <= length; i += 6)
        more = eight((uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2],
                     (uint32_t(data[i + 3]) << 16) | (uint32_t(data[i + 4]) << 8) | data[i + 5]);
    if (more && i + 3 <= length) {
        more = group((uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2]);
        i += 3;
    }
    // One or two bytes left hold one or two codes; the bits after them are no character.
    if (more && length - i == 1) {
        put(data[i] >> 2);
    } else if (more && length - i == 2) {
        const uint32_t v = (uint32_t(data[i]) << 8) | data[i + 1];
        if (put(v >> 10))
            put((v >> 4) & 0x3F);
    }
    out[written] = 0;
    return written;
}

namespace {

// A word of at most eight characters as one number, the first in the high byte.
constexpr uint64_t PackWord(const char* word, int size) {
    uint64_t packed = 0;
    for (int k = 0; k < size; ++k)
        packed = (packed << 8) | uint8_t(word[k]);
    return packed;
}

struct Keyword {
    uint64_t word;
    int size;
    TextReportKind kind;
};

constexpr Keyword kKeywords[] = {
    {PackWord("METAR", 5), 5, TextReportKind::METAR},
    {PackWord("SPECI", 5), 5, TextReportKind::METAR},
    {PackWord("TAF", 3), 3, TextReportKind::TAF},
    {PackWord("WINDS", 5), 5, TextReportKind::WINDS},
    {PackWord("PIREP", 5), 5, TextReportKind::PIREP},
};

constexpr int kLongestKeyword = 5;

// The first `c` in text[from, length), or length when there is none.
int Find(const char* text, int from, int length, char c) {
    if (from >= length)
        return length;
    const void* at = std::memchr(text + from, c, size_t(length - from));
    return at ? int(static_cast<const char*>(at) - text) : length;
}

} // namespace

bool ClassifyTextReport(const char* text, int length, TextReport* out) {
    // The type word runs to the first space; a suffix after a dot (TAF.AMD, METAR.COR) names an
    // amended or corrected report of the same type. No keyword is longer than five letters, so
    // a word without a space or dot among its first six characters is none.
    const int head = std::min(length, kLongestKeyword + 1);
    int base = 0;
    while (base < head && text[base] != ' ' && text[base] != '.')
        ++base;
    if (base == head)
        return false;
    const Keyword* keyword = nullptr;
    const uint64_t word = PackWord(text, base);
    for (const Keyword& k : kKeywords)
        if (base == k.size && word == k.word)
            keyword = &k;
    if (keyword == nullptr)
        return false;
    const int typeEnd = text[base] == ' ' ? base : Find(text, base + 1, length, ' ');
    // The station is the whole next word, whatever its length, and a space must follow it
    // inside the text; a text that ends before that space is not delivered.
    if (typeEnd >= length)
        return false;
    const int stationStart = typeEnd + 1;
    const int end = Find(text, stationStart, length, ' ');
    if (end >= length)
        return false;
    out->kind = keyword->kind;
    out->stationStart = stationStart;
    out->stationLength = end - stationStart;
    out->textStart = end + 1;
    return true;
}

} // namespace fisb

void CGDL90Base::DecodeDLAC(unsigned char* data, unsigned int length) {
    char text[fisb::kDLACTextLimit + 1];
    const int size = fisb::DecodeDLACText(data, length, text);
    fisb::TextReport report;
    if (!fisb::ClassifyTextReport(text, size, &report) || !textHandler)
        return;
    std::string station(text + report.stationStart, size_t(report.stationLength));
    const char* body = text + report.textStart;
    switch (report.kind) {
    case fisb::TextReportKind::METAR:
        textHandler->HandleMETAR(station, body);
        break;
    case fisb::TextReportKind::TAF:
        textHandler->HandleTAF(station, body);
        break;
    case fisb::TextReportKind::WINDS:
        textHandler->HandleWINDS(station, body);
        break;
    case fisb::TextReportKind::PIREP:
        textHandler->HandlePIREP(station, body);
        break;
    }
}
