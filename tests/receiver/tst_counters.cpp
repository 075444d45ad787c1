// The technician's counters: the report's 10 s period on the receiver's clock, the category off
// until the logging rules turn it on, and the counters the line carries.
#include "commandcounters.h"
#include "gdl90base.h"
#include "simmessages.h"

#include <QLoggingCategory>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {
// Filled by Capture and emptied by init(), since the message handler is a plain function with
// nowhere else to keep its lines.
QStringList captured;

// Lines of other categories are dropped, so the size of the list is the number of counter reports.
void Capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "vextral.counters")
        captured << text;
}

// The CRC is taken over the bare message and appended low byte first, between two 0x7E flags.
// Nothing is escaped here, so neither the message nor its CRC may contain 0x7E or 0x7D. With
// badCrc the high byte is changed by 0x55, which always makes the CRC differ.
QByteArray Frame(QByteArray message, bool badCrc = false) {
    const uint16_t crc =
        CrcCompute(reinterpret_cast<unsigned char*>(message.data()), unsigned(message.size()));
    message.append(char(crc & 0xFF));
    message.append(char((crc >> 8) ^ (badCrc ? 0x55 : 0)));
    return '\x7E' + message + '\x7E';
}
} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so captured lines and
// logging rules do not carry over from one to the next.
class TestCounters : public QObject {
    Q_OBJECT
private slots:
    void init() {
        captured.clear();
        qInstallMessageHandler(Capture);
    }
    // Logging rules are global to the process. Left in place, the rule set by period() would turn
    // the category on for whatever test follows.
    void cleanup() {
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    void lostMessages_data();
    void lostMessages();

    // The steps at 10000 and 20000 each complete a period, so with the category on they would give
    // two lines.
    void offByDefault() {
        QVERIFY(!lcCounters().isInfoEnabled());
        QVERIFY(!lcCounters().isDebugEnabled());
        CGDL90 gdl(0);
        gdl.ReportCountersStep(0);
        gdl.ReportCountersStep(10000);
        gdl.ReportCountersStep(20000);
        QVERIFY(captured.isEmpty());
    }

    // The first step only starts the period and prints nothing, whatever the clock shows.
    void period_data() {
        QTest::addColumn<QList<qint64>>("steps");
        QTest::addColumn<int>("lines");
        QTest::newRow("just short of 10 s") << QList<qint64>{0, 150, 9999} << 0;
        QTest::newRow("at 10 s") << QList<qint64>{0, 9999, 10000} << 1;
        // The period is counted from the line printed at 10100, so 20099 is 9999 ms later and one
        // short. Counted in fixed steps from 0 it would already be due.
        QTest::newRow("period restarts at the line") << QList<qint64>{0, 10100, 20099} << 1;
        QTest::newRow("two periods") << QList<qint64>{0, 10000, 15000, 20000} << 2;
        QTest::newRow("clock far from zero")
            << QList<qint64>{1800000000000, 1800000009999, 1800000010000} << 1;
        // Six periods pass between the two steps, but missed lines are not made up.
        QTest::newRow("long silence gives one line") << QList<qint64>{0, 60000} << 1;
    }
    void period() {
        QFETCH(QList<qint64>, steps);
        QFETCH(int, lines);
        QLoggingCategory::setFilterRules(QStringLiteral("vextral.counters.info=true"));
        CGDL90 gdl(0);
        for (qint64 t : steps)
            gdl.ReportCountersStep(TimeMs(t));
        QCOMPARE(captured.size(), lines);
    }

    void lineCarriesTheCounters() {
        QLoggingCategory::setFilterRules(QStringLiteral("vextral.counters.info=true"));
        CGDL90 gdl(0);
        FILE* sink = std::tmpfile();
        QVERIFY(sink);
        gdl.SetConsole(sink);
        // Three good and three damaged frames alternate, so the deframer has to recover after each
        // bad CRC. The line must show mismatchedCrc 3 and queueHighWater 3.
        const QByteArray heartbeat = QByteArray::fromHex("008141DBD00802");
        QByteArray stream = Frame(heartbeat) + Frame(heartbeat, true) + Frame(heartbeat) +
                            Frame(heartbeat, true) + Frame(heartbeat, true) + Frame(heartbeat);
        gdl.ParseBuffer(reinterpret_cast<unsigned char*>(stream.data()), stream.size());
        // One of the three queued messages is taken and decoded. That gives messages 1 and leaves
        // two buffers in the queue, hence freeBuffers at the pool size less 2.
        GDL90Message msg;
        gdl.GetMessage(msg);
        gdl.DecodeMessage(msg);
        // These counters are global, not part of the receiver. They are set directly, to values
        // that let a swap of sent, acknowledged and unanswered show.
        commandCounters.sent = 4;
        commandCounters.acknowledged = 3;
        commandCounters.unanswered = 1;
        // The step at 500 starts the period and the one at 10500 completes exactly 10 s, so a
        // single line comes out.
        gdl.ReportCountersStep(500);
        gdl.ReportCountersStep(10500);
        std::fclose(sink);
        QCOMPARE(captured.size(), 1);
        const QStringList words = captured.first().split(QLatin1Char(' '));
        QCOMPARE(words.first(), QStringLiteral("counters"));
        QMap<QString, QString> values;
        for (const QString& w : words.mid(1))
            values.insert(w.section(QLatin1Char('='), 0, 0), w.section(QLatin1Char('='), 1));
        // The whole map is compared, so a counter that is missing from the line or newly added to
        // it fails the test, while the order of the words does not matter.
        const QMap<QString, QString> expected{
            {"messages", "1"},
            {"droppedFrames", "0"},
            {"lostMessages", "0"},
            {"mismatchedCrc", "3"},
            {"foreignDatagrams", "0"},
            {"socketErrors", "0"},
            {"queueHighWater", "3"},
            {"freeBuffers", QString::number(kMessagePoolSize - 2)},
            {"datagrams", "0"},
            {"commandsSent", "4"},
            {"commandsAcknowledged", "3"},
            {"commandsUnanswered", "1"},
            {"poolWaits", "0"}};
        QCOMPARE(values, expected);
    }
};

// Each row is a script of what the receiver decodes: "s:N" the unit's status message with its
// message counter N (the messages it sent before it), "m:K" K other messages, "u" another
// sender taking the link (a new unit); and the lost messages counted at the end.
void TestCounters::lostMessages_data() {
    // The expected losses follow from the difference of two counters. From s:0 to s:10 the unit
    // sent ten messages, the first status and nine others; with m:7 two of them are missing. In
    // "lost in two intervals" it is 1 and then 3. When the counter falls, as from 1010 to 5,
    // counting starts again there, and only the one message missing before s:15 counts.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("lost");
    QTest::newRow("none lost") << "s:0 m:9 s:10 m:9 s:20" << 0;
    QTest::newRow("two lost") << "s:0 m:7 s:10 m:9 s:20" << 2;
    QTest::newRow("lost in two intervals") << "s:0 m:8 s:10 m:6 s:20" << 4;
    // The ninth message overtaken by the status message after it: late, not lost.
    QTest::newRow("held back behind a status message") << "s:0 m:8 s:10 m:10 s:20" << 0;
    QTest::newRow("held back, and one lost") << "s:0 m:8 s:10 m:9 s:20" << 1;
    QTest::newRow("a new unit's counter") << "s:0 m:9 s:10 u s:500 m:9 s:510" << 0;
    QTest::newRow("a new unit that loses") << "s:0 m:8 s:10 u s:500 m:7 s:510" << 3;
    QTest::newRow("the unit restarts its counter") << "s:1000 m:9 s:1010 s:5 m:8 s:15" << 1;
}

void TestCounters::lostMessages() {
    QFETCH(QString, script);
    QFETCH(int, lost);
    CGDL90 gdl(0);
    TimeMs now = 1000000;
    gdl.SetClock([&now] { return now; });
    const QByteArray heartbeat = QByteArray::fromHex("008141DBD00802");
    // The message goes straight to the decoder without framing, CRC or queue, so only the decoding
    // itself affects the count.
    const auto decode = [&gdl](const QByteArray& message) {
        GDL90Message m;
        std::memcpy(m.data, message.constData(), size_t(message.size()));
        m.length = message.size();
        gdl.DecodeMessage(m);
    };
    // The first sender; "u" is another address after 3 s of silence.
    const QByteArray datagram = Frame(heartbeat);
    const auto* bytes = reinterpret_cast<const unsigned char*>(datagram.constData());
    QVERIFY(gdl.AcceptDatagramFrom(QHostAddress("127.0.0.1"), 4000, bytes, datagram.size(), now));
    for (const QString& step : script.split(' ')) {
        if (step == "u") {
            // The step is one millisecond longer than the 3 s of silence after which another
            // sender is accepted.
            now += 3001;
            QVERIFY(gdl.AcceptDatagramFrom(QHostAddress("127.0.0.2"), 4000, bytes,
                                           datagram.size(), now));
        } else if (step.startsWith("s:")) {
            sim::UnitStatusFields f;
            f.messageCounter = step.mid(2).toUInt();
            const sim::Bytes status = sim::buildUnitStatus(f);
            decode(QByteArray(reinterpret_cast<const char*>(status.data()), int(status.size())));
        } else {
            // Heartbeats stand for the other messages, since all that matters for them is that
            // they were received.
            for (int i = step.mid(2).toInt(); i > 0; --i)
                decode(heartbeat);
        }
    }
    QCOMPARE(int(gdl.lostMessages.load()), lost);
}

QTEST_GUILESS_MAIN(TestCounters)
#include "tst_counters.moc"
