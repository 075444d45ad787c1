// The framebuffer-object attitude renderer, the `Renderer` element (no page creates one): the
// item, the scene-graph node that draws the reduced attitude picture into a multisampled
// framebuffer on the render thread and shows it as a texture, and that picture's painter.
#pragma once

#include <QObject>
#include <QQuickItem>
#include <QSGSimpleTextureNode>

class CGDL90Base;
class QOpenGLFramebufferObject;
class QPainter;
class QQuickWindow;
class QSGTexture;
struct AttitudeSnapshot;

// Paints the reduced attitude picture over a device of width x height pixels already cleared to
// the background, in indicator units with y mirrored: a texture shown without a transform then
// shows it upright. Reads roll and pitch without the local zero offsets.
void PaintReducedAttitudeFrame(QPainter& painter, int width, int height, const AttitudeSnapshot& s);

class TextureNode : public QObject, public QSGSimpleTextureNode {
    Q_OBJECT
public:
    explicit TextureNode(QQuickWindow* window);
    ~TextureNode() override;

public slots:
    void renderFBO();
    void NewAHRSData(CGDL90Base* gdl);

private:
    QOpenGLFramebufferObject* multisampleFbo = nullptr;
    QOpenGLFramebufferObject* resolveFbo = nullptr;
    QSGTexture* texture = nullptr;
    QQuickWindow* window;
    // Shown until the first frame has been drawn, so that the node never lacks a texture.
    QSGTexture* placeholder = nullptr;
};

class FboInSGRenderer : public QQuickItem {
    Q_OBJECT
public:
    explicit FboInSGRenderer(QQuickItem* parent = nullptr);

public slots:
    void stopGraphics();
    void resumeGraphics();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    TextureNode* node = nullptr;
    bool unavailableReported = false;
};
