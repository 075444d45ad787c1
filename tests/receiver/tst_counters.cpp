// The technician's counters: the report's 10 s period on the receiver's clock, the category off
// until the logging rules turn it on, and the counters the line carries.
#include "commandcounters.h"
#include "gdl90base.h"

#include <QLoggingCategory>
#include <QtTest>

#include <cstdio>

namespace {
QStringList captured;

void Capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "vextral.counters")
        captured << text;
}

QByteArray Frame(QByteArray message, bool badCrc = false) {
    const uint16_t crc =
        CrcCompute(reinterpret_cast<unsigned char*>(message.data()), unsigned(message.size()));
    message.append(char(crc & 0xFF));
    message.append(char((crc >> 8) ^ (badCrc ? 0x55 : 0)));
    return '\x7E' + message + '\x7E';
}
} // namespace

class TestCounters : public QObject {
    Q_OBJECT
private slots:
    void init() {
        captured.clear();
        qInstallMessageHandler(Capture);
    }
    void cleanup() {
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    void offByDefault() {
        QVERIFY(!lcCounters().isInfoEnabled());
        QVERIFY(!lcCounters().isDebugEnabled());
        CGDL90 gdl(0);
        gdl.ReportCountersStep(0);
        gdl.ReportCountersStep(10000);
        gdl.ReportCountersStep(20000);
        QVERIFY(captured.isEmpty());
    }

    void period_data() {
        QTest::addColumn<QList<qint64>>("steps");
        QTest::addColumn<int>("lines");
        QTest::newRow("just short of 10 s") << QList<qint64>{0, 150, 9999} << 0;
        QTest::newRow("at 10 s") << QList<qint64>{0, 9999, 10000} << 1;
        QTest::newRow("period restarts at the line") << QList<qint64>{0, 10100, 20099} << 1;
        QTest::newRow("two periods") << QList<qint64>{0, 10000, 15000, 20000} << 2;
        QTest::newRow("clock far from zero")
            << QList<qint64>{1800000000000, 1800000009999, 1800000010000} << 1;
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
        const QByteArray heartbeat = QByteArray::fromHex("008141DBD00802");
        QByteArray stream = Frame(heartbeat) + Frame(heartbeat, true) + Frame(heartbeat) +
                            Frame(heartbeat, true) + Frame(heartbeat, true) + Frame(heartbeat);
        gdl.ParseBuffer(reinterpret_cast<unsigned char*>(stream.data()), stream.size());
        GDL90Message msg;
        gdl.GetMessage(msg);
        gdl.DecodeMessage(msg);
        commandCounters.sent = 4;
        commandCounters.acknowledged = 3;
        commandCounters.unanswered = 1;
        gdl.ReportCountersStep(500);
        gdl.ReportCountersStep(10500);
        std::fclose(sink);
        QCOMPARE(captured.size(), 1);
        const QStringList words = captured.first().split(QLatin1Char(' '));
        QCOMPARE(words.first(), QStringLiteral("counters"));
        QMap<QString, QString> values;
        for (const QString& w : words.mid(1))
            values.insert(w.section(QLatin1Char('='), 0, 0), w.section(QLatin1Char('='), 1));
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
            {"commandsUnanswered", "1"}};
        QCOMPARE(values, expected);
    }
};

QTEST_GUILESS_MAIN(TestCounters)
#include "tst_counters.moc"
