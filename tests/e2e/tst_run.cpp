// ./run as a user starts it, with the programs of this build: its exit status after a
// screenshot, whichever of the two programs ends first, and a simulator option it rejects.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {
quint16 FreeUdpPort() {
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}
} // namespace

class RunTest : public QObject {
    Q_OBJECT
private slots:
    void screenshotRun_data();
    void screenshotRun();
};

void RunTest::screenshotRun_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // expected on stderr
    // The unit falls silent long before the picture is taken.
    QTest::newRow("simulator ends first") << QStringList{"--duration", "0.2"} << 0 << "";
    QTest::newRow("simulator rejects an option")
        << QStringList{"--rate", "0"} << 2 << "invalid value '0' for --rate";
}

void RunTest::screenshotRun() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("shot.png");
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VEXTRAL_RUN_BIN", VEXTRAL_BIN_DIR);
    run.setProcessEnvironment(env);
    QElapsedTimer elapsed;
    elapsed.start();
    run.start(VEXTRAL_SOURCE_DIR "/run",
              QStringList{"--screenshot", file, "--port", QString::number(port), "--"} + simArgs);
    QVERIFY(run.waitForFinished(60000));
    const QByteArray err = run.readAllStandardError();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == exitCode, err.constData());
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
    if (exitCode == 0) {
        QVERIFY(QFileInfo(file).size() > 0);
        QVERIFY(run.readAllStandardOutput().contains("screenshot: " + file.toUtf8()));
    } else {
        // Stopped before the picture's 5 s time-out could take one.
        QVERIFY(!QFileInfo::exists(file));
    }
}

QTEST_GUILESS_MAIN(RunTest)
#include "tst_run.moc"
