// The painted attitude indicator.
#include "attitudegraphics.h"

#include <QPainter>

AttitudeGraphics::AttitudeGraphics(QQuickItem* parent) : QQuickPaintedItem(parent) {}

// Draws nothing yet beyond the item's background.
void AttitudeGraphics::paint(QPainter*) {}
