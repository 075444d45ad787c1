// gdl90-inspect's view of the graphical FIS-B products: overlay lines for the receiver's overlay
// callbacks, the NEXRAD pictures and overlay texts in the state, and draining the NEXRAD queues
// the way the two decode threads would.
#pragma once

#include "gdl90base.h"
#include "statejson.h"

#include <QDateTime>

#include <string>

namespace inspect {

// {"type":"overlay","call":"<callback>", arguments under their names...}; times as ISO text
// (null for a null time, "invalid" for one that did not parse).
std::string OverlayLine(const char* call, const JsonFields& arguments);
std::string TimeJson(const QDateTime& t);
std::string VertexJson(const LatLonAlt& v);
std::string PrismEndJson(const LatLonAltExt& v);

// The update counters, last block times of both pictures and "overlayTexts"; cheap enough for
// every snapshot.
JsonFields PictureCounterFields(CGDL90Base& gdl);
// "regionalNexrad" and "conusNexrad": block number to the record's members, "bins" as a string
// of `count` digits.
JsonFields PictureFields(CGDL90Base& gdl);

// Runs passes of one NEXRAD decode loop until its queue is empty, without sleeping or counting
// idle polls.
void DrainNEXRAD(CGDL90Base& gdl, bool conus);

} // namespace inspect
