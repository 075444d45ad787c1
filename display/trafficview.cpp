// The traffic plan view item and its copy of the receiver's target table.
#include "trafficview.h"

#include "gdl90base.h"
#include "globals.h"

#include <QPainter>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

void CopyTraffic(CGDL90Base& gdl, TimeMs now, TrafficCopy& out) {
    out.taken = now;
    out.targets.clear();
    gdl.LockTargets();
    out.targets.reserve(gdl.targets.size());
    for (const GDL90Target* t : gdl.targets)
        out.targets.push_back(*t);
    gdl.UnlockTargets();
    gdl.GetOwnship(out.ownship, nullptr);
    out.ownshipValid = OwnshipPositionUsable(out.ownship);
}

QVariantList TrafficRows(const TrafficCopy& copy) {
    struct Row {
        double distance;
        uint32_t address;
        QVariantMap fields;
    };
    std::vector<Row> rows;
    rows.reserve(copy.targets.size());
    for (const GDL90Target& t : copy.targets) {
        if (t.isOwnship)
            continue;
        Row r{1e9, t.Address(), {}};
        r.fields[QStringLiteral("name")] = TargetName(t);
        QString distance, bearing;
        if (copy.ownshipValid && t.positionValid) {
            const RelativePosition rel = RelativeTo(copy.ownship, t.latitude, t.longitude);
            r.distance = rel.distanceNm;
            distance = QString::number(rel.distanceNm, 'f', 1) + QStringLiteral(" NM");
            bearing = QStringLiteral("%1\u00b0")
                          .arg(int(std::lround(rel.bearingDeg)) % 360, 3, 10, QLatin1Char('0'));
        }
        r.fields[QStringLiteral("distance")] = distance;
        r.fields[QStringLiteral("bearing")] = bearing;
        r.fields[QStringLiteral("altitude")] =
            copy.ownshipValid ? RelativeAltitudeText(t, copy.ownship) : QString();
        r.fields[QStringLiteral("speed")] =
            t.speedValid ? QStringLiteral("%1 kt").arg(t.speed) : QString();
        r.fields[QStringLiteral("age")] =
            QStringLiteral("%1 s").arg(std::max<TimeMs>(0, copy.taken - t.lastUpdate) / 1000);
        r.fields[QStringLiteral("stale")] = copy.taken - t.lastUpdate > kStaleTargetMs;
        r.fields[QStringLiteral("colour")] = SourceColour(SourceOf(t)).name();
        rows.push_back(std::move(r));
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.address < b.address;
    });
    QVariantList out;
    out.reserve(int(rows.size()));
    for (Row& r : rows)
        out << r.fields;
    return out;
}

TrafficView::TrafficView(QQuickItem* parent) : QQuickPaintedItem(parent), receiver(pGDL) {
    timer.setInterval(500);
    connect(&timer, &QTimer::timeout, this, &TrafficView::refresh);
}

void TrafficView::setRangeNm(int nm) {
    nm = SnapRangeNm(nm);
    if (nm == range)
        return;
    range = nm;
    emit rangeNmChanged();
    update();
}

void TrafficView::setRunning(bool on) {
    if (on == timer.isActive())
        return;
    if (on) {
        refresh();
        timer.start();
    } else {
        timer.stop();
    }
    emit runningChanged();
}

void TrafficView::refresh() {
    if (!receiver)
        return;
    CopyTraffic(*receiver, receiver->Now(), copy);
    rowList = TrafficRows(copy);
    emit copied();
    update();
}

QPointF TrafficView::planPoint(double northNm, double eastNm) const {
    return PlanPoint(QRectF(0, 0, width(), height()), range, northNm, eastNm);
}

void TrafficView::paint(QPainter* painter) {
    PaintTraffic(*painter, QRectF(0, 0, width(), height()), copy, range);
}
