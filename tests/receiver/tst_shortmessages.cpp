// Messages shorter than their layout, decoded right after a long message whose bytes are still
// in the decode loop's buffer: nothing beyond the received length may be taken for data.
#include "decodingtest.h"
#include "statejson.h"

#include <QtTest>

using namespace decodingtest;

namespace {

QByteArray Q(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

// The snapshot without what differs between the two ways of getting there: the filler
// message adds one to both counters.
inspect::ReceiverSnapshot Comparable(inspect::ReceiverSnapshot s) {
    auto& m = s.members;
    m.erase(std::remove_if(m.begin(), m.end(),
                           [](const auto& f) {
                               return f.first == "messageCount" || f.first == "messageSequence";
                           }),
            m.end());
    return s;
}

Bytes LongAttitude() {
    return Text(102, "RPYL,11,22,33,44,55,66,77,88,99,111,122,133,144");
}

Bytes LongUAT() {
    UATReportFields f;
    f.id = 31;
    f.payloadType = 1;
    f.north = 101;
    f.east = 51;
    f.vertical = 20;
    f.callsignWords = sim::base40Callsign(3, "N123AB");
    return UATReport(f);
}

Bytes LongStatus() {
    StatusFieldsIn f;
    f.messageCounter = 500;
    return StatusMessage(f);
}

} // namespace

class ShortMessagesTest : public QObject {
    Q_OBJECT
private slots:
    void shortAfterLong_data();
    void shortAfterLong();
    void shortStatusStoresNoLeftovers_data();
    void shortStatusStoresNoLeftovers();
    void shortTrafficReportsLeaveFieldsAbsent();
};

void ShortMessagesTest::shortAfterLong_data() {
    QTest::addColumn<QByteArray>("full"); // the long form; the short one is a prefix of it
    QTest::addColumn<int>("length");
    const Bytes heartbeat{0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02};
    Bytes uplink(436, 0x11);
    uplink[0] = 7;
    GDL90ReportFields own;
    own.id = 10;
    const Bytes ownship = GDL90Report(own), traffic = GDL90Report({});
    UATReportFields basic;
    basic.north = 101;
    basic.east = 51;
    basic.vertical = 20;
    Bytes squitter(15, 0x8D);
    squitter[0] = 106;
    struct Row {
        const char* name;
        Bytes full;
        std::vector<int> lengths;
    };
    const Row rows[] = {
        {"heartbeat", heartbeat, {1, 3}},
        {"uplink", uplink, {1, 4, 40}},
        {"ownship", ownship, {1, 2, 5, 8, 11, 12, 14, 17, 18, 19, 26, 27}},
        {"traffic", traffic, {1, 2, 5, 8, 11, 12, 14, 17, 18, 19, 26, 27}},
        {"uat basic", UATReport(basic), {1, 4, 5, 8, 13, 14, 16, 17, 19, 20, 21}},
        {"uat long", LongUAT(), {1, 4, 5, 8, 14, 16, 20, 21, 22, 24, 26, 37}},
        {"status", LongStatus(), {1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 14, 16, 20, 21, 40, 80}},
        {"attitude", LongAttitude(), {1, 6, 7, 8, 20, 30}},
        {"pressure", Text(102, "PT,101325,2150,7"), {6, 7, 10, 15}},
        {"1090ES", squitter, {1, 8}},
        {"ahrs status", {107, 7, 42, 1, 3, 1, 1}, {1, 2, 3, 4, 5, 6}},
    };
    for (const Row& r : rows)
        for (int n : r.lengths)
            QTest::newRow(qPrintable(QString("%1, %2 bytes").arg(r.name).arg(n))) << Q(r.full) << n;
}

// Through one receiver: the long message under an ID nothing decodes, then its first bytes
// under their own ID, in one datagram, decoded in one step of the decode loop with one buffer.
// The result must equal that of the short message alone, decoded from a zeroed buffer.
void ShortMessagesTest::shortAfterLong() {
    QFETCH(QByteArray, full);
    QFETCH(int, length);
    const Bytes fullBytes(full.begin(), full.end());
    const Bytes shortMessage(fullBytes.begin(), fullBytes.begin() + length);
    Bytes filler = fullBytes;
    filler[0] = 104; // counted, never decoded
    if (filler.size() < 81)
        filler.resize(81, 0x5A);

    TestClock clock;
    CGDL90 reused(0);
    clock.Attach(reused);
    Feed(reused, concat({Frame(filler), Frame(shortMessage)}));
    QCOMPARE(reused.messageCount.load(), 2u);

    CGDL90 alone(0);
    clock.Attach(alone);
    Decode(alone, shortMessage, 0);

    const auto a = Comparable(inspect::TakeSnapshot(reused));
    const auto b = Comparable(inspect::TakeSnapshot(alone));
    const std::vector<std::string> differences = inspect::ChangedNames(b, a);
    QStringList names;
    for (const std::string& n : differences)
        names << QString::fromStdString(n);
    QVERIFY2(names.isEmpty(), qPrintable(names.join(", ")));
}

void ShortMessagesTest::shortStatusStoresNoLeftovers_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("ext");
    QTest::addColumn<bool>("hdop");
    QTest::addColumn<bool>("word14");
    QTest::addColumn<bool>("long16");
    QTest::addColumn<bool>("byte20");
    QTest::newRow("up to the UTC time") << 9 << false << false << false << false << false;
    QTest::newRow("up to E") << 12 << true << false << false << false << false;
    QTest::newRow("up to HDOP") << 14 << true << true << false << false << false;
    QTest::newRow("long cut short") << 18 << true << true << true << false << false;
    QTest::newRow("no sensor block") << 21 << true << true << true << true << true;
    QTest::newRow("sensor block cut short") << 80 << true << true << true << true << true;
}

// A long status with one set of values, then a revision 45, sub-revision 7 status cut short
// with other values in the bytes it has: fields it lacks keep the first message's values and
// their flags are clear, and the sensor block is not touched.
void ShortMessagesTest::shortStatusStoresNoLeftovers() {
    QFETCH(int, length);
    QFETCH(bool, ext);
    QFETCH(bool, hdop);
    QFETCH(bool, word14);
    QFETCH(bool, long16);
    QFETCH(bool, byte20);
    StatusFieldsIn first;
    first.subRevision = 8;
    first.hdopTimes10 = 11;
    first.word14 = 1414;
    first.long16 = 161616;
    first.byte20 = 20;
    first.accel[0] = 1111;
    first.matrix[0] = 3 * 32768;
    StatusFieldsIn second;
    second.messageCounter = 1;
    second.hdopTimes10 = 99;
    second.word14 = 9999;
    second.long16 = 999999;
    second.byte20 = 99;
    second.accel[0] = 9999;
    second.matrix[0] = 9 * 32768;
    Bytes later = StatusMessage(second);
    later.resize(size_t(length));

    CGDL90 gdl(0);
    Feed(gdl, concat({Frame(StatusMessage(first)), Frame(later)}));
    QCOMPARE(gdl.messageCount.load(), 2u);
    QCOMPARE(gdl.statusExtRevisionValid, ext);
    QCOMPARE(int(gdl.statusExtRevision), ext ? 7 : 8);
    QCOMPARE(bool(gdl.hdopValid), hdop);
    QCOMPARE(gdl.hdopTimes10.load(), hdop ? 99u : 11u);
    QCOMPARE(gdl.statusWord14Valid, word14);
    QCOMPARE(gdl.statusWord14, word14 ? 9999u : 1414u);
    QCOMPARE(gdl.statusLong16Valid, long16);
    QCOMPARE(gdl.statusLong16, long16 ? 999999u : 161616u);
    QCOMPARE(gdl.statusByte20Valid, byte20);
    QCOMPARE(gdl.statusByte20, byte20 ? 99u : 20u);
    QVERIFY(gdl.sensorDataValid); // from the first message
    QCOMPARE(int(gdl.accel[0].load()), 1111);
    QCOMPARE(gdl.orientationMatrix[0].load(), 3.0f);
}

// The fields of a cut-short report are absent, not read from the buffer.
void ShortMessagesTest::shortTrafficReportsLeaveFieldsAbsent() {
    CGDL90 gdl(0);
    GDL90ReportFields f;
    f.address = 0x010203;
    const Bytes report = GDL90Report(f);
    Bytes cut(report.begin(), report.begin() + 14); // up to the NIC and NACp
    cut[3] = 0x99;                                  // another address
    Feed(gdl, concat({Frame(report), Frame(cut)}));
    QCOMPARE(gdl.targets.size(), size_t(2));
    const GDL90Target* t = gdl.FindTargetLocked(0x019903);
    QVERIFY(t);
    QVERIFY(t->positionValid);
    QCOMPARE(t->altitude, 4500);
    QVERIFY(!t->speedValid && !t->trackValid && !t->leadValid && !t->callsignValid);
    QCOMPARE(t->speed, 0);
    QCOMPARE(int(t->emitterCategory), 0);
    QCOMPARE(t->callsign[0], '\0');

    UATReportFields u;
    u.id = 31;
    u.payloadType = 1;
    u.north = 101;
    u.east = 1;
    u.callsignWords = sim::base40Callsign(2, "N99");
    const Bytes uat = UATReport(u);
    Bytes uatCut(uat.begin(), uat.begin() + 16); // up to altitude and NIC
    uatCut[7] = 0x44;
    Feed(gdl, concat({Frame(uat), Frame(uatCut)}));
    const GDL90Target* v = gdl.FindTargetLocked(0xA1B244);
    QVERIFY(v);
    QVERIFY(v->positionValid && v->fromUAT);
    QVERIFY(!v->speedValid && !v->trackValid && !v->callsignValid && !v->verticalRateValid);
    QCOMPARE(int(v->emitterCategory), 0);
    QVERIFY(!v->airborne);
}

QTEST_GUILESS_MAIN(ShortMessagesTest)
#include "tst_shortmessages.moc"
