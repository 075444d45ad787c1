// The bounded store of overlay shapes that the application's receiver fills from its overlay
// callbacks.
#include "overlaystore.h"

#include <QMutexLocker>

void OverlayStore::Begin(unsigned int id, bool tfr, const QDateTime& start, const QDateTime& end,
                         int kind, bool polygon, TimeMs now) {
    // Starting from a fresh shape discards one whose End never came, so its vertices and prisms
    // cannot run into this one.
    building = OverlayShape();
    building.id = id;
    building.tfr = tfr;
    building.kind = kind;
    building.polygon = polygon;
    building.start = start;
    building.end = end;
    building.received = now;
    buildingOpen = true;
}

void OverlayStore::AddVertex(unsigned int id, const LatLonAlt& vertex) {
    // A vertex for another id, outside Begin and End, or past the 64th is dropped; the shape is
    // still stored with what it has.
    if (buildingOpen && building.id == id && building.vertices.size() < kMaxItems)
        building.vertices.push_back(vertex);
}

void OverlayStore::AddPrism(unsigned int id, const LatLonAltExt& bottom, const LatLonAltExt& top) {
    if (buildingOpen && building.id == id && building.prisms.size() < kMaxItems)
        building.prisms.emplace_back(bottom, top);
}

void OverlayStore::End(unsigned int id) {
    if (!buildingOpen || building.id != id)
        return;
    buildingOpen = false;
    QMutexLocker lock(&mutex);
    // Taken under the lock because Generation reads the same counter; the first stored shape gets
    // 1, so a generation of 0 means nothing was stored yet.
    building.sequence = ++sequence;
    shapes[id] = std::move(building);
    building = OverlayShape();
    // The map is ordered by id, not age, so the oldest shape is found by its lowest sequence; the
    // one just stored has the highest and is never the one erased.
    while (shapes.size() > kMaxShapes) {
        auto oldest = shapes.begin();
        for (auto it = shapes.begin(); it != shapes.end(); ++it)
            if (it->second.sequence < oldest->second.sequence)
                oldest = it;
        shapes.erase(oldest);
    }
}

std::vector<OverlayShape> OverlayStore::Copy() const {
    QMutexLocker lock(&mutex);
    std::vector<OverlayShape> out;
    out.reserve(shapes.size());
    for (const auto& entry : shapes)
        out.push_back(entry.second);
    return out;
}

std::size_t OverlayStore::Count() const {
    QMutexLocker lock(&mutex);
    return shapes.size();
}

uint64_t OverlayStore::Generation() const {
    QMutexLocker lock(&mutex);
    return sequence;
}
