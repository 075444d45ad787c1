// The framebuffer-object attitude renderer, the `Renderer` element (no page creates one).
#pragma once

#include <QQuickItem>

class FboInSGRenderer : public QQuickItem {
    Q_OBJECT
public:
    explicit FboInSGRenderer(QQuickItem* parent = nullptr) : QQuickItem(parent) {}
};
