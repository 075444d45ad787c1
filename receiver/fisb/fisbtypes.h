// Records of the FIS-B uplink products (text reports, NEXRAD blocks, special-use airspace,
// overlays) and the text-handler interface. The receiver holds tables of them from construction;
// the uplink decoders that fill them are built on top of these declarations.
#pragma once

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

// Receives decoded text products. Implemented by the embedding application; may be absent.
class GDL90TextHandler {
public:
    virtual ~GDL90TextHandler() = default;
    virtual void HandleMETAR(std::string& station, const char* text) = 0;
    virtual void HandleTAF(std::string& station, const char* text) = 0;
    virtual void HandleWINDS(std::string& station, const char* text) = 0;
    virtual void HandleNOTAM(std::string& station, const char* text) = 0;
    virtual void HandlePIREP(std::string& station, const char* text) = 0;
};

// One received NEXRAD block waiting for its decode thread; `data` is owned (new[]).
struct NEXRADRLEData {
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t southern = 0;
    uint8_t emptyElement = 0; // set for an empty-block bitmap
    unsigned char* data = nullptr;
    uint32_t dataLength = 0;
    uint32_t scaleFactor = 0; // the header's scale factor for CONUS blocks, 0 for regional
    NEXRADRLEData() = default;
    NEXRADRLEData(const NEXRADRLEData&) = delete;
    NEXRADRLEData& operator=(const NEXRADRLEData&) = delete;
    ~NEXRADRLEData() { delete[] data; }
};

// One decoded NEXRAD block of the current picture; `bins` is owned (new[]) and reused when the
// block is refreshed.
struct NEXRADDecodedData {
    uint8_t emptyElement = 0;
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint32_t age = 0; // ageing passes without GPS time since the block was last received
    float latOuter = 0;
    float lonWest = 0;
    float latInner = 0;
    float lonEast = 0;
    float lonRunEast = 0;
    uint8_t count = 0;
    unsigned char* bins = nullptr;
    NEXRADDecodedData() = default;
    NEXRADDecodedData(const NEXRADDecodedData&) = delete;
    NEXRADDecodedData& operator=(const NEXRADDecodedData&) = delete;
    ~NEXRADDecodedData() { delete[] bins; }
};

// Activation state of one special-use airspace; the tables key it by the airspace name.
struct GDL90SUARecord {
    QDateTime start; // null when the record gave no start
    QDateTime end;   // null when the record gave no end
    char status = 0;
};

// One polygon vertex of an overlay: degrees and feet.
struct LatLonAlt {
    float lat = 0;
    float lon = 0;
    int32_t alt = 0;
};

// One end of a circular prism of an overlay.
struct LatLonAltExt {
    float lat = 0;
    float lon = 0;
    int32_t alt = 0;
    float radius = 0;
};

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
