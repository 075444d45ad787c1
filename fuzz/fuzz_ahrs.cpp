// Fuzzes the parsers of the unit's own messages: the attitude and pressure sentences, the AHRS
// status and the unit status, each over exactly the received bytes, and checks what each
// promises about its result.
#include "ahrsmessages.h"
#include "gdl90protocol.h"
#include "status.h"

#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int length = int(size);
    const ahrs::AHRSSentence s = ahrs::ParseAHRSSentence(data, length);
    Check(s.extraCount >= 0 && s.extraCount <= 8);
    if (s.kind == ahrs::AHRSSentenceKind::Attitude || s.kind == ahrs::AHRSSentenceKind::NoAttitude)
        Check(length >= 7 && std::memcmp(data + 1, "RPYL", 4) == 0);
    if (s.kind == ahrs::AHRSSentenceKind::Pressure)
        Check(length >= 7 && std::memcmp(data + 1, "PT", 2) == 0);
    if (s.kind != ahrs::AHRSSentenceKind::Attitude)
        Check(s.extraCount == 0);

    const ahrs::AHRSStatusFields a = ahrs::ParseAHRSStatus(data, length);
    Check(a.fieldCount >= 0 && a.fieldCount <= 6 && a.fieldCount <= (length > 0 ? length - 1 : 0));

    const status::StatusFields f = status::ParseStatusMessage(data, length);
    Check(!f.hasSensors || length >= gdl90::kUnitStatusLength);
    Check(!f.hasFixState || (f.fixState >= 0 && f.fixState <= 2));

    // One field scan from every start, as the sentence parser walks them.
    for (int pos = 0; pos < length && pos < 64;) {
        const int before = pos;
        ahrs::ScanAHRSField(data, length, &pos);
        Check(pos >= before && pos <= length);
        if (pos == before)
            ++pos;
    }
    return 0;
}
