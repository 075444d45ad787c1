// A paint device that keeps what is drawn on it (lines, rectangles, ellipses and texts, in the
// painter's logical coordinates, with the pen in force) instead of pixels, so that tests can
// find a label or a tick by what it is rather than by its pixels.
#pragma once

#include <QFont>
#include <QLine>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPen>
#include <QRectF>
#include <QString>
#include <QVector>

struct RecordedShape {
    QRectF rect; // the rectangle, the ellipse's bounding rectangle, or a line's two points
    QLineF line;
    QPen pen;
    QColor brush;
};

struct RecordedText {
    QString text;
    QPointF baseline; // start of the baseline
    qreal width = 0;
    QPen pen;
    QFont font;
    qreal centreX() const { return baseline.x() + width / 2; }
};

class RecordingEngine : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    QVector<RecordedShape> lines, rects, ellipses;
    QVector<RecordedText> texts;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & DirtyPen)
            pen = state.pen();
        if (state.state() & DirtyBrush)
            brush = state.brush().color();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawLines(const QLineF* l, int count) override {
        for (int i = 0; i < count; ++i)
            lines.append({QRectF(), l[i], pen, brush});
    }
    void drawLines(const QLine* l, int count) override {
        for (int i = 0; i < count; ++i)
            lines.append({QRectF(), QLineF(l[i]), pen, brush});
    }
    void drawRects(const QRectF* r, int count) override {
        for (int i = 0; i < count; ++i)
            rects.append({r[i], QLineF(), pen, brush});
    }
    void drawRects(const QRect* r, int count) override {
        for (int i = 0; i < count; ++i)
            rects.append({QRectF(r[i]), QLineF(), pen, brush});
    }
    void drawEllipse(const QRectF& r) override { ellipses.append({r, QLineF(), pen, brush}); }
    void drawEllipse(const QRect& r) override {
        ellipses.append({QRectF(r), QLineF(), pen, brush});
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        texts.append({item.text(), p, item.width(), pen, item.font()});
    }

private:
    QPen pen;
    QColor brush;
};

// A device of the given size at 96 dots per inch, as a QImage has by default.
class RecordingDevice : public QPaintDevice {
public:
    RecordingDevice(int width, int height) : w(width), h(height) {}
    RecordingEngine* recorded() const { return &engine; }
    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return w;
        case PdmHeight:
            return h;
        case PdmWidthMM:
            return w * 254 / 960;
        case PdmHeightMM:
            return h * 254 / 960;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    int w, h;
    mutable RecordingEngine engine;
};
