// The simulated ground station's graphical products, decoded with the receiver's own decoders:
// the storm cell near the start point drifting east with the blocks it leaves cleared, the CONUS
// blocks, the overlays and NOTAM texts, and the byte budget per uplink.
#include "flightpaths.h"
#include "groundstation.h"
#include "weatherproducts.h"

#include "gdl90base.h"

#include <QtTest>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

// Passed unchanged to every call, whatever the elapsed time, so the hour and minute the tests
// expect stay 14 and 20 even after the storm has run its course.
const QDateTime kUtc(QDate(2026, 3, 17), QTime(14, 20), Qt::UTC);

// Keeps every overlay callback as text.
class Recorder : public CGDL90Base, public GDL90TextHandler {
public:
    Recorder() : CGDL90Base(this, 0) {}
    // Called here and not left to the base: once this body ends, the maps below are destroyed and
    // virtual calls no longer reach the overrides.
    ~Recorder() override { StopThreads(); }
    struct Overlay {
        std::string begin; // "TFR" or "Airspace <type>"
        bool polygon = false, agl = false;
        QDateTime start, end;
        std::vector<LatLonAlt> vertices;
        std::vector<std::pair<LatLonAltExt, LatLonAltExt>> prisms;
        bool ended = false;
    };
    // Keyed by the id the decoder passes. The Add and End callbacks use operator[], so one
    // arriving without its Begin would create an entry with an empty begin text and show up in the
    // size check.
    std::map<unsigned, Overlay> overlays;
    std::vector<std::string> notams;

    void BeginTFRData(unsigned id, QDateTime& s, QDateTime& e, int agl, int poly) override {
        // The whole entry is replaced, so an overlay sent again starts with empty vertex and prism
        // lists. Appending to the old ones would break the exact vertex counts the tests compare.
        overlays[id] = {"TFR", poly == 1, agl == 1, s, e, {}, {}, false};
    }
    void AddTFRPrismVertexes(unsigned id, const LatLonAltExt* b, const LatLonAltExt* t,
                             unsigned char) override {
        overlays[id].prisms.emplace_back(*b, *t);
    }
    void AddTFRVertex(unsigned id, const LatLonAlt* v) override {
        overlays[id].vertices.push_back(*v);
    }
    void EndTFRData(unsigned id) override { overlays[id].ended = true; }
    void BeginAirspaceData(unsigned id, QDateTime& s, QDateTime& e, int type, int poly) override {
        // This callback carries no AGL flag, so agl is set to false and says nothing about the
        // airspace's real altitude reference.
        overlays[id] = {"Airspace " + std::to_string(type), poly == 1, false, s, e, {}, {}, false};
    }
    void AddAirspacePrismVertexes(unsigned id, const LatLonAltExt* b, const LatLonAltExt* t,
                                  unsigned char) override {
        overlays[id].prisms.emplace_back(*b, *t);
    }
    void AddAirspaceVertex(unsigned id, const LatLonAlt* v) override {
        overlays[id].vertices.push_back(*v);
    }
    void EndAirspaceData(unsigned id) override { overlays[id].ended = true; }
    void HandleMETAR(std::string&, const char*) override {}
    void HandleTAF(std::string&, const char*) override {}
    void HandleWINDS(std::string&, const char*) override {}
    void HandlePIREP(std::string&, const char*) override {}
    void HandleNOTAM(std::string& code, const char*) override { notams.push_back(code); }

    // One product into its decoder; NEXRAD blocks are decoded at once.
    void Take(sim::FisbProduct p) {
        if (p.productId == 63 || p.productId == 64) {
            p.productId == 63
                ? DecodeNEXRAD(p.data.data(), unsigned(p.data.size()), p.hours, p.minutes)
                : DecodeCONUSNEXRAD(p.data.data(), unsigned(p.data.size()), p.hours, p.minutes);
            // The decode calls leave blocks in a queue, which is drained here on the calling
            // thread, so the records are complete when Take returns. The callback answers true at
            // once and ignores its argument. The loop ends only on an empty queue.
            unsigned idle = 0;
            const bool conus = p.productId == 64;
            while (!(conus ? conusBlocks : regionalBlocks).empty())
                NEXRADLoopStep(conus, idle, [](unsigned long) { return true; });
        } else {
            DecodeAerodromeAirspacePayload(p.data.data(), int(p.data.size()), p.productId);
        }
    }
};

// Runs one whole cycle of uplinks at the given time into the receiver.
void Cycle(Recorder& r, qint64 elapsedMs) {
    // Every uplink of the cycle gets the same elapsed time, so the storm cannot move to its next
    // step halfway through and leave a mix of two pictures.
    for (uint64_t i = 0; i < sim::kWeatherCycle; ++i)
        for (sim::FisbProduct& p : sim::weatherProducts(i, elapsedMs, 0, 0, kUtc))
            r.Take(std::move(p));
}

// Numbers of the blocks with at least one non-zero bin. A cleared block may still have a record,
// so being present in the map does not count as rain.
std::set<int> RainRecords(const Recorder& r) {
    std::set<int> out;
    for (const auto& e : r.regionalNexrad)
        if (!e.second->emptyElement)
            for (int i = 0; i < 128; ++i)
                if (e.second->bins[i]) {
                    out.insert(e.first);
                    break;
                }
    return out;
}

// Intensity-weighted centre of the rain, from the records' own geometry (row 0 on the north
// edge, columns west to east).
void RainCentre(const Recorder& r, double* lat, double* lon) {
    double w = 0, sy = 0, sx = 0;
    for (const auto& e : r.regionalNexrad) {
        const NEXRADDecodedData& d = *e.second;
        if (d.emptyElement)
            continue;
        // The 128 bins are 4 rows of 32 columns, and the 0.5 picks the middle of a bin. Bin 37 is
        // row 1, column 5: 1.5/4 of the height down from latOuter and 5.5/32 of the width east of
        // lonWest.
        for (int i = 0; i < 128; ++i) {
            const double v = d.bins[i];
            sy += v * (d.latOuter - (i / 32 + 0.5) * (d.latOuter - d.latInner) / 4);
            sx += v * (d.lonWest + (i % 32 + 0.5) * (d.lonEast - d.lonWest) / 32);
            w += v;
        }
    }
    *lat = sy / w;
    *lon = sx / w;
}

} // namespace

class TestWeatherProducts : public QObject {
    Q_OBJECT
private slots:
    void stormDriftsEastNearTheStart() {
        // One receiver is kept for all steps. A fresh one each time would hold no old rain and
        // could not show that left blocks are cleared.
        Recorder r;
        double previousLon = -1e9;
        for (int step = 0; step < sim::kStormSteps; ++step) {
            // The extra 1000 ms lands inside the step, not on its boundary.
            Cycle(r, step * sim::kStormStepMs + 1000);
            // Only the blocks the storm covers now hold rain: the bitmaps cleared the rest.
            std::set<int> expected;
            for (const sim::StormBlock& b : sim::stormPicture(step))
                expected.insert(int(b.number));
            // Equality of the sets catches both a covered block without rain and an old block
            // still holding some.
            QCOMPARE(RainRecords(r), expected);
            double lat = 0, lon = 0;
            RainCentre(r, &lat, &lon);
            QVERIFY2(std::fabs(lat - sim::kStartLatitudeDeg) < 0.1,
                     qPrintable(QString::number(lat)));
            QVERIFY2(std::fabs(lon - sim::kStartLongitudeDeg) < 1.0,
                     qPrintable(QString::number(lon)));
            if (step > 0)
                QVERIFY2(lon > previousLon + 0.1,
                         qPrintable(QString("%1 then %2").arg(previousLon).arg(lon)));
            previousLon = lon;
        }
        // The cell starts over in the west; the east end is cleared.
        Cycle(r, sim::kStormSteps * sim::kStormStepMs + 1000);
        std::set<int> first;
        for (const sim::StormBlock& b : sim::stormPicture(0))
            first.insert(int(b.number));
        QCOMPARE(RainRecords(r), first);
        QCOMPARE(int(r.regionalNexradHour), 14);
        QCOMPARE(int(r.regionalNexradMinute), 20);
    }

    void conusBlocks() {
        Recorder r;
        Cycle(r, 1000);
        std::vector<int> numbers;
        for (const auto& e : r.conusNexrad)
            numbers.push_back(e.first);
        // Two at scale 1; the one at scale 2 is dropped.
        QCOMPARE(numbers, (std::vector<int>{708 * 450 + 295, 713 * 450 + 295}));
        const NEXRADDecodedData& d = *r.conusNexrad.at(713 * 450 + 295);
        QVERIFY(d.latInner < sim::kStartLatitudeDeg && d.latOuter > sim::kStartLatitudeDeg);
        QVERIFY(d.lonWest < sim::kStartLongitudeDeg && d.lonEast > sim::kStartLongitudeDeg);
        QVERIFY(std::any_of(d.bins, d.bins + 128, [](unsigned char v) { return v > 0; }));
    }

    void overlaysAndTexts() {
        Recorder r;
        Cycle(r, 1000);
        QCOMPARE(r.overlays.size(), size_t(4));
        // Tests a box, not a circle: both offsets are in degrees from the start point, with the
        // same margin for each.
        auto near = [](const LatLonAlt& v, double dLat, double dLon, double within) {
            return std::fabs(v.lat - (sim::kStartLatitudeDeg + dLat)) < within &&
                   std::fabs(v.lon - (sim::kStartLongitudeDeg + dLon)) < within;
        };
        // The key holds the report number in the low 24 bits and a second value above them, here
        // 16778450. Using at() makes a missing overlay throw instead of adding an empty one.
        const Recorder::Overlay& tfr = r.overlays.at(1234 + (1u << 24));
        QCOMPARE(tfr.begin, std::string("TFR"));
        QVERIFY(tfr.polygon && !tfr.agl && tfr.ended);
        QCOMPARE(tfr.vertices.size(), size_t(5));
        for (const LatLonAlt& v : tfr.vertices) {
            // Allows latitude offsets from -0.04 to 0.14 and longitude offsets from 0.01 to 0.19.
            QVERIFY(near(v, 0.05, 0.1, 0.09));
            QCOMPARE(v.alt, 3000);
        }
        // Built without Qt::UTC, so these are local times. QDateTime compares instants, so outside
        // a UTC zone the decoded values must be local too.
        QCOMPARE(tfr.start, QDateTime(QDate(2026, 3, 17), QTime(14, 0)));
        QCOMPARE(tfr.end, QDateTime(QDate(2026, 3, 17), QTime(16, 0)));

        const Recorder::Overlay& prism = r.overlays.at(2001 + (2u << 24));
        QCOMPARE(prism.begin, std::string("Airspace 0"));
        QVERIFY(!prism.polygon && prism.start.isNull() && prism.end.isNull());
        QCOMPARE(prism.prisms.size(), size_t(1));
        const LatLonAltExt& bottom = prism.prisms[0].first;
        const LatLonAltExt& top = prism.prisms[0].second;
        QVERIFY(std::fabs(bottom.lat - (sim::kStartLatitudeDeg - 0.05)) < 0.002);
        QVERIFY(std::fabs(bottom.lon - (sim::kStartLongitudeDeg - 0.1)) < 0.002);
        QCOMPARE(bottom.alt, 0);
        QCOMPARE(top.alt, 18000);
        QCOMPARE(top.radius, 5.0f);

        const Recorder::Overlay& airmet = r.overlays.at(2002 + (3u << 24));
        QCOMPARE(airmet.begin, std::string("Airspace 0"));
        // This overlay has a start and no end, and the next one an end and no start, so each open
        // side must arrive as a null QDateTime.
        QVERIFY(airmet.polygon && airmet.end.isNull() && airmet.vertices.size() == 4);
        QCOMPARE(airmet.start.time(), QTime(14, 0));
        QCOMPARE(airmet.start.date().day(), 17);
        const Recorder::Overlay& sigmet = r.overlays.at(3001 + (1u << 24));
        QCOMPARE(sigmet.begin, std::string("Airspace 1"));
        QVERIFY(sigmet.start.isNull() && sigmet.end.time() == QTime(16, 0));
        QCOMPARE(sigmet.vertices.size(), size_t(4));
        QCOMPARE(sigmet.vertices[0].alt, 35000);

        QCOMPARE(r.notams, std::vector<std::string>{"KBFI"});
        QCOMPARE(r.overlayTexts.size(), size_t(2));
        QCOMPARE(r.overlayTexts.at(4001), std::string("NOTAM-D KBFI. TWY A CLSD"));
    }

    // Under 300 product bytes an uplink on average, and every uplink's products fit one frame.
    void byteBudget() {
        size_t total = 0;
        const uint64_t uplinks = 4 * 180; // three minutes, the storm's whole run
        // Here time advances 250 ms per uplink, so 720 uplinks cover 180 seconds. An uplink
        // without products adds nothing but still counts in the average.
        for (uint64_t i = 0; i < uplinks; ++i) {
            size_t inUplink = 0;
            for (const sim::FisbProduct& p : sim::weatherProducts(i, qint64(i) * 250, 0, 0, kUtc))
                inUplink += sim::buildApdu(p).size() + 2;
            QVERIFY2(inUplink <= gdl90::kUplinkFrameSpace, qPrintable(QString::number(inUplink)));
            total += inUplink;
        }
        // The integer division drops the remainder, yet the limit stays exact: it passes only
        // while total is below 720 * 300 = 216000.
        QVERIFY2(total / uplinks < 300, qPrintable(QString::number(total / uplinks)));
        // Without this, a generator that returned no products would meet both limits above.
        QVERIFY(total > 0);
    }
};

QTEST_GUILESS_MAIN(TestWeatherProducts)
#include "tst_weatherproducts.moc"
