// FIS-B uplink payloads taken apart without a receiver: the I-frame walk and the APDU header of
// one frame, over bytes and a length, for the decoder, the tests and the fuzzers; and the
// reassembly of segmented product files that the receiver keeps.
#pragma once

#include "../gdl90protocol.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

namespace fisb {

// The uplink payload's place and layout, from the protocol header.
using gdl90::kUplinkHeaderSize;
using gdl90::kUplinkMessageLength;
using gdl90::kUplinkPayloadLength;
using gdl90::kUplinkPayloadOffset;

// One I-frame: `length` bytes of frame data follow its 2-byte header.
struct IFrame {
    unsigned offset = 0; // of the frame's first byte, from the start of the walked bytes
    unsigned length = 0; // L, the 9-bit length
    unsigned type = 0;   // 0 carries an APDU
    unsigned Size() const { return length + 2; }
};

// Reads the frame header at `frame`, where `available` bytes remain. False when the walk ends
// there: fewer than 2 bytes left, a length of 0 (padding), or a frame longer than what remains.
bool ReadIFrame(const uint8_t* frame, unsigned available, IFrame* out);

// Every frame of an uplink payload of `payloadLength` bytes (432 when complete; fewer when the
// message was short, and then the walk ends where the data does).
std::vector<IFrame> WalkUplinkPayload(const uint8_t* payload, unsigned payloadLength);

// The APDU header of a type-0 frame. Offsets count from the frame's first byte, like the layout.
struct APDUHeader {
    unsigned productId = 0;
    unsigned timeOption = 0;
    bool segmentFlag = false; // the S flag as sent
    bool segmented = false;   // S with time option 2: the data is one segment of a product file
    unsigned month = 0, day = 0, hours = 0, minutes = 0;
    unsigned seconds = 0;                                // time options 1 and 3 only
    unsigned fileId = 0, fileLength = 0, apduNumber = 0; // segments only
    unsigned dataOffset = 0;                             // first byte of product or segment data
    unsigned dataLength = 0;

    // The key that tells one issue of a segmented product file from the next.
    uint32_t TimeStamp() const {
        return (uint32_t(month) << 24) | (uint32_t(day) << 16) | (uint32_t(hours) << 8) | minutes;
    }
};

// Parses the APDU header of a frame whose frame data is `length` (L) bytes: hours and minutes
// (time option 0), with seconds (1), with month and day (2), or all five (3). The S flag is
// honoured with option 2 only. False when L is smaller than the header the frame announces (4
// bytes for option 0, 5 for options 1 and 2, 6 for option 3, 9 for a first segment and 15 for
// any other), so that the frame carries no data; nothing beyond frame byte L + 1 is read.
bool ParseAPDUHeader(const uint8_t* frame, unsigned length, APDUHeader* out);

} // namespace fisb

// One received segment of a segmented FIS-B product file.
struct APDUDataChunk {
    std::vector<unsigned char> data;
    uint32_t apduNumber = 0;
};

// The segments of one issue of a product file, in ascending APDU number, one per number.
struct APDUChunkList {
    std::list<APDUDataChunk> chunks;
    uint32_t timeStamp = 0;
    uint32_t fileLength = 0;
    // Segments still to come; complete at 0. A file length of 0 makes it wrap below zero, and
    // such an issue never completes.
    uint32_t missing = 0;
    // Bytes of segment data held, and when this issue was begun (the accumulator's count).
    std::size_t bytes = 0;
    uint64_t begun = 0;

    // Stores a copy unless a chunk with this number is present already.
    void AddData(unsigned int apduNumber, unsigned char* data, int length);
    // Appends the data of all chunks, in ascending APDU number.
    void GetData(std::vector<unsigned char>& out);
    // Drops every chunk and starts a new issue.
    void RemoveOldElements(unsigned int timeStamp, unsigned int fileLength);
};

// Reassembly of segmented FIS-B products, keyed by product file ID alone. It has no lock: only
// the decode loop uses it.
class APDUAccumulator {
public:
    // Files one segment; true when the product file is now complete.
    bool AddData(unsigned int fileId, unsigned int apduNumber, unsigned char* data, int length,
                 unsigned int timeStamp, unsigned int fileLength);
    // Appends the product file to `out` and forgets it; nothing when there is no entry.
    void GetDataAndClear(unsigned int fileId, std::vector<unsigned char>& out);
    bool IsEmpty() const { return files.empty(); }

    std::map<uint32_t, APDUChunkList> files;

    // Files that never complete (segments lost, a file length of 0, or a hostile stream of
    // random IDs) would otherwise stay for ever: at most kMaxPendingFiles files and
    // kMaxPendingBytes of segment data wait, and the file begun longest ago goes first.
    static constexpr std::size_t kMaxPendingFiles = 64;
    static constexpr std::size_t kMaxPendingBytes = 1 << 20;
    std::size_t PendingBytes() const { return pendingBytes; }

private:
    void DropOldestExcept(uint32_t keep);
    std::size_t pendingBytes = 0;
    uint64_t issues = 0;
};
