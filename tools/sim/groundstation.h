// The FIS-B ground station heard by the unit: builds the Uplink Data messages (ID 7) it relays,
// each a UAT uplink header and 424 bytes of I-frames holding APDUs, filled from a queue of frames
// and padded after the last one.
#pragma once

#include "gdl90protocol.h"

#include "weatherproducts.h"

#include <QDateTime>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// An APDU of one unsegmented product: header (any time option, S clear unless the product sets
// it) and the data.
Bytes buildApdu(const FisbProduct& product);
// One segment of a product file (time option 2, S set). Segments after the first carry six
// unused header bytes, each `unusedFill`, before their data.
Bytes buildSegmentApdu(uint16_t productId, uint8_t month, uint8_t day, uint8_t hours,
                       uint8_t minutes, uint16_t fileId, uint16_t fileLength, uint16_t apduNumber,
                       const Bytes& segment, uint8_t unusedFill = 0);
// An I-frame of the given type around frame data of at most 511 bytes; empty when longer.
Bytes buildIFrame(uint8_t type, const Bytes& frameData);
// An I-frame whose 9-bit length field says `lengthField` whatever the data holds: the damaged
// frames the tests give a receiver.
Bytes buildIFrameWithLength(unsigned lengthField, uint8_t type, const Bytes& frameData);
// The UAT uplink header of a ground station at the given position: latitude, longitude, position
// valid, UTC coupled, application data valid, slot ID and TIS-B site ID.
Bytes buildUplinkHeader(double latitudeDeg, double longitudeDeg, uint8_t slot, uint8_t site);
// ID 7, the time of reception, the header and the frames back to back, zero padding after them.
// Frames that do not fit the 424 bytes are left out.
Bytes buildUplinkMessage(uint32_t timeOfReception, const Bytes& header,
                         const std::vector<Bytes>& frames);

class GroundStation {
public:
    // Frames waiting beyond this many are not queued (the station is sending more than its
    // uplinks carry).
    static constexpr std::size_t kMaxPendingFrames = 512;

    // Where the graphical products of each uplink come from: weatherProducts unless a test
    // gives its own.
    using ProductSource = std::function<std::vector<FisbProduct>(
        uint64_t uplinkIndex, qint64 elapsedMs, double ownLatitudeDeg, double ownLongitudeDeg,
        const QDateTime& utc)>;
    explicit GroundStation(ProductSource source = weatherProducts) : source_(std::move(source)) {}

    // The uplink message with number `uplinkIndex` (counted from 0, about four a second).
    // Queues the graphical products of this uplink, and the next cycle of text and airspace
    // products once the last cycle has been sent, then fills the uplink from the front of the
    // queue, in order.
    Bytes nextUplink(uint64_t uplinkIndex, qint64 elapsedMs, double ownLatitudeDeg,
                     double ownLongitudeDeg, const QDateTime& utc);

    std::size_t pendingFrames() const { return pending_.size(); }
    quint64 droppedFrames() const { return dropped_; }
    quint64 cycles() const { return cycles_; }

private:
    struct Pending {
        Bytes bytes;
        bool cycle; // one of the text and airspace cycle's frames
    };
    void queue(Bytes frame, bool cycle);
    void queueCycle(const QDateTime& utc);

    ProductSource source_;
    std::deque<Pending> pending_;
    std::size_t cycleFrames_ = 0;
    quint64 dropped_ = 0;
    quint64 cycles_ = 0;
};

} // namespace sim
