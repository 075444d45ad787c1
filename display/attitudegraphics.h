// The painted attitude indicator, the `Attitude` element of the attitude page.
#pragma once

#include <QQuickPaintedItem>

class AttitudeGraphics : public QQuickPaintedItem {
    Q_OBJECT
public:
    explicit AttitudeGraphics(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};
