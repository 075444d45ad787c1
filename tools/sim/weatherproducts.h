// The ground station's graphical products: NEXRAD blocks and overlays (TFRs, airspace, AIRMETs,
// SIGMETs, NOTAM texts), as product data that the ground station wraps into uplink frames.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <vector>

namespace sim {

// One FIS-B product in one unsegmented APDU. timeOption 0 sends hours and minutes; 2 also the
// month and day.
struct FisbProduct {
    uint16_t productId = 0;
    int timeOption = 0;
    uint8_t month = 0, day = 0, hours = 0, minutes = 0;
    std::vector<uint8_t> data; // product data after the APDU header
};

// The products due with uplink number `uplinkIndex` (counted from 0 since the unit started, about
// four a second), for an ownship at the given position and the unit's UTC time.
std::vector<FisbProduct> weatherProducts(uint64_t uplinkIndex, qint64 elapsedMs,
                                         double ownLatitudeDeg, double ownLongitudeDeg,
                                         const QDateTime& utc);

} // namespace sim
