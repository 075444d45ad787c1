// gdl90-inspect run as a process on datagrams written by the test: standard output holds only
// JSON lines whose events and final state follow from the input, diagnostics go elsewhere.
#include "decodingtest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <sys/stat.h>

using namespace decodingtest;

namespace {

const QString kTool = QStringLiteral(VEXTRAL_BIN_DIR "/gdl90-inspect");

QByteArray Hex(const Bytes& b, bool spaced = true) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()))
        .toHex(spaced ? ' ' : '\0');
}

struct Run {
    int exitCode = -1;
    QList<QJsonObject> lines;
    QByteArray out, err;
    bool allJson = true;
};

Run Inspect(const QStringList& args, const QByteArray& input = {}) {
    Run r;
    QProcess p;
    p.start(kTool, args);
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            r.allJson = false;
        else
            r.lines << doc.object();
    }
    return r;
}

const Bytes kHeartbeat = {0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02};

// A log record as the format defines it: 8-byte delay, 4-byte length, little-endian; the
// length field may lie about the bytes that follow.
QByteArray LogRecord(const Bytes& datagram, int64_t declared = -1) {
    QByteArray out;
    const uint64_t delay = 1000;
    const uint32_t n = declared < 0 ? uint32_t(datagram.size()) : uint32_t(declared);
    for (int i = 0; i < 8; ++i)
        out.append(char(uint8_t(delay >> (8 * i))));
    for (int i = 0; i < 4; ++i)
        out.append(char(uint8_t(n >> (8 * i))));
    out.append(reinterpret_cast<const char*>(datagram.data()), int(datagram.size()));
    return out;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class InspectTest : public QObject {
    Q_OBJECT
private slots:
    void hexFileEventsAndState();
    void standardInputWithStatePerDatagram();
    void updateStepAfterTheDatagrams_data();
    void updateStepAfterTheDatagrams();
    void usage_data();
    void usage();
    void damagedLogs_data();
    void damagedLogs();
    void notARegularFile_data();
    void notARegularFile();
    void overLongHexLine();
    void recordingEndsOnWriteFailure();
    void moreFramesThanBuffers_data();
    void moreFramesThanBuffers();
};

void InspectTest::hexFileEventsAndState() {
    GDL90ReportFields traffic;
    traffic.latitude = 0x200000; // 45 N
    traffic.longitude = -0x200000;
    traffic.callsign = "TEST01  ";
    const Bytes trafficFrame = Frame(GDL90Report(traffic));
    Bytes badCrc = Frame({0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02});
    std::swap(badCrc[8], badCrc[9]);
    QByteArray file;
    file += "# a recorded stream\n";
    file += Hex(Frame({0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02})) + "\n";
    file += Hex(Frame(Text(102, "RPYL,-123,45,2710,981,30")), false) + "\n";
    file += "\n";
    file += Hex(Bytes(trafficFrame.begin(), trafficFrame.begin() + 10)) + "\n"; // split frame
    file += Hex(Bytes(trafficFrame.begin() + 10, trafficFrame.end())) + "\n";
    file += "not hex at all\n";
    file += Hex(badCrc) + "\n";
    file += Hex(concat({Frame({107, 7, 42, 1, 1, 0, 1}), Frame(Text(102, "PT,101325,2150,7"))}));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile f(dir.filePath("stream.hex"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();

    const Run r = Inspect({"--hex", f.fileName(), "--events"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.allJson, r.out.constData());
    QVERIFY(r.err.contains("Mismatched CRC"));
    QVERIFY(r.err.contains("line 7"));
    QCOMPARE(r.lines.size(), 6); // five messages and the state

    QStringList types;
    QList<int> ids;
    for (const QJsonObject& o : r.lines) {
        types << o["type"].toString();
        ids << o["id"].toInt(-1);
    }
    QCOMPARE(types, (QStringList{"message", "message", "message", "message", "message", "state"}));
    QCOMPARE(ids, (QList<int>{0, 102, 20, 107, 102, -1}));

    const QJsonObject heartbeat = r.lines[0]["changed"].toObject();
    QCOMPARE(heartbeat.keys(), (QStringList{"lastMessageTime", "messageCount", "messageSequence"}));
    const QJsonObject attitude = r.lines[1]["changed"].toObject();
    QCOMPARE(attitude["roll"].toDouble(), -12.3);
    QCOMPARE(attitude["heading"].toDouble(), 271.0);
    QVERIFY(!attitude.contains("ahrsExtra"));
    const QJsonArray changedTargets = r.lines[2]["changed"].toObject()["targets"].toArray();
    QCOMPARE(changedTargets.size(), 1);
    QCOMPARE(changedTargets[0].toObject()["callsign"].toString(), QString("TEST01  "));

    const QJsonObject state = r.lines.last();
    QCOMPARE(state["messageCount"].toInt(), 5);
    QCOMPARE(state["ackSequence"].toInt(), 42);
    QCOMPARE(state["deviceInfoValid"].toBool(), true);
    QCOMPARE(state["pressure"].toDouble(), 101325.0);
    QCOMPARE(state["orientationMatrix"].toArray().size(), 9);
    QCOMPARE(state["accel"].toArray().size(), 3);
    QCOMPARE(state["ahrsExtra"].toArray().size(), 8);
    QVERIFY(state["ownship"].isObject());
    const QJsonArray targets = state["targets"].toArray();
    QCOMPARE(targets.size(), 1);
    const QJsonObject t = targets[0].toObject();
    QCOMPARE(t["address"].toString(), QString("ABCDEF"));
    // Degrees. The update step has moved the target east by the few milliseconds since its
    // report.
    QVERIFY(std::fabs(t["reportedLatitude"].toDouble() - 45.0) < 1e-9);
    QVERIFY(std::fabs(t["reportedLongitude"].toDouble() + 45.0) < 1e-9);
    QVERIFY(std::fabs(t["latitude"].toDouble() - 45.0) < 1e-6);
    QVERIFY(std::fabs(t["longitude"].toDouble() + 45.0) < 1e-3);
    QVERIFY(t["longitude"].toDouble() >= -45.0);
    QVERIFY(std::fabs(t["track"].toDouble() - 90.0) < 1e-4);
    QCOMPARE(t["altitude"].toInt(), 4500);
    // Every field of the target record is there.
    for (const char* key :
         {"reportedLatitude", "leadLongitude", "altitudeType", "nic", "verticalRate", "trackType",
          "isOwnship", "leadValid", "fromUAT", "relayed", "addressType", "reportNic", "reportNacp",
          "emitterCategory", "emergencyCode", "lastUpdate", "positionTime"})
        QVERIFY2(t.contains(key), key);
}

// With --dump-state a state line follows every datagram, whether or not it held a message.
void InspectTest::standardInputWithStatePerDatagram() {
    QByteArray input;
    input += Hex(Frame(Text(102, "RPYL,10,20,30,40,50"))) + "\n";
    input += "00 11 22\n"; // bytes outside any frame
    input += Hex(Frame({101, 2, 0, '2', 5, 0, 0, 14, 5})) + "\n";
    const Run r = Inspect({"--hex", "-", "--dump-state"}, input);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.allJson);
    QCOMPARE(r.lines.size(), 3);
    QCOMPARE(r.lines[0]["roll"].toDouble(), 1.0);
    QCOMPARE(r.lines[1]["messageCount"].toInt(), 1);
    QCOMPARE(r.lines[2]["utcHour"].toInt(), 14);
    QCOMPARE(r.lines[2]["gpsFixState"].toInt(), 2);
}

void InspectTest::updateStepAfterTheDatagrams_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("alive");
    QTest::addColumn<bool>("fisbActive");
    Bytes uplink(4 + 432, 0);
    uplink[0] = 7;
    QTest::newRow("no message") << QByteArray("00 11 22\n") << false << false;
    QTest::newRow("a heartbeat") << Hex(Frame({0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02})) + "\n"
                                 << true << false;
    QTest::newRow("an uplink") << Hex(Frame(uplink)) + "\n" << true << true;
}

// The flags of the update thread show in the state: at the end, and after every datagram.
void InspectTest::updateStepAfterTheDatagrams() {
    QFETCH(QByteArray, input);
    QFETCH(bool, alive);
    QFETCH(bool, fisbActive);
    for (const QStringList& args : {QStringList{"--hex", "-"}, {"--hex", "-", "--dump-state"}}) {
        const Run r = Inspect(args, input);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.lines.size(), 1);
        QCOMPARE(r.lines[0]["type"].toString(), QString("state"));
        QCOMPARE(r.lines[0]["alive"].toBool(), alive);
        QCOMPARE(r.lines[0]["fisbActive"].toBool(), fisbActive);
    }
}

void InspectTest::usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text"); // expected in the output
    QTest::newRow("help") << QStringList{"--help"} << 0 << "degrees";
    QTest::newRow("no input") << QStringList{} << 2 << "exactly one";
    QTest::newRow("both inputs") << QStringList{"--hex", "-", "--listen"} << 2 << "exactly one";
    QTest::newRow("bad port") << QStringList{"--listen", "70000"} << 2 << "invalid port";
    // Each of these would leave the stop timer with a negative interval: a run without end.
    for (const char* seconds : {"nan", "inf", "2147484"})
        QTest::newRow(qPrintable(QString("--seconds %1").arg(seconds)))
            << QStringList{"--listen", "0", "--seconds", seconds} << 2 << "--seconds needs";
    QTest::newRow("unknown option") << QStringList{"--hex", "-", "--colour"} << 2 << "--colour";
    QTest::newRow("missing file") << QStringList{"--hex", "/nonexistent/x.hex"} << 1
                                  << "cannot read";
}

void InspectTest::usage() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    const Run r = Inspect(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((r.out + r.err).contains(text.toUtf8()), (r.out + r.err).constData());
    if (exitCode != 0)
        QVERIFY(r.out.isEmpty());
}

void InspectTest::damagedLogs_data() {
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("messages"); // decoded from the records before the damage
    QTest::addColumn<QString>("warning"); // empty: none
    const QByteArray two = LogRecord(Frame(kHeartbeat)) + LogRecord(Frame(kHeartbeat));
    const QString at = "a damaged record at byte %1; playing the %2 records before it";
    const QByteArray cut = LogRecord(Frame(kHeartbeat));
    QTest::newRow("whole") << two << 0 << 2 << QString();
    QTest::newRow("last record cut in its datagram")
        << two + cut.left(cut.size() - 3) << 0 << 2 << at.arg(two.size()).arg(2);
    QTest::newRow("last record cut in its header")
        << two + cut.left(7) << 0 << 2 << at.arg(two.size()).arg(2);
    QTest::newRow("impossible length, data after it")
        << two + LogRecord(Frame(kHeartbeat), 2001) + two << 1 << 2 << at.arg(two.size()).arg(2);
    QTest::newRow("negative length")
        << two + LogRecord(Frame(kHeartbeat), 0xFFFFFFF0) << 1 << 2 << at.arg(two.size()).arg(2);
    QByteArray random;
    quint32 x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        random.append(char(x >> 24));
    }
    QTest::newRow("random bytes") << random << 1 << 0 << at.arg(0).arg(0);
}

// The receiver's replay stops quietly at a damaged record; the tool says where, and only a log
// cut short at its end (power lost while recording) still counts as read.
void InspectTest::damagedLogs() {
    QFETCH(QByteArray, log);
    QFETCH(int, exitCode);
    QFETCH(int, messages);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("plovex1.log");
    QVERIFY(WriteFile(path, log));
    const Run r = Inspect({"--log", path});
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(r.allJson);
    QCOMPARE(r.lines.size(), 1);
    QCOMPARE(r.lines[0]["messageCount"].toInt(), messages);
    if (warning.isEmpty()) {
        QVERIFY2(!r.err.contains("damaged"), r.err.constData());
        return;
    }
    QVERIFY2(r.err.contains(warning.toUtf8()), r.err.constData());
#ifdef VEXTRAL_SIM_PATH
    // The simulated unit's replay warns of the same log in the same words.
    QProcess sim;
    sim.start(VEXTRAL_SIM_PATH, {"--replay", path, "--port", "9"});
    QVERIFY(sim.waitForFinished(30000));
    QVERIFY2(sim.readAllStandardError().contains(warning.toUtf8()), qPrintable(warning));
#endif
}

void InspectTest::notARegularFile_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("fifo");
    for (const char* option : {"--hex", "--log", "--track"}) {
        QTest::newRow(qPrintable(QString("%1 folder").arg(option))) << option << false;
        QTest::newRow(qPrintable(QString("%1 FIFO").arg(option))) << option << true;
    }
}

// A FIFO with no writer would block the tool for ever; a folder reads as nothing.
void InspectTest::notARegularFile() {
    QFETCH(QString, option);
    QFETCH(bool, fifo);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.path();
    if (fifo) {
        path = dir.filePath("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    const Run r = Inspect({option, path});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("not a regular file"), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

// A line far longer than any datagram is skipped without being held whole; the lines after it
// are read as usual.
void InspectTest::overLongHexLine() {
    QByteArray input(300000, '0');
    input += "\n" + Hex(Frame(kHeartbeat)) + "\n";
    const Run r = Inspect({"--hex", "-"}, input);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("line 1: longer than 262144 characters"), r.err.constData());
    QCOMPARE(r.lines.size(), 1);
    QCOMPARE(r.lines[0]["messageCount"].toInt(), 1);
}

// A file size limit stands in for a full disk: the log cannot take the datagrams. The tool
// names the log, ends with exit 1 and does not go on trying new logs.
void InspectTest::recordingEndsOnWriteFailure() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logs = dir.filePath("logs");
    QProcess p;
    // An ignored SIGXFSZ stays ignored across exec, so a write past the limit fails with EFBIG.
    p.start("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" --listen 0 --record \"$1\"",
                        kTool, logs});
    QVERIFY(p.waitForStarted(10000));
    QByteArray err;
    quint16 port = 0;
    const QRegularExpression listening("listening on UDP port (\\d+)");
    QElapsedTimer waited;
    waited.start();
    while (port == 0 && waited.elapsed() < 10000) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
        const auto m = listening.match(QString::fromUtf8(err));
        if (m.hasMatch())
            port = quint16(m.captured(1).toUInt());
    }
    QVERIFY2(port != 0, err.constData());
    QUdpSocket unit;
    const QByteArray datagram(1500, 0x11);
    // The limit is 8 KiB; datagrams go on until the tool gives up (or 30 s pass).
    while (p.state() != QProcess::NotRunning && waited.elapsed() < 30000) {
        unit.writeDatagram(datagram, QHostAddress::LocalHost, port);
        p.waitForFinished(20);
    }
    QCOMPARE(p.state(), QProcess::NotRunning);
    err += p.readAllStandardError();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains("cannot write " + QFile::encodeName(logs) + "/plovex1.log: "),
             err.constData());
    QCOMPARE(err.count("Log name"), 1);
}

void InspectTest::moreFramesThanBuffers_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--hex") << QStringList{"--hex", "-"};
    QTest::newRow("--hex --events") << QStringList{"--hex", "-", "--events"};
    QTest::newRow("--listen") << QStringList{"--listen", "0", "--dump-state"};
}

// One datagram of 4,000 heartbeats, more than the pool's 3,000 buffers (a full-size datagram
// holds up to 5,955): the tool decodes on the de-framer's thread, so it must decode the queue
// as it fills instead of waiting for a buffer only it would free.
void InspectTest::moreFramesThanBuffers() {
    QFETCH(QStringList, args);
    Bytes datagram;
    for (int i = 0; i < 4000; ++i)
        datagram = concat({datagram, Frame(kHeartbeat)});
    Run r;
    if (args.first() == "--hex") {
        r = Inspect(args, Hex(datagram) + "\n");
    } else {
        QProcess p;
        p.start(kTool, args);
        QVERIFY(p.waitForStarted(10000));
        QByteArray err;
        quint16 port = 0;
        const QRegularExpression listening("listening on UDP port (\\d+)");
        QElapsedTimer waited;
        waited.start();
        while (port == 0 && waited.elapsed() < 10000) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
            const auto m = listening.match(QString::fromUtf8(err));
            if (m.hasMatch())
                port = quint16(m.captured(1).toUInt());
        }
        QVERIFY2(port != 0, err.constData());
        QUdpSocket unit;
        QCOMPARE(unit.writeDatagram(reinterpret_cast<const char*>(datagram.data()),
                                    qint64(datagram.size()), QHostAddress::LocalHost, port),
                 qint64(datagram.size()));
        // --dump-state: a state line follows the datagram once it has been decoded.
        QByteArray out;
        while (!out.contains('\n') && waited.elapsed() < 40000) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        p.terminate();
        QVERIFY(p.waitForFinished(30000));
        r.exitCode = p.exitCode();
        r.lines << QJsonDocument::fromJson(out.left(out.indexOf('\n'))).object();
    }
    QCOMPARE(r.exitCode, 0);
    const QJsonObject state = r.lines.last();
    QCOMPARE(state["droppedFrames"].toInt(), 0);
    QCOMPARE(state["messageCount"].toInt(), 4000);
    if (args.contains("--events"))
        QCOMPARE(r.lines.size(), 4001);
}

QTEST_GUILESS_MAIN(InspectTest)
#include "tst_inspect.moc"
