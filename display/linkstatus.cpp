// The link page's model: counters copied from the receiver, turned into words.
#include "linkstatus.h"

#include "commandcounters.h"
#include "gdl90base.h"
#include "globals.h"

#include <QHostAddress>
#include <QMutexLocker>

#include <algorithm>

namespace {
// The liveness rules of the receiver: a message within 3000 ms, an attitude within 2000 ms.
constexpr TimeMs kSilenceMs = 3000;
constexpr TimeMs kAttitudeMs = 2000;

// An id of -1 marks an unused slot and is skipped when LinkDetails adds up the kind's counters;
// UAT reports sum ids 30 and 31.
struct Kind {
    const char* name;
    int ids[2];
};
// The message kinds the unit sends, by GDL90 message ID.
const Kind kKinds[] = {
    {"heartbeat", {0, -1}},
    {"ownship", {10, -1}},
    {"traffic", {20, -1}},
    {"UAT reports", {30, 31}},
    {"squitters", {106, -1}},
    {"uplinks", {7, -1}},
    {"attitude sentences", {102, -1}},
    {"AHRS status", {107, -1}},
    {"unit status", {101, -1}},
};

// Slow rates keep one decimal so that they don't round away: 0.4 gives "0.4", 12.6 gives "13".
QString Rate(double perSecond) {
    return perSecond < 10 ? QString::number(perSecond, 'f', 1) : QString::number(qRound(perSecond));
}
} // namespace

// Each counter is loaded on its own while the receiver may go on counting, so the fields can be a
// few messages apart. `now` is read before them, so a message time in the copy can be later than
// `taken`.
LinkSnapshot TakeLinkSnapshot(CGDL90Base& gdl, TimeMs now) {
    LinkSnapshot s;
    s.taken = now;
    s.port = gdl.ListenPort();
    s.bindFailed = gdl.bindFailed.load();
    QHostAddress address;
    s.peerKnown = gdl.GetPeer(address, s.peerPort);
    // A socket bound to every address hears IPv4 senders as IPv4-mapped IPv6 addresses.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    s.peerAddress = isV4 ? QHostAddress(v4).toString() : address.toString();
    s.lastMessageTime = gdl.lastMessageTime.load();
    s.lastAttitudeTime = gdl.lastAttitudeTime.load();
    s.datagrams = gdl.ReceivedDatagrams();
    s.messages = gdl.messageCount.load();
    for (int i = 0; i < 256; ++i)
        s.byId[i] = gdl.messagesById[i].load(std::memory_order_relaxed);
    s.mismatchedCrcs = gdl.counters.mismatchedCrcs.load();
    s.droppedFrames = gdl.droppedFrames.load();
    s.lostMessages = gdl.lostMessages.load();
    s.foreignDatagrams = gdl.ForeignDatagrams();
    s.gpsFixState = gdl.gpsFixState.load();
    {
        // Validity and value are two separate atomics; holding the lock across both loads keeps
        // them a pair against writers that take the same mutex.
        QMutexLocker lock(&gdl.sensorMutex);
        s.hdopValid = gdl.hdopValid.load();
        s.hdopTimes10 = gdl.hdopTimes10.load();
    }
    s.deviceInfoValid = gdl.deviceInfoValid.load();
    s.filterStatus = gdl.filterStatus.load();
    s.firmwareVersion = gdl.firmwareVersion.load();
    s.bootMode = gdl.bootMode.load();
    // The command channel keeps its own counters, one set per process.
    s.commandsSent = commandCounters.sent.load();
    s.commandsAcknowledged = commandCounters.acknowledged.load();
    s.commandsUnanswered = commandCounters.unanswered.load();
    return s;
}

// The first matching cause wins, so the order matters: a port that isn't ours explains the
// silence, silence explains the missing attitude, and the filter status counts only while attitude
// sentences arrive.
QString LinkSentence(const LinkSnapshot& s, TimeMs watchingSince) {
    if (s.bindFailed)
        return QStringLiteral("Port %1 is in use by another program").arg(s.port);
    const TimeMs silentSince = s.lastMessageTime > 0 ? s.lastMessageTime : watchingSince;
    // The limit itself still counts as live: 3000 ms passes, 3001 ms is silence and reads "3 s"
    // after the integer division.
    if (s.lastMessageTime <= 0 || s.taken - s.lastMessageTime > kSilenceMs) {
        const TimeMs seconds = std::max<TimeMs>(0, s.taken - silentSince) / 1000;
        return QStringLiteral("No datagram for %1 s: is this computer on the unit's network?")
            .arg(seconds);
    }
    if (s.lastAttitudeTime <= 0 || s.taken - s.lastAttitudeTime > kAttitudeMs)
        return QStringLiteral("The unit sends no attitude sentences");
    // Only 0 and 1 hold the sentence back; 255, no status received, falls through to "Attitude
    // live" because attitude sentences are arriving.
    if (s.filterStatus == 1)
        return QStringLiteral("AHRS filter calibrating");
    if (s.filterStatus == 0)
        return QStringLiteral("AHRS filter acquiring GPS");
    return QStringLiteral("Attitude live");
}

// A known peer is tested first, so its address is shown even when the bind has failed.
QString UnitLine(const LinkSnapshot& s) {
    if (s.peerKnown)
        return QStringLiteral("Unit at %1 port %2").arg(s.peerAddress).arg(s.peerPort);
    if (s.bindFailed)
        return QStringLiteral("No unit heard: UDP port %1 is in use by another program")
            .arg(s.port);
    return QStringLiteral("No unit heard");
}

// 255 is the snapshot's starting value. Any number other than 0, 1 and 255 reads as aligned, with
// the number shown.
QString FilterStatusWords(int filterStatus) {
    switch (filterStatus) {
    case 255:
        return QStringLiteral("no status received");
    case 0:
        return QStringLiteral("acquiring GPS");
    case 1:
        return QStringLiteral("calibrating");
    default:
        return QStringLiteral("aligned (%1)").arg(filterStatus);
    }
}

// Rates are the counters' change divided by the time between the two copies: 500 then 530
// datagrams, 2000 ms apart, give "15/s". Without an earlier copy the totals are shown instead.
QStringList LinkDetails(const LinkSnapshot& s, const LinkSnapshot* before) {
    QStringList lines;
    if (s.lastMessageTime > 0)
        lines << QStringLiteral("Last message %1 s ago")
                     .arg(double(std::max<TimeMs>(0, s.taken - s.lastMessageTime)) / 1000.0, 0, 'f',
                          1);
    else
        lines << QStringLiteral("No message yet");
    const double seconds = before ? double(s.taken - before->taken) / 1000.0 : 0;
    // Two copies with the same time would divide by zero, so they also fall back to the totals.
    if (before && seconds > 0) {
        lines << QStringLiteral("Datagrams %1/s, messages %2/s")
                     .arg(Rate(double(s.datagrams - before->datagrams) / seconds),
                          Rate(double(s.messages - before->messages) / seconds));
        QStringList kinds;
        for (const Kind& k : kKinds) {
            // Unsigned subtraction stays right when a 32-bit counter wraps: from 4294967290 to 4
            // is 10 messages.
            uint32_t n = 0;
            for (int id : k.ids)
                if (id >= 0)
                    n += s.byId[id] - before->byId[id];
            kinds << QStringLiteral("%1 %2").arg(QLatin1String(k.name), Rate(double(n) / seconds));
        }
        lines << QStringLiteral("Per second: ") + kinds.join(QStringLiteral(", "));
    } else {
        lines
            << QStringLiteral("Datagrams %1, messages %2 so far").arg(s.datagrams).arg(s.messages);
    }
    lines << QStringLiteral("Mismatched CRCs %1, dropped frames %2, lost messages %3, datagrams "
                            "from other senders %4")
                 .arg(s.mismatchedCrcs)
                 .arg(s.droppedFrames)
                 .arg(s.lostMessages)
                 .arg(s.foreignDatagrams);
    const char* fix = s.gpsFixState == 2   ? "fix, WAAS"
                      : s.gpsFixState == 1 ? "fix, no WAAS"
                                           : "no fix";
    // HDOP is held in tenths, so 12 prints as "1.2".
    lines << QStringLiteral("GPS %1, HDOP %2")
                 .arg(QLatin1String(fix),
                      s.hdopValid ? QString::number(double(s.hdopTimes10) / 10.0, 'f', 1)
                                  : QStringLiteral("not sent"));
    lines << QStringLiteral("AHRS filter: %1").arg(FilterStatusWords(s.filterStatus));
    if (s.deviceInfoValid)
        lines << QStringLiteral("Firmware %1, running its %2")
                     .arg(s.firmwareVersion)
                     .arg(s.bootMode == 0 ? QStringLiteral("boot image")
                                          : QStringLiteral("application"));
    else
        lines << QStringLiteral("Firmware not reported yet");
    lines << QStringLiteral("Commands sent %1, confirmed %2, unanswered %3")
                 .arg(s.commandsSent)
                 .arg(s.commandsAcknowledged)
                 .arg(s.commandsUnanswered);
    return lines;
}

LinkStatus::LinkStatus(QObject* parent) : QObject(parent), receiver(pGDL) {}

// Starting runs refresh() inside SetRunning, so changed() is emitted before runningChanged().
// Setting the current state again emits neither.
void LinkStatus::setRunning(bool on) {
    if (refresher.SetRunning(on))
        emit runningChanged();
}

// Without a receiver the texts stay as they were and changed() isn't emitted.
void LinkStatus::refresh() {
    if (!receiver)
        return;
    const TimeMs now = receiver->Now();
    // Zero means not yet watching. The time is set once and survives stopping, so a silence from
    // the start is counted from the first refresh.
    if (watchingSince == 0)
        watchingSince = now;
    const LinkSnapshot s = TakeLinkSnapshot(*receiver, now);
    sentenceText = LinkSentence(s, watchingSince);
    unitText = UnitLine(s);
    // `previous` must be read here before it is overwritten below. It is kept while the page is
    // stopped, so the first rates after a restart are averaged over the whole pause.
    detailLines = LinkDetails(s, havePrevious ? &previous : nullptr);
    previous = s;
    havePrevious = true;
    emit changed();
}
