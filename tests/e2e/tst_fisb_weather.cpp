// vextral-sim's FIS-B ground station heard by gdl90-inspect on loopback: the storm's NEXRAD
// blocks decoded where the simulator put them, the CONUS blocks at scale 1 only, every overlay
// reported exactly as the receiver decodes the simulator's products, the NOTAM text, and a PNG
// whose rain pixels lie on the decoded bins of their colour.
#include "fisbevents.h"
#include "groundstation.h"
#include "inspectprocess.h"
#include "nexradpng.h"
#include "weatherproducts.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const QString kTool = QStringLiteral(VEXTRAL_BIN_DIR "/gdl90-inspect");
// The storm blocks must carry this hour, 14; the 8 s run stays well inside it.
const QDateTime kUtc(QDate(2026, 3, 17), QTime(14, 20), Qt::UTC);

// One decoded block: latOuter is its northern edge, and bins holds one digit per bin, 4 rows of
// 32, from the north row down and from west to east.
struct PictureBlock {
    bool empty;
    double latOuter, latInner, lonWest, lonEast;
    QString bins;
};

// The block numbers are dropped, since the lookup goes by position alone.
std::vector<PictureBlock> Blocks(const QJsonObject& picture) {
    std::vector<PictureBlock> out;
    for (const QString& key : picture.keys()) {
        const QJsonObject b = picture[key].toObject();
        out.push_back({b["emptyElement"].toInt() != 0, b["latOuter"].toDouble(),
                       b["latInner"].toDouble(), b["lonWest"].toDouble(), b["lonEast"].toDouble(),
                       b["bins"].toString()});
    }
    return out;
}

// The intensity the picture shows at a position: regional blocks over CONUS ones.
int LevelAt(const std::vector<PictureBlock>& regional, const std::vector<PictureBlock>& conus,
            double lat, double lon) {
    // The first block that contains the position decides, so a CONUS block shows only where no
    // regional block lies.
    for (const std::vector<PictureBlock>* set : {&regional, &conus})
        for (const PictureBlock& b : *set) {
            if (lat > b.latOuter || lat < b.latInner || lon < b.lonWest || lon > b.lonEast)
                continue;
            // An empty block still covers its area: it answers 0 and does not let the search go on
            // to the CONUS blocks.
            if (b.empty)
                return 0;
            // From 48.4 down to 48.0, latitude 48.15 is 2.5 quarters down and falls in row 2. A
            // position right on the southern or eastern edge would give row 4 or column 32, hence
            // the limits.
            const int row = std::min(3, int((b.latOuter - lat) / (b.latOuter - b.latInner) * 4));
            const int col = std::min(31, int((lon - b.lonWest) / (b.lonEast - b.lonWest) * 32));
            return b.bins[row * 32 + col].digitValue();
        }
    return 0;
}

// The overlay lines the receiver gives for the simulator's overlay products of one cycle, one
// string per overlay (its lines joined).
QSet<QString> ExpectedOverlays() {
    // The products go straight into a receiver here, without the link. Both sides thus use the
    // same decoding, and the comparison shows that the link and the tool neither lose nor change
    // an overlay.
    QSet<QString> out;
    inspect::InspectReceiver r(nullptr, 0);
    QString current;
    r.overlayLines = [&](const std::string& line) {
        current += QString::fromStdString(line) + "\n";
        // Lines gather until an End call closes the overlay. A set then keeps one copy of an
        // overlay that recurs in the cycle.
        if (line.find("\"call\":\"End") != std::string::npos) {
            out.insert(current);
            current.clear();
        }
    };
    for (uint64_t i = 0; i < sim::kWeatherCycle; ++i)
        for (sim::FisbProduct& p : sim::weatherProducts(i, 1000, 0, 0, kUtc))
            if (p.productId == 8 || p.productId == 11 || p.productId == 12)
                r.DecodeAerodromeAirspacePayload(p.data.data(), int(p.data.size()), p.productId);
    return out;
}

} // namespace

class FisbWeatherTest : public QObject {
    Q_OBJECT
private slots:
    void weatherFromTheGroundStation() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString png = dir.filePath("nexrad.png");
        QProcess inspect;
        QByteArray err;
        const quint16 port =
            StartListeningInspect(inspect, kTool, {"--events", "--nexrad-png", png}, &err);
        QVERIFY2(port != 0, err.constData());

        const QString failure = RunUnitThenStopInspect(
            inspect, VEXTRAL_SIM_PATH, port,
            {"--scenario", "fisb", "--utc", kUtc.toString(Qt::ISODate), "--duration", "8"});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // Trimming removes the last newline, which would otherwise leave an empty line at the end
        // of the list.
        const QList<QByteArray> lines = inspect.readAllStandardOutput().trimmed().split('\n');
        QJsonObject state;
        QSet<QString> overlays;
        QString current;
        QStringList notams;
        for (const QByteArray& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["type"] == "overlay") {
                // The raw line is kept, not the parsed object, because the expected overlays are
                // the receiver's own text and must match it character for character.
                current += QString::fromUtf8(line) + "\n";
                if (o["call"].toString().startsWith("End")) {
                    overlays.insert(current);
                    current.clear();
                }
            } else if (o["type"] == "text" && o["operation"] == "HandleNOTAM") {
                notams << o["identifier"].toString();
            } else if (o["type"] == "state") {
                state = o;
            }
        }
        QVERIFY(current.isEmpty());             // every Begin has its End
        // Without this count, two empty sets would compare equal and the next check would pass
        // with nothing decoded.
        QCOMPARE(ExpectedOverlays().size(), 4); // TFR, prism, AIRMET, SIGMET
        QCOMPARE(overlays, ExpectedOverlays());
        QVERIFY(notams.contains("KBFI"));
        QCOMPARE(state["overlayTexts"].toObject()["4001"].toString(),
                 QString("NOTAM-D KBFI. TWY A CLSD"));

        // The storm blocks of the first step, exactly; the blocks the cell has not reached
        // hold no rain.
        const QJsonObject regional = state["regionalNexrad"].toObject();
        const std::vector<sim::StormBlock> storm = sim::stormPicture(0);
        QVERIFY(!storm.empty());
        for (const sim::StormBlock& b : storm) {
            const QJsonObject d = regional[QString::number(b.number)].toObject();
            QVERIFY2(!d.isEmpty(), qPrintable(QString::number(b.number)));
            QString bins;
            // Intensity 3 becomes the digit 3, the form in which the state gives its bins.
            for (uint8_t v : b.bins)
                bins += QChar('0' + v);
            QCOMPARE(d["bins"].toString(), bins);
            QCOMPARE(d["emptyElement"].toInt(), 0);
            QCOMPARE(d["hours"].toInt(), 14);
        }
        // The other direction: a decoded block that holds rain must be one of the storm's, so rain
        // in a wrong place fails too.
        for (const QString& key : regional.keys()) {
            const QJsonObject d = regional[key].toObject();
            if (d["emptyElement"].toInt() == 0)
                QVERIFY2(
                    std::any_of(storm.begin(), storm.end(),
                                [&](const sim::StormBlock& b) { return b.number == key.toUInt(); }),
                    qPrintable(key));
        }
        // At least one update per storm block; repeats may raise the number.
        QVERIFY(state["regionalNexradUpdates"].toInt() >= int(storm.size()));
        const QJsonObject conus = state["conusNexrad"].toObject();
        // The numbers are 318895 and 321145. The keys come sorted as text, so the list must stand
        // in this order.
        QCOMPARE(conus.keys(),
                 (QStringList{QString::number(708 * 450 + 295), QString::number(713 * 450 + 295)}));

        // The picture: every rain pixel shows the level of the bin under it (give or take a pixel
        // at bin edges), and the centre of every rain bin of the storm shows its colour.
        QImage image(png);
        QVERIFY(!image.isNull());
        // The PNG carries its own georeference as text: west and north belong to the corner of
        // pixel (left, top), and one scale serves both axes.
        const double west = image.text("west").toDouble(), north = image.text("north").toDouble();
        const double ppd = image.text("pixelsPerDegree").toDouble();
        const int left = image.text("left").toInt(), top = image.text("top").toInt();
        // At least one pixel for each minute of arc.
        QVERIFY(ppd >= 60);
        const std::vector<PictureBlock> rb = Blocks(regional), cb = Blocks(conus);
        // Finds the level by exact colour, with the alpha bits masked off. Any other colour, such
        // as background, counts as 0.
        auto levelOfPixel = [&](int x, int y) {
            const QRgb c = image.pixel(x, y) & 0xFFFFFF;
            for (int level = 1; level <= 7; ++level)
                if ((inspect::NEXRADIntensityColour(level).rgb() & 0xFFFFFF) == c)
                    return level;
            return 0;
        };
        int rainPixels = 0;
        const int mapRight = image.width() - 120; // the legend is right of the map
        for (int y = top; y < image.height(); ++y)
            for (int x = left; x < mapRight; ++x) {
                const int level = levelOfPixel(x, y);
                if (level == 0)
                    continue;
                ++rainPixels;
                bool matches = false;
                // Samples the pixel's centre and eight points almost a pixel away; one match is
                // enough. At 60 pixels per degree, the pixel 60 columns right of left has its
                // centre 60.5 / 60 = 1.008 degrees east of west, and the samples reach about
                // 0.0165 degrees to either side.
                for (double dy : {-0.99, 0.0, 0.99})
                    for (double dx : {-0.99, 0.0, 0.99})
                        matches = matches || LevelAt(rb, cb, north - (y + 0.5 + dy - top) / ppd,
                                                     west + (x + 0.5 + dx - left) / ppd) == level;
                QVERIFY2(matches,
                         qPrintable(QString("pixel %1,%2 level %3").arg(x).arg(y).arg(level)));
            }
        // A picture without rain would pass the loop above untested.
        QVERIFY(rainPixels > 0);
        // Now from bins to pixels: the loop above finds rain drawn where there is none, this one
        // finds rain that was not drawn.
        for (const sim::StormBlock& b : storm) {
            const QJsonObject d = regional[QString::number(b.number)].toObject();
            const double latOuter = d["latOuter"].toDouble(), latInner = d["latInner"].toDouble();
            const double lonWest = d["lonWest"].toDouble(), lonEast = d["lonEast"].toDouble();
            for (int i = 0; i < 128; ++i) {
                if (!b.bins[i])
                    continue;
                // The reverse of the lookup in LevelAt. Bin 69 is row 2, column 5, so its centre
                // lies 2.5 quarters down from latOuter and 5.5 / 32 of the width from lonWest. The
                // division i / 32 must stay an integer one.
                const double lat = latOuter - (i / 32 + 0.5) * (latOuter - latInner) / 4;
                const double lon = lonWest + (i % 32 + 0.5) * (lonEast - lonWest) / 32;
                // Degrees from the picture's corner become whole pixels, and the margins are added
                // after the cut: 1.254 degrees at 60 pixels per degree is 75.24, so column 75 +
                // left.
                const int x = int((lon - west) * ppd) + left, y = int((north - lat) * ppd) + top;
                // No tolerance is needed at a bin's centre, away from its edges.
                QCOMPARE(levelOfPixel(x, y), int(b.bins[i]));
            }
        }
    }
};

QTEST_GUILESS_MAIN(FisbWeatherTest)
#include "tst_fisb_weather.moc"
