// Pens that Qt's raster engine draws quickly. It fills short spans of a solid opaque colour
// (one- and two-pixel lines, the inside of anti-aliased strokes) several times slower than
// translucent ones; the same opaque colour given as a one-pixel texture lays down the same
// pixels at the translucent speed.
#pragma once

#include <QColor>
#include <QPen>

QPen RasterPen(const QColor& colour, qreal width, Qt::PenStyle style = Qt::SolidLine);
