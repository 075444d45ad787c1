// NEXRAD blocks of FIS-B products 63 (regional) and 64 (CONUS): the product header, run-length
// expansion and the empty-block bitmap as pure functions over the received bytes, and the values
// in which the two decode loops differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

struct NEXRADRLEData;

namespace nexrad {

constexpr int kBinsPerBlock = 128;
constexpr uint32_t kHeaderSize = 3;

// The colour of each intensity level (0 to 7) wherever a picture is drawn, as 0xAARRGGBB:
// level 0 (no echo) is transparent.
constexpr uint32_t kIntensityArgb[8] = {0x00000000, 0xFF00E400, 0xFF009600, 0xFFFFFF00,
                                        0xFFFFA000, 0xFFFF0000, 0xFFB00000, 0xFFFF00FF};

// The 3-byte header of a NEXRAD product.
struct BlockHeader {
    bool runLength = false; // element identifier 1; 0 is an empty-block bitmap
    bool southern = false;
    uint32_t scaleFactor = 0;
    uint32_t blockNumber = 0;
};

// False, and nothing read, when the product is shorter than its header.
bool ParseBlockHeader(const unsigned char* data, uint32_t length, BlockHeader* out);

// 450 blocks of 48 arc-minutes make one ring of 4 arc-minutes around the globe; from 60 degrees
// on only every other number is sent, for blocks twice as wide. Rings past 90 degrees hold no
// block.
constexpr uint32_t kBlocksPerRing = 450;
constexpr uint32_t kFirstWideBlock = 405000;
constexpr uint32_t kBlockNumberLimit = 1350 * kBlocksPerRing;
inline bool BlockNumberValid(uint32_t number) {
    return number < kBlockNumberLimit;
}

// A southern and a northern block with the same number are two blocks: the queues and pictures
// key them by the number with bit 20 set for the southern hemisphere.
constexpr int kSouthernKey = 1 << 20;
inline int BlockKey(uint32_t number, bool southern) {
    return int(number & 0xFFFFF) | (southern ? kSouthernKey : 0);
}
inline uint32_t KeyBlockNumber(int key) {
    return uint32_t(key) & 0xFFFFF;
}
inline bool KeySouthern(int key) {
    return (key & kSouthernKey) != 0;
}

// The key of the block `offset` numbers east of the block keyed `key`, on the same ring.
int RingNeighbourKey(int key, int offset);

// Blocks waiting for a decode loop, taken in arrival order, at most one per key: a block that
// arrives while an older one with its key waits replaces it and joins the back. It holds the
// pointers; the caller owns the blocks (Put hands back the one replaced).
class BlockQueue {
public:
    using Entry = std::pair<int, NEXRADRLEData*>;
    // Appends `block`; returns the block it replaces, or null.
    NEXRADRLEData* Put(int key, NEXRADRLEData* block);
    // Removes the oldest entry; false when the queue is empty.
    bool Take(int* key, NEXRADRLEData** block);
    bool Contains(int key) const { return byKey.count(key) != 0; }
    NEXRADRLEData* at(int key) const { return byKey.at(key)->second; }
    std::size_t size() const { return order.size(); }
    bool empty() const { return order.empty(); }
    void clear() {
        order.clear();
        byKey.clear();
    }
    std::list<Entry>::const_iterator begin() const { return order.begin(); }
    std::list<Entry>::const_iterator end() const { return order.end(); }

private:
    std::list<Entry> order;
    std::unordered_map<int, std::list<Entry>::iterator> byKey;
};

// Each kind holds at most this many decoded blocks and this many waiting ones; a block with a
// new key beyond that is refused and counted. A real picture holds a few tens of thousands.
constexpr std::size_t kMaxPictureBlocks = 65536;
constexpr std::size_t kMaxQueuedBlocks = 8192;

// Expands the runs of a run-length block into `bins` (room for kBinsPerBlock). Returns the number
// of bins filled; `*valid` is set when exactly 128 were filled with no data byte left over.
int ExpandRuns(const unsigned char* data, uint32_t length, unsigned char* bins, bool* valid);

// The number of blocks an empty-block bitmap covers after its reference block (4 + 8 x L), or
// -1 when the bitmap has no data byte or its length nibble points past the data.
int BitmapBlockCount(const unsigned char* data, uint32_t length);
// Bit i (0-based) of a bitmap whose BitmapBlockCount is at least i + 1: set when reference block
// number + i + 1 is empty.
bool BitmapBit(const unsigned char* data, int i);

// What differs between the regional and the CONUS decode loop.
struct KindConfig {
    bool anyScale;        // regional blocks of every scale factor are decoded, CONUS only scale 1
    float geometryScale;  // scale given to NEXRADBlockToLatLon
    int binsSize;         // bytes of a decoded record's bins buffer
    unsigned long pollMs; // sleep while the queue is empty
    unsigned agingPeriod; // idle polls between two ageing passes
    uint32_t ageLimit;    // ageing passes without GPS time before a record is removed
    int ageLimitMinutes;  // age in minutes, with GPS time, at which a record is removed
};

constexpr KindConfig kRegional{true, 1.0f, 256, 100, 201, 31, 11};
constexpr KindConfig kConus{false, 5.0f, 128, 300, 601, 301, 11};

} // namespace nexrad
