// FIS-B lines of gdl90-inspect: products as DecodeIFrame dispatches them, text reports as the
// text handler receives them, and the SUA tables of the state line.
#include "fisbevents.h"

namespace inspect {

namespace {

// Builds the JSON text for FIS-B events and for the airspace tables. Values are encoded first,
// with missing or invalid times becoming null, and are then joined into objects. The text
// handler's callbacks all pass through one helper, which builds a line and gives it to the print
// callback, while the table reader returns fields for a larger object.
std::string TimeText(const QDateTime& t) {
    if (t.isNull() || !t.isValid())
        return "null";
    return JsonString(t.toString(Qt::ISODate).toStdString());
}

std::string TableText(const std::map<std::string, GDL90SUARecord>& table) {
    JsonFields entries;
    for (const auto& e : table) {
        // A zero status character becomes an empty string; converted as it is, it would put a NUL
        // into the JSON.
        const std::string status = e.second.status ? std::string(1, e.second.status) : "";
        entries.emplace_back(e.first, JsonObject({{"status", JsonString(status)},
                                                  {"start", TimeText(e.second.start)},
                                                  {"end", TimeText(e.second.end)}}));
    }
    return JsonObject(entries);
}

} // namespace

// Field values are passed as finished JSON text, which is why the type carries its own quotes and
// the numbers have none.
std::string ProductLine(unsigned productId, unsigned length, unsigned hours, unsigned minutes) {
    return JsonObject({{"type", "\"product\""},
                       {"productId", std::to_string(productId)},
                       {"length", std::to_string(length)},
                       {"hours", std::to_string(hours)},
                       {"minutes", std::to_string(minutes)}});
}

std::string TextLine(const char* operation, const std::string& identifier, const char* text) {
    return JsonObject({{"type", "\"text\""},
                       {"operation", JsonString(operation)},
                       {"identifier", JsonString(identifier)},
                       {"text", JsonString(text)}});
}

// The test is needed because calling an empty std::function throws.
void TextLinePrinter::Line(const char* operation, const std::string& identifier, const char* text) {
    if (print)
        print(TextLine(operation, identifier, text));
}

void TextLinePrinter::HandleMETAR(std::string& station, const char* text) {
    Line("HandleMETAR", station, text);
}
void TextLinePrinter::HandleTAF(std::string& station, const char* text) {
    Line("HandleTAF", station, text);
}
void TextLinePrinter::HandleWINDS(std::string& station, const char* text) {
    Line("HandleWINDS", station, text);
}
void TextLinePrinter::HandleNOTAM(std::string& station, const char* text) {
    Line("HandleNOTAM", station, text);
}
void TextLinePrinter::HandlePIREP(std::string& station, const char* text) {
    Line("HandlePIREP", station, text);
}

// One lock, named by suaTableL, is held across all five tables, and the unlock must name the same
// one. The tables are turned into text while it is held, so the result does not refer to them
// afterwards.
JsonFields SUATableFields(CGDL90Base& gdl) {
    gdl.LockSUAAccess(&gdl.suaTableL);
    JsonFields f{{"suaTableW", TableText(gdl.suaTableW)},
                 {"suaTableM", TableText(gdl.suaTableM)},
                 {"suaTableR", TableText(gdl.suaTableR)},
                 {"suaTableP", TableText(gdl.suaTableP)},
                 {"suaTableL", TableText(gdl.suaTableL)}};
    gdl.UnlockSUAAccess(&gdl.suaTableL);
    return f;
}

} // namespace inspect
