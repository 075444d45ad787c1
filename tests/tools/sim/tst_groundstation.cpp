// The simulated ground station: its uplinks as the receiver's own walker and decoders take them
// apart (frames, padding, segments out of order, frames of another type), the texts and airspace
// records they deliver, and the DLAC encoder and APDU builders against the receiver's parsers.
#include "fisb/dlac.h"
#include "fisb/uplink.h"
#include "fisbreceiver.h"
#include "fisbtexts.h"
#include "groundstation.h"

#include <QtTest>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// One fixed moment is the base for both the uplinks and the expected reports, so the times written
// into the reports agree between the two and a run gives the same result on any day.
const QDateTime kUtc(QDate(2026, 12, 18), QTime(13, 10, 0), Qt::UTC);

// Each call builds a fresh station, so every caller sees the same sequence from uplink 0. Uplink i
// is made for i * 250 ms, four a second, and the elapsed time and the UTC time passed in advance
// together.
std::vector<sim::Bytes> Uplinks(int count) {
    sim::GroundStation station;
    std::vector<sim::Bytes> out;
    for (int i = 0; i < count; ++i)
        out.push_back(
            station.nextUplink(uint64_t(i), i * 250, 47.45, -122.31, kUtc.addMSecs(i * 250)));
    return out;
}

// Hands a whole message to the receiver's own uplink decoder. The message has to fit msg.data; the
// uplinks passed here are 436 bytes, as uplinkLayout checks.
void Decode(CGDL90Base& gdl, const sim::Bytes& message) {
    GDL90Message msg;
    std::memcpy(msg.data, message.data(), message.size());
    msg.length = int(message.size());
    gdl.DecodeUplinkReport(msg);
}

} // namespace

class GroundStationTest : public QObject {
    Q_OBJECT
private slots:
    void uplinkLayout();
    void deliversEveryReport();
    void graphicalProductsQueued();
    void queueIsBounded();
    void dlacRoundTrip_data();
    void dlacRoundTrip();
    void apduHeaders_data();
    void apduHeaders();
};

void GroundStationTest::uplinkLayout() {
    std::vector<unsigned> segmentOrder;
    std::set<unsigned> types, suaTimeOptions;
    int padded = 0;
    for (const sim::Bytes& m : Uplinks(16)) {
        QCOMPARE(m.size(), size_t(436));
        // ID 7 is the GDL90 uplink message. The ID and three more bytes come before the payload,
        // hence 4 + 432 = 436 and the offset of 4 below.
        QCOMPARE(m[0], uint8_t(7));
        const uint8_t* payload = m.data() + 4;
        const auto frames = fisb::WalkUplinkPayload(payload, 432);
        QVERIFY(!frames.empty());
        const unsigned end = frames.back().offset + frames.back().Size();
        // Every byte after the last frame is padding.
        for (unsigned i = end; i < 432; ++i)
            QCOMPARE(payload[i], uint8_t(0));
        // Adds 1 for an uplink whose frames stop short of 432 bytes. The check after the loop
        // needs at least one of these, as otherwise the padding loop above would have compared
        // nothing.
        padded += end < 432;
        for (const fisb::IFrame& f : frames) {
            types.insert(f.type);
            fisb::APDUHeader h;
            // Only frames of type 0 are parsed as APDUs here. The type is recorded before this
            // skip, so that type 15 still reaches the set compared at the end.
            if (f.type != 0)
                continue;
            QVERIFY(fisb::ParseAPDUHeader(payload + f.offset, f.length, &h));
            if (h.segmented)
                segmentOrder.push_back(h.apduNumber);
            if (h.productId == 13)
                suaTimeOptions.insert(h.timeOption);
        }
    }
    QVERIFY(padded > 0);
    QCOMPARE(types, (std::set<unsigned>{0, 15}));
    QCOMPARE(suaTimeOptions, (std::set<unsigned>{0, 2}));
    QVERIFY(segmentOrder.size() >= 8);
    // The segments go out in the repeating order 2, 3, 2, 1: the first segment comes last and the
    // second comes twice. The receiver therefore has to hold segments that arrive early and cope
    // with a duplicate. A group cut off by the end of the 16 uplinks is not compared.
    for (size_t i = 0; i + 4 <= segmentOrder.size(); i += 4)
        QCOMPARE(std::vector<unsigned>(segmentOrder.begin() + long(i),
                                       segmentOrder.begin() + long(i) + 4),
                 (std::vector<unsigned>{2, 3, 2, 1}));
}

void GroundStationTest::deliversEveryReport() {
    RecordingTextHandler handler;
    FisbTestReceiver gdl(&handler);
    for (const sim::Bytes& m : Uplinks(8))
        Decode(gdl, m);
    QStringList expected;
    std::vector<sim::TextReport> reports = sim::textReports(kUtc);
    // The long report travels as segments but is expected as one ordinary call, with its body
    // joined together.
    reports.push_back(sim::segmentedTextReport(kUtc));
    for (const sim::TextReport& r : reports)
        expected << QString::fromStdString(r.operation + "|" + r.station + "|" + r.body);
    expected.sort();
    // Work on a copy: the repeats are removed here because the station sends its reports again and
    // again, while handler.calls keeps them for the count comparison below. Sorting both lists
    // leaves the order of delivery out of the check.
    QStringList got = handler.calls;
    got.removeDuplicates();
    got.sort();
    QCOMPARE(got, expected);
    // Each report once a cycle: the long one only when its three segments are together.
    QCOMPARE(handler.calls.count(expected.filter("KBFI|").filter("TEMPO").value(0)),
             handler.calls.count(expected.filter("HandleMETAR|KSEA|").value(0)));

    // Maps the type letter of an airspace report to the receiver's table for it. Reports with
    // another letter are skipped and are not counted as stored.
    std::map<char, std::map<std::string, GDL90SUARecord>*> tables{{'L', &gdl.suaTableL},
                                                                  {'M', &gdl.suaTableM},
                                                                  {'P', &gdl.suaTableP},
                                                                  {'R', &gdl.suaTableR},
                                                                  {'W', &gdl.suaTableW}};
    size_t stored = 0;
    for (const sim::SuaReport& r : sim::suaReports(kUtc)) {
        auto table = tables.find(r.type);
        if (table == tables.end())
            continue;
        ++stored;
        // at() throws on a missing name, where operator[] would insert an empty record and so
        // change the sizes added up below.
        const GDL90SUARecord& e = table->second->at(r.name);
        QCOMPARE(e.status, r.status);
        QCOMPARE(e.start.toString("yyMMddHHmm").toStdString(), r.start);
        // A report without an end time has an empty string there, and the receiver's record is
        // expected to hold a null time for it.
        QCOMPARE(e.end.isNull() ? std::string() : e.end.toString("yyMMddHHmm").toStdString(),
                 r.end);
    }
    size_t total = 0;
    for (const auto& t : tables)
        total += t.second->size();
    // Equal totals show that the tables hold no record beyond the expected ones and that no two
    // expected records fell together under one name.
    QCOMPARE(total, stored);
    QVERIFY(stored >= 5);
}

void GroundStationTest::graphicalProductsQueued() {
    // The fill byte marks the product's data, so that the data found in an uplink can be traced
    // back to the product it came from.
    auto product = [](uint16_t id, int timeOption, size_t size, uint8_t fill) {
        sim::FisbProduct p;
        p.productId = id;
        p.timeOption = timeOption;
        p.month = 12;
        p.day = 18;
        p.hours = 13;
        p.minutes = 7;
        p.data.assign(size, fill);
        return p;
    };
    QStringList calls;
    sim::GroundStation station([&](uint64_t index, qint64 elapsed, double lat, double lon,
                                   const QDateTime& utc) {
        calls << QString("%1 %2 %3 %4 %5")
                     .arg(index)
                     .arg(elapsed)
                     .arg(lat)
                     .arg(lon)
                     .arg(utc.toString(Qt::ISODate));
        // Products are handed over on the first call only, so a product found in a later uplink
        // must have waited in the station's queue.
        if (index != 0)
            return std::vector<sim::FisbProduct>{};
        // The third is longer than an uplink can carry.
        return std::vector<sim::FisbProduct>{product(63, 0, 200, 0x63), product(64, 2, 300, 0x64),
                                             product(63, 0, 500, 0x65)};
    });
    QStringList seen;
    for (int i = 0; i < 4; ++i) {
        const sim::Bytes m =
            station.nextUplink(uint64_t(i), i * 250, 47.5, -122.25, kUtc.addMSecs(i * 250));
        for (const fisb::IFrame& f : fisb::WalkUplinkPayload(m.data() + 4, 432)) {
            fisb::APDUHeader h;
            if (f.type != 0 || !fisb::ParseAPDUHeader(m.data() + 4 + f.offset, f.length, &h) ||
                (h.productId != 63 && h.productId != 64))
                continue;
            const uint8_t* data = m.data() + 4 + f.offset + h.dataOffset;
            // Checks that the data is the product's fill byte throughout; otherwise " and others"
            // is added to the text and the comparison below fails.
            const bool same =
                std::all_of(data, data + h.dataLength, [&](uint8_t b) { return b == data[0]; });
            seen << QString("uplink %1: %2 t%3 %4:%5 %6 bytes of %7%8")
                        .arg(i)
                        .arg(h.productId)
                        .arg(h.timeOption)
                        .arg(h.hours)
                        .arg(h.minutes)
                        .arg(h.dataLength)
                        .arg(data[0], 2, 16)
                        .arg(same ? "" : " and others");
        }
    }
    QCOMPARE(calls.first(), QString("0 0 47.5 -122.25 2026-12-18T13:10:00Z"));
    QCOMPARE(calls.size(), 4);
    // The first product takes 6 header bytes + 200 = 206, the second 7 + 300 = 307. Together that
    // is 513, more than the 432 of one payload, so the second waits for uplink 1.
    QCOMPARE(seen, (QStringList{"uplink 0: 63 t0 13:7 200 bytes of 63",
                                "uplink 1: 64 t2 13:7 300 bytes of 64"}));
    // The 500-byte product would make a frame of 506 bytes, which fits no payload. It is counted
    // as dropped and does not block the queue.
    QCOMPARE(station.droppedFrames(), quint64(1));
}

void GroundStationTest::queueIsBounded() {
    sim::GroundStation station([](uint64_t, qint64, double, double, const QDateTime&) {
        sim::FisbProduct p;
        p.productId = 63;
        p.data.assign(100, 1);
        return std::vector<sim::FisbProduct>(300, p);
    });
    for (int i = 0; i < 3; ++i)
        station.nextUplink(uint64_t(i), i * 250, 47.5, -122.25, kUtc);
    // Frames of 106 bytes leave four to an uplink: the queue is full before each uplink is
    // filled, and what came beyond the bound was dropped.
    QCOMPARE(station.pendingFrames(), sim::GroundStation::kMaxPendingFrames - 4);
    // With a bound of 512 and four frames sent by each uplink: the first call leaves 296 waiting,
    // the second drops 84 of its 300 and leaves 508, the third finds room for 4 and drops 296.
    // That makes 380 of the 900.
    QVERIFY(station.droppedFrames() >= 900 - 512 - 2 * 4);
}

void GroundStationTest::dlacRoundTrip_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("tabs");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("plain") << QByteArray("METAR KSEA 181253Z 17008KT") << true
                           << QByteArray("METAR KSEA 181253Z 17008KT");
    QTest::newRow("runs of spaces as TABs")
        << QByteArray("A  B" + QByteArray(40, ' ') + "C") << true
        << QByteArray("A  B" + QByteArray(40, ' ') + "C");
    QTest::newRow("line feed and bar") << QByteArray("A\nB|C") << false << QByteArray("A\nB|C");
    // The 6-bit alphabet has no lower case, so letters come back as capitals, and a character
    // outside the alphabet comes back as a question mark.
    QTest::newRow("lower case and outside the alphabet")
        << QByteArray("abc~") << false << QByteArray("ABC?");
}

void GroundStationTest::dlacRoundTrip() {
    QFETCH(QByteArray, text);
    QFETCH(bool, tabs);
    QFETCH(QByteArray, decoded);
    const sim::Bytes bytes = sim::encodeDLAC(text.toStdString(), tabs);
    char out[fisb::kDLACTextLimit + 1];
    const int n = fisb::DecodeDLACText(bytes.data(), unsigned(bytes.size()), out);
    QCOMPARE(QByteArray(out, n), decoded);
    // The receiver's older-style buffer decoder is compared only for text encoded without TABs for
    // runs of spaces.
    if (!tabs) {
        // Six bits make a character, so n bytes hold at most n * 8 / 6 of them; 3 bytes give room
        // for 4 + 1.
        std::vector<unsigned char> buffer(bytes.size() * 8 / 6 + 1);
        const int m =
            CGDL90Base::DecodeDLACIntoBuffer(bytes.data(), unsigned(bytes.size()), buffer.data());
        // Only as many characters as the text has are compared; what this decoder returns after
        // them is left unchecked.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data()), m).left(decoded.size()),
                 decoded);
    }
}

void GroundStationTest::apduHeaders_data() {
    QTest::addColumn<sim::Bytes>("apdu");
    QTest::addColumn<QString>("fields");
    sim::FisbProduct t0;
    t0.productId = 413;
    t0.hours = 23;
    t0.minutes = 59;
    t0.data = {1, 2, 3};
    sim::FisbProduct t2 = t0;
    t2.productId = 64;
    t2.timeOption = 2;
    t2.month = 12;
    t2.day = 31;
    // Time option 0 carries no date, so month and day read 0/0. The data offset counts from the
    // start of the frame and includes its header; with the date in the next row it moves from 6 to
    // 7.
    QTest::newRow("time option 0") << sim::buildApdu(t0) << "413 t0 0/0 23:59 at 6 len 3";
    QTest::newRow("time option 2") << sim::buildApdu(t2) << "64 t2 12/31 23:59 at 7 len 3";
    QTest::newRow("first segment") << sim::buildSegmentApdu(413, 7, 4, 9, 41, 1000, 300, 1, {1, 2})
                                   << "413 t2 7/4 9:41 at 11 len 2 file 1000 of 300 number 1";
    // 511 is the largest value nine bits can hold, used here for both file length and segment
    // number. The data is expected at 17, six bytes further than in the first segment's row.
    QTest::newRow("later segment") << sim::buildSegmentApdu(13, 1, 1, 0, 0, 1, 511, 511, {1, 2})
                                   << "13 t2 1/1 0:0 at 17 len 2 file 1 of 511 number 511";
}

void GroundStationTest::apduHeaders() {
    QFETCH(sim::Bytes, apdu);
    QFETCH(QString, fields);
    const sim::Bytes frame = sim::buildIFrame(0, apdu);
    fisb::IFrame f;
    QVERIFY(fisb::ReadIFrame(frame.data(), unsigned(frame.size()), &f));
    QCOMPARE(f.Size(), unsigned(frame.size()));
    fisb::APDUHeader h;
    // The parser gets the start of the frame, not of its contents, together with the length read
    // from the frame header. That is why the expected offsets include the frame header.
    QVERIFY(fisb::ParseAPDUHeader(frame.data(), f.length, &h));
    QString got = QString("%1 t%2 %3/%4 %5:%6 at %7 len %8")
                      .arg(h.productId)
                      .arg(h.timeOption)
                      .arg(h.month)
                      .arg(h.day)
                      .arg(h.hours)
                      .arg(h.minutes)
                      .arg(h.dataOffset)
                      .arg(h.dataLength);
    // The segment fields are added only for a segmented header, so a wrongly read segment flag
    // changes the text and fails the row.
    if (h.segmented)
        got +=
            QString(" file %1 of %2 number %3").arg(h.fileId).arg(h.fileLength).arg(h.apduNumber);
    QCOMPARE(got, fields);
}

QTEST_GUILESS_MAIN(GroundStationTest)
#include "tst_groundstation.moc"
