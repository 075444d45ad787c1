// vextral-screenshot: starts the application exactly as VextralMoro does and saves a PNG of the
// window once the first attitude data has been shown (or after a time-out), then exits.
//   vextral-screenshot FILE [TIMEOUT_MS [PORT]]     (PORT: the UDP port to listen on, default 43211)
#include "application.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s FILE [TIMEOUT_MS [PORT]]\n", argv[0]);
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
    if (argc > 3) {
        int port = std::atoi(argv[3]);
        if (port <= 0 || port > 65535) {
            std::fprintf(stderr, "%s: PORT must be 1 to 65535\n", argv[0]);
            return 2;
        }
        options.port = static_cast<unsigned short>(port);
    }
    int appArgc = 1;
    return RunApplication(appArgc, argv, options);
}
