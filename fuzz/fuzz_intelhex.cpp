// Fuzzes the Intel HEX reader with the input as a file's text, then checks the round trip that
// must hold for whatever it read: the image written out reads back into the same memory and start
// addresses, and writing that again gives the same text. The second read records no error,
// except for an image that holds both start addresses (which the first read already reported):
// written out, its start linear address record follows the segment one, and reading that back
// records exactly that conflict.
#include "intelhex.h"

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    intelhex image;
    {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        in >> image;
    }
    std::ostringstream written;
    written << image;

    intelhex again;
    {
        std::istringstream in(written.str());
        in >> again;
    }
    const bool bothStarts = image.startSegment.exists && image.startLinear.exists;
    if (again.errorCount != (bothStarts ? 1u : 0u) || again.memory != image.memory)
        __builtin_trap();
    if (bothStarts && again.errors.front().find("but Start Segment Address already exists") ==
                          std::string::npos)
        __builtin_trap();
    if (again.startSegment.exists != image.startSegment.exists ||
        again.startSegment.cs != image.startSegment.cs ||
        again.startSegment.ip != image.startSegment.ip ||
        again.startLinear.exists != image.startLinear.exists ||
        again.startLinear.eip != image.startLinear.eip)
        __builtin_trap();
    std::ostringstream rewritten;
    rewritten << again;
    if (rewritten.str() != written.str())
        __builtin_trap();
    return 0;
}
