// The traffic page's painted item: copies the target table under its lock at most twice a
// second and paints the plan view from the copy; the sorted list for the page comes from the
// same copy.
#pragma once

#include "refreshtimer.h"
#include "trafficpicture.h"

#include <QQuickPaintedItem>
#include <QVariantList>

class CGDL90Base;

// Copies the table and the own aircraft into `out`, reusing its storage; each lock is held
// only for its copy.
void CopyTraffic(CGDL90Base& gdl, TimeMs now, TrafficCopy& out);

// The list rows: name, distance, bearing, relative altitude, ground speed, age; sorted by
// distance, or by address without an own position; the nearest kMaxTrafficRows only, which is
// more than a page shows and keeps the refresh cheap in a crowded sky.
constexpr std::size_t kMaxTrafficRows = 200;
QVariantList TrafficRows(const TrafficCopy& copy);

class TrafficView : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(int rangeNm READ rangeNm WRITE setRangeNm NOTIFY rangeNmChanged)
    Q_PROPERTY(bool ownshipKnown READ ownshipKnown NOTIFY copied)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY copied)
    Q_PROPERTY(int targetCount READ targetCount NOTIFY copied)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
public:
    explicit TrafficView(QQuickItem* parent = nullptr);

    void setReceiver(CGDL90Base* gdl) { receiver = gdl; }
    int rangeNm() const { return range; }
    void setRangeNm(int nm);
    bool ownshipKnown() const { return copy.ownshipValid; }
    QVariantList rows() const { return rowList; }
    int targetCount() const { return int(copy.targets.size()); }
    bool running() const { return refresher.Running(); }
    void setRunning(bool on);
    const TrafficCopy& Copy() const { return copy; }

    // One refresh of the copy, as the 500 ms timer runs it.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void zoomIn() { setRangeNm(NextRangeNm(range, -1)); }
    Q_INVOKABLE void zoomOut() { setRangeNm(NextRangeNm(range, +1)); }
    Q_INVOKABLE void nextRange() { setRangeNm(NextRangeNm(range, 0)); }
    // Where the plan view puts a point north and east of the own aircraft, in item coordinates.
    Q_INVOKABLE QPointF planPoint(double northNm, double eastNm) const;

    void paint(QPainter* painter) override;

signals:
    void rangeNmChanged();
    void copied();
    void runningChanged();

private:
    CGDL90Base* receiver = nullptr;
    RefreshTimer refresher{500, [this] { refresh(); }};
    TrafficCopy copy;
    QVariantList rowList;
    int range = 10;
};
