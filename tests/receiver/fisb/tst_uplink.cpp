// FIS-B uplinks: the I-frame walk, the APDU header of each time option, the reassembly of
// segmented product files and the hand-over to the product decoders, over uplinks built from
// their layouts.
#include "fisb/uplink.h"
#include "fisbreceiver.h"
#include "fisbtexts.h"
#include "gdl90base.h"
#include "groundstation.h"

#include <QtTest>

#include <algorithm>
#include <cstring>

using sim::Bytes;

namespace {

// Short forms of the ground station's builders for the tables below.
Bytes Apdu(unsigned productId, int timeOption, unsigned hours, unsigned minutes, const Bytes& data,
           bool segmentFlag = false) {
    sim::FisbProduct p;
    p.productId = uint16_t(productId);
    p.timeOption = timeOption;
    p.hours = uint8_t(hours);
    p.minutes = uint8_t(minutes);
    p.data = data;
    p.segmentFlag = segmentFlag;
    return sim::buildApdu(p);
}

Bytes Apdu2(unsigned productId, unsigned month, unsigned day, unsigned hours, unsigned minutes,
            const Bytes& data) {
    sim::FisbProduct p;
    p.productId = uint16_t(productId);
    p.timeOption = 2;
    p.month = uint8_t(month);
    p.day = uint8_t(day);
    p.hours = uint8_t(hours);
    p.minutes = uint8_t(minutes);
    p.data = data;
    return sim::buildApdu(p);
}

struct SegmentTime {
    unsigned month = 3, day = 15, hours = 13, minutes = 5;
};

// Later segments carry 0xEE in their six unused header bytes, which must never reach a product.
Bytes Segment(unsigned productId, SegmentTime t, unsigned fileId, unsigned fileLength,
              unsigned apduNumber, const Bytes& data) {
    return sim::buildSegmentApdu(uint16_t(productId), uint8_t(t.month), uint8_t(t.day),
                                 uint8_t(t.hours), uint8_t(t.minutes), uint16_t(fileId),
                                 uint16_t(fileLength), uint16_t(apduNumber), data, 0xEE);
}

Bytes IFrame(unsigned type, const Bytes& data) {
    return sim::buildIFrame(uint8_t(type), data);
}

Bytes IFrameWithLength(unsigned length, unsigned type, const Bytes& data) {
    return sim::buildIFrameWithLength(length, uint8_t(type), data);
}

// ID 7, three time bytes, an 8-byte UAT header, the frames, zero padding to 436 bytes.
Bytes Uplink(const std::vector<Bytes>& frames) {
    return sim::buildUplinkMessage(0x563412, {0x5A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0xA0, 0x30},
                                   frames);
}

// Records every product handed to a decoder; the overlay products also with their data.
class Recorder : public FisbTestReceiver {
public:
    Recorder() {
        SetProductObserver([this](unsigned id, unsigned length, unsigned hours, unsigned minutes) {
            products << QString("%1 len %2 at %3:%4").arg(id).arg(length).arg(hours).arg(minutes);
        });
    }

    void DecodeAerodromeAirspacePayload(unsigned char* data, int length, int productId) override {
        overlayData << QString("%1 %2").arg(productId).arg(
            QString(QByteArray(reinterpret_cast<const char*>(data), length).toHex()));
    }

    // Decodes one uplink message of `length` bytes; the buffer beyond it holds the rest of
    // `message`, so that a decoder reading past the length would find plausible frames.
    void Uplink(const Bytes& message, int length = -1) {
        GDL90Message msg;
        std::memset(msg.data, 0, sizeof msg.data);
        std::memcpy(msg.data, message.data(), std::min(message.size(), sizeof msg.data));
        msg.length = length < 0 ? int(message.size()) : length;
        DecodeUplinkReport(msg);
    }

    QStringList ConsoleLines() {
        const std::string text = ConsoleText();
        return QString::fromLatin1(text.data(), int(text.size())).split('\n', Qt::SkipEmptyParts);
    }

    QStringList products;
    QStringList overlayData;
};

Bytes Seq(uint8_t first, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

QString Hex(const Bytes& b) {
    return QString(QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex());
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class UplinkTest : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void timeOptions_data();
    void timeOptions();
    void shortMessage_data();
    void shortMessage();
    void walkStopsAtPayloadEnd_data();
    void walkStopsAtPayloadEnd();
    void segments_data();
    void segments();
    void fileLengthZeroNeverCompletes();
    void pendingFilesAreBounded();
    void everyUplinkRefreshesLastUplinkTime_data();
    void everyUplinkRefreshesLastUplinkTime();
};

void UplinkTest::frames_data() {
    QTest::addColumn<std::vector<Bytes>>("frames");
    QTest::addColumn<QStringList>("products");
    QTest::addColumn<QStringList>("overlays");
    QTest::addColumn<QStringList>("console");
    const Bytes a = Seq(0x10, 3), b = Seq(0x40, 5);

    QTest::newRow("first frame of length 0")
        << std::vector<Bytes>{IFrameWithLength(0, 0, {}), IFrame(0, Apdu(8, 0, 1, 2, a))}
        << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("two frames back to back")
        << std::vector<Bytes>{IFrame(0, Apdu(8, 0, 13, 45, a)), IFrame(0, Apdu(11, 0, 23, 59, b))}
        << QStringList{"8 len 3 at 13:45", "11 len 5 at 23:59"}
        << QStringList{"8 " + Hex(a), "11 " + Hex(b)} << QStringList{};
    QTest::newRow("frame of type 15 skipped")
        << std::vector<Bytes>{IFrame(15, Apdu(8, 0, 1, 2, b)), IFrame(0, Apdu(12, 0, 3, 4, a))}
        << QStringList{"12 len 3 at 3:4"} << QStringList{"12 " + Hex(a)} << QStringList{};
    QTest::newRow("products 9 and 10 have no decoder")
        << std::vector<Bytes>{IFrame(0, Apdu(9, 0, 1, 2, a)), IFrame(0, Apdu(10, 0, 1, 2, a)),
                              IFrame(0, Apdu(8, 0, 5, 6, b))}
        << QStringList{"8 len 5 at 5:6"} << QStringList{"8 " + Hex(b)} << QStringList{};
    QTest::newRow("every decoded product ID")
        << std::vector<Bytes>{IFrame(0, Apdu(13, 0, 1, 1, {})), IFrame(0, Apdu(63, 0, 2, 2, {})),
                              IFrame(0, Apdu(64, 0, 3, 3, {})), IFrame(0, Apdu(413, 0, 4, 4, {}))}
        << QStringList{"13 len 0 at 1:1", "63 len 0 at 2:2", "64 len 0 at 3:3", "413 len 0 at 4:4"}
        << QStringList{} << QStringList{};
    QTest::newRow("time option 0 with S set is one product")
        << std::vector<Bytes>{IFrame(0, Apdu(8, 0, 7, 30, b, true))}
        << QStringList{"8 len 5 at 7:30"} << QStringList{"8 " + Hex(b)} << QStringList{};
    QTest::newRow("time option 2 unsegmented")
        << std::vector<Bytes>{IFrame(0, Apdu2(11, 12, 31, 23, 59, b))}
        << QStringList{"11 len 5 at 23:59"} << QStringList{"11 " + Hex(b)} << QStringList{};
    QTest::newRow("time options 1 and 3")
        << std::vector<Bytes>{IFrame(0, Apdu(8, 1, 7, 30, a)), IFrame(0, Apdu(11, 3, 7, 30, b))}
        << QStringList{"8 len 3 at 7:30", "11 len 5 at 7:30"}
        << QStringList{"8 " + Hex(a), "11 " + Hex(b)} << QStringList{};
    // Each frame below is one byte shorter than its own header; the walk goes on behind it.
    const Bytes t0 = Apdu(8, 0, 1, 2, {}), t1 = Apdu(8, 1, 5, 6, {}), t2 = Apdu2(8, 1, 2, 3, 4, {}),
                t3 = Apdu(8, 3, 7, 8, {});
    const Bytes first = Segment(8, {}, 5, 2, 1, {}), later = Segment(8, {}, 5, 2, 2, {});
    QTest::newRow("frames shorter than their APDU header")
        << std::vector<Bytes>{IFrame(0, Bytes(t0.begin(), t0.end() - 1)),
                              IFrame(0, Bytes(t1.begin(), t1.end() - 1)),
                              IFrame(0, Bytes(t2.begin(), t2.end() - 1)),
                              IFrame(0, Bytes(t3.begin(), t3.end() - 1)),
                              IFrame(0, Bytes(first.begin(), first.end() - 1)),
                              IFrame(0, Bytes(later.begin(), later.end() - 1)),
                              IFrame(0, Apdu(12, 0, 9, 9, a))}
        << QStringList{"12 len 3 at 9:9"} << QStringList{"12 " + Hex(a)} << QStringList{};
    QTest::newRow("frames exactly as long as their header")
        << std::vector<Bytes>{IFrame(0, t0), IFrame(0, t1), IFrame(0, t2), IFrame(0, t3)}
        << QStringList{"8 len 0 at 1:2", "8 len 0 at 5:6", "8 len 0 at 3:4", "8 len 0 at 7:8"}
        << QStringList{"8 ", "8 ", "8 ", "8 "} << QStringList{};
    QTest::newRow("frame running past the payload ends the walk")
        << std::vector<Bytes>{IFrame(0, Apdu(8, 0, 1, 2, a)),
                              IFrameWithLength(420, 0, Apdu(11, 0, 1, 2, b))}
        << QStringList{"8 len 3 at 1:2"} << QStringList{"8 " + Hex(a)} << QStringList{};
}

void UplinkTest::frames() {
    QFETCH(std::vector<Bytes>, frames);
    QFETCH(QStringList, products);
    QFETCH(QStringList, overlays);
    QFETCH(QStringList, console);
    Recorder gdl;
    const Bytes message = Uplink(frames);
    gdl.Uplink(message);
    QCOMPARE(gdl.products, products);
    QCOMPARE(gdl.overlayData, overlays);
    QCOMPARE(gdl.ConsoleLines(), console);
    // The pure walk finds the same frames: every frame up to the first that ends it.
    const auto walked = fisb::WalkUplinkPayload(message.data() + fisb::kUplinkPayloadOffset, 432);
    unsigned offset = 8;
    size_t i = 0;
    for (; i < frames.size(); ++i) {
        fisb::IFrame f;
        if (!fisb::ReadIFrame(&frames[i][0], unsigned(432 - offset), &f))
            break;
        QVERIFY(i < walked.size());
        QCOMPARE(walked[i].offset, offset);
        QCOMPARE(walked[i].Size(), unsigned(frames[i].size()));
        offset += f.Size();
    }
    QCOMPARE(walked.size(), i);
}

void UplinkTest::timeOptions_data() {
    QTest::addColumn<Bytes>("apdu");
    QTest::addColumn<QVector<unsigned>>("expected"); // month day hours minutes seconds offset
    // Written out bit by bit: product 63, then the time fields, then the data byte 0x5A.
    // Option 1: 13:45:30 (T low bit, hours 01101, minutes 101101, seconds 011110, pad).
    QTest::newRow("option 1 by hand")
        << Bytes{0x00, 0xFC, 0xB6, 0xD7, 0x80, 0x5A} << QVector<unsigned>{0, 0, 13, 45, 30, 7};
    // Option 3: 12-31 23:59:58 (T low bit, month 1100, day 11111, hours 10111, minutes 111011,
    // seconds 111010, pad).
    QTest::newRow("option 3 by hand") << Bytes{0x00, 0xFD, 0xE7, 0xEF, 0xDF, 0x40, 0x5A}
                                      << QVector<unsigned>{12, 31, 23, 59, 58, 8};
    for (int option = 0; option < 4; ++option) {
        sim::FisbProduct p;
        p.productId = 63;
        p.timeOption = option;
        p.month = 7;
        p.day = 19;
        p.hours = 21;
        p.minutes = 37;
        p.seconds = 41;
        p.data = {0x5A};
        const bool dated = option >= 2, seconds = option % 2 == 1;
        QTest::newRow(qPrintable(QString("option %1 from the builder").arg(option)))
            << sim::buildApdu(p) << QVector<unsigned>{dated ? 7u : 0u,
                                                      dated ? 19u : 0u,
                                                      21,
                                                      37,
                                                      seconds ? 41u : 0u,
                                                      unsigned(6 + (option + 1) / 2)};
    }
}

void UplinkTest::timeOptions() {
    QFETCH(Bytes, apdu);
    QFETCH(QVector<unsigned>, expected);
    const Bytes frame = IFrame(0, apdu);
    fisb::APDUHeader h;
    QVERIFY(fisb::ParseAPDUHeader(frame.data(), unsigned(apdu.size()), &h));
    QCOMPARE(h.productId, 63u);
    QVERIFY(!h.segmented);
    QCOMPARE((QVector<unsigned>{h.month, h.day, h.hours, h.minutes, h.seconds, h.dataOffset}),
             expected);
    QCOMPARE(h.dataLength, 1u);
    QCOMPARE(frame[h.dataOffset], uint8_t(0x5A));
}

void UplinkTest::shortMessage_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QStringList>("products");
    // Frames of 9 and 11 bytes from message offset 12: the first ends at 21, the second at 32.
    QTest::newRow("ID only") << 1 << QStringList{};
    QTest::newRow("UAT header only") << 12 << QStringList{};
    QTest::newRow("first frame cut") << 20 << QStringList{};
    QTest::newRow("first frame whole") << 21 << QStringList{"8 len 3 at 1:2"};
    QTest::newRow("second frame cut") << 31 << QStringList{"8 len 3 at 1:2"};
    QTest::newRow("second frame whole") << 32 << QStringList{"8 len 3 at 1:2", "11 len 5 at 3:4"};
    QTest::newRow("longer than an uplink")
        << 600 << QStringList{"8 len 3 at 1:2", "11 len 5 at 3:4"};
}

void UplinkTest::shortMessage() {
    QFETCH(int, length);
    QFETCH(QStringList, products);
    Recorder gdl;
    Bytes message =
        Uplink({IFrame(0, Apdu(8, 0, 1, 2, Seq(1, 3))), IFrame(0, Apdu(11, 0, 3, 4, Seq(1, 5)))});
    // Past 436 bytes the buffer holds yet another frame, which is no part of the uplink.
    const Bytes beyond = IFrame(0, Apdu(8, 0, 9, 9, Seq(1, 2)));
    message.resize(436 - 8 - beyond.size(), 0);
    message.insert(message.end(), 8, 0);
    message.insert(message.end(), beyond.begin(), beyond.end());
    message.resize(600, 0);
    gdl.Uplink(message, length);
    QCOMPARE(gdl.products, products);
}

void UplinkTest::walkStopsAtPayloadEnd_data() {
    QTest::addColumn<int>("firstLength");
    QTest::addColumn<QStringList>("products");
    // A first frame of 422 bytes ends exactly at the last payload byte.
    QTest::newRow("frame ending at the last byte") << 422 << QStringList{"8 len 418 at 1:2"};
    QTest::newRow("frame one byte too long") << 423 << QStringList{};
    // 419 + 2 leaves one byte: no room for another frame header.
    QTest::newRow("one byte left") << 419 << QStringList{"8 len 415 at 1:2"};
}

void UplinkTest::walkStopsAtPayloadEnd() {
    QFETCH(int, firstLength);
    QFETCH(QStringList, products);
    Recorder gdl;
    const Bytes data = Apdu(8, 0, 1, 2, Bytes(size_t(firstLength) - 4, 0x33));
    // A frame longer than the payload is no frame a station sends: it goes over the padding,
    // cut at the message's end.
    Bytes message = Uplink({});
    const Bytes frame = IFrameWithLength(unsigned(firstLength), 0, data);
    std::copy_n(frame.begin(), std::min(frame.size(), message.size() - 12), message.begin() + 12);
    // Bytes past the message that a walk beyond its end would take for a frame.
    message.insert(message.end(), {0x02, 0x00, 0x00, 0x20});
    gdl.Uplink(message, 436);
    QCOMPARE(gdl.products, products);
}

void UplinkTest::segments_data() {
    // Each segment: APDU number, time variant (0 or the field changed: month, day, hours,
    // minutes), file length. Later segments carry 0xEE in their six unused header bytes, which
    // must never reach the product.
    QTest::addColumn<QList<QVector<int>>>("sequence");
    QTest::addColumn<QStringList>("overlays");
    QTest::addColumn<bool>("pending"); // an incomplete file stays stored
    const QString d1 = Hex(Seq(0x10, 4)), d2 = Hex(Seq(0x20, 3)), d3 = Hex(Seq(0x30, 2));
    using S = QList<QVector<int>>;
    QTest::newRow("2, 3, 1: dispatched on 1 in number order")
        << S{{2, 0, 3}, {3, 0, 3}, {1, 0, 3}} << QStringList{"8 " + d1 + d2 + d3} << false;
    QTest::newRow("repeated segment changes nothing")
        << S{{2, 0, 3}, {2, 0, 3}, {3, 0, 3}, {3, 0, 3}, {1, 0, 3}}
        << QStringList{"8 " + d1 + d2 + d3} << false;
    QTest::newRow("two segments of three stay stored")
        << S{{3, 0, 3}, {1, 0, 3}} << QStringList{} << true;
    QTest::newRow("sent again after completion is collected again")
        << S{{1, 0, 3}, {2, 0, 3}, {3, 0, 3}, {3, 0, 3}, {2, 0, 3}, {1, 0, 3}}
        << QStringList{"8 " + d1 + d2 + d3, "8 " + d1 + d2 + d3} << false;
    for (int field = 1; field <= 4; ++field) {
        const char* names[] = {"", "month", "day", "hours", "minutes"};
        QTest::newRow(qPrintable(QString("new %1 starts over").arg(names[field])))
            << S{{1, 0, 3}, {2, 0, 3}, {3, field, 2}, {1, field, 2}} << QStringList{"8 " + d1 + d3}
            << false;
    }
    QTest::newRow("new issue with another file length")
        << S{{1, 0, 2}, {2, 1, 3}, {3, 1, 3}, {1, 1, 3}} << QStringList{"8 " + d1 + d2 + d3}
        << false;
    QTest::newRow("numbers beyond the file length still count")
        << S{{5, 0, 2}, {7, 0, 2}} << QStringList{"8 " + Hex(Seq(0x50, 1)) + Hex(Seq(0x70, 1))}
        << false;
    QTest::newRow("file of one segment") << S{{1, 0, 1}} << QStringList{"8 " + d1} << false;
}

void UplinkTest::segments() {
    QFETCH(QList<QVector<int>>, sequence);
    QFETCH(QStringList, overlays);
    QFETCH(bool, pending);
    Recorder gdl;
    QStringList lines;
    for (const QVector<int>& s : sequence) {
        const int n = s[0];
        SegmentTime t;
        t.month += s[1] == 1;
        t.day += s[1] == 2;
        t.hours += s[1] == 3;
        t.minutes += s[1] == 4;
        const Bytes data =
            n <= 3 ? Seq(uint8_t(0x10 * n), size_t(5 - n)) : Seq(uint8_t(0x10 * n), 1);
        gdl.Uplink(Uplink({IFrame(0, Segment(8, t, 700, unsigned(s[2]), unsigned(n), data))}));
        lines << QString("Segment : 700 %1 %2").arg(s[2]).arg(n);
    }
    QCOMPARE(gdl.overlayData, overlays);
    QCOMPARE(gdl.ConsoleLines(), lines);
    // A completed file leaves no entry behind; an incomplete one stays.
    QCOMPARE(gdl.apduAccumulator.IsEmpty(), !pending);
}

void UplinkTest::fileLengthZeroNeverCompletes() {
    Recorder gdl;
    for (unsigned n : {1u, 2u, 3u, 1u})
        gdl.Uplink(Uplink({IFrame(0, Segment(413, {}, 9, 0, n, Seq(0x41, 2)))}));
    QVERIFY(gdl.products.isEmpty());
    QCOMPARE(gdl.apduAccumulator.files.size(), size_t(1));
    const APDUChunkList& list = gdl.apduAccumulator.files.at(9);
    QCOMPARE(list.chunks.size(), size_t(3));
    QCOMPARE(list.missing, uint32_t(0) - 3);
    // Another file ID is filed apart from it and completes on its own.
    gdl.Uplink(Uplink({IFrame(0, Segment(413, {}, 10, 1, 1, Seq(0x41, 2)))}));
    QCOMPARE(gdl.products, QStringList{"413 len 2 at 13:5"});
    QCOMPARE(gdl.apduAccumulator.files.size(), size_t(1));
}

// Files that never complete stay within the count and the bytes allowed, the file begun longest
// ago going first; the file being filled stays and still completes.
void UplinkTest::pendingFilesAreBounded() {
    APDUAccumulator acc;
    unsigned char segment[400];
    std::fill(std::begin(segment), std::end(segment), 0x41);
    // A thousand files that each wait for a second segment.
    for (unsigned id = 0; id < 1000; ++id)
        QVERIFY(!acc.AddData(id, 1, segment, 100, 7, 2));
    QCOMPARE(acc.files.size(), APDUAccumulator::kMaxPendingFiles);
    QCOMPARE(acc.files.begin()->first, 1000u - unsigned(APDUAccumulator::kMaxPendingFiles));
    QCOMPARE(acc.PendingBytes(), APDUAccumulator::kMaxPendingFiles * 100);
    // Zero-length files of 511 segments each: the bytes bound holds.
    for (unsigned id = 0; id < 10; ++id)
        for (unsigned n = 0; n < 512; ++n)
            QVERIFY(!acc.AddData(2000 + id, n, segment, 400, 9, 0));
    QVERIFY(acc.PendingBytes() <= APDUAccumulator::kMaxPendingBytes);
    std::size_t held = 0;
    for (const auto& f : acc.files)
        for (const auto& c : f.second.chunks)
            held += c.data.size();
    QCOMPARE(held, acc.PendingBytes());
    QVERIFY(acc.files.count(2009));
    // A newer file with a second segment still completes, and its bytes leave the count.
    QVERIFY(!acc.AddData(3000, 1, segment, 50, 1, 2));
    QVERIFY(acc.AddData(3000, 2, segment, 50, 1, 2));
    const std::size_t before = acc.PendingBytes();
    std::vector<unsigned char> out;
    acc.GetDataAndClear(3000, out);
    QCOMPARE(out.size(), size_t(100));
    QCOMPARE(acc.PendingBytes(), before - 100);
}

void UplinkTest::everyUplinkRefreshesLastUplinkTime_data() {
    QTest::addColumn<Bytes>("message");
    QTest::newRow("padding only") << Uplink({});
    QTest::newRow("ID alone") << Bytes{7};
    QTest::newRow("damaged frame") << Uplink({IFrameWithLength(500, 0, {})});
    QTest::newRow("products") << Uplink(
        {IFrame(0, Apdu(413, 0, 1, 2, sim::encodeDLAC("METAR K", false)))});
}

void UplinkTest::everyUplinkRefreshesLastUplinkTime() {
    QFETCH(Bytes, message);
    Recorder gdl;
    TimeMs now = 5'000'000;
    gdl.SetClock([&] { return now; });
    gdl.Uplink(message);
    QCOMPARE(gdl.lastUplinkTime.load(), now);
    now += 10'001;
    gdl.UpdateLinkFlags(now);
    QVERIFY(!gdl.IsFISBActive());
    gdl.Uplink(message);
    gdl.UpdateLinkFlags(now);
    QVERIFY(gdl.IsFISBActive());
}

QTEST_GUILESS_MAIN(UplinkTest)
#include "tst_uplink.moc"
