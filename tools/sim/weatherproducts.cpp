// The ground station's graphical products: a storm cell of regional NEXRAD blocks drifting east
// near the start point, bitmaps clearing the blocks it has left, CONUS blocks, and overlay
// products (a TFR, an airspace prism, an AIRMET, a SIGMET) and NOTAM texts, built from the
// product layouts.
#include "weatherproducts.h"

#include "fisbtexts.h"
#include "flightpaths.h"
#include "gdl90protocol.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace sim {

namespace {

constexpr double kRingDeg = 4.0 / 60.0;    // latitude of a regional block
constexpr double kColumnDeg = 48.0 / 60.0; // longitude of a regional block
constexpr double kStormLatDeg = 47.466;
constexpr double kStormStartLonDeg = -123.13;
constexpr double kStormStepDeg = 0.15;
constexpr double kStormHalfLatDeg = 0.11;
constexpr double kStormHalfLonDeg = 0.3;

// Rain intensity 0 to 7 of the storm at `step` at a point.
int StormIntensity(int step, double lat, double lon) {
    const double centreLon = kStormStartLonDeg + kStormStepDeg * step;
    const double dy = (lat - kStormLatDeg) / kStormHalfLatDeg;
    const double dx = (lon - centreLon) / kStormHalfLonDeg;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d >= 1.0)
        return 0;
    return std::min(7, 1 + int((1.0 - d) * 7.0));
}

// West edge in [-180, 180) and north edge of a northern block: a block of any scale has its
// north-west corner at the numbered block's.
void BlockEdges(uint32_t number, double* west, double* north) {
    const uint32_t ring = number / 450;
    const uint32_t column = number % 450;
    *west = column * kColumnDeg;
    if (*west >= 180.0)
        *west -= 360.0;
    *north = (ring + 1) * kRingDeg;
}

void FillBins(int step, uint32_t number, double scale, uint8_t bins[128]) {
    double west = 0, north = 0;
    BlockEdges(number, &west, &north);
    const double binLon = kColumnDeg * scale / 32.0;
    const double binLat = kRingDeg * scale / 4.0;
    for (int i = 0; i < 128; ++i) {
        const int row = i / 32, col = i % 32;
        bins[i] = uint8_t(
            StormIntensity(step, north - (row + 0.5) * binLat, west + (col + 0.5) * binLon));
    }
}

std::set<uint32_t> RainBlocks(int step) {
    std::set<uint32_t> out;
    for (const StormBlock& b : stormPicture(step))
        out.insert(b.number);
    return out;
}

using Bytes = std::vector<uint8_t>;

// Product header of an overlay product: record format, version 2, the record count.
Bytes OverlayHeader(int format, int records) {
    return {uint8_t((format << 4) | 2), uint8_t(records << 4), 0, 0, 0, 0};
}

void PutVertex(Bytes& out, double lat, double lon, int altHundreds) {
    const uint32_t x = overlayCoordinate19(lon), y = overlayCoordinate19(lat);
    const uint32_t a = uint32_t(altHundreds) & 0x3FF;
    out.push_back(uint8_t(x >> 11));
    out.push_back(uint8_t(x >> 3));
    out.push_back(uint8_t(((x & 7) << 5) | (y >> 14)));
    out.push_back(uint8_t(y >> 6));
    out.push_back(uint8_t(((y & 0x3F) << 2) | (a >> 8)));
    out.push_back(uint8_t(a));
}

struct PrismEnd {
    double lat, lon;
    uint32_t alt;    // 7-bit field
    uint32_t radius; // 9-bit field
};

void PutPrism(Bytes& out, const PrismEnd& b, const PrismEnd& t, uint8_t alpha) {
    const uint32_t lonB = overlayCoordinate18(b.lon), latB = overlayCoordinate18(b.lat);
    const uint32_t lonT = overlayCoordinate18(t.lon), latT = overlayCoordinate18(t.lat);
    out.push_back(uint8_t(lonB >> 10));
    out.push_back(uint8_t(lonB >> 2));
    out.push_back(uint8_t(((lonB & 3) << 6) | (latB >> 12)));
    out.push_back(uint8_t(latB >> 4));
    out.push_back(uint8_t(((latB & 0xF) << 4) | (lonT >> 14)));
    out.push_back(uint8_t(lonT >> 6));
    out.push_back(uint8_t(((lonT & 0x3F) << 2) | (latT >> 16)));
    out.push_back(uint8_t(latT >> 8));
    out.push_back(uint8_t(latT));
    out.push_back(uint8_t(((b.alt & 0x7F) << 1) | ((t.alt >> 6) & 1)));
    out.push_back(uint8_t(((t.alt & 0x3F) << 2) | ((b.radius >> 7) & 3)));
    out.push_back(uint8_t(((b.radius & 0x7F) << 1) | ((t.radius >> 8) & 1)));
    out.push_back(uint8_t(t.radius));
    out.push_back(alpha);
}

struct OverlaySpec {
    uint32_t report;
    uint32_t recordId;
    bool tfr;
    int option;        // geometry option
    int applicability; // 0 none, 1 start, 2 end, 3 both
    int format;        // date-time format
};

void PutTime(Bytes& out, int format, const QDateTime& t) {
    const QDate d = t.date();
    const QTime h = t.time();
    if (format == 1)
        out.push_back(uint8_t(d.month()));
    if (format == 1 || format == 2)
        out.push_back(uint8_t(d.day()));
    if (format >= 1) {
        out.push_back(uint8_t(h.hour()));
        out.push_back(uint8_t(h.minute()));
    }
}

// One graphical overlay record with geometry already laid out in `geometry`.
Bytes OverlayRecord(const OverlaySpec& s, const QDateTime& utc, int items, const Bytes& geometry) {
    Bytes r(5, 0);
    r.push_back(0); // object label, a number
    r.push_back(0);
    r.push_back(uint8_t((s.tfr ? 0x80 : 0) | (s.tfr ? 0 : 3))); // element flag, object element
    r.push_back(uint8_t((s.tfr ? 14 : 5) << 4));                // object type, status
    r.push_back(uint8_t((s.applicability << 6) | (s.format << 4) | s.option));
    r.push_back(uint8_t((items - 1) & 0x3F));
    const QDateTime start(utc.date(), QTime(utc.time().hour(), 0));
    if (s.applicability & 1)
        PutTime(r, s.format, start);
    if (s.applicability & 2)
        PutTime(r, s.format, start.addSecs(2 * 3600));
    r.insert(r.end(), geometry.begin(), geometry.end());
    const uint32_t length = uint32_t(r.size());
    const uint32_t year = uint32_t(utc.date().year() - 2000) & 0x7F;
    r[0] = uint8_t(length >> 2);
    r[1] = uint8_t(((length & 3) << 6) | ((s.report >> 8) & 0x3F));
    r[2] = uint8_t(s.report);
    r[3] = uint8_t(year << 1);
    r[4] = uint8_t((s.recordId & 0x0F) << 1);
    return r;
}

Bytes Polygon(double lat, double lon, double radiusDeg, int corners, int altHundreds) {
    Bytes g;
    for (int i = 0; i < corners; ++i) {
        const double a = 2 * gdl90::kPi * i / corners;
        PutVertex(g, lat + radiusDeg * std::cos(a), lon + radiusDeg * 1.5 * std::sin(a),
                  altHundreds);
    }
    return g;
}

FisbProduct Product(uint16_t id, const QDateTime& utc, Bytes data) {
    FisbProduct p;
    p.productId = id;
    p.hours = uint8_t(utc.time().hour());
    p.minutes = uint8_t(utc.time().minute());
    p.data = std::move(data);
    return p;
}

Bytes TextRecord(uint32_t report, const std::string& text) {
    Bytes r{0, 0, uint8_t(report >> 6), uint8_t((report & 0x3F) << 2), 0};
    const Bytes dlac = encodeDLAC(text, false);
    r.insert(r.end(), dlac.begin(), dlac.end());
    r[0] = uint8_t(r.size() >> 8);
    r[1] = uint8_t(r.size());
    return r;
}

} // namespace

int stormStep(qint64 elapsedMs) {
    return int((elapsedMs < 0 ? 0 : elapsedMs) / kStormStepMs % kStormSteps);
}

std::vector<StormBlock> stormPicture(int step) {
    step = ((step % kStormSteps) + kStormSteps) % kStormSteps;
    std::vector<StormBlock> out;
    for (int ring = kStormFirstRing; ring < kStormFirstRing + kStormRings; ++ring)
        for (int col = kStormFirstColumn; col < kStormFirstColumn + kStormColumns; ++col) {
            StormBlock b;
            b.number = uint32_t(ring * 450 + col);
            FillBins(step, b.number, 1.0, b.bins);
            if (std::any_of(b.bins, b.bins + 128, [](uint8_t v) { return v != 0; }))
                out.push_back(b);
        }
    return out;
}

std::vector<uint8_t> nexradRunLengthProduct(uint32_t blockNumber, const uint8_t bins[128],
                                            int scaleFactor) {
    Bytes p{uint8_t(0x80 | ((scaleFactor & 3) << 4) | ((blockNumber >> 16) & 0x0F)),
            uint8_t(blockNumber >> 8), uint8_t(blockNumber)};
    for (int i = 0; i < 128;) {
        int run = 1;
        while (i + run < 128 && run < 32 && bins[i + run] == bins[i])
            ++run;
        p.push_back(uint8_t(((run - 1) << 3) | (bins[i] & 7)));
        i += run;
    }
    return p;
}

std::vector<uint8_t> nexradBitmapProduct(uint32_t reference, uint8_t bits) {
    return {uint8_t((reference >> 16) & 0x0F), uint8_t(reference >> 8), uint8_t(reference),
            uint8_t((bits & 0x0F) << 4)};
}

uint32_t overlayCoordinate19(double degrees) {
    const double k = 360.0 / 524288.0;
    if (degrees < 0)
        degrees += 360.0;
    return uint32_t(std::lround(degrees / k)) & 0x7FFFF;
}

uint32_t overlayCoordinate18(double degrees) {
    const double k = 360.0 / 262144.0;
    if (degrees < 0)
        degrees += 360.0;
    return uint32_t(std::lround(degrees / k)) & 0x3FFFF;
}

std::vector<FisbProduct> weatherProducts(uint64_t uplinkIndex, qint64 elapsedMs, double, double,
                                         const QDateTime& utc) {
    const int step = stormStep(elapsedMs);
    const uint64_t slot = uplinkIndex % kWeatherCycle;
    const double lat0 = kStartLatitudeDeg, lon0 = kStartLongitudeDeg;
    std::vector<FisbProduct> out;
    if (slot < uint64_t(kStormRings)) {
        // One ring of the storm.
        const int ring = kStormFirstRing + int(slot);
        for (const StormBlock& b : stormPicture(step))
            if (int(b.number / 450) == ring)
                out.push_back(Product(63, utc, nexradRunLengthProduct(b.number, b.bins)));
    } else if (slot == 4) {
        // The blocks the storm has left: each bitmap is an empty block that also names the
        // following four blocks on its ring that are empty.
        std::set<uint32_t> clear = RainBlocks(step - 1);
        for (uint32_t n : RainBlocks(step - 2))
            clear.insert(n);
        for (uint32_t n : RainBlocks(step))
            clear.erase(n);
        while (!clear.empty()) {
            const uint32_t reference = *clear.begin();
            clear.erase(clear.begin());
            uint8_t bits = 0;
            for (uint32_t i = 1; i <= 4 && reference % 450 + i < 450; ++i)
                if (clear.erase(reference + i))
                    bits |= uint8_t(1 << (i - 1));
            out.push_back(Product(63, utc, nexradBitmapProduct(reference, bits)));
        }
    } else if (slot == 5) {
        // CONUS blocks at scale 1 (five regional rings high, hanging south from ring 713's and
        // 708's north edge: 47.27 to 47.6 and 46.93 to 47.27 N) and one at scale 2, which a
        // receiver drops.
        uint8_t bins[128];
        for (uint32_t number : {713u * 450 + 295, 708u * 450 + 295}) {
            FillBins(step, number, 5.0, bins);
            out.push_back(Product(64, utc, nexradRunLengthProduct(number, bins, 1)));
        }
        FillBins(step, 713u * 450 + 300, 5.0, bins);
        out.push_back(Product(64, utc, nexradRunLengthProduct(713u * 450 + 300, bins, 2)));
    } else if (slot == 7) {
        // A TFR over a point north-east of the start, with start and end in format 1.
        Bytes p = OverlayHeader(8, 1);
        const Bytes r = OverlayRecord({1234, 1, true, 3, 3, 1}, utc, 5,
                                      Polygon(lat0 + 0.05, lon0 + 0.1, 0.05, 5, 30));
        p.insert(p.end(), r.begin(), r.end());
        out.push_back(Product(8, utc, p));
    } else if (slot == 9) {
        // An airspace prism in an AIRMET product, without times.
        Bytes g;
        PutPrism(g, {lat0 - 0.05, lon0 - 0.1, 0, 25}, {lat0 - 0.05, lon0 - 0.1, 36, 25}, 0);
        Bytes p = OverlayHeader(8, 1);
        const Bytes r = OverlayRecord({2001, 2, false, 7, 0, 0}, utc, 1, g);
        p.insert(p.end(), r.begin(), r.end());
        out.push_back(Product(11, utc, p));
    } else if (slot == 11) {
        // An AIRMET area above the ground, valid from the hour (format 2).
        Bytes p = OverlayHeader(8, 1);
        const Bytes r = OverlayRecord({2002, 3, false, 4, 1, 2}, utc, 4,
                                      Polygon(lat0 + 0.2, lon0 - 0.3, 0.15, 4, 80));
        p.insert(p.end(), r.begin(), r.end());
        out.push_back(Product(11, utc, p));
    } else if (slot == 13) {
        // A SIGMET area ending two hours after the hour (format 3).
        Bytes p = OverlayHeader(8, 1);
        const Bytes r = OverlayRecord({3001, 1, false, 3, 2, 3}, utc, 4,
                                      Polygon(lat0 - 0.3, lon0 + 0.4, 0.2, 4, 350));
        p.insert(p.end(), r.begin(), r.end());
        out.push_back(Product(12, utc, p));
    } else if (slot == 15) {
        // NOTAM texts; the first has the form that goes to the text handler.
        Bytes p = OverlayHeader(2, 2);
        for (const Bytes& r : {TextRecord(4001, "NOTAM-D KBFI. TWY A CLSD"),
                               TextRecord(4002, "NOTAM-FDC 6/4321 ZSE WA SEATTLE RWY 16L ILS OTS")})
            p.insert(p.end(), r.begin(), r.end());
        out.push_back(Product(8, utc, p));
    }
    return out;
}

} // namespace sim
