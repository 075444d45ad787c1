// The weather page's painted item: copies the NEXRAD pictures, the overlay shapes, the active
// special-use airspace and the latest texts from the receiver once a second (the pictures only
// when they changed), and paints the map from the copy; panned and zoomed by the page.
#pragma once

#include "refreshtimer.h"
#include "weatherpicture.h"

#include <QQuickPaintedItem>
#include <QVariantList>

class CGDL90Base;

// Copies what the map shows, each under its own lock and only for its copy. The NEXRAD blocks
// are copied when `nexradGeneration` differs from the pictures' change counters, which it is
// then set to.
void CopyWeather(CGDL90Base& gdl, TimeMs now, WeatherCopy& out, uint64_t* nexradGeneration);

// The FIS-B line of the page: empty while uplinks arrive, else "No FIS-B uplink received" with
// the time of the last one.
QString FisbStatusLine(bool active, TimeMs lastUplink, TimeMs now);

class WeatherView : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString fisbStatus READ fisbStatus NOTIFY copied)
    Q_PROPERTY(QVariantList texts READ texts NOTIFY copied)
    Q_PROPERTY(QString radarTime READ radarTime NOTIFY copied)
    Q_PROPERTY(int blockCount READ blockCount NOTIFY copied)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
public:
    explicit WeatherView(QQuickItem* parent = nullptr);

    void setReceiver(CGDL90Base* gdl) { receiver = gdl; }
    QString fisbStatus() const { return fisbLine; }
    QVariantList texts() const { return textRows; }
    QString radarTime() const;
    int blockCount() const { return int(copy.blocks.size()); }
    bool running() const { return refresher.Running(); }
    void setRunning(bool on);
    const MapFrame& Frame() const { return frame; }
    const WeatherCopy& Copy() const { return copy; }

    Q_INVOKABLE void refresh();
    // Moves the map by a drag of dx, dy pixels.
    Q_INVOKABLE void pan(double dx, double dy);
    // Zooms by `factor` about the item point (x, y), within 2 to 400 pixels a degree.
    Q_INVOKABLE void zoom(double factor, double x, double y);
    // Back to the own aircraft (or the middle of the radar picture) at the starting scale.
    Q_INVOKABLE void recentre();
    // Where a position falls in item coordinates.
    Q_INVOKABLE QPointF mapPoint(double latDeg, double lonDeg) const;

    void paint(QPainter* painter) override;

signals:
    void copied();
    void runningChanged();

private:
    CGDL90Base* receiver = nullptr;
    RefreshTimer refresher{1000, [this] { refresh(); }};
    WeatherCopy copy;
    NexradRaster raster;
    uint64_t nexradGeneration = ~uint64_t(0);
    uint64_t textGeneration = ~uint64_t(0);
    MapFrame frame;
    bool centred = false; // the frame has been placed on a position
    bool userMoved = false;
    QString fisbLine;
    QVariantList textRows;
};
