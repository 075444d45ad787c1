// Routing of every de-framed message by its ID to its family's decoder, with the two running
// counters that every message advances.
#include "gdl90base.h"

void CGDL90Base::DecodeMessage(GDL90Message& msg) {
    const TimeMs now = Now();
    lastMessageTime = now;
    const int id = msg.length >= 1 ? msg.data[0] : -1;
    if (id >= 0)
        ++messagesById[id];
    switch (id) {
    case gdl90::Uplink:
        DecodeUplinkReport(msg, now);
        break;
    case gdl90::OwnshipReport:
        DecodeOwnship(msg);
        break;
    case gdl90::TrafficReport:
        // Once UAT reports arrive they feed the table alone, so no target has two sources.
        if (!uatReportsSeen) {
            auto* t = new GDL90Target;
            DecodeTrafficReport(msg, *t);
            UpdateTarget(t);
        }
        break;
    case gdl90::UATBasicReport: {
        uatReportsSeen = true;
        auto* t = new GDL90Target;
        DecodeShortTrafficReport(msg, *t);
        UpdateTarget(t);
        break;
    }
    case gdl90::UATLongReport: {
        uatReportsSeen = true;
        auto* t = new GDL90Target;
        DecodeLongTrafficReport(msg, *t);
        UpdateTarget(t);
        break;
    }
    case gdl90::UnitStatus:
        DecodeStatusMessage(msg);
        unitStatusSeen = true; // after the decoded values, for readers on other threads
        break;
    case gdl90::AHRSMessage:
        DecodeAHRSMessage(msg);
        break;
    case gdl90::ES1090Message:
        Decode1090Message(msg);
        break;
    case gdl90::AHRSStatus:
        DecodeAHRSStatusMessage(msg);
        break;
    default: // heartbeat, initialization, height above terrain, geometric altitude, ...
        break;
    }
    ++messageSequence;
    ++messageCount;
}

// The heartbeat is counted by DecodeMessage and carries nothing this system uses.
void CGDL90Base::DecodeHeartbeat(GDL90Message&) {}
