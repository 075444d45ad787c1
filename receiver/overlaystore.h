// The latest overlay shapes (TFRs and airspace) as the overlay callbacks report them, bounded,
// for a map to copy. The decode loop writes; readers copy under the store's own lock.
#pragma once

#include "fisb/fisbtypes.h"
#include "gdl90types.h"

#include <QDateTime>
#include <QMutex>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

struct OverlayShape {
    unsigned int id = 0;
    bool tfr = false;
    bool polygon = true;
    // TFR: 1 when the altitudes refer to the ground; airspace: the airspace type.
    int kind = 0;
    QDateTime start;
    QDateTime end;
    std::vector<LatLonAlt> vertices;
    std::vector<std::pair<LatLonAltExt, LatLonAltExt>> prisms; // bottom, top
    TimeMs received = 0;
    uint64_t sequence = 0; // order of reception, for the bound
};

class OverlayStore {
public:
    // Ground stations repeat their overlays; a repeat replaces the shape of the same id. Beyond
    // kMaxShapes the shape received longest ago goes, and a record never holds more vertices
    // than its 6-bit count allows.
    static constexpr std::size_t kMaxShapes = 256;
    static constexpr std::size_t kMaxItems = 64;

    void Begin(unsigned int id, bool tfr, const QDateTime& start, const QDateTime& end, int kind,
               bool polygon, TimeMs now);
    void AddVertex(unsigned int id, const LatLonAlt& vertex);
    void AddPrism(unsigned int id, const LatLonAltExt& bottom, const LatLonAltExt& top);
    void End(unsigned int id);

    std::vector<OverlayShape> Copy() const;
    std::size_t Count() const;
    // Changes with every stored shape, so that a reader copies only when something is new.
    uint64_t Generation() const;

private:
    mutable QMutex mutex;
    std::map<unsigned int, OverlayShape> shapes;
    // The shape between its Begin and End calls (only the decode loop touches it).
    OverlayShape building;
    bool buildingOpen = false;
    uint64_t sequence = 0;
};
