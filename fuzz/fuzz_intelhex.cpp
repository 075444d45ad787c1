// Fuzzes the Intel HEX reader with the input as a file's text, then checks the round trip that
// must hold for whatever it read: the image written out reads back without an error into the
// same memory, and writing that again gives the same text.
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
    if (again.errorCount != 0 || again.memory != image.memory)
        __builtin_trap();
    std::ostringstream rewritten;
    rewritten << again;
    if (rewritten.str() != written.str())
        __builtin_trap();
    return 0;
}
