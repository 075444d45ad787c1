// Fuzzes the command codec: any input either fails to decode or decodes to a payload whose
// encoding decodes back to the same payload.
#include "cobs.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    std::vector<unsigned char> out(size + 8);
    size_t n = cobs_decode(data, size, out.data());
    if (n == 0)
        return 0;
    std::vector<unsigned char> encoded(CobsMaxEncodedSize(n));
    size_t e = cobs_encode(out.data(), n, encoded.data());
    std::vector<unsigned char> again(e + 8);
    if (cobs_decode(encoded.data(), e, again.data()) != n ||
        std::memcmp(again.data(), out.data(), n) != 0)
        std::abort();
    return 0;
}
