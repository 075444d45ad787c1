// The coastlines and borders read from the installed shoreline database: the lines lie where
// the coasts and borders are (Puget Sound, the 49th parallel, none across Kansas), a missing
// file gives none, and they are painted on the map where the projection puts them.
#include "coastlines.h"
#include "weatherpicture.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {
// Places where lines of a kind cross the meridian `lon` within `within` degrees of `lat`, or
// have a vertex that near: long straight borders have few vertices.
int PointsNear(const Coastlines& c, Coastlines::Kind kind, double lat, double lon, double within) {
    int n = 0;
    for (const Coastlines::Line& line : c.Lines()) {
        if (line.kind != kind)
            continue;
        for (size_t i = 0; i < line.points.size(); ++i) {
            const QPointF& p = line.points[i];
            if (std::abs(p.y() - lat) < within && std::abs(p.x() - lon) < within)
                ++n;
            if (i == 0)
                continue;
            const QPointF& q = line.points[i - 1];
            if ((p.x() - lon) * (q.x() - lon) < 0) {
                const double at = q.y() + (p.y() - q.y()) * (lon - q.x()) / (p.x() - q.x());
                if (std::abs(at - lat) < within)
                    ++n;
            }
        }
    }
    return n;
}
} // namespace

class TestCoastlines : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!QFile::exists(Coastlines::kShorelines))
            QSKIP("gmt-gshhg-low is not installed (tools/deps.sh installs it)");
    }

    void linesWhereTheCoastsAre_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<double>("within");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Puget Sound") << int(Coastlines::Coast) << 47.6 << -122.4 << 0.2 << true;
        QTest::newRow("Cape Cod") << int(Coastlines::Coast) << 41.7 << -70.0 << 0.3 << true;
        QTest::newRow("no coast in Kansas")
            << int(Coastlines::Coast) << 38.5 << -98.5 << 1.0 << false;
        QTest::newRow("49th parallel") << int(Coastlines::Border) << 49.0 << -105.0 << 0.3 << true;
        QTest::newRow("no border mid-Pacific")
            << int(Coastlines::Border) << 30.0 << -150.0 << 5.0 << false;
    }
    void linesWhereTheCoastsAre() {
        QFETCH(int, kind);
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(double, within);
        QFETCH(bool, expected);
        const Coastlines& c = Coastlines::Shared();
        QVERIFY(c.Lines().size() > 1000);
        QCOMPARE(PointsNear(c, Coastlines::Kind(kind), lat, lon, within) > 0, expected);
    }

    void missingFileGivesNone() {
        Coastlines c;
        QVERIFY(!c.Load("/nonexistent/shore.nc", Coastlines::kBorders));
        QVERIFY(c.Lines().empty());
    }

    // The coast of Puget Sound painted in the coast colour near where the map puts it.
    void painted() {
        QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        MapFrame f;
        f.centreLatDeg = 47.6;
        f.centreLonDeg = -122.4;
        f.pixelsPerDegree = 200;
        {
            QPainter p(&image);
            Coastlines::Shared().Paint(p, QRectF(0, 0, 400, 400), f);
        }
        int lit = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x)
                lit += image.pixelColor(x, y).blue() > 120 ? 1 : 0;
        QVERIFY2(lit > 400, qPrintable(QString::number(lit)));
        const QString dir = QStringLiteral(VEXTRAL_TEST_ARTIFACTS) + "/display";
        QDir().mkpath(dir);
        image.save(dir + "/coastlines_puget_sound.png");
    }
};

QTEST_MAIN(TestCoastlines)
#include "tst_coastlines.moc"
