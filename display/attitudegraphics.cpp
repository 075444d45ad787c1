// The painted attitude indicator: the repaint timer, the snapshot of the receiver's values and
// the frame itself (horizon, ladder, roll scale, aircraft and slip ball, heading tape, turn rate,
// status texts), drawn in indicator units of a 1600-unit square.
#include "attitudegraphics.h"
#include "gdl90protocol.h"

#include "ahrsdata.h"
#include "gdl90base.h"
#include "globals.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMutexLocker>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

using gdl90::kDegToRad;

namespace {
constexpr int kRepaintIntervalMs = 33;
// How far the horizon and aircraft groups reach from the centre: the roll scale's 30 and 60
// degree ticks end 750 units out, with half their 12-unit pen beyond.
constexpr float kRollScaleReach = 756;

const QColor kSky(0, 0, 255);
const QColor kGroundTop(200, 50, 10);
const QColor kGroundBottom(90, 22, 4);
const QColor kWhite(255, 255, 255);
const QColor kSymbolYellow(253, 253, 103);
const QColor kTapeShade(48, 48, 48, 80);
const QColor kBarGrey(127, 127, 127);
const QColor kBlack(0, 0, 0);
const QColor kWarningRed(255, 0, 0);
const QColor kStatusYellow(255, 255, 0);

QFont IndicatorFont(const QString& family, int pointSize) {
    return QFont(family, pointSize, QFont::Black, false);
}

// The pitch ladder: rung heights near 1100 x sin(angle), so that a rung meets the aircraft
// symbol when the pitch equals its angle. A label makes the rung a broken line around it.
const PitchRung kRungs[] = {
    {95, 100, nullptr}, {191, 200, "10"},    {284, 100, nullptr},
    {376, 200, "20"},   {464, 100, nullptr}, {549, 200, nullptr},
};

struct Tick {
    float angle;
    int outer;
};
const Tick kMinorRollTicks[] = {{10, 720},  {20, 720},  {45, 720},
                                {-10, 720}, {-20, 720}, {-45, 720}};
const Tick kMajorRollTicks[] = {{30, 750}, {-30, 750}, {60, 750}, {-60, 750}};

// The painted picture's horizon: a shaded ground, a wide horizon line and a ladder in Courier.
HorizonStyle PaintedHorizon() {
    QLinearGradient ground(0, 0, 0, 1600);
    ground.setColorAt(0, kGroundTop);
    ground.setColorAt(1, kGroundBottom);
    const QFont font = IndicatorFont(QStringLiteral("Courier"), 40);
    return {1100, ground, 10, font, kRungs, int(std::size(kRungs))};
}

void DrawAircraftGroup(QPainter& p, const AttitudeGeometry& g, float lateralAccel) {
    p.save();
    p.scale(g.k, g.k);
    DrawAircraftSymbol(p, 15);

    p.setPen(SolidPen(kSymbolYellow, 10));
    p.drawLine(0, 690, 0, 780);

    // One g moves the ball 700 units; a positive lateral acceleration moves it to the left.
    const float s = static_cast<float>((lateralAccel / 98.1) * 700);
    p.setPen(SolidPen(kWhite, 15));
    p.setBrush(kWhite);
    p.drawEllipse(QRect(static_cast<int>(-25 - s), 710, 50, 50));
    p.restore();
}

// Scale position of a whole-degree value on the tape: 30 degrees either side span 800 units.
float TapeX(int d, float heading) {
    const float product = (static_cast<float>(d) - heading) * 1600.0f;
    return static_cast<float>((product * 0.5) / 30);
}

void DrawTapeMark(QPainter& p, const AttitudeGeometry& g, const TapeLayout& t, int d,
                  float heading, bool lowerRun) {
    const float x = TapeX(d, heading);
    const int xi = static_cast<int>(x);
    const float s = g.ts;
    if (d % 10 != 0) {
        p.drawLine(xi, static_cast<int>(g.T + 25 * s), xi, static_cast<int>(g.T + 15 * s + t.h));
        return;
    }
    int value = d;
    if (lowerRun && d <= 0)
        value = d + 360;
    else if (!lowerRun && d > 360)
        value = d - 360;
    const QString text = QString::asprintf("%d", value);
    const QRect br = p.fontMetrics().boundingRect(text);
    const int tw = static_cast<int>(br.width() * (lowerRun ? 1.2 : 1.15));
    const int left = static_cast<int>(x - tw / 2);
    // A label that would touch the heading box is left out: peeking out beside the box, its
    // digits would read as part of the heading.
    const bool touchesBox = left < t.boxRight + t.boxGap && left + tw > t.boxLeft - t.boxGap;
    if (!touchesBox)
        p.drawText(QRect(left, static_cast<int>(g.T + 20 * s), tw, br.height()), 0, text);
    p.drawLine(xi, static_cast<int>(g.T), xi, static_cast<int>(g.T + 15 * s));
    p.drawLine(xi, static_cast<int>(g.T + 20 * s + t.h + 5 * s), xi, t.B);
}

void DrawHeadingTape(QPainter& p, const AttitudeGeometry& g, const TapeLayout& t, float heading) {
    p.setFont(t.font);
    const QPainter::CompositionMode mode = p.compositionMode();
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);

    p.setPen(SolidPen(kTapeShade, 1));
    p.setBrush(kTapeShade);
    p.drawRect(QRect(QPoint(g.left, t.B), QPoint(g.left + 1599, 2 * t.B - 1)));

    p.setPen(SolidPen(kWhite, 15 * g.ts, Qt::FlatCap));
    p.setBrush(kWhite);
    const int h5 = 5 * (static_cast<int>(heading) / 5);
    for (int i = 0; i < 6; ++i)
        DrawTapeMark(p, g, t, h5 - 5 * i, heading, true);
    for (int i = 1; i <= 6; ++i)
        DrawTapeMark(p, g, t, h5 + 5 * i, heading, false);
    // The half is added in double precision, so that a heading just under 0.5 still reads "0".
    const QString current = QString::asprintf("%d", static_cast<int>(heading + 0.5));

    p.setCompositionMode(mode);

    p.setBrush(kBlack);
    p.setPen(SolidPen(kWhite, 2));
    p.drawRect(QRect(QPoint(t.boxLeft, t.B), QPoint(t.boxRight - 1, 2 * t.B - 1)));

    const QRect br = p.fontMetrics().boundingRect(current);
    const int tw = static_cast<int>(br.width() * 1.12);
    p.drawText(QRect(-(tw / 2), static_cast<int>(g.T + 20 * g.ts), tw, br.height()),
               Qt::AlignHCenter, current);
}

// (int) of a bar end. Beyond the int range (the unit's fields reach the int32 range, a hundred
// times that as a bar length) it saturates symmetrically, so that the two ends of the bar still
// cancel and neither the conversion nor the sum after it overflows.
int BarEnd(float v) {
    if (v >= 2147483648.0f)
        return INT_MAX;
    if (v <= -2147483648.0f)
        return -INT_MAX;
    return std::isnan(v) ? 0 : static_cast<int>(v);
}

void DrawTurnRate(QPainter& p, const AttitudeGeometry& g, const TapeLayout& t, float turnRate) {
    p.setPen(SolidPen(kSymbolYellow, 8 * g.ts));
    p.drawLine(-300, t.barTop, -300, t.barMarkBottom);
    p.drawLine(300, t.barTop, 300, t.barMarkBottom);

    // A rate of 3.0 fills the bar to a mark.
    const float L = turnRate / 3 * 300;
    const int y1 = t.barTop;
    const int y2 = t.barTop + t.barDepth;
    p.setBrush(kWhite);
    p.setPen(SolidPen(kBarGrey, 2));
    if (turnRate > 0)
        p.drawRect(QRect(QPoint(BarEnd(-L), y1), QPoint(BarEnd(L) + BarEnd(-L) - 1, y2)));
    else
        p.drawRect(QRect(QPoint(0, y1), QPoint(BarEnd(-L) - 1, y2)));
}

QString FilterText(const AttitudeSnapshot& s) {
    const uint32_t filter = static_cast<uint32_t>(s.filterStatus);
    if (filter == 1)
        return QStringLiteral("Calibrating");
    if (filter == 0)
        return QStringLiteral("Acquiring GPS");
    return {};
}

void DrawStatus(QPainter& p, const AttitudeGeometry& g, const TapeLayout& t,
                const AttitudeSnapshot& s) {
    const QPen white(kWhite);
    const int h = t.h;
    p.setPen(white);
    p.setBrush(kWhite);
    p.setFont(t.statusFont);
    int n = 1;

    if (s.deviceInfoValid && s.bootMode == 0) {
        p.setPen(QPen(kBlack));
        DrawStatusText(p, QStringLiteral("Running boot"), g.left, static_cast<int>(-g.T - h), 1.15);
        p.setPen(white);
        n = 2;
    }
    if (s.hdopValid)
        DrawStatusText(p, HdopText(s), g.left, static_cast<int>(-g.T - n * h), 1.15);

    const uint32_t filter = static_cast<uint32_t>(s.filterStatus);
    if (!s.attitudeValid || filter == 0 || filter == 1) {
        p.setPen(SolidPen(kWarningRed, 15));
        p.drawLine(g.left, g.top, g.right, g.bottom);
        p.drawLine(g.left, g.bottom, g.right, g.top);
        p.setPen(SolidPen(kStatusYellow, 15));
        const QString text = FilterText(s);
        if (!text.isEmpty()) {
            const QRect br = p.fontMetrics().boundingRect(text);
            const int tw = static_cast<int>(br.width() * 1.1);
            p.drawText(QRect(-(tw / 2), t.filterTextTop, tw, br.height()), 0, text);
        }
    }
}
} // namespace

QPen SolidPen(const QColor& colour, qreal width, Qt::PenCapStyle cap) {
    return QPen(QBrush(colour), width, Qt::SolidLine, cap, Qt::BevelJoin);
}

void DrawHorizonGroup(QPainter& p, const AttitudeGeometry& g, float roll, float pitch,
                      const HorizonStyle& style) {
    const double shift = style.pitchTravel * std::sin(pitch * kDegToRad);
    p.save();
    p.rotate(-roll);
    p.scale(g.k, g.k);
    p.translate(0, shift);

    p.setPen(SolidPen(kGroundTop, 1));
    p.setBrush(style.ground);
    p.drawRect(QRect(QPoint(-4800, 0), QPoint(4799, 9599)));

    p.setPen(SolidPen(kWhite, style.horizonWidth));
    p.drawLine(-300, 0, 300, 0);

    p.setPen(SolidPen(kWhite, 5));
    p.setFont(style.ladderFont);
    const QFontMetrics fm = p.fontMetrics();
    const int fh = fm.height();
    for (const PitchRung* rung = style.rungs; rung != style.rungs + style.rungCount; ++rung) {
        for (int y : {rung->y, -rung->y}) {
            if (!rung->label) {
                p.drawLine(-rung->halfWidth, y, rung->halfWidth, y);
                continue;
            }
            const QString label = QString::fromLatin1(rung->label);
            const int w = fm.horizontalAdvance(label);
            p.drawText(QRect(-(w / 2), y - fh / 2, w, fh), 0, label);
            p.drawLine(-rung->halfWidth, y, -w, y);
            p.drawLine(w, y, rung->halfWidth, y);
        }
    }

    // The roll scale turns with the horizon but does not move with the pitch.
    p.translate(0, -shift);
    DrawRollScale(p);
    p.restore();
}

void DrawAircraftSymbol(QPainter& p, int centreHalfSide) {
    p.setPen(SolidPen(kSymbolYellow, 5));
    p.setBrush(kSymbolYellow);
    const QPoint pointer[] = {{0, -680}, {25, -650}, {-25, -650}, {0, -680}};
    p.drawPolygon(pointer, 4);
    p.drawLine(200, 0, 700, 0);
    p.drawLine(-200, 0, -700, 0);
    p.drawLine(200, 0, 200, 45);
    p.drawLine(-200, 0, -200, 45);
    p.drawRect(-centreHalfSide, -centreHalfSide, 2 * centreHalfSide, 2 * centreHalfSide);
}

QString HdopText(const AttitudeSnapshot& s) {
    const float hdop = static_cast<float>(s.hdopTimes10) / 10;
    return s.gpsFixState == 2 ? QString::asprintf("HDOP: %2.1f, WAAS", hdop)
                              : QString::asprintf("HDOP: %2.1f", hdop);
}

void DrawStatusText(QPainter& p, const QString& text, int left, int top, double widthFactor) {
    const QRect br = p.fontMetrics().boundingRect(text);
    p.drawText(QRect(left, top, static_cast<int>(br.width() * widthFactor), br.height()), 0, text);
}

void DrawRollScale(QPainter& p) {
    p.setPen(SolidPen(kWhite, 15));
    p.drawArc(QRect(-700, -700, 1400, 1400), 0, 2880);

    p.setPen(SolidPen(kWhite, 5));
    p.setBrush(kWhite);
    const QPoint index[] = {{0, -715}, {25, -745}, {-25, -745}, {0, -715}};
    p.drawPolygon(index, 4);

    p.setPen(SolidPen(kWhite, 20));
    for (const Tick& t : kMinorRollTicks)
        rotateLine(p, 0, -t.outer, 0, -705, t.angle);
    p.setPen(SolidPen(kWhite, 12));
    for (const Tick& t : kMajorRollTicks)
        rotateLine(p, 0, -t.outer, 0, -705, t.angle);
}

void RotatedLinePoints(int x1, int y1, int x2, int y2, float angle, int out[4]) {
    const float a = static_cast<float>(angle * kDegToRad);
    const float s = std::sin(a);
    const float c = std::cos(a);
    const auto rx = [&](int x, int y) {
        return static_cast<int>(std::round(static_cast<float>(x) * c - static_cast<float>(y) * s));
    };
    const auto ry = [&](int x, int y) {
        return static_cast<int>(std::round(static_cast<float>(y) * c + static_cast<float>(x) * s));
    };
    out[0] = rx(x1, y1);
    out[1] = ry(x1, y1);
    out[2] = rx(x2, y2);
    out[3] = ry(x2, y2);
}

void rotateLine(QPainter& painter, int x1, int y1, int x2, int y2, float angle) {
    int p[4];
    RotatedLinePoints(x1, y1, x2, y2, angle, p);
    painter.drawLine(p[0], p[1], p[2], p[3]);
}

AttitudeGeometry AttitudeGeometryFor(int width, int height) {
    AttitudeGeometry g;
    g.width = width;
    g.height = height;
    const int m = std::max(width, height);
    g.sx = static_cast<float>(m) / static_cast<float>(width);
    g.sy = static_cast<float>(m) / static_cast<float>(height);
    const float lf = -800 * (1.0f / g.sx);
    g.left = static_cast<int>(lf);
    g.right = static_cast<int>(-lf);
    g.T = -800 * (1.0f / g.sy);
    g.top = static_cast<int>(g.T);
    g.bottom = static_cast<int>(-g.T);
    g.k = m == height ? 1.0f / g.sx : 1.0f / g.sy;
    // Wider than high, the tape and its texts shrink with the short side, as the groups do.
    g.ts = width > height ? g.k : 1.0f;
    return g;
}

TapeLayout TapeLayoutFor(const AttitudeGeometry& g, QPaintDevice* device) {
    TapeLayout t;
    const float s = g.ts;
    t.font = IndicatorFont(QStringLiteral("Courier New"), 40);
    t.statusFont = IndicatorFont(QStringLiteral("Courier New"), 45);
    if (s != 1.0f) {
        t.font.setPointSizeF(40 * s);
        t.statusFont.setPointSizeF(45 * s);
    }
    const QFontMetrics fm(t.font, device);
    const QRect nine = fm.boundingRect(QStringLiteral("9"));
    t.h = nine.bottom() + 1 - nine.top();
    t.B = static_cast<int>(g.T + 20 * s + t.h + 5 * s + 15 * s);

    // The box holds "360" with half a digit of black either side; labels keep another half
    // digit away from it, so that none reads as part of the heading.
    // Two pixels at least, so that small items keep the gaps visible.
    const int twoPixels = static_cast<int>(std::ceil(2 * 1600.0 / std::max(g.width, g.height)));
    const int digit = fm.horizontalAdvance(QLatin1Char('0'));
    const int room = std::max(digit / 2, twoPixels);
    const int bw = static_cast<int>(fm.boundingRect(QStringLiteral("360")).width()) + 2 * room;
    t.boxLeft = -(bw / 2);
    t.boxRight = bw - bw / 2;
    t.boxGap = room;

    t.barTop = static_cast<int>(g.T + 45 * s + t.h);
    t.barMarkBottom = static_cast<int>(g.T + 45 * s + t.h + 15 * s);
    t.barDepth = static_cast<int>(14 * s);
    t.filterTextTop = static_cast<int>(g.T + 65 * s + t.h);
    const QFontMetrics status(t.statusFont, device);
    const int filterBottom =
        t.filterTextTop + status.boundingRect(QStringLiteral("Acquiring GPS")).height();

    // The groups reach 756 units out (the roll scale's longest ticks). In an item wider than
    // high, k would bring them into the band above (the tape, the turn-rate bar, the filter
    // text); there they shrink just enough to stay clear of it. Portrait items keep k.
    t.groupScale = g.k;
    if (g.width > g.height) {
        const float clearance = 15 * s;
        const float room = (-static_cast<float>(filterBottom) - clearance) / kRollScaleReach;
        t.groupScale = std::min(g.k, std::max(room, 0.1f * g.k));
    }
    return t;
}

AttitudeSnapshot TakeAttitudeSnapshot(CGDL90Base& gdl, const AHRSData* ahrs) {
    AttitudeSnapshot s;
    {
        // Nothing but the copy while the receiver's attitude is locked.
        QMutexLocker lock(&gdl.attitudeMutex);
        s.roll = gdl.roll;
        s.pitch = gdl.pitch;
        s.heading = gdl.heading;
        s.lateralAccel = gdl.lateralAccel;
        s.turnRate = gdl.turnRate;
    }
    if (ahrs) {
        s.localRoll = ahrs->localRoll.load();
        s.localPitch = ahrs->localPitch.load();
    }
    s.attitudeValid = gdl.IsAttitudeValid();
    s.filterStatus = gdl.filterStatus.load();
    s.hdopValid = gdl.hdopValid.load();
    s.hdopTimes10 = gdl.hdopTimes10.load();
    s.gpsFixState = gdl.gpsFixState.load();
    s.deviceInfoValid = gdl.deviceInfoValid.load();
    s.bootMode = gdl.bootMode.load();
    return s;
}

void PaintAttitudeFrame(QPainter& p, int width, int height, const AttitudeSnapshot& s) {
    if (width <= 0 || height <= 0)
        return;
    AttitudeGeometry g = AttitudeGeometryFor(width, height);
    const TapeLayout tape = TapeLayoutFor(g, p.device());
    g.k = tape.groupScale;
    const QPainter::CompositionMode mode = p.compositionMode();

    p.fillRect(QRect(0, 0, width, height), kSky);
    // A painter that arrives scaled (a device pixel ratio above 1) keeps its mapping of the item
    // onto the device through the viewport; the indicator units then start from identity.
    p.setViewport(p.worldTransform().mapRect(QRect(0, 0, width, height)));
    p.resetTransform();
    p.setWindow(-800, -800, 1600, 1600);
    // In double precision the window and this scale multiply to the same factor on both axes,
    // so that the rotated groups keep a pure rotation, which the raster engine fills far faster
    // than the sheared one a single-precision quotient would leave.
    const int m = std::max(width, height);
    p.scale(double(m) / width, double(m) / height);

    DrawHorizonGroup(p, g, s.roll - s.localRoll, s.pitch - s.localPitch, PaintedHorizon());
    DrawAircraftGroup(p, g, s.lateralAccel);
    DrawHeadingTape(p, g, tape, s.heading);
    DrawTurnRate(p, g, tape, s.turnRate);
    DrawStatus(p, g, tape, s);

    p.setCompositionMode(mode);
}

AttitudeGraphics::AttitudeGraphics(QQuickItem* parent)
    : QQuickPaintedItem(parent), timer(new QTimer) {
    setRenderTarget(QQuickPaintedItem::FramebufferObject);
    setAntialiasing(true);
    connect(timer, &QTimer::timeout, this, &AttitudeGraphics::repaintTimer);
    timer->setInterval(kRepaintIntervalMs);
    timer->start();
}

AttitudeGraphics::~AttitudeGraphics() {
    timer->stop();
    delete timer;
}

void AttitudeGraphics::paint(QPainter* painter) {
    if (!pGDL)
        return;
    const AttitudeSnapshot s = TakeAttitudeSnapshot(*pGDL, pAHRS);
    const QSize size(static_cast<int>(width()), static_cast<int>(height()));
    PaintAttitudeFrame(*painter, size.width(), size.height(), s);
    QMutexLocker lock(&paintedMutex);
    painted = true;
    paintedSnapshot = s;
    paintedSize = size;
}

bool AttitudeGraphics::RepaintIfChanged() {
    if (!pGDL)
        return false;
    // Attitude arrives at about 10 Hz and the timer ticks at 30: most ticks would paint the
    // same picture again.
    const AttitudeSnapshot s = TakeAttitudeSnapshot(*pGDL, pAHRS);
    const QSize size(static_cast<int>(width()), static_cast<int>(height()));
    {
        QMutexLocker lock(&paintedMutex);
        if (painted && s == paintedSnapshot && size == paintedSize)
            return false;
    }
    update(QRect());
    return true;
}

void AttitudeGraphics::repaintTimer() {
    RepaintIfChanged();
}

void AttitudeGraphics::stopRender() {
    timer->stop();
}

void AttitudeGraphics::startRender() {
    timer->start(kRepaintIntervalMs);
}

void AttitudeGraphics::AHRSAliveChanged(bool) {}
