// Painting of the traffic plan view from a copy of the target table.
#include "trafficpicture.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusNm = 3440.065;
constexpr int kNoAltitude = -5000;
constexpr int kClimbFpm = 500;
} // namespace

bool OwnshipPositionUsable(const GDL90Target& own) {
    return own.positionValid && !(own.latitude == 0 && own.longitude == 0);
}

RelativePosition RelativeTo(const GDL90Target& own, double latitudeRad, double longitudeRad) {
    RelativePosition r;
    const double dLon = std::remainder(longitudeRad - own.longitude, 2 * kPi);
    r.northNm = (latitudeRad - own.latitude) * kEarthRadiusNm;
    r.eastNm = dLon * std::cos((latitudeRad + own.latitude) / 2) * kEarthRadiusNm;
    r.distanceNm = std::hypot(r.northNm, r.eastNm);
    double bearing = std::atan2(r.eastNm, r.northNm) * 180.0 / kPi;
    if (bearing < 0)
        bearing += 360.0;
    r.bearingDeg = bearing >= 360.0 ? 0.0 : bearing;
    return r;
}

TrafficSource SourceOf(const GDL90Target& t) {
    if (t.relayed)
        return TrafficSource::Relayed;
    return t.fromUAT ? TrafficSource::UAT : TrafficSource::ES1090;
}

QColor SourceColour(TrafficSource source) {
    switch (source) {
    case TrafficSource::UAT:
        return QColor(0x00, 0xd0, 0xff); // cyan
    case TrafficSource::ES1090:
        return QColor(0x40, 0xff, 0x40); // green
    case TrafficSource::Relayed:
        return QColor(0xff, 0x40, 0xff); // magenta
    }
    return Qt::white;
}

QString TargetName(const GDL90Target& t) {
    if (t.callsignValid) {
        const QString name = QString::fromLatin1(t.callsign, int(strnlen(t.callsign, 8))).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("%1").arg(t.Address(), 6, 16, QLatin1Char('0')).toUpper();
}

QString RelativeAltitudeText(const GDL90Target& t, const GDL90Target& own) {
    if (t.altitude == kNoAltitude || own.altitude == kNoAltitude)
        return QString();
    const int hundreds = int(std::lround((t.altitude - own.altitude) / 100.0));
    QString text = QStringLiteral("%1%2")
                       .arg(hundreds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                       .arg(std::abs(hundreds), 2, 10, QLatin1Char('0'));
    if (t.verticalRateValid && t.verticalRate >= kClimbFpm)
        text += QChar(0x2191);
    else if (t.verticalRateValid && t.verticalRate <= -kClimbFpm)
        text += QChar(0x2193);
    return text;
}

int NextRangeNm(int rangeNm, int step) {
    const int n = int(sizeof(kRangeStepsNm) / sizeof(kRangeStepsNm[0]));
    int i = 0;
    while (i < n - 1 && kRangeStepsNm[i] < rangeNm)
        ++i;
    if (step == 0)
        return kRangeStepsNm[(i + 1) % n];
    return kRangeStepsNm[std::clamp(i + step, 0, n - 1)];
}

int SnapRangeNm(int rangeNm) {
    for (int step : kRangeStepsNm)
        if (step >= rangeNm)
            return step;
    return kRangeStepsNm[sizeof(kRangeStepsNm) / sizeof(kRangeStepsNm[0]) - 1];
}

QPointF PlanPoint(const QRectF& area, double rangeNm, double northNm, double eastNm) {
    const double radius = std::min(area.width(), area.height()) / 2 - 4;
    const double scale = radius / rangeNm;
    return QPointF(area.center().x() + eastNm * scale, area.center().y() - northNm * scale);
}

void PaintTraffic(QPainter& p, const QRectF& area, const TrafficCopy& copy, int rangeNm) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(area, QColor(0x10, 0x18, 0x28));
    const QPointF centre = area.center();
    const double radius = std::min(area.width(), area.height()) / 2 - 4;

    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    // Range rings: the range itself and the smaller steps inside it.
    p.setBrush(Qt::NoBrush);
    for (int ring : kRangeStepsNm) {
        if (ring > rangeNm)
            break;
        const double r = radius * ring / rangeNm;
        p.setPen(QPen(QColor(0x50, 0x60, 0x78), 1));
        p.drawEllipse(centre, r, r);
        p.setPen(QColor(0x90, 0xa0, 0xb8));
        p.drawText(QPointF(centre.x() + r * 0.72 + 2, centre.y() + r * 0.72 - 2),
                   QStringLiteral("%1").arg(ring));
    }
    p.setPen(QColor(0x90, 0xa0, 0xb8));
    p.drawText(QPointF(centre.x() - 4, centre.y() - radius + 12), QStringLiteral("N"));

    // The own aircraft: a white arrow along its track (north when it has none).
    {
        const double track = copy.ownship.trackValid ? copy.ownship.track : 0.0;
        p.save();
        p.translate(centre);
        p.rotate(track * 180.0 / kPi);
        QPainterPath own;
        own.moveTo(0, -9);
        own.lineTo(6, 7);
        own.lineTo(0, 3);
        own.lineTo(-6, 7);
        own.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(own);
        p.restore();
    }

    const GDL90Target& own = copy.ownship;
    p.setClipRect(area);
    for (const GDL90Target& t : copy.targets) {
        if (!t.positionValid || t.isOwnship)
            continue;
        const RelativePosition rel = RelativeTo(own, t.latitude, t.longitude);
        if (rel.distanceNm > rangeNm * 1.5)
            continue;
        const QPointF at = PlanPoint(area, rangeNm, rel.northNm, rel.eastNm);
        QColor colour = SourceColour(SourceOf(t));
        if (copy.taken - t.lastUpdate > kStaleTargetMs)
            colour.setAlpha(90);
        if (t.leadValid) {
            const RelativePosition lead = RelativeTo(own, t.leadLatitude, t.leadLongitude);
            p.setPen(QPen(colour, 1));
            p.drawLine(at, PlanPoint(area, rangeNm, lead.northNm, lead.eastNm));
        }
        p.setPen(QPen(colour, 1.5));
        p.setBrush(colour);
        if (t.trackValid) {
            p.save();
            p.translate(at);
            p.rotate(double(t.track) * 180.0 / kPi);
            QPainterPath chevron;
            chevron.moveTo(0, -8);
            chevron.lineTo(6, 6);
            chevron.lineTo(0, 2);
            chevron.lineTo(-6, 6);
            chevron.closeSubpath();
            p.drawPath(chevron);
            p.restore();
        } else {
            p.drawEllipse(at, 5, 5);
        }
        // The tag to the right of the symbol, or to its left near the right edge.
        p.setPen(colour);
        const QString name = TargetName(t);
        const QString alt = RelativeAltitudeText(t, own);
        const QFontMetricsF metrics(p.font());
        const double tagWidth =
            std::max(metrics.horizontalAdvance(name), metrics.horizontalAdvance(alt));
        const double tagX =
            at.x() + 9 + tagWidth > area.right() ? at.x() - 9 - tagWidth : at.x() + 9;
        p.drawText(QPointF(tagX, at.y() - 2), name);
        if (!alt.isEmpty())
            p.drawText(QPointF(tagX, at.y() + 11), alt);
    }
    p.restore();
}
