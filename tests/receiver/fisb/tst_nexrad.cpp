// NEXRAD blocks: queueing and replacement, run-length and bitmap decoding, block geometry, the
// ageing rules with and without GPS time, and the decode loop's poll intervals and ageing period,
// each driven one pass at a time.
#include "fisb/nexrad.h"
#include "gdl90base.h"

#include <QtTest>

#include <vector>

using Bytes = std::vector<uint8_t>;
// Lets products and run lists be table columns; the alias must be declared before this line.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Builds the three header bytes and appends the data. The top byte holds the run-length flag 0x80,
// the southern flag 0x40, two scale bits and the upper four bits of the block number.
// Product(0xABCDE, false, {0x00}, true, 2) starts with 0x40 | 0x20 | 0x0A = 0x6A, then 0xBC and
// 0xDE. Bits of the number above the twentieth are lost.
Bytes Product(uint32_t number, bool runLength, const Bytes& data, bool southern = false,
              int scale = 0) {
    Bytes p{uint8_t((runLength ? 0x80 : 0) | (southern ? 0x40 : 0) | ((scale & 3) << 4) |
                    ((number >> 16) & 0x0F)),
            uint8_t(number >> 8), uint8_t(number)};
    for (uint8_t b : data)
        p.push_back(b);
    return p;
}

// The upper five bits hold the length less one and the lower three the intensity, so lengths run
// from 1 to 32 and intensities from 0 to 7. Run(32, 6) is 31 * 8 + 6 = 0xFE.
uint8_t Run(int length, int intensity) {
    return uint8_t(((length - 1) << 3) | intensity);
}

// Runs of 32 bins of the given intensities.
Bytes Runs32(std::initializer_list<int> intensities) {
    // Four intensities make 4 * 32 = 128 bins, a full block, which is why the callers pass four.
    Bytes b;
    for (int i : intensities)
        b.push_back(Run(32, i));
    return b;
}

void Queue(CGDL90Base& gdl, const Bytes& product, int hours = 10, int minutes = 0,
           bool conus = false) {
    // The decode calls get a writable pointer into this copy, which is gone when Queue returns.
    // The block is decoded later, in Drain or by a thread, so the receiver must hold its own data
    // by then.
    Bytes copy = product;
    if (conus)
        gdl.DecodeCONUSNEXRAD(copy.data(), unsigned(copy.size()), unsigned(hours),
                              unsigned(minutes));
    else
        gdl.DecodeNEXRAD(copy.data(), unsigned(copy.size()), unsigned(hours), unsigned(minutes));
}

// Runs passes of one loop until its queue is empty; returns the sleeps it asked for.
std::vector<unsigned long> Drain(CGDL90Base& gdl, bool conus = false) {
    std::vector<unsigned long> sleeps;
    unsigned idle = 0;
    // A reference, so that the loop condition sees the steps empty the queue. The regional and
    // CONUS loops have separate queues, and a test that fills both must drain both.
    auto& queue = conus ? gdl.conusBlocks : gdl.regionalBlocks;
    while (!queue.empty())
        gdl.NEXRADLoopStep(conus, idle, [&](unsigned long ms) {
            sleeps.push_back(ms);
            return true;
        });
    return sleeps;
}

// Both fields are set under one lock, so a reader that takes the same mutex cannot see the new
// hour with the old minute.
void SetGPSTime(CGDL90Base& gdl, int hour, int minute) {
    QMutexLocker lock(&gdl.gpsTimeMutex);
    gdl.utcHour = uint8_t(hour);
    gdl.utcMinute = uint8_t(minute);
}

// Copies count bins: 128 for a run-length block, but only 4 or 12 for the bitmaps tested here.
std::vector<int> Bins(const NEXRADDecodedData* r) {
    return std::vector<int>(r->bins, r->bins + r->count);
}

} // namespace

// Each test builds its own receiver, so no picture or counter carries over. Except in
// threadsDecodeAndEnd, Start is not called, and blocks stay queued until the test itself runs a
// pass.
class TestNexrad : public QObject {
    Q_OBJECT
private slots:
    void shortProductIsNotQueued_data() {
        QTest::addColumn<Bytes>("product");
        QTest::addColumn<bool>("queued");
        QTest::newRow("empty") << Bytes{} << false;
        QTest::newRow("one byte") << Bytes{0x80} << false;
        QTest::newRow("two bytes") << Bytes{0x80, 0x01} << false;
        // A header without data is long enough to be queued, with a dataLength of 0. Whether the
        // data makes a valid block is settled only when it is decoded.
        QTest::newRow("header only") << Bytes{0x80, 0x01, 0x02} << true;
        QTest::newRow("header and a run") << Bytes{0x80, 0x01, 0x02, 0xF8} << true;
    }
    void shortProductIsNotQueued() {
        QFETCH(Bytes, product);
        QFETCH(bool, queued);
        CGDL90 gdl(0);
        Queue(gdl, product);
        QCOMPARE(gdl.regionalBlocks.size(), size_t(queued ? 1 : 0));
        if (queued) {
            // The key of a northern block is its plain number, so 0x0102 finds it directly.
            // Southern blocks need nexrad::BlockKey.
            const NEXRADRLEData* b = gdl.regionalBlocks.at(0x0102);
            QCOMPARE(b->dataLength, uint32_t(product.size() - 3));
            // The flag is the reverse of the header's top bit: 0 for run-length data and 1 for a
            // bitmap.
            QCOMPARE(b->emptyElement, uint8_t(0));
        }
    }

    void headerFieldsAreQueued() {
        CGDL90 gdl(0);
        Queue(gdl, Product(0xABCDE, false, {0x00}, true, 2), 13, 47);
        // Has the number of the block above but the northern hemisphere, other data and the CONUS
        // queue. Scale 3 is kept here, although conusTakesScaleOneOnly shows that such a block is
        // not stored later.
        Queue(gdl, Product(0xABCDE, true, {0x00}, false, 3), 1, 2, true);
        const NEXRADRLEData* r = gdl.regionalBlocks.at(nexrad::BlockKey(0xABCDE, true));
        QCOMPARE(r->southern, uint8_t(1));
        QCOMPARE(r->emptyElement, uint8_t(1));
        QCOMPARE(r->scaleFactor, 0u); // regional blocks keep no scale
        QCOMPARE(int(r->hours), 13);
        QCOMPARE(int(r->minutes), 47);
        const NEXRADRLEData* c = gdl.conusBlocks.at(0xABCDE);
        QCOMPARE(c->scaleFactor, 3u);
        QCOMPARE(c->southern, uint8_t(0));
    }

    void laterBlockReplacesQueuedOne() {
        CGDL90 gdl(0);
        // The second block 7 replaces the first while it waits, so only intensity 5 at 10:01 is
        // decoded. Block 3 follows with 10:02.
        Queue(gdl, Product(7, true, Runs32({1, 1, 1, 1})), 10, 0);
        Queue(gdl, Product(7, true, Runs32({5, 5, 5, 5})), 10, 1);
        Queue(gdl, Product(3, true, Runs32({2, 2, 2, 2})), 10, 2);
        QCOMPARE(gdl.regionalBlocks.size(), size_t(2));
        // Taken in arrival order: the last block time is that of block 3, which came last.
        const auto sleeps = Drain(gdl);
        // A pass that finds a block does not ask for a sleep, so a backlog is worked off without
        // delay.
        QVERIFY(sleeps.empty());
        QCOMPARE(gdl.regionalNexrad.size(), size_t(2));
        QCOMPARE(Bins(gdl.regionalNexrad.at(7)), std::vector<int>(128, 5));
        QCOMPARE(int(gdl.regionalNexrad.at(7)->minutes), 1);
        // Taking the queue by block number would decode 3 before 7 and leave minute 1 here.
        QCOMPARE(int(gdl.regionalNexradMinute), 2);
        // Counts decoded blocks: three were queued, but one was replaced before its turn.
        QCOMPARE(gdl.regionalNexradUpdates, 2u);
    }

    // Blocks queued within one poll are decoded as they arrived: a bitmap clears the storm block
    // sent before it, not one sent after it. "S" is the storm block 2001, "B" a bitmap at 2000
    // that names 2001 empty.
    void arrivalOrder_data() {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<bool>("stormShown");
        QTest::newRow("storm, then bitmap") << "SB" << false;
        QTest::newRow("bitmap, then storm") << "BS" << true;
        // A block sent again while its first copy waits takes its place behind the bitmap.
        QTest::newRow("storm, bitmap, storm again") << "SBS" << true;
        // The second bitmap also moves to the back, behind the storm block, and clears it. Had it
        // kept its first place, the storm would be shown.
        QTest::newRow("bitmap, storm, bitmap again") << "BSB" << false;
    }
    void arrivalOrder() {
        QFETCH(QString, sequence);
        QFETCH(bool, stormShown);
        // With a drain after each block nothing can be replaced in the queue. The result must be
        // the same either way, so the picture does not depend on how often the loop polls.
        for (bool drainBetween : {false, true}) {
            CGDL90 gdl(0);
            for (QChar c : sequence) {
                if (c == 'S')
                    Queue(gdl, Product(2001, true, Runs32({6, 6, 6, 6})));
                else
                    Queue(gdl, Product(2000, false, {0x10}));
                // In the data byte 0x10 the lowest of the four bitmap bits is set, which names the
                // next block, 2001. The low half, 0, says that no further bytes follow.
                if (drainBetween)
                    Drain(gdl);
            }
            Drain(gdl);
            QCOMPARE(gdl.regionalNexrad.count(2001), size_t(stormShown ? 1 : 0));
            QCOMPARE(gdl.regionalNexrad.count(2000), size_t(1));
        }
    }

    // A southern and a northern block of one number are two blocks, in the queue and the
    // picture; a bitmap clears blocks of its own hemisphere only.
    void hemispheresAreApart() {
        CGDL90 gdl(0);
        // Ring 30, column 7: a ring has 450 blocks and is 4 minutes high, so the inner edge lies
        // at 2 degrees. That is enough to tell north from south by sign below.
        const uint32_t n = 450 * 30 + 7;
        Queue(gdl, Product(n, true, Runs32({1, 1, 1, 1}), false), 10, 1);
        Queue(gdl, Product(n, true, Runs32({2, 2, 2, 2}), true), 10, 2);
        Queue(gdl, Product(n + 1, true, Runs32({3, 3, 3, 3}), false), 10, 3);
        Queue(gdl, Product(n + 1, true, Runs32({4, 4, 4, 4}), true), 10, 4);
        QCOMPARE(gdl.regionalBlocks.size(), size_t(4));
        Drain(gdl);
        QCOMPARE(gdl.regionalNexrad.size(), size_t(4));
        const NEXRADDecodedData* north = gdl.regionalNexrad.at(nexrad::BlockKey(n, false));
        const NEXRADDecodedData* south = gdl.regionalNexrad.at(nexrad::BlockKey(n, true));
        QCOMPARE(int(north->bins[0]), 1);
        QCOMPARE(int(south->bins[0]), 2);
        // Inner means nearer the equator, so in the south the outer latitude is the smaller
        // number.
        QVERIFY(north->latInner > 1.9f && north->latOuter > north->latInner);
        QVERIFY(south->latInner < -1.9f && south->latOuter < south->latInner);
        // A southern bitmap at n names n + 1 empty: the northern n + 1 stays.
        Queue(gdl, Product(n, false, {0x10}, true));
        Drain(gdl);
        // The bitmap is stored under the southern key of n and replaces the southern record there;
        // the northern n keeps its own.
        QCOMPARE(gdl.regionalNexrad.count(nexrad::BlockKey(n + 1, true)), size_t(0));
        QCOMPARE(gdl.regionalNexrad.count(nexrad::BlockKey(n + 1, false)), size_t(1));
        QCOMPARE(gdl.regionalNexrad.count(nexrad::BlockKey(n, false)), size_t(1));
    }

    void runLengthBlocks_data() {
        QTest::addColumn<Bytes>("runs");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("lastIntensity");
        QTest::newRow("four runs of 32") << Runs32({1, 2, 3, 4}) << true << 4;
        Bytes over = Runs32({1, 2, 3, 4});
        // Three runs of 32 and one of 30 make 126 bins. The last run of 4 then supplies bins 126
        // and 127 with intensity 6, and its other two bins are cut off.
        over.back() = Run(30, 4);
        over.push_back(Run(4, 6)); // 130 bins with its last byte: cut at 128
        QTest::newRow("130 bins") << over << true << 6;
        // The first four bytes already give 128 bins. A whole byte left over makes the block
        // invalid, unlike a last run that is merely too long.
        Bytes left = Runs32({1, 2, 3, 4});
        left.push_back(Run(1, 7));
        QTest::newRow("byte left after 128") << left << false << 0;
        // One bin short is refused too; the missing bin is not filled in.
        QTest::newRow("127 bins") << Bytes{Run(32, 1), Run(32, 1), Run(32, 1), Run(31, 1)} << false
                                  << 0;
        QTest::newRow("no runs") << Bytes{} << false << 0;
        Bytes singles(128, Run(1, 3));
        QTest::newRow("128 single bins") << singles << true << 3;
    }
    void runLengthBlocks() {
        QFETCH(Bytes, runs);
        QFETCH(bool, stored);
        QFETCH(int, lastIntensity);
        CGDL90 gdl(0);
        // Puts a valid record in place first, so that a refusal shows as a removal and not just as
        // nothing being added.
        Queue(gdl, Product(1000, true, Runs32({7, 7, 7, 7})));
        Drain(gdl);
        QVERIFY(gdl.IsNEXRADAvailable());
        Queue(gdl, Product(1000, true, runs));
        Drain(gdl);
        // An invalid block removes the earlier record of its number.
        QCOMPARE(gdl.regionalNexrad.count(1000), size_t(stored ? 1 : 0));
        QCOMPARE(gdl.IsNEXRADAvailable(), stored);
        // The first block counted 1. A refused block does not raise the counter, even though it
        // takes a record out of the picture.
        QCOMPARE(gdl.regionalNexradUpdates, stored ? 2u : 1u);
        if (stored) {
            const NEXRADDecodedData* r = gdl.regionalNexrad.at(1000);
            QCOMPARE(int(r->count), 128);
            QCOMPARE(int(r->bins[127]), lastIntensity);
            QCOMPARE(r->emptyElement, uint8_t(0));
        }
    }

    void recordIsRefreshedInPlace() {
        CGDL90 gdl(0);
        Queue(gdl, Product(5, true, Runs32({1, 1, 1, 1})));
        Drain(gdl);
        // Both the record and its bins must keep their addresses over a refresh. The pointers
        // taken here are read again after the second block and must show its values.
        const NEXRADDecodedData* first = gdl.regionalNexrad.at(5);
        const unsigned char* bins = first->bins;
        Queue(gdl, Product(5, true, Runs32({2, 3, 4, 5})));
        Drain(gdl);
        QCOMPARE(gdl.regionalNexrad.at(5), first);
        QCOMPARE(gdl.regionalNexrad.at(5)->bins, bins);
        QCOMPARE(int(bins[0]), 2);
        QCOMPARE(int(bins[127]), 5);
    }

    void bitmaps_data() {
        QTest::addColumn<Bytes>("bitmap");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<std::vector<int>>("bins");
        QTest::addColumn<std::vector<int>>("remaining"); // offsets 1..13 still in the picture
        // In 0x90 the upper half is 1001: bit 4 stands for offset 1 and bit 7 for offset 4. Both
        // blocks are cleared, and the bins hold 1 at indexes 0 and 3.
        QTest::newRow("0x90") << Bytes{0x90} << true << std::vector<int>{1, 0, 0, 1}
                              << std::vector<int>{2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        // The low half of the first byte, L = 1, announces one more byte, which covers offsets 5
        // to 12 from its lowest bit up. In 0x81 bits 0 and 7 give offsets 5 and 12, that is
        // indexes 4 and 11.
        std::vector<int> twelve{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
        QTest::newRow("L=1, byte 4 bits 0 and 7")
            << Bytes{0x01, 0x81} << true << twelve
            << std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 13};
        QTest::newRow("no data byte")
            << Bytes{} << false << std::vector<int>{}
            << std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        // L = 2 needs two further bytes and only one is there. The bitmap is refused as a whole,
        // so the four bits of its first byte clear nothing either.
        QTest::newRow("L past the data")
            << Bytes{0xF2, 0xFF} << false << std::vector<int>{}
            << std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    }
    void bitmaps() {
        QFETCH(Bytes, bitmap);
        QFETCH(bool, stored);
        QFETCH(std::vector<int>, bins);
        QFETCH(std::vector<int>, remaining);
        CGDL90 gdl(0);
        const uint32_t ref = 2000;
        // Fills 2000 to 2013, so each offset a bitmap can reach here starts with a shown block,
        // and 2013 lies just past the twelve offsets of the longer one.
        for (uint32_t n = ref; n <= ref + 13; ++n)
            Queue(gdl, Product(n, true, Runs32({3, 3, 3, 3})));
        Drain(gdl);
        Queue(gdl, Product(ref, false, bitmap));
        Drain(gdl);
        std::vector<int> left;
        for (int i = 1; i <= 13; ++i)
            if (gdl.regionalNexrad.count(int(ref) + i))
                left.push_back(i);
        QCOMPARE(left, remaining);
        // A refused bitmap also removes the earlier run-length record of its own number, while its
        // neighbours stay.
        QCOMPARE(gdl.regionalNexrad.count(int(ref)), size_t(stored ? 1 : 0));
        if (stored) {
            const NEXRADDecodedData* r = gdl.regionalNexrad.at(int(ref));
            QCOMPARE(r->emptyElement, uint8_t(1));
            QCOMPARE(Bins(r), bins);
            // The run of blocks the bitmap covers, its reference block included.
            QCOMPARE(r->lonRunEast, r->lonWest + (r->lonEast - r->lonWest) * float(r->count + 1));
        }
    }

    // The bits of a bitmap name the blocks east of it on its own ring, past 359.2 E to 0.
    void bitmapStaysOnItsRing_data() {
        QTest::addColumn<uint32_t>("reference");
        QTest::addColumn<uint8_t>("bits"); // the first data byte: four bits and L = 0
        QTest::addColumn<std::vector<uint32_t>>("cleared");
        QTest::addColumn<std::vector<uint32_t>>("kept");
        // Column 449 is the last of its ring, so the next block east is column 0. Plain addition
        // would clear 450, which lies one ring further from the equator.
        QTest::newRow("449: next is 0")
            << 449u << uint8_t(0x10) << std::vector<uint32_t>{0} << std::vector<uint32_t>{450, 448};
        QTest::newRow("448: 449, then 0 and 1")
            << 448u << uint8_t(0x70) << std::vector<uint32_t>{449, 0, 1}
            << std::vector<uint32_t>{450, 451, 2};
        // 1349 is 2 * 450 + 449, and the bits 0x30 name offsets 1 and 2. They wrap to the start of
        // ring 2, which is 900, and not to block 0.
        QTest::newRow("ring 2, last column")
            << 1349u << uint8_t(0x30) << std::vector<uint32_t>{900, 901}
            << std::vector<uint32_t>{1350, 1351, 902};
        QTest::newRow("inside a ring")
            << 1000u << uint8_t(0x90) << std::vector<uint32_t>{1001, 1004}
            << std::vector<uint32_t>{1002, 1003, 1005};
    }
    void bitmapStaysOnItsRing() {
        QFETCH(uint32_t, reference);
        QFETCH(uint8_t, bits);
        QFETCH(std::vector<uint32_t>, cleared);
        QFETCH(std::vector<uint32_t>, kept);
        CGDL90 gdl(0);
        // Shows the blocks on both sides of the rule first, since the absence of a block proves a
        // clearing only if it was there before.
        for (const auto& list : {cleared, kept})
            for (uint32_t n : list)
                Queue(gdl, Product(n, true, Runs32({3, 3, 3, 3})));
        Drain(gdl);
        Queue(gdl, Product(reference, false, {bits}));
        Drain(gdl);
        for (uint32_t n : cleared)
            QVERIFY2(!gdl.regionalNexrad.count(int(n)), qPrintable(QString::number(n)));
        for (uint32_t n : kept)
            QVERIFY2(gdl.regionalNexrad.count(int(n)), qPrintable(QString::number(n)));
    }

    // Block numbers whose ring lies beyond the pole name no block.
    void ringsBeyondThePole_data() {
        QTest::addColumn<uint32_t>("number");
        QTest::addColumn<bool>("stored");
        // Ring 1349 reaches from 89.9333 to exactly 90 degrees and is the last one possible. Ring
        // 1350 would begin at 1350 * 4 / 60 = 90.
        QTest::newRow("last ring") << 1349u * 450 + 449 << true;
        QTest::newRow("first ring past 90") << 1350u * 450 << false;
        QTest::newRow("largest number") << 0xFFFFFu << false;
    }
    void ringsBeyondThePole() {
        QFETCH(uint32_t, number);
        QFETCH(bool, stored);
        for (bool southern : {false, true}) {
            CGDL90 gdl(0);
            Queue(gdl, Product(number, true, Runs32({5, 5, 5, 5}), southern));
            // Scale 1 is given because a CONUS block of another scale would be refused for that
            // reason and not for its ring.
            Queue(gdl, Product(number, true, Runs32({5, 5, 5, 5}), southern, 1), 10, 0, true);
            Drain(gdl);
            Drain(gdl, true);
            QCOMPARE(gdl.IsNEXRADAvailable(), stored);
            QCOMPARE(gdl.IsCONUSNEXRADAvailable(), stored);
            for (const auto* picture : {&gdl.regionalNexrad, &gdl.conusNexrad})
                for (const auto& e : *picture) {
                    // The southern CONUS block is the tight case. It hangs five rings south from
                    // 89.9333 S, which would end at 90.2667, so its outer edge has to be held at
                    // the pole.
                    QVERIFY(std::fabs(e.second->latInner) <= 90.0f);
                    QVERIFY(std::fabs(e.second->latOuter) <= 90.0f);
                }
        }
    }

    void geometry_data() {
        QTest::addColumn<uint32_t>("number");
        QTest::addColumn<bool>("southern");
        QTest::addColumn<float>("scale");
        QTest::addColumn<float>("latInner");
        QTest::addColumn<float>("latOuter");
        QTest::addColumn<float>("lonWest");
        QTest::addColumn<float>("lonEast");
        // Below 60 degrees: 48' columns, 4' rings; west edges fold into [-180, 180).
        QTest::newRow("449 wraps west")
            << 449u << false << 1.0f << 0.0f << 0.0667f << -0.8f << 0.0f;
        // Column 225 starts at 225 * 0.8 = 180 degrees, which folds to -180. The row below ends at
        // 180 and is not folded, because the fold goes by the west edge.
        QTest::newRow("225 at 180 folds west")
            << 225u << false << 1.0f << 0.0f << 0.0667f << -180.0f << -179.2f;
        QTest::newRow("224 stays east")
            << 224u << false << 1.0f << 0.0f << 0.0667f << 179.2f << 180.0f;
        QTest::newRow("southern ring 1")
            << 450u << true << 1.0f << -0.0667f << -0.1333f << 0.0f << 0.8f;
        // From 60 degrees: the 48' spacing goes on, a block is 96' wide.
        QTest::newRow("405000 wide")
            << 405000u << false << 1.0f << 60.0f << 60.0667f << 0.0f << 1.6f;
        // Column 2 still starts at 2 * 0.8 = 1.6 degrees. As blocks here are two columns wide, it
        // touches block 405000 without overlapping it.
        QTest::newRow("405002 at 1.6 E")
            << 405002u << false << 1.0f << 60.0f << 60.0667f << 1.6f << 3.2f;
        QTest::newRow("405448 at 1.6 W")
            << 405448u << false << 1.0f << 60.0f << 60.0667f << -1.6f << 0.0f;
        // Only the west edge is folded. The east edge may pass 180, so that it stays greater than
        // the west edge.
        QTest::newRow("southern 405224 at 179.2 E")
            << 405224u << true << 1.0f << -60.0f << -60.0667f << 179.2f << 180.8f;
        QTest::newRow("last ring ends at the pole")
            << 1349u * 450 << false << 1.0f << 89.9333f << 90.0f << 0.0f << 1.6f;
        // CONUS scale 1: five blocks each way from the numbered block's north-west corner.
        QTest::newRow("CONUS hangs south from the north edge")
            << 450u * 700 + 10 << false << 5.0f << 46.4f << 46.7333f << 8.0f << 12.0f;
        // In the south the north edge of a ring is its inner one, so the block starts at 46.6667 S
        // and grows away from the equator to 47 S.
        QTest::newRow("southern CONUS hangs south from the north edge")
            << 450u * 700 + 10 << true << 5.0f << -46.6667f << -47.0f << 8.0f << 12.0f;
        // 418504 is ring 930, column 4. The west edge is 4 * 0.8 = 3.2, but five blocks of 1.6
        // make it 8 degrees wide.
        QTest::newRow("CONUS north of 60")
            << 418504u << false << 5.0f << 61.7333f << 62.0667f << 3.2f << 11.2f;
    }
    void geometry() {
        QFETCH(uint32_t, number);
        QFETCH(bool, southern);
        QFETCH(float, scale);
        QFETCH(float, latInner);
        QFETCH(float, latOuter);
        QFETCH(float, lonWest);
        QFETCH(float, lonEast);
        NEXRADRLEData block;
        block.southern = southern;
        NEXRADDecodedData out;
        out.count = 1;
        // Calls the conversion directly, without a receiver or a queue, so scale is the factor of
        // size itself (5 for a CONUS block) and not the two header bits.
        CGDL90Base::NEXRADBlockToLatLon(&block, number, &out, scale);
        const float got[4] = {out.latInner, out.latOuter, out.lonWest, out.lonEast};
        const float want[4] = {latInner, latOuter, lonWest, lonEast};
        // The expected values are rounded to four decimals, so an exact comparison would fail on
        // entries such as 0.0667.
        for (int i = 0; i < 4; ++i)
            QVERIFY2(
                std::fabs(got[i] - want[i]) < 1e-3f,
                qPrintable(QString("field %1: %2, expected %3").arg(i).arg(got[i]).arg(want[i])));
        // The run must end at the block's own east edge here, although count is 1. The wider run
        // of a bitmap is checked in bitmaps().
        QCOMPARE(out.lonRunEast, out.lonEast);
    }

    // Records stamped at the given times, judged at a GPS time.
    void ageingWithGPSTime_data() {
        QTest::addColumn<int>("gpsMinutes");
        QTest::addColumn<std::vector<int>>("stamps"); // minutes of the day, by block number
        QTest::addColumn<std::vector<int>>("kept");
        // At 00:05 the stamps 23:58 and 00:01 are 7 and 4 minutes old when counted across
        // midnight.
        QTest::newRow("over midnight")
            << 5 << std::vector<int>{23 * 60 + 58, 1} << std::vector<int>{0, 1};
        // Stamps carry no date, so 12:01 seen at 12:00 counts as 1439 minutes old and is removed.
        QTest::newRow("a minute ahead is yesterday's")
            << 12 * 60 << std::vector<int>{12 * 60 + 1} << std::vector<int>{};
        QTest::newRow("10 kept, 11 removed")
            << 12 * 60 << std::vector<int>{11 * 60 + 50, 11 * 60 + 49, 12 * 60}
            << std::vector<int>{0, 2};
        QTest::newRow("over midnight, 11 removed")
            << 5 << std::vector<int>{23 * 60 + 54} << std::vector<int>{};
    }
    void ageingWithGPSTime() {
        QFETCH(int, gpsMinutes);
        QFETCH(std::vector<int>, stamps);
        QFETCH(std::vector<int>, kept);
        // Both pictures must follow the same ten-minute rule once there is a GPS time.
        for (bool conus : {false, true}) {
            CGDL90 gdl(0);
            for (size_t i = 0; i < stamps.size(); ++i)
                Queue(gdl, Product(uint32_t(i), true, Runs32({1, 1, 1, 1}), false, 1),
                      stamps[i] / 60, stamps[i] % 60, conus);
            Drain(gdl, conus);
            SetGPSTime(gdl, gpsMinutes / 60, gpsMinutes % 60);
            const uint32_t updates = conus ? gdl.conusNexradUpdates : gdl.regionalNexradUpdates;
            gdl.AgeNEXRAD(conus);
            std::vector<int> left;
            for (const auto& e : conus ? gdl.conusNexrad : gdl.regionalNexrad)
                left.push_back(e.first);
            QCOMPARE(left, kept);
            const uint32_t after = conus ? gdl.conusNexradUpdates : gdl.regionalNexradUpdates;
            // A pass that removes a record raises the update counter by one, and a pass that
            // removes nothing leaves it alone.
            QCOMPARE(after, updates + (left.size() < stamps.size() ? 1u : 0u));
        }
    }

    void ageingWithoutGPSTime_data() {
        QTest::addColumn<bool>("conus");
        QTest::addColumn<int>("limit");
        // The limit is the highest age a record may reach and still be shown; the next pass
        // removes it.
        QTest::newRow("regional") << false << 31;
        QTest::newRow("CONUS") << true << 301;
    }
    void ageingWithoutGPSTime() {
        QFETCH(bool, conus);
        QFETCH(int, limit);
        CGDL90 gdl(0);
        Queue(gdl, Product(9, true, Runs32({1, 1, 1, 1}), false, 1), 10, 0, conus);
        Queue(gdl, Product(11, true, Runs32({1, 1, 1, 1}), false, 1), 10, 0, conus);
        Drain(gdl, conus);
        auto& picture = conus ? gdl.conusNexrad : gdl.regionalNexrad;
        // No GPS time is set, so each pass adds 1 to a record's age whatever its stamp. Block 11
        // starts over after pass 10, which leaves it ten passes younger than block 9.
        for (int pass = 1; pass <= limit; ++pass) {
            gdl.AgeNEXRAD(conus);
            if (pass == 10) {
                // Block 11 is received again: its count starts over.
                Queue(gdl, Product(11, true, Runs32({2, 2, 2, 2}), false, 1), 10, 0, conus);
                Drain(gdl, conus);
            }
        }
        QCOMPARE(picture.size(), size_t(2));
        QCOMPARE(picture.at(9)->age, uint32_t(limit));
        gdl.AgeNEXRAD(conus); // the pass after the limit removes it
        // Regional case: block 9 goes from 31 to 32 and is removed, while block 11 goes from 21 to
        // 22 and stays.
        QCOMPARE(picture.count(9), size_t(0));
        QCOMPARE(picture.count(11), size_t(1));
        // Ten more passes take block 11 from 22 to 32, one past the limit, and the picture ends up
        // empty.
        for (int pass = 0; pass < 10; ++pass)
            gdl.AgeNEXRAD(conus);
        QVERIFY(picture.empty());
        QCOMPARE(conus ? gdl.IsCONUSNEXRADAvailable() : gdl.IsNEXRADAvailable(), false);
    }

    // The link's liveness rule takes the GPS time away, and ageing then counts passes.
    void lostGPSTimeSwitchesToPassCounting() {
        CGDL90 gdl(0);
        TimeMs now = 1'700'000'000'000;
        // Replaces the clock with the local variable, so time passes only when the test adds to
        // it. The variable is captured by reference and must outlive its use by the receiver.
        gdl.SetClock([&] { return now; });
        gdl.lastMessageTime = now;
        SetGPSTime(gdl, 10, 30);
        Queue(gdl, Product(4, true, Runs32({1, 1, 1, 1})), 10, 25);
        Drain(gdl);
        gdl.AgeNEXRAD(false);
        // At 10:30 the block of 10:25 is five minutes old and kept. The pass counter stays at 0
        // while minutes are used.
        QCOMPARE(gdl.regionalNexrad.at(4)->age, 0u); // judged by minutes
        now += 3001;
        // With more than three seconds since the last message, this call withdraws the GPS time.
        // The next ageing pass then falls back to counting.
        gdl.UpdateLinkFlags(now);
        gdl.AgeNEXRAD(false);
        QCOMPARE(gdl.regionalNexrad.at(4)->age, 1u);
    }

    void loopPollsAndAges_data() {
        QTest::addColumn<bool>("conus");
        QTest::addColumn<int>("pollMs");
        QTest::addColumn<int>("period");
        // 201 idle passes of 100 ms put about 20 seconds between two ageing passes; for CONUS, 601
        // passes of 300 ms make about three minutes.
        QTest::newRow("regional") << false << 100 << 201;
        QTest::newRow("CONUS") << true << 300 << 601;
    }
    void loopPollsAndAges() {
        QFETCH(bool, conus);
        QFETCH(int, pollMs);
        QFETCH(int, period);
        CGDL90 gdl(0);
        Queue(gdl, Product(1, true, Runs32({1, 1, 1, 1}), false, 1), 10, 0, conus);
        unsigned idle = 0;
        std::vector<unsigned long> sleeps;
        auto sleep = [&](unsigned long ms) {
            sleeps.push_back(ms);
            return true;
        };
        QVERIFY(gdl.NEXRADLoopStep(conus, idle, sleep)); // the block: no sleep
        QVERIFY(sleeps.empty());
        auto& picture = conus ? gdl.conusNexrad : gdl.regionalNexrad;
        // Runs period - 1 idle passes, one short of the ageing pass, so the age must still be 0
        // afterwards.
        for (int i = 1; i < period; ++i)
            gdl.NEXRADLoopStep(conus, idle, sleep);
        QCOMPARE(picture.at(1)->age, 0u);
        gdl.NEXRADLoopStep(conus, idle, sleep);
        QCOMPARE(picture.at(1)->age, 1u);
        // The ageing pass sets the idle count back to 0, which starts the next period. It sleeps
        // like the others, so the sleeps add up to period.
        QCOMPARE(idle, 0u);
        QCOMPARE(sleeps.size(), size_t(period));
        QCOMPARE(sleeps.front(), (unsigned long)pollMs);
        // A sleep that reports the receiver shutting down ends the loop.
        QVERIFY(!gdl.NEXRADLoopStep(conus, idle, [](unsigned long) { return false; }));
    }

    void conusTakesScaleOneOnly_data() {
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("stored");
        QTest::newRow("scale 0") << 0 << false;
        QTest::newRow("scale 1") << 1 << true;
        QTest::newRow("scale 2") << 2 << false;
        QTest::newRow("scale 3") << 3 << false;
    }
    void conusTakesScaleOneOnly() {
        QFETCH(int, scale);
        QFETCH(bool, stored);
        CGDL90 gdl(0);
        const uint32_t number = 450 * 700 + 10;
        // The same product goes to both queues, so the result shows that the scale bits decide
        // only for CONUS.
        Queue(gdl, Product(number, true, Runs32({4, 4, 4, 4}), false, scale), 10, 0, true);
        Queue(gdl, Product(number, true, Runs32({4, 4, 4, 4}), false, scale), 10, 0, false);
        Drain(gdl, true);
        Drain(gdl, false);
        QCOMPARE(gdl.IsCONUSNEXRADAvailable(), stored);
        QCOMPARE(gdl.conusNexradUpdates, stored ? 1u : 0u);
        QVERIFY(gdl.IsNEXRADAvailable()); // regional blocks of any scale
        if (stored) {
            const NEXRADDecodedData* r = gdl.conusNexrad.at(int(number));
            // Five rings of 4 minutes are 0.3333 degrees. The regional block of the same number
            // below stays one ring high, 0.0667, even with scale 1 in its header.
            QVERIFY(std::fabs(r->latOuter - r->latInner - 4.0f * 5 / 60) < 1e-4f);
            QVERIFY(std::fabs(gdl.regionalNexrad.at(int(number))->latOuter -
                              gdl.regionalNexrad.at(int(number))->latInner - 4.0f / 60) < 1e-4f);
        }
    }

    // A stream of ever new block numbers fills a picture only up to its bound; what comes after
    // is refused and counted, while blocks already shown are still refreshed and cleared.
    void pictureIsBounded_data() {
        QTest::addColumn<bool>("conus");
        QTest::newRow("regional") << false;
        QTest::newRow("CONUS") << true;
    }
    void pictureIsBounded() {
        QFETCH(bool, conus);
        CGDL90 gdl(0);
        const auto& picture = conus ? gdl.conusNexrad : gdl.regionalNexrad;
        // Blocks turned away by a full queue and by a full picture go into this same counter, so
        // the exact values checked below also show that the queue refused none.
        const auto& refused = conus ? gdl.conusNexradRefused : gdl.regionalNexradRefused;
        const auto queue = [&](uint32_t n, const Bytes& data, bool runLength = true) {
            Queue(gdl, Product(n, runLength, data, false, 1), 10, 0, conus);
        };
        // Even numbers only, so that odd ones are new numbers beside shown blocks.
        const uint32_t extra = 10;
        const uint32_t total = uint32_t(nexrad::kMaxPictureBlocks) + extra;
        for (uint32_t i = 0; i < total; ++i) {
            queue(2 * i, Runs32({2, 2, 2, 2}));
            // Drains in batches so that the waiting queue stays short and only the bound of the
            // picture is reached.
            if (i % 1000 == 999)
                Drain(gdl, conus);
        }
        Drain(gdl, conus);
        QCOMPARE(picture.size(), nexrad::kMaxPictureBlocks);
        QCOMPARE(refused.load(), uint64_t(extra));
        // The numbers that came last are the ones refused; older blocks are not pushed out to make
        // room.
        QCOMPARE(picture.count(int(2 * (total - 1))), size_t(0));
        // Refreshing a shown block takes no room.
        queue(0, Runs32({7, 7, 7, 7}));
        Drain(gdl, conus);
        QCOMPARE(int(picture.at(0)->bins[0]), 7);
        QCOMPARE(refused.load(), uint64_t(extra));
        // A bitmap at 1 clears 2 and 4, which makes room for itself and one more block.
        queue(1, {0x50}, false);
        // 0x50 has the bits for offsets 1 and 3. Two records go and the bitmap takes one place,
        // which leaves exactly one free.
        Drain(gdl, conus);
        QCOMPARE(picture.count(2) + picture.count(4), size_t(0));
        QCOMPARE(picture.count(1), size_t(1));
        queue(3, Runs32({1, 1, 1, 1}));
        // Block 3 has taken the last free place, so this one is refused and raises the count by
        // one.
        queue(5, Runs32({1, 1, 1, 1}));
        Drain(gdl, conus);
        QCOMPARE(picture.count(3), size_t(1));
        QCOMPARE(picture.count(5), size_t(0));
        QCOMPARE(picture.size(), nexrad::kMaxPictureBlocks);
        QCOMPARE(refused.load(), uint64_t(extra + 1));
    }

    // Blocks waiting for their thread are bounded too; a block already waiting is still replaced.
    void queueIsBounded() {
        CGDL90 gdl(0);
        const uint32_t extra = 7;
        const Bytes runs = Runs32({2, 2, 2, 2});
        // All numbers differ and nothing is drained, so each block asks for a new place and the
        // last seven find none.
        for (uint32_t n = 0; n < nexrad::kMaxQueuedBlocks + extra; ++n)
            Queue(gdl, Product(n, true, runs));
        QCOMPARE(gdl.regionalBlocks.size(), nexrad::kMaxQueuedBlocks);
        QCOMPARE(gdl.regionalNexradRefused.load(), uint64_t(extra));
        // Arrives while the queue is full, but its number is already waiting, so it neither needs
        // room nor counts as refused. Intensity 6 below shows that the new data won.
        Queue(gdl, Product(3, true, Runs32({6, 6, 6, 6})), 11, 0);
        QCOMPARE(gdl.regionalBlocks.size(), nexrad::kMaxQueuedBlocks);
        QCOMPARE(gdl.regionalNexradRefused.load(), uint64_t(extra));
        Drain(gdl);
        QCOMPARE(gdl.regionalNexrad.size(), nexrad::kMaxQueuedBlocks);
        QCOMPARE(int(gdl.regionalNexrad.at(3)->bins[0]), 6);
        QCOMPARE(gdl.regionalNexrad.count(int(nexrad::kMaxQueuedBlocks)), size_t(0));
    }

    // The threads run from Start and end with the receiver, freeing what is left.
    void threadsDecodeAndEnd() {
        // Made on the heap so that the test decides when the destructor runs, here right after a
        // block was queued.
        auto* gdl = new CGDL90(0);
        gdl->Start();
        Queue(*gdl, Product(77, true, Runs32({6, 6, 6, 6})));
        // The block is decoded on another thread, so the check is repeated until it holds, for at
        // most ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(gdl->IsNEXRADAvailable(), 10000);
        Queue(*gdl, Product(78, true, Runs32({6, 6, 6, 6}))); // may still be queued
        // Must end the threads and free both the shown block and one that may not have been taken
        // from the queue yet.
        delete gdl;
    }
};

// The tests need no GUI, only a QCoreApplication, which this main function creates before it runs
// the slots.
QTEST_GUILESS_MAIN(TestNexrad)
#include "tst_nexrad.moc"
