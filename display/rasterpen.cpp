// The raster engine's fast pens.
#include "rasterpen.h"

#include <QBrush>
#include <QImage>

// Only fully opaque colours take the texture, which tiles along the stroke; translucent ones keep
// a plain brush.
QPen RasterPen(const QColor& colour, qreal width, Qt::PenStyle style) {
    if (colour.alpha() < 255)
        return QPen(QBrush(colour), width, style);
    QImage texel(1, 1, QImage::Format_ARGB32_Premultiplied);
    texel.fill(colour);
    return QPen(QBrush(texel), width, style);
}
