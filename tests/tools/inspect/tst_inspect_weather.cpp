// gdl90-inspect reading a recorded cycle of the ground station's graphical products: the NEXRAD
// queues are decoded before each state, overlays give their lines, --nexrad-png writes a picture,
// and a picture that cannot be written or a missing file name is reported.
#include "gdl90frame.h"
#include "groundstation.h"
#include "weatherproducts.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Feeds the inspector a recording made by the simulated ground station and checks what it makes of
// the weather in it. Every test first writes one full product cycle to a hex file in a temporary
// folder, then runs the tool on that file and examines exit code, JSON lines and error text. One
// test compares the last state line across output modes; the other covers the picture file and its
// two error exits.
const QString kTool = QStringLiteral(VEXTRAL_BIN_DIR "/gdl90-inspect");
// A fixed time keeps the recording independent of the clock; its hour is the 14 expected later in
// regionalNexradHour.
const QDateTime kUtc(QDate(2026, 3, 17), QTime(14, 20), Qt::UTC);

// One whole cycle of the weather products, one uplink datagram a line.
QString WriteRecording(const QTemporaryDir& dir) {
    const QString path = dir.filePath("weather.hex");
    QFile f(path);
    // An empty path reports that the file could not be opened.
    if (!f.open(QIODevice::WriteOnly))
        return {};
    sim::GroundStation station;
    for (uint64_t i = 0; i < sim::kWeatherCycle; ++i) {
        // One station object produces the whole cycle, with the time argument rising by 250 per
        // uplink: 1000, 1250, 1500 and so on.
        const sim::Bytes uplink = station.nextUplink(i, 1000 + qint64(i) * 250, 0, 0, kUtc);
        const std::vector<uint8_t> frame = sim::frameMessage(uplink);
        f.write(QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size())).toHex());
        f.write("\n");
    }
    return path;
}

struct Run {
    // Stays -1 when the tool does not start or finish in time, so a comparison with any expected
    // exit code fails.
    int exitCode = -1;
    QList<QJsonObject> lines;
    QByteArray err;
};

Run Inspect(const QStringList& args) {
    QProcess p;
    p.start(kTool, args);
    Run r;
    if (!p.waitForFinished(30000))
        return r;
    r.exitCode = p.exitCode();
    r.err = p.readAllStandardError();
    // Blank pieces, such as the one after the final newline, are skipped. A line that is not a
    // JSON object still adds an empty object, so it counts in the number of lines.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            r.lines << QJsonDocument::fromJson(line).object();
    return r;
}

} // namespace

class InspectWeatherTest : public QObject {
    Q_OBJECT
private slots:
    // The rows vary only what is printed along the way; the last state has to hold the same
    // weather in all three.
    void queuesDrainedBeforeEachState_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("final state") << QStringList{};
        QTest::newRow("state after every datagram") << QStringList{"--dump-state"};
        QTest::newRow("with events") << QStringList{"--events"};
    }
    void queuesDrainedBeforeEachState() {
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        const QString recording = WriteRecording(dir);
        QVERIFY(!recording.isEmpty());
        const Run r = Inspect(QStringList{"--hex", recording} + options);
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!r.lines.isEmpty());
        const QJsonObject state = r.lines.last();
        QCOMPARE(state["type"].toString(), QString("state"));
        const QJsonObject regional = state["regionalNexrad"].toObject();
        // Looks for the block numbers of the storm as keys and does not compare the blocks'
        // contents.
        for (const sim::StormBlock& b : sim::stormPicture(0))
            QVERIFY2(regional.contains(QString::number(b.number)),
                     qPrintable(QString::number(b.number)));
        QCOMPARE(state["conusNexrad"].toObject().size(), 2);
        QCOMPARE(state["conusNexradUpdates"].toInt(), 2);
        QCOMPARE(state["regionalNexradHour"].toInt(), 14);
        QCOMPARE(state["overlayTexts"].toObject().size(), 2);
        int overlayLines = 0, tfrVertices = 0;
        for (const QJsonObject& o : r.lines)
            if (o["type"] == "overlay") {
                ++overlayLines;
                tfrVertices += o["call"] == "AddTFRVertex" ? 1 : 0;
            }
        const bool events = options.contains("--events");
        QCOMPARE(tfrVertices, events ? 5 : 0);
        // With events there are 22 overlay lines in total, and the 5 TFR vertices counted above
        // are among them. Without the option there must be none, even though the state holds the
        // overlay texts either way.
        QCOMPARE(overlayLines, events ? 7 + 3 + 6 + 6 : 0);
    }

    void pictureOption() {
        QTemporaryDir dir;
        const QString recording = WriteRecording(dir);
        const QString png = dir.filePath("picture.png");
        Run r = Inspect({"--hex", recording, "--nexrad-png", png});
        QCOMPARE(r.exitCode, 0);
        const QImage image(png);
        QVERIFY(!image.isNull());
        // A multiple of 60 gives each minute of arc a whole number of pixels: 120 per degree would
        // be 2 per minute.
        QCOMPARE(image.text("pixelsPerDegree").toInt() % 60, 0);
        // The area covers the storm, in whole degrees.
        QVERIFY(image.text("west").toDouble() <= -123 && image.text("north").toDouble() >= 48);

        // The parent folders do not exist, so the picture cannot be saved. That is a failure while
        // running, exit 1, and must not cost the user the decoded state.
        r = Inspect({"--hex", recording, "--nexrad-png", dir.filePath("no/such/dir/x.png")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("cannot write"));
        QCOMPARE(r.lines.size(), 1); // the state is still printed

        // With the option last there is no value to take, which is a usage error and exits with 2
        // rather than 1.
        r = Inspect({"--hex", recording, "--nexrad-png"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("--nexrad-png needs a file name"));
    }
};

QTEST_GUILESS_MAIN(InspectWeatherTest)
#include "tst_inspect_weather.moc"
