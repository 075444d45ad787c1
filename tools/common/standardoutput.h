// Every program's standard output is checked when it ends: output that did not arrive (a full
// disk, an I/O error, `> /dev/full`) turns a successful run into exit status 1, with the reason
// on standard error, so that a caller never takes lost output for a result.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vextral {

inline const char*& StandardOutputProgram() {
    static const char* program = "";
    return program;
}

// Flushes standard output; when that or an earlier write failed, says so and ends the process
// with status 1 at once.
inline void ExitIfStandardOutputFailed() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", StandardOutputProgram(),
                 error ? std::strerror(error) : "write error");
    std::fflush(stderr);
    _exit(1);
}

// Called first in main: the check then runs however the program ends through exit() or a
// return from main (the help texts of option parsers that exit included).
inline void CheckStandardOutputAtExit(const char* program) {
    StandardOutputProgram() = program;
    std::atexit([] { ExitIfStandardOutputFailed(); });
}

} // namespace vextral
