// The road of a command end to end: the pages in a real window, the receiver with its worker
// threads, and vextral-sim as the unit, which logs every command it receives on its stderr and
// acknowledges it in its AHRS status (or, started with --never-ack, never does).
#include "ahrsdata.h"
#include "application.h"
#include "commandfixture.h"
#include "qtquick2applicationviewer.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "quickitems.h"

#include <memory>

class CommandsSimTest : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir;
    std::unique_ptr<MessageLog> log;
    std::unique_ptr<QtQuick2ApplicationViewer> viewer;
    std::unique_ptr<SimProcess> sim;

    QQuickItem* Item(const QString& name) { return FindItem(viewer->rootObject(), name); }
    QString CurrentPage() { return ::CurrentPage(viewer->rootObject()); }
    bool StackIdle() { return ::StackIdle(viewer->rootObject()); }
    void Click(QQuickItem* item, QPointF at = QPointF(-1, -1)) { ClickItem(viewer.get(), item, at); }
    QString Text(const QString& name) { return Item(name)->property("text").toString(); }

    // Starts the unit from the port its predecessor sent from, so that the receiver takes it
    // for the same unit, and waits for its first AHRS status and an upright accelerometer.
    void StartUnit(const QStringList& extra) {
        sim = std::make_unique<SimProcess>();
        sim->StampLineTimes();
        QVERIFY(sim->Start(pGDL->BoundPort(), extra));
        pGDL->deviceInfoValid = false;
        QTRY_VERIFY_WITH_TIMEOUT(pGDL->deviceInfoValid.load() && pGDL->accel[2].load() > 2001,
                                 10000);
    }

    bool Send(unsigned int cmd, qint32 value) {
        return pAHRS->SendCommand(cmd, &value, 1, kUserCommandRetries);
    }

private slots:
    void initTestCase() {
        QVERIFY(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        RegisterQmlTypes();
        // As in the application, the receiver lives to the end of the process.
        pGDL = new CGDL90(0);
        QVERIFY(pGDL->OpenPort());
        pGDL->Start();
        log = std::make_unique<MessageLog>();
        viewer = std::make_unique<QtQuick2ApplicationViewer>();
        viewer->setSource(QUrl(QStringLiteral("qrc:qml/VextralMoro/main.qml")));
        QCOMPARE(viewer->status(), QQuickView::Ready);
        viewer->resize(360, 480);
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
        QVERIFY(pAHRS);
    }
    void cleanupTestCase() {
        QVERIFY(ChannelIdle());
        sim.reset();
        viewer.reset();
        log.reset();
    }

    // Configure, the +90-degree row, OK: the unit gets the upright matrix for that heading,
    // acknowledges it, reports it back, and the next command says it was acknowledged.
    void orientationThroughThePages() {
        StartUnit({});
        QTRY_VERIFY(StackIdle());
        Click(Item("configureButton"));
        QTRY_COMPARE(CurrentPage(), QString("configPage"));
        QTRY_VERIFY(StackIdle());
        QQuickItem* row = Item("orientationRow2");
        Click(row, QPointF(row->width() / 2, 10));
        QObject* dialog = Item("configPage")->findChild<QObject*>("orientationDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        QQmlExpression ok(qmlContext(dialog), dialog, "click(StandardButton.Ok)");
        ok.evaluate();
        QVERIFY(!ok.hasError());
        QTRY_COMPARE(CurrentPage(), QString("attitudePage"));

        const QStringList command = sim->WaitFor("command 3 seq (\\d+) args \\[([^\\]]*)\\]");
        QVERIFY2(!command.isEmpty(), qPrintable(sim->lines.join('\n')));
        QCOMPARE(command[2], QString("0, -32768, 0, 32768, 0, 0, 0, 0, 32768, 1"));
        QTRY_VERIFY(log->Count("Got ack " + command[1]) == 1);
        QVERIFY(ChannelIdle());
        // The unit's next status message carries the new matrix.
        QTRY_VERIFY_WITH_TIMEOUT(pGDL->orientationMatrix[1].load() == -1.0f &&
                                     pGDL->orientationMatrix[3].load() == 1.0f,
                                 5000);

        QVERIFY(Send(kCmdSaveEEPROM, 0));
        const QString next = QString::number((command[1].toInt() + 1) % 256);
        QVERIFY(!sim->WaitFor("command 8 seq " + next + " args \\[0\\]").isEmpty());
        QVERIFY(ChannelIdle());
    }

    // The 1090 button asks the unit to switch; its label follows only the unit's report.
    void inputButtonFollowsTheUnit() {
        QTRY_VERIFY(StackIdle());
        Click(Item("configureButton"));
        QTRY_COMPARE(CurrentPage(), QString("configPage"));
        QTRY_VERIFY(StackIdle());
        QTRY_COMPARE(Text("antennaButton"), QString("1090 on 1090"));
        Click(Item("antennaButton"));
        QCOMPARE(Text("antennaButton"), QString("1090 on 1090"));
        QVERIFY(!sim->WaitFor("command 16 seq \\d+ args \\[1\\]").isEmpty());
        QTRY_COMPARE(Text("antennaButton"), QString("1090 on 978"));
        QCOMPARE(pGDL->selected1090Input.load(), 1);
        QVERIFY(ChannelIdle());
    }

    // A unit that accepts nothing: each attempt arrives, "No ack " is written once, the label
    // stays, and the next command reports the failure.
    void unitThatNeverAcknowledges() {
        // A fresh unit starts on its 1090 input.
        StartUnit({"--never-ack"});
        QTRY_COMPARE(Text("antennaButton"), QString("1090 on 1090"));
        log->Take();
        Click(Item("antennaButton"));
        const QStringList command = sim->WaitFor("command 16 seq (\\d+) args \\[1\\]");
        QVERIFY(!command.isEmpty());
        QVERIFY(ChannelIdle());
        QCOMPARE(log->Count("No ack "), 1);
        QCOMPARE(
            sim->Count(QString("command 16 seq %1 args \\[1\\]: not accepted").arg(command[1])),
            kUserCommandRetries);
        QCOMPARE(Text("antennaButton"), QString("1090 on 1090"));
        QVERIFY(!Send(kCmdSaveEEPROM, 0));
        QVERIFY(!sim->WaitFor("command 8 seq \\d+ args \\[0\\]: not accepted").isEmpty());
    }

    // Two taps on the 1090 button 60 ms apart, against a unit that acknowledges each command
    // 400 ms after it arrives: while the second waits for the first, the socket is read and the
    // first one's attempts leave one by one, so both are acknowledged; and the window's thread,
    // stamped by a 10 ms timer, is never held up for more than 50 ms.
    void twoTapsCloseTogether() {
#ifdef VEXTRAL_INSTRUMENTED_BUILD
        // Painting a frame under the sanitizers takes several times as long as in the release
        // build, on the same thread; the 50 ms rule is held by the plain build.
        constexpr qint64 kWindowLatenessLimitMs = 150;
#else
        constexpr qint64 kWindowLatenessLimitMs = 50;
#endif
        QVERIFY(ChannelIdle());
        StartUnit({"--ack-delay", "400"});
        QTRY_VERIFY(StackIdle());
        if (CurrentPage() != "configPage") {
            Click(Item("configureButton"));
            QTRY_COMPARE(CurrentPage(), QString("configPage"));
            QTRY_VERIFY(StackIdle());
        }
        QTRY_COMPARE(Text("antennaButton"), QString("1090 on 1090"));
        log->Take();

        QElapsedTimer clock;
        clock.start();
        QVector<qint64> stamps;
        QTimer stamp;
        stamp.setTimerType(Qt::PreciseTimer);
        stamp.setInterval(10);
        connect(&stamp, &QTimer::timeout, [&] { stamps << clock.elapsed(); });
        stamp.start();
        QTest::qWait(50);
        const qint64 firstTap = clock.elapsed();
        Click(Item("antennaButton"));
        QTest::qWait(int(qMax<qint64>(0, firstTap + 60 - clock.elapsed())));
        Click(Item("antennaButton"));

        // The unit's log: when each copy of each command arrived.
        QMap<int, QVector<qint64>> arrivals;
        const QRegularExpression re("^\\s*(\\d+)\\.(\\d{3}) command 16 seq (\\d+) args \\[\\d\\]");
        const bool bothAcknowledged = QTest::qWaitFor(
            [&] {
                sim->Read();
                arrivals.clear();
                for (const QString& line : sim->lines) {
                    const QRegularExpressionMatch m = re.match(line);
                    if (m.hasMatch())
                        arrivals[m.captured(3).toInt()]
                            << m.captured(1).toLongLong() * 1000 + m.captured(2).toLongLong();
                }
                if (arrivals.size() != 2)
                    return false;
                for (int sequence : arrivals.keys())
                    if (log->Count(QString("Got ack %1").arg(sequence)) != 1)
                        return false;
                return true;
            },
            10000);
        stamp.stop();
        QVERIFY(ChannelIdle());
        const QStringList lines = log->Take();
        QVERIFY2(bothAcknowledged && arrivals.size() == 2, qPrintable(lines.join('\n')));
        QVERIFY2(!lines.contains("No ack ") && !lines.contains("No responce for previous command"),
                 qPrintable(lines.join('\n')));

        // Copies of one command leave one attempt apart (100 ms), never in a burst.
        const int first = arrivals.firstKey();
        QVERIFY2(arrivals[first].size() >= 2, "the first command was acknowledged too soon");
        for (const QVector<qint64>& times : arrivals)
            for (int i = 1; i < times.size(); ++i)
                QVERIFY2(times[i] - times[i - 1] >= 80,
                         qPrintable(QString("copies %1 ms apart").arg(times[i] - times[i - 1])));

        qint64 worst = 0;
        for (int i = 1; i < stamps.size(); ++i)
            worst = qMax(worst, stamps[i] - stamps[i - 1] - 10);
        QVERIFY2(stamps.size() > 20, qPrintable(QString::number(stamps.size())));
        QVERIFY2(worst <= kWindowLatenessLimitMs,
                 qPrintable(QString("the window's thread was %1 ms late").arg(worst)));
    }
};

QTEST_MAIN(CommandsSimTest)
#include "tst_commands_sim.moc"
