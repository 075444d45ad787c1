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
    uint8_t seconds = 0;       // sent with time options 1 and 3
    std::vector<uint8_t> data; // product data after the APDU header
    // The S flag set on a product sent whole, without segment fields: the station never sends
    // it, the tests do, since a receiver must still read it as one product.
    bool segmentFlag = false;
};

// The products due with uplink number `uplinkIndex` (counted from 0 since the unit started, about
// four a second), for an ownship at the given position and the unit's UTC time.
std::vector<FisbProduct> weatherProducts(uint64_t uplinkIndex, qint64 elapsedMs,
                                         double ownLatitudeDeg, double ownLongitudeDeg,
                                         const QDateTime& utc);

// The products repeat every kWeatherCycle uplinks (5 s at four uplinks a second): four uplinks
// with the storm's run-length blocks, one ring each, then its empty-block bitmaps, the CONUS
// blocks, and one uplink each for the TFR, the airspace prism, the AIRMET, the SIGMET and the
// NOTAM texts.
constexpr uint64_t kWeatherCycle = 20;

// The storm cell: an ellipse of rising intensity that starts west of the start point and moves
// east one step every kStormStepMs, over kStormSteps steps (three minutes), then starts over.
constexpr qint64 kStormStepMs = 15000;
constexpr int kStormSteps = 12;
constexpr int kStormRings = 4; // regional block rows the storm area spans
constexpr int kStormFirstRing = 710;
constexpr int kStormFirstColumn = 295;
constexpr int kStormColumns = 4;

// One regional block of the storm: 128 intensities, 4 rows of 32 bins, row 0 along the block's
// edge away from the equator and each row from west to east.
struct StormBlock {
    uint32_t number = 0;
    uint8_t bins[128] = {};
};

// The storm's blocks at `step` (taken modulo kStormSteps) that hold any rain.
std::vector<StormBlock> stormPicture(int step);
// The step of the storm at `elapsedMs` since the unit started.
int stormStep(qint64 elapsedMs);

// Encoders of the layouts, exposed for the tests.
std::vector<uint8_t> nexradRunLengthProduct(uint32_t blockNumber, const uint8_t bins[128],
                                            int scaleFactor = 0);
// An empty-block bitmap at `reference` whose first four bits are `bits` (bit 0 = reference + 1).
std::vector<uint8_t> nexradBitmapProduct(uint32_t reference, uint8_t bits);
// 19-bit and 18-bit overlay coordinates.
uint32_t overlayCoordinate19(double degrees);
uint32_t overlayCoordinate18(double degrees);

} // namespace sim
