// What the link page shows: a copy of the receiver's link counters and state, the one sentence
// that says why the attitude indicator shows what it shows, and the detail lines, refreshed
// once a second.
#pragma once

#include "gdl90types.h"
#include "refreshtimer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class CGDL90Base;

struct LinkSnapshot {
    TimeMs taken = 0;
    quint16 port = 0;
    bool bindFailed = false;
    bool peerKnown = false;
    QString peerAddress;
    quint16 peerPort = 0;
    TimeMs lastMessageTime = 0;
    TimeMs lastAttitudeTime = 0;
    uint64_t datagrams = 0;
    uint32_t messages = 0;
    uint32_t byId[256] = {};
    uint32_t mismatchedCrcs = 0;
    uint32_t droppedFrames = 0;
    uint32_t lostMessages = 0;
    uint32_t foreignDatagrams = 0;
    int gpsFixState = 0;
    bool hdopValid = false;
    uint32_t hdopTimes10 = 0;
    bool deviceInfoValid = false;
    int filterStatus = 255;
    int firmwareVersion = 0;
    int bootMode = 0;
    uint32_t commandsSent = 0;
    uint32_t commandsAcknowledged = 0;
    uint32_t commandsUnanswered = 0;
};

// Takes the counters as they stand; the few guarded values under their locks.
LinkSnapshot TakeLinkSnapshot(CGDL90Base& gdl, TimeMs now);

// The sentence at the top of the link page. `watchingSince` is when the page began to listen,
// the start of the silence while nothing has been heard yet.
QString LinkSentence(const LinkSnapshot& s, TimeMs watchingSince);
// The unit's address and port, or "No unit heard" with the reason when the port is not ours.
QString UnitLine(const LinkSnapshot& s);
QString FilterStatusWords(int filterStatus);
// The detail lines; rates from the counters' change since `before` (none when it is null).
QStringList LinkDetails(const LinkSnapshot& s, const LinkSnapshot* before);

class LinkStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sentence READ sentence NOTIFY changed)
    Q_PROPERTY(QString unitLine READ unitLine NOTIFY changed)
    Q_PROPERTY(QStringList details READ details NOTIFY changed)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
public:
    explicit LinkStatus(QObject* parent = nullptr);

    // The receiver read; pGDL unless a test sets another.
    void setReceiver(CGDL90Base* gdl) { receiver = gdl; }

    QString sentence() const { return sentenceText; }
    QString unitLine() const { return unitText; }
    QStringList details() const { return detailLines; }
    bool running() const { return refresher.Running(); }
    void setRunning(bool on);

    // One refresh, as the page's timer runs it once a second.
    Q_INVOKABLE void refresh();

signals:
    void changed();
    void runningChanged();

private:
    CGDL90Base* receiver = nullptr;
    RefreshTimer refresher{1000, [this] { refresh(); }};
    bool havePrevious = false;
    LinkSnapshot previous;
    TimeMs watchingSince = 0;
    QString sentenceText;
    QString unitText;
    QStringList detailLines;
};
