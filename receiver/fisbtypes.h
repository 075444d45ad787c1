// Records of the FIS-B uplink products (text reports, NEXRAD blocks, special-use airspace,
// overlays) and the text-handler interface. The receiver holds tables of them from construction;
// the uplink decoders that fill them are built on top of these declarations.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <map>
#include <string>

// Receives decoded text products. Implemented by the embedding application; may be absent.
class GDL90TextHandler {
public:
    virtual ~GDL90TextHandler() = default;
    virtual void HandleMETAR(std::string& station, const char* text) = 0;
    virtual void HandleTAF(std::string& station, const char* text) = 0;
    virtual void HandleWINDS(std::string& station, const char* text) = 0;
    virtual void HandlePIREP(std::string& station, const char* text) = 0;
    virtual void HandleNOTAM(std::string& station, const char* text) = 0;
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

// Activation state of one special-use airspace.
struct GDL90SUARecord {
    std::string name;
    QDateTime startTime;
    QDateTime endTime;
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

// Reassembly of segmented FIS-B products, keyed by product file ID.
class APDUAccumulator {
public:
    bool IsEmpty() const { return pending.empty(); }

private:
    std::map<uint32_t, std::string> pending;
};
