// Routing by message ID and the two counters, the lost-message arithmetic of the unit status,
// its GPS time and fix rules, layout revisions and sensor block, and the ownship accessors.
#include "decodingtest.h"
#include "statejson.h"

#include <QtTest>

#include <cstring>

#include <set>

using namespace decodingtest;

namespace {
// What a message changed, with ownship fields and targets each counted under one name.
QStringList ChangedKinds(const inspect::ReceiverSnapshot& before,
                         const inspect::ReceiverSnapshot& after) {
    // The set drops duplicates and hands the names back in ascending order, so the result compares
    // directly with a list put through Sorted.
    std::set<QString> kinds;
    for (const std::string& name : inspect::ChangedNames(before, after)) {
        QString n = QString::fromStdString(name);
        // Keeps the text before the first dot, so several changed fields of one target or of the
        // ownship collapse into one entry. A name without a dot passes whole.
        kinds.insert(n.section('.', 0, 0));
    }
    QStringList out(kinds.begin(), kinds.end());
    return out;
}

// Takes the list by value, so the caller's list keeps its order.
QStringList Sorted(QStringList l) {
    l.sort();
    return l;
}

// Added to the expected list of each routing row, so the rows name only what changes besides
// these.
const QStringList kCounters{"lastMessageTime", "messageCount", "messageSequence"};

// The defaults give a status with a fix and the sensor block, since revision 45 with sub-revision
// 7 announces it. The fix is the character '1', not the number 1.
Bytes Status(uint32_t counter, char fix = '1', uint8_t revision = 45, uint8_t ext = 7) {
    StatusFieldsIn f;
    f.messageCounter = counter;
    f.gpsFix = fix;
    f.layoutRevision = revision;
    f.subRevision = ext;
    return StatusMessage(f);
}
} // namespace

// Qt Test runs the private slots as tests and calls a slot once per row of the _data slot that
// shares its name. Each call builds its own CGDL90, so no row depends on what another one decoded.
class DispatchTest : public QObject {
    Q_OBJECT
private slots:
    void routing_data();
    void routing();
    void trafficReportsIgnoredOnceUatSeen();
    void lostMessages_data();
    void lostMessages();
    void gpsTimeAndFix_data();
    void gpsTimeAndFix();
    void revisions_data();
    void revisions();
    void sensorBlockAndMatrixScaling_data();
    void sensorBlockAndMatrixScaling();
    void ownshipAccessors();
    void resetDecodedStateLeavesAFreshReceiver();
};

void DispatchTest::routing_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("changed"); // beyond the three counters
    // The length is passed explicitly because messages contain zero bytes; the heartbeat even
    // starts with one and would otherwise come out empty.
    auto bytes = [](const Bytes& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
    };
    const Bytes heartbeat{0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02};
    QTest::newRow("heartbeat") << bytes(heartbeat) << QStringList();
    // Only the ID byte differs between these rows. The filler is the same throughout, so a changed
    // field points to the routing of that ID.
    for (int id : {2, 9, 11, 103, 104, 105, 128, 200, 255}) {
        Bytes m(30, 0x5A);
        m[0] = uint8_t(id);
        QTest::newRow(qPrintable(QString("unhandled id %1").arg(id))) << bytes(m) << QStringList();
    }
    // There is no ID byte to route on, yet the message still counts and stamps the time.
    QTest::newRow("empty message") << QByteArray() << QStringList();
    Bytes squitter(15, 0x8D);
    squitter[0] = 106;
    QTest::newRow("1090ES") << bytes(squitter) << QStringList{"targets"};
    // Shrinking by one byte keeps the ID, so the message still reaches the squitter branch but
    // fails on length: it is counted in shortSquitters and creates no target.
    squitter.resize(14);
    QTest::newRow("1090ES cut short") << bytes(squitter) << QStringList{"shortSquitters"};
    Bytes uplink(436, 0x11);
    uplink[0] = 7;
    QTest::newRow("uplink") << bytes(uplink) << QStringList{"lastUplinkTime"};
    GDL90ReportFields own;
    own.id = 10;
    QTest::newRow("ownship") << bytes(GDL90Report(own))
                             << QStringList{"ownship", "ownshipUpdateCount"};
    QTest::newRow("traffic") << bytes(GDL90Report({})) << QStringList{"targets"};
    UATReportFields basic;
    QTest::newRow("uat basic") << bytes(UATReport(basic))
                               << QStringList{"targets", "uatReportsSeen"};
    UATReportFields longReport;
    longReport.id = 31;
    QTest::newRow("uat long") << bytes(UATReport(longReport))
                              << QStringList{"targets", "uatReportsSeen"};
    // Revision 2 announces neither word 9 nor the extension nor the sensor block, which keeps the
    // list of changes this short. lostMessages is absent because a first status sets the sequence
    // without counting a loss.
    QTest::newRow("status") << bytes(Status(41, '1', 2))
                            << QStringList{"gpsFixState", "statusRevision", "utcHour", "utcMinute"};
    QTest::newRow("attitude") << bytes(Text(102, "RPYL,1,2,3,4,5"))
                              << QStringList{"heading", "lastAttitudeTime", "lateralAccel", "pitch",
                                             "roll",    "turnRate"};
    QTest::newRow("ahrs status") << bytes({107, 0x07, 0x2A, 0x01, 0x01, 0x00, 0x01})
                                 << QStringList{"ackSequence",     "bootMode",
                                                "deviceInfoValid", "filterStatus",
                                                "firmwareVersion", "selected1090Input"};
}

// Every message stamps the time and advances both counters by one; only the owner of its ID
// changes anything else.
void DispatchTest::routing() {
    // The type and name given to QFETCH must match the column added in the _data slot, or the row
    // fails.
    QFETCH(QByteArray, message);
    QFETCH(QStringList, changed);
    CGDL90 gdl(0);
    TestClock clock;
    clock.Attach(gdl);
    Decode(gdl, {0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02}); // counters away from zero
    // Without this step the new time stamp would equal the old one, and lastMessageTime would be
    // missing from the changed names.
    clock.now += 10;
    const auto before = inspect::TakeSnapshot(gdl);
    const uint32_t count = gdl.messageCount, sequence = gdl.messageSequence;
    Decode(gdl, Bytes(message.begin(), message.end()), 0xA5);
    const auto after = inspect::TakeSnapshot(gdl);
    // Equality works both ways: a field that changes unexpectedly fails the row just as one that
    // stays unchanged when listed.
    QCOMPARE(ChangedKinds(before, after), Sorted(changed + kCounters));
    QCOMPARE(gdl.messageCount.load(), count + 1);
    // A status (ID 101) sets the sequence from the unit's own counter instead of adding one. In
    // the status row, counter 41 takes it to 42, while the plain rule would give 2.
    if (!message.startsWith(char(101)))
        QCOMPARE(gdl.messageSequence, sequence + 1);
    QCOMPARE(gdl.lastMessageTime.load(), clock.now);
}

void DispatchTest::trafficReportsIgnoredOnceUatSeen() {
    CGDL90 gdl(0);
    GDL90ReportFields first;
    first.address = 0x111111;
    Decode(gdl, GDL90Report(first));
    QCOMPARE(gdl.targets.size(), size_t(1));

    UATReportFields uat;
    uat.address = 0x222222;
    Decode(gdl, UATReport(uat));
    QVERIFY(gdl.uatReportsSeen);

    GDL90ReportFields later;
    later.address = 0x333333; // would be a new target
    Decode(gdl, GDL90Report(later));
    GDL90ReportFields again;
    again.address = 0x222222; // would replace the UAT target
    Decode(gdl, GDL90Report(again));
    // The two are 0x111111, stored before the UAT report and still kept, and 0x222222 from the UAT
    // report itself.
    QCOMPARE(gdl.targets.size(), size_t(2));
    QVERIFY(gdl.FindTargetLocked(0x333333) == nullptr);
    QVERIFY(gdl.FindTargetLocked(0x222222)->fromUAT);
}

void DispatchTest::lostMessages_data() {
    QTest::addColumn<int>("before");  // messages before the first status
    QTest::addColumn<uint>("first");  // its counter
    QTest::addColumn<int>("between"); // messages between the two status messages
    QTest::addColumn<uint>("second"); // counter of the second
    QTest::addColumn<uint>("lost");
    QTest::addColumn<uint>("sequence"); // messageSequence after the second
    // Counter 100 sets the sequence to 101 and three heartbeats take it to 104. The second status
    // carries 105, so 105 - 104 = 1 message is missing, and the sequence moves on to 106.
    QTest::newRow("two lost") << 0 << 100u << 3 << 105u << 1u << 106u;
    // The second counter equals the expected 104, so nothing is missing.
    QTest::newRow("none lost") << 0 << 100u << 3 << 104u << 0u << 105u;
    // Nine heartbeats leave the sequence at 9, but the jump to 5000 is not a loss, as there is no
    // earlier status to measure from.
    QTest::newRow("first takes any counter") << 9 << 5000u << 0 << 5001u << 0u << 5002u;
    // Counter 7 lies below the expected 104. The difference is not counted, which would wrap to a
    // huge unsigned number, and the sequence restarts at 8.
    QTest::newRow("unit restarted") << 0 << 100u << 3 << 7u << 0u << 8u;
    // The sequence stands at 0xFFFFF2 after one heartbeat, and 0xFFFFFF - 0xFFFFF2 = 13. It then
    // goes on to 0x1000000 and does not wrap at 24 bits.
    QTest::newRow("24-bit counter") << 0 << 0xFFFFF0u << 1 << 0xFFFFFFu << 13u << 0x1000000u;
}

void DispatchTest::lostMessages() {
    QFETCH(int, before);
    QFETCH(uint, first);
    QFETCH(int, between);
    QFETCH(uint, second);
    QFETCH(uint, lost);
    QFETCH(uint, sequence);
    CGDL90 gdl(0);
    const Bytes heartbeat{0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02};
    for (int i = 0; i < before; ++i)
        Decode(gdl, heartbeat);
    Decode(gdl, Status(first));
    // The first status never counts a loss, whatever number of messages came before it.
    QCOMPARE(gdl.lostMessages.load(), 0u);
    for (int i = 0; i < between; ++i)
        Decode(gdl, heartbeat);
    Decode(gdl, Status(second));
    QCOMPARE(gdl.lostMessages.load(), lost);
    QCOMPARE(gdl.messageSequence, sequence);
}

void DispatchTest::gpsTimeAndFix_data() {
    QTest::addColumn<char>("previousFix"); // fix byte of an earlier status message, 0 for none
    QTest::addColumn<char>("fix");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("hasTime");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    // Losing the fix also discards the time of the earlier status: the hour becomes 255 and the
    // minute 0.
    QTest::newRow("no fix") << '2' << '0' << 0 << false << 255 << 0;
    QTest::newRow("fix") << char(0) << '1' << 1 << true << 14 << 5;
    QTest::newRow("fix with WAAS") << char(0) << '2' << 2 << true << 14 << 5;
    // An unknown fix byte leaves the state at 2, but the time still advances to 14:05 instead of
    // staying at 9:09.
    QTest::newRow("other byte keeps a fix") << '2' << 'x' << 2 << true << 14 << 5;
    QTest::newRow("other byte keeps no fix") << '0' << 'x' << 0 << false << 255 << 0;
    QTest::newRow("nothing before, other byte") << char(0) << '3' << 0 << false << 255 << 0;
}

void DispatchTest::gpsTimeAndFix() {
    QFETCH(char, previousFix);
    QFETCH(char, fix);
    QFETCH(int, state);
    QFETCH(bool, hasTime);
    QFETCH(int, hour);
    QFETCH(int, minute);
    CGDL90 gdl(0);
    StatusFieldsIn f;
    // Tests for the number 0, meaning no earlier status. The character '0' is nonzero and does
    // send one.
    if (previousFix) {
        f.gpsFix = previousFix;
        // Differs from the 14:05 sent below, so a time left over from this status would show.
        f.utcHour = 9;
        f.utcMinute = 9;
        Decode(gdl, StatusMessage(f));
    }
    f.gpsFix = fix;
    f.utcHour = 14;
    f.utcMinute = 5;
    Decode(gdl, StatusMessage(f));
    QCOMPARE(int(gdl.gpsFixState), state);
    // Starting from 0 proves that GetGPSUTCTime writes its outputs even when it returns false,
    // since the hour then reads 255.
    unsigned char h = 0, m = 0;
    QCOMPARE(gdl.GetGPSUTCTime(h, m), hasTime);
    QCOMPARE(int(h), hour);
    QCOMPARE(int(m), minute);
}

void DispatchTest::revisions_data() {
    QTest::addColumn<int>("revision");
    QTest::addColumn<int>("ext");
    QTest::addColumn<bool>("word9");
    QTest::addColumn<bool>("extValid");
    QTest::addColumn<bool>("sensors");
    QTest::newRow("R 2") << 2 << 7 << false << false << false;
    QTest::newRow("R 3") << 3 << 7 << true << false << false;
    // Sub-revision 7 is sent here too but must be ignored: the extension counts only from revision
    // 45 on.
    QTest::newRow("R 44") << 44 << 7 << true << false << false;
    QTest::newRow("R 45 E 6") << 45 << 6 << true << true << false;
    QTest::newRow("R 45 E 7") << 45 << 7 << true << true << true;
    // Higher numbers than the known ones are read with the newest layout instead of being
    // rejected.
    QTest::newRow("R 200 E 9") << 200 << 9 << true << true << true;
}

// After a status of revision 45, sub-revision 6 with other values, each revision stores what
// it announces and clears the flags of what it does not.
void DispatchTest::revisions() {
    QFETCH(int, revision);
    QFETCH(int, ext);
    QFETCH(bool, word9);
    QFETCH(bool, extValid);
    QFETCH(bool, sensors);
    CGDL90 gdl(0);
    // These values differ from those of the second status, so each check can tell a stored value
    // from a kept one.
    StatusFieldsIn earlier;
    earlier.subRevision = 6;
    earlier.word9 = 1;
    earlier.hdopTimes10 = 99;
    earlier.word14 = 2;
    Decode(gdl, StatusMessage(earlier));
    // The flags must be set at this point; otherwise finding them false later would not show that
    // they were cleared.
    QVERIFY(gdl.hdopValid && gdl.statusWord14Valid && gdl.statusExtRevisionValid);

    StatusFieldsIn f;
    f.layoutRevision = uint8_t(revision);
    f.subRevision = uint8_t(ext);
    Decode(gdl, StatusMessage(f));
    QCOMPARE(int(gdl.statusRevision), revision);
    // A revision that lacks a field leaves its old value in place, here 1. For hdopTimes10 and
    // word 14 below, only the valid flag tells that the kept 99 and 2 are out of date.
    QCOMPARE(gdl.statusWord9, word9 ? uint32_t(f.word9) : 1u);
    QCOMPARE(gdl.statusExtRevisionValid, extValid);
    QCOMPARE(bool(gdl.hdopValid), extValid);
    QCOMPARE(gdl.statusWord14Valid, extValid);
    QCOMPARE(gdl.hdopTimes10.load(), extValid ? uint32_t(f.hdopTimes10) : 99u);
    QCOMPARE(gdl.statusWord14, extValid ? uint32_t(f.word14) : 2u);
    if (extValid) {
        QCOMPARE(int(gdl.statusExtRevision), ext);
        QCOMPARE(gdl.statusLong16, f.long16);
        QVERIFY(gdl.statusLong16Valid);
        QCOMPARE(gdl.statusByte20, uint32_t(f.byte20));
        QVERIFY(gdl.statusByte20Valid);
    }
    QCOMPARE(bool(gdl.sensorDataValid), sensors);
    // The earlier status had sub-revision 6 and so no sensor block, which is why the untouched
    // value is still 0.
    QCOMPARE(int(gdl.accel[2].load()), sensors ? int(f.accel[2]) : 0);
}

void DispatchTest::sensorBlockAndMatrixScaling_data() {
    QTest::addColumn<int>("element");
    QTest::addColumn<QByteArray>("raw"); // little-endian, as sent
    QTest::addColumn<float>("value");
    // The bytes form the signed 32-bit number 0x00008000 = 32768, and each element is divided by
    // 32768. The length 4 is needed because the literal contains zero bytes.
    QTest::newRow("32768 is 1") << 0 << QByteArray("\x00\x80\x00\x00", 4) << 1.0f;
    QTest::newRow("-1") << 4 << QByteArray("\xFF\xFF\xFF\xFF", 4) << float(-1.0 / 32768);
    // 0xFFFF8000 is -32768, so the sign has to survive the assembly of the four bytes.
    QTest::newRow("-32768 is -1") << 8 << QByteArray("\x00\x80\xFF\xFF", 4) << -1.0f;
    // The quotient lies just below 65536 and rounds to 65536.0 as a float, on both sides of the
    // comparison.
    QTest::newRow("largest") << 3 << QByteArray("\xFF\xFF\xFF\x7F", 4)
                             << float(2147483647.0 / 32768);
    QTest::newRow("smallest") << 5 << QByteArray("\x00\x00\x00\x80", 4) << -65536.0f;
}

// The matrix element in its place, scaled; the other groups of the block where they belong.
void DispatchTest::sensorBlockAndMatrixScaling() {
    QFETCH(int, element);
    QFETCH(QByteArray, raw);
    QFETCH(float, value);
    CGDL90 gdl(0);
    StatusFieldsIn f;
    for (int i = 0; i < 9; ++i)
        f.matrix[i] = (i + 1) * 16384; // 0.5, 1.0, ... so that a shifted field shows
    Bytes m = StatusMessage(f);
    // Overwrites one element in the finished message, so the test fixes the byte order and
    // position itself. The matrix starts at byte 33, counted from the ID; element 8 occupies bytes
    // 65 to 68.
    std::memcpy(&m[size_t(33 + 4 * element)], raw.constData(), 4);
    Decode(gdl, m);
    QVERIFY(gdl.sensorDataValid);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(gdl.orientationMatrix[i].load(), i == element ? value : (i + 1) * 0.5f);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(gdl.accel[i].load(), f.accel[i]);
        QCOMPARE(gdl.gyro[i].load(), f.gyro[i]);
        QCOMPARE(gdl.accelBias[i].load(), f.accelBias[i]);
        QCOMPARE(gdl.gyroBias[i].load(), f.gyroBias[i]);
    }
}

void DispatchTest::ownshipAccessors() {
    CGDL90 gdl(0);
    GDL90Target out;
    // The caller keeps the update count it last saw. GetOwnship returns true only when the
    // receiver's count has moved on, and then brings this one up to date.
    unsigned long seen = 0;
    QCOMPARE(gdl.ownship.altitude, 0); // the ownship starts at 0 ft, other targets at -5000
    QVERIFY(!gdl.GetOwnship(out, &seen));

    GDL90ReportFields f;
    f.id = 10;
    // The code counts steps of 25 ft from -1000 ft: 240 * 25 - 1000 = 5000.
    f.altitudeCode = 0x0F0; // 5000 ft
    Decode(gdl, GDL90Report(f));
    QCOMPARE(gdl.ownshipUpdateCount, uint64_t(1));
    QVERIFY(gdl.GetOwnship(out, &seen));
    QCOMPARE(seen, 1ul);
    QCOMPARE(out.altitude, 5000);
    QVERIFY(out.positionValid);
    // A marker value: had the next call copied the ownship again, it would be back at 5000.
    out.altitude = 1;
    QVERIFY(!gdl.GetOwnship(out, &seen)); // nothing new: out is left alone
    QCOMPARE(out.altitude, 1);

    // A new object, so the 5000 checked below can only come from the call without a counter.
    GDL90Target copy;
    QVERIFY(!gdl.GetOwnship(copy, nullptr)); // copies, reports nothing
    QCOMPARE(copy.altitude, 5000);
    QCOMPARE(gdl.targets.size(), size_t(0)); // the ownship report is no target
}

// A receiver that has decoded every family, holds a queued message and is inside a frame is,
// after ResetDecodedState, what a new one is: the same state, and the same state again after
// both take the same stream.
void DispatchTest::resetDecodedStateLeavesAFreshReceiver() {
    // Both receivers share this clock, so their time stamps can be compared.
    TestClock clock;
    CGDL90 used(0);
    clock.Attach(used);
    UATReportFields uat;
    GDL90ReportFields own;
    own.id = 10;
    Bytes squitter(15, 0x8D);
    squitter[0] = 106;
    Bytes shortSquitter(squitter.begin(), squitter.end() - 1);
    Bytes uplink(436, 0x11);
    uplink[0] = 7;
    // The order matters. Counter 90 after 41 leaves 90 - 42 = 48 messages lost, so that total has
    // something to reset, and the GDL90 traffic report must come before the UAT report, after
    // which it would be ignored.
    for (const Bytes& m : {Status(41), Status(90), Text(102, "RPYL,1,2,3,4,5"),
                           Text(102, "PT,101325,2150,7"), Bytes{107, 7, 42, 1, 2, 1, 0},
                           GDL90Report(own), GDL90Report({}), UATReport(uat), squitter,
                           shortSquitter, uplink}) {
        Decode(used, m);
        clock.now += 100;
    }
    Bytes queued = Frame(Text(102, "RPYL,9,9,9,9,9"));
    // ParseBuffer alone takes the message out of its frame and leaves it in the queue, undecoded.
    used.ParseBuffer(queued.data(), int(queued.size()));
    Bytes open = Frame(Status(7));
    open.resize(open.size() / 2); // the de-framer is left inside this frame
    used.ParseBuffer(open.data(), int(open.size()));
    // Confirms the starting point, one message waiting and a frame open, and the next check that
    // the state differs from a new receiver's. Without both, the comparison after the reset could
    // pass with nothing to reset.
    QVERIFY(used.QueuedMessageCount() == 1 && used.parserState == 2);
    QVERIFY(inspect::StateLine(inspect::TakeSnapshot(used)) !=
            inspect::StateLine(inspect::TakeSnapshot(*std::make_unique<CGDL90>(0))));

    used.ResetDecodedState();
    CGDL90 fresh(0);
    clock.Attach(fresh);
    QCOMPARE(used.QueuedMessageCount(), 0);
    QCOMPARE(inspect::StateLine(inspect::TakeSnapshot(used)),
             inspect::StateLine(inspect::TakeSnapshot(fresh)));

    // The rest of the cut frame is hunted over alike, and GDL90 traffic counts again (no UAT
    // report seen).
    const Bytes stream = [&] {
        Bytes b = Frame(Status(7));
        // Leaves exactly the half that was not fed to the used receiver. Had its open frame
        // survived the reset, these bytes would complete Status(7) there but not in the fresh
        // receiver, and the states would differ.
        b.erase(b.begin(), b.begin() + long(b.size() / 2));
        for (const Bytes& m : {Status(12), GDL90Report({})}) {
            const Bytes f = Frame(m);
            b.insert(b.end(), f.begin(), f.end());
        }
        return b;
    }();
    Feed(used, stream);
    Feed(fresh, stream);
    // A uatReportsSeen flag surviving the reset would suppress this traffic report and leave no
    // target.
    QCOMPARE(used.targets.size(), size_t(1));
    QCOMPARE(inspect::StateLine(inspect::TakeSnapshot(used)),
             inspect::StateLine(inspect::TakeSnapshot(fresh)));
}

// Provides main with a QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(DispatchTest)
#include "tst_dispatch.moc"
