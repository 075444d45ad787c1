// Logging and replay: the choice of the next numbered log, the list of logs, records written and
// read back, the roll-over at 8 MiB, replay pacing driven on an injected clock and sleep, the
// record limits of replay and track scan, the ownship track, and live datagrams during a replay.
#include "datalog.h"
#include "decodingtest.h"
#include "gdl90base.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>

#include <cstring>
#include <map>
#include <memory>
#include <optional>

using decodingtest::Bytes;

namespace {

// One entry of a log: the wait in microseconds before the data, then the data. The constructors
// allow the short brace lists in the tables, and the default one is needed to keep records in Qt's
// containers.
struct Record {
    Record() = default;
    Record(int64_t delay, Bytes data) : delay(delay), data(std::move(data)) {}
    Record(int64_t delay, Bytes data, uint32_t declared)
        : delay(delay), data(std::move(data)), declaredLength(declared) {}
    int64_t delay = 0;
    Bytes data;
    std::optional<uint32_t> declaredLength; // a length field that lies about data
};

// The lowest byte goes first whatever the machine's own order: the value 0x1234 in two bytes
// becomes 34 12. The value is unsigned, so callers convert a negative delay first and its bit
// pattern is kept.
void PutLE(QByteArray& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(char(uint8_t(value >> (8 * i))));
}

// A log as the format defines it, written independently of the receiver.
QByteArray LogBytes(const QList<Record>& records) {
    // Each record is a header of 12 bytes, eight for the delay and four for the length, followed
    // directly by the data. A delay of 1000 with three bytes of data starts E8 03, then six zero
    // bytes, then 03 00 00 00.
    QByteArray out;
    for (const Record& r : records) {
        PutLE(out, uint64_t(r.delay), 8);
        // A declared length replaces the real one in the header only. The data is still written at
        // its true size, which is how the tables build cut-off and negative records.
        PutLE(out, r.declaredLength.value_or(uint32_t(r.data.size())), 4);
        out.append(reinterpret_cast<const char*>(r.data.data()), int(r.data.size()));
    }
    return out;
}

// A file that cannot be opened gives an empty list, the same as a log without records. Tests use
// that to check that a log was never started.
QList<Record> ReadRecords(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    QList<Record> out;
    int pos = 0;
    // Fewer than 12 bytes at the end are not a header and are left out without an error.
    while (pos + 12 <= all.size()) {
        int64_t delay = 0;
        uint32_t n = 0;
        // The bytes are taken from the highest down, so each shift makes room for the next lower
        // one.
        for (int i = 7; i >= 0; --i)
            delay = (delay << 8) | uint8_t(all[pos + i]);
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | uint8_t(all[pos + 8 + i]);
        pos += 12;
        Record r{delay, Bytes(all.begin() + pos, all.begin() + pos + int(n))};
        out << r;
        pos += int(n);
    }
    return out;
}

// Truncating matters when the path already exists. The result is true only if every byte was
// accepted.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The receiver names its logs plovex1.log to plovex40.log; the tests use k in that range.
QString Slot(const QTemporaryDir& dir, int k) {
    return dir.filePath(QString("plovex%1.log").arg(k));
}

// The remainder keeps each byte below 0x70, so the flag 0x7E and the escape 0x7D cannot occur and
// the data never forms a frame. With seed 1 it runs 1, 8, 15 and so on. Another seed gives other
// bytes, which tells records of equal length apart.
Bytes Filler(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 7 + seed) % 0x70); // no flag or escape bytes
    return b;
}

// Angles are sent in units of 180/2^23 degrees, so 45.5 degrees becomes 2120454 after rounding.
// The altitude is passed as the raw code in steps of 25 ft from -1000 ft: 0x0DC is 220, which is
// 4500 ft.
Bytes OwnshipReport(double latDeg, double lonDeg, unsigned altitudeCode) {
    decodingtest::GDL90ReportFields f;
    f.id = 10;
    f.latitude = int32_t(std::lround(latDeg * (1 << 23) / 180.0));
    f.longitude = int32_t(std::lround(lonDeg * (1 << 23) / 180.0));
    f.altitudeCode = altitudeCode;
    return decodingtest::GDL90Report(f);
}

// Captures the debug lines of the receiver.
QStringList* capturedLines = nullptr;
// A Qt message handler is a plain function and cannot carry an object, so it finds the list
// through the global pointer and ignores messages while that is null.
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (capturedLines)
        capturedLines->append(text);
}
// Captures for as long as it lives. There is one global pointer, so only one of these may exist at
// a time.
struct CapturedDebug {
    QStringList lines;
    QtMessageHandler previous;
    CapturedDebug() {
        // The pointer is set before the handler goes in, and cleared only after the old handler is
        // back, so no line arrives without a list to hold it.
        capturedLines = &lines;
        previous = qInstallMessageHandler(Capture);
    }
    ~CapturedDebug() {
        qInstallMessageHandler(previous);
        capturedLines = nullptr;
    }
};

// The receiver's clock and sleep, driven by the test: a sleep of w microseconds moves the clock
// by w whole milliseconds, and every feed is noted with the time it happened.
struct ReplayHarness {
    CGDL90 gdl{0};
    TimeMs now = 1'000'000;
    QList<int64_t> sleeps;
    QList<TimeMs> feedTimes;
    QList<Bytes> feeds;
    // The callbacks keep this pointer, so a harness must stay where it was built. No real time
    // passes in any of them, which makes the recorded times exact.
    ReplayHarness() {
        gdl.SetConsole(stderr);
        gdl.SetClock([this] { return now; });
        gdl.SetSleep([this](int64_t us) {
            sleeps << us;
            // Integer division drops the part below a millisecond: a sleep of 2500 microseconds
            // moves the clock by 2. The pacing table relies on this to leave a remainder.
            now += us / 1000;
        });
        // The feed takes the place of the deframer. The bytes are copied, as the receiver may
        // reuse its buffer for the next record.
        gdl.SetReplayFeed([this](unsigned char* data, int n) {
            feedTimes << now;
            feeds << Bytes(data, data + n);
        });
    }
    // The start is the clock just before LogReadThread, so the results can be compared with the
    // milliseconds in the table.
    QList<TimeMs> RelativeFeedTimes(TimeMs start) const {
        QList<TimeMs> out;
        for (TimeMs t : feedTimes)
            out << t - start;
        return out;
    }
};

} // namespace

// Needed to use this type as a test column. It specialises a Qt template, so it has to stand
// outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<Record>)

class DataLogTest : public QObject {
    Q_OBJECT
private slots:
    void newLogPath_data();
    void newLogPath();
    void listOfLogs();
    void writtenLogReadsBack();
    void rollOverAtSizeLimit_data();
    void rollOverAtSizeLimit();
    void reusedLogIsEmptied();
    void writeFailureStopsLogging();
    void rollOverIntoASlotThatCannotBeOpened();
    void replayPacing_data();
    void replayPacing();
    void replayRecordLimits_data();
    void replayRecordLimits();
    void replayFeedsTheDeframer();
    void replayEndsAndResumesLogging();
    void replayOfMissingFileFails();
    void newReplayStopsTheRunningOne();
    void liveDatagramsDroppedDuringReplay();
    void trackScanRecordLimits_data();
    void trackScanRecordLimits();
    void trackPointsAndBounds();
    void fileHandleHelpers();
};

// A slot listed in order gets a time by its position, one second apart, and the others get one
// common time an hour later. With {23, 5} slot 23 is therefore the earliest and 5 the next.
void DataLogTest::newLogPath_data() {
    QTest::addColumn<QList<int>>("full");  // slots holding data
    QTest::addColumn<QList<int>>("empty"); // slots present with size 0
    QTest::addColumn<QList<int>>("order"); // slots by rising time; the others share one time
    QTest::addColumn<int>("expected");
    QList<int> all;
    for (int k = 1; k <= 40; ++k)
        all << k;
    QList<int> allBut7 = all;
    allBut7.removeAll(7);
    // The times rise from 17 to 40 and then from 1 to 16, so the earliest log is neither the first
    // nor the last number.
    QList<int> rising;
    for (int k = 17; k <= 40; ++k)
        rising << k;
    for (int k = 1; k <= 16; ++k)
        rising << k;

    QTest::newRow("empty folder") << QList<int>{} << QList<int>{} << QList<int>{} << 1;
    QTest::newRow("plovex1 full") << QList<int>{1} << QList<int>{} << QList<int>{1} << 2;
    // Slot 3 does not exist and is taken although slot 1 has the earliest time: a free slot comes
    // before the reuse of an old log.
    QTest::newRow("a gap among full ones") << QList<int>{1, 2, 4} << QList<int>{} << all << 3;
    QTest::newRow("all forty, earliest 17") << all << QList<int>{} << rising << 17;
    QTest::newRow("all forty, 23 then 5 earliest")
        << all << QList<int>{} << QList<int>{23, 5} << 23;
    QTest::newRow("all forty, equal times: lowest") << all << QList<int>{} << QList<int>{} << 1;
    // A log of size 0 counts as free, so 7 wins although 17 is the earliest.
    QTest::newRow("plovex7 empty among full") << allBut7 << QList<int>{7} << rising << 7;
    // The empty slots are named as 9 and then 3 to show that the number decides and not the order
    // of creation.
    QTest::newRow("two empty: lowest") << QList<int>{1, 2, 5} << QList<int>{9, 3} << all << 3;
}

void DataLogTest::newLogPath() {
    QFETCH(QList<int>, full);
    QFETCH(QList<int>, empty);
    QFETCH(QList<int>, order);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int k : full)
        QVERIFY(WriteBytes(Slot(dir, k), "data"));
    for (int k : empty)
        QVERIFY(WriteBytes(Slot(dir, k), ""));
    // Creation times are coarse and cannot be set, so the test names them.
    std::map<QString, QDateTime> times;
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    // All forty slots get a time, even those without a file, because times.at() throws for a path
    // it does not know.
    for (int k = 1; k <= 40; ++k)
        times[Slot(dir, k)] = base.addSecs(3600);
    for (int i = 0; i < order.size(); ++i)
        times[Slot(dir, order[i])] = base.addSecs(i);

    CGDL90 gdl(0);
    std::string folder = dir.path().toStdString();
    gdl.SetLogPath(folder);
    // Replaces the lookup of the file's own time, so the result does not depend on how fast the
    // files above were written.
    gdl.SetLogFileTime([&](const QString& path) { return times.at(path); });
    QCOMPARE(QString::fromStdString(gdl.GetNewLogPath()), Slot(dir, expected));
}

// An empty log is listed, while plovex41.log and other.log are not. The folder list goes by the
// start of the name, so it also takes the plain file plovexlogfile, but it does not descend into
// the dated folder.
void DataLogTest::listOfLogs() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(WriteBytes(Slot(dir, 3), "x"));
    QVERIFY(WriteBytes(Slot(dir, 12), ""));
    QVERIFY(WriteBytes(dir.filePath("plovex41.log"), "x"));
    QVERIFY(WriteBytes(dir.filePath("other.log"), "x"));
    QVERIFY(QDir(dir.path()).mkpath("plovexlog-2026-12-01"));
    QVERIFY(QDir(dir.path()).mkpath("plovexlog-2026-12-01/plovexlog-nested"));
    QVERIFY(WriteBytes(dir.filePath("plovexlogfile"), "x"));

    CGDL90 gdl(0);
    std::string folder = dir.path().toStdString();
    gdl.SetLogPath(folder);
    // The entry "kept" shows that the call adds to the vector it is given and does not clear it
    // first.
    QVector<std::string> logs{"kept"}, folders;
    gdl.GetListOfLogs(logs, folders);
    QCOMPARE(logs, (QVector<std::string>{"kept", Slot(dir, 12).toStdString(),
                                         Slot(dir, 3).toStdString()}));
    QStringList found;
    // Sorting removes the order in which the folders were found, which this test leaves open; the
    // order of the logs is checked as it stands.
    for (const std::string& f : folders)
        found << QString::fromStdString(f);
    found.sort();
    QCOMPARE(found,
             (QStringList{dir.filePath("plovexlog-2026-12-01"), dir.filePath("plovexlogfile")}));
}

void DataLogTest::writtenLogReadsBack() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ReplayHarness h;
    std::string folder = dir.path().toStdString();
    h.gdl.SetLogPath(folder);
    CapturedDebug debug;
    h.gdl.OpenLogFile();
    QVERIFY(h.gdl.logFile);
    QVERIFY(debug.lines.contains("Log name " + Slot(dir, 1) + "\n"));

    const Bytes a = Filler(40, 1), b = Filler(7, 2), c = Filler(4500, 3);
    h.now += 250; // no message decoded yet: the first record has no delay
    h.gdl.LogData(a.data(), int(a.size()));
    // Once a message counts as decoded, a record's delay is the time since the one before it: 3 ms
    // on the clock become 3000 microseconds in the file.
    h.gdl.messageCount = 1;
    h.now += 3;
    h.gdl.LogData(b.data(), int(b.size()));
    h.now += 7;
    // An empty datagram still makes a record, a bare header of 12 bytes with its delay of 7000, so
    // the timing of the log stays complete.
    h.gdl.LogData(nullptr, 0);
    h.now += 1000;
    // A record holds at most 2000 bytes, so 4500 are split into 2000, 2000 and 500. The first part
    // carries the delay of 1000000 and the other two carry 0, otherwise a replay would wait three
    // times.
    h.gdl.LogData(c.data(), int(c.size()));
    h.gdl.FlushLogs();

    // The file is read through a second handle, so the flush above has to come first.
    const QList<Record> got = ReadRecords(Slot(dir, 1));
    QCOMPARE(got.size(), 6);
    const QList<int64_t> delays{0, 3000, 7000, 1000000, 0, 0};
    const QList<Bytes> data{a,
                            b,
                            {},
                            Bytes(c.begin(), c.begin() + 2000),
                            Bytes(c.begin() + 2000, c.begin() + 4000),
                            Bytes(c.begin() + 4000, c.end())};
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].delay, delays[i]);
        QVERIFY(got[i].data == data[i]);
    }
    // The size counts headers as well as data: 72 bytes for six headers and 4547 of data, 4619 in
    // total.
    QCOMPARE(h.gdl.logFileSize, uint32_t(6 * 12 + 40 + 7 + 4500));
}

// The 4169 full records take 8388028 bytes, which leaves 580 up to 0x800000. A last record of 568
// bytes and its 12-byte header fill that exactly; one of 569 passes it by one byte.
void DataLogTest::rollOverAtSizeLimit_data() {
    QTest::addColumn<int>("lastLength");
    QTest::addColumn<bool>("rolls");
    // 4169 records of 2012 bytes, then one that brings the file to 0x800000 or 0x800001 bytes.
    QTest::newRow("0x800000 bytes stays") << 568 << false;
    QTest::newRow("0x800001 bytes rolls over") << 569 << true;
}

void DataLogTest::rollOverAtSizeLimit() {
    QFETCH(int, lastLength);
    QFETCH(bool, rolls);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CGDL90 gdl(0);
    std::string folder = dir.path().toStdString();
    gdl.SetLogPath(folder);
    gdl.OpenLogFile();
    const Bytes big = Filler(2000);
    for (int i = 0; i < 4169; ++i)
        gdl.LogData(big.data(), int(big.size()));
    // The log is still 580 bytes short of the limit here, so a second file would mean that it
    // rolled over too early.
    QVERIFY(!QFile::exists(Slot(dir, 2)));
    // Set just before the decisive record, so that the reset to 0 at the roll-over can be told
    // from a count that was never raised.
    gdl.messageCount = 5;
    const Bytes last = Filler(size_t(lastLength));
    gdl.LogData(last.data(), int(last.size()));
    gdl.FlushLogs();
    QCOMPARE(QFile::exists(Slot(dir, 2)), rolls);
    // A new log counts its messages afresh.
    QCOMPARE(gdl.messageCount.load(), rolls ? 0u : 5u);
    // The size is tested after writing: the record that passes the limit stays whole in the old
    // log, which ends one byte over.
    QCOMPARE(QFileInfo(Slot(dir, 1)).size(), qint64(0x800000) + (rolls ? 1 : 0));
    // The next record goes to the new file.
    gdl.LogData(last.data(), int(last.size()));
    gdl.FlushLogs();
    // Without a roll-over there is no second file, and ReadRecords then returns an empty list.
    QCOMPARE(ReadRecords(Slot(dir, 2)).size(), rolls ? 1 : 0);
}

// With all forty slots full the receiver has to reuse the earliest, here slot 5, and must truncate
// it. Its old content of 3024 bytes is far longer than the 32 written now, so leftovers would show
// both in the size and as extra records.
void DataLogTest::reusedLogIsEmptied() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::map<QString, QDateTime> times;
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    for (int k = 1; k <= 40; ++k) {
        const QList<Record> old{{1000, Filler(k == 5 ? 1500 : 10)}, {1000, Filler(1500)}};
        QVERIFY(WriteBytes(Slot(dir, k), LogBytes(old)));
        // Slot 5 gets the earliest time and the rest follow from 101 s on, so the choice does not
        // fall on the lowest number.
        times[Slot(dir, k)] = base.addSecs(k == 5 ? 0 : 100 + k);
    }
    CGDL90 gdl(0);
    gdl.SetLogFileTime([&](const QString& path) { return times.at(path); });
    std::string folder = dir.path().toStdString();
    gdl.SetLogPath(folder);
    gdl.OpenLogFile();
    const Bytes fresh = Filler(20, 9);
    gdl.LogData(fresh.data(), int(fresh.size()));
    gdl.FlushLogs();
    // Only the new record: nothing of the older, longer log behind it.
    QCOMPARE(QFileInfo(Slot(dir, 5)).size(), qint64(12 + 20));
    const QList<Record> got = ReadRecords(Slot(dir, 5));
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].data == fresh);
}

// A file size limit makes the disk refuse the log's bytes, as a full disk does.
void DataLogTest::writeFailureStopsLogging() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CGDL90 gdl(0);
    std::string folder = dir.path().toStdString();
    gdl.SetLogPath(folder);
    gdl.OpenLogFile();
    QVERIFY(gdl.logFile);
    QVERIFY(gdl.LogError().empty());

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit returns an error instead, which is the path to be tested.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so the process can raise the limit again
    // without special rights.
    small.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Bytes big = Filler(2000);
    // The records come to 201200 bytes against a limit of 65536, so the refusal is certain to come
    // within the loop, however the writes are buffered, or at the flush at the latest.
    for (int i = 0; i < 100; ++i)
        gdl.LogData(big.data(), int(big.size()));
    gdl.FlushLogs();
    // The limit and the signal are restored before any check, because a failed check leaves the
    // function at once and later tests would inherit both. One of them writes more than 8 MiB.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    const QString error = QString::fromStdString(gdl.LogError());
    QVERIFY2(error.startsWith("cannot write " + Slot(dir, 1) + ": "), qPrintable(error));
    QVERIFY(!gdl.logFile);
    // Nothing more is written, and the log holds only whole records.
    const qint64 size = QFileInfo(Slot(dir, 1)).size();
    // With the log closed this call must do nothing; the size noted just above shows it.
    gdl.LogData(big.data(), int(big.size()));
    QCOMPARE(QFileInfo(Slot(dir, 1)).size(), size);
    QVERIFY(size <= 64 * 1024);
}

// Every free slot is taken by a folder, so the roll-over finds no log it can open: logging
// stops with the reason, and later datagrams do not try again.
void DataLogTest::rollOverIntoASlotThatCannotBeOpened() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int k = 2; k <= 40; ++k) {
        QVERIFY(QDir(dir.path()).mkdir(QString("plovex%1.log").arg(k)));
        // The file inside keeps the folder from being empty, so it can neither pass for a free
        // slot nor be removed as one.
        QVERIFY(QFile(Slot(dir, k) + "/keep").open(QIODevice::WriteOnly)); // never empty
    }
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    CGDL90 gdl(0);
    // Slot 1 is a day later than the folders, which share one time. The roll-over therefore picks
    // the lowest of them, slot 2, and the expected error can name it.
    gdl.SetLogFileTime([&](const QString& path) {
        return path == Slot(dir, 1) ? base.addDays(1) : base;
    });
    std::string folder = dir.path().toStdString();
    gdl.SetLogPath(folder);
    gdl.OpenLogFile();
    QVERIFY(gdl.logFile);
    const Bytes big = Filler(2000);
    // Capturing starts after the first log was opened, so the lines hold only the attempt made by
    // the roll-over.
    CapturedDebug debug;
    // After 4169 records the log is still under 8 MiB; the 4170th brings it to 8390040 bytes and
    // causes the roll-over.
    for (int i = 0; i < 4170; ++i)
        gdl.LogData(big.data(), int(big.size()));
    QVERIFY(!gdl.logFile);
    const QString error = QString::fromStdString(gdl.LogError());
    QVERIFY2(error.startsWith("cannot open " + Slot(dir, 2) + ": "), qPrintable(error));
    for (int i = 0; i < 100; ++i)
        gdl.LogData(big.data(), int(big.size()));
    // One line in spite of the hundred further records: a second one would mean that each datagram
    // tries the open again.
    QCOMPARE(debug.lines.filter("Log name").size(), 1);
    // The finished log is whole on the disk.
    QCOMPARE(QFileInfo(Slot(dir, 1)).size(), qint64(4170) * 2012);
}

// A wait is capped at 5 s, and a short one is saved up: 1500 alone does not sleep, two of them
// sleep 3000 together. What the clock did not cover is carried on. 2500 moves it by 2 ms and
// leaves 500, which with 1600 makes 2100; that leaves 100, which with 1999 makes 2099.
void DataLogTest::replayPacing_data() {
    QTest::addColumn<QList<int64_t>>("delays");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<QList<int64_t>>("sleeps");
    QTest::addColumn<QList<TimeMs>>("feedTimes"); // milliseconds after the start
    QTest::newRow("3 s then 4 s") << QList<int64_t>{3000000, 4000000} << false
                                  << QList<int64_t>{3000000, 4000000} << QList<TimeMs>{3000, 7000};
    // The 4 s cut off by the cap are forgotten and not owed to the next record, so both records
    // are fed at 5000.
    QTest::newRow("9 s waits 5 s") << QList<int64_t>{9000000, 0} << false << QList<int64_t>{5000000}
                                   << QList<TimeMs>{5000, 5000};
    QTest::newRow("two 1500 us records")
        << QList<int64_t>{1500, 1500} << false << QList<int64_t>{3000} << QList<TimeMs>{0, 3};
    QTest::newRow("remainders carry") << QList<int64_t>{2500, 1600, 1999} << false
                                      << QList<int64_t>{2500, 2100, 2099} << QList<TimeMs>{2, 4, 6};
    // The division comes before the cap: 30 s become 3 s. Capped first, they would be 5 s and then
    // half a second.
    QTest::newRow("fast replay divides by ten")
        << QList<int64_t>{30000000, 15} << true << QList<int64_t>{3000000}
        << QList<TimeMs>{3000, 3000};
    // A negative delay counts as none and gives no credit, so the following 2000 microseconds are
    // waited in full.
    QTest::newRow("a negative delay waits nothing")
        << QList<int64_t>{-5000000, 2000} << false << QList<int64_t>{2000} << QList<TimeMs>{0, 2};
    QTest::newRow("a huge delay is capped") << QList<int64_t>{INT64_MAX, 0} << false
                                            << QList<int64_t>{5000000} << QList<TimeMs>{5000, 5000};
}

void DataLogTest::replayPacing() {
    QFETCH(QList<int64_t>, delays);
    QFETCH(bool, fast);
    QFETCH(QList<int64_t>, sleeps);
    QFETCH(QList<TimeMs>, feedTimes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<Record> records;
    // Lengths and seeds differ from record to record, so a record that was swapped, repeated or
    // lost cannot match.
    for (int i = 0; i < delays.size(); ++i)
        records << Record{delays[i], Filler(size_t(10 + i), uint8_t(i))};
    const QString path = dir.filePath("session.log");
    QVERIFY(WriteBytes(path, LogBytes(records)));

    ReplayHarness h;
    // A target from before the replay is cleared when it starts.
    h.gdl.UpdateTarget(new GDL90Target);
    QVERIFY(h.gdl.ReplayLogFile(path.toLocal8Bit().constData()));
    // A replay counts as playing as soon as its file is open, before the loop has run.
    QVERIFY(h.gdl.IsPlayingLogFile());
    h.gdl.replayFast = fast;
    const TimeMs start = h.now;
    // The loop is called directly and not on a thread of its own. It returns at the end of the
    // log, so the checks below need no waiting.
    h.gdl.LogReadThread();

    QCOMPARE(h.sleeps, sleeps);
    QCOMPARE(h.RelativeFeedTimes(start), feedTimes);
    QCOMPARE(h.feeds.size(), records.size());
    for (int i = 0; i < records.size(); ++i)
        QVERIFY(h.feeds[i] == records[i].data);
    QVERIFY(h.gdl.targets.empty());
    QVERIFY(!h.gdl.IsPlayingLogFile());
    // No log was being written before the replay, so none may be open after it.
    QVERIFY(!h.gdl.logFile);
}

void DataLogTest::replayRecordLimits_data() {
    QTest::addColumn<QList<Record>>("records");
    QTest::addColumn<QByteArray>("tail"); // bytes after the records
    QTest::addColumn<QList<int>>("fedLengths");
    QTest::newRow("n = 2000 is played")
        << QList<Record>{{0, Filler(2000)}, {0, Filler(3)}} << QByteArray() << QList<int>{2000, 3};
    // A length above 2000 is taken as the end of usable data. The loop does not skip ahead, so the
    // good record of three bytes is not fed either.
    QTest::newRow("n = 2001 ends the replay")
        << QList<Record>{{0, Filler(5)}, {0, Filler(2001)}, {0, Filler(3)}} << QByteArray()
        << QList<int>{5};
    // A length of 0 does not end a replay, unlike a track scan; the feed is called with no bytes.
    QTest::newRow("n = 0 is passed on")
        << QList<Record>{{0, {}}, {0, Filler(4)}} << QByteArray() << QList<int>{0, 4};
    // Four bytes of FF read as a signed int are -1, which a test against the upper limit alone
    // would let through.
    QTest::newRow("a negative length ends it")
        << QList<Record>{{0, Filler(5)}, {0, {}, 0xFFFFFFFFu}, {0, Filler(3)}} << QByteArray()
        << QList<int>{5};
    // The header promises nine bytes and the file has six. The partial record is dropped and not
    // fed at its shorter length.
    QTest::newRow("a record cut short ends it")
        << QList<Record>{{0, Filler(5)}, {0, Filler(6), 9}} << QByteArray() << QList<int>{5};
    // Ten bytes are two short of a header. The length is given because the literal consists mostly
    // of zero bytes.
    QTest::newRow("a header cut short ends it")
        << QList<Record>{{0, Filler(5)}} << QByteArray("\0\0\0\0\0\0\0\0\5\0", 10) << QList<int>{5};
}

void DataLogTest::replayRecordLimits() {
    QFETCH(QList<Record>, records);
    QFETCH(QByteArray, tail);
    QFETCH(QList<int>, fedLengths);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("session.log");
    QVERIFY(WriteBytes(path, LogBytes(records) + tail));
    // No sleeps are checked here, but the harness collects the feeds and keeps the real deframer
    // out of the test.
    ReplayHarness h;
    QVERIFY(h.gdl.ReplayLogFile(path.toLocal8Bit().constData()));
    h.gdl.LogReadThread();
    QList<int> lengths;
    for (const Bytes& f : h.feeds)
        lengths << int(f.size());
    QCOMPARE(lengths, fedLengths);
}

void DataLogTest::replayFeedsTheDeframer() {
    // Frames split across records, as a datagram may end inside a frame.
    const Bytes heartbeat{0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02};
    const Bytes own = OwnshipReport(45.5, -122.6, 0x0DC);
    const Bytes stream =
        decodingtest::concat({sim::frameMessage(heartbeat), sim::frameMessage(own)});
    // Five bytes end inside the heartbeat's frame, so the deframer has to keep its state from one
    // record to the next.
    const size_t cut = 5;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("session.log");
    QVERIFY(WriteBytes(path, LogBytes({{0, Bytes(stream.begin(), stream.begin() + cut)},
                                       {1000, Bytes(stream.begin() + cut, stream.end())}})));
    // A plain receiver without a replay feed, so the records take the normal way through the
    // deframer into the queue.
    CGDL90 gdl(0);
    TimeMs now = 5000;
    gdl.SetClock([&] { return now; });
    gdl.SetSleep([&](int64_t us) { now += us / 1000; });
    QVERIFY(gdl.ReplayLogFile(path.toLocal8Bit().constData()));
    gdl.LogReadThread();
    QCOMPARE(gdl.QueuedMessageCount(), 2);
    GDL90Message m;
    gdl.GetMessage(m);
    // The queued message equals the bare one: flags and CRC are gone, and the messages come out in
    // the order of the stream.
    QVERIFY(Bytes(m.data, m.data + m.length) == heartbeat);
    gdl.GetMessage(m);
    QVERIFY(Bytes(m.data, m.data + m.length) == own);
}

void DataLogTest::replayEndsAndResumesLogging() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString replay = dir.filePath("session.log");
    QVERIFY(WriteBytes(replay, LogBytes({{0, Filler(8)}})));
    ReplayHarness h;
    std::string folder = dir.path().toStdString();
    h.gdl.SetLogPath(folder);

    // Without a log being written, none is started after the replay.
    QVERIFY(h.gdl.ReplayLogFile(replay.toLocal8Bit().constData()));
    h.gdl.LogReadThread();
    QVERIFY(!h.gdl.logFile);
    QVERIFY(!QFile::exists(Slot(dir, 1)));

    // From here on a log is being written when the replay starts, and that is what makes the
    // receiver open one again afterwards.
    h.gdl.OpenLogFile();
    const Bytes before = Filler(30);
    h.gdl.LogData(before.data(), int(before.size()));
    QVERIFY(h.gdl.ReplayLogFile(replay.toLocal8Bit().constData()));
    // While the replay owns the file, nothing is logged into it.
    h.gdl.LogData(before.data(), int(before.size()));
    h.gdl.FlushLogs();
    h.gdl.LogReadThread();
    // One record in each file proves that the second LogData call was dropped: it reached neither
    // the replayed file nor the earlier log.
    QCOMPARE(ReadRecords(replay).size(), 1);
    QCOMPARE(ReadRecords(Slot(dir, 1)).size(), 1);
    // Logging resumes in a new file.
    QVERIFY(h.gdl.logFile);
    // Slot 1 holds data, so the resumed log takes the next free number and does not append to the
    // old one.
    QCOMPARE(h.gdl.logFile->fileName(), Slot(dir, 2));
}

void DataLogTest::replayOfMissingFileFails() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CGDL90 gdl(0);
    const QString missing = dir.filePath("missing.log");
    QVERIFY(!gdl.ReplayLogFile(missing.toLocal8Bit().constData()));
    QVERIFY(!gdl.IsPlayingLogFile());
    QVERIFY(!gdl.logFile);
    // Opening for replay must not create the file, or the next attempt would find an empty log and
    // succeed.
    QVERIFY(!QFile::exists(missing));
    // The loop does nothing without a prepared replay.
    gdl.LogReadThread();
    QVERIFY(!gdl.IsPlayingLogFile());
}

// With the real clock and sleep: a replay waiting out a gap (5 s at most) is stopped by the next
// ReplayLogFile well before the gap ends, and the next replay then plays.
void DataLogTest::newReplayStopsTheRunningOne() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString slow = dir.filePath("slow.log"), quick = dir.filePath("quick.log");
    // The second record asks for 60 s, which the cap turns into 5 s. That is long enough to tell a
    // stopped wait from one that ran out.
    QVERIFY(WriteBytes(slow, LogBytes({{0, Filler(3)}, {60000000, Filler(4)}})));
    QVERIFY(WriteBytes(quick, LogBytes({{0, Filler(5)}})));
    CGDL90 gdl(0);
    QList<int> fed;
    // The feed runs on the loop's thread while this thread polls the list, so both sides take the
    // mutex.
    QMutex fedMutex;
    gdl.SetReplayFeed([&](unsigned char*, int n) {
        QMutexLocker lock(&fedMutex);
        fed << n;
    });
    QVERIFY(gdl.ReplayLogFile(slow.toLocal8Bit().constData()));
    std::unique_ptr<QThread> loop(QThread::create([&] { gdl.LogReadThread(); }));
    loop->start();
    // Once the first record has been fed, the loop goes on to the long gap, so the next
    // ReplayLogFile meets a running replay.
    QTRY_VERIFY([&] {
        QMutexLocker lock(&fedMutex);
        return fed.size() == 1;
    }());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(gdl.ReplayLogFile(quick.toLocal8Bit().constData()));
    // Half the length of the gap, which leaves room for a slow machine but still rules out that
    // the wait ran to its end.
    QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(loop->wait(5000));
    // The first loop has ended, but the second replay is prepared and not yet played, so the state
    // must still be playing. A stopped loop that cleared it on the way out would cancel its
    // successor.
    QVERIFY(gdl.IsPlayingLogFile());
    gdl.LogReadThread();
    // The record whose wait was cut short is still fed, then the stopped replay ends.
    QCOMPARE(fed, (QList<int>{3, 4, 5}));
}

// A live datagram during a replay still makes its sender known but must not be queued, or live and
// recorded traffic would mix.
void DataLogTest::liveDatagramsDroppedDuringReplay() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("session.log");
    QVERIFY(WriteBytes(path, LogBytes({{0, Filler(8)}})));
    CGDL90 gdl(0);
    gdl.OpenPort();
    QVERIFY(gdl.BoundPort() != 0);
    QUdpSocket unit;
    const Bytes frame = sim::frameMessage(Bytes{0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02});
    const QByteArray datagram(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
    // A dropped datagram leaves nothing in the queue to wait for. The peer's port is the sign that
    // it arrived, and it is known on this side because the first send binds the socket.
    const auto sendAndWait = [&] {
        unit.writeDatagram(datagram, QHostAddress::LocalHost, gdl.BoundPort());
        // Until the socket thread has taken its sender (after reading the clock); the loop then
        // drops or queues it.
        QTRY_VERIFY([&] {
            QHostAddress address;
            quint16 port = 0;
            gdl.GetPeer(address, port);
            return port != 0 && port == unit.localPort();
        }());
    };

    // The replay is only prepared, not run. That is enough for the socket thread to drop what it
    // receives, and it keeps the state fixed while the datagram travels.
    QVERIFY(gdl.ReplayLogFile(path.toLocal8Bit().constData()));
    sendAndWait();
    QCOMPARE(gdl.QueuedMessageCount(), 0);

    TimeMs now = 0;
    gdl.SetClock([&] { return now; });
    gdl.SetSleep([&](int64_t us) { now += us / 1000; });
    // Runs the replay to its end. Its record has no flag byte and so yields no message, which
    // means that the one counted below is the live datagram.
    gdl.LogReadThread();
    unit.writeDatagram(datagram, QHostAddress::LocalHost, gdl.BoundPort());
    QTRY_COMPARE(gdl.QueuedMessageCount(), 1);
}

// The limits are those of the replay but for one: a length of 0 ends the scan. The number of
// points shows how far it came.
void DataLogTest::trackScanRecordLimits_data() {
    QTest::addColumn<QList<Record>>("records");
    QTest::addColumn<int>("points");
    const Bytes a = sim::frameMessage(OwnshipReport(45.5, -122.6, 0x0DC));
    const Bytes b = sim::frameMessage(OwnshipReport(46.0, -122.0, 0x0DC));
    Bytes padded = a;
    padded.resize(2000, 0x00); // bytes after a closing flag are skipped while hunting
    QTest::newRow("two reports") << QList<Record>{{0, a}, {0, b}} << 2;
    QTest::newRow("n = 2000 is scanned") << QList<Record>{{0, padded}, {0, b}} << 2;
    QTest::newRow("n = 2001 ends the scan")
        << QList<Record>{{0, a}, {0, Filler(2001)}, {0, b}} << 1;
    QTest::newRow("n = 0 ends the scan") << QList<Record>{{0, a}, {0, {}}, {0, b}} << 1;
    // The header claims 200 bytes, more than the file still has, so the second report is not used
    // although its frame is complete.
    QTest::newRow("a record cut short ends it") << QList<Record>{{0, a}, {0, b, 200}} << 1;
}

void DataLogTest::trackScanRecordLimits() {
    QFETCH(QList<Record>, records);
    QFETCH(int, points);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("track.log");
    QVERIFY(WriteBytes(path, LogBytes(records)));
    CGDL90 gdl(0);
    DataLogPoints track;
    // The scan also succeeds when a bad record ends it early; the points found up to there are
    // kept.
    QVERIFY(CGDL90Base::GetLogPoints(gdl, path.toLocal8Bit().constData(), 0, track));
    QCOMPARE(int(track.points.size()), points);
}

// A report at 0, 0 has no position and must give neither a point nor a bound. If it did, the
// smallest latitude would be 0 and not 45.5.
void DataLogTest::trackPointsAndBounds() {
    const Bytes stream = decodingtest::concat({
        sim::frameMessage(OwnshipReport(0, 0, 0x0DC)),          // no position: no point
        sim::frameMessage(Bytes{0x14, 0x00, 0x00, 0x00, 0x01}), // not an ownship report
        sim::frameMessage(OwnshipReport(45.5, -122.6, 0x0DC)),  // 4500 ft
        sim::frameMessage(OwnshipReport(46.25, -123.0, 0x0E0)), // 4600 ft
        sim::frameMessage(OwnshipReport(45.75, -121.5, 0x0D8)), // 4400 ft
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("track.log");
    // A report is split across the two records.
    QVERIFY(WriteBytes(path, LogBytes({{0, Bytes(stream.begin(), stream.begin() + 80)},
                                       {0, Bytes(stream.begin() + 80, stream.end())}})));
    CGDL90 gdl(0);
    DataLogPoints track;
    // The bounds start the wrong way round, each at the far end of its range, so the first point
    // replaces all four and later ones can only widen them.
    track.minLatitude = 90;
    track.minLongitude = 180;
    track.maxLatitude = -90;
    track.maxLongitude = -180;
    QVERIFY(CGDL90Base::GetLogPoints(gdl, path.toLocal8Bit().constData(), 0, track));
    // The four ownship reports are all counted, including the one without a position; the message
    // with ID 0x14 is not.
    QCOMPARE(gdl.ownshipUpdateCount, uint64_t(4));

    // One unit of the transmitted angle. Rounding costs at most half of it, so a decoder that is
    // off by more than a unit fails.
    const double tolerance = 180.0 / (1 << 23);
    const double expected[][3] = {
        {45.5, -122.6, 4500}, {46.25, -123.0, 4600}, {45.75, -121.5, 4400}};
    // The points keep the order of the log, so they can be compared with the table by index.
    QCOMPARE(int(track.points.size()), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(qAbs(track.points[size_t(i)].latitude - expected[i][0]) < tolerance);
        QVERIFY(qAbs(track.points[size_t(i)].longitude - expected[i][1]) < tolerance);
        QCOMPARE(track.points[size_t(i)].altitude, int32_t(expected[i][2]));
    }
    // The four bounds come from three different points: the first has the smallest latitude, the
    // second the largest latitude and the smallest longitude, the third the largest longitude.
    // Taking them from one point would fail.
    QVERIFY(qAbs(track.minLatitude - 45.5) < tolerance);
    QVERIFY(qAbs(track.maxLatitude - 46.25) < tolerance);
    QVERIFY(qAbs(track.minLongitude - -123.0) < tolerance);
    QVERIFY(qAbs(track.maxLongitude - -121.5) < tolerance);

    DataLogPoints none;
    QVERIFY(!CGDL90Base::GetLogPoints(gdl, dir.filePath("missing.log").toLocal8Bit().constData(), 0,
                                      none));
}

// These functions have the names and the argument order of the Win32 calls but work on a FILE
// pointer. The last argument is null throughout.
void DataLogTest::fileHandleHelpers() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = dir.filePath("raw.bin").toLocal8Bit();
    FILE* out = std::fopen(path.constData(), "wb");
    QVERIFY(out);
    // Starts at 99 so that a call which does not set the count is noticed.
    unsigned long done = 99;
    QVERIFY(WriteFile(out, "abcdef", 6, &done, nullptr));
    QCOMPARE(done, 6ul);
    QVERIFY(CloseHandle(out));

    FILE* in = std::fopen(path.constData(), "rb");
    QVERIFY(in);
    char buffer[8] = {};
    QVERIFY(ReadFile(in, buffer, 4, &done, nullptr));
    QCOMPARE(done, 4ul);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("abcd"));
    // Two bytes are left: a read of four is not whole.
    QVERIFY(!ReadFile(in, buffer, 4, &done, nullptr));
    // The count is of whole blocks, not of bytes: the two bytes that were left are not reported,
    // and the call returns false.
    QCOMPARE(done, 0ul);
    QVERIFY(CloseHandle(in));
}

QTEST_GUILESS_MAIN(DataLogTest)
#include "tst_datalog.moc"
