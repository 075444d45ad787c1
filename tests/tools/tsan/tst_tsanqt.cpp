// The race detector with Qt's synchronisation made visible: each probe of tsan_probe is run with
// and without the preloaded library; a race must be reported exactly where the threads do not
// synchronise, and nothing else (no false lock reports) where they do.
#include <QProcess>
#include <QTest>

class TsanQtTest : public QObject {
    Q_OBJECT
private slots:
    void probe_data();
    void probe();
};

void TsanQtTest::probe_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("preload");
    QTest::addColumn<bool>("race");
    const QString probe = VEXTRAL_TSAN_PROBE;
    QTest::newRow("no lock: reported") << probe << "unguarded" << true << true;
    QTest::newRow("a mutex each: reported") << probe << "two-mutexes" << true << true;
    QTest::newRow("attitude read without its mutex: reported") << probe << "attitude-unlocked" << true << true;
    // Qt's C library calls on our memory are checked like our own accesses.
    QTest::newRow("Qt copies our buffer as we write it: reported") << probe << "qt-copy-unlocked" << true << true;
    QTest::newRow("Qt fills our buffer as Qt copies it: reported") << probe << "qt-fill-unlocked" << true << true;
    QTest::newRow("Qt copies our buffer under our QMutex") << probe << "qt-copy-locked" << true << false;
    QTest::newRow("QMutex") << probe << "mutex" << true << false;
    QTest::newRow("QMutex::tryLock") << probe << "trylock" << true << false;
    QTest::newRow("QRecursiveMutex, nested") << probe << "recursive" << true << false;
    QTest::newRow("QReadWriteLock") << probe << "readwrite" << true << false;
    QTest::newRow("QWaitCondition hand-over") << probe << "waitcondition" << true << false;
    QTest::newRow("QThread::wait") << probe << "thread-wait" << true << false;
    QTest::newRow("QSemaphore hand-over") << probe << "semaphore" << true << false;
    QTest::newRow("queued signal") << probe << "queued-signal" << true << false;
    QTest::newRow("queued signals, many at once") << probe << "queued-flood" << true << false;
    QTest::newRow("queued signals, a value type of ours") << probe << "queued-value" << true << false;
    QTest::newRow("queued invokeMethod") << probe << "invoke-method" << true << false;
    QTest::newRow("postEvent") << probe << "post-event" << true << false;
    QTest::newRow("deleteLater from another thread") << probe << "delete-later" << true << false;
    QTest::newRow("attitude read under its mutex") << probe << "attitude-locked" << true << false;
    // Without the library the tool sees no Qt lock, so the same probes report races.
    // The AHRS singleton's slot on the window's thread, fed by a decoding thread through queued
    // signals; the planted copy also reads the heading without the receiver's mutex.
    QTest::newRow("window's thread: singleton as built")
        << QString(VEXTRAL_TSAN_WINDOW_PROBE) << "" << true << false;
    QTest::newRow("window's thread: planted unlocked heading read reported")
        << QString(VEXTRAL_TSAN_WINDOW_PROBE_PLANTED) << "" << true << true;
    QTest::newRow("QMutex, not preloaded") << probe << "mutex" << false << true;
    QTest::newRow("QSemaphore, not preloaded") << probe << "semaphore" << false << true;
    QTest::newRow("QThread::wait, not preloaded") << probe << "thread-wait" << false << true;
}

void TsanQtTest::probe() {
    QFETCH(QString, program);
    QFETCH(QString, name);
    QFETCH(bool, preload);
    QFETCH(bool, race);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (preload)
        env.insert("LD_PRELOAD", VEXTRAL_TSAN_QT_LIBRARY);
    else
        env.remove("LD_PRELOAD");
    // The options ./test --tsan gives, the longest access history included.
    env.insert("TSAN_OPTIONS",
               "halt_on_error=0:exitcode=66:history_size=7:suppressions=" VEXTRAL_TSAN_SUPPRESSIONS);
    p.setProcessEnvironment(env);
    p.start(program, name.isEmpty() ? QStringList() : QStringList{name});
    QVERIFY(p.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    const bool reported = err.contains("WARNING: ThreadSanitizer: data race");
    if (reported != race || (!race && err.contains("WARNING: ThreadSanitizer")))
        qWarning().noquote() << err.left(6000);
    QCOMPARE(reported, race);
    if (!race) {
        QVERIFY(!err.contains("WARNING: ThreadSanitizer"));
        QCOMPARE(p.exitCode(), 0);
    } else {
        QCOMPARE(p.exitCode(), 66);
    }
}

QTEST_GUILESS_MAIN(TsanQtTest)
#include "tst_tsanqt.moc"
