// The start-up choice of the scene graph: which renderer strings count as software rasterisers,
// what the probe context names under the tests' software OpenGL, that Qt's own environment
// wins, and that a window on the software scene graph shows a Renderer element without drawing
// into it.
#include "fboinsgrenderer.h"
#include "scenegraphchoice.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtTest>

namespace {
QStringList lines;
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
    lines << text;
}
} // namespace

class SceneGraphChoiceTest : public QObject {
    Q_OBJECT
private slots:
    void platformSaysSoftwareWithoutOpenGL();
    void childNamesTheRenderer();
    void softwareRasterizers_data();
    void softwareRasterizers();
    void environmentWins_data();
    void environmentWins();
    void probeNamesTheSoftwareRasterizer();
    void rendererDrawsNothingOnSoftwareSceneGraph();
};

namespace {
// Whether this process has an OpenGL driver (Mesa's DRI drivers, gallium, LLVM) mapped.
bool OpenGLDriverLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    return text.contains("_dri.so") || text.contains("libgallium") || text.contains("libLLVM");
}
} // namespace

// ./test runs with LIBGL_ALWAYS_SOFTWARE=1: the choice is the software scene graph, made without
// an OpenGL context, so no driver is loaded. (Runs first, before any test here loads one.)
void SceneGraphChoiceTest::platformSaysSoftwareWithoutOpenGL() {
    QVERIFY(!OpenGLDriverLoaded());
    QCOMPARE(SoftwareRenderingSaidByPlatform(), QByteArray("LIBGL_ALWAYS_SOFTWARE"));
    lines.clear();
    QtMessageHandler previous = qInstallMessageHandler(Capture);
    const bool software = ChooseSceneGraph();
    qInstallMessageHandler(previous);
    QVERIFY(software);
    QCOMPARE(lines, QStringList{"Scene graph: software, OpenGL rasterising on the CPU "
                                "(LIBGL_ALWAYS_SOFTWARE)"});
    QCOMPARE(QQuickWindow::sceneGraphBackend(), QString("software"));
    QQuickWindow::setSceneGraphBackend(QString());
    QVERIFY(!OpenGLDriverLoaded());
}

// Without the platform's word, a child process names the renderer; the driver it loads goes
// with it.
void SceneGraphChoiceTest::childNamesTheRenderer() {
    const QByteArray renderer = ProbeOpenGLRendererInChild();
    QVERIFY2(IsSoftwareRasterizer(renderer), renderer.constData());
    QVERIFY(!OpenGLDriverLoaded());
}

void SceneGraphChoiceTest::softwareRasterizers_data() {
    QTest::addColumn<QByteArray>("renderer");
    QTest::addColumn<bool>("software");
    QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
    QTest::newRow("softpipe") << QByteArray("softpipe") << true;
    QTest::newRow("Mesa software rasteriser") << QByteArray("Software Rasterizer") << true;
    QTest::newRow("swrast") << QByteArray("Mesa X11 swrast") << true;
    QTest::newRow("Windows fallback") << QByteArray("GDI Generic") << true;
    QTest::newRow("macOS fallback") << QByteArray("Apple Software Renderer") << true;
    QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
    QTest::newRow("AMD") << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)")
                         << false;
    QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1060/PCIe/SSE2") << false;
    QTest::newRow("virgl") << QByteArray("virgl") << false;
}

void SceneGraphChoiceTest::softwareRasterizers() {
    QFETCH(QByteArray, renderer);
    QFETCH(bool, software);
    QCOMPARE(IsSoftwareRasterizer(renderer), software);
}

void SceneGraphChoiceTest::environmentWins_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("stillSet");
    QTest::newRow("QT_QUICK_BACKEND=software")
        << QByteArray("QT_QUICK_BACKEND") << QByteArray("software")
        << "Scene graph: as the environment names it" << true;
    QTest::newRow("QMLSCENE_DEVICE=softwarecontext")
        << QByteArray("QMLSCENE_DEVICE") << QByteArray("softwarecontext")
        << "Scene graph: as the environment names it" << true;
    // Qt knows no backend of that name: it is taken away, leaving Qt's default, OpenGL.
    QTest::newRow("QT_QUICK_BACKEND=opengl")
        << QByteArray("QT_QUICK_BACKEND") << QByteArray("opengl")
        << "Scene graph: OpenGL, as QT_QUICK_BACKEND names it" << false;
}

void SceneGraphChoiceTest::environmentWins() {
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QString, line);
    QFETCH(bool, stillSet);
    qputenv(variable.constData(), value);
    lines.clear();
    QtMessageHandler previous = qInstallMessageHandler(Capture);
    const bool software = ChooseSceneGraph();
    qInstallMessageHandler(previous);
    const bool set = qEnvironmentVariableIsSet(variable.constData());
    qunsetenv(variable.constData());
    QVERIFY(!software);
    QCOMPARE(lines, QStringList{line});
    QCOMPARE(set, stillSet);
    QCOMPARE(QQuickWindow::sceneGraphBackend(), QString());
}

void SceneGraphChoiceTest::probeNamesTheSoftwareRasterizer() {
    // ./test runs under Xvfb with LIBGL_ALWAYS_SOFTWARE=1: Mesa's llvmpipe or softpipe.
    const QByteArray renderer = ProbeOpenGLRenderer();
    QVERIFY2(IsSoftwareRasterizer(renderer), renderer.constData());
}

void SceneGraphChoiceTest::rendererDrawsNothingOnSoftwareSceneGraph() {
    lines.clear();
    QtMessageHandler previous = qInstallMessageHandler(Capture);
    QVERIFY(ChooseSceneGraph());
    QCOMPARE(QQuickWindow::sceneGraphBackend(), QString("software"));
    QQuickWindow window;
    window.resize(200, 200);
    auto* item = new FboInSGRenderer(window.contentItem());
    item->setSize(QSizeF(200, 200));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    const QImage shot = window.grabWindow();
    item->stopGraphics();
    item->resumeGraphics();
    qInstallMessageHandler(previous);
    QVERIFY(!shot.isNull());
    QVERIFY(lines.contains("Renderer draws nothing without OpenGL"));
    QVERIFY(!lines.contains("signal connected"));
}

int main(int argc, char** argv) {
    // The child that ProbeOpenGLRendererInChild starts is this program again.
    const int probe = RunOpenGLProbeIfAsked(argc, argv);
    if (probe >= 0)
        return probe;
    QGuiApplication app(argc, argv);
    SceneGraphChoiceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scenegraphchoice.moc"
