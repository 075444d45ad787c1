// The painted attitude indicator, the `Attitude` element of the attitude page, and the frame
// painter behind it, which draws one frame from a snapshot of the values it shows.
#pragma once

#include <QBrush>
#include <QFont>
#include <QMutex>
#include <QPen>
#include <QQuickPaintedItem>
#include <QSize>

#include <cstdint>

class AHRSData;
class CGDL90Base;
class QPainter;
class QTimer;

// Everything one frame shows, copied from the receiver and the AHRS singleton.
struct AttitudeSnapshot {
    float roll = 0;
    float pitch = 0;
    float heading = 0;
    float lateralAccel = 0;
    float turnRate = 0;
    float localRoll = 0;
    float localPitch = 0;
    bool attitudeValid = false;
    int32_t filterStatus = 255;
    bool hdopValid = false;
    uint32_t hdopTimes10 = 0;
    int32_t gpsFixState = 0;
    bool deviceInfoValid = false;
    int32_t bootMode = 0;

    // Everything a frame draws from, compared value by value (a NaN never equals itself, so a
    // NaN on show repaints every tick).
    bool operator==(const AttitudeSnapshot& o) const {
        return roll == o.roll && pitch == o.pitch && heading == o.heading &&
               lateralAccel == o.lateralAccel && turnRate == o.turnRate &&
               localRoll == o.localRoll && localPitch == o.localPitch &&
               attitudeValid == o.attitudeValid && filterStatus == o.filterStatus &&
               hdopValid == o.hdopValid && hdopTimes10 == o.hdopTimes10 &&
               gpsFixState == o.gpsFixState && deviceInfoValid == o.deviceInfoValid &&
               bootMode == o.bootMode;
    }
    bool operator!=(const AttitudeSnapshot& o) const { return !(*this == o); }
};

// Copies the attitude under the receiver's attitude mutex and the status values one at a time;
// the attitude counts as valid by the receiver's own clock. Without the singleton the local zero
// offsets are 0.
AttitudeSnapshot TakeAttitudeSnapshot(CGDL90Base& gdl, const AHRSData* ahrs);

// The indicator's coordinate system for an item of width x height pixels: the painter's window
// is the 1600-unit square, scaled by (sx, sy); the visible area in indicator units; and the extra
// scale k with which the horizon and aircraft groups span the smaller side.
struct AttitudeGeometry {
    int width = 0;
    int height = 0;
    float sx = 1;
    float sy = 1;
    float T = -800;
    int left = -800;
    int right = 800;
    int top = -800;
    int bottom = 800;
    float k = 1;
    // Scale of the heading tape, the turn-rate bar and the status texts: 1 in a portrait item,
    // k in one wider than high.
    float ts = 1;
};
AttitudeGeometry AttitudeGeometryFor(int width, int height);

// Where the heading tape and what hangs below it stand, in indicator units, for an item of the
// given geometry painted on device (whose resolution sets the fonts' metrics).
struct TapeLayout {
    QFont font;       // the tape's labels and the heading box
    QFont statusFont; // HDOP, boot and filter texts
    int h = 0;        // height of a "9" in the tape's font
    int B = 0;        // the tape's lower edge
    int boxLeft = 0, boxRight = 0; // the heading box's sides (right exclusive)
    int boxGap = 0;   // how far labels keep from the box
    int barTop = 0, barMarkBottom = 0, barDepth = 0; // the turn-rate bar and its marks
    int filterTextTop = 0;
    // The groups' scale: k, or less where k would bring the roll scale into the tape's band.
    float groupScale = 1;
};
TapeLayout TapeLayoutFor(const AttitudeGeometry& g, QPaintDevice* device);

// Paints one frame into an item of width x height pixels.
void PaintAttitudeFrame(QPainter& painter, int width, int height, const AttitudeSnapshot& s);

// The roll arc, the roll index and the roll ticks, in the painter's indicator units.
void DrawRollScale(QPainter& painter);

// A rung of a pitch ladder, drawn above and below the horizon at y and -y: a line of halfWidth
// either side, or, with a label, a broken line around the label.
struct PitchRung {
    int y;
    int halfWidth;
    const char* label;
};

// What differs between the pictures that draw a horizon group: how far the horizon moves for a
// pitch whose sine is 1, the ground's fill, the horizon line's width, the ladder's label font
// and its rungs.
struct HorizonStyle {
    double pitchTravel;
    QBrush ground;
    int horizonWidth;
    QFont ladderFont;
    const PitchRung* rungs;
    int rungCount;
};

// The horizon group at the groups' scale k: the ground, the horizon line and the pitch ladder,
// turned by the roll and moved by the pitch, then the roll scale, turned by the roll alone.
void DrawHorizonGroup(QPainter& painter, const AttitudeGeometry& g, float roll, float pitch,
                      const HorizonStyle& style);

// The yellow aircraft symbol at the painter's current scale: the roll pointer, the two wings
// with their inner ends bent and a centre square of side 2 x centreHalfSide.
void DrawAircraftSymbol(QPainter& painter, int centreHalfSide);

// The GPS HDOP status text, "HDOP: 0.9", with ", WAAS" added at fix state 2.
QString HdopText(const AttitudeSnapshot& s);

// Draws text with its top left corner at (left, top), in a box of its bounding height and
// widthFactor times its bounding width.
void DrawStatusText(QPainter& painter, const QString& text, int left, int top, double widthFactor);

// The indicator's solid pen, with bevelled joins.
QPen SolidPen(const QColor& colour, qreal width, Qt::PenCapStyle cap = Qt::SquareCap);

// Rotates both end points about the origin by angle degrees, rounds them and draws the line.
void rotateLine(QPainter& painter, int x1, int y1, int x2, int y2, float angle);
// The rounded end points rotateLine draws, as x1, y1, x2, y2.
void RotatedLinePoints(int x1, int y1, int x2, int y2, float angle, int out[4]);

class AttitudeGraphics : public QQuickPaintedItem {
    Q_OBJECT
public:
    explicit AttitudeGraphics(QQuickItem* parent = nullptr);
    ~AttitudeGraphics() override;
    void paint(QPainter* painter) override;

    // One tick of the repaint timer: asks for a repaint when something the last frame drew
    // from has changed since (or nothing has been painted yet); returns whether it asked.
    bool RepaintIfChanged();

public slots:
    void repaintTimer();
    void stopRender();
    void startRender();
    void AHRSAliveChanged(bool val);

private:
    // Owned here (no QObject parent), so that it goes with the item.
    QTimer* timer;
    // What the last frame was painted from, written on the render thread.
    QMutex paintedMutex;
    bool painted = false;
    AttitudeSnapshot paintedSnapshot;
    QSize paintedSize;
};
