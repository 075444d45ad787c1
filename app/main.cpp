// The VextralMoro executable. It takes no arguments of its own besides --help and --version.
#include "application.h"
#include "vextral_version.h"

#include <cstdio>
#include <cstring>

namespace {
// Handles the command line before any Qt object exists: help and version are printed, any other
// argument ends with status 2, and a bare start hands over to RunApplication, whose result becomes
// the exit status.
const char kUsage[] =
    "Usage: VextralMoro\n"
    "The desktop companion application for the Vextral receiver unit: listens for\n"
    "the unit on UDP port 43211 and shows its attitude.\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this text\n"
    "  --version        print the program's name and version\n"
    "\n"
    "Exit status: 0 when the window was closed, 2 usage error.\n";
} // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0)
            return PrintVersion("VextralMoro");
        // Qt's own switches, such as -platform, end here too.
        std::fprintf(stderr, "VextralMoro: unknown option %s\nTry --help.\n", argv[1]);
        return 2;
    }
    // The default options leave screenshotPath empty, so no screenshot is armed.
    return RunApplication(argc, argv, LaunchOptions());
}
