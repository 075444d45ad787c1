// gdl90-inspect listening to vextral-sim's ground station on loopback: every text report and
// airspace record the station sends is reported exactly, and the uplinks' products are listed.
#include "fisbtexts.h"
#include "inspectprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

const QString kTool = QStringLiteral(VEXTRAL_BIN_DIR "/gdl90-inspect");
// The run starts on the minute and lasts 3.2 s, so it ends within 13:10 and the loop below can
// demand hour 13 and minute 10 of every product.
const QDateTime kUtc(QDate(2026, 12, 18), QTime(13, 10, 0), Qt::UTC);

// The station's YYMMDDHHmm times are UTC, and the tool prints them so.
QString UtcTime(const std::string& yymmddhhmm) {
    // An empty time gives a null string, which the expected table turns into JSON null.
    if (yymmddhhmm.empty())
        return QString();
    // The station's year has two digits, so the century goes in front: "2612181310" is read as
    // 20261218 1310 and returned as 2026-12-18T13:10:00Z.
    QDateTime t = QDateTime::fromString("20" + QString::fromStdString(yymmddhhmm), "yyyyMMddHHmm");
    // The parsed time counts as local. This relabels it as UTC without shifting the clock, and
    // gives the printed text its closing Z.
    t.setTimeSpec(Qt::UTC);
    return t.toString(Qt::ISODate);
}

} // namespace

class FisbSimTest : public QObject {
    Q_OBJECT
private slots:
    void everyReportArrives_data();
    void everyReportArrives();
};

void FisbSimTest::everyReportArrives_data() {
    QTest::addColumn<QString>("scenario");
    QTest::newRow("fisb") << "fisb";
    QTest::newRow("traffic relays the uplinks too") << "traffic";
}

void FisbSimTest::everyReportArrives() {
    QFETCH(QString, scenario);
    QProcess inspect;
    QByteArray err;
    const quint16 port = StartListeningInspect(inspect, kTool, {"--events"}, &err);
    QVERIFY2(port != 0, err.constData());

    const QString failure = RunUnitThenStopInspect(
        inspect, VEXTRAL_SIM_PATH, port,
        {"--scenario", scenario, "--utc", kUtc.toString(Qt::ISODate), "--duration", "3.2"});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // Sets, because a report may be heard more than once: the comparisons check what arrived, not
    // how often.
    QSet<QString> texts;
    QSet<int> products;
    QJsonObject state;
    for (const QByteArray& line : inspect.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QString type = o["type"].toString();
        // NOTAMs come with the graphical products, which the weather test checks.
        if (type == "text" && o["operation"].toString() != "HandleNOTAM") {
            texts << o["operation"].toString() + "|" + o["identifier"].toString() + "|" +
                         o["text"].toString();
        } else if (type == "product") {
            products << o["productId"].toInt();
            QCOMPARE(o["hours"].toInt(), 13);
            QCOMPARE(o["minutes"].toInt(), 10);
        } else if (type == "state") {
            // If several state lines come, the last one is kept.
            state = o;
        }
    }

    QSet<QString> expected;
    std::vector<sim::TextReport> reports = sim::textReports(kUtc);
    // The segmented report is expected as one text with its whole body, like the others.
    reports.push_back(sim::segmentedTextReport(kUtc));
    for (const sim::TextReport& r : reports)
        expected << QString::fromStdString(r.operation + "|" + r.station + "|" + r.body);
    QCOMPARE(texts, expected);
    // Removing an ID that never came does no harm, so one check serves both scenarios; an ID
    // outside both lists still fails.
    products -= QSet<int>{8, 11, 12, 63, 64}; // the graphical products
    QCOMPARE(products, (QSet<int>{13, 413}));

    QVERIFY(state["fisbActive"].toBool());
    QVERIFY(state["lastUplinkTime"].toDouble() > 0);
    QJsonObject tables;
    // Each table starts out empty, so a type without reports is still compared and must hold
    // nothing.
    for (const char* name : {"suaTableL", "suaTableM", "suaTableP", "suaTableR", "suaTableW"})
        tables[name] = QJsonObject();
    for (const sim::SuaReport& r : sim::suaReports(kUtc)) {
        const QString name = QString("suaTable") + r.type;
        // A report whose type has none of the five tables is not looked for in the state.
        if (!tables.contains(name))
            continue;
        QJsonObject table = tables[name].toObject();
        const QString start = UtcTime(r.start), end = UtcTime(r.end);
        // Rows are keyed by name, so a later report of the same name replaces the earlier one. A
        // missing start or end must be JSON null, which differs from an empty string.
        table[QString::fromStdString(r.name)] =
            QJsonObject{{"status", QString(QChar(r.status))},
                        {"start", start.isEmpty() ? QJsonValue() : QJsonValue(start)},
                        {"end", end.isEmpty() ? QJsonValue() : QJsonValue(end)}};
        tables[name] = table;
    }
    for (const QString& name : tables.keys())
        QCOMPARE(state[name].toObject(), tables[name].toObject());
}

QTEST_GUILESS_MAIN(FisbSimTest)
#include "tst_fisb_sim.moc"
