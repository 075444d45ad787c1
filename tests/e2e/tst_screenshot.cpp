// The application against the simulated unit, as `./run --screenshot` runs it: within 5 s the
// window shows a live horizon, sky above ground, and no red cross of a stale or missing attitude.
// The same checks hold on both scene graphs: the software one that start-up picks on this
// machine's software OpenGL, and the OpenGL one kept with QT_QUICK_BACKEND=opengl.
#include <QDir>
#include <QImage>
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

bool Is(QRgb p, int r, int g, int b, int tolerance) {
    return qAbs(qRed(p) - r) <= tolerance && qAbs(qGreen(p) - g) <= tolerance &&
           qAbs(qBlue(p) - b) <= tolerance;
}
} // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT
private slots:
    void liveHorizonWithinFiveSeconds_data();
    void liveHorizonWithinFiveSeconds();
    void statusesInThePicture_data();
    void statusesInThePicture();
    void unsavableFileName_data();
    void unsavableFileName();
};

void ScreenshotTest::statusesInThePicture_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QRect>("area");  // where the status text is drawn
    QTest::addColumn<QColor>("colour"); // the text's colour
    // The unit's status and AHRS status come once a second, the attitude ten times: a picture
    // taken at the first attitude would miss them.
    QTest::newRow("HDOP line") << QStringList{} << QRect(0, 408, 160, 22) << QColor(Qt::white);
    QTest::newRow("running boot") << QStringList{"--boot-image"} << QRect(0, 408, 160, 22)
                                  << QColor(Qt::black);
    QTest::newRow("calibrating") << QStringList{"--filter-status", "1"}
                                 << QRect(100, 30, 160, 25) << QColor(255, 255, 0);
}

void ScreenshotTest::statusesInThePicture() {
    QFETCH(QStringList, simArgs);
    QFETCH(QRect, area);
    QFETCH(QColor, colour);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("shot.png");
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(VEXTRAL_SIM_PATH,
              QStringList{"--port", QString::number(port), "--duration", "30"} + simArgs);
    QVERIFY(sim.waitForStarted(5000));
    QProcess app;
    app.start(QStringLiteral(VEXTRAL_BIN_DIR "/vextral-screenshot"),
              {file, "20000", QString::number(port)});
    QVERIFY(app.waitForFinished(40000));
    const QByteArray log = app.readAllStandardError();
    sim.kill();
    sim.waitForFinished();
    QVERIFY2(app.exitCode() == 0 && log.contains("with attitude data"), log.constData());
    const QImage shot(file);
    QVERIFY(!shot.isNull());
    int inColour = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            inColour += Is(shot.pixel(x, y), colour.red(), colour.green(), colour.blue(), 40);
    QVERIFY2(inColour > 40, qPrintable(QString::number(inColour)));
}

void ScreenshotTest::unsavableFileName_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << "/nonexistent/shot.png" << "No such file or directory";
    QTest::newRow("a folder") << QDir::tempPath() << "directory";
}

// Refused at once, with the reason, instead of after the wait for the window.
void ScreenshotTest::unsavableFileName() {
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QProcess app;
    app.start(QStringLiteral(VEXTRAL_BIN_DIR "/vextral-screenshot"), {file, "60000", "9"});
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitCode(), 1);
    const QByteArray err = app.readAllStandardError();
    QVERIFY2(err.contains(file.toUtf8() + ": ") && err.contains(reason.toUtf8()),
             err.constData());
}

void ScreenshotTest::liveHorizonWithinFiveSeconds_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("backend"); // QT_QUICK_BACKEND, or empty for start-up's choice
    QTest::newRow("level flight") << "level" << true << "";
    // A unit without attitude: the shot waits for its time-out and shows the red cross.
    QTest::newRow("no attitude") << "no-attitude" << false << "";
    QTest::newRow("level flight, OpenGL") << "level" << true << "opengl";
    QTest::newRow("no attitude, OpenGL") << "no-attitude" << false << "opengl";
}

void ScreenshotTest::liveHorizonWithinFiveSeconds() {
    QFETCH(QString, scenario);
    QFETCH(bool, live);
    QFETCH(QString, backend);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("shot.png");
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(VEXTRAL_SIM_PATH, {"--port", QString::number(port), "--scenario", scenario,
                                 "--duration", "30"});
    QVERIFY(sim.waitForStarted(5000));

    QProcess app;
    app.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QUICK_BACKEND");
    if (!backend.isEmpty())
        env.insert("QT_QUICK_BACKEND", backend);
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(VEXTRAL_BIN_DIR "/vextral-screenshot"),
              {file, "5000", QString::number(port)});
    QVERIFY(app.waitForFinished(30000));
    const QByteArray log = app.readAllStandardError();
    sim.kill();
    sim.waitForFinished();
    QVERIFY2(app.exitCode() == 0, log.constData());
    // Tests run on Mesa's software rasteriser, where start-up takes the software scene graph.
    QVERIFY2(log.contains(backend.isEmpty() ? "Scene graph: software" : "Scene graph: OpenGL"),
             log.constData());

    QImage shot(file);
    QVERIFY(!shot.isNull());
    QCOMPARE(shot.size(), QSize(360, 480));
    int sky = 0, ground = 0, red = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            sky += Is(p, 0, 0, 255, 8);
            ground += qRed(p) > 80 && qGreen(p) < qRed(p) / 2 && qBlue(p) < 20 &&
                      !Is(p, 255, 0, 0, 30);
            red += Is(p, 255, 0, 0, 30);
        }
    }
    const int area = shot.width() * shot.height();
    // Kept for a person to look at when a check below fails.
    QDir().mkpath(QStringLiteral(VEXTRAL_TEST_ARTIFACTS));
    shot.save(QStringLiteral(VEXTRAL_TEST_ARTIFACTS "/tst_screenshot-%1%2.png")
                  .arg(scenario, backend.isEmpty() ? QString() : "-" + backend));
    if (!live) {
        QVERIFY2(red > area / 100, qPrintable(QString::number(red)));
        QVERIFY2(log.contains("without attitude data (time-out)"), log.constData());
        return;
    }
    QCOMPARE(red, 0);
    QVERIFY2(sky > area / 10, qPrintable(QString::number(sky)));
    QVERIFY2(ground > area / 10, qPrintable(QString::number(ground)));
    // Level flight: the sky fills the top row of the attitude area, the ground its bottom.
    QVERIFY(Is(shot.pixel(60, 100), 0, 0, 255, 8));
    QVERIFY(qRed(shot.pixel(60, 360)) > 80 && qBlue(shot.pixel(60, 360)) < 20);
    // Taken on the first attitude data, not on the 5 s fallback.
    QVERIFY2(log.contains("saved to " + file.toUtf8() + " with attitude data"), log.constData());
}

QTEST_GUILESS_MAIN(ScreenshotTest)
#include "tst_screenshot.moc"
