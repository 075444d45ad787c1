// Start-up choice of the scene graph: where the platform already says that OpenGL would
// rasterise on the CPU, the software scene graph is taken without touching OpenGL; otherwise a
// short-lived child process names the renderer, so that no OpenGL driver stays loaded here when
// the software scene graph is chosen.
#include "scenegraphchoice.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtDebug>

#include <cstdio>

namespace {
// Set in the child's environment: the child prints its renderer and exits.
const char kProbeVariable[] = "VEXTRAL_OPENGL_PROBE";
constexpr int kProbeTimeoutMs = 5000;
} // namespace

bool IsSoftwareRasterizer(const QByteArray& renderer) {
    // Mesa's llvmpipe, softpipe and swrast, its OpenSWR, and the platforms' own fallbacks.
    static const char* const kSoftware[] = {"llvmpipe", "softpipe",    "software rasterizer",
                                            "swrast",   "gdi generic", "apple software renderer"};
    const QByteArray lower = renderer.toLower();
    for (const char* name : kSoftware)
        if (lower.contains(name))
            return true;
    return false;
}

QByteArray ProbeOpenGLRenderer() {
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer = text ? QByteArray(text) : QByteArray();
    context.doneCurrent();
    return renderer;
}

QByteArray SoftwareRenderingSaidByPlatform() {
    const QByteArray always = qgetenv("LIBGL_ALWAYS_SOFTWARE").toLower();
    if (!always.isEmpty() && always != "0" && always != "false")
        return "LIBGL_ALWAYS_SOFTWARE";
    const QByteArray gallium = qgetenv("GALLIUM_DRIVER").toLower();
    if (gallium == "llvmpipe" || gallium == "softpipe" || gallium == "swr")
        return "GALLIUM_DRIVER=" + gallium;
#ifdef Q_OS_LINUX
    // Every Linux OpenGL driver for a graphics processor works through a DRM device.
    const QStringList devices =
        QDir(QStringLiteral("/dev/dri")).entryList({"card*", "renderD*"}, QDir::System);
    if (devices.isEmpty())
        return "no graphics device";
#endif
    return {};
}

int RunOpenGLProbeIfAsked(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet(kProbeVariable))
        return -1;
    QGuiApplication app(argc, argv);
    const QByteArray renderer = ProbeOpenGLRenderer();
    std::fwrite(renderer.constData(), 1, size_t(renderer.size()), stdout);
    std::fflush(stdout);
    return renderer.isEmpty() ? 1 : 0;
}

QByteArray ProbeOpenGLRendererInChild() {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(kProbeTimeoutMs)) {
        child.kill();
        child.waitForFinished();
        return {};
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    return child.readAllStandardOutput().trimmed();
}

bool ChooseSceneGraph() {
    // "opengl" keeps the OpenGL scene graph even on a software rasteriser; Qt itself knows it
    // only as its default.
    if (qgetenv("QT_QUICK_BACKEND") == "opengl") {
        qunsetenv("QT_QUICK_BACKEND");
        qDebug("Scene graph: OpenGL, as QT_QUICK_BACKEND names it");
        return false;
    }
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QMLSCENE_DEVICE")) {
        qDebug("Scene graph: as the environment names it");
        return false;
    }
    const QByteArray said = SoftwareRenderingSaidByPlatform();
    if (!said.isEmpty()) {
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        qDebug("Scene graph: software, OpenGL rasterising on the CPU (%s)", said.constData());
        return true;
    }
    const QByteArray renderer = ProbeOpenGLRendererInChild();
    if (!renderer.isEmpty() && !IsSoftwareRasterizer(renderer)) {
        qDebug("Scene graph: OpenGL on \"%s\"", renderer.constData());
        return false;
    }
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    qDebug("Scene graph: software, OpenGL being \"%s\"",
           renderer.isEmpty() ? "unavailable" : renderer.constData());
    return true;
}
