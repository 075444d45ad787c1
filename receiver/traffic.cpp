// GDL90 and UAT traffic reports, the target table (merging of new reports, dead reckoning and
// ageing by the update loop, the readers' interface) and the rhumb-line step they use.
#include "gdl90protocol.h"
#include "decoders.h"
#include "gdl90base.h"

#include <cmath>
#include <cstring>

namespace {
// Single-precision constants, used in double arithmetic.
constexpr double kPi = double(3.14159265358979f);
constexpr double kHalfPi = double(1.57079632679490f);
constexpr double kQuarterPi = double(0.78539816339745f);
constexpr double kTwoPi = double(6.28318530717959f);
constexpr double kEarthRadiusNm = 3440.69;
constexpr TimeMs kTargetLifetimeMs = 72001;
} // namespace

void GetLatLonFromRangeBearing(double lat, double lon, double distance, double sinBearing,
                               double cosBearing, double* outLat, double* outLon) {
    double d = distance / kEarthRadiusNm;
    double newLat = lat + d * cosBearing;
    double q;
    double stretch = std::log(std::tan(newLat / 2 + kQuarterPi) / std::tan(lat / 2 + kQuarterPi));
    // A step that passes over a pole has no finite stretch; it keeps the start's parallel scale.
    if (std::fabs(newLat - lat) > 1e-10 && std::isfinite(stretch) && stretch != 0)
        q = (newLat - lat) / stretch;
    else
        q = std::cos(lat);
    double newLon = lon + d * sinBearing / q + kPi;
    if (std::fabs(newLat) > kHalfPi) {
        newLat = newLat > 0 ? kPi - newLat : -kPi - newLat;
        newLon += kPi; // over the pole the track goes on down the opposite meridian
    }
    if (!std::isfinite(newLon))
        newLon = lon + kPi;
    // Wrapping a huge value one turn at a time would take forever; fold it first.
    if (std::fabs(newLon) > 64 * kTwoPi)
        newLon = std::fmod(newLon, kTwoPi);
    while (newLon > kTwoPi)
        newLon -= kTwoPi;
    while (newLon < -kTwoPi)
        newLon += kTwoPi;
    *outLat = newLat;
    // The loops above leave anything from just below -3 pi to pi, and the single-precision pi
    // a sliver beyond either end: fold the result into [-pi, pi).
    double result = newLon - kPi;
    while (result >= gdl90::kPi)
        result -= 2 * gdl90::kPi;
    while (result < -gdl90::kPi)
        result += 2 * gdl90::kPi;
    *outLon = result;
}

void CGDL90Base::DecodeTrafficReport(GDL90Message& msg, GDL90Target& target) {
    ParseGDL90Report(msg.data, msg.length, target);
    target.lastUpdate = target.positionTime = Now();
}

void CGDL90Base::DecodeShortTrafficReport(GDL90Message& msg, GDL90Target& target) {
    ParseUATStateVector(msg.data, msg.length, target);
    target.lastUpdate = target.positionTime = Now();
}

void CGDL90Base::DecodeLongTrafficReport(GDL90Message& msg, GDL90Target& target) {
    ParseUATStateVector(msg.data, msg.length, target);
    target.lastUpdate = target.positionTime = Now();
    if (!ParseUATModeStatus(msg.data, msg.length, target))
        return;
    // The own aircraft's transmission: its call sign begins with the tail number.
    QMutexLocker lock(&ownshipMutex);
    const std::string& tail = ownshipTailNumber;
    if (tail.empty() || tail.size() > 8 ||
        tail.compare(0, tail.size(), target.callsign, tail.size()) != 0)
        return;
    target.isOwnship = true;
    if (target.altitude != -5000)
        ownshipAltitudeCorrection = ownship.altitude - target.altitude;
}

GDL90Target* CGDL90Base::FindTargetLocked(uint32_t address) {
    auto it = targetIndex.find(address);
    return it == targetIndex.end() ? nullptr : targets[it->second];
}

void CGDL90Base::AppendTargetLocked(GDL90Target* t) {
    targetIndex[t->Address()] = targets.size();
    targets.push_back(t);
    // The vector may have moved: a reader must start its iteration again.
    targetIterator = targets.end();
}

// Addresses are unique in the table (every writer goes through the index), so the first
// target with t's address is the one the index names.
bool CGDL90Base::UpdateTarget(GDL90Target* t) {
    QMutexLocker lock(&targetMutex);
    auto found = targetIndex.find(t->Address());
    if (found != targetIndex.end()) {
        GDL90Target*& slot = targets[found->second];
        GDL90Target* old = slot;
        if (old->emitterCategory != 0)
            t->emitterCategory = old->emitterCategory;
        bool oldNamed = old->callsignValid && old->callsign[0] != ' ';
        bool newUnnamed = !t->callsignValid || t->callsign[0] == '\0' || t->callsign[0] == ' ';
        if (oldNamed && newUnnamed) {
            std::memcpy(t->callsign, old->callsign, sizeof t->callsign);
            t->callsignValid = true;
        }
        delete old;
        slot = t;
        return true;
    }
    AppendTargetLocked(t);
    return false;
}

void CGDL90Base::UpdateTargetsStep(TimeMs now) {
    QMutexLocker lock(&targetMutex);
    auto keep = targets.begin();
    for (auto it = targets.begin(); it != targets.end(); ++it) {
        GDL90Target* t = *it;
        bool expired;
        if (t->trackValid && t->positionValid && t->speedValid &&
            t->speed != kNoHorizontalVelocity) {
            TimeMs age = now - t->positionTime;
            double distance = double(age) * 0.001 / 3600 * t->speed;
            GetLatLonFromRangeBearing(t->reportedLatitude, t->reportedLongitude, distance,
                                      std::sin(t->track), std::cos(t->track), &t->latitude,
                                      &t->longitude);
            targetsChanged = true;
            expired = age >= kTargetLifetimeMs;
        } else {
            expired = now - t->lastUpdate >= kTargetLifetimeMs;
            if (expired)
                targetsChanged = true;
        }
        if (expired) {
            targetIndex.erase(t->Address());
            delete t;
        } else {
            if (keep != it)
                targetIndex[t->Address()] = size_t(keep - targets.begin());
            *keep++ = t;
        }
    }
    targets.erase(keep, targets.end());
    targetIterator = targets.end();
}

void CGDL90Base::ClearAllTargets() {
    QMutexLocker lock(&targetMutex);
    for (GDL90Target* t : targets)
        delete t;
    targets.clear();
    targetIndex.clear();
    targetIterator = targets.end();
    targetsChanged = true;
}

GDL90Target* CGDL90Base::GetNextTarget() {
    if (targetIterator == targets.end())
        return nullptr;
    return *targetIterator++;
}

void CGDL90Base::SetOwnshipTailNumber(std::string& tail) {
    QMutexLocker lock(&ownshipMutex);
    ownshipTailNumber = tail;
}
