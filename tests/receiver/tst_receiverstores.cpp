// The application receiver's stores for the weather page: the latest text of each kind per
// station, newest first and bounded, and the overlay shapes its callbacks report, bounded.
#include "gdl90base.h"
#include "latesttexts.h"
#include "overlaystore.h"

#include <QtTest>

#include <string>

// Each slot builds its own store or receiver and gives it fixed times, so no test depends on
// another or on the real clock.
class TestReceiverStores : public QObject {
    Q_OBJECT
private slots:
    void latestTextPerKindAndStation() {
        TimeMs now = 1000;
        // The store asks this lambda for the time when a text arrives. It holds now by reference,
        // so the assignments below move the clock without any waiting.
        LatestTexts texts([&] { return now; });
        std::string kbfi = "KBFI", ksea = "KSEA";
        texts.HandleMETAR(kbfi, "METAR KBFI 1 old");
        now = 2000;
        texts.HandleTAF(kbfi, "TAF KBFI");
        now = 3000;
        texts.HandleMETAR(ksea, "METAR KSEA");
        now = 4000;
        texts.HandleMETAR(kbfi, "METAR KBFI 2 new");
        const std::vector<StationText> list = texts.Copy();
        QCOMPARE(int(list.size()), 3);
        // Newest first; the later METAR of KBFI replaced the first and moved to the top.
        QCOMPARE(QString::fromStdString(list[0].text), QString("METAR KBFI 2 new"));
        QCOMPARE(list[0].received, TimeMs(4000));
        QCOMPARE(QString::fromStdString(list[1].station), QString("KSEA"));
        QVERIFY(list[2].kind == WeatherTextKind::TAF);
    }

    void textsAreBounded() {
        LatestTexts texts([] { return TimeMs(1); });
        const int extra = 25;
        // Each station name is new, so nothing is replaced and the store has to drop texts from
        // the old end: with 25 too many, S0 to S24 go and S25 is the last one left.
        for (int i = 0; i < int(LatestTexts::kMaxTexts) + extra; ++i) {
            std::string station = "S" + std::to_string(i);
            texts.HandleMETAR(station, "METAR");
        }
        QCOMPARE(texts.Count(), LatestTexts::kMaxTexts);
        const std::vector<StationText> list = texts.Copy();
        // The oldest stations went; the newest stayed.
        QCOMPARE(QString::fromStdString(list.front().station),
                 QString("S%1").arg(LatestTexts::kMaxTexts + extra - 1));
        QCOMPARE(QString::fromStdString(list.back().station), QString("S%1").arg(extra));
        const std::string longText(LatestTexts::kMaxTextBytes * 3, 'X');
        std::string station = "LONG";
        // The text is three times the limit and must be cut to exactly kMaxTextBytes, not refused.
        // It is the newest, so it stands at the front although the store was already full.
        texts.HandlePIREP(station, longText.c_str());
        QCOMPARE(texts.Copy().front().text.size(), LatestTexts::kMaxTextBytes);
    }

    void overlayCallbacksStoreShapes() {
        CGDL90 gdl(0);
        gdl.SetClock([] { return TimeMs(5000); });
        QDateTime start = QDateTime::fromSecsSinceEpoch(1000), end;
        LatLonAlt v;
        gdl.BeginTFRData(7, start, end, 0, 1);
        for (int i = 0; i < 4; ++i) {
            v.lat = 47.0f + float(i) * 0.1f;
            v.lon = -122.0f;
            gdl.AddTFRVertex(7, &v);
        }
        gdl.EndTFRData(7);
        LatLonAltExt bottom, top;
        bottom.radius = 3;
        // The last two arguments come back below as kind 1 and polygon false. This shape takes
        // prisms, and the bottom, with radius 3, is the first of the stored pair.
        gdl.BeginAirspaceData(9, start, end, 1, 0);
        gdl.AddAirspacePrismVertexes(9, &bottom, &top, 0);
        gdl.EndAirspaceData(9);
        // A repeat of id 7 with fewer vertices replaces the first.
        gdl.BeginTFRData(7, start, end, 0, 1);
        gdl.AddTFRVertex(7, &v);
        gdl.EndTFRData(7);
        // A shape whose End never came is not stored.
        gdl.BeginAirspaceData(11, start, end, 0, 1);
        gdl.AddAirspaceVertex(11, &v);

        const std::vector<OverlayShape> shapes = gdl.overlays.Copy();
        QCOMPARE(int(shapes.size()), 2);
        // Id 7 was sent again after 9 and still comes first, now with the one vertex of its second
        // sending. A repeated weather text, by contrast, moves to the top.
        QCOMPARE(shapes[0].id, 7u);
        QVERIFY(shapes[0].tfr);
        QCOMPARE(int(shapes[0].vertices.size()), 1);
        QCOMPARE(shapes[0].received, TimeMs(5000));
        QCOMPARE(shapes[1].id, 9u);
        QVERIFY(!shapes[1].tfr && !shapes[1].polygon);
        QCOMPARE(shapes[1].kind, 1);
        QCOMPARE(double(shapes[1].prisms.at(0).first.radius), 3.0);
    }

    void overlaysAreBounded() {
        OverlayStore store;
        LatLonAlt v;
        const unsigned total = unsigned(OverlayStore::kMaxShapes) + 10;
        for (unsigned id = 1; id <= total; ++id) {
            store.Begin(id, false, QDateTime(), QDateTime(), 0, true, id);
            // Five vertices more than a shape may hold: the surplus is dropped, and End still
            // stores the shape with kMaxItems of them.
            for (unsigned k = 0; k < OverlayStore::kMaxItems + 5; ++k)
                store.AddVertex(id, v);
            store.End(id);
        }
        QCOMPARE(store.Count(), OverlayStore::kMaxShapes);
        const std::vector<OverlayShape> shapes = store.Copy();
        QCOMPARE(shapes.front().id, 11u); // the ten first went
        QCOMPARE(shapes.back().id, total);
        QCOMPARE(shapes.back().vertices.size(), OverlayStore::kMaxItems);
    }
};

QTEST_GUILESS_MAIN(TestReceiverStores)
#include "tst_receiverstores.moc"
