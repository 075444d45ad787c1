// Weather texts worded as the services issue them, with times taken from the unit's UTC, and
// special-use airspace records that activate airspace around the start point.
#include "fisbtexts.h"

#include <cctype>

namespace sim {

namespace {

// Builds text products in two stages: reports are composed as plain strings, then turned into
// six-bit codes and packed into bytes. Times in the reports are offsets from the start of the
// current UTC hour, so calls within the same hour give the same texts. Weather reports are
// returned as text for the caller to encode, while an airspace record is also wrapped here in its
// binary header. Code values have to stay within six bits, since the packer drops anything above.
constexpr unsigned kTabCode = 28;
constexpr unsigned kLineFeedCode = 30;
constexpr unsigned kBarCode = 31;

unsigned dlacCode(char c) {
    // The cast to unsigned char comes first because std::toupper is undefined for negative values,
    // which a plain char above 0x7F may have.
    const auto u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    if (u >= 'A' && u <= 'Z')
        return u - 0x40;
    if (u >= 0x20 && u <= 0x3F)
        return u;
    if (u == '\n')
        return kLineFeedCode;
    if (u == '|')
        return kBarCode;
    return '?';
}

class BitWriter {
public:
    void put(unsigned code) {
        // Old bits move out at the top of the word and do no harm: at most 12 are pending at once,
        // and the cast below keeps just the eight that are due.
        bits_ = (bits_ << 6) | (code & 0x3F);
        pending_ += 6;
        while (pending_ >= 8) {
            pending_ -= 8;
            out_.push_back(static_cast<uint8_t>(bits_ >> pending_));
        }
    }
    Bytes finish() {
        if (pending_ > 0)
            out_.push_back(static_cast<uint8_t>(bits_ << (8 - pending_)));
        pending_ = 0;
        return out_;
    }

private:
    uint32_t bits_ = 0;
    int pending_ = 0;
    Bytes out_;
};

// "DDHHmm" of a time.
std::string dayTime(const QDateTime& t) {
    return t.toString(QStringLiteral("ddHHmm")).toStdString();
}

std::string yymmddhhmm(const QDateTime& t) {
    return t.toString(QStringLiteral("yyMMddHHmm")).toStdString();
}

// The hour of `utc` with its minutes and seconds cleared.
QDateTime hourOf(const QDateTime& utc) {
    // The conversion comes before the hour is taken, so a local time with a half-hour offset still
    // gives the right UTC hour.
    const QDateTime u = utc.toUTC();
    return QDateTime(u.date(), QTime(u.time().hour(), 0), Qt::UTC);
}

} // namespace

std::vector<unsigned> dlacCodes(const std::string& text, bool tabs) {
    std::vector<unsigned> codes;
    for (std::size_t i = 0; i < text.size();) {
        if (tabs && text[i] == ' ') {
            std::size_t run = 1;
            // The limit of 32 keeps the count within six bits. A run of 33 spaces becomes 28, 32
            // and then one plain space, also code 32, so a reader has to take the code after a 28
            // as a count.
            while (i + run < text.size() && text[i + run] == ' ' && run < 32)
                ++run;
            if (run >= 2) {
                codes.push_back(kTabCode);
                codes.push_back(static_cast<unsigned>(run));
                i += run;
                continue;
            }
        }
        codes.push_back(dlacCode(text[i]));
        ++i;
    }
    return codes;
}

Bytes packDLAC(const std::vector<unsigned>& codes) {
    BitWriter w;
    for (unsigned code : codes)
        w.put(code);
    return w.finish();
}

Bytes encodeDLAC(const std::string& text, bool tabs) {
    return packDLAC(dlacCodes(text, tabs));
}

std::vector<TextReport> textReports(const QDateTime& utc) {
    const QDateTime hour = hourOf(utc);
    // The offsets are applied to a full date and time, so they carry across midnight. For 14:40 on
    // the 5th, this observation reads 051353Z, the forecast is issued at 051340Z and valid
    // 0514/0614, and its second change group is FM060000.
    const QDateTime observed = hour.addSecs(-7 * 60); // the :53 observation of the last hour
    const std::string obs = dayTime(observed) + "Z";
    const std::string special = dayTime(hour.addSecs(12 * 60)) + "Z";
    const std::string issued = dayTime(hour.addSecs(-20 * 60)) + "Z";
    const std::string from = hour.toString(QStringLiteral("ddHH")).toStdString();
    const std::string to = hour.addSecs(24 * 3600).toString(QStringLiteral("ddHH")).toStdString();
    const std::string valid = from + "/" + to;
    const std::string fm1 = "FM" + hour.addSecs(4 * 3600).toString("ddHH").toStdString() + "00";
    const std::string fm2 = "FM" + hour.addSecs(10 * 3600).toString("ddHH").toStdString() + "00";
    const std::string pirepTime = hour.addSecs(-25 * 60).toString("HHmm").toStdString();
    const std::string windsTime = hour.toString("ddHH").toStdString() + "00Z";
    // Line breaks and runs of spaces are part of the texts. The winds line for YKM opens with five
    // spaces, the width of a four-character group and its separator, which leaves the 3000 ft
    // column blank and keeps the others aligned.
    return {
        {"METAR", "HandleMETAR", "KSEA",
         obs + " 17008KT 10SM FEW020 BKN045 OVC100 08/04 A3001 RMK AO2 SLP167 T00830044"},
        {"METAR", "HandleMETAR", "KBFI", obs + " 16006KT 10SM SCT030 BKN050 08/05 A3001 RMK AO2"},
        {"METAR", "HandleMETAR", "KPAE", obs + " 18010G18KT 6SM -RA BR BKN015 OVC030 07/06 A2999"},
        {"METAR", "HandleMETAR", "KOLM", obs + " 19012KT 3SM RA BR OVC008 07/07 A2997 RMK AO2"},
        {"SPECI", "HandleMETAR", "KTIW", special + " 20015G25KT 2SM -RA BKN006 OVC012 08/07 A2996"},
        {"TAF", "HandleTAF", "KSEA",
         issued + " " + valid + " 17010KT P6SM BKN040\n  " + fm1 +
             " 19012G20KT 5SM -RA OVC025\n  " + fm2 + " 20008KT P6SM SCT035 BKN060"},
        {"TAF", "HandleTAF", "KPAE",
         issued + " " + valid + " 18008KT P6SM SCT025 BKN040\n  " + fm1 +
             " 19012KT 4SM -RA OVC015"},
        {"WINDS", "HandleWINDS", "SEA",
         windsTime + "  3000    6000    9000   12000   18000   24000\n" +
             "1912 2118+02 2226-04 2335-09 2452-21 2568-33"},
        {"WINDS", "HandleWINDS", "YKM",
         windsTime + "  3000    6000    9000   12000   18000   24000\n" +
             "     2010+04 2222-03 2431-08 2549-20 2563-32"},
        {"PIREP", "HandlePIREP", "SEA",
         "UA /OV SEA270015/TM " + pirepTime + "/FL080/TP C172/SK BKN045-TOP065/TA M02/TB LGT"},
        {"PIREP", "HandlePIREP", "OLM",
         "UUA /OV OLM/TM " + pirepTime + "/FL050/TP PA28/TB MOD-SEV/RM DURC"},
    };
}

TextReport segmentedTextReport(const QDateTime& utc) {
    const QDateTime hour = hourOf(utc);
    const std::string issued = dayTime(hour.addSecs(-20 * 60)) + "Z";
    const std::string valid = hour.toString("ddHH").toStdString() + "/" +
                              hour.addSecs(30 * 3600).toString("ddHH").toStdString();
    std::string body = issued + " " + valid + " 16012KT P6SM SCT030 BKN050";
    // Seven change groups of 41 characters each make up most of the length. The numbers keep their
    // digit counts over this range: step 3 gives 15613KT SCT023 BKN043 and step 27 gives 20413KT
    // SCT047 BKN067. The last group still lies within the 30 hours of validity.
    for (int step = 3; step <= 27; step += 4) {
        const QDateTime at = hour.addSecs(step * 3600);
        body += "\n     FM" + at.toString("ddHH").toStdString() + "00 " +
                std::to_string(150 + step * 2) + "1" + std::to_string(step % 8) + "KT P6SM SCT0" +
                std::to_string(20 + step) + " BKN0" + std::to_string(40 + step);
    }
    body += "\n     TEMPO " + hour.addSecs(5 * 3600).toString("ddHH").toStdString() + "/" +
            hour.addSecs(9 * 3600).toString("ddHH").toStdString() + " 4SM -RA BR OVC015";
    return {"TAF", "HandleTAF", "KBFI", body};
}

std::string SuaReport::text() const {
    std::string t = "SUA ZSE ";
    // Without a start, ten zeros fill this leading time, while the start field near the end of the
    // record stays empty.
    t += start.empty() ? std::string("0000000000") : start;
    t += "|7|";
    // The two chars are appended one by one, because '|' + status would add them as integers.
    t += status;
    t += '|';
    t += type;
    t += '|' + name + '|' + start + '|' + end;
    return t;
}

std::vector<SuaReport> suaReports(const QDateTime& utc) {
    const QDateTime hour = hourOf(utc);
    // Offsets in whole hours from the start of the hour; late in the day they run into the next
    // date.
    auto at = [&](int hours) { return yymmddhhmm(hour.addSecs(hours * 3600)); };
    return {
        {'A', 'R', "R-6703A", at(1), at(9)},
        {'A', 'W', "W-237A", at(0), at(4)},
        {'P', 'M', "OLYMPIC A MOA", at(2), at(6)},
        {'I', 'P', "P-51", at(0), std::string()},
        {'A', 'L', "LTA-12", at(3), at(5)},
        {'A', 'A', "A-680", at(1), at(2)}, // alert area: a type the receiver keeps no table of
    };
}

Bytes suaProduct(const SuaReport& report) {
    const Bytes text = encodeDLAC(report.text(), false);
    // The 5 equals the two length bytes plus the three bytes between them and the text. The record
    // reference before the length is not in the sum.
    const std::size_t recordLength = text.size() + 5;
    Bytes p;
    p.push_back(0x22); // text records, product version 2
    p.push_back(0x10); // one record
    // The trailing space makes four characters, which pack into exactly three bytes: 0x69, 0x31,
    // 0x60.
    const Bytes location = encodeDLAC("ZSE ", false);
    p.insert(p.end(), location.begin(), location.end()); // 3 bytes
    p.push_back(0);                                      // record reference
    // The length goes out high byte first.
    p.push_back(static_cast<uint8_t>(recordLength >> 8));
    p.push_back(static_cast<uint8_t>(recordLength));
    p.push_back(0x00); // report number and status
    p.push_back(0x2A);
    p.push_back(0x40);
    p.insert(p.end(), text.begin(), text.end());
    return p;
}

} // namespace sim
