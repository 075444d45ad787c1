// The weather map as pure functions over a copy: NEXRAD blocks in the radar intensity colours,
// a degree grid, coastlines and borders, overlay shapes, the own aircraft; an equirectangular
// projection around a centre that the page pans and zooms.
#pragma once

#include "gdl90types.h"
#include "overlaystore.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;
class Coastlines;

struct NexradBlockCopy {
    bool empty = false;
    bool conus = false;
    float latOuter = 0, latInner = 0, lonWest = 0, lonEast = 0;
    int count = 0;
    int minutesOfDay = 0;
    unsigned char bins[128] = {};
};

struct ActiveAirspace {
    QString name;
    char type = 0;
    QDateTime start, end;
};

struct WeatherCopy {
    TimeMs taken = 0;
    bool ownshipValid = false;
    double ownLatDeg = 0, ownLonDeg = 0;
    std::vector<NexradBlockCopy> blocks; // CONUS first, the regional picture over it
    int newestMinutes = -1;              // time of day of the newest block, -1 none
    std::vector<OverlayShape> overlays;
    std::vector<ActiveAirspace> activeAirspace;
};

// The map's frame: its centre and how many pixels one degree of latitude takes.
struct MapFrame {
    double centreLatDeg = 0;
    double centreLonDeg = 0;
    double pixelsPerDegree = 60;
};

// The NEXRAD pictures as one equirectangular image, one pixel per bin of the finest blocks,
// the CONUS picture under the regional one; rebuilt when the pictures change and drawn scaled,
// so that a frame costs the same however many blocks there are.
struct NexradRaster {
    QImage image;
    double west = 0, north = 0; // degrees at the image's top left corner
    double lonPerPixel = 1, latPerPixel = 1;
    bool IsEmpty() const { return image.isNull(); }
};
NexradRaster BuildNexradRaster(const std::vector<NexradBlockCopy>& blocks);

// The colour of NEXRAD intensity 0 (transparent) to 7, as gdl90-inspect's pictures use them.
QColor NexradColour(int level);
// How much a degree of longitude is shorter than one of latitude: the cosine of the centre's
// latitude (at least 0.05).
double MapLonScale(const MapFrame& frame);
// A point of the map in `area`; longitudes shrink with the cosine of the centre's latitude.
QPointF MapPoint(const QRectF& area, const MapFrame& frame, double latDeg, double lonDeg);
// The position under a point of `area`, the inverse of MapPoint.
void MapPosition(const QRectF& area, const MapFrame& frame, const QPointF& at, double* latDeg,
                 double* lonDeg);

void PaintWeather(QPainter& painter, const QRectF& area, const WeatherCopy& copy,
                  const NexradRaster& raster, const MapFrame& frame, const Coastlines* coastlines);
// The intensity legend in the picture's top left corner, and the newest block's time.
void PaintNexradLegend(QPainter& painter, const QRectF& area, int newestMinutes);
