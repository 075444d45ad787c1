// The link page's sentence, unit line and detail lines from the receiver's counters, with the
// times chosen, and the sentence for a port that another program holds, with a real socket.
#include "gdl90base.h"
#include "gdl90frame.h"
#include "linkstatus.h"
#include "simmessages.h"

#include <QUdpSocket>
#include <QtTest>

namespace {
// Builds a healthy link for the tests to spoil: the last message and attitude are 100 ms old, the
// filter status is 2 and no bind failure or peer is set here. The sentence, unit line and rate
// tests start from it and change only the fields they are about, so what they expect follows from
// those changes. Later tests take their values from a real receiver instead, through a snapshot or
// a LinkStatus object.
LinkSnapshot Live(TimeMs now) {
    LinkSnapshot s;
    s.taken = now;
    s.port = 43211;
    s.lastMessageTime = now - 100;
    s.lastAttitudeTime = now - 100;
    s.filterStatus = 2;
    return s;
}
} // namespace

class TestLinkStatus : public QObject {
    Q_OBJECT
private slots:
    // Each row sets message age, attitude age, filter status and bind failure, and together they
    // fix the order in which causes are named: a taken port first, then silence, then missing
    // attitude, then the filter's state.
    void sentence_data() {
        QTest::addColumn<int>("messageAgeMs");  // -1: never
        QTest::addColumn<int>("attitudeAgeMs"); // -1: never
        QTest::addColumn<int>("filterStatus");
        QTest::addColumn<bool>("bindFailed");
        QTest::addColumn<QString>("sentence");
        const QString network = "No datagram for %1 s: is this computer on the unit's network?";
        QTest::newRow("live") << 100 << 100 << 2 << false << "Attitude live";
        // This row and the next pin the attitude limit, which is inclusive: 2000 ms still counts
        // as live and 2001 ms does not.
        QTest::newRow("attitude 2000 ms old") << 100 << 2000 << 2 << false << "Attitude live";
        QTest::newRow("attitude 2001 ms old")
            << 100 << 2001 << 2 << false << "The unit sends no attitude sentences";
        QTest::newRow("never an attitude")
            << 100 << -1 << 2 << false << "The unit sends no attitude sentences";
        QTest::newRow("calibrating") << 100 << 100 << 1 << false << "AHRS filter calibrating";
        QTest::newRow("acquiring GPS") << 100 << 100 << 0 << false << "AHRS filter acquiring GPS";
        QTest::newRow("message 3000 ms old") << 3000 << 100 << 2 << false << "Attitude live";
        // Attitude is just as stale here, yet the silence is reported, because it explains the
        // missing attitude too. The age is shown in whole seconds, 12400 ms giving 12.
        QTest::newRow("silent 12 s") << 12400 << 12400 << 2 << false << network.arg(12);
        // With no message ever received, the silence is counted from when listening began, which
        // the test puts 30 s back.
        QTest::newRow("never heard") << -1 << -1 << 255 << false << network.arg(30);
        QTest::newRow("port taken")
            << -1 << -1 << 255 << true << "Port 43211 is in use by another program";
        // All else is as in the live row, so only the precedence of the bind failure can change
        // the sentence.
        QTest::newRow("port taken beats live")
            << 100 << 100 << 2 << true << "Port 43211 is in use by another program";
    }
    void sentence() {
        QFETCH(int, messageAgeMs);
        QFETCH(int, attitudeAgeMs);
        QFETCH(int, filterStatus);
        QFETCH(bool, bindFailed);
        QFETCH(QString, sentence);
        // Far enough from zero that an age subtracted from it can't give 0, the value that means
        // never: 12400 ms gives 987600.
        const TimeMs now = 1000000;
        LinkSnapshot s = Live(now);
        s.lastMessageTime = messageAgeMs < 0 ? 0 : now - messageAgeMs;
        s.lastAttitudeTime = attitudeAgeMs < 0 ? 0 : now - attitudeAgeMs;
        s.filterStatus = filterStatus;
        s.bindFailed = bindFailed;
        // The page began listening 30 s ago.
        QCOMPARE(LinkSentence(s, now - 30000), sentence);
    }

    void unitLine() {
        // The message times are recent here, yet no unit is reported: this line depends on
        // peerKnown, not on the ages.
        LinkSnapshot s = Live(1000);
        QCOMPARE(UnitLine(s), QString("No unit heard"));
        s.bindFailed = true;
        QCOMPARE(UnitLine(s),
                 QString("No unit heard: UDP port 43211 is in use by another program"));
        // bindFailed stays set from the step above, so the last check also shows that a known peer
        // takes precedence over a port failure.
        s.peerKnown = true;
        s.peerAddress = "192.168.10.1";
        s.peerPort = 4000;
        QCOMPARE(UnitLine(s), QString("Unit at 192.168.10.1 port 4000"));
    }

    // Rates come from the change of the counters between two refreshes.
    void ratesByKind() {
        // The snapshots are taken 2000 ms apart, so each rate is half the counter's change: 40
        // datagrams give 20/s and 60 messages give 30/s.
        LinkSnapshot before = Live(10000), after = Live(12000);
        before.datagrams = 100;
        after.datagrams = 140;
        before.messages = 200;
        after.messages = 260;
        before.byId[106] = 5;
        after.byId[106] = 25;
        // IDs 30 and 31 are summed into one UAT rate: 3 + 1 new messages over 2 s make 2.0.
        after.byId[30] = 3;
        after.byId[31] = 1;
        after.hdopValid = true;
        after.hdopTimes10 = 12;
        after.gpsFixState = 2;
        after.deviceInfoValid = true;
        after.firmwareVersion = 7;
        after.bootMode = 0;
        const QString all = LinkDetails(after, &before).join('\n');
        QVERIFY2(all.contains("Datagrams 20/s, messages 30/s"), qPrintable(all));
        // The comma is part of the match, so a rate of 100 can't pass for 10.
        QVERIFY2(all.contains("squitters 10,"), qPrintable(all));
        QVERIFY2(all.contains("UAT reports 2.0"), qPrintable(all));
        QVERIFY2(all.contains("GPS fix, WAAS, HDOP 1.2"), qPrintable(all));
        QVERIFY2(all.contains("Firmware 7, running its boot image"), qPrintable(all));
    }

    void filterWords_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("words");
        // 255 stands for no status yet, so it must read differently from 0, which is a real state.
        QTest::newRow("none") << 255 << "no status received";
        QTest::newRow("0") << 0 << "acquiring GPS";
        QTest::newRow("1") << 1 << "calibrating";
        QTest::newRow("2") << 2 << "aligned (2)";
    }
    void filterWords() {
        QFETCH(int, status);
        QFETCH(QString, words);
        QCOMPARE(FilterStatusWords(status), words);
    }

    // A snapshot of a receiver fed the unit's messages counts them by kind under the right ID.
    void snapshotCountsByKind() {
        CGDL90 gdl(0);
        TimeMs now = 50000;
        gdl.SetClock([&] { return now; });
        // Parsing only queues a message; the counters are checked after the queue is drained, so
        // each feed runs the steps until nothing is left. A failed QVERIFY in here returns from
        // the lambda alone, not from the test.
        auto feed = [&](const sim::Bytes& message) {
            std::vector<uint8_t> frame = sim::frameMessage(message);
            gdl.ParseBuffer(frame.data(), int(frame.size()));
            while (gdl.QueuedMessageCount() > 0)
                QVERIFY(gdl.ProcessMessageStep(0));
        };
        sim::AttitudeFields a;
        feed(sim::buildAttitudeSentence(a));
        feed(sim::buildAttitudeSentence(a));
        sim::AhrsStatusFields st;
        st.filterStatus = 1;
        feed(sim::buildAhrsStatus(st));
        const LinkSnapshot s = TakeLinkSnapshot(gdl, now);
        QCOMPARE(s.byId[102], 2u);
        QCOMPARE(s.byId[107], 1u);
        QCOMPARE(s.messages, 3u);
        QCOMPARE(s.filterStatus, 1);
        QCOMPARE(LinkSentence(s, now), QString("AHRS filter calibrating"));
    }

    // Opening the page shows its values at once, not a second later; opening it again while
    // it runs refreshes nothing more, and closing it stops the refreshes.
    void runningRefreshesOnStart() {
        // Declared before the status object that is given its address, so it is destroyed after
        // it.
        CGDL90 gdl(0);
        gdl.SetClock([] { return TimeMs(50000); });
        LinkStatus status;
        status.setReceiver(&gdl);
        QSignalSpy changed(&status, &LinkStatus::changed);
        QSignalSpy running(&status, &LinkStatus::runningChanged);
        status.setRunning(true);
        // No event loop runs between these calls, so a timer can't add a signal: the one change
        // counted comes from setRunning itself.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(running.count(), 1);
        QVERIFY(status.running());
        QVERIFY(!status.sentence().isEmpty());
        status.setRunning(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(running.count(), 1);
        status.setRunning(false);
        QCOMPARE(running.count(), 2);
        QVERIFY(!status.running());
        QCOMPARE(changed.count(), 1);
    }

    // Another program holds the port: the bind fails and the page says so.
    void portInUse() {
        QUdpSocket other;
        // Port 0 lets the system pick a free port, so the test doesn't depend on a fixed number
        // being unused.
        QVERIFY(other.bind(QHostAddress(QHostAddress::Any), 0));
        const quint16 port = other.localPort();
        CGDL90 gdl(port);
        gdl.OpenPort();
        // The failure is polled for rather than read at once, as it may be recorded after OpenPort
        // returns.
        QTRY_VERIFY(gdl.bindFailed.load());
        LinkStatus status;
        status.setReceiver(&gdl);
        // The page was never set running, so it has to be refreshed by hand after each change of
        // the receiver.
        status.refresh();
        QCOMPARE(status.sentence(), QString("Port %1 is in use by another program").arg(port));
        QCOMPARE(status.unitLine(),
                 QString("No unit heard: UDP port %1 is in use by another program").arg(port));
        // Once the port is free, a reopening binds it and the sentence moves on.
        other.close();
        gdl.OpenPort();
        QTRY_VERIFY(!gdl.bindFailed.load());
        status.refresh();
        // Only the start is compared, because the number of seconds depends on how long the test
        // has taken.
        QVERIFY2(status.sentence().startsWith("No datagram for"), qPrintable(status.sentence()));
    }
};

// Needs no display, but still provides the application object and event handling that sockets and
// the polling checks use.
QTEST_GUILESS_MAIN(TestLinkStatus)
#include "tst_linkstatus.moc"
