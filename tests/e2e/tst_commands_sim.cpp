// The road of a command end to end: the pages in a real window, the receiver with its worker
// threads, and vextral-sim as the unit, which logs every command it receives on its stderr and
// acknowledges it in its AHRS status (or, started with --never-ack, never does); and what the
// pages show of each command's outcome, with screenshots of it in test-artifacts/e2e.
#include "ahrsdata.h"
#include "application.h"
#include "commandfixture.h"
#include "qtquick2applicationviewer.h"
#include "simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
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

// The window's thread, stamped by a 10 ms timer while it runs: the worst lateness of a stamp
// tells whether anything held the thread up.
struct WindowStamps {
    QElapsedTimer clock;
    QVector<qint64> stamps;
    QTimer timer;
    WindowStamps() {
        clock.start();
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { stamps << clock.elapsed(); });
    }
    qint64 WorstLateness() const {
        qint64 worst = 0;
        for (int i = 1; i < stamps.size(); ++i)
            worst = qMax(worst, stamps[i] - stamps[i - 1] - 10);
        return worst;
    }
};

// How late the window's thread may be. Painting a frame under the sanitizers takes several
// times as long as in the release build, on the same thread (up to 174 ms seen under
// ThreadSanitizer on two cores), so the plain build holds the given rule and the instrumented
// builds 400 ms; a wait for the unit on the window's thread holds it for hundreds of
// milliseconds per tap, beyond either bound.
constexpr qint64 WindowLatenessLimitMs(qint64 plainBuildMs) {
#ifdef VEXTRAL_INSTRUMENTED_BUILD
    return plainBuildMs > 400 ? plainBuildMs : 400;
#else
    return plainBuildMs;
#endif
}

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

    // A window on the pages, unless one is open already (a closed one is replaced).
    void OpenWindow() {
        if (viewer && viewer->isVisible())
            return;
        viewer.reset();
        viewer = std::make_unique<QtQuick2ApplicationViewer>();
        viewer->setSource(QUrl(QStringLiteral("qrc:qml/VextralMoro/main.qml")));
        QCOMPARE(viewer->status(), QQuickView::Ready);
        viewer->resize(360, 480);
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
        QVERIFY(pAHRS);
    }

    void Evaluate(QObject* object, const QString& script) {
        QQmlExpression expression(qmlContext(object), object, script);
        expression.evaluate();
        QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
    }
    // The failure line's text on the page that holds it, or empty while it is hidden.
    QString FailureLine(const QString& name) {
        QQuickItem* line = Item(name);
        return line && line->isVisible()
                   ? FindItem(line, "commandFailureText")->property("text").toString()
                   : QString();
    }
    // The window as it is, in test-artifacts/e2e/commands_<what>_<width>x<height>.png.
    void Shot(const QString& what) {
        const QString dir = QStringLiteral(VEXTRAL_TEST_ARTIFACTS) + "/e2e";
        QDir().mkpath(dir);
        QVERIFY(viewer->grabWindow().save(QString("%1/commands_%2_%3x%4.png")
                                              .arg(dir, what)
                                              .arg(viewer->width())
                                              .arg(viewer->height())));
    }
    void GoToAttitudePage() {
        QTRY_VERIFY(StackIdle());
        if (CurrentPage() == "configPage") {
            Click(Item("backButton"));
            QTRY_COMPARE(CurrentPage(), QString("attitudePage"));
            QTRY_VERIFY(StackIdle());
        }
        QCOMPARE(CurrentPage(), QString("attitudePage"));
    }
    void GoToConfigPage() {
        GoToAttitudePage();
        Click(Item("configureButton"));
        QTRY_COMPARE(CurrentPage(), QString("configPage"));
        QTRY_VERIFY(StackIdle());
    }
    // The attitude page with the fine-alignment panel open.
    void OpenAlignmentPanel() {
        GoToAttitudePage();
        if (!Item("adjustRectangle")->isVisible()) {
            Click(Item("alignButton"));
            QTRY_VERIFY(Item("adjustRectangle")->height() > 100);
        }
        if (!Item("alignmentPanel") || !Item("alignmentPanel")->isVisible())
            Evaluate(Item("cagingPanel"), "iTuneButton.clicked()");
        QTRY_VERIFY(Item("alignmentPanel") && Item("alignmentPanel")->isVisible());
        QTRY_VERIFY(!Item("adjustViewStack")->property("busy").toBool());
    }
    // Confirms the orientation row in the page's dialog.
    void ConfirmOrientation(int row) {
        QQuickItem* item = Item(QString("orientationRow%1").arg(row));
        Click(item, QPointF(item->width() / 2, 10));
        QObject* dialog = Item("configPage")->findChild<QObject*>("orientationDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        Evaluate(dialog, "click(StandardButton.Ok)");
    }

    // Runs the event loop, as the application does, until done() holds (checked every 5 ms).
    template <typename F> static bool RunUntil(F done, int timeoutMs) {
        QEventLoop loop;
        bool held = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done()) {
                held = true;
                loop.quit();
            }
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        poll.start();
        loop.exec();
        return held;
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
        OpenWindow();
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
        // The page left once the unit had taken the orientation, which the list now marks.
        QCOMPARE(pAHRS->acknowledgedOrientation(), 2);
        QCOMPARE(pAHRS->commandFailure(), QString());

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

    // A fine-alignment step the unit takes: the readout shows it, with no note and no line.
    void alignmentStepTheUnitTakes() {
        OpenAlignmentPanel();
        const float before = pAHRS->acknowledgedPitch();
        QQuickItem* up = Item("upButton");
        Click(up);
        QVERIFY(up->property("waiting").toBool());
        QVERIFY(!sim->WaitFor("command 3 seq \\d+ args \\[.*, 0\\]").isEmpty());
        QTRY_VERIFY(!up->property("waiting").toBool());
        QCOMPARE(pAHRS->acknowledgedPitch(), before + 1.0f);
        QCOMPARE(Text("acknowledgedPitch"),
                 QString("Pitch: %1").arg(double(before) + 1, 0, 'f', 2));
        QVERIFY(!Item("alignmentUnconfirmed")->isVisible());
        QCOMPARE(FailureLine("attitudeFailureLine"), QString());
        QVERIFY(ChannelIdle());
        GoToConfigPage();
    }

    // A unit that accepts nothing: each attempt arrives, "No ack " is written once, the label
    // stays, the button shows it waits until the attempts are used up, the page says the unit
    // did not take it, and the next command reports the failure.
    void unitThatNeverAcknowledges() {
        // A fresh unit starts on its 1090 input.
        StartUnit({"--never-ack"});
        QTRY_COMPARE(Text("antennaButton"), QString("1090 on 1090"));
        log->Take();
        Click(Item("antennaButton"));
        QVERIFY(Item("antennaButton")->property("waiting").toBool());
        const QStringList command = sim->WaitFor("command 16 seq (\\d+) args \\[1\\]");
        QVERIFY(!command.isEmpty());
        QVERIFY(ChannelIdle());
        QTRY_VERIFY(!Item("antennaButton")->property("waiting").toBool());
        QCOMPARE(FailureLine("configFailureLine"),
                 QString("The unit did not confirm the change of 1090 input"));
        QCOMPARE(log->Count("No ack "), 1);
        QCOMPARE(
            sim->Count(QString("command 16 seq %1 args \\[1\\]: not accepted").arg(command[1])),
            kUserCommandRetries);
        QCOMPARE(Text("antennaButton"), QString("1090 on 1090"));
        QVERIFY(!Send(kCmdSaveEEPROM, 0));
        QVERIFY(!sim->WaitFor("command 8 seq \\d+ args \\[0\\]: not accepted").isEmpty());
        QVERIFY(ChannelIdle());
    }

    // Against the unit that accepts nothing, in a portrait and a landscape window: the
    // orientation row and the UP button show they wait, then the page says the unit did not
    // confirm the change and stays; the list and the readout keep what the unit acknowledged.
    void pagesKeepWhatTheUnitAcknowledged_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("360x480") << QSize(360, 480);
        QTest::newRow("800x480") << QSize(800, 480);
    }
    void pagesKeepWhatTheUnitAcknowledged() {
        QFETCH(QSize, size);
        viewer->resize(size);
        QTRY_COMPARE(Item("attitudePage")->width(), double(size.width()));
        GoToConfigPage();
        const int orientation = pAHRS->acknowledgedOrientation();
        QVERIFY(orientation >= 0);
        QCOMPARE(Item("orientationList")->property("currentIndex").toInt(), orientation);
        // One of the first two rows, which every window shape shows whole.
        const int other = orientation == 0 ? 1 : 0;
        ConfirmOrientation(other);
        QQuickItem* row = Item(QString("orientationRow%1").arg(other));
        QVERIFY(row->property("waiting").toBool());
        Shot("orientation_waiting");
        QTRY_VERIFY_WITH_TIMEOUT(!row->property("waiting").toBool(), 10000);
        QCOMPARE(FailureLine("configFailureLine"),
                 QString("The unit did not confirm the new orientation"));
        QCOMPARE(CurrentPage(), QString("configPage"));
        QCOMPARE(pAHRS->acknowledgedOrientation(), orientation);
        QCOMPARE(Item("orientationList")->property("currentIndex").toInt(), orientation);
        Shot("orientation_not_confirmed");
        QVERIFY(ChannelIdle());

        OpenAlignmentPanel();
        // The line stays on the attitude page until the next command or its 5 s.
        const float pitch = pAHRS->acknowledgedPitch();
        const QString readout = Text("acknowledgedPitch");
        QQuickItem* up = Item("upButton");
        Click(up);
        QVERIFY(up->property("waiting").toBool());
        QCOMPARE(FailureLine("attitudeFailureLine"), QString());
        Shot("alignment_waiting");
        QTRY_VERIFY_WITH_TIMEOUT(!up->property("waiting").toBool(), 10000);
        QCOMPARE(FailureLine("attitudeFailureLine"),
                 QString("The unit did not confirm the alignment step"));
        QCOMPARE(pAHRS->acknowledgedPitch(), pitch);
        QCOMPARE(Text("acknowledgedPitch"), readout);
        QVERIFY(Item("alignmentUnconfirmed")->isVisible());
        Shot("alignment_not_confirmed");
        QVERIFY(ChannelIdle());
        // Without a command after it, the line goes within its 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(FailureLine("attitudeFailureLine").isEmpty(), 8000);
        QVERIFY(Item("alignmentUnconfirmed")->isVisible());
        Click(Item("cagingButton"));
        QTRY_VERIFY(!Item("adjustViewStack")->property("busy").toBool());
        Click(Item("alignButton"));
        QTRY_VERIFY(!Item("adjustRectangle")->isVisible());

        // The calibration page: the Update button that sent the bias shows it waits, then the
        // page's notice line says the unit did not take it.
        QVERIFY(QMetaObject::invokeMethod(
            Item("mainStack"), "push",
            Q_ARG(QVariant, QVariant(QString("qrc:/qml/VextralMoro/CalibratePage.qml")))));
        QTRY_COMPARE(CurrentPage(), QString("calibratePage"));
        QTRY_VERIFY(StackIdle());
        Item("accelXBiasField")->setProperty("text", "5");
        QQuickItem* update = Item("accelXBiasUpdate");
        Click(update);
        QVERIFY(update->property("waiting").toBool());
        QVERIFY(!Item("gyroXBiasUpdate")->property("waiting").toBool());
        QVERIFY(!sim->WaitFor("command 5 seq \\d+ args \\[5\\]").isEmpty());
        Shot("calibration_waiting");
        QTRY_VERIFY_WITH_TIMEOUT(!update->property("waiting").toBool(), 10000);
        QCOMPARE(Text("calibrationNotice"), QString("The unit did not confirm the new x bias"));
        Shot("calibration_not_confirmed");
        QVERIFY(ChannelIdle());
        Click(Item("backButton"));
        QTRY_COMPARE(CurrentPage(), QString("attitudePage"));
        viewer->resize(360, 480);
        QTRY_COMPARE(Item("attitudePage")->width(), 360.0);
        GoToConfigPage();
    }

    // Two taps on the 1090 button 60 ms apart, against a unit that acknowledges each command
    // 400 ms after it arrives: while the second waits for the first, the socket is read and the
    // first one's attempts leave one by one, so both are acknowledged; and the window's thread,
    // stamped by a 10 ms timer, is never held up for more than 50 ms.
    void twoTapsCloseTogether() {
        constexpr qint64 kWindowLatenessLimitMs = WindowLatenessLimitMs(50);
        QVERIFY(ChannelIdle());
        StartUnit({"--ack-delay", "400"});
        GoToConfigPage();
        QTRY_COMPARE(Text("antennaButton"), QString("1090 on 1090"));
        log->Take();

        WindowStamps window;
        const QElapsedTimer& clock = window.clock;
        window.timer.start();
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
        window.timer.stop();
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

        const qint64 worst = window.WorstLateness();
        QVERIFY2(window.stamps.size() > 20, qPrintable(QString::number(window.stamps.size())));
        QVERIFY2(worst <= kWindowLatenessLimitMs,
                 qPrintable(QString("the window's thread was %1 ms late").arg(worst)));
    }

    // Ten taps on the 1090 button within one second, against a unit that never acknowledges
    // and one that acknowledges 400 ms late: each tap returns at once and its command waits its
    // turn on the sender thread, so the window's thread (stamped by a 10 ms timer) is never held
    // up, every tap's command reaches the unit in the order given, none is dropped, and a close
    // of the window returns at once with nothing leaving after it.
    void tenTapsNeverBlockTheWindow_data() {
        QTest::addColumn<QStringList>("unit");
        QTest::addColumn<bool>("acknowledges");
        QTest::newRow("unit that never acknowledges") << QStringList{"--never-ack"} << false;
        QTest::newRow("unit that acknowledges 400 ms late")
            << QStringList{"--ack-delay", "400"} << true;
    }
    void tenTapsNeverBlockTheWindow() {
        QFETCH(QStringList, unit);
        QFETCH(bool, acknowledges);
        constexpr qint64 kWindowLatenessLimitMs = WindowLatenessLimitMs(16);
        constexpr int kTaps = 10;
        QVERIFY(ChannelIdle(15000));
        OpenWindow();
        StartUnit(unit);
        GoToConfigPage();
        QTRY_VERIFY(Text("antennaButton").startsWith("1090 on"));
        log->Take();

        WindowStamps window;
        const QElapsedTimer& clock = window.clock;
        // The taps come from the window's own event loop, 100 ms apart, as a pilot's would.
        int taps = 0;
        qint64 longestTap = 0;
        QTimer tapper;
        tapper.setTimerType(Qt::PreciseTimer);
        tapper.setInterval(100);
        connect(&tapper, &QTimer::timeout, [&] {
            const qint64 before = clock.elapsed();
            Click(Item("antennaButton"));
            longestTap = qMax(longestTap, clock.elapsed() - before);
            if (++taps == kTaps)
                tapper.stop();
        });

        // The sequence numbers of the commands that reached the unit, in the order they first
        // arrived, and how many copies arrived in all.
        QVector<int> order;
        int copies = 0;
        const QRegularExpression re("command 16 seq (\\d+) args \\[\\d\\]");
        auto readUnit = [&] {
            sim->Read();
            order.clear();
            copies = 0;
            for (const QString& line : sim->lines) {
                const QRegularExpressionMatch m = re.match(line);
                if (!m.hasMatch())
                    continue;
                ++copies;
                const int sequence = m.captured(1).toInt();
                if (!order.contains(sequence))
                    order << sequence;
            }
        };
        auto allArrived = [&] {
            readUnit();
            if (taps < kTaps || order.size() < kTaps)
                return false;
            if (!acknowledges)
                return true;
            for (int sequence : order)
                if (log->Count(QString("Got ack %1").arg(sequence)) != 1)
                    return false;
            return true;
        };
        window.timer.start();
        tapper.start();
        // Ten commands left unanswered take ten attempts of 100 ms each.
        const bool arrived = RunUntil(allArrived, 40000);
        window.timer.stop();
        QVERIFY2(arrived, qPrintable(sim->lines.join('\n')));
        QCOMPARE(order.size(), kTaps);
        for (int i = 1; i < order.size(); ++i)
            QCOMPARE(order[i], (order[i - 1] + 1) % 256);
        QVERIFY2(!log->Take().contains("No responce for previous command"), "a command was dropped");

        const qint64 worst = window.WorstLateness();
        QVERIFY2(window.stamps.size() > 50, qPrintable(QString::number(window.stamps.size())));
        QVERIFY2(worst <= kWindowLatenessLimitMs,
                 qPrintable(QString("the window's thread was %1 ms late").arg(worst)));
        QVERIFY2(longestTap <= kWindowLatenessLimitMs,
                 qPrintable(QString("a tap took %1 ms").arg(longestTap)));

        // The last command may still be on its way; the close stops it and takes the window
        // down at once.
        QElapsedTimer closing;
        closing.start();
        viewer->close();
        const qint64 closeMs = closing.elapsed();
        QVERIFY(!viewer->isVisible());
        QVERIFY2(closeMs <= 100, qPrintable(QString("the close took %1 ms").arg(closeMs)));
        QVERIFY(!senderThreadBusy.load());
        // What left before the close has reached the unit well within 300 ms; in the second
        // after that, a sender still running would deliver ten more copies.
        QTest::qWait(300);
        readUnit();
        const int copiesAtClose = copies;
        QTest::qWait(1000);
        readUnit();
        QCOMPARE(copies, copiesAtClose);
        QVERIFY(ChannelIdle());
        // The commands the close withdrew wait no more.
        QTRY_VERIFY(pAHRS->waitingCommands().isEmpty());
        if (!acknowledges)
            QVERIFY(copies < kTaps * kUserCommandRetries);
    }
};

QTEST_MAIN(CommandsSimTest)
#include "tst_commands_sim.moc"
