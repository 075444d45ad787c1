// The receiver object: the one CGDL90Base through which the application talks to the unit.
// Declared once here and defined by concern: link.cpp (socket, peer, threads, liveness),
// framing.cpp (the live de-framer's frames, pool, decode loop), and one file per family of messages.
#pragma once

#include "crc.h"
#include "deframer.h"
#include "fisb/fisbtypes.h"
#include "fisb/nexrad.h"
#include "fisb/uplink.h"
#include "gdl90protocol.h"
#include "gdl90types.h"
#include "overlaystore.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// The technician's counters line, every 10 s; off unless the logging rules turn it on
// (QT_LOGGING_RULES="vextral.counters.info=true").
Q_DECLARE_LOGGING_CATEGORY(lcCounters)

class DatagramSocket;
class QFile;
class CGDL90Base;
class SocketThreadObj;
struct DataLogPoints;

constexpr quint16 kGDL90Port = 43211;
constexpr int kMessagePoolSize = 3000;

class UpdateThreadObj : public QThread {
    Q_OBJECT
public:
    explicit UpdateThreadObj(CGDL90Base* gdl) : gdl(gdl) {}
    CGDL90Base* gdl;

protected:
    void run() override;
};

class DecodeNEXRADThreadObj : public QThread {
    Q_OBJECT
public:
    explicit DecodeNEXRADThreadObj(CGDL90Base* gdl) : gdl(gdl) {}
    CGDL90Base* gdl;

protected:
    void run() override;
};

class DecodeCONUSNEXRADThreadObj : public QThread {
    Q_OBJECT
public:
    explicit DecodeCONUSNEXRADThreadObj(CGDL90Base* gdl) : gdl(gdl) {}
    CGDL90Base* gdl;

protected:
    void run() override;
};

class ProcessMessageThreadObj : public QThread {
    Q_OBJECT
public:
    explicit ProcessMessageThreadObj(CGDL90Base* gdl) : gdl(gdl) {}
    CGDL90Base* gdl;

protected:
    void run() override;
};

// Counters that the technician's report, the tools and the tests read, beside the ones the system
// names (droppedFrames, lostMessages, messageCount): closed frames whose CRC did not match, socket
// errors, the most messages queued at once, ID 106 messages too short to hold a whole squitter
// (dropped undecoded), datagrams from a sender other than the unit, datagrams read from the
// socket, the receive buffer the system granted it, and the unit's message counter in the
// first and the last status message that lostMessages counts between.
struct ReceiverCounters {
    std::atomic<uint32_t> mismatchedCrcs{0};
    std::atomic<uint32_t> socketErrors{0};
    std::atomic<int> queueHighWater{0};
    std::atomic<uint32_t> shortSquitters{0};
    std::atomic<uint32_t> foreignDatagrams{0};
    std::atomic<uint64_t> receivedDatagrams{0};
    std::atomic<int> receiveBufferBytes{0};
    std::atomic<uint32_t> lostCountFrom{0};
    std::atomic<uint32_t> lostCountTo{0};
};

class CGDL90Base : public QObject, private FrameSink {
    Q_OBJECT
public:
    using Clock = std::function<TimeMs()>;

    // `port` is the UDP port OpenPort binds; tests pass 0 for a free one.
    explicit CGDL90Base(GDL90TextHandler* handler, quint16 port = kGDL90Port);
    ~CGDL90Base() override;
    // Puts everything the de-framer, the queue and the decoders read or write back to its value
    // after construction (the text handler, the socket, the log and the seams stay), so that one
    // receiver can decode one input after another as if each were the first.
    void ResetDecodedState();

    // Overlay products (virtual so that an embedding application can take them over).
    virtual void DecodeAerodromeAirspacePayload(unsigned char* data, int length, int productId);
    virtual void BeginTFRData(unsigned int id, QDateTime& start, QDateTime& end, int aglFlag,
                              int isPolygon) = 0;
    virtual void AddTFRPrismVertexes(unsigned int id, const LatLonAltExt* bottom,
                                     const LatLonAltExt* top, unsigned char alpha) = 0;
    virtual void AddTFRVertex(unsigned int id, const LatLonAlt* vertex) = 0;
    virtual void EndTFRData(unsigned int id) = 0;
    virtual void BeginAirspaceData(unsigned int id, QDateTime& start, QDateTime& end,
                                   int airspaceType, int isPolygon) = 0;
    virtual void AddAirspacePrismVertexes(unsigned int id, const LatLonAltExt* bottom,
                                          const LatLonAltExt* top, unsigned char alpha) = 0;
    virtual void AddAirspaceVertex(unsigned int id, const LatLonAlt* vertex) = 0;
    virtual void EndAirspaceData(unsigned int id) = 0;

    // Link (link.cpp).
    void Start();
    bool OpenPort();
    bool Resume();
    void Suspend();
    void ReopenPort();
    void SendUDPData(unsigned char* data, int length);
    bool IsAlive() const { return alive.load(); }
    bool IsFISBActive() const { return fisbActive.load(); }
    bool IsAttitudeValid() const;
    bool GetGPSUTCTime(unsigned char& hour, unsigned char& minute);
    bool IsTimeToUpdateMap();
    bool TimeToBlinkNonAliveIcon();

    // Framing and queue (framing.cpp).
    void ParseBuffer(unsigned char* data, int length);
    // The live datagram path into the de-framer: dropped while a replay feeds it, and never at
    // the same time as the replay's feed.
    void ParseLiveBuffer(unsigned char* data, int length);
    bool HasMessage();
    void GetMessage(GDL90Message& out);
    void ProcessMessageThread();

    // Dispatch and the unit's own messages.
    void DecodeMessage(GDL90Message& msg);
    void DecodeHeartbeat(GDL90Message& msg);
    void DecodeOwnship(GDL90Message& msg);
    void DecodeUplinkReport(GDL90Message& msg);
    // The same for an uplink received at `now`, which becomes lastUplinkTime.
    void DecodeUplinkReport(GDL90Message& msg, TimeMs now);
    void DecodeStatusMessage(GDL90Message& msg);
    void DecodeAHRSMessage(GDL90Message& msg);
    void DecodeAHRSStatusMessage(GDL90Message& msg);
    bool GetOwnship(GDL90Target& out, unsigned long* lastCount);
    int GetOwnshipAltitudeCorrection();

    // Traffic.
    void DecodeTrafficReport(GDL90Message& msg, GDL90Target& target);
    void DecodeShortTrafficReport(GDL90Message& msg, GDL90Target& target);
    void DecodeLongTrafficReport(GDL90Message& msg, GDL90Target& target);
    void Decode1090Message(GDL90Message& msg);
    bool UpdateTarget(GDL90Target* t);
    void UpdateTargetThread();
    void ClearAllTargets();
    bool HasTargetUpdates() { return targetsChanged.exchange(false); }
    void LockTargets() { targetMutex.lock(); }
    void UnlockTargets() { targetMutex.unlock(); }
    void StartTargetIterator() { targetIterator = targets.begin(); }
    GDL90Target* GetNextTarget();
    void SetOwnshipTailNumber(std::string& tail);
    // For writers of the table that hold targetMutex: the target with this 24-bit address, or
    // null; and appending a target that is not in the table yet. They keep `targetIndex` in
    // step with `targets`.
    GDL90Target* FindTargetLocked(uint32_t address);
    void AppendTargetLocked(GDL90Target* t);

    // 1090ES squitters (es1090.cpp); they take the squitter frame, message byte 1 onward, and
    // run with targetMutex held by Decode1090Message.
    void Decode1090AircraftID(const unsigned char* frame, GDL90Target& target);
    void Decode1090AirbornePositionMessage(const unsigned char* frame, GDL90Target& target);
    void Decode1090FineAirbornePositionMessage(const unsigned char* frame, GDL90Target& target);
    void Decode1090Altitude(const unsigned char* frame, GDL90Target& target);
    bool Decode1090AirborneVelocityMessage(const unsigned char* frame, GDL90Target& target,
                                           unsigned char subtype);
    bool Decode1090FineAirborneVelocityMessage(const unsigned char* frame, GDL90Target& target,
                                               unsigned char subtype);
    void Set1090LeadPoint(GDL90Target& target);
    // Both position decoders; `now` stamps positionTime.
    void Decode1090Position(const unsigned char* frame, GDL90Target& target, TimeMs now);

    // FIS-B products (fisb/).
    // Decodes the frame at `frame` with `available` payload bytes left from there; returns the
    // first byte after it, or null when the walk over this uplink ends.
    unsigned char* DecodeIFrame(unsigned char* frame, unsigned int available);
    void DecodeDLAC(unsigned char* data, unsigned int length);
    void DecodeSUARecord(unsigned char* data, int length);
    // All five SUA tables share suaMutex; the argument names the table the caller reads.
    void LockSUAAccess(std::map<std::string, GDL90SUARecord>* table);
    void UnlockSUAAccess(std::map<std::string, GDL90SUARecord>* table);
    void DecodeNEXRAD(unsigned char* data, unsigned int length, unsigned int hours,
                      unsigned int minutes);
    void DecodeCONUSNEXRAD(unsigned char* data, unsigned int length, unsigned int hours,
                           unsigned int minutes);
    // Decodes DLAC into `out`, which holds at least length * 8 / 6 + 1 bytes; returns the count
    // of bytes written, the closing NUL included when the text had one.
    static int DecodeDLACIntoBuffer(unsigned char const* data, unsigned int length,
                                    unsigned char* out);

    // NEXRAD decode loops.
    void DecodeNEXRADThread();
    void DecodeCONUSNEXRADThread();
    // NEXRAD pictures (fisb/nexrad.cpp).
    static void NEXRADBlockToLatLon(NEXRADRLEData* block, unsigned int blockNumber,
                                    NEXRADDecodedData* out, float scale);
    bool IsNEXRADAvailable();
    bool IsCONUSNEXRADAvailable();
    // Sleeps for the given milliseconds; false ends the loop.
    using PollSleeper = std::function<bool(unsigned long)>;
    // One pass of the regional (conus false) or CONUS decode loop: decodes the queued block that
    // arrived first, or, with the queue empty, sleeps one poll interval, counts the idle poll and
    // runs the ageing pass every ageing period. Returns false when `sleep` did.
    bool NEXRADLoopStep(bool conus, unsigned int& idlePolls, const PollSleeper& sleep);
    // One ageing pass of a picture, by GPS time when there is one, else by counting passes.
    void AgeNEXRAD(bool conus);
    // Overlay records (fisb/overlays.cpp). Month and day that a date-time leaves out come from
    // the receiver's clock, as a UTC date. The geometry readers take `count` + 1 items.
    int DecodeDateTimeFormat(int year, int format, unsigned char* data, QDateTime& out);
    void DecodeOverlayGeometry3ForTFR(unsigned int id, unsigned char* data, int count);
    void DecodeOverlayGeometry3ForAirspace(unsigned int id, unsigned char* data, int count);
    void DecodeOverlayGeometry7or8ForTFR(unsigned int id, unsigned char* data, int count);
    void DecodeOverlayGeometry7or8ForAirspace(unsigned int id, unsigned char* data, int count);

    // Logging, replay and track scans (datalog.cpp).
    void SetLogPath(std::string& path);
    std::string GetNewLogPath();
    void OpenLogFile();
    void LogData(const unsigned char* data, int length);
    void FlushLogs();
    // Why logging stopped: the log that could not be opened or written, and the system's reason;
    // empty while logging works. Cleared when a log is opened.
    std::string LogError();
    bool IsPlayingLogFile() const { return playingLogFile.load(); }
    void GetListOfLogs(QVector<std::string>& logs, QVector<std::string>& folders);
    bool ReplayLogFile(const char* path);
    void LogReadThread();
    static bool GetLogPoints(CGDL90Base& receiver, const char* path, int, DataLogPoints& points);
    void ParseBufferAndHandleOwnship(unsigned char* data, int length, DataLogPoints& points);
    void DecodeMessageOnlyOwnship(GDL90Message& msg, DataLogPoints& points);

    // --- Seams for tests and tools ---------------------------------------------------------
    // Every time rule reads this clock; the default is the system clock.
    void SetClock(Clock c) { seams.clock = std::move(c); }
    TimeMs Now() const { return seams.clock ? seams.clock() : CurrentTime(); }
    static TimeMs CurrentTime();
    // Where the few plain diagnostic lines ("Mismatched CRC", ...) go; standard output by default.
    void SetConsole(FILE* out) { seams.console = out; }
    FILE* Console() const { return seams.console; }
    // One step of the liveness rules at `now`, as the update loop runs it every 150 ms.
    void UpdateLinkFlags(TimeMs now);
    // One pass of the target table at `now` (dead reckoning and ageing).
    void UpdateTargetsStep(TimeMs now);
    // One pass of the decode loop: waits up to waitMs for messages, then decodes up to 20.
    // Returns false once the receiver is shutting down.
    bool ProcessMessageStep(unsigned long waitMs);
    // The sender rule: returns whether a datagram from address:port, holding length bytes at
    // data, is to be decoded. Only a sender of the unit's own AHRS status message becomes the
    // unit (peerKnown) and receives commands.
    bool AcceptDatagramFrom(const QHostAddress& address, quint16 port, const unsigned char* data,
                            int length, TimeMs now);
    // The rule's side of a unit's message that the de-framer found in the taken sender's
    // datagrams: that sender is the unit (and acknowledged when the message says so).
    void NoteUnitMessageFrom(const QHostAddress& address, int ack);
    quint16 BoundPort() const;
    int FreeBufferCount();
    int QueuedMessageCount();
    // Whether the decode loop waits for messages (or is about to).
    bool DecodeLoopWaiting() const { return decoderWaiting.load(); }
    // Replay pacing sleeps through this (microseconds); the default really sleeps, waking early
    // when stopRequest is set.
    using Sleeper = std::function<void(int64_t)>;
    void SetSleep(Sleeper s) { seams.sleeper = std::move(s); }
    // Where the replay loop hands each record's bytes; the de-framer (ParseBuffer) by default.
    using ReplayFeed = std::function<void(unsigned char*, int)>;
    void SetReplayFeed(ReplayFeed f) { seams.replayFeed = std::move(f); }
    // Called by the de-framer, on its own thread, when a frame finds every pool buffer queued:
    // a caller that decodes on that thread (no processing thread) empties the queue here, and
    // the frame is then queued. Without one, a frame that finds the pool full waits for the
    // queue's reader to free a buffer, unless that reader is the de-framer's own thread: then
    // the frame is dropped and counted, so that no datagram can stop the receiver.
    using PoolFullHandler = std::function<void()>;
    void SetPoolFullHandler(PoolFullHandler h) { seams.poolFullHandler = std::move(h); }
    // The time by which GetNewLogPath ranks full log files: the creation time, or the last
    // modification time where the file system keeps no creation time.
    using LogFileTime = std::function<QDateTime(const QString& path)>;
    void SetLogFileTime(LogFileTime f) { seams.logFileTime = std::move(f); }
    uint32_t ForeignDatagrams() const { return counters.foreignDatagrams.load(); }
    // Datagrams read from the socket so far, and the receive buffer the system granted it.
    uint64_t ReceivedDatagrams() const { return counters.receivedDatagrams.load(); }
    int ReceiveBufferBytes() const { return counters.receiveBufferBytes.load(); }
    // Told of every product DecodeIFrame hands to a decoder, before the decoder runs.
    using ProductObserver =
        std::function<void(unsigned productId, unsigned length, unsigned hours, unsigned minutes)>;
    void SetProductObserver(ProductObserver o) { seams.productObserver = std::move(o); }

protected:
    // Ends and joins the worker threads (idempotent). A concrete receiver calls it first in its
    // destructor, so that no thread runs while the object is only partly destroyed.
    void StopThreads();
    // Frees the queued NEXRAD blocks and both pictures (destruction).
    void FreeNEXRAD();

signals:
    void AHRSNewData(CGDL90Base* gdl);
    void AHRSAliveChanged(bool val);

public slots:
    void handlePendingDatagrams();
    void handleSocketError(QAbstractSocket::SocketError err);

private:
    void ReleaseSocket();
    // The live de-framer's sink: accepted messages are queued, the others counted.
    void FrameAccepted(const unsigned char* message, uint32_t length) override;
    void FrameRejected() override;
    void FrameOverflowed() override;
    void QueueFrame(const unsigned char* message, uint32_t length);
    // Wakes the decode loop if it waits for messages.
    void WakeDecoder();
    // While one lives on a thread, the frames that thread queues wake the decode loop once, when
    // it ends (or sooner, when a frame finds the pool empty), rather than once each: the socket
    // thread holds one over each batch of datagrams.
    class DecoderWakeHold {
    public:
        explicit DecoderWakeHold(CGDL90Base& receiver);
        ~DecoderWakeHold();
        DecoderWakeHold(const DecoderWakeHold&) = delete;
        DecoderWakeHold& operator=(const DecoderWakeHold&) = delete;

    private:
        CGDL90Base& receiver;
    };
    bool SleepUnlessExiting(unsigned long ms);
    void WriteDatagram(const QByteArray& bytes);
    void OpenSocket();
    void StopSocketThread();
    static void StopAllSocketThreads();
    void DispatchProduct(unsigned productId, unsigned char* data, unsigned length, unsigned hours,
                         unsigned minutes);

public:
    // The receiver's state: socket and log file, de-framing state, the values decoded from the
    // unit's messages, the worker threads and the locks that guard what they share.
    DatagramSocket* udpSocket = nullptr;
    QFile* logFile = nullptr;
    uint32_t logFileSize = 0;
    uint32_t parserState = 0;
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> exitThreads{false};
    std::atomic<bool> targetsChanged{false};
    std::atomic<bool> playingLogFile{false};
    std::atomic<bool> replayFast{false};
    bool uatReportsSeen = false;
    std::atomic<bool> alive{false};
    std::atomic<bool> fisbActive{false};
    uint64_t ownshipUpdateCount = 0;
    float roll = 0, pitch = 0, lateralAccel = 0, heading = 0, turnRate = 0;
    float pressure = 0, temperature = 0, ptValue3 = 0;
    int32_t ahrsExtra[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::atomic<TimeMs> lastAttitudeTime{0};
    std::atomic<uint32_t> droppedFrames{0};
    std::atomic<uint32_t> lostMessages{0};
    // Frames that found the pool empty and waited for a buffer (then queued, or dropped and
    // counted in droppedFrames when the receiver stopped meanwhile).
    std::atomic<uint32_t> poolWaits{0};
    std::atomic<uint32_t> messageCount{0};
    uint32_t statusWord9 = 0;
    uint32_t messageSequence = 0;
    GDL90TextHandler* textHandler;
    GDL90Target ownship;
    int32_t ownshipAltitudeCorrection = 0;
    QMutex ownshipMutex;
    std::string logPath;
    std::string ownshipTailNumber;
    QWaitCondition messageAvailable;
    UpdateThreadObj* updateThread = nullptr;
    DecodeNEXRADThreadObj* nexradThread = nullptr;
    DecodeCONUSNEXRADThreadObj* conusNexradThread = nullptr;
    ProcessMessageThreadObj* processThread = nullptr;
    QMutex messageWaitMutex;
    QMutex messageQueueMutex;
    QMutex targetMutex;
    QMutex attitudeMutex;
    QMutex regionalBlocksMutex, regionalNexradMutex, conusBlocksMutex, conusNexradMutex;
    QMutex overlayMutex;
    QMutex gpsTimeMutex;
    TimeMs lastLogTime = 0;
    std::atomic<TimeMs> lastMessageTime{0};
    std::atomic<TimeMs> lastUplinkTime{0};
    TimeMs lastReopenTime = 0;
    TimeMs lastMapUpdateTime = 0;
    TimeMs lastBlinkTime = 0;
    QList<GDL90Message*> messageQueue;
    QList<GDL90Message*> freeMessages;
    QMutex suaMutex;
    std::map<std::string, GDL90SUARecord> suaTableW, suaTableM, suaTableR, suaTableP, suaTableL;
    std::vector<GDL90Target*> targets;
    std::vector<GDL90Target*>::iterator targetIterator;
    // Keyed by nexrad::BlockKey: the block number, bit 20 set for the southern hemisphere.
    nexrad::BlockQueue conusBlocks, regionalBlocks;
    std::map<int, NEXRADDecodedData*> regionalNexrad, conusNexrad;
    uint32_t regionalNexradUpdates = 0, conusNexradUpdates = 0;
    // Blocks with a new key refused because their queue or picture was full.
    std::atomic<uint64_t> regionalNexradRefused{0}, conusNexradRefused{0};
    uint8_t regionalNexradHour = 255, regionalNexradMinute = 0;
    uint8_t conusNexradHour = 255, conusNexradMinute = 0;
    std::map<int, std::string> overlayTexts;
    APDUAccumulator apduAccumulator;
    uint8_t utcHour = 255;
    uint8_t utcMinute = 0;
    uint8_t statusRevision = 0;
    std::atomic<int32_t> gpsFixState{0};
    uint8_t statusExtRevision = 3;
    bool statusExtRevisionValid = false;
    QHostAddress peerAddress;
    uint16_t peerPort = 0;
    std::atomic<bool> peerKnown{false};
    QMutex sensorMutex;
    // The status block below is written under sensorMutex; the painters and the AHRS singleton
    // read single values of it without the lock, hence the atomics where they do.
    std::atomic<uint32_t> hdopTimes10{0};
    std::atomic<bool> hdopValid{false};
    uint32_t statusWord14 = 0;
    bool statusWord14Valid = false;
    uint32_t statusLong16 = 0;
    bool statusLong16Valid = false;
    uint32_t statusByte20 = 0;
    bool statusByte20Valid = false;
    std::atomic<float> orientationMatrix[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::atomic<int16_t> accel[3] = {0, 0, 0};
    std::atomic<int16_t> gyro[3] = {0, 0, 0};
    std::atomic<int16_t> accelBias[3] = {0, 0, 0};
    std::atomic<int16_t> gyroBias[3] = {0, 0, 0};
    std::atomic<bool> sensorDataValid{false};
    std::atomic<uint8_t> firmwareVersion{0};
    std::atomic<uint8_t> ackSequence{0};
    std::atomic<bool> gpsCalibrationGood{false};
    std::atomic<int32_t> filterStatus{255};
    std::atomic<int32_t> selected1090Input{0};
    std::atomic<int32_t> bootMode{0};
    std::atomic<bool> deviceInfoValid{false};
    // Set once the first unit status message has been decoded.
    std::atomic<bool> unitStatusSeen{false};

    // The status message's counter is only taken over until the first one has arrived.
    bool firstUpdate = false;
    // Messages the unit sent minus messages decoded, between its status messages since the
    // count (re)started; lostMessages is this, but never below 0. A message held back behind a
    // status message arrives after it and is taken off again.
    int64_t lostBalance = 0;
    uint32_t countedLost = 0; // the part of lostMessages that lostBalance stands for
    // Bumped by the link whenever another address takes it: the new unit's counter is its own.
    std::atomic<uint32_t> sourceChanges{0};
    uint32_t countedSourceChanges = 0;
    // Slot of each address in `targets`, under targetMutex, so that merging a report costs the
    // same with 10 targets as with 2000.
    std::unordered_map<uint32_t, size_t> targetIndex;

    // Counters for the technician (counters.cpp).
    ReceiverCounters counters;
    // Messages decoded, by message ID (DecodeMessage counts them), for the link page's rates.
    std::atomic<uint32_t> messagesById[256] = {};
    // The last bind of the port failed (another program holds it); cleared by a bind that works.
    std::atomic<bool> bindFailed{false};
    quint16 ListenPort() const { return listenPort; }
    // The unit's address and port as the link last took them; false before the first datagram.
    bool GetPeer(QHostAddress& address, quint16& port);
    // The counters as one line of words name=value, with the command channel's counters
    // (commands/commandcounters.h) at its end, as ReportCountersStep logs it.
    QString CountersLine();
    // One step of the counters report at `now`, as the update loop runs it: the first step
    // starts the period, and a line goes to lcCounters once every 10 s after it.
    void ReportCountersStep(TimeMs now);
    TimeMs countersPeriodStart = 0;
    bool countersStarted = false;

private:
    // The live de-framer (ParseBuffer); one receiver per process makes its buffer the process's
    // frame buffer. deframerMutex keeps the live path and a replay from feeding it at once.
    Deframer deframer{parserState};
    QMutex deframerMutex;

    quint16 listenPort;

    // What the seams above set; each left empty means the real thing.
    struct Seams {
        Clock clock;
        FILE* console = stdout;
        Sleeper sleeper;
        ReplayFeed replayFeed;
        LogFileTime logFileTime;
        ProductObserver productObserver;
        PoolFullHandler poolFullHandler;
    };
    Seams seams;

    // The sender whose datagrams are decoded (peerAddress, peerPort) is known by its address;
    // it is the unit (peerKnown) once it sent the unit's AHRS status message. Until a unit is
    // heard, the first sender is decoded without becoming the unit; another address is taken
    // only after the sender fell silent, and only a sender of the unit's messages once a unit
    // was heard. The acknowledged unit (else the first unit) takes the link back when heard.
    // All under peerMutex.
    QMutex peerMutex;
    bool sourceKnown = false;
    bool unitHeard = false;
    TimeMs lastPeerTime = 0;
    std::vector<std::pair<QHostAddress, quint16>> reportedForeignSenders;
    // The address of the first sender taken for the unit.
    QHostAddress firstPeerAddress;
    // Set by the de-framer when it queued the unit's AHRS status message, with the sequence
    // number it acknowledges (-1: none): the sender of the datagram that closed it, whose
    // datagrams alone are de-framed, sent it (a frame split over datagrams included).
    std::atomic<bool> unitFrameQueued{false};
    std::atomic<int> unitFrameAck{-1};
    // The unit whose AHRS status message acknowledged a command sent to it.
    bool acknowledgedKnown = false;
    QHostAddress acknowledgedAddress;
    // The sequence number of the last command written, and the address it went to (-1: none).
    int sentSequence = -1;
    QHostAddress sentAddress;

    // The socket, its reading and its writes live on this thread (under peerMutex).
    SocketThreadObj* socketThread = nullptr;
    std::atomic<quint16> boundPort{0};

    // Set by the decode loop, under messageWaitMutex, while it may wait for messages.
    std::atomic<bool> decoderWaiting{false};
    // Signalled by GetMessage when the pool had run dry (waited on with messageQueueMutex).
    QWaitCondition bufferAvailable;

    // Lets the worker loops sleep and still notice destruction at once.
    QMutex exitMutex;
    QWaitCondition exitCondition;

    // Logging and replay (datalog.cpp). logMutex guards logFile, logFileSize, lastLogTime and
    // the two flags below.
    void OpenLogFileLocked();
    QMutex logMutex;
    std::atomic<bool> replayLoopActive{false};
    bool resumeLoggingAfterReplay = false;
    std::string logError;
    void FailLogging(QFile* file, const char* what);
    // The thread that last took messages from the queue; the constructing thread until one has.
    std::atomic<Qt::HANDLE> queueReaderThread{QThread::currentThreadId()};
    // The track scan's de-framer: its own frame buffer and fill count, driven by parserState
    // like the live one.
    Deframer scanDeframer{parserState};
};

// The concrete receiver of this application: it keeps the latest overlay shapes for the
// weather page, and hands text products to the handler the application passes.
class CGDL90 : public CGDL90Base {
    Q_OBJECT
public:
    explicit CGDL90(quint16 port = kGDL90Port, GDL90TextHandler* handler = nullptr)
        : CGDL90Base(handler, port) {}
    ~CGDL90() override { StopThreads(); }

    void BeginTFRData(unsigned int id, QDateTime& start, QDateTime& end, int aglFlag,
                      int isPolygon) override {
        overlays.Begin(id, true, start, end, aglFlag, isPolygon != 0, Now());
    }
    void AddTFRPrismVertexes(unsigned int id, const LatLonAltExt* bottom, const LatLonAltExt* top,
                             unsigned char) override {
        overlays.AddPrism(id, *bottom, *top);
    }
    void AddTFRVertex(unsigned int id, const LatLonAlt* vertex) override {
        overlays.AddVertex(id, *vertex);
    }
    void EndTFRData(unsigned int id) override { overlays.End(id); }
    void BeginAirspaceData(unsigned int id, QDateTime& start, QDateTime& end, int airspaceType,
                           int isPolygon) override {
        overlays.Begin(id, false, start, end, airspaceType, isPolygon != 0, Now());
    }
    void AddAirspacePrismVertexes(unsigned int id, const LatLonAltExt* bottom,
                                  const LatLonAltExt* top, unsigned char) override {
        overlays.AddPrism(id, *bottom, *top);
    }
    void AddAirspaceVertex(unsigned int id, const LatLonAlt* vertex) override {
        overlays.AddVertex(id, *vertex);
    }
    void EndAirspaceData(unsigned int id) override { overlays.End(id); }

    OverlayStore overlays;
};

Q_DECLARE_METATYPE(CGDL90Base*)
