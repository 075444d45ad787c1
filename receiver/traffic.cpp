// The traffic target table: merging of new reports, dead reckoning and ageing by the update
// loop, the readers' interface, and the rhumb-line step both use.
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
    if (std::fabs(newLat - lat) > 1e-10)
        q = (newLat - lat) /
            std::log(std::tan(newLat / 2 + kQuarterPi) / std::tan(lat / 2 + kQuarterPi));
    else
        q = std::cos(lat);
    if (std::fabs(newLat) > kHalfPi)
        newLat = newLat > 0 ? kPi - newLat : -kPi - newLat;
    double newLon = lon + d * sinBearing / q + kPi;
    while (newLon > kTwoPi)
        newLon -= kTwoPi;
    while (newLon < -kTwoPi)
        newLon += kTwoPi;
    *outLat = newLat;
    *outLon = newLon - kPi;
}

bool CGDL90Base::UpdateTarget(GDL90Target* t) {
    QMutexLocker lock(&targetMutex);
    const uint32_t address = t->Address();
    for (auto& slot : targets) {
        if (slot->Address() != address)
            continue;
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
    targets.push_back(t);
    return false;
}

void CGDL90Base::UpdateTargetsStep(TimeMs now) {
    QMutexLocker lock(&targetMutex);
    auto keep = targets.begin();
    for (auto it = targets.begin(); it != targets.end(); ++it) {
        GDL90Target* t = *it;
        bool expired;
        if (t->trackValid && t->positionValid && t->speedValid) {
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
        if (expired)
            delete t;
        else
            *keep++ = t;
    }
    targets.erase(keep, targets.end());
    targetIterator = targets.end();
}

void CGDL90Base::ClearAllTargets() {
    QMutexLocker lock(&targetMutex);
    for (GDL90Target* t : targets)
        delete t;
    targets.clear();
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
