// The ground station's uplinks: APDU and I-frame layouts, the UAT uplink header, and the cycle of
// products it repeats: every text report and airspace record, a long report in three segments
// sent out of order with one segment twice, and a frame of another type that receivers skip.
#include "groundstation.h"

#include "fisbtexts.h"

#include <QtDebug>

#include <cmath>

namespace sim {

namespace {

// The product file ID of the segmented report.
constexpr uint16_t kSegmentedFileId = 321;
// A frame of this type carries no APDU (receivers skip it).
constexpr uint8_t kOtherFrameType = 15;
// The station sits near the unit's start point.
constexpr double kStationLatitudeDeg = 47.52;
constexpr double kStationLongitudeDeg = -122.28;

void putProductId(Bytes& out, uint16_t productId, bool segmented, int timeOption) {
    // A, G and P flags clear; product ID; S flag; the time option across bytes 3 and 4.
    out.push_back(static_cast<uint8_t>((productId >> 6) & 0x1F));
    out.push_back(static_cast<uint8_t>(((productId & 0x3F) << 2) | (segmented ? 2 : 0) |
                                       ((timeOption >> 1) & 1)));
}

// Bytes 4 to 6 of a time-option-2 header: month, day, hours, minutes and three more bits.
void putMonthDayTime(Bytes& out, uint8_t month, uint8_t day, uint8_t hours, uint8_t minutes,
                     uint8_t low3) {
    out.push_back(static_cast<uint8_t>(((month & 0x0F) << 3) | ((day >> 2) & 0x07)));
    out.push_back(
        static_cast<uint8_t>(((day & 0x03) << 6) | ((hours & 0x1F) << 1) | ((minutes >> 5) & 1)));
    out.push_back(static_cast<uint8_t>(((minutes & 0x1F) << 3) | (low3 & 0x07)));
}

uint32_t angleBits(double deg, int bits) {
    double turns = deg / 360.0;
    turns -= std::floor(turns);
    return static_cast<uint32_t>(std::llround(turns * std::ldexp(1.0, bits))) & ((1u << bits) - 1);
}

} // namespace

Bytes buildApdu(const FisbProduct& p) {
    Bytes out;
    putProductId(out, p.productId, p.segmentFlag, p.timeOption);
    const uint8_t lowT = static_cast<uint8_t>((p.timeOption & 1) << 7);
    if (p.timeOption >= 2) {
        // The low bit of T opens byte 4 ahead of the month; option 3 adds the seconds.
        const bool seconds = p.timeOption == 3;
        putMonthDayTime(out, p.month, p.day, p.hours, p.minutes,
                        seconds ? static_cast<uint8_t>(p.seconds >> 3) : 0);
        out[2] |= lowT;
        if (seconds)
            out.push_back(static_cast<uint8_t>((p.seconds & 0x07) << 5));
    } else {
        // Hours and minutes; option 1 adds the seconds.
        out.push_back(
            static_cast<uint8_t>(lowT | ((p.hours & 0x1F) << 2) | ((p.minutes >> 4) & 0x03)));
        if (p.timeOption == 1) {
            out.push_back(
                static_cast<uint8_t>(((p.minutes & 0x0F) << 4) | ((p.seconds >> 2) & 0x0F)));
            out.push_back(static_cast<uint8_t>((p.seconds & 0x03) << 6));
        } else {
            out.push_back(static_cast<uint8_t>((p.minutes & 0x0F) << 4));
        }
    }
    out.insert(out.end(), p.data.begin(), p.data.end());
    return out;
}

Bytes buildSegmentApdu(uint16_t productId, uint8_t month, uint8_t day, uint8_t hours,
                       uint8_t minutes, uint16_t fileId, uint16_t fileLength, uint16_t apduNumber,
                       const Bytes& segment, uint8_t unusedFill) {
    Bytes out;
    putProductId(out, productId, true, 2);
    putMonthDayTime(out, month, day, hours, minutes, static_cast<uint8_t>((fileId >> 7) & 0x07));
    out.push_back(static_cast<uint8_t>(((fileId & 0x7F) << 1) | ((fileLength >> 8) & 1)));
    out.push_back(static_cast<uint8_t>(fileLength));
    out.push_back(static_cast<uint8_t>(apduNumber >> 1));
    out.push_back(static_cast<uint8_t>((apduNumber & 1) << 7));
    if (apduNumber != 1)
        out.insert(out.end(), 6, unusedFill);
    out.insert(out.end(), segment.begin(), segment.end());
    return out;
}

Bytes buildIFrame(uint8_t type, const Bytes& frameData) {
    if (frameData.size() > 511)
        return {};
    return buildIFrameWithLength(static_cast<unsigned>(frameData.size()), type, frameData);
}

Bytes buildIFrameWithLength(unsigned lengthField, uint8_t type, const Bytes& frameData) {
    // Nine bits of length, three reserved, four of type.
    Bytes out{static_cast<uint8_t>((lengthField >> 1) & 0xFF),
              static_cast<uint8_t>(((lengthField & 1) << 7) | (type & 0x0F))};
    out.insert(out.end(), frameData.begin(), frameData.end());
    return out;
}

Bytes buildUplinkHeader(double latitudeDeg, double longitudeDeg, uint8_t slot, uint8_t site) {
    // 23 bits of latitude and 24 of longitude in 360/2^24 degree steps, then the flags.
    const uint32_t lat = angleBits(latitudeDeg, 24) & 0x7FFFFF;
    const uint32_t lon = angleBits(longitudeDeg, 24);
    uint64_t bits = 0;
    bits |= uint64_t(lat) << 41;
    bits |= uint64_t(lon) << 17;
    bits |= uint64_t(1) << 16; // position valid
    bits |= uint64_t(1) << 15; // UTC coupled
    bits |= uint64_t(1) << 13; // application data valid
    bits |= uint64_t(slot & 0x1F) << 8;
    bits |= uint64_t(site & 0x0F) << 4;
    Bytes out(gdl90::kUplinkHeaderSize);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    return out;
}

Bytes buildUplinkMessage(uint32_t timeOfReception, const Bytes& header,
                         const std::vector<Bytes>& frames) {
    Bytes out(gdl90::kUplinkMessageLength, 0);
    out[0] = gdl90::Uplink;
    out[1] = static_cast<uint8_t>(timeOfReception);
    out[2] = static_cast<uint8_t>(timeOfReception >> 8);
    out[3] = static_cast<uint8_t>(timeOfReception >> 16);
    for (std::size_t i = 0; i < gdl90::kUplinkHeaderSize && i < header.size(); ++i)
        out[gdl90::kUplinkPayloadOffset + i] = header[i];
    std::size_t at = gdl90::kUplinkPayloadOffset + gdl90::kUplinkHeaderSize;
    for (const Bytes& f : frames) {
        if (f.size() > gdl90::kUplinkMessageLength - at)
            continue;
        std::copy(f.begin(), f.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += f.size();
    }
    return out;
}

void GroundStation::queue(Bytes frame, bool cycle) {
    // An empty frame stands for one longer than 511 bytes of frame data.
    if (frame.empty() || frame.size() > gdl90::kUplinkFrameSpace ||
        pending_.size() >= kMaxPendingFrames) {
        ++dropped_;
        return;
    }
    cycleFrames_ += cycle ? 1 : 0;
    pending_.push_back({std::move(frame), cycle});
}

void GroundStation::queueCycle(const QDateTime& utc) {
    ++cycles_;
    const QDateTime u = utc.toUTC();
    const auto hours = static_cast<uint8_t>(u.time().hour());
    const auto minutes = static_cast<uint8_t>(u.time().minute());
    const auto month = static_cast<uint8_t>(u.date().month());
    const auto day = static_cast<uint8_t>(u.date().day());

    const std::vector<TextReport> texts = textReports(utc);
    const std::vector<SuaReport> suas = suaReports(utc);
    std::size_t sua = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        FisbProduct p;
        p.productId = gdl90::GenericText;
        p.hours = hours;
        p.minutes = minutes;
        p.data = encodeDLAC(texts[i].text(), true);
        queue(buildIFrame(0, buildApdu(p)), true);
        // Airspace records go between the texts, every other one with month and day.
        if (i % 2 == 1 && sua < suas.size()) {
            FisbProduct s;
            s.productId = gdl90::SUAStatus;
            s.timeOption = sua % 2 == 0 ? 0 : 2;
            s.month = month;
            s.day = day;
            s.hours = hours;
            s.minutes = minutes;
            s.data = suaProduct(suas[sua++]);
            queue(buildIFrame(0, buildApdu(s)), true);
        }
        if (i == 4) {
            // Something that is not an APDU: a receiver steps over it.
            Bytes filler(24);
            for (std::size_t k = 0; k < filler.size(); ++k)
                filler[k] = static_cast<uint8_t>(0xA5 ^ (k * 7));
            queue(buildIFrame(kOtherFrameType, filler), true);
        }
    }

    // The long report in three segments: 2, 3, 2 again, then 1 completes it.
    const Bytes data = encodeDLAC(segmentedTextReport(utc).text(), true);
    const std::size_t third = (data.size() + 2) / 3;
    Bytes segments[3];
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t from = std::min(data.size(), k * third);
        const std::size_t to = std::min(data.size(), from + third);
        segments[k].assign(data.begin() + static_cast<std::ptrdiff_t>(from),
                           data.begin() + static_cast<std::ptrdiff_t>(to));
    }
    for (uint16_t n : {2, 3, 2, 1})
        queue(buildIFrame(0, buildSegmentApdu(gdl90::GenericText, month, day, hours, minutes,
                                              kSegmentedFileId, 3, n, segments[n - 1])),
              true);
}

Bytes GroundStation::nextUplink(uint64_t uplinkIndex, qint64 elapsedMs, double ownLatitudeDeg,
                                double ownLongitudeDeg, const QDateTime& utc) {
    for (const FisbProduct& p :
         source_(uplinkIndex, elapsedMs, ownLatitudeDeg, ownLongitudeDeg, utc)) {
        if (p.timeOption != 0 && p.timeOption != 2) {
            qWarning("product %u with time option %d not sent", p.productId, p.timeOption);
            ++dropped_;
            continue;
        }
        const Bytes frame = buildIFrame(0, buildApdu(p));
        if (frame.empty() || frame.size() > gdl90::kUplinkFrameSpace)
            qWarning("product %u of %zu bytes does not fit an uplink; not sent", p.productId,
                     p.data.size());
        queue(frame, false);
    }
    // The next cycle starts once the last one has been sent.
    if (cycleFrames_ == 0)
        queueCycle(utc);

    std::vector<Bytes> frames;
    std::size_t used = 0;
    while (!pending_.empty() && used + pending_.front().bytes.size() <= gdl90::kUplinkFrameSpace) {
        used += pending_.front().bytes.size();
        cycleFrames_ -= pending_.front().cycle ? 1 : 0;
        frames.push_back(std::move(pending_.front().bytes));
        pending_.pop_front();
    }
    // Time of reception in 80 ns steps within the second.
    const auto tor = static_cast<uint32_t>((utc.time().msec() * 12500) & 0xFFFFFF);
    return buildUplinkMessage(tor,
                              buildUplinkHeader(kStationLatitudeDeg, kStationLongitudeDeg,
                                                static_cast<uint8_t>(uplinkIndex % 32), 3),
                              frames);
}

} // namespace sim
