// The receiver's framing: the CRC table, the de-framer's edge cases as one table, the message pool
// running dry and filling again, and single passes of the decode loop.
#include "gdl90base.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {
using Chunks = QList<QByteArray>;
using Messages = QList<QByteArray>;

// The eleven bytes of a whole heartbeat: flag, seven message bytes, the CRC 0x8BB3 sent low byte
// first as B3 8B, flag. None of the inner bytes is 7E or 7D, so nothing in it is escaped.
const QByteArray kHeartbeatFrame = QByteArray::fromHex("7E008141DBD00802B38B7E");
const QByteArray kHeartbeat = QByteArray::fromHex("008141DBD00802");

// The CRC computed one bit at a time: after each byte the register is shifted eight times
// through the polynomial, then the byte is added.
uint16_t BitwiseCrc(const QByteArray& bytes) {
    // Because a byte is added after the shifts, the last byte of a message enters the result
    // unshifted: a one-byte message has itself as its CRC. The mask keeps the wider unsigned
    // register at 16 bits.
    unsigned crc = 0;
    for (char c : bytes) {
        for (int bit = 0; bit < 8; ++bit)
            crc = ((crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1)) & 0xFFFF;
        crc ^= uint8_t(c);
    }
    return uint16_t(crc);
}

QByteArray WithCrc(const QByteArray& message) {
    QByteArray copy = message;
    // The CRC covers the message alone, so it is computed before anything is appended. It is then
    // sent low byte first: 0x8BB3 becomes B3 8B.
    const uint16_t crc = CrcCompute(reinterpret_cast<unsigned char*>(copy.data()), copy.size());
    copy.append(char(crc & 0xFF));
    copy.append(char(crc >> 8));
    return copy;
}

// Flag and escape bytes are sent as 7D and the byte with bit 0x20 flipped: 7E becomes 7D 5E, 7D
// becomes 7D 5D. Frame() calls this after WithCrc(), so a CRC byte that happens to be 7E or 7D is
// escaped too.
QByteArray Escape(const QByteArray& bytes) {
    QByteArray out;
    for (char c : bytes) {
        if (c == '\x7E' || c == '\x7D') {
            out.append('\x7D');
            out.append(char(c ^ 0x20));
        } else {
            out.append(c);
        }
    }
    return out;
}

// One message framed as the unit sends it: flag, escaped message and CRC, flag.
QByteArray Frame(const QByteArray& message) {
    return '\x7E' + Escape(WithCrc(message)) + '\x7E';
}

// A message of `size` bytes with no flag or escape byte in it.
QByteArray Filler(int size) {
    // The bytes count up from 0 and start again at 0x70, so the highest is 0x6F, below both 7D and
    // 7E. Raw and escaped lengths are therefore equal, which the size limit rows rely on.
    QByteArray m(size, '\0');
    for (int i = 0; i < size; ++i)
        m[i] = char(i % 0x70);
    return m;
}

// Takes one datagram. The parameter is a copy because ParseBuffer wants a mutable pointer; the
// caller's bytes, often shared with the expected values, stay as they were.
void Feed(CGDL90Base& gdl, QByteArray bytes) {
    gdl.ParseBuffer(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

// Empties the queue, oldest message first, which also gives the buffers back to the pool. Each
// message is copied out because m is reused on the next turn.
Messages Drain(CGDL90Base& gdl) {
    Messages out;
    GDL90Message m;
    while (gdl.HasMessage()) {
        gdl.GetMessage(m);
        out << QByteArray(reinterpret_cast<const char*>(m.data), m.length);
    }
    return out;
}

// Counts in everything written to the file so far: the flush makes buffered output readable and
// the rewind starts from the top. The newline in the pattern means only text that ends its line is
// counted.
int CountLines(FILE* f, const QByteArray& line) {
    std::fflush(f);
    std::rewind(f);
    QByteArray all;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        all.append(buf, int(n));
    return all.count(line + '\n');
}

// Lets a feeder blocked on the empty pool go when a test ends early, so its thread can be joined.
struct FeederGuard {
    // Must be declared after the thread it guards, so that it is destroyed first: destroying a
    // std::thread that is still joinable ends the whole program, and a failing QVERIFY or QCOMPARE
    // returns from the test at once.
    CGDL90Base& gdl;
    std::thread& feeder;
    ~FeederGuard() {
        if (!feeder.joinable())
            return;
        // Either the stop request or the buffer freed by GetMessage lets the feeder out of its
        // wait; without one of them the join would hang.
        gdl.stopRequest = true;
        GDL90Message m;
        gdl.GetMessage(m);
        feeder.join();
    }
};

// Deleter for a unique_ptr holding a std::tmpfile(), which is removed from disk when it is closed.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Queues 3000 copies of a short message in one go.
void FillPool(CGDL90Base& gdl) {
    // There is exactly one frame for each buffer in the pool, so this returns without a wait or a
    // drop and leaves no buffer free. The next complete frame is the first to find the pool empty.
    const QByteArray one = Frame(QByteArray::fromHex("C801"));
    QByteArray all;
    for (int i = 0; i < kMessagePoolSize; ++i)
        all += one;
    Feed(gdl, all);
}
} // namespace

class FramingTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these slots in the order declared, crc() with its CrcInit() first. A slot
    // ending in _data is not a test itself but supplies the rows for the one it is named after.
    void crc();
    void fastCrc_data();
    void fastCrc();
    void deframer_data();
    void deframer();
    void poolExhaustedWaitsForBuffer();
    void poolExhaustedStopRequestDrops();
    void poolExhaustedOnTheReadersThread_data();
    void poolExhaustedOnTheReadersThread();
    void decodeStepSilent();
    void decodeStepBatches();
};

void FramingTest::crc() {
    CrcInit();
    unsigned char none[1] = {0x55};
    QCOMPARE(CrcCompute(none, 0), uint16_t(0));
    // Entry n is what n in the register's top byte becomes after eight shifts. For 1 that is
    // 0x0100: seven shifts bring it to 0x8000, and the eighth pushes the bit out and leaves the
    // polynomial, 0x1021.
    QCOMPARE(crc16Table[0], uint16_t(0));
    QCOMPARE(crc16Table[1], uint16_t(0x1021));
    // FF enters unshifted, the first 00 moves it up to FF00, and the second 00 puts it through the
    // polynomial, which gives table entry 255.
    QCOMPARE(crc16Table[255], BitwiseCrc(QByteArray::fromHex("FF0000")));
    // The published heartbeat vector and an independent bitwise CRC over varied data.
    QByteArray hb = kHeartbeat;
    QCOMPARE(CrcCompute(reinterpret_cast<unsigned char*>(hb.data()), hb.size()), uint16_t(0x8BB3));
    QByteArray varied;
    // As 131 is odd, the sequence 7, 138, 13, ... goes through all 256 byte values before it
    // repeats.
    for (int i = 0; i < 600; ++i)
        varied.append(char((i * 131 + 7) & 0xFF));
    QCOMPARE(CrcCompute(reinterpret_cast<unsigned char*>(varied.data()), varied.size()),
             BitwiseCrc(varied));
}

void FramingTest::fastCrc_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray varied;
    for (int i = 0; i < 600; ++i)
        varied.append(char((i * 131 + 7) & 0xFF));
    // A single set bit followed by zeros: the result depends solely on how that bit is carried
    // through the rest of the message, however long it is.
    QByteArray firstBit(600, '\0');
    firstBit[0] = '\x80';
    QTest::newRow("varied") << varied;
    QTest::newRow("all ones") << QByteArray(600, '\xFF');
    QTest::newRow("top bit of the first byte") << firstBit;
}

// The eight-byte and block steps agree with the bitwise CRC at every length, whatever part of
// a block or step the message ends in.
void FramingTest::fastCrc() {
    QFETCH(QByteArray, bytes);
    // Every prefix from the empty one to all 600 bytes is tried. The first mismatch ends the row
    // and names the length, which tells which step is at fault.
    for (int n = 0; n <= bytes.size(); ++n) {
        const QByteArray head = bytes.left(n);
        const uint16_t fast =
            CrcComputeFast(reinterpret_cast<const unsigned char*>(head.constData()), size_t(n));
        if (fast != BitwiseCrc(head))
            QFAIL(qPrintable(QString("length %1: %2, not %3")
                                 .arg(n)
                                 .arg(fast, 4, 16, QChar('0'))
                                 .arg(BitwiseCrc(head), 4, 16, QChar('0'))));
    }
}

// The last two columns tell failures apart: a frame that ends with a bad CRC writes a console line
// and is not counted as dropped, while one that overflows is counted and writes no such line.
void FramingTest::deframer_data() {
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Messages>("expected");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("crcLines");

    // Checks the helpers against the known frame before the other rows are built with them.
    QCOMPARE(Frame(kHeartbeat), kHeartbeatFrame);
    QTest::newRow("heartbeat") << Chunks{kHeartbeatFrame} << Messages{kHeartbeat} << 0 << 0;
    // Eleven bytes give ten cuts, with neither part empty. The state of the de-framer has to last
    // from one ParseBuffer call to the next.
    for (int i = 1; i < kHeartbeatFrame.size(); ++i)
        QTest::addRow("heartbeat split at %d", i)
            << Chunks{kHeartbeatFrame.left(i), kHeartbeatFrame.mid(i)} << Messages{kHeartbeat} << 0
            << 0;
    QTest::newRow("repeated opening flags")
        << Chunks{"\x7E\x7E" + kHeartbeatFrame} << Messages{kHeartbeat} << 0 << 0;
    // The 7D right before the flag must not act as an escape: outside a frame it is discarded like
    // other bytes, and the flag still opens the frame.
    QTest::newRow("leading bytes discarded")
        << Chunks{"\x01\x02\x7D" + kHeartbeatFrame} << Messages{kHeartbeat} << 0 << 0;

    const QByteArray flagAndEscape = QByteArray::fromHex("147E7D0A");
    QVERIFY(Frame(flagAndEscape).contains(QByteArray::fromHex("7D5E7D5D")));
    QTest::newRow("escapes 7D 5E and 7D 5D")
        << Chunks{Frame(flagAndEscape)} << Messages{flagAndEscape} << 0 << 0;
    // After 7D the byte 7E is not taken as a flag but has bit 0x20 flipped like any other, giving
    // 5E. The frame thus reads 14 5E 0A, and its CRC is computed for that.
    const QByteArray withCaret = QByteArray::fromHex("145E0A");
    QTest::newRow("flag after escape is data")
        << Chunks{"\x7E\x14\x7D\x7E\x0A" + Escape(WithCrc(withCaret).right(2)) + "\x7E"}
        << Messages{withCaret} << 0 << 0;
    const QByteArray escaped = Frame(flagAndEscape);
    // The first datagram ends just after the first 7D, so the 5E that begins the second still has
    // to be turned into 7E.
    const int cut = escaped.indexOf('\x7D') + 1;
    QTest::newRow("escape ends a datagram")
        << Chunks{escaped.left(cut), escaped.mid(cut)} << Messages{flagAndEscape} << 0 << 0;

    // The flag that closes a does not also open the next frame, so b's bytes lie outside any frame
    // and are discarded.
    const QByteArray a = QByteArray::fromHex("0A01"), b = QByteArray::fromHex("0B02");
    QTest::newRow("frames sharing a flag give the first")
        << Chunks{Frame(a) + Escape(WithCrc(b)) + '\x7E'} << Messages{a} << 0 << 0;

    // Bytes 8 and 9 are the CRC, here sent high byte first.
    QByteArray swapped = kHeartbeatFrame;
    swapped[8] = kHeartbeatFrame[9];
    swapped[9] = kHeartbeatFrame[8];
    QTest::newRow("swapped CRC") << Chunks{swapped} << Messages{} << 0 << 1;
    QTest::newRow("CRC mismatch then good frame")
        << Chunks{swapped + kHeartbeatFrame} << Messages{kHeartbeat} << 0 << 1;

    // Sizes count the message and its two CRC bytes: 509 + 2 = 511 is accepted, 510 + 2 = 512 is
    // rejected when its flag arrives, even though its CRC is right.
    QTest::newRow("511-byte frame")
        << Chunks{Frame(Filler(509))} << Messages{Filler(509)} << 0 << 0;
    QTest::newRow("512-byte frame") << Chunks{Frame(Filler(510))} << Messages{} << 0 << 1;
    // The 509 bytes take 1018 on the wire but are 511 with the CRC once unescaped, so they pass.
    QTest::newRow("escapes do not count toward the size")
        << Chunks{Frame(QByteArray(509, '\x7D'))} << Messages{QByteArray(509, '\x7D')} << 0 << 0;

    // At 1510 bytes the frame is still open and its flag ends it as a bad one. One byte more
    // abandons it at once, and all that follows is skipped until the next flag, also in a later
    // datagram.
    QTest::newRow("1510 bytes then flag")
        << Chunks{'\x7E' + Filler(1510) + '\x7E'} << Messages{} << 0 << 1;
    QTest::newRow("1511 bytes without a flag, then hunting")
        << Chunks{'\x7E' + Filler(1511) + "\x01\x02", "\x03" + kHeartbeatFrame}
        << Messages{kHeartbeat} << 1 << 0;
    // The length carries over: 1000 + 600 passes 1510 within the second datagram, whose remaining
    // filler is skipped up to the heartbeat's opening flag.
    QTest::newRow("overflow across datagrams")
        << Chunks{'\x7E' + Filler(1000), Filler(600) + kHeartbeatFrame} << Messages{kHeartbeat} << 1
        << 0;

    // Every length around the CRC's eight-byte steps, and a flipped bit anywhere in one frame.
    QByteArray varied;
    for (int i = 0; i < 40; ++i)
        varied.append(char((i * 131 + 7) & 0xFF));
    for (int size = 1; size <= 40; ++size)
        QTest::addRow("varied %d-byte message", size)
            << Chunks{Frame(varied.left(size))} << Messages{varied.left(size)} << 0 << 0;
    const QByteArray good = Frame(varied.left(27));
    // The first and last bytes are left out, being the flags. A flip of 0x04 would turn 7A into
    // 7E, for example, hence the check below.
    for (int at = 1; at < good.size() - 1; at += 3) {
        QByteArray bad = good;
        bad[at] = char(bad[at] ^ 0x04);
        // Making or unmaking a flag or an escape would change the framing, not just the data.
        if (QByteArray("\x7E\x7D").contains(good[at]) || QByteArray("\x7E\x7D").contains(bad[at]))
            continue;
        QTest::addRow("bit flipped at byte %d", at) << Chunks{bad} << Messages{} << 0 << 1;
    }

    // Frames too short for a CRC and at least one message byte vanish without a message, a drop or
    // a console line. Three bytes, a one-byte message and its CRC, are the least that is
    // delivered.
    QTest::newRow("empty frame") << Chunks{"\x7E\x7E"} << Messages{} << 0 << 0;
    QTest::newRow("2-byte frame") << Chunks{"\x7E\x01\x02\x7E"} << Messages{} << 0 << 0;
    QTest::newRow("3-byte frame") << Chunks{Frame("\x05")} << Messages{"\x05"} << 0 << 0;
}

void FramingTest::deframer() {
    QFETCH(Chunks, chunks);
    QFETCH(Messages, expected);
    QFETCH(int, dropped);
    QFETCH(int, crcLines);

    // Declared before the receiver, so the file is still open for as long as the receiver exists.
    std::unique_ptr<FILE, FileCloser> console(std::tmpfile());
    QVERIFY(console);
    CGDL90 gdl(0);
    gdl.SetConsole(console.get());
    for (const QByteArray& c : chunks)
        Feed(gdl, c);
    QCOMPARE(Drain(gdl), expected);
    QCOMPARE(int(gdl.droppedFrames), dropped);
    QCOMPARE(CountLines(console.get(), "Mismatched CRC"), crcLines);
    // Checked after Drain(), since queued messages hold buffers. Rejected and overflowing frames
    // must not keep one either, or the pool would shrink with each bad frame.
    QCOMPARE(gdl.FreeBufferCount(), kMessagePoolSize);
}

void FramingTest::poolExhaustedWaitsForBuffer() {
    CGDL90 gdl(0);
    FillPool(gdl);
    QCOMPARE(gdl.QueuedMessageCount(), kMessagePoolSize);
    QCOMPARE(gdl.FreeBufferCount(), 0);
    QCOMPARE(int(gdl.droppedFrames), 0);

    const QByteArray last = QByteArray::fromHex("C8FF");
    std::atomic<bool> done{false};
    // Fed from a second thread, because the wait blocks ParseBuffer until this thread takes a
    // message. The flag is set after Feed() returns, so while it is false the feeder is still
    // inside.
    std::thread feeder([&] {
        Feed(gdl, Frame(last));
        done = true;
    });
    FeederGuard guard{gdl, feeder};
    QTRY_COMPARE(int(gdl.poolWaits), 1);
    QVERIFY(!done);
    GDL90Message m;
    // Taking one message frees the one buffer the feeder is waiting for.
    gdl.GetMessage(m);
    QTRY_VERIFY(done);
    feeder.join();

    // It waited and was then queued: nothing was dropped.
    QCOMPARE(int(gdl.poolWaits), 1);
    QCOMPARE(int(gdl.droppedFrames), 0);
    const Messages all = Drain(gdl);
    // One message was taken and one added, so the queue is full again, with the late message at
    // its end.
    QCOMPARE(all.size(), kMessagePoolSize);
    QCOMPARE(all.last(), last);
    QCOMPARE(gdl.FreeBufferCount(), kMessagePoolSize);
}

void FramingTest::poolExhaustedStopRequestDrops() {
    CGDL90 gdl(0);
    FillPool(gdl);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        Feed(gdl, Frame(QByteArray::fromHex("C8FF")));
        done = true;
    });
    FeederGuard guard{gdl, feeder};
    QTRY_COMPARE(int(gdl.poolWaits), 1);
    // Waiting alone loses nothing; the frame counts as dropped only once the wait is given up.
    QCOMPARE(int(gdl.droppedFrames), 0);
    gdl.stopRequest = true;
    QTRY_VERIFY(done);
    feeder.join();
    // Cleared only after the join, so the feeder cannot miss the request.
    gdl.stopRequest = false;
    QCOMPARE(int(gdl.droppedFrames), 1);

    QCOMPARE(gdl.QueuedMessageCount(), kMessagePoolSize);
    QCOMPARE(gdl.FreeBufferCount(), 0);
    const Messages all = Drain(gdl);
    // The last message is still one from FillPool(): the dropped C8FF never reached the queue, and
    // what was queued before it is untouched.
    QCOMPARE(all.last(), QByteArray::fromHex("C801"));
    QCOMPARE(gdl.FreeBufferCount(), kMessagePoolSize);
}

void FramingTest::poolExhaustedOnTheReadersThread_data() {
    QTest::addColumn<bool>("handler");
    QTest::newRow("no handler: the frames beyond the pool are dropped") << false;
    QTest::newRow("a handler decodes the queue as it fills") << true;
}

// One datagram with more frames than the pool holds, fed on the thread that reads the queue:
// the de-framer cannot wait for itself.
void FramingTest::poolExhaustedOnTheReadersThread() {
    QFETCH(bool, handler);
    CGDL90 gdl(0);
    Messages handled;
    // Called from inside Feed() when no buffer is free. Draining there returns the buffers, so
    // parsing goes on with the same datagram.
    if (handler)
        gdl.SetPoolFullHandler([&] { handled += Drain(gdl); });
    QByteArray all;
    // The second byte numbers the frames, modulo 100. Without a handler the newest five are lost:
    // had the oldest been dropped instead, the first message would carry 5, not 0.
    for (int i = 0; i < kMessagePoolSize + 5; ++i)
        all += Frame(QByteArray::fromHex("C8") + char(i % 100));
    Feed(gdl, all);
    // Picks up what is left in the queue: the frames after the handler's last run, or all those
    // kept when there is no handler.
    handled += Drain(gdl);
    QCOMPARE(int(gdl.droppedFrames), handler ? 0 : 5);
    QCOMPARE(handled.size(), kMessagePoolSize + (handler ? 5 : 0));
    for (int i = 0; i < handled.size(); ++i)
        QCOMPARE(handled[i].at(1), char(i % 100)); // in their order
    QCOMPARE(gdl.FreeBufferCount(), kMessagePoolSize);
}

// A step that finds the queue empty reports the AHRS as not alive and sets filterStatus to 255.
// Starting from 3 makes that change visible.
void FramingTest::decodeStepSilent() {
    CGDL90 gdl(0);
    gdl.filterStatus = 3;
    QSignalSpy spy(&gdl, &CGDL90Base::AHRSAliveChanged);
    QVERIFY(gdl.ProcessMessageStep(0));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QCOMPARE(int(gdl.filterStatus), 255);
    QCOMPARE(int(gdl.messageCount), 0);
}

void FramingTest::decodeStepBatches() {
    CGDL90 gdl(0);
    QByteArray stream;
    // Message i is i + 1 bytes long, so the lengths tell the order.
    for (int i = 0; i < 45; ++i)
        stream += Frame(QByteArray::fromHex("C8") + QByteArray(i, char(i)));
    Feed(gdl, stream);
    QCOMPARE(gdl.QueuedMessageCount(), 45);

    gdl.filterStatus = 3;
    QSignalSpy spy(&gdl, &CGDL90Base::AHRSAliveChanged);
    // A step decodes at most 20 messages, so 45 take three: 20, 20 and 5.
    const int expectedCount[] = {20, 40, 45};
    for (int step = 0; step < 3; ++step) {
        QVERIFY(gdl.ProcessMessageStep(0));
        QCOMPARE(int(gdl.messageCount), expectedCount[step]);
        // Each decoded message gives its buffer back within the step: with 3000 buffers, 2955 are
        // free after Feed() and 2975 after the first step.
        QCOMPARE(gdl.FreeBufferCount(), kMessagePoolSize - 45 + expectedCount[step]);
        // The oldest messages went first: the queue now starts where the decoded run stopped.
        if (gdl.QueuedMessageCount() > 0)
            QCOMPARE(gdl.messageQueue.first()->length, expectedCount[step] + 1);
    }
    // Every step had something to decode, so none took the silent path that decodeStepSilent()
    // tests.
    QCOMPARE(spy.count(), 0);
    QCOMPARE(int(gdl.filterStatus), 3);
    QCOMPARE(gdl.FreeBufferCount(), kMessagePoolSize);
    QCOMPARE(gdl.QueuedMessageCount(), 0);
}

QTEST_GUILESS_MAIN(FramingTest)
#include "tst_framing.moc"
