// What the benchmarks share: their main (the library's benchmarks and its table, then the
// figures, each printed as "BENCH <name> <value> <unit>" lines), the timing of a piece of work
// as the best of several rounds, and the event-loop spin and message filter of the benchmarks
// that talk to vextral-sim.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

// Runs the benchmarks the library has registered and chosen from the command line.
inline void RunLibraryBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

// A benchmark's main: an App (a QGuiApplication where fonts are needed) that lives until the
// end, messageHandler (if any) installed, the library's benchmarks, then each of `figures`.
template <typename App = QCoreApplication>
int BenchMain(int argc, char** argv, std::initializer_list<void (*)()> figures,
              QtMessageHandler messageHandler = nullptr) {
    App app(argc, argv);
    if (messageHandler)
        qInstallMessageHandler(messageHandler);
    RunLibraryBenchmarks(argc, argv);
    for (void (*print)() : figures)
        print();
    return 0;
}

// The mean time of one of `calls` calls of f, best of `rounds` rounds, in nanoseconds times
// `scale` (1e-6 gives milliseconds, 1e-9 seconds).
template <typename F> double BestMeanCall(F f, int calls, int rounds, double scale) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < calls; ++i)
            f();
        best = std::min(best, double(timer.nsecsElapsed()) * scale / calls);
    }
    return best;
}

// Spins the event loop (the socket and the sender's writes live there) until done() holds;
// false once timeoutMs have passed first. With deferredDeletes, objects handed to deleteLater()
// go at each turn too, which processEvents() alone leaves outside a running loop.
template <typename F> bool SpinUntil(F done, qint64 timeoutMs, bool deferredDeletes = false) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        if (deferredDeletes)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// A message handler that drops the debug messages (which would bury the figures) and writes
// the others to standard error.
inline void DropDebugMessages(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}
