// Tests of the vextral-sim program as a user runs it: option checking, a timed run of each kind of
// stream to a loopback socket, commands sent back to it acknowledged and logged, and a clean stop
// on SIGTERM.
#include <QtNetwork>
#include <QtTest>

namespace {

constexpr int kWaitMs = 10000;
using IdCounts = QMap<int, int>;

// A loopback socket on a free port standing in for the host.
struct Host {
    Host() { QVERIFY(socket.bind(QHostAddress(QHostAddress::LocalHost), 0)); }
    QStringList args() const {
        return {QStringLiteral("--port"), QString::number(socket.localPort())};
    }
    QUdpSocket socket;
};

} // namespace

class TestSimCli : public QObject {
    Q_OBJECT
private slots:
    void rejectsBadOptions_data();
    void rejectsBadOptions();
    void helpNamesEveryOption();
    void timedRunStreamsAndExits_data();
    void timedRunStreamsAndExits();
    void restartChangesPortAndCounter();
    void answersCommandsAndStopsOnSigterm_data();
    void answersCommandsAndStopsOnSigterm();
};

void TestSimCli::rejectsBadOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("rate zero") << QStringList{"--rate", "0"} << "--rate";
    QTest::newRow("rate text") << QStringList{"--rate", "fast"} << "--rate";
    QTest::newRow("rate too high") << QStringList{"--rate", "1000"} << "--rate";
    QTest::newRow("drop above 1") << QStringList{"--drop", "1.5"} << "--drop";
    QTest::newRow("corrupt negative") << QStringList{"--corrupt-crc", "-0.1"} << "--corrupt-crc";
    QTest::newRow("unknown scenario") << QStringList{"--scenario", "loop"} << "--scenario";
    QTest::newRow("port zero") << QStringList{"--port", "0"} << "--port";
    QTest::newRow("port too big") << QStringList{"--port", "70000"} << "--port";
    QTest::newRow("local port text") << QStringList{"--local-port", "x"} << "--local-port";
    QTest::newRow("duration zero") << QStringList{"--duration", "0"} << "--duration";
    QTest::newRow("seed negative") << QStringList{"--seed", "-1"} << "--seed";
    QTest::newRow("ignore every 0") << QStringList{"--ignore-every", "0"} << "--ignore-every";
    QTest::newRow("ignore every half") << QStringList{"--ignore-every", "1.5"} << "--ignore-every";
    QTest::newRow("ack delay negative") << QStringList{"--ack-delay", "-1"} << "--ack-delay";
    QTest::newRow("ack delay too long") << QStringList{"--ack-delay", "60001"} << "--ack-delay";
    QTest::newRow("ack delay text") << QStringList{"--ack-delay", "soon"} << "--ack-delay";
    QTest::newRow("never-ack with a value") << QStringList{"--never-ack=1"} << "never-ack";
    QTest::newRow("utc without zone") << QStringList{"--utc", "2026-12-18T13:10:00"} << "--utc";
    QTest::newRow("utc text") << QStringList{"--utc", "noon"} << "--utc";
    QTest::newRow("attitude of two") << QStringList{"--attitude", "10,5"} << "--attitude";
    QTest::newRow("attitude text") << QStringList{"--attitude", "a,b,c"} << "--attitude";
    QTest::newRow("attitude pitch 91") << QStringList{"--attitude", "0,91,0"} << "--attitude";
    QTest::newRow("attitude heading 360") << QStringList{"--attitude=0,0,360"} << "--attitude";
    QTest::newRow("attitude roll -181") << QStringList{"--attitude=-181,0,0"} << "--attitude";
    QTest::newRow("filter status 255")
        << QStringList{"--filter-status", "255"} << "--filter-status";
    QTest::newRow("filter status text")
        << QStringList{"--filter-status", "ok"} << "--filter-status";
    QTest::newRow("restart after 0") << QStringList{"--restart-after", "0"} << "--restart-after";
    QTest::newRow("restart after text")
        << QStringList{"--restart-after", "later"} << "--restart-after";
    QTest::newRow("no-hdop with a value") << QStringList{"--no-hdop=1"} << "no-hdop";
    QTest::newRow("bad host") << QStringList{"--host", "no such host.invalid"} << "--host";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("positional") << QStringList{"extra"} << "extra";
    QTest::newRow("es rate without es1090")
        << QStringList{"--es-rate", "500"} << "--es-rate needs --scenario es1090";
    QTest::newRow("es rate zero") << QStringList{"--scenario", "es1090", "--es-rate", "0"}
                                  << "--es-rate";
    QTest::newRow("flash dump in a missing folder")
        << QStringList{"--flash-dump", "/nonexistent/dump.hex"} << "--flash-dump";
    QTest::newRow("flash dump into a folder")
        << QStringList{"--flash-dump", QDir::tempPath()} << "--flash-dump";
    QTest::newRow("es rate too high")
        << QStringList{"--scenario", "es1090", "--es-rate", "100001"} << "--es-rate";
}

void TestSimCli::rejectsBadOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    QProcess p;
    p.start(QStringLiteral(VEXTRAL_SIM_PATH), args);
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(mentions), qPrintable(err));
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

void TestSimCli::helpNamesEveryOption() {
    QProcess p;
    p.start(QStringLiteral(VEXTRAL_SIM_PATH), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(p.readAllStandardOutput());
    for (const char* option :
         {"--host", "--port", "--local-port", "--rate", "--scenario", "--duration", "--drop",
          "--split", "--corrupt-crc", "--seed", "--ignore-every", "--ack-delay", "--never-ack",
          "no-attitude", "traffic:", "uat-traffic:", "es1090:", "--es-rate", "fisb:", "--utc"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    // The held states and the restart.
    for (const char* option :
         {"--attitude <ROLL,PITCH,HEADING>", "--filter-status <N>", "--no-gps-fix", "--no-hdop",
          "--boot-image", "--no-attitude-sentences", "--restart-after <SECONDS>"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

void TestSimCli::timedRunStreamsAndExits_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<IdCounts>("perId");
    // One second's worth at 20 Hz: 21 attitude sentences and a pressure sentence share ID 102;
    // the targets report a quarter of a second apart, the UAT ones with a long report first.
    QTest::newRow("level") << "level"
                           << "20" << IdCounts{{0, 1}, {101, 1}, {102, 22}, {107, 1}};
    QTest::newRow("traffic") << "traffic"
                             << "20" << IdCounts{{0, 1},   {7, 4},    {10, 1}, {20, 4},
                                                 {101, 1}, {102, 22}, {107, 1}};
    QTest::newRow("uat-traffic") << "uat-traffic"
                                 << "20" << IdCounts{{0, 1},   {7, 4},    {10, 1}, {31, 4},
                                                     {101, 1}, {102, 22}, {107, 1}};
    // The ground station's uplinks, four a second.
    QTest::newRow("fisb") << "fisb"
                          << "20" << IdCounts{{0, 1}, {7, 4}, {101, 1}, {102, 22}, {107, 1}};
    // A rate far below one sentence a lifetime: no attitude, the other streams as usual.
    QTest::newRow("vanishing rate") << "level"
                                    << "1e-300" << IdCounts{{0, 1}, {101, 1}, {102, 1}, {107, 1}};
}

void TestSimCli::timedRunStreamsAndExits() {
    QFETCH(QString, scenario);
    QFETCH(QString, rate);
    QFETCH(IdCounts, perId);
    Host host;
    QProcess p;
    p.start(QStringLiteral(VEXTRAL_SIM_PATH),
            host.args() +
                QStringList{"--duration", "1.05", "--scenario", scenario, "--rate", rate});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().isEmpty());

    IdCounts counted;
    quint16 senderPort = 0;
    while (host.socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = host.socket.receiveDatagram();
        const QByteArray b = d.data();
        QVERIFY(b.size() >= 5);
        QCOMPARE(uint8_t(b.front()), uint8_t(0x7E));
        QCOMPARE(uint8_t(b.back()), uint8_t(0x7E));
        senderPort = quint16(d.senderPort());
        ++counted[uint8_t(b[1])];
    }
    // The run ends on the duration's own schedule: one second's worth of everything.
    QCOMPARE(counted, perId);
    QVERIFY(senderPort != 0);
}

// A restart in a timed run: the unit goes on from another port, and the message counter of its
// status counts the messages since the restart. Negative values go in after an equals sign.
void TestSimCli::restartChangesPortAndCounter() {
    Host host;
    QProcess p;
    p.start(QStringLiteral(VEXTRAL_SIM_PATH),
            host.args() + QStringList{"--duration", "3.2", "--restart-after", "1.5",
                                      "--attitude=-20,-5,10", "--boot-image"});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("restarted: port"), err.constData());

    QList<quint16> ports;    // each sender port, in order of first use
    QMap<quint16, int> seen; // messages from each port so far
    QMap<quint16, QList<int>> counters;
    QByteArray attitude;
    int bootImageReports = 0;
    while (host.socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = host.socket.receiveDatagram();
        const quint16 port = quint16(d.senderPort());
        if (!ports.contains(port))
            ports << port;
        const QByteArray b = d.data();
        // Unit status: ID, revision, a byte, the fix, then the 24-bit counter (no byte of these
        // needs an escape in a short run).
        if (uint8_t(b[1]) == 101) {
            counters[port] << (uint8_t(b[5]) | uint8_t(b[6]) << 8 | uint8_t(b[7]) << 16);
            QCOMPARE(counters[port].last(), seen[port]);
        }
        if (uint8_t(b[1]) == 102 && b.mid(2, 4) == "RPYL")
            attitude = b.mid(2, b.indexOf(char(0x7E), 1) - 4);
        if (uint8_t(b[1]) == 107 && uint8_t(b[4]) == 0)
            ++bootImageReports;
        ++seen[port];
    }
    QCOMPARE(ports.size(), 2);
    QCOMPARE(counters[ports[0]].size(), 1); // at 1 s
    QCOMPARE(counters[ports[1]].size(), 1); // 1 s after the restart
    QCOMPARE(bootImageReports, 2);          // once before the restart, once after
    QCOMPARE(attitude, QByteArray("RPYL,-200,-50,100,0,0"));
}

void TestSimCli::answersCommandsAndStopsOnSigterm_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<int>("ack");
    QTest::newRow("accepted") << QStringList{}
                              << QByteArray("command 8 seq 189 args [0]: settings saved") << 189;
    QTest::newRow("late") << QStringList{"--ack-delay", "300"}
                          << QByteArray("command 8 seq 189 args [0]: settings saved") << 189;
    QTest::newRow("never acknowledged")
        << QStringList{"--never-ack"}
        << QByteArray("command 8 seq 189 args [0]: not accepted, the unit accepts no command") << 0;
}

void TestSimCli::answersCommandsAndStopsOnSigterm() {
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, logged);
    QFETCH(int, ack);
    Host host;
    QProcess p;
    p.start(QStringLiteral(VEXTRAL_SIM_PATH), host.args() + faults);
    QVERIFY(p.waitForStarted(kWaitMs));
    QVERIFY(host.socket.waitForReadyRead(kWaitMs));
    const QNetworkDatagram first = host.socket.receiveDatagram();
    QVERIFY(first.isValid());
    // Answer to where the unit sends from, as the app does with its commands: a corrupt frame,
    // then the save-EEPROM command with sequence number 189.
    const auto unit = [&](const QByteArray& hex) {
        host.socket.writeDatagram(QByteArray::fromHex(hex), first.senderAddress(),
                                  quint16(first.senderPort()));
    };
    unit("020803BD0101010103B7C700");
    unit("020803BD0101010103B7C600");
    QByteArray err;
    QList<int> acks; // byte 2 of each AHRS status message, in arrival order
    QElapsedTimer waited;
    waited.start();
    // Wait for the log line and for an AHRS status message sent after it was handled.
    while (waited.elapsed() < kWaitMs &&
           (!err.contains(logged) || acks.size() < 2 || (ack != 0 && !acks.contains(ack)))) {
        p.waitForReadyRead(20);
        err += p.readAllStandardError();
        while (host.socket.hasPendingDatagrams()) {
            const QByteArray b = host.socket.receiveDatagram().data();
            if (b.size() >= 11 && uint8_t(b[1]) == 107)
                acks.append(uint8_t(b[3]));
        }
    }
    QVERIFY2(err.contains("rejected command frame from"), err.constData());
    QVERIFY2(err.contains("checksum B7 C7, expected B7 C6"), err.constData());
    QVERIFY2(err.contains(logged), err.constData());
    QVERIFY(!acks.isEmpty());
    QCOMPARE(acks.last(), ack);
    p.terminate();
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    err += p.readAllStandardError();
    QVERIFY2(err.contains(ack ? "commands accepted 1, rejected 1, ignored 0"
                              : "commands accepted 0, rejected 1, ignored 1"),
             err.constData());
}

QTEST_GUILESS_MAIN(TestSimCli)
#include "tst_simcli.moc"
