// Regional and CONUS NEXRAD blocks: queued by the decode loop, decoded into the two pictures and
// aged on their own threads. The bit layouts are in nexrad.h; one pass of either loop is
// NEXRADLoopStep, which the threads repeat and tests drive directly.
#include "nexrad.h"

#include "../gdl90base.h"

#include <algorithm>
#include <cstring>

namespace nexrad {

bool ParseBlockHeader(const unsigned char* data, uint32_t length, BlockHeader* out) {
    if (data == nullptr || length < kHeaderSize)
        return false;
    // Byte 0 packs the element identifier in bit 7, the hemisphere in bit 6, the scale factor in
    // bits 5 and 4, and the top four bits of the 20-bit block number, which continues through
    // bytes 1 and 2. Bytes 81 00 05 give a northern run-length block of scale 0 and number 65541.
    out->runLength = (data[0] & 0x80) != 0;
    out->southern = (data[0] & 0x40) != 0;
    out->scaleFactor = (data[0] >> 4) & 0x03;
    out->blockNumber = (uint32_t(data[0] & 0x0F) << 16) | (uint32_t(data[1]) << 8) | data[2];
    return true;
}

int ExpandRuns(const unsigned char* data, uint32_t length, unsigned char* bins, bool* valid) {
    int filled = 0;
    *valid = true;
    for (uint32_t i = 0; i < length; ++i) {
        if (filled >= kBinsPerBlock) {
            *valid = false; // a data byte is left after the block is full
            return filled;
        }
        // The high five bits hold the run length minus one and the low three the intensity, so a
        // byte covers 1 to 32 bins. 0xFF is 32 bins of level 7, and four such bytes fill a block
        // exactly.
        const int run = (data[i] >> 3) + 1;
        const unsigned char intensity = data[i] & 0x07;
        // A run that overshoots the block is cut to the room left, so `bins` is never written past
        // its 128 entries; such a block still counts as valid if no byte follows.
        const int n = run < kBinsPerBlock - filled ? run : kBinsPerBlock - filled;
        std::memset(bins + filled, intensity, size_t(n));
        filled += n;
    }
    *valid = filled == kBinsPerBlock;
    return filled;
}

int BitmapBlockCount(const unsigned char* data, uint32_t length) {
    if (length == 0)
        return -1;
    const uint32_t l = data[0] & 0x0F;
    // The low nibble counts the bitmap bytes after the first. It is at most 15, so a bitmap covers
    // at most 124 blocks, which fits the smaller of the two bins buffers.
    if (l > length - 1)
        return -1;
    return int(4 + 8 * l);
}

bool BitmapBit(const unsigned char* data, int i) {
    // The first byte carries four flags in its high nibble, the following bytes eight each, lowest
    // bit first. Bit 3 is bit 7 of byte 0, and bit 13 is bit 1 of byte 2.
    if (i < 4)
        return (data[0] >> (4 + i)) & 1;
    const int k = i - 4;
    return (data[1 + k / 8] >> (k % 8)) & 1;
}

int RingNeighbourKey(int key, int offset) {
    const uint32_t number = KeyBlockNumber(key);
    const uint32_t ringStart = number - number % kBlocksPerRing;
    // The column wraps within its ring, so one number east of block 449 is block 0, not block 450
    // on the next ring.
    const uint32_t column = (number - ringStart + uint32_t(offset)) % kBlocksPerRing;
    return BlockKey(ringStart + column, KeySouthern(key));
}

NEXRADRLEData* BlockQueue::Put(int key, NEXRADRLEData* block) {
    auto it = byKey.find(key);
    if (it == byKey.end()) {
        // The index stores the list iterator, which stays valid while other entries are inserted,
        // moved or erased; that lets Put find and move an entry without searching the list.
        byKey.emplace(key, order.insert(order.end(), Entry(key, block)));
        return nullptr;
    }
    // The entry moves to the end with its new block; its node and iterator stay.
    NEXRADRLEData* replaced = it->second->second;
    it->second->second = block;
    order.splice(order.end(), order, it->second);
    return replaced;
}

bool BlockQueue::Take(int* key, NEXRADRLEData** block) {
    if (order.empty())
        return false;
    *key = order.front().first;
    *block = order.front().second;
    // The index entry goes first and by the copied key, because the list node that held the key is
    // destroyed by the pop.
    byKey.erase(*key);
    order.pop_front();
    return true;
}

} // namespace nexrad

namespace {

// The members one decode loop works on.
struct NexradSide {
    nexrad::BlockQueue& queue;
    // The queue and picture locks are taken one after the other here, never nested, so the decode
    // loop can work on the picture while new blocks are being queued.
    QMutex& queueMutex;
    std::map<int, NEXRADDecodedData*>& picture;
    QMutex& pictureMutex;
    uint32_t& updates;
    uint8_t& hour;
    uint8_t& minute;
    // Atomic because it is counted under either lock: the queue lock when a waiting block is
    // refused, the picture lock when a decoded one is.
    std::atomic<uint64_t>& refused;
    const nexrad::KindConfig& config;
};

// The initialisers are matched to the members by position. Several neighbours share a type, such
// as hour and minute, so a swapped pair would still compile.
NexradSide Side(CGDL90Base& g, bool conus) {
    if (conus)
        return {g.conusBlocks,       g.conusBlocksMutex,   g.conusNexrad,
                g.conusNexradMutex,  g.conusNexradUpdates, g.conusNexradHour,
                g.conusNexradMinute, g.conusNexradRefused, nexrad::kConus};
    return {g.regionalBlocks,       g.regionalBlocksMutex,   g.regionalNexrad,
            g.regionalNexradMutex,  g.regionalNexradUpdates, g.regionalNexradHour,
            g.regionalNexradMinute, g.regionalNexradRefused, nexrad::kRegional};
}

void QueueBlock(NexradSide side, const unsigned char* data, unsigned int length, unsigned int hours,
                unsigned int minutes, bool conus) {
    nexrad::BlockHeader header;
    // A product shorter than its header carries no block.
    if (!nexrad::ParseBlockHeader(data, length, &header))
        return;
    // The block copies the payload, so the caller's buffer need not outlive the call. Allocation
    // and copying happen before the queue lock is taken, and the delete after it is released, to
    // keep the lock short.
    auto* block = new NEXRADRLEData;
    block->hours = uint8_t(hours);
    block->minutes = uint8_t(minutes);
    block->southern = header.southern;
    block->emptyElement = !header.runLength;
    block->dataLength = length - nexrad::kHeaderSize;
    // A product of just the header leaves `data` null with length 0; the decoders test the length
    // before they read.
    if (block->dataLength > 0) {
        block->data = new unsigned char[block->dataLength];
        std::memcpy(block->data, data + nexrad::kHeaderSize, block->dataLength);
    }
    block->scaleFactor = conus ? header.scaleFactor : 0;
    const int key = nexrad::BlockKey(header.blockNumber, header.southern);
    NEXRADRLEData* replaced = nullptr;
    {
        QMutexLocker lock(&side.queueMutex);
        // A full queue still accepts a key that is already waiting, since replacing it does not
        // make the queue grow.
        if (side.queue.size() >= nexrad::kMaxQueuedBlocks && !side.queue.Contains(key)) {
            replaced = block; // no room for another key
            ++side.refused;
        } else {
            replaced = side.queue.Put(key, block); // the newer block replaces the one waiting
        }
    }
    delete replaced;
}

bool RemoveRecord(std::map<int, NEXRADDecodedData*>& picture, int key) {
    auto it = picture.find(key);
    if (it == picture.end())
        return false;
    delete it->second;
    picture.erase(it);
    return true;
}

// Decodes one block into the kind's picture; the caller holds the picture lock.
void DecodeBlock(NexradSide side, int key, NEXRADRLEData* block) {
    const uint32_t number = nexrad::KeyBlockNumber(key);
    if (!nexrad::BlockNumberValid(number))
        return; // beyond the pole: no block, so none recorded either
    auto it = side.picture.find(key);
    const bool existed = it != side.picture.end();
    NEXRADDecodedData* record = existed ? it->second : new NEXRADDecodedData;
    // The bins start zeroed and are reused on later refreshes. A bitmap writes only its first
    // entries, at most 124, so those from `count` on may be left from an earlier block.
    if (!existed)
        record->bins = new unsigned char[size_t(side.config.binsSize)]();

    record->age = 0;
    // For a bitmap the count must be set before NEXRADBlockToLatLon, which uses it to work out the
    // eastern end of the run. A length nibble of 2 gives 20 blocks.
    if (block->emptyElement)
        record->count = uint8_t(8 * (block->dataLength ? (block->data[0] & 0x0F) : 0) + 4);
    else
        record->count = 1;
    record->hours = block->hours;
    record->minutes = block->minutes;
    side.hour = block->hours;
    side.minute = block->minutes;
    CGDL90Base::NEXRADBlockToLatLon(block, number, record, side.config.geometryScale);
    record->emptyElement = block->emptyElement;

    bool valid = false;
    bool cleared = false;
    if (!block->emptyElement) {
        // Replaces the provisional 1 with the number of bins filled, which is 128 for a block that
        // is kept.
        record->count =
            uint8_t(nexrad::ExpandRuns(block->data, block->dataLength, record->bins, &valid));
    } else {
        const int covered = nexrad::BitmapBlockCount(block->data, block->dataLength);
        valid = covered >= 0;
        for (int i = 0; i < covered; ++i) {
            const bool empty = nexrad::BitmapBit(block->data, i);
            record->bins[i] = empty ? 1 : 0;
            // An empty neighbour loses its older record, so stale echoes vanish at once. The
            // offset is 1 to 124 on a ring of 450, so it never wraps round to the key being
            // decoded, and `record` stays valid.
            if (empty && RemoveRecord(side.picture, nexrad::RingNeighbourKey(key, i + 1)))
                cleared = true;
        }
    }

    // Checked after the bitmap has removed its neighbours, so the room they free can be used by
    // this record. Refreshing a block already in the picture passes even when the picture is full.
    if (valid && !existed && side.picture.size() >= nexrad::kMaxPictureBlocks) {
        ++side.refused; // no room for another block; what it cleared stays cleared
        delete record;
        if (cleared)
            ++side.updates;
    } else if (valid) {
        if (!existed)
            side.picture.emplace(key, record);
        ++side.updates;
    } else {
        // By now the old times and perhaps the bins are overwritten, so the earlier contents
        // cannot be kept. The map entry is erased along with the record, or it would point to
        // freed memory.
        if (existed)
            side.picture.erase(key);
        delete record;
    }
}

} // namespace

void CGDL90Base::DecodeNEXRAD(unsigned char* data, unsigned int length, unsigned int hours,
                              unsigned int minutes) {
    QueueBlock(Side(*this, false), data, length, hours, minutes, false);
}

void CGDL90Base::DecodeCONUSNEXRAD(unsigned char* data, unsigned int length, unsigned int hours,
                                   unsigned int minutes) {
    QueueBlock(Side(*this, true), data, length, hours, minutes, true);
}

void CGDL90Base::NEXRADBlockToLatLon(NEXRADRLEData* block, unsigned int blockNumber,
                                     NEXRADDecodedData* out, float scale) {
    // The quotient is the ring counted from the equator, the remainder the column counted east
    // from Greenwich. Block 405000 is ring 900, column 0, and its northern inner edge lies at 60
    // degrees for scale 1.
    const unsigned int ring = blockNumber / nexrad::kBlocksPerRing;
    const unsigned int column = blockNumber % nexrad::kBlocksPerRing;
    // A block of `scale` rows and columns has its north-west corner at the numbered block's.
    const float rows = 4.0f * scale / 60.0f;
    float latInner, latOuter;
    if (block->southern) {
        latInner = -float(ring) * 4.0f / 60.0f;
        latOuter = std::max(latInner - rows, -90.0f); // a CONUS block of the last ring ends there
    } else {
        latOuter = float(ring + 1) * 4.0f / 60.0f;
        latInner = latOuter - rows;
    }
    // Columns keep the 48' spacing everywhere; from 60 degrees on a block is two columns wide.
    float lonWest = float(column * 48) / 60.0f;
    const float width = scale * (blockNumber >= nexrad::kFirstWideBlock ? 96.0f : 48.0f) / 60.0f;
    float lonEast = lonWest + width;
    // A bitmap's run spans the reference block and the `count` blocks after it, hence the extra
    // one.
    float lonRunEast = block->emptyElement ? lonWest + width * float(out->count + 1) : lonEast;
    // The three longitudes shift together, so the east edges stay greater than the west one.
    // Column 225 starts at 180 and becomes -180; an east edge may itself pass 180 when its west
    // edge lies below it.
    if (lonWest >= 180.0f) {
        lonWest -= 360.0f;
        lonEast -= 360.0f;
        lonRunEast -= 360.0f;
    }
    out->latInner = latInner;
    out->latOuter = latOuter;
    out->lonWest = lonWest;
    out->lonEast = lonEast;
    out->lonRunEast = lonRunEast;
}

bool CGDL90Base::NEXRADLoopStep(bool conus, unsigned int& idlePolls, const PollSleeper& sleep) {
    NexradSide side = Side(*this, conus);
    int key = 0;
    NEXRADRLEData* block = nullptr;
    {
        QMutexLocker lock(&side.queueMutex);
        side.queue.Take(&key, &block); // the block that arrived first
    }
    if (block == nullptr) {
        // A false return from the sleeper ends the thread's loop.
        if (!sleep(side.config.pollMs))
            return false;
        // Polls add up across steps that decode a block, so ageing needs the period's total of
        // idle polls, not an unbroken idle stretch. For regional blocks 201 polls of 100 ms are
        // about 20 seconds.
        if (++idlePolls >= side.config.agingPeriod) {
            AgeNEXRAD(conus);
            idlePolls = 0;
        }
        return true;
    }
    if (!side.config.anyScale && block->scaleFactor != 1) {
        delete block;
        return true;
    }
    {
        QMutexLocker lock(&side.pictureMutex);
        DecodeBlock(side, key, block);
    }
    delete block;
    return true;
}

void CGDL90Base::AgeNEXRAD(bool conus) {
    NexradSide side = Side(*this, conus);
    unsigned char hour = 255, minute = 0;
    {
        QMutexLocker lock(&gpsTimeMutex);
        hour = utcHour;
        minute = utcMinute;
    }
    QMutexLocker lock(&side.pictureMutex);
    bool removed = false;
    // Times are minutes of the day. At 00:05 a block from 23:55 has now = 5 and t = 1435, so its
    // age is 5 + 1440 - 1435 = 10 and it stays under the limit of 11.
    const int now = hour * 60 + minute;
    for (auto it = side.picture.begin(); it != side.picture.end();) {
        NEXRADDecodedData* r = it->second;
        bool expired;
        // Hour 255 stands for no GPS time. Records then age by counted passes, and a refresh sets
        // the count back to 0.
        if (hour == 255) {
            expired = r->age >= side.config.ageLimit;
            if (!expired)
                ++r->age;
        } else {
            const int t = r->hours * 60 + r->minutes;
            const int age = now >= t ? now - t : now + 1440 - t; // older than now: yesterday's
            expired = age >= side.config.ageLimitMinutes;
        }
        if (expired) {
            delete r;
            it = side.picture.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed)
        ++side.updates;
}

bool CGDL90Base::IsNEXRADAvailable() {
    QMutexLocker lock(&regionalNexradMutex);
    return !regionalNexrad.empty();
}

bool CGDL90Base::IsCONUSNEXRADAvailable() {
    QMutexLocker lock(&conusNexradMutex);
    return !conusNexrad.empty();
}

void CGDL90Base::FreeNEXRAD() {
    for (bool conus : {false, true}) {
        NexradSide side = Side(*this, conus);
        {
            // Queued blocks and decoded records are owned through plain pointers, so each is
            // deleted before its container is cleared.
            QMutexLocker lock(&side.queueMutex);
            for (auto& entry : side.queue)
                delete entry.second;
            side.queue.clear();
        }
        QMutexLocker lock(&side.pictureMutex);
        for (auto& entry : side.picture)
            delete entry.second;
        side.picture.clear();
    }
}

void CGDL90Base::DecodeNEXRADThread() {
    unsigned int idlePolls = 0;
    const PollSleeper sleep = [this](unsigned long ms) { return SleepUnlessExiting(ms); };
    while (!exitThreads && NEXRADLoopStep(false, idlePolls, sleep)) {
    }
}

void CGDL90Base::DecodeCONUSNEXRADThread() {
    unsigned int idlePolls = 0;
    const PollSleeper sleep = [this](unsigned long ms) { return SleepUnlessExiting(ms); };
    while (!exitThreads && NEXRADLoopStep(true, idlePolls, sleep)) {
    }
}
