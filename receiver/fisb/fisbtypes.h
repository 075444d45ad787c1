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
