// The simulated unit's boot image and flash, driven directly on the injected time: the boot
// switch with its order and spacing, erases and writes into erased flash only, the return to the
// application after the closing word, the fault options, and the dump.
#include "cobs.h"
#include "simtestutil.h"

#include <QtTest>

using simtest::Harness;
using simtest::MsgKind;

namespace {

struct FlashHarness : Harness {
    explicit FlashHarness(const sim::SimConfig& c) : Harness(c) { tick(0); }

    // Sends one command at time t (the unit's clock) and returns whether it was acknowledged.
    bool send(qint64 t, int id, const QVector<qint32>& args) {
        tick(t);
        unsigned char frame[kCommandFrameBufferSize];
        const std::size_t n =
            FrameCommand(unsigned(id), sequence, args.constData(), unsigned(args.size()), frame);
        const int before = datagrams.size();
        unit.handleIncoming(QByteArray(reinterpret_cast<const char*>(frame), int(n)),
                            QHostAddress::LocalHost, 43211);
        lastSequence = sequence;
        ++sequence;
        for (int i = before; i < datagrams.size(); ++i) {
            const simtest::Unframed u = simtest::unframe(datagrams[i]);
            if (u.crcOk && simtest::kindOf(u.message) == MsgKind::AhrsStatus &&
                uint8_t(u.message[2]) == lastSequence)
                return true;
        }
        return false;
    }
    // The same frame again, as the sender's next attempt.
    bool retry(qint64 t, int id, const QVector<qint32>& args) {
        --sequence;
        return send(t, id, args);
    }
    // Byte 3 of the last AHRS status sent: 0 while the boot image runs.
    int image() const {
        const QList<QByteArray> status = messages(MsgKind::AhrsStatus);
        return status.isEmpty() ? -1 : int(uint8_t(status.last()[3]));
    }
    int imageNow() {
        tick(nowMs + 1000);
        return image();
    }
    uint8_t sequence = 1;
    uint8_t lastSequence = 0;
};

sim::SimConfig Config(bool startInBoot) {
    sim::SimConfig c = simtest::configWith(10, sim::Scenario::Level);
    c.startInBoot = startInBoot;
    return c;
}

constexpr qint32 kSector3 = 0x18, kSector4 = 0x20, kSector6 = 0x30;
constexpr qint32 kImageStart = 0x08010000;
constexpr qint32 kValidWord = 0x0800C000;

} // namespace

class SimFlashTest : public QObject {
    Q_OBJECT
private slots:
    // Commands at given times (ms); the image the unit then runs.
    void bootSwitch_data() {
        QTest::addColumn<QVector<int>>("ids");
        QTest::addColumn<QVector<int>>("times");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("image");
        QTest::newRow("2 14 15 14, 1.5 s apart")
            << QVector<int>{2, 14, 15, 14} << QVector<int>{100, 1600, 3100, 4600} << false << 0;
        QTest::newRow("1 s apart is enough")
            << QVector<int>{2, 14, 15, 14} << QVector<int>{100, 1100, 2100, 3100} << false << 0;
        QTest::newRow("one step too fast")
            << QVector<int>{2, 14, 15, 14} << QVector<int>{100, 1600, 2000, 3500} << false << 1;
        QTest::newRow("out of order")
            << QVector<int>{2, 15, 14, 14} << QVector<int>{100, 1600, 3100, 4600} << false << 1;
        QTest::newRow("a new start after a broken one")
            << QVector<int>{2, 2, 14, 15, 14} << QVector<int>{100, 300, 1800, 3300, 4800} << false
            << 0;
        QTest::newRow("a unit that refuses")
            << QVector<int>{2, 14, 15, 14} << QVector<int>{100, 1600, 3100, 4600} << true << 1;
    }
    void bootSwitch() {
        QFETCH(QVector<int>, ids);
        QFETCH(QVector<int>, times);
        QFETCH(bool, refuse);
        sim::SimConfig c = Config(false);
        c.refuseBoot = refuse;
        FlashHarness h(c);
        QCOMPARE(h.imageNow(), 1);
        for (int i = 0; i < ids.size(); ++i)
            QVERIFY(h.send(times[i], ids[i], {0}));
        QTEST(h.image(), "image");
    }

    // What the flash takes and refuses; a refusal is not acknowledged.
    void flashCommands_data() {
        QTest::addColumn<bool>("inBoot");
        QTest::addColumn<int>("id");
        QTest::addColumn<QVector<qint32>>("args");
        QTest::addColumn<bool>("acknowledged");
        QTest::newRow("write into erased sector 4")
            << true << 13 << QVector<qint32>{kImageStart, 2, 0x04030201, 0x08070605} << true;
        QTest::newRow("write into sector 6, not erased")
            << true << 13 << QVector<qint32>{0x08040000, 1, 1} << false;
        QTest::newRow("a word that runs into sector 5")
            << true << 13 << QVector<qint32>{0x0801FFFE, 1, 1} << false;
        QTest::newRow("write outside the flash")
            << true << 13 << QVector<qint32>{0x20000000, 1, 1} << false;
        QTest::newRow("erase the boot image") << true << 12 << QVector<qint32>{0x00} << false;
        QTest::newRow("erase an unknown code") << true << 12 << QVector<qint32>{0x21} << false;
        QTest::newRow("erase in the application")
            << false << 12 << QVector<qint32>{kSector4} << false;
        QTest::newRow("write in the application")
            << false << 13 << QVector<qint32>{kImageStart, 1, 1} << false;
    }
    void flashCommands() {
        QFETCH(bool, inBoot);
        QFETCH(int, id);
        QFETCH(QVector<qint32>, args);
        QFETCH(bool, acknowledged);
        FlashHarness h(Config(inBoot));
        if (inBoot)
            QVERIFY(h.send(10, 12, {kSector4}));
        const quint64 rejected = h.unit.stats().commandsRejected;
        QCOMPARE(h.send(20, id, args), acknowledged);
        QCOMPARE(h.unit.stats().commandsRejected, rejected + (acknowledged ? 0 : 1));
        if (acknowledged && id == 13)
            QCOMPARE(int(h.unit.flash().written().size()), 4 * args[1]);
    }

    // Each byte is written once; a second write needs a fresh erase.
    void writesOnlyErasedBytes() {
        FlashHarness h(Config(true));
        QVERIFY(h.send(10, 12, {kSector4}));
        QVERIFY(h.send(20, 13, {kImageStart, 1, 0x11223344}));
        QVERIFY(!h.send(30, 13, {kImageStart + 2, 1, 0}));
        // The retry of an acknowledged write is acknowledged and not applied again.
        QVERIFY(h.retry(40, 13, {kImageStart + 2, 1, 0}) == false);
        QVERIFY(h.send(50, 13, {kImageStart + 4, 1, 0x55}));
        QVERIFY(h.retry(60, 13, {kImageStart + 4, 1, 0x55}));
        QVERIFY(h.send(70, 12, {kSector4}));
        QVERIFY(h.unit.flash().written().empty());
        QVERIFY(h.send(80, 13, {kImageStart, 1, 7}));
    }

    // Command 15 in the boot image starts the application only when the closing word is 2.
    void closingWord_data() {
        QTest::addColumn<qint32>("word");
        QTest::addColumn<bool>("eraseSector3");
        QTest::addColumn<int>("image");
        QTest::newRow("closing word 2") << qint32(2) << true << 1;
        QTest::newRow("another value") << qint32(3) << true << 0;
        QTest::newRow("sector 3 erased, no word") << qint32(-1) << true << 0;
        QTest::newRow("nothing erased since the failed upgrade") << qint32(-1) << false << 0;
    }
    void closingWord() {
        QFETCH(qint32, word);
        QFETCH(bool, eraseSector3);
        FlashHarness h(Config(true));
        if (eraseSector3)
            QVERIFY(h.send(10, 12, {kSector3}));
        if (word >= 0)
            QVERIFY(h.send(20, 13, {kValidWord, 1, word}));
        QVERIFY(h.send(30, 15, {kValidWord}));
        QTEST(h.image(), "image");
    }

    // A whole small upgrade from the application: switch, erase, write, close, back again.
    void upgradeRoundTrip() {
        FlashHarness h(Config(false));
        qint64 t = 100;
        for (int id : {2, 14, 15, 14}) {
            QVERIFY(h.send(t, id, {0}));
            t += 1500;
        }
        QCOMPARE(h.imageNow(), 0);
        for (qint32 code : {kSector3, kSector4, kSector6})
            QVERIFY(h.send(t += 10, 12, {code}));
        QVERIFY(h.send(t += 10, 13, {kImageStart, 2, 0x44332211, 0x00006655}));
        QVERIFY(h.send(t += 10, 13, {0x08040000, 1, int(0xDDCCBBAA)}));
        QVERIFY(h.send(t += 10, 13, {kValidWord, 1, 2}));
        QVERIFY(h.send(t += 10, 15, {kValidWord}));
        QCOMPARE(h.image(), 1);
        QCOMPARE(QString::fromStdString(h.unit.flash().dumpHex()),
                 QString(":020000040800F2\n:04C00000020000003A\n:020000040801F1\n"
                         ":08000000112233445566000093\n:020000040804EE\n:04000000AABBCCDDEE\n"
                         ":00000001FF\n"));
    }

    // A restart keeps the flash: the unit comes back in its application only when the flash
    // holds a whole one, and what was written stays written.
    void restartKeepsTheFlash_data() {
        QTest::addColumn<bool>("startInBoot");
        QTest::addColumn<QVector<int>>("steps"); // 0 switch to boot, 3 erase sector 3, 2 close
        QTest::addColumn<int>("image");
        QTest::newRow("in the application") << false << QVector<int>{} << 1;
        QTest::newRow("switched, nothing erased") << false << QVector<int>{0} << 1;
        QTest::newRow("sector 3 erased") << false << QVector<int>{0, 3} << 0;
        QTest::newRow("closing word written") << false << QVector<int>{0, 3, 2} << 1;
        QTest::newRow("left in its boot image") << true << QVector<int>{} << 0;
        QTest::newRow("left in its boot image, closed") << true << QVector<int>{3, 2} << 1;
    }
    void restartKeepsTheFlash() {
        QFETCH(bool, startInBoot);
        QFETCH(QVector<int>, steps);
        FlashHarness h(Config(startInBoot));
        qint64 t = 100;
        for (int step : steps) {
            if (step == 0) {
                for (int id : {2, 14, 15, 14})
                    QVERIFY(h.send(t += 1500, id, {0}));
                QCOMPARE(h.imageNow(), 0);
            } else if (step == 3) {
                QVERIFY(h.send(t += 10, 12, {kSector3}));
                QVERIFY(h.send(t += 10, 12, {kSector4}));
                QVERIFY(h.send(t += 10, 13, {kImageStart, 1, 0x11223344}));
            } else {
                QVERIFY(h.send(t += 10, 13, {kValidWord, 1, 2}));
            }
        }
        const auto written = h.unit.flash().written();
        h.unit.restart();
        h.tick(0);
        QTEST(h.imageNow(), "image");
        QVERIFY(h.unit.flash().written() == written);
    }

    // After the n-th write the unit acknowledges nothing until the stall is over.
    void stall() {
        sim::SimConfig c = Config(true);
        c.stallAfterWrites = 2;
        c.stallMs = 3000;
        FlashHarness h(c);
        QVERIFY(h.send(10, 12, {kSector4}));
        QVERIFY(h.send(20, 13, {kImageStart, 1, 1}));
        QVERIFY(h.send(30, 13, {kImageStart + 4, 1, 2}));
        QVERIFY(!h.send(40, 13, {kImageStart + 8, 1, 3}));
        QVERIFY(!h.retry(3000, 13, {kImageStart + 8, 1, 3}));
        QCOMPARE(int(h.unit.flash().written().size()), 8);
        QVERIFY(h.retry(3030, 13, {kImageStart + 8, 1, 3}));
        QCOMPARE(int(h.unit.flash().written().size()), 12);
        QCOMPARE(h.image(), 0);
    }

    // The n-th write is carried out, its acknowledgement lost; the retry is acknowledged.
    void lostAcknowledgement() {
        sim::SimConfig c = Config(true);
        c.loseWriteAck = 1;
        FlashHarness h(c);
        QVERIFY(h.send(10, 12, {kSector4}));
        QVERIFY(!h.send(20, 13, {kImageStart, 1, 0x0A0B0C0D}));
        QCOMPARE(int(h.unit.flash().written().size()), 4);
        QVERIFY(h.retry(120, 13, {kImageStart, 1, 0x0A0B0C0D}));
        QVERIFY(h.send(130, 13, {kImageStart + 4, 1, 1}));
        QCOMPARE(int(h.unit.flash().written().size()), 8);
    }
};

QTEST_GUILESS_MAIN(SimFlashTest)
#include "tst_simflash.moc"
