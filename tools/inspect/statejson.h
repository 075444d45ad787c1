// The receiver's decoded state as JSON: a snapshot of every member a person inspecting the
// stream cares about, each under the name of the member that holds it, and the difference of
// two snapshots. Angles of targets and ownship are converted from radians to degrees.
#pragma once

#include "gdl90base.h"

#include <string>
#include <utility>
#include <vector>

namespace inspect {

// Ordered (name, JSON text) pairs of one JSON object.
using JsonFields = std::vector<std::pair<std::string, std::string>>;

struct ReceiverSnapshot {
    JsonFields members; // counters, AHRS values, unit status, AHRS status
    JsonFields ownship;
    std::vector<std::pair<uint32_t, JsonFields>> targets; // by address, in table order
    // The NEXRAD pictures, taken for state lines only (PictureFields in overlayevents.h).
    JsonFields pictures;
};

// Copies the state under the receiver's locks.
ReceiverSnapshot TakeSnapshot(CGDL90Base& gdl);

JsonFields TargetFields(const GDL90Target& t);

std::string JsonObject(const JsonFields& fields);
std::string JsonString(const std::string& text);
std::string JsonNumber(double value);
std::string JsonNumber(float value);

// {"type":"state", members..., "ownship":{...}, "targets":[...]}
std::string StateLine(const ReceiverSnapshot& s);

// {"type":"message","id":N,"length":L,"changed":{...}}: the members whose value differs, the
// ownship fields that changed under "ownship", new or changed targets under "targets" and
// the addresses of vanished ones under "removedTargets".
std::string EventLine(int id, int length, const ReceiverSnapshot& before,
                      const ReceiverSnapshot& after);

// The names of everything that differs between two snapshots: member names, "ownship.<field>"
// and "targets.<ADDRESS>" entries.
std::vector<std::string> ChangedNames(const ReceiverSnapshot& before,
                                      const ReceiverSnapshot& after);

} // namespace inspect
