// Records of the FIS-B uplink products (text reports, NEXRAD blocks, special-use airspace,
// overlays) and the text-handler interface. The receiver holds tables of them from construction;
// the uplink decoders that fill them are built on top of these declarations.
#pragma once

#include <QDateTime>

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

// One received NEXRAD block waiting for its decode thread.
struct NEXRADRLEData {
    unsigned char* bins = nullptr;
    int dataLength = 0;
};

// One decoded NEXRAD block of the current picture.
struct NEXRADDecodedData {
    unsigned char* bins = nullptr;
};

// Activation state of one special-use airspace; the tables key it by the airspace name.
struct GDL90SUARecord {
    QDateTime start; // null when the record gave no start
    QDateTime end;   // null when the record gave no end
    char status = 0;
};

struct LatLonAlt {
    double latitude = 0;
    double longitude = 0;
    int altitude = 0;
};

struct LatLonAltExt {
    double latitude = 0;
    double longitude = 0;
    int altitude = 0;
    int altitudeExt = 0;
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
};
