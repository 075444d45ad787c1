// The framebuffer-object renderer in a real window on OpenGL: it draws the reduced picture into
// its framebuffer (read back through the window: sky, ground, roll scale, upright), names each
// new framebuffer's width, keeps its framebuffers over a resize to the same integer size, and
// stops and resumes drawing on request. The picture's painter is also checked in an image.
#include "attitudegraphics.h"
#include "fboinsgrenderer.h"
#include "gdl90base.h"
#include "globals.h"

#include <QDir>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {
QMutex linesMutex;
QStringList lines;
QtMessageHandler previousHandler = nullptr;

// The render thread writes debug lines too.
void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    {
        QMutexLocker lock(&linesMutex);
        lines << text;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

int Count(const QString& line) {
    QMutexLocker lock(&linesMutex);
    return int(lines.count(line));
}

bool Near(QRgb p, int r, int g, int b, int tolerance = 12) {
    return qAbs(qRed(p) - r) <= tolerance && qAbs(qGreen(p) - g) <= tolerance &&
           qAbs(qBlue(p) - b) <= tolerance;
}
bool IsSky(QRgb p) {
    return Near(p, 0, 0, 204);
}
bool IsGround(QRgb p) {
    return Near(p, 200, 50, 10);
}
bool IsWhite(QRgb p) {
    return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
}

void SetAttitude(float roll, float pitch) {
    QMutexLocker lock(&pGDL->attitudeMutex);
    pGDL->roll = roll;
    pGDL->pitch = pitch;
}

void SaveArtifact(const QImage& image, const QString& name) {
    QDir().mkpath(QStringLiteral(VEXTRAL_TEST_ARTIFACTS));
    image.save(QStringLiteral(VEXTRAL_TEST_ARTIFACTS "/tst_fborenderer-%1.png").arg(name));
}
} // namespace

class FboRendererTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void picturePaintedMirrored();
    void drawsIntoItsFramebuffer();
    void sameIntegerSizeKeepsFramebuffers();
    void stopAndResume();

private:
    QImage Grab() { return window->grabWindow(); }
    // The item's picture leans when the sky at the left and at the right differ at one height.
    bool Level(const QImage& shot) {
        return IsSky(shot.pixel(30, 200)) && IsSky(shot.pixel(290, 200)) &&
               IsGround(shot.pixel(30, 290)) && IsGround(shot.pixel(290, 290));
    }
    std::unique_ptr<QQuickWindow> window;
    FboInSGRenderer* item = nullptr;
};

void FboRendererTest::initTestCase() {
    previousHandler = qInstallMessageHandler(Capture);
    pGDL = new CGDL90(0);
    window = std::make_unique<QQuickWindow>();
    window->resize(400, 520);
    item = new FboInSGRenderer(window->contentItem());
    item->setSize(QSizeF(320.5, 480.4));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void FboRendererTest::cleanupTestCase() {
    window.reset();
    qInstallMessageHandler(previousHandler);
}

void FboRendererTest::picturePaintedMirrored() {
    QImage image(321, 480, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 204));
    AttitudeSnapshot s;
    s.hdopValid = true;
    s.hdopTimes10 = 12;
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        PaintReducedAttitudeFrame(p, image.width(), image.height(), s);
    }
    // Mirrored: the ground fills the top of the image, the sky its bottom, and the HDOP text
    // the bottom-left corner (the top left once shown upright).
    QVERIFY(IsGround(image.pixel(30, 100)));
    QVERIFY(IsSky(image.pixel(30, 330)));
    int white = 0;
    for (int y = 440; y < 480; ++y)
        for (int x = 0; x < 140; ++x)
            white += IsWhite(image.pixel(x, y));
    if (white < 20)
        SaveArtifact(image, "mirrored");
    QVERIFY2(white >= 20, qPrintable(QString::number(white)));
}

void FboRendererTest::drawsIntoItsFramebuffer() {
    SetAttitude(0, 0);
    QTRY_COMPARE(Count("new fbo 321"), 1);
    const QImage shot = Grab();
    const bool ok = Level(shot) && IsSky(shot.pixel(160, 40)) && IsGround(shot.pixel(160, 440));
    // The roll arc's top: 700 of 1600 units, scaled by 321/480, above the centre (160, 240).
    int arc = 0;
    for (int y = 95; y <= 105; ++y)
        for (int x = 150; x <= 170; ++x)
            arc += IsWhite(shot.pixel(x, y));
    if (!ok || arc == 0)
        SaveArtifact(shot, "window");
    QVERIFY(ok);
    QVERIFY2(arc > 0, "no roll arc");
    // Outside the item the window's own background shows.
    QVERIFY(!IsSky(shot.pixel(380, 500)));
}

void FboRendererTest::sameIntegerSizeKeepsFramebuffers() {
    QTRY_VERIFY(Count("new fbo 321") == 1);
    item->setSize(QSizeF(320.7, 480.2)); // still 321 x 480
    Grab();
    Grab();
    QCOMPARE(Count("new fbo 321"), 1);
    item->setSize(QSizeF(300, 480));
    QTRY_COMPARE(Count("new fbo 300"), 1);
    item->setSize(QSizeF(320.5, 480.4));
    QTRY_COMPARE(Count("new fbo 321"), 2);
}

void FboRendererTest::stopAndResume() {
    SetAttitude(0, 0);
    QTRY_VERIFY(Level(Grab()));
    item->stopGraphics();
    QCOMPARE(Count("stopGraphics called"), 1);
    // A frame the render thread had begun before the cut may still finish; a grab waits for it.
    Grab();
    SetAttitude(40, 0);
    // Frames go on, but nothing is drawn into the framebuffer: the picture stays level.
    for (int i = 0; i < 3; ++i)
        QVERIFY(Level(Grab()));
    item->resumeGraphics();
    QCOMPARE(Count("resumeGraphics called"), 1);
    QCOMPARE(Count("signal connected"), 1);
    QTRY_VERIFY(!Level(Grab()));
    const QImage banked = Grab();
    // Banked right: the horizon turns the other way, its right end rising with the ground.
    QVERIFY(IsSky(banked.pixel(30, 200)));
    QVERIFY(IsGround(banked.pixel(290, 200)));
}

QTEST_MAIN(FboRendererTest)
#include "tst_fborenderer.moc"
