// The framebuffer-object renderer: each frame of the window, on the render thread, the reduced
// attitude picture is painted into an 8-sample framebuffer, resolved into a plain one and shown
// through the scene graph as that framebuffer's texture.
#include "fboinsgrenderer.h"

#include "attitudegraphics.h"
#include "gdl90base.h"
#include "globals.h"

#include <QFont>
#include <QImage>
#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
const QColor kGround(200, 50, 10);
const QColor kWhite(255, 255, 255);

// The size every node last drew at, shared by all nodes (on the render threads of their windows).
QMutex lastFboSizeMutex;
QSize lastFboSize(-1, -1);

const PitchRung kRungs[] = {{74, 100, nullptr}, {147, 200, "10"},    {219, 100, nullptr},
                            {290, 200, "20"},   {359, 100, nullptr}, {424, 200, nullptr}};
} // namespace

void PaintReducedAttitudeFrame(QPainter& p, int width, int height, const AttitudeSnapshot& s) {
    if (width <= 0 || height <= 0)
        return;
    const AttitudeGeometry g = AttitudeGeometryFor(width, height);
    p.setWindow(-800, -800, 1600, 1600);
    const int m = std::max(width, height);
    p.scale(double(m) / width, -double(m) / height);

    p.setPen(SolidPen(kWhite, 5));
    p.setBrush(kWhite);
    QFont font = p.font();
    font.setPointSize(40);
    p.setFont(font);
    if (s.hdopValid)
        DrawStatusText(p, QStringLiteral("GPS ") + HdopText(s), g.left, static_cast<int>(g.T),
                       1.15);

    // A flat ground, a thin horizon line and the ladder in the painter's font, larger.
    QFont labelFont = p.font();
    labelFont.setPointSize(60);
    const HorizonStyle horizon{850, kGround, 5, labelFont, kRungs, int(std::size(kRungs))};
    DrawHorizonGroup(p, g, s.roll, s.pitch, horizon);

    p.save();
    p.scale(g.k, g.k);
    DrawAircraftSymbol(p, 20);
    p.restore();
}

TextureNode::TextureNode(QQuickWindow* window) : window(window) {
    QImage blue(1, 1, QImage::Format_ARGB32_Premultiplied);
    blue.fill(QColor(0, 0, 204));
    placeholder = window->createTextureFromImage(blue);
    setTexture(placeholder);
    connect(window, &QQuickWindow::beforeRendering, this, &TextureNode::renderFBO,
            Qt::DirectConnection);
}

TextureNode::~TextureNode() {
    qDebug("texture node going away");
    delete texture;
    delete multisampleFbo;
    delete resolveFbo;
    delete placeholder;
}

void TextureNode::renderFBO() {
    // Halves away from zero, as lround does.
    const QSize size(int(std::lround(rect().width())), int(std::lround(rect().height())));
    if (size.isEmpty())
        return;
    bool resized;
    {
        QMutexLocker lock(&lastFboSizeMutex);
        resized = size != lastFboSize;
        lastFboSize = size;
    }
    if (resized) {
        if (multisampleFbo) {
            setTexture(placeholder);
            delete texture;
            delete multisampleFbo;
            delete resolveFbo;
            texture = nullptr;
            multisampleFbo = nullptr;
            resolveFbo = nullptr;
        }
    }
    if (!multisampleFbo) {
        qDebug("new fbo %d", size.width());
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        format.setSamples(8);
        multisampleFbo = new QOpenGLFramebufferObject(size, format);
        QOpenGLFramebufferObjectFormat resolveFormat;
        resolveFormat.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        resolveFbo = new QOpenGLFramebufferObject(size, resolveFormat);
        const GLuint id = resolveFbo->texture();
        texture =
            window->createTextureFromNativeObject(QQuickWindow::NativeObjectTexture, &id, 0, size);
        texture->setFiltering(QSGTexture::Linear);
        setTexture(texture);
        setTextureCoordinatesTransform(QSGSimpleTextureNode::NoTransform);
        setFiltering(QSGTexture::Linear);
    }

    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    multisampleFbo->bind();
    gl->glViewport(0, 0, size.width(), size.height());
    gl->glClearColor(0, 0, 0.8f, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    {
        QOpenGLPaintDevice device(size);
        QPainter painter(&device);
        // HighQualityAntialiasing is obsolete in this Qt: Antialiasing gives the same result.
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        AttitudeSnapshot snapshot;
        if (pGDL)
            snapshot = TakeAttitudeSnapshot(*pGDL, nullptr);
        PaintReducedAttitudeFrame(painter, size.width(), size.height(), snapshot);
    }
    QOpenGLFramebufferObject::bindDefault();
    resolveFbo->bind();
    if (QOpenGLFramebufferObject::hasOpenGLFramebufferBlit())
        QOpenGLFramebufferObject::blitFramebuffer(resolveFbo, multisampleFbo, GL_COLOR_BUFFER_BIT,
                                                  GL_NEAREST);
    else
        qDebug("No blit");
    QOpenGLFramebufferObject::bindDefault();
    // The scene graph renders next and expects its own OpenGL state.
    window->resetOpenGLState();
    window->update();
}

void TextureNode::NewAHRSData(CGDL90Base*) {
    window->update();
}

FboInSGRenderer::FboInSGRenderer(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(QQuickItem::ItemHasContents);
}

QSGNode* FboInSGRenderer::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* current = static_cast<TextureNode*>(old);
    QSGRendererInterface* renderer = window()->rendererInterface();
    if (!renderer || renderer->graphicsApi() != QSGRendererInterface::OpenGL) {
        // The software scene graph has no OpenGL to draw with.
        if (!unavailableReported)
            qDebug("Renderer draws nothing without OpenGL");
        unavailableReported = true;
        delete current;
        node = nullptr;
        return nullptr;
    }
    // The node is kept while the item lives: its framebuffers are remade only when the size
    // changes, and a cut made by stopGraphics() stays cut.
    if (!current)
        current = new TextureNode(window());
    node = current;
    node->setRect(boundingRect());
    return node;
}

void FboInSGRenderer::stopGraphics() {
    qDebug("stopGraphics called");
    if (node)
        disconnect(window(), &QQuickWindow::beforeRendering, node, &TextureNode::renderFBO);
}

void FboInSGRenderer::resumeGraphics() {
    qDebug("resumeGraphics called");
    if (node) {
        connect(window(), &QQuickWindow::beforeRendering, node, &TextureNode::renderFBO,
                static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
        qDebug("signal connected");
    }
}
