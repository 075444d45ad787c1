// The ground station's text products: weather reports (METAR, SPECI, TAF, WINDS, PIREP) for a
// handful of stations around the start point, special-use airspace records, and the DLAC encoder
// that turns them into product data.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// Encodes text in DLAC, six bits a character, most significant bit first. Letters are taken in
// upper case, a line feed is code 30, '|' code 31, other characters outside the alphabet become
// '?'. With `tabs`, every run of 2 to 32 spaces is sent as the TAB prefix and its count, as the
// generic text products may.
Bytes encodeDLAC(const std::string& text, bool tabs);
// The codes encodeDLAC packs, one per character or TAB and count.
std::vector<unsigned> dlacCodes(const std::string& text, bool tabs);
// Six-bit codes packed most significant bit first, zero bits after the last.
Bytes packDLAC(const std::vector<unsigned>& codes);

// One weather report as a generic text product: "<keyword> <station> <body>".
struct TextReport {
    std::string keyword;   // METAR, SPECI, TAF, WINDS or PIREP
    std::string operation; // the text handler's operation that receives it
    std::string station;
    std::string body;
    std::string text() const { return keyword + " " + station + " " + body; }
};

// The reports of the hour of `utc`, each sent whole in one frame.
std::vector<TextReport> textReports(const QDateTime& utc);
// A long report of the same hour that the ground station sends in three segments.
TextReport segmentedTextReport(const QDateTime& utc);

// One special-use airspace record: its text and the fields a receiver keeps of it.
struct SuaReport {
    char status = 'A';
    char type = 'R';
    std::string name;
    std::string start; // YYMMDDHHmm, or empty when the airspace gives no start
    std::string end;   // likewise for the end
    std::string text() const;
};

std::vector<SuaReport> suaReports(const QDateTime& utc);
// Product 13 data for one record: the text record header and the record text in DLAC.
Bytes suaProduct(const SuaReport& report);

} // namespace sim
