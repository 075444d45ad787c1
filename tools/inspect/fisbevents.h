// gdl90-inspect's view of FIS-B: the receiver it decodes with (a text handler of its own and the
// overlay callbacks), the lines for dispatched products and text reports, and the special-use
// airspace tables in the state.
#pragma once

#include "gdl90base.h"
#include "statejson.h"

#include <functional>
#include <string>

namespace inspect {

// {"type":"product","productId":N,"length":L,"hours":H,"minutes":M}
std::string ProductLine(unsigned productId, unsigned length, unsigned hours, unsigned minutes);
// {"type":"text","operation":"HandleMETAR","identifier":"KSEA","text":"..."}
std::string TextLine(const char* operation, const std::string& identifier, const char* text);

// Gives every text report to `print` as a text line; prints nothing while `print` is empty.
class TextLinePrinter : public GDL90TextHandler {
public:
    std::function<void(const std::string&)> print;

    void HandleMETAR(std::string& station, const char* text) override;
    void HandleTAF(std::string& station, const char* text) override;
    void HandleWINDS(std::string& station, const char* text) override;
    void HandleNOTAM(std::string& station, const char* text) override;
    void HandlePIREP(std::string& station, const char* text) override;

private:
    void Line(const char* operation, const std::string& identifier, const char* text);
};

// The receiver of the tool: decodes like CGDL90 and hands text reports to its handler.
class InspectReceiver : public CGDL90Base {
    Q_OBJECT
public:
    explicit InspectReceiver(GDL90TextHandler* handler, quint16 port = 0)
        : CGDL90Base(handler, port) {}
    ~InspectReceiver() override { StopThreads(); }

    // The overlay callbacks give one overlay line each to `overlayLines` (overlayevents.cpp);
    // nothing while it is empty.
    std::function<void(const std::string&)> overlayLines;

    void BeginTFRData(unsigned int id, QDateTime& start, QDateTime& end, int aglFlag,
                      int isPolygon) override;
    void AddTFRPrismVertexes(unsigned int id, const LatLonAltExt* bottom, const LatLonAltExt* top,
                             unsigned char alpha) override;
    void AddTFRVertex(unsigned int id, const LatLonAlt* vertex) override;
    void EndTFRData(unsigned int id) override;
    void BeginAirspaceData(unsigned int id, QDateTime& start, QDateTime& end, int airspaceType,
                           int isPolygon) override;
    void AddAirspacePrismVertexes(unsigned int id, const LatLonAltExt* bottom,
                                  const LatLonAltExt* top, unsigned char alpha) override;
    void AddAirspaceVertex(unsigned int id, const LatLonAlt* vertex) override;
    void EndAirspaceData(unsigned int id) override;
};

// The five SUA tables under their member names, each an object from airspace name to
// {"status":"A","start":"2014-03-15T13:00:00","end":null}; read under the tables' lock.
JsonFields SUATableFields(CGDL90Base& gdl);

} // namespace inspect
