// DLAC, the 6-bit character code of FIS-B texts: the bit reader and the character table shared
// by the text products, the short text fields of other products and the 1090ES identification.
#pragma once

#include <cstdint>

// The character of each 6-bit code (codes 0 and 27 end a text; 28 is the TAB prefix).
extern const unsigned char kDLACCharacters[64];

namespace fisb {

// A generic text product decodes into at most this many characters; the rest is dropped.
constexpr int kDLACTextLimit = 1024;

// Decodes a generic text product into `out`, which holds kDLACTextLimit + 1 characters: TAB
// counts become spaces (1 to 32) or a line feed (33 to 63), codes 0 and 27 end the text, and
// characters past the limit are dropped. Closes the text with a NUL; returns its length.
int DecodeDLACText(const unsigned char* data, unsigned int length, char* out);

// The operation of the text handler a report goes to.
enum class TextReportKind { METAR, TAF, WINDS, PIREP };

struct TextReport {
    TextReportKind kind = TextReportKind::METAR;
    int stationStart = 0;  // the station is text[stationStart, stationStart + stationLength)
    int stationLength = 0; // 0 for an empty station
    int textStart = 0;     // the report text follows the space after the station
};

// Classifies a decoded text of `length` characters by its type word (a keyword, perhaps with a
// suffix such as ".AMD") and takes the next word as its station. False for a text whose first
// word is no known type, or that ends before the space after its station; nothing at or past
// `length` is read.
bool ClassifyTextReport(const char* text, int length, TextReport* out);

} // namespace fisb
