// Fuzzes Decode1090Message: a reset receiver per input takes a sequence of squitters and clock
// steps (fuzzinput.h), each record's bytes sent as an ID 106 message of whatever length the
// record has. Byte 0 odd gives the receiver an ownship position first (bytes 1 to 4, latitude
// and longitude as signed 16-bit fractions of 90 and 180 degrees), so that single positions
// near it decode against it; even leaves none, so that only pairs and targets' own positions
// place them.
#include "gdl90protocol.h"
#include "fuzzinput.h"

#include <cmath>

using gdl90::kDegToRad;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    fuzzinput::Receiver r;
    if (data[0] & 1) {
        const auto half = [&](size_t at) { return int16_t(data[at] | (data[at + 1] << 8)); };
        GDL90Target& own = r.gdl().ownship;
        own.latitude = half(1) * 90.0 / 32768.0 * kDegToRad;
        own.longitude = half(3) * 180.0 / 32768.0 * kDegToRad;
        own.altitude = 4500;
        own.positionValid = true;
    }
    r.DecodeRecords(106, data + 5, size - 5);
    r.Step(80000); // every target ages out
    return 0;
}
