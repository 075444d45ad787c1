// The decoded NEXRAD pictures as an image: an equirectangular map over the area the blocks cover
// (whole degrees), one pixel or more per bin, the radar intensity colours with a legend, a grid
// of whole degrees with labels, and the time of the newest block. The image's text keys "west",
// "east", "south", "north", "pixelsPerDegree", "left" and "top" give the map's frame, so that a
// reader can turn a pixel back into a position.
#pragma once

#include "gdl90base.h"

#include <QColor>
#include <QImage>
#include <QString>

namespace inspect {

// The colour of intensity 1 to 7.
QColor NEXRADIntensityColour(int level);

// Draws the regional picture over the CONUS one, each read under its lock. Needs a
// QGuiApplication (the labels use its fonts).
QImage RenderNEXRADPicture(CGDL90Base& gdl);

// Renders and saves as PNG; false with `error` set when the file cannot be written.
bool WriteNEXRADPng(CGDL90Base& gdl, const QString& path, QString* error);

} // namespace inspect
