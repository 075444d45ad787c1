// The receiver pages' shared refresh timer.
#include "refreshtimer.h"

#include <utility>

RefreshTimer::RefreshTimer(int intervalMs, std::function<void()> refreshFn)
    : refresh(std::move(refreshFn)) {
    timer.setInterval(intervalMs);
    QObject::connect(&timer, &QTimer::timeout, [this] { refresh(); });
}

// Asking for the current state returns false without a refresh. On starting, Running() is still
// false during the first refresh, because the timer starts after it.
bool RefreshTimer::SetRunning(bool on) {
    if (on == timer.isActive())
        return false;
    if (on) {
        refresh();
        timer.start();
    } else {
        timer.stop();
    }
    return true;
}
