// Fuzzes the graphical FIS-B product decoders with arbitrary product bytes: the overlay record
// walker for products 8, 11 and 12, and NEXRAD blocks through the queue and one decode pass.
// Each input is copied to a buffer of exactly its size, so a read past the product is caught.
#include "gdl90base.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CGDL90* gdl = new CGDL90(0);
    if (size == 0)
        return 0;
    std::vector<unsigned char> product(data + 1, data + size);
    unsigned char* p = product.empty() ? nullptr : product.data();
    const unsigned n = unsigned(product.size());
    switch (data[0] % 4) {
    case 0:
        gdl->DecodeNEXRAD(p, n, 12, 0);
        break;
    case 1:
        gdl->DecodeCONUSNEXRAD(p, n, 12, 0);
        break;
    default: {
        static const int ids[3] = {8, 11, 12};
        gdl->DecodeAerodromeAirspacePayload(p, int(n), ids[data[0] % 3]);
        return 0;
    }
    }
    unsigned idle = 0;
    const bool conus = data[0] % 4 == 1;
    bool empty = false;
    while (!empty)
        gdl->NEXRADLoopStep(conus, idle, [&](unsigned long) {
            empty = true;
            return false;
        });
    gdl->AgeNEXRAD(conus);
    return 0;
}
