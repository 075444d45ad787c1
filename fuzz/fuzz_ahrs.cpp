// Fuzzes the parsers of the unit's own messages: the attitude and pressure sentences, the AHRS
// status and the unit status, each over exactly the received bytes, and checks what each
// promises about its result.
#include "decoders.h"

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
    const AHRSSentence s = ParseAHRSSentence(data, length);
    Check(s.extraCount >= 0 && s.extraCount <= 8);
    if (s.kind == AHRSSentenceKind::Attitude || s.kind == AHRSSentenceKind::NoAttitude)
        Check(length >= 7 && std::memcmp(data + 1, "RPYL", 4) == 0);
    if (s.kind == AHRSSentenceKind::Pressure)
        Check(length >= 7 && std::memcmp(data + 1, "PT", 2) == 0);
    if (s.kind != AHRSSentenceKind::Attitude)
        Check(s.extraCount == 0);

    const AHRSStatusFields a = ParseAHRSStatus(data, length);
    Check(a.fieldCount >= 0 && a.fieldCount <= 6 && a.fieldCount <= (length > 0 ? length - 1 : 0));

    const StatusFields f = ParseStatusMessage(data, length);
    Check(!f.hasSensors || length >= kStatusMessageLength);
    Check(!f.hasFixState || (f.fixState >= 0 && f.fixState <= 2));

    // One field scan from every start, as the sentence parser walks them.
    for (int pos = 0; pos < length && pos < 64;) {
        const int before = pos;
        ScanAHRSField(data, length, &pos);
        Check(pos >= before && pos <= length);
        if (pos == before)
            ++pos;
    }
    return 0;
}
