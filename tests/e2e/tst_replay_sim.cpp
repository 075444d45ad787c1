// Recording and replaying a session as a technician does, with the real clock: vextral-sim
// streams to gdl90-inspect --record; the log read back with --log, played at its pacing with
// --paced, and sent again by vextral-sim --replay all decode to the live session's final state.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kInspect = QStringLiteral(VEXTRAL_BIN_DIR "/gdl90-inspect");

// The state line without what depends on when it was taken: times, and the positions the update
// loop dead-reckons from them.
QJsonObject Timeless(QJsonObject o) {
    // keys() returns a list of its own, so removing entries inside the loop does not disturb the
    // iteration.
    for (const QString& key : o.keys()) {
        if (key.endsWith("Time") || key == "lastUpdate")
            o.remove(key);
    }
    // toObject() hands out a copy, so the trimmed object has to be stored back into o below or the
    // removals would be lost.
    QJsonObject own = o["ownship"].toObject();
    for (const QString& key : own.keys())
        if (key.endsWith("Time") || key == "lastUpdate")
            own.remove(key);
    o["ownship"] = own;
    QJsonArray targets;
    for (const QJsonValue& v : o["targets"].toArray()) {
        QJsonObject t = v.toObject();
        // Targets lose their coordinates as well as their times. Their order in the array is kept,
        // so two states compare equal only if they list the targets in the same order.
        for (const char* key : {"lastUpdate", "positionTime", "latitude", "longitude"})
            t.remove(key);
        targets.append(t);
    }
    o["targets"] = targets;
    return o;
}

// Trimming first drops the final newline, which would otherwise make the last element an empty
// line. Output that is empty or not JSON gives an empty object rather than an error.
QJsonObject LastState(const QByteArray& out) {
    const QList<QByteArray> lines = out.trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

// gdl90-inspect --listen on a free port, started and its port read from its stderr.
struct Listener {
    // Destroying a QProcess kills a program that is still running, so a test that returns early
    // from a failed QVERIFY leaves no listener behind.
    QProcess process;
    quint16 port = 0;
    bool start(const QStringList& extra) {
        process.start(kInspect, QStringList{"--listen", "0"} + extra);
        if (!process.waitForStarted(5000))
            return false;
        QByteArray err;
        QElapsedTimer t;
        t.start();
        static const QRegularExpression re("listening on UDP port (\\d+)");
        while (t.elapsed() < 10000) {
            // Waiting in slices of 100 ms lets the loop check its 10 s limit again while the
            // program is silent.
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
            const auto m = re.match(QString::fromUtf8(err));
            if (m.hasMatch()) {
                port = quint16(m.captured(1).toUInt());
                return true;
            }
        }
        return false;
    }
};

QByteArray Run(const QString& program, const QStringList& args, int* exitCode,
               qint64* elapsedMs = nullptr) {
    QProcess p;
    QElapsedTimer t;
    // The clock starts before the program does, so the time handed back includes process start-up;
    // the limits in the tests leave room for that.
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(60000))
        p.kill();
    if (elapsedMs)
        *elapsedMs = t.elapsed();
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}
} // namespace

// Qt Test runs initTestCase() first and skips the other tests if it fails. They depend on it for
// logPath, live and spanSeconds, which they only read.
class ReplaySimTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void logReadBackDecodesTheSameState();
    void pacedReplayKeepsTheRecordedPacing();
    void simReplayDecodesTheSameState();
    void trackOfTheSession();
    void badLogOptions_data();
    void badLogOptions();

private:
    // A member rather than a local, because the recorded log must outlive initTestCase(); the
    // folder is removed with the test object.
    QTemporaryDir dir;
    QString logPath;
    QJsonObject live;
    double spanSeconds = 0; // from the first record to the last
};

void ReplaySimTest::initTestCase() {
    QVERIFY(dir.isValid());
    // The listener has to be up before the simulator starts: its port is known only then, and
    // datagrams sent to a port nobody has bound are lost.
    Listener rec;
    QVERIFY(rec.start({"--record", dir.filePath("logs"), "--seconds", "60"}));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(VEXTRAL_SIM_PATH,
              {"--port", QString::number(rec.port), "--scenario", "traffic", "--duration", "3"});
    QVERIFY(sim.waitForFinished(15000));
    // Stopped as a user stops it, right after the unit fell silent.
    rec.process.terminate();
    QVERIFY(rec.process.waitForFinished(15000));
    QCOMPARE(rec.process.exitCode(), 0);
    live = LastState(rec.process.readAllStandardOutput());
    // These minimums keep the later comparisons meaningful: without them an empty live state would
    // equal an equally empty replayed one.
    QVERIFY(live["messageCount"].toInt() > 20);
    QVERIFY(live["targets"].toArray().size() >= 4);

    logPath = dir.filePath("logs/plovex1.log");
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    qint64 total = 0;
    int first = -1;
    // Each record is an 8-byte delay in microseconds, a 4-byte payload length, both little-endian,
    // and then the payload, which is skipped. The loop stops when fewer than 12 bytes are left for
    // a header.
    for (int pos = 0; pos + 12 <= bytes.size();) {
        qint64 delay = 0;
        // Reading from the highest byte down assembles the little-endian value: E8 03 followed by
        // six zero bytes gives 0x03E8, or 1000 µs. The quint8 cast keeps bytes above 0x7F from
        // being sign-extended into the upper bits.
        for (int i = 7; i >= 0; --i)
            delay = (delay << 8) | quint8(bytes[pos + i]);
        int n = 0;
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | quint8(bytes[pos + 8 + i]);
        // The delay before the first record is not part of the span. Delays of 500000, 100000 and
        // 200000 add up to 300000, or 0.3 s. Only the sign of first matters here.
        if (first >= 0)
            total += delay;
        first = pos;
        pos += 12 + n;
    }
    spanSeconds = double(total) / 1e6;
    QVERIFY2(spanSeconds > 2 && spanSeconds < 4, qPrintable(QString::number(spanSeconds)));
}

// For a session of 3 s the run has to finish in under 1500 ms, process start included.
void ReplaySimTest::logReadBackDecodesTheSameState() {
    int code = 0;
    qint64 ms = 0;
    const QByteArray out = Run(kInspect, {"--log", logPath}, &code, &ms);
    QCOMPARE(code, 0);
    QCOMPARE(Timeless(LastState(out)), Timeless(live));
    // As fast as possible: far below the session's length.
    QVERIFY2(ms < spanSeconds * 1000 / 2, qPrintable(QString::number(ms)));
}

void ReplaySimTest::pacedReplayKeepsTheRecordedPacing() {
    int code = 0;
    qint64 ms = 0;
    const QByteArray out = Run(kInspect, {"--log", logPath, "--paced"}, &code, &ms);
    QCOMPARE(code, 0);
    QCOMPARE(Timeless(LastState(out)), Timeless(live));
    // For a span of 3 s the run may take from 2700 to 6000 ms; the lower limit shows that the
    // delays were really waited out.
    QVERIFY2(ms >= spanSeconds * 1000 * 0.9, qPrintable(QString::number(ms)));
    QVERIFY2(ms <= spanSeconds * 1000 + 3000, qPrintable(QString::number(ms)));
}

void ReplaySimTest::simReplayDecodesTheSameState() {
    Listener host;
    QVERIFY(host.start({"--seconds", "60"}));
    int code = 0;
    qint64 ms = 0;
    // The simulator's own output is ignored, since the state to compare comes from the listener.
    // At double speed a span of 3 s should take about 1500 ms, and 1350 to 4500 ms is accepted.
    Run(VEXTRAL_SIM_PATH,
        {"--port", QString::number(host.port), "--replay", logPath, "--speed", "2"}, &code, &ms);
    QCOMPARE(code, 0);
    QVERIFY2(ms >= spanSeconds * 1000 / 2 * 0.9, qPrintable(QString::number(ms)));
    QVERIFY2(ms <= spanSeconds * 1000 / 2 + 3000, qPrintable(QString::number(ms)));
    host.process.terminate();
    QVERIFY(host.process.waitForFinished(15000));
    QCOMPARE(Timeless(LastState(host.process.readAllStandardOutput())), Timeless(live));
}

void ReplaySimTest::trackOfTheSession() {
    int code = 0;
    const QList<QByteArray> lines =
        Run(kInspect, {"--track", logPath}, &code).trimmed().split('\n');
    QCOMPARE(code, 0);
    const QJsonObject track = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(track["type"].toString(), QString("track"));
    // The last line is the summary and every line before it is one point, hence the 1 taken off.
    QCOMPARE(track["points"].toInt(), lines.size() - 1);
    QVERIFY(track["points"].toInt() >= 2); // the ownship reports once a second
    // The scenario's ownship starts near 47.45 N 122.31 W.
    QVERIFY(qAbs(track["minLatitude"].toDouble() - 47.45) < 0.05);
    // West is negative, so -122.30 plus 122.31 leaves 0.01, within the limit.
    QVERIFY(qAbs(track["maxLongitude"].toDouble() + 122.31) < 0.05);
    const QJsonObject own = live["ownship"].toObject();
    // The last point sits just before the summary. The check for at least two points above makes
    // this index valid.
    const QJsonObject last = QJsonDocument::fromJson(lines[lines.size() - 2]).object();
    QCOMPARE(last["altitude"].toInt(), own["altitude"].toInt());
    // A tolerance of 1e-4 degrees of latitude is about 11 m on the ground.
    QVERIFY(qAbs(last["latitude"].toDouble() - own["reportedLatitude"].toDouble()) < 1e-4);
}

// The rows expect 2 for options that are wrong in themselves and 1 for a file or folder that
// cannot be used.
void ReplaySimTest::badLogOptions_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    const QString sim = QStringLiteral(VEXTRAL_SIM_PATH);
    const QString missing = QStringLiteral("/nonexistent/plovex1.log");
    QTest::newRow("--record without --listen") << kInspect << QStringList{"--record", "x"} << 2;
    QTest::newRow("--paced without --log") << kInspect << QStringList{"--hex", "-", "--paced"} << 2;
    // The log is missing too, yet 2 is expected: the clash of options must be reported before the
    // file is tried.
    QTest::newRow("--log and --listen")
        << kInspect << QStringList{"--log", missing, "--listen"} << 2;
    QTest::newRow("--log of a missing file") << kInspect << QStringList{"--log", missing} << 1;
    QTest::newRow("--track of a missing file") << kInspect << QStringList{"--track", missing} << 1;
    QTest::newRow("--record into a file")
        << kInspect << QStringList{"--listen", "0", "--record", "/dev/null", "--seconds", "1"} << 1;
    QTest::newRow("--speed without --replay") << sim << QStringList{"--speed", "2"} << 2;
    // As above, the bad value has to win over the missing file, which alone would give 1.
    QTest::newRow("--speed 0") << sim << QStringList{"--replay", missing, "--speed", "0"} << 2;
    QTest::newRow("--replay of a missing file") << sim << QStringList{"--replay", missing} << 1;
}

void ReplaySimTest::badLogOptions() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    int code = 0;
    // Run() gives -1 for a program that crashed, so a crash cannot pass for one of the expected
    // codes.
    Run(program, args, &code);
    QCOMPARE(code, exitCode);
}

// The guiless main creates a QCoreApplication, which is enough for QProcess and needs no display.
QTEST_GUILESS_MAIN(ReplaySimTest)
#include "tst_replay_sim.moc"
