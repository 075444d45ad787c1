// The traffic plan view item and its copy of the receiver's target table.
#include "trafficview.h"

#include "gdl90base.h"
#include "globals.h"

#include <QPainter>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

// Feeds the traffic page from one snapshot of the receiver's target table. A refresh copies the
// targets under the table's lock and then the own aircraft, turns that copy into sorted text rows,
// and finally signals and repaints, so the list and the picture agree. Painting and range changes
// work on the copy and leave the receiver alone. Without a receiver a refresh changes nothing.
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
    // Sorted on plain keys first; only the rows shown get their texts.
    struct Key {
        double distance;
        uint32_t address;
        // Points into copy.targets, which must not change while the rows are built.
        const GDL90Target* target;
        RelativePosition rel;
    };
    std::vector<Key> keys;
    keys.reserve(copy.targets.size());
    for (const GDL90Target& t : copy.targets) {
        if (t.isOwnship)
            continue;
        // 1e9 stands for an unknown distance: targets that can't be placed sort after the placed
        // ones, by address among themselves.
        Key k{1e9, t.Address(), &t, {}};
        if (copy.ownshipValid && t.positionValid) {
            k.rel = RelativeTo(copy.ownship, t.latitude, t.longitude);
            k.distance = k.rel.distanceNm;
        }
        keys.push_back(k);
    }
    const size_t shown = std::min(keys.size(), kMaxTrafficRows);
    // Orders just the first `shown` keys: of 500 targets the nearest 200 are sorted, the rest stay
    // in no particular order.
    std::partial_sort(
        keys.begin(), keys.begin() + long(shown), keys.end(), [](const Key& a, const Key& b) {
            return a.distance != b.distance ? a.distance < b.distance : a.address < b.address;
        });
    QVariantList out;
    out.reserve(int(shown));
    for (size_t i = 0; i < shown; ++i) {
        const GDL90Target& t = *keys[i].target;
        const bool placed = keys[i].distance < 1e9;
        QVariantMap fields;
        fields[QStringLiteral("name")] = TargetName(t);
        fields[QStringLiteral("distance")] =
            placed ? QString::number(keys[i].rel.distanceNm, 'f', 1) + QStringLiteral(" NM")
                   : QString();
        // A bearing of 359.6 rounds to 360, which the modulo turns into 000.
        fields[QStringLiteral("bearing")] =
            placed
                ? QStringLiteral("%1\u00b0")
                      .arg(int(std::lround(keys[i].rel.bearingDeg)) % 360, 3, 10, QLatin1Char('0'))
                : QString();
        fields[QStringLiteral("altitude")] =
            copy.ownshipValid ? RelativeAltitudeText(t, copy.ownship) : QString();
        fields[QStringLiteral("speed")] =
            t.speedValid ? QStringLiteral("%1 kt").arg(t.speed) : QString();
        // A target updated after `taken` was read would get a negative age, so it shows 0 s. Whole
        // seconds are cut, not rounded: 2900 ms gives 2 s.
        fields[QStringLiteral("age")] =
            QStringLiteral("%1 s").arg(std::max<TimeMs>(0, copy.taken - t.lastUpdate) / 1000);
        fields[QStringLiteral("stale")] = copy.taken - t.lastUpdate > kStaleTargetMs;
        fields[QStringLiteral("colour")] = SourceColour(SourceOf(t)).name();
        out << fields;
    }
    return out;
}

TrafficView::TrafficView(QQuickItem* parent) : QQuickPaintedItem(parent), receiver(pGDL) {}

void TrafficView::setRangeNm(int nm) {
    // Snapped before the comparison, so a value that snaps to the current range neither signals
    // nor repaints.
    nm = SnapRangeNm(nm);
    if (nm == range)
        return;
    range = nm;
    emit rangeNmChanged();
    update();
}

void TrafficView::setRunning(bool on) {
    if (refresher.SetRunning(on))
        emit runningChanged();
}

void TrafficView::refresh() {
    if (!receiver)
        return;
    CopyTraffic(*receiver, receiver->Now(), copy);
    // The rows must be ready before copied(), on which the page reads them again.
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
