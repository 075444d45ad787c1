// Start-up choice of the scene graph: a probe OpenGL context names its renderer, and a software
// rasteriser sends the window to Qt Quick's software scene graph.
#include "scenegraphchoice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtDebug>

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
    const QByteArray renderer = ProbeOpenGLRenderer();
    if (!renderer.isEmpty() && !IsSoftwareRasterizer(renderer)) {
        qDebug("Scene graph: OpenGL on \"%s\"", renderer.constData());
        return false;
    }
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    qDebug("Scene graph: software, OpenGL being \"%s\"",
           renderer.isEmpty() ? "unavailable" : renderer.constData());
    return true;
}
