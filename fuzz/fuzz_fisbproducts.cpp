// Fuzzes the graphical FIS-B product decoders in a reset receiver. Byte 0 picks the decoder:
// 0 regional and 1 CONUS NEXRAD (the block is queued, then the decode loop steps until its queue
// is empty and the picture is aged once); 2 the overlay records of product 8, 11 or 12 (byte 1
// picks which); 3 NEXRADBlockToLatLon over the block numbers the rest gives (four bytes each,
// little-endian, then one byte of flags: southern, empty, and the run count and scale). The
// product data is copied to a buffer of exactly its size, so a read past the product is caught.
#include "fuzzinput.h"

#include <cmath>
#include <vector>

namespace {

void BlockGeometry(const uint8_t* data, size_t size) {
    for (; size >= 5; data += 5, size -= 5) {
        NEXRADRLEData block;
        block.southern = data[4] & 1;
        block.emptyElement = (data[4] >> 1) & 1;
        NEXRADDecodedData out;
        out.count = uint8_t(data[4] >> 2);
        const float scale = float(1 + ((data[4] >> 6) & 3) * 2); // 1, 3, 5 or 7
        const unsigned number = unsigned(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
        CGDL90Base::NEXRADBlockToLatLon(&block, number, &out, scale);
        const float v[5] = {out.latInner, out.latOuter, out.lonWest, out.lonEast, out.lonRunEast};
        for (float f : v)
            if (!std::isfinite(f))
                __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    fuzzinput::Receiver r;
    CGDL90Base& g = r.gdl();
    const unsigned mode = data[0] % 4;
    if (mode == 3) {
        BlockGeometry(data + 1, size - 1);
        return 0;
    }
    std::vector<unsigned char> product(data + 2, data + size);
    unsigned char* p = product.empty() ? nullptr : product.data();
    const unsigned n = unsigned(product.size());
    if (mode == 2) {
        static const int ids[3] = {8, 11, 12};
        g.DecodeAerodromeAirspacePayload(p, int(n), ids[data[1] % 3]);
        return 0;
    }
    const bool conus = mode == 1;
    const unsigned hours = data[1] % 24, minutes = (data[1] >> 3) % 60;
    if (conus)
        g.DecodeCONUSNEXRAD(p, n, hours, minutes);
    else
        g.DecodeNEXRAD(p, n, hours, minutes);
    unsigned idle = 0;
    bool empty = false;
    while (!empty)
        g.NEXRADLoopStep(conus, idle, [&](unsigned long) {
            empty = true;
            return false;
        });
    g.AgeNEXRAD(conus);
    return 0;
}
