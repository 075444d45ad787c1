// DLAC text: the 6-bit alphabet and the short-field decoder used inside other products.
#include "dlac.h"

#include "../gdl90base.h"

#include <algorithm>
#include <cstring>

const unsigned char kDLACCharacters[64] = {
    0,   'A', 'B', 'C', 'D', 'E', 'F', 'G',  'H', 'I', 'J', 'K', 'L',  'M',  'N',  'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W',  'X', 'Y', 'Z', 0,   0x09, 0x1D, 0x1E, '|',
    ' ', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',',  '-',  '.',  '/',
    '0', '1', '2', '3', '4', '5', '6', '7',  '8', '9', ':', ';', '<',  '=',  '>',  '?'};

int CGDL90Base::DecodeDLACIntoBuffer(unsigned char const* data, unsigned int length,
                                     unsigned char* out) {
    uint32_t bits = 0;
    int pending = 0;
    unsigned int next = 0;
    bool tab = false;
    int written = 0;
    for (;;) {
        while (pending < 24 && next < length) {
            bits = (bits << 8) | data[next++];
            pending += 8;
        }
        if (pending < 6)
            return written;
        pending -= 6;
        const unsigned code = (bits >> pending) & 0x3F;
        if (tab) {
            out[written++] = '\n';
            tab = false;
        } else if (code == 0 || code == 27) {
            out[written++] = 0;
            return written;
        } else if (code == 28) {
            tab = true;
        } else if (code == 30) {
            out[written++] = '\n';
        } else {
            out[written++] = kDLACCharacters[code];
        }
    }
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
    // Codes that are more than one character each: the two ends, the TAB prefix, the line feed.
    constexpr uint64_t kSpecial = (1ull << 0) | (1ull << 27) | (1ull << 28) | (1ull << 30);
    unsigned int i = 0;
    bool more = true;
    // Three bytes hold four codes; four plain characters in a row take the short way.
    for (; more && i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        const unsigned c0 = v >> 18, c1 = (v >> 12) & 0x3F, c2 = (v >> 6) & 0x3F, c3 = v & 0x3F;
        const uint64_t codes = (1ull << c0) | (1ull << c1) | (1ull << c2) | (1ull << c3);
        if (!tab && !(codes & kSpecial) && written + 4 < kDLACTextLimit) {
            out[written] = char(kDLACCharacters[c0]);
            out[written + 1] = char(kDLACCharacters[c1]);
            out[written + 2] = char(kDLACCharacters[c2]);
            out[written + 3] = char(kDLACCharacters[c3]);
            written += 4;
            continue;
        }
        more = put(c0) && put(c1) && put(c2) && put(c3);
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

struct Keyword {
    const char* word;
    int size;
    TextReportKind kind;
};

constexpr Keyword kKeywords[] = {
    {"METAR", 5, TextReportKind::METAR}, {"SPECI", 5, TextReportKind::METAR},
    {"TAF", 3, TextReportKind::TAF},     {"WINDS", 5, TextReportKind::WINDS},
    {"PIREP", 5, TextReportKind::PIREP},
};

} // namespace

bool ClassifyTextReport(const char* text, int length, TextReport* out) {
    // The type word runs to the first space; a suffix after a dot (TAF.AMD, METAR.COR) names an
    // amended or corrected report of the same type.
    int typeEnd = 0;
    while (typeEnd < length && text[typeEnd] != ' ')
        ++typeEnd;
    int base = 0;
    while (base < typeEnd && text[base] != '.')
        ++base;
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords)
        if (base == k.size && std::memcmp(text, k.word, size_t(k.size)) == 0)
            keyword = &k;
    // The station is the whole next word, whatever its length, and a space must follow it
    // inside the text; a text that ends before that space is not delivered.
    if (keyword == nullptr || typeEnd >= length)
        return false;
    const int stationStart = typeEnd + 1;
    int end = stationStart;
    while (end < length && text[end] != ' ')
        ++end;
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
