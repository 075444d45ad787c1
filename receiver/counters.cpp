// The counters a technician reads off a running receiver: one line every 10 s in the
// "vextral.counters" logging category, which is off unless the logging rules turn it on.
#include "gdl90base.h"

#include "commandcounters.h"

#include <QtDebug>

Q_LOGGING_CATEGORY(lcCounters, "vextral.counters", QtWarningMsg)

namespace {
constexpr TimeMs kCountersPeriodMs = 10000;
}

QString CGDL90Base::CountersLine() {
    return QStringLiteral("counters messages=%1 droppedFrames=%2 lostMessages=%3 "
                          "mismatchedCrc=%4 foreignDatagrams=%5 socketErrors=%6 "
                          "queueHighWater=%7 freeBuffers=%8 datagrams=%9 commandsSent=%10 "
                          "commandsAcknowledged=%11 commandsUnanswered=%12 poolWaits=%13")
        .arg(messageCount.load())
        .arg(droppedFrames.load())
        .arg(lostMessages.load())
        .arg(counters.mismatchedCrcs.load())
        .arg(ForeignDatagrams())
        .arg(counters.socketErrors.load())
        .arg(counters.queueHighWater.load())
        .arg(FreeBufferCount())
        .arg(ReceivedDatagrams())
        .arg(commandCounters.sent.load())
        .arg(commandCounters.acknowledged.load())
        .arg(commandCounters.unanswered.load())
        .arg(poolWaits.load());
}

void CGDL90Base::ReportCountersStep(TimeMs now) {
    if (!countersStarted) {
        countersStarted = true;
        countersPeriodStart = now;
        return;
    }
    if (now - countersPeriodStart < kCountersPeriodMs)
        return;
    countersPeriodStart = now;
    // The line is built only when the category is on.
    qCInfo(lcCounters, "%s", qPrintable(CountersLine()));
}
