// The unit's attitude and pressure sentences, including malformed ones, the AHRS status
// message, the attitude validity window and the two signals.
#include "decodingtest.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace decodingtest;

namespace {
// These are the last eight fields of kPrimingSentence, so the two constants must change together.
// The numbers 91 to 98 do not occur as expected extras of their own in the rows, so a slot that a
// sentence left alone is easy to tell from one it wrote.
const QVector<int> kPrimedExtras{91, 92, 93, 94, 95, 96, 97, 98};
// Attitude fields are in tenths: 11 to 55 must be decoded as 1.1 to 5.5, the values sentences()
// expects whenever the second sentence brings no attitude.
const std::string kPrimingSentence = "RPYL,11,22,33,44,55,91,92,93,94,95,96,97,98";

// Values computed in single precision differ from decimal literals in the last bit or so.
bool Near(const QVector<float>& a, const QVector<float>& b) {
    // Vectors of different length are unequal before any element is compared, so the loop can
    // index both with i.
    if (a.size() != b.size())
        return false;
    // The tolerance is relative above 1 and absolute below it: an expected pressure of 101325
    // allows about 0.1, an expected 0.5 allows 0.000001.
    for (int i = 0; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > 1e-6f * std::max(1.0f, std::fabs(b[i])))
            return false;
    return true;
}

// Nine significant digits are enough to tell any two different floats apart, so a failure message
// never prints two unequal values alike.
QByteArray Show(const QVector<float>& v) {
    QStringList parts;
    for (float f : v)
        parts << QString::number(double(f), 'g', 9);
    return parts.join(", ").toUtf8();
}
} // namespace

// Qt Test calls sentences() and status() once for each row that the matching _data slot adds. The
// tests share no receiver: each builds its own CGDL90, so they can run alone or in another order.
class AHRSMessagesTest : public QObject {
    Q_OBJECT
private slots:
    void sentences_data();
    void sentences();
    void signalsComeAfterTheLockIsReleased();
    void status_data();
    void status();
    void attitudeValidity();
    void silenceMarksTheFilterUnknown();
};

// Rows whose text holds a NUL give QByteArray an explicit length, because the constructor would
// otherwise stop at the NUL. In "NUL inside" the literal is split after \0, since \00 would be
// read as one octal escape and the digit 0 would vanish. "only 31 characters are read" has thirty
// zeros followed by 12: the field ends after the 1, which gives 0.1, and the 2 is dropped rather
// than taken as the next field.
void AHRSMessagesTest::sentences_data() {
    QTest::addColumn<QByteArray>("text");       // after the ID byte
    QTest::addColumn<QString>("effect");        // attitude, pressure, no attitude, ignored
    QTest::addColumn<QVector<float>>("values"); // attitude: 5 values; pressure: 3
    QTest::addColumn<QVector<int>>("extras");   // ahrsExtra afterwards

    const QVector<int> primed = kPrimedExtras;
    // The expected value is computed in float, the largest int times 0.1, because a decimal
    // literal would hide where it comes from. A field of forty nines must stop at INT_MAX, about
    // 214748364.8 after scaling, and not wrap round.
    const float big = float(INT_MAX) * 0.1f;
    // A lambda with a deduced return type drops the reference that newRow returns and would try to
    // copy the row object. Handing back its address avoids that, and the star at each use turns it
    // into the stream target again.
    auto row = [](const char* name) { return &QTest::newRow(name); };
    *row("attitude") << QByteArray("RPYL,-123,45,2710,981,30") << "attitude"
                     << QVector<float>{-12.3f, 4.5f, 271.0f, 98.1f, 3.0f} << primed;
    *row("empty first field") << QByteArray("RPYL,,1,2,3,4") << "no attitude" << QVector<float>{}
                              << primed;
    *row("NUL first field") << QByteArray("RPYL,\0,1,2,3", 12) << "no attitude" << QVector<float>{}
                            << primed;
    *row("tag and separator only")
        << QByteArray("RPYL,") << "ignored" << QVector<float>{} << primed;
    *row("one digit") << QByteArray("RPYL,5") << "attitude" << QVector<float>{0.5f, 0, 0, 0, 0}
                      << primed;
    *row("some extras, one empty")
        << QByteArray("RPYL,10,20,30,40,50,1,,3") << "attitude" << QVector<float>{1, 2, 3, 4, 5}
        << QVector<int>{1, 0, 3, 94, 95, 96, 97, 98};
    *row("more than eight extras")
        << QByteArray("RPYL,1,2,3,4,5,1,2,3,4,5,6,7,8,9,10") << "attitude"
        << QVector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f} << QVector<int>{1, 2, 3, 4, 5, 6, 7, 8};
    *row("trailing comma") << QByteArray("RPYL,1,2,3,4,5,") << "attitude"
                           << QVector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f} << primed;
    *row("signs") << QByteArray("RPYL,+5,-0,-7,+,-") << "attitude"
                  << QVector<float>{0.5f, 0, -0.7f, 0, 0} << primed;
    *row("blanks") << QByteArray("RPYL, 12,  -3,\t4, 5 ,6 7") << "attitude"
                   << QVector<float>{1.2f, -0.3f, 0.4f, 0.5f, 0.6f} << primed;
    *row("blank between sign and digits") << QByteArray("RPYL,- 5,2,3,4,5") << "attitude"
                                          << QVector<float>{0, 0.2f, 0.3f, 0.4f, 0.5f} << primed;
    *row("no commas") << QByteArray("RPYL 123 456") << "attitude"
                      << QVector<float>{12.3f, 0, 0, 0, 0} << primed;
    *row("other separator") << QByteArray("RPYL;7,8,9,10,11") << "attitude"
                            << QVector<float>{0.7f, 0.8f, 0.9f, 1.0f, 1.1f} << primed;
    *row("non-numeric") << QByteArray("RPYL,abc,1x,x1,3,4") << "attitude"
                        << QVector<float>{0, 0.1f, 0, 0.3f, 0.4f} << primed;
    *row("40-digit field saturates") << (QByteArray("RPYL,") + QByteArray(40, '9') + ",2,3,4,5,6")
                                     << "attitude" << QVector<float>{big, 0.2f, 0.3f, 0.4f, 0.5f}
                                     << QVector<int>{6, 92, 93, 94, 95, 96, 97, 98};
    *row("40-digit negative field")
        << (QByteArray("RPYL,-") + QByteArray(40, '9') + ",2,3,4,5") << "attitude"
        << QVector<float>{float(INT_MIN) * 0.1f, 0.2f, 0.3f, 0.4f, 0.5f} << primed;
    *row("only 31 characters are read")
        << (QByteArray("RPYL,") + QByteArray(30, '0') + "12,2,3,4,5") << "attitude"
        << QVector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f} << primed;
    *row("digits after 31 blanks")
        << (QByteArray("RPYL,") + QByteArray(31, ' ') + "7,2,3,4,5") << "attitude"
        << QVector<float>{0, 0.2f, 0.3f, 0.4f, 0.5f} << primed;
    *row("NUL inside") << QByteArray("RPYL,10,2\0"
                                     "0,30,40,50,1,2",
                                     24)
                       << "attitude" << QVector<float>{1.0f, 0.2f, 0, 0, 0} << primed;
    *row("pressure") << QByteArray("PT,101325,2150,7") << "pressure"
                     << QVector<float>{101325, 21.5f, 7} << primed;
    *row("negative temperature") << QByteArray("PT,99000,-1525,-3") << "pressure"
                                 << QVector<float>{99000, -15.25f, -3} << primed;
    *row("short pressure") << QByteArray("PT,1013") << "pressure" << QVector<float>{1013, 0, 0}
                           << primed;
    *row("pressure too short") << QByteArray("PT,10") << "ignored" << QVector<float>{} << primed;
    *row("other tag") << QByteArray("XYZL,1,2,3,4,5") << "ignored" << QVector<float>{} << primed;
    *row("lower case tag") << QByteArray("rpyl,1,2,3,4,5") << "ignored" << QVector<float>{}
                           << primed;
}

// Each sentence follows one that set every value, so what it leaves alone shows.
void AHRSMessagesTest::sentences() {
    QFETCH(QByteArray, text);
    QFETCH(QString, effect);
    QFETCH(QVector<float>, values);
    QFETCH(QVector<int>, extras);
    CGDL90 gdl(0);
    TestClock clock;
    clock.Attach(gdl);
    // Both kinds of sentence are decoded first, so attitude, pressure and extras hold known
    // non-zero values. A field that is wrongly cleared then differs from one that is left alone.
    Decode(gdl, Text(102, kPrimingSentence));
    Decode(gdl, Text(102, "PT,100000,2000,5"));
    // The clock moves on 500 ms after this, so lastAttitudeTime shows whether the sentence under
    // test renewed the attitude.
    const TimeMs primedAt = clock.now;
    clock.now += 500;

    // The spies are created after the priming sentences, otherwise the signals of those two would
    // be counted as well.
    QSignalSpy newData(&gdl, &CGDL90Base::AHRSNewData);
    QSignalSpy aliveChanged(&gdl, &CGDL90Base::AHRSAliveChanged);
    // The ID byte 102 goes in front and the text is copied by iterators, so a NUL in the middle
    // does not shorten the message.
    Bytes m{102};
    m.insert(m.end(), text.begin(), text.end());
    Decode(gdl, m, '9'); // leftovers that would read as digits

    const bool attitude = effect == "attitude", pressure = effect == "pressure";
    // A sentence that is ignored, or whose first field is empty, must not announce new data.
    QCOMPARE(newData.count(), attitude || pressure ? 1 : 0);
    // The list is empty in the rows that expect no signal, and first() needs an element. The cast
    // gives both sides of QCOMPARE the same type.
    if (!newData.isEmpty())
        QCOMPARE(newData.first().first().value<CGDL90Base*>(), static_cast<CGDL90Base*>(&gdl));
    // An empty first field is the one case that reports the attitude as gone, and the signal then
    // has to carry false.
    QCOMPARE(aliveChanged.count(), effect == "no attitude" ? 1 : 0);
    if (!aliveChanged.isEmpty())
        QCOMPARE(aliveChanged.first().first().toBool(), false);

    // The order of the members here is the order of the five values in a row.
    const QVector<float> attitudeNow{gdl.roll, gdl.pitch, gdl.heading, gdl.lateralAccel,
                                     gdl.turnRate};
    const QVector<float> attitudeWanted =
        attitude ? values : QVector<float>{1.1f, 2.2f, 3.3f, 4.4f, 5.5f};
    QVERIFY2(Near(attitudeNow, attitudeWanted), Show(attitudeNow).constData());
    const QVector<float> pressureNow{gdl.pressure, gdl.temperature, gdl.ptValue3};
    // Temperature comes in hundredths and pressure unscaled, so the priming sentence
    // PT,100000,2000,5 leaves 100000, 20 and 5.
    const QVector<float> pressureWanted = pressure ? values : QVector<float>{100000, 20, 5};
    QVERIFY2(Near(pressureNow, pressureWanted), Show(pressureNow).constData());
    QCOMPARE(QVector<int>(gdl.ahrsExtra, gdl.ahrsExtra + 8), extras);
    // Only a sentence that sets the attitude may move this time. A pressure sentence or an empty
    // first field has to leave it 500 ms behind the clock.
    QCOMPARE(gdl.lastAttitudeTime.load(), attitude ? clock.now : primedAt);
}

// A slot that reads the attitude takes the same mutex, so emitting while holding it could block
// the slot. The probe tries the lock from inside the signal and counts the times it is refused.
void AHRSMessagesTest::signalsComeAfterTheLockIsReleased() {
    CGDL90 gdl(0);
    // Plain ints are enough: the worker thread changes them, and this thread reads them only after
    // wait() has returned.
    int calls = 0, heldDuringSignal = 0;
    auto probe = [&] {
        ++calls;
        if (gdl.attitudeMutex.tryLock())
            gdl.attitudeMutex.unlock();
        else
            ++heldDuringSignal;
    };
    // A direct connection runs the probe on the emitting thread, in the middle of the emission.
    // The default would queue it to this object's thread and test the lock long after it was
    // released.
    connect(&gdl, &CGDL90Base::AHRSNewData, this, probe, Qt::DirectConnection);
    connect(&gdl, &CGDL90Base::AHRSAliveChanged, this, probe, Qt::DirectConnection);
    // Decoded on another thread, as the processing thread does, so that a lock still held
    // would make tryLock fail instead of recursing.
    QThread* worker = QThread::create([&] {
        // The three messages cover the three places a signal can come from: new attitude, new
        // pressure, and the loss reported for an empty first field. That is one call of the probe
        // for each, three in total.
        Decode(gdl, Text(102, "RPYL,1,2,3,4,5"));
        Decode(gdl, Text(102, "PT,101325,2150,7"));
        Decode(gdl, Text(102, "RPYL,,1"));
    });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(calls, 3);
    QCOMPARE(heldDuringSignal, 0);
}

// The messages contain zero bytes, so each literal is given with its length. In the first row 6B
// is the ID 107, and 07 2A 01 01 00 01 become 7, 42, 1, 1, 0 and 1 in the order of the expected
// list.
void AHRSMessagesTest::status_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QVector<int>>("expected"); // firmware, ack, bootMode, filter, gpsCal, input
    QTest::addColumn<bool>("deviceInfo");
    QTest::newRow("application running")
        << QByteArray("\x6B\x07\x2A\x01\x01\x00\x01", 7) << QVector<int>{7, 42, 1, 1, 0, 1} << true;
    QTest::newRow("boot image running")
        << QByteArray("\x6B\x07\x2A\x00\x01\x00\x01", 7) << QVector<int>{7, 42, 0, 1, 0, 1} << true;
    // The image byte 0x80 and the calibration byte 0x05 are both reduced to 1, while the other
    // fields keep their raw byte, up to 255.
    QTest::newRow("any image byte but 0 is the application")
        << QByteArray("\x6B\xFE\xFF\x80\xFE\x05\x00", 7) << QVector<int>{254, 255, 1, 254, 1, 0}
        << true;
    // Bytes after the sixth field have no effect, so a longer message is decoded like one of seven
    // bytes.
    QTest::newRow("longer message") << QByteArray("\x6B\x01\x02\x03\x04\x05\x06\x07\x08", 9)
                                    << QVector<int>{1, 2, 1, 4, 1, 6} << true;
    // Short messages keep the earlier values of the fields they do not carry (255, 9, 1, 9 below).
    QTest::newRow("three fields") << QByteArray("\x6B\x03\x04\x00", 4)
                                  << QVector<int>{3, 4, 0, 255, 1, 9} << true;
    QTest::newRow("five fields") << QByteArray("\x6B\x03\x04\x02\x02\x00", 6)
                                 << QVector<int>{3, 4, 1, 2, 0, 9} << true;
    // The two leading fields are stored even here, but deviceInfoValid needs the image byte as
    // well and stays false.
    QTest::newRow("no image byte")
        << QByteArray("\x6B\x03\x04", 3) << QVector<int>{3, 4, 1, 255, 1, 9} << false;
    QTest::newRow("ID alone") << QByteArray("\x6B", 1) << QVector<int>{9, 9, 1, 255, 1, 9} << false;
}

void AHRSMessagesTest::status() {
    QFETCH(QByteArray, message);
    QFETCH(QVector<int>, expected);
    QFETCH(bool, deviceInfo);
    CGDL90 gdl(0);
    // The starting values differ from what the short rows carry, so a field that was wrongly
    // overwritten shows. The filter status is not set here: a new receiver already holds 255.
    gdl.firmwareVersion = 9;
    gdl.ackSequence = 9;
    gdl.bootMode = 1;
    gdl.gpsCalibrationGood = true;
    gdl.selected1090Input = 9;
    QSignalSpy newData(&gdl, &CGDL90Base::AHRSNewData);
    // The bytes behind the message are 0x33, so a short message that was read past its end would
    // yield 51 instead of the earlier value.
    Decode(gdl, Bytes(message.begin(), message.end()), 0x33);
    const QVector<int> got{gdl.firmwareVersion,
                           gdl.ackSequence,
                           gdl.bootMode,
                           gdl.filterStatus,
                           gdl.gpsCalibrationGood ? 1 : 0,
                           gdl.selected1090Input};
    QCOMPARE(got, expected);
    QCOMPARE(bool(gdl.deviceInfoValid), deviceInfo);
    // The status message changes the fields silently; AHRSNewData is kept for attitude and
    // pressure.
    QCOMPARE(newData.count(), 0);
}

// An attitude is valid up to and including 2000 ms after it was decoded; at 2001 ms it is not.
void AHRSMessagesTest::attitudeValidity() {
    CGDL90 gdl(0);
    TestClock clock;
    clock.Attach(gdl);
    QVERIFY(!gdl.IsAttitudeValid()); // never had an attitude
    Decode(gdl, Text(102, "RPYL,1,2,3,4,5"));
    const TimeMs at = clock.now;
    clock.now = at + 2000;
    QVERIFY(gdl.IsAttitudeValid());
    // The pressure sentence and the empty one are decoded at 2000 ms. If either renewed the time,
    // the attitude would still be valid one millisecond later and the check below would fail.
    Decode(gdl, Text(102, "PT,101325,2150,7")); // pressure does not renew it
    Decode(gdl, Text(102, "RPYL,,1,2"));        // nor does a sentence without values
    clock.now = at + 2001;
    QVERIFY(!gdl.IsAttitudeValid());
    Decode(gdl, Text(102, "RPYL,1,2,3,4,5"));
    QVERIFY(gdl.IsAttitudeValid());
}

// A wait that ends without a message has to reset the filter status to 255 and report the AHRS as
// not alive, so that an old status does not outlive the link.
void AHRSMessagesTest::silenceMarksTheFilterUnknown() {
    CGDL90 gdl(0);
    // The fifth byte is the filter status, here 3, so the later change to 255 can be seen.
    Decode(gdl, {107, 7, 42, 1, 3, 0, 1});
    QCOMPARE(gdl.filterStatus.load(), 3);
    QSignalSpy aliveChanged(&gdl, &CGDL90Base::AHRSAliveChanged);
    QVERIFY(gdl.ProcessMessageStep(0)); // nothing queued: the wait runs out at once
    QCOMPARE(gdl.filterStatus.load(), 255);
    QCOMPARE(aliveChanged.count(), 1);
    QCOMPARE(aliveChanged.first().first().toBool(), false);
}

QTEST_GUILESS_MAIN(AHRSMessagesTest)
#include "tst_ahrsmessages.moc"
