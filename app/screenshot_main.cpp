// vextral-screenshot: starts the application exactly as VextralMoro does and saves a PNG of the
// window once the first attitude data has been shown (or after a time-out), then exits.
//   vextral-screenshot FILE [TIMEOUT_MS]
#include "application.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s FILE [TIMEOUT_MS]\n", argv[0]);
        return 2;
    }
    LaunchOptions options;
    options.screenshotPath = QString::fromLocal8Bit(argv[1]);
    if (argc > 2) {
        int timeout = std::atoi(argv[2]);
        if (timeout <= 0) {
            std::fprintf(stderr, "%s: TIMEOUT_MS must be a positive number\n", argv[0]);
            return 2;
        }
        options.screenshotTimeoutMs = timeout;
    }
    int appArgc = 1;
    return RunApplication(appArgc, argv, options);
}
