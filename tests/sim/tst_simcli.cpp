// Tests of the vextral-sim program as a user runs it: option checking, a timed run streaming to a
// loopback socket, logging of datagrams sent back to it, and a clean stop on SIGTERM.
#include <QtNetwork>
#include <QtTest>

namespace {

// Limits each single wait, not a whole test; a wait returns as soon as its event occurs.
constexpr int kWaitMs = 10000;

// A loopback socket on a free port standing in for the host.
struct Host {
    Host() { QVERIFY(socket.bind(QHostAddress(QHostAddress::LocalHost), 0)); }
    // The socket must already be bound, as an unbound one reports port 0, which the program
    // rejects. No --host is passed, so the tests also rely on the program sending to loopback by
    // default.
    QStringList args() const {
        return {QStringLiteral("--port"), QString::number(socket.localPort())};
    }
    QUdpSocket socket;
};

} // namespace

class TestSimCli : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this slot for its rows, then runs the slot of the same name without _data once
    // per row.
    void rejectsBadOptions_data();
    void rejectsBadOptions();
    void helpNamesEveryOption();
    void timedRunStreamsAndExits();
    void logsDatagramsSentBackAndStopsOnSigterm();
};

void TestSimCli::rejectsBadOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("rate zero") << QStringList{"--rate", "0"} << "--rate";
    QTest::newRow("rate text") << QStringList{"--rate", "fast"} << "--rate";
    QTest::newRow("rate too high") << QStringList{"--rate", "1000"} << "--rate";
    QTest::newRow("drop above 1") << QStringList{"--drop", "1.5"} << "--drop";
    // The value starts with a dash, so the program has to read it as the value of --corrupt-crc
    // and not as another option.
    QTest::newRow("corrupt negative") << QStringList{"--corrupt-crc", "-0.1"} << "--corrupt-crc";
    QTest::newRow("unknown scenario") << QStringList{"--scenario", "loop"} << "--scenario";
    QTest::newRow("port zero") << QStringList{"--port", "0"} << "--port";
    QTest::newRow("port too big") << QStringList{"--port", "70000"} << "--port";
    QTest::newRow("local port text") << QStringList{"--local-port", "x"} << "--local-port";
    QTest::newRow("duration zero") << QStringList{"--duration", "0"} << "--duration";
    QTest::newRow("seed negative") << QStringList{"--seed", "-1"} << "--seed";
    QTest::newRow("bad host") << QStringList{"--host", "no such host.invalid"} << "--host";
    // Only the bare name is looked for, so the message may show it with or without dashes.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("positional") << QStringList{"extra"} << "extra";
}

void TestSimCli::rejectsBadOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    QProcess p;
    p.start(QStringLiteral(VEXTRAL_SIM_PATH), args);
    QVERIFY(p.waitForFinished(kWaitMs));
    // Checked before the exit code, which means nothing after a crash.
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
          "--split", "--corrupt-crc", "--seed", "no-attitude"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

void TestSimCli::timedRunStreamsAndExits() {
    Host host;
    QProcess p;
    p.start(QStringLiteral(VEXTRAL_SIM_PATH),
            host.args() + QStringList{"--duration", "1.05", "--scenario", "level", "--rate", "20"});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().isEmpty());

    int heartbeats = 0, attitudes = 0, others = 0;
    quint16 senderPort = 0;
    // The program has exited, so whatever it sent is already queued in the socket and the loop
    // needs no waiting.
    while (host.socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = host.socket.receiveDatagram();
        const QByteArray b = d.data();
        // The shortest GDL90 frame is a flag, an ID, two CRC bytes and a flag, so 5 bytes. This
        // also keeps the look at b[1], the message ID, in range.
        QVERIFY(b.size() >= 5);
        QCOMPARE(uint8_t(b.front()), uint8_t(0x7E));
        QCOMPARE(uint8_t(b.back()), uint8_t(0x7E));
        senderPort = quint16(d.senderPort());
        if (b[1] == 0)
            ++heartbeats;
        else if (b.mid(1, 5) == QByteArray("\x66RPYL"))
            ++attitudes;
        else
            ++others;
    }
    // The run ends on the duration's own schedule: one second's worth of everything.
    QCOMPARE(heartbeats, 1);
    // 1.05 s at 20 per second gives 21.
    QCOMPARE(attitudes, 21);
    QCOMPARE(others, 3);
    QVERIFY(senderPort != 0);
}

void TestSimCli::logsDatagramsSentBackAndStopsOnSigterm() {
    Host host;
    // With no --duration the run lasts until the signal. If a check returns early, the QProcess
    // destructor kills the program.
    QProcess p;
    p.start(QStringLiteral(VEXTRAL_SIM_PATH), host.args());
    QVERIFY(p.waitForStarted(kWaitMs));
    // The program's sending port is known only once a datagram has come from it, so the reply has
    // to wait for one.
    QVERIFY(host.socket.waitForReadyRead(kWaitMs));
    const QNetworkDatagram first = host.socket.receiveDatagram();
    QVERIFY(first.isValid());
    // Answer to where the unit sends from, as the app does with its commands.
    host.socket.writeDatagram(QByteArray::fromHex("0203000000"), first.senderAddress(),
                              quint16(first.senderPort()));
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    // The log may arrive in pieces, so err accumulates. QProcess waits on standard output by
    // default, so the 500 ms limit lets the loop look at standard error regularly.
    while (!err.contains("02 03 00 00 00") && waited.elapsed() < kWaitMs) {
        p.waitForReadyRead(500);
        err += p.readAllStandardError();
    }
    // The count precedes the bytes, so once the loop has found the bytes, err holds the count too.
    QVERIFY2(err.contains("5 bytes: 02 03 00 00 00"), err.constData());
    p.terminate();
    QVERIFY(p.waitForFinished(kWaitMs));
    // A process killed by an unhandled SIGTERM is reported as CrashExit, so this shows that the
    // program catches the signal and exits by itself.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSimCli)
#include "tst_simcli.moc"
