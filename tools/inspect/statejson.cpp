// Snapshots of the receiver's state and their JSON text; numbers are written in the shortest
// form that reads back to the same value, so equal values always give equal text.
#include "gdl90protocol.h"
#include "statejson.h"

#include "fisbevents.h"
#include "overlayevents.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <type_traits>

using gdl90::kRadToDeg;

namespace inspect {

namespace {


// JSON has no NaN or infinity, so those become null. For the rest, to_chars without a precision
// gives the shortest text for T itself, whatever the locale: a float 0.1 gives 0.1, where the same
// value widened to double would give 0.10000000149011612.
template <typename T> std::string Shortest(T value) {
    if (!std::isfinite(value))
        return "null";
    char buf[64];
    // The shortest form of a double is far below 64 characters, so the call cannot run out of
    // room. It writes no terminator, hence the string is built up to result.ptr.
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}
template <typename T> std::string Int(T v) {
    return std::to_string(v);
}
// Multiplies in double, so the text carries double digits even for an angle stored as float. An
// angle that is not finite stays so and becomes null.
std::string Degrees(double radians) {
    return JsonNumber(radians * kRadToDeg);
}

template <typename T> std::string Array(const T* values, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ',';
        // The choice must be made at compile time: an integer passed to JsonNumber would be
        // ambiguous between double and float, and std::to_string on a floating value would give
        // six fixed decimals instead of the shortest form.
        if constexpr (std::is_floating_point_v<T>)
            out += JsonNumber(values[i]);
        else
            out += Int(values[i]);
    }
    return out + "]";
}

template <typename T> std::string AtomicArray(const std::atomic<T>* values, int n) {
    // Room for the nine elements of the orientation matrix, the largest array passed in, so `n`
    // must not exceed 9. The elements are loaded one by one; that they belong together rests on
    // sensorMutex, which TakeSnapshot holds around the calls.
    T copy[9];
    for (int i = 0; i < n; ++i)
        copy[i] = values[i].load();
    return Array(copy, n);
}

// Keeps the low 24 bits and pads to six digits, so 0xA1B becomes 000A1B. Six digits and the
// terminator fit the buffer.
std::string AddressText(uint32_t address) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06X", unsigned(address & 0xFFFFFF));
    return buf;
}

// The items must already be JSON text, as nothing is quoted or escaped here. No items give [].
std::string Join(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += items[i];
    }
    return out + "]";
}

// The fields of `after` whose text differs from the same field in `before`.
JsonFields Changed(const JsonFields& before, const JsonFields& after) {
    JsonFields out;
    for (size_t i = 0; i < after.size(); ++i) {
        // Fields are compared by position, which works because both lists are built by the same
        // code in the same order. From a=1, b=2 to a=1, b=3 only b is returned. If a field drops
        // out, those behind it move up and count as changed, while the dropped one is not
        // reported. An empty `before` returns everything.
        const bool same = i < before.size() && before[i].first == after[i].first &&
                          before[i].second == after[i].second;
        if (!same)
            out.push_back(after[i]);
    }
    return out;
}

} // namespace

std::string JsonNumber(double value) {
    return Shortest(value);
}
// A separate overload, so that a float is not widened to double first and written with digits it
// never had.
std::string JsonNumber(float value) {
    return Shortest(value);
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Bytes outside printable ASCII are shown by their value, which keeps the line
            // valid UTF-8 whatever the unit sent.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Names are quoted and escaped here, but values are inserted as they are, so each must already be
// valid JSON. The order is kept and a repeated name is not merged. No fields give {}.
std::string JsonObject(const JsonFields& fields) {
    std::string out = "{";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += JsonString(fields[i].first);
        out += ':';
        out += fields[i].second;
    }
    return out + "}";
}

// Takes no lock itself: TakeSnapshot holds ownshipMutex for the ownship and the target lock for
// table entries. The order of the fields is fixed, which Changed relies on. The callsign is read
// up to its terminator or 8 characters, whichever comes first, since a full one may have no
// terminator.
JsonFields TargetFields(const GDL90Target& t) {
    return {
        {"latitude", Degrees(t.latitude)},
        {"longitude", Degrees(t.longitude)},
        {"reportedLatitude", Degrees(t.reportedLatitude)},
        {"reportedLongitude", Degrees(t.reportedLongitude)},
        {"leadLatitude", Degrees(t.leadLatitude)},
        {"leadLongitude", Degrees(t.leadLongitude)},
        {"altitude", Int(t.altitude)},
        {"altitudeType", Int(t.altitudeType)},
        {"nic", Int(t.nic)},
        {"speed", Int(t.speed)},
        {"verticalRate", Int(t.verticalRate)},
        {"track", Degrees(double(t.track))},
        {"trackType", Int(unsigned(t.trackType))},
        {"isOwnship", Bool(t.isOwnship)},
        {"trackValid", Bool(t.trackValid)},
        {"positionValid", Bool(t.positionValid)},
        {"leadValid", Bool(t.leadValid)},
        {"callsignValid", Bool(t.callsignValid)},
        {"airborne", Bool(t.airborne)},
        {"speedValid", Bool(t.speedValid)},
        {"verticalRateValid", Bool(t.verticalRateValid)},
        {"fromUAT", Bool(t.fromUAT)},
        {"relayed", Bool(t.relayed)},
        {"addressType", Int(unsigned(t.addressType))},
        {"address", JsonString(AddressText(t.Address()))},
        {"reportNic", Int(unsigned(t.reportNic))},
        {"reportNacp", Int(unsigned(t.reportNacp))},
        {"emitterCategory", Int(unsigned(t.emitterCategory))},
        {"callsign", JsonString(std::string(t.callsign, strnlen(t.callsign, 8)))},
        {"emergencyCode", Int(unsigned(t.emergencyCode))},
        {"lastUpdate", Int(t.lastUpdate)},
        {"positionTime", Int(t.positionTime)},
    };
}

// Each group is copied under its own lock, one lock after the other. Values of one group belong
// together, but a decode running on another thread may fall between two groups. `pictures` stays
// empty here, and StateLine adds whatever the caller has put there. New fields must be added at a
// fixed place, because Changed compares by position.
ReceiverSnapshot TakeSnapshot(CGDL90Base& gdl) {
    ReceiverSnapshot s;
    JsonFields& m = s.members;
    m = {
        {"messageCount", Int(gdl.messageCount.load())},
        {"droppedFrames", Int(gdl.droppedFrames.load())},
        {"lostMessages", Int(gdl.lostMessages.load())},
        {"messageSequence", Int(gdl.messageSequence)},
        {"lastMessageTime", Int(gdl.lastMessageTime.load())},
        {"lastUplinkTime", Int(gdl.lastUplinkTime.load())},
        {"alive", Bool(gdl.alive.load())},
        {"fisbActive", Bool(gdl.fisbActive.load())},
        {"uatReportsSeen", Bool(gdl.uatReportsSeen)},
    };
    m.insert(m.end(), {{"shortSquitters", Int(gdl.counters.shortSquitters.load())}});
    {
        // Held across the whole group, so that the angles and rates of one snapshot are not mixed
        // from two updates.
        QMutexLocker lock(&gdl.attitudeMutex);
        m.insert(m.end(), {
                              {"roll", JsonNumber(gdl.roll)},
                              {"pitch", JsonNumber(gdl.pitch)},
                              {"heading", JsonNumber(gdl.heading)},
                              {"lateralAccel", JsonNumber(gdl.lateralAccel)},
                              {"turnRate", JsonNumber(gdl.turnRate)},
                              {"ahrsExtra", Array(gdl.ahrsExtra, 8)},
                              {"pressure", JsonNumber(gdl.pressure)},
                              {"temperature", JsonNumber(gdl.temperature)},
                              {"ptValue3", JsonNumber(gdl.ptValue3)},
                              {"lastAttitudeTime", Int(gdl.lastAttitudeTime.load())},
                          });
    }
    {
        // Hour and minute need one lock for both: read apart while 10:59 turns into 11:00, they
        // could give 10:00 or 11:59.
        QMutexLocker lock(&gdl.gpsTimeMutex);
        m.insert(m.end(), {{"utcHour", Int(unsigned(gdl.utcHour))},
                           {"utcMinute", Int(unsigned(gdl.utcMinute))}});
    }
    m.insert(m.end(), {
                          {"statusRevision", Int(unsigned(gdl.statusRevision))},
                          {"gpsFixState", Int(gdl.gpsFixState.load())},
                          {"statusWord9", Int(gdl.statusWord9)},
                          {"statusExtRevision", Int(unsigned(gdl.statusExtRevision))},
                          {"statusExtRevisionValid", Bool(gdl.statusExtRevisionValid)},
                      });
    {
        // Several of these are atomics, but an atomic load protects one value only. The lock is
        // what keeps a value with its valid flag and the nine matrix elements with each other.
        QMutexLocker lock(&gdl.sensorMutex);
        m.insert(m.end(), {
                              {"hdopTimes10", Int(gdl.hdopTimes10.load())},
                              {"hdopValid", Bool(gdl.hdopValid.load())},
                              {"statusWord14", Int(gdl.statusWord14)},
                              {"statusWord14Valid", Bool(gdl.statusWord14Valid)},
                              {"statusLong16", Int(gdl.statusLong16)},
                              {"statusLong16Valid", Bool(gdl.statusLong16Valid)},
                              {"statusByte20", Int(gdl.statusByte20)},
                              {"statusByte20Valid", Bool(gdl.statusByte20Valid)},
                              {"orientationMatrix", AtomicArray(gdl.orientationMatrix, 9)},
                              {"accel", AtomicArray(gdl.accel, 3)},
                              {"gyro", AtomicArray(gdl.gyro, 3)},
                              {"accelBias", AtomicArray(gdl.accelBias, 3)},
                              {"gyroBias", AtomicArray(gdl.gyroBias, 3)},
                              {"sensorDataValid", Bool(gdl.sensorDataValid.load())},
                          });
    }
    m.insert(m.end(), {
                          {"firmwareVersion", Int(unsigned(gdl.firmwareVersion.load()))},
                          {"ackSequence", Int(unsigned(gdl.ackSequence.load()))},
                          {"bootMode", Int(gdl.bootMode.load())},
                          {"filterStatus", Int(gdl.filterStatus.load())},
                          {"gpsCalibrationGood", Bool(gdl.gpsCalibrationGood.load())},
                          {"selected1090Input", Int(gdl.selected1090Input.load())},
                          {"deviceInfoValid", Bool(gdl.deviceInfoValid.load())},
                      });
    {
        // Covers the count and the fields, so a raised update count comes with the ownship it
        // counted. The fields go into a list of their own, so that EventLine can compare them
        // separately and nest them under "ownship".
        QMutexLocker lock(&gdl.ownshipMutex);
        m.insert(m.end(), {{"ownshipUpdateCount", Int(gdl.ownshipUpdateCount)},
                           {"ownshipAltitudeCorrection", Int(gdl.ownshipAltitudeCorrection)}});
        s.ownship = TargetFields(gdl.ownship);
    }
    {
        const JsonFields sua = SUATableFields(gdl);
        m.insert(m.end(), sua.begin(), sua.end());
    }
    {
        // PictureCounterFields takes the NEXRAD locks itself. The scopes above have ended by now,
        // so none of their locks is held while it waits for those.
        const JsonFields pictures = PictureCounterFields(gdl);
        m.insert(m.end(), pictures.begin(), pictures.end());
    }
    // The iterator's position is kept in the receiver, so the lock must span the start, every step
    // and each use of the returned pointer. TargetFields turns the target into text before the
    // next step, so nothing in the snapshot points into the table after the unlock.
    gdl.LockTargets();
    gdl.StartTargetIterator();
    while (GDL90Target* t = gdl.GetNextTarget())
        s.targets.emplace_back(t->Address(), TargetFields(*t));
    gdl.UnlockTargets();
    return s;
}

// The pictures follow the members and add nothing when they were not taken. Targets lose their key
// here, as each object carries its own "address".
std::string StateLine(const ReceiverSnapshot& s) {
    JsonFields fields{{"type", "\"state\""}};
    fields.insert(fields.end(), s.members.begin(), s.members.end());
    fields.insert(fields.end(), s.pictures.begin(), s.pictures.end());
    fields.emplace_back("ownship", JsonObject(s.ownship));
    std::vector<std::string> targets;
    for (const auto& t : s.targets)
        targets.push_back(JsonObject(t.second));
    fields.emplace_back("targets", Join(targets));
    return JsonObject(fields);
}

// Members and ownship are reduced to the fields that differ, but a new or changed target is
// written whole. Names with nothing to report are left out, so a message that changed nothing
// gives "changed":{}. The pictures are not compared.
std::string EventLine(int id, int length, const ReceiverSnapshot& before,
                      const ReceiverSnapshot& after) {
    JsonFields changed = Changed(before.members, after.members);
    JsonFields ownship = Changed(before.ownship, after.ownship);
    if (!ownship.empty())
        changed.emplace_back("ownship", JsonObject(ownship));

    // Starts with every earlier target and loses each one that is met again. It points into
    // `before`, which outlives it.
    std::map<uint32_t, const JsonFields*> old;
    for (const auto& t : before.targets)
        old[t.first] = &t.second;
    std::vector<std::string> targets;
    for (const auto& t : after.targets) {
        auto it = old.find(t.first);
        // With A and B before and B and C after, B is compared and erased, C is not found and
        // counts as new, and A stays behind as removed. An address must occur once per snapshot:
        // after the erase, a second entry would count as new.
        if (it == old.end() || *it->second != t.second)
            targets.push_back(JsonObject(t.second));
        if (it != old.end())
            old.erase(it);
    }
    if (!targets.empty())
        changed.emplace_back("targets", Join(targets));
    // What is left has vanished from the table. The map is sorted, so the addresses come out in
    // ascending order whatever the table order was.
    if (!old.empty()) {
        std::vector<std::string> removed;
        for (const auto& t : old)
            removed.push_back(JsonString(AddressText(t.first)));
        changed.emplace_back("removedTargets", Join(removed));
    }
    return JsonObject({{"type", "\"message\""},
                       {"id", Int(id)},
                       {"length", Int(length)},
                       {"changed", JsonObject(changed)}});
}

// Makes the same comparison as EventLine, so the two must be changed together, but returns names
// without values.
std::vector<std::string> ChangedNames(const ReceiverSnapshot& before,
                                      const ReceiverSnapshot& after) {
    std::vector<std::string> names;
    for (const auto& f : Changed(before.members, after.members))
        names.push_back(f.first);
    for (const auto& f : Changed(before.ownship, after.ownship))
        names.push_back("ownship." + f.first);
    std::map<uint32_t, const JsonFields*> old;
    for (const auto& t : before.targets)
        old[t.first] = &t.second;
    for (const auto& t : after.targets) {
        auto it = old.find(t.first);
        if (it == old.end() || *it->second != t.second)
            names.push_back("targets." + AddressText(t.first));
        if (it != old.end())
            old.erase(it);
    }
    // Vanished targets get the same form of name as new and changed ones, so the name alone does
    // not say which of the three happened.
    for (const auto& t : old)
        names.push_back("targets." + AddressText(t.first));
    return names;
}

} // namespace inspect
