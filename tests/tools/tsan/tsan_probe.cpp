// Two threads meet in one way chosen by name; the race detector run over this program must report
// a race exactly where the meeting has no synchronisation. tst_tsanqt runs each.
//   tsan_probe NAME
#include "gdl90base.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QReadWriteLock>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

int shared = 0;
int payload = 0;
volatile int sink = 0;
// Our memory, which Qt's copies (C library calls inside libQt5Core) read or write.
char buffer[256];

void Both(const std::function<void()>& a, const std::function<void()>& b) {
    std::unique_ptr<QThread> ta(QThread::create(a));
    std::unique_ptr<QThread> tb(QThread::create(b));
    ta->start();
    tb->start();
    ta->wait();
    tb->wait();
}

void Repeat(const std::function<void()>& f) {
    for (int i = 0; i < 2000; ++i)
        f();
}

// A value type of ours, queued by copy: Qt copies it with the constructor its registration
// hands over, instrumented code.
struct Sample {
    int values[8] = {};
};

class Emitter : public QObject {
    Q_OBJECT
signals:
    void ready();
    void value(int v);
    void sample(Sample s);
};

class Receiver : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        sink = payload;
        QCoreApplication::quit();
        return true;
    }
};

struct Doomed : QObject {
    int value = 0;
};

// Runs `work` on a thread of its own while the main thread's event loop runs until it quits.
int WithEventLoop(int argc, char** argv, const std::function<void()>& work) {
    QCoreApplication app(argc, argv);
    std::unique_ptr<QThread> t(QThread::create(work));
    t->start();
    const int rc = app.exec();
    t->wait();
    return rc;
}

GDL90Message Attitude() {
    GDL90Message m;
    const char text[] = "\x66RPYL,100,20,300,4,5";
    std::memcpy(m.data, text, sizeof text - 1);
    m.length = int(sizeof text - 1);
    return m;
}

} // namespace

Q_DECLARE_METATYPE(Sample)

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "";
    QMutex m1, m2;
    QRecursiveMutex recursive;
    QReadWriteLock rw;
    QWaitCondition cond;
    QSemaphore sem;
    bool ready = false;

    const std::map<std::string, std::function<int()>> probes = {
        // The planted races: no lock, and each thread under a lock of its own.
        {"unguarded", [&] { Both([] { Repeat([] { ++shared; }); }, [] { Repeat([] { ++shared; }); }); return 0; }},
        {"two-mutexes", [&] {
             Both([&] { Repeat([&] { QMutexLocker l(&m1); ++shared; }); },
                  [&] { Repeat([&] { QMutexLocker l(&m2); ++shared; }); });
             return 0;
         }},
        {"mutex", [&] {
             auto f = [&] { Repeat([&] { QMutexLocker l(&m1); ++shared; }); };
             Both(f, f);
             return 0;
         }},
        {"trylock", [&] {
             auto f = [&] {
                 Repeat([&] {
                     while (!m1.tryLock(1)) {
                     }
                     ++shared;
                     m1.unlock();
                 });
             };
             Both(f, f);
             return 0;
         }},
        {"recursive", [&] {
             auto f = [&] {
                 Repeat([&] {
                     QMutexLocker outer(&recursive);
                     QMutexLocker inner(&recursive);
                     ++shared;
                 });
             };
             Both(f, f);
             return 0;
         }},
        {"readwrite", [&] {
             Both([&] { Repeat([&] { QWriteLocker l(&rw); ++shared; }); },
                  [&] { Repeat([&] { QReadLocker l(&rw); sink = shared; }); });
             return 0;
         }},
        {"waitcondition", [&] {
             Both(
                 [&] {
                     payload = 42;
                     QMutexLocker l(&m1);
                     ready = true;
                     cond.wakeOne();
                 },
                 [&] {
                     QMutexLocker l(&m1);
                     while (!ready)
                         cond.wait(&m1);
                     sink = payload;
                 });
             return 0;
         }},
        // A thread's result read after QThread::wait, and a thread's stack freed by deleting it.
        {"thread-wait", [&] {
             // The thread is let finish before wait() is called, so that wait() learns it only
             // from the QThread's own state, never by blocking on its wake-up.
             std::atomic<bool> done{false};
             std::unique_ptr<QThread> t(QThread::create([&] {
                 payload = 42;
                 done.store(true, std::memory_order_relaxed);
             }));
             t->start();
             while (!done.load(std::memory_order_relaxed))
                 QThread::yieldCurrentThread();
             // isFinished() turns true as the thread begins to wind down; the pause lets it end.
             while (!t->isFinished())
                 QThread::yieldCurrentThread();
             QThread::msleep(200);
             t->wait();
             sink = payload;
             return 0;
         }},
        {"semaphore", [&] {
             Both([&] { payload = 42; sem.release(); }, [&] { sem.acquire(); sink = payload; });
             return 0;
         }},
        {"queued-signal", [&] {
             QCoreApplication app(argc, argv);
             Emitter emitter;
             QObject::connect(&emitter, &Emitter::ready, &app, [] {
                 sink = payload;
                 QCoreApplication::quit();
             }, Qt::QueuedConnection);
             std::unique_ptr<QThread> t(QThread::create([&] {
                 payload = 42;
                 emit emitter.ready();
             }));
             t->start();
             const int rc = app.exec();
             t->wait();
             return rc;
         }},
        // Many queued signals from a thread while the main thread delivers them: the receiving
        // thread's list of posted events grows on the sender's side and is compacted on the
        // receiver's, both inside Qt under a lock of its own.
        {"queued-flood", [&] {
             constexpr int kSignals = 20000;
             QCoreApplication app(argc, argv);
             Emitter emitter;
             int received = 0;
             long long sum = 0;
             QObject::connect(&emitter, &Emitter::value, &app, [&](int v) {
                 sum += v;
                 if (++received == kSignals)
                     QCoreApplication::quit();
             }, Qt::QueuedConnection);
             std::unique_ptr<QThread> t(QThread::create([&] {
                 for (int i = 0; i < kSignals; ++i) {
                     emit emitter.value(i);
                     if (i % 64 == 0)
                         QThread::yieldCurrentThread();
                 }
             }));
             t->start();
             const int rc = app.exec();
             t->wait();
             return rc == 0 && sum == (long long)kSignals * (kSignals - 1) / 2 ? 0 : 1;
         }},
        // Queued copies of a registered type of ours, read by the slot and destroyed on the
        // receiving thread, which is ordered after their construction on the sending one.
        {"queued-value", [&] {
             constexpr int kSignals = 2000;
             qRegisterMetaType<Sample>();
             QCoreApplication app(argc, argv);
             Emitter emitter;
             int received = 0;
             long long sum = 0;
             QObject::connect(&emitter, &Emitter::sample, &app, [&](const Sample& s) {
                 for (int v : s.values)
                     sum += v;
                 if (++received == kSignals)
                     QCoreApplication::quit();
             }, Qt::QueuedConnection);
             std::unique_ptr<QThread> t(QThread::create([&] {
                 for (int i = 0; i < kSignals; ++i) {
                     Sample s;
                     s.values[i % 8] = i;
                     emit emitter.sample(s);
                 }
             }));
             t->start();
             const int rc = app.exec();
             t->wait();
             return rc == 0 && sum == (long long)kSignals * (kSignals - 1) / 2 ? 0 : 1;
         }},
        {"invoke-method", [&] {
             return WithEventLoop(argc, argv, [] {
                 payload = 42;
                 QMetaObject::invokeMethod(qApp, [] {
                     sink = payload;
                     QCoreApplication::quit();
                 }, Qt::QueuedConnection);
             });
         }},
        {"post-event", [&] {
             QCoreApplication app(argc, argv);
             Receiver receiver;
             std::unique_ptr<QThread> t(QThread::create([&] {
                 payload = 42;
                 QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
             }));
             t->start();
             const int rc = app.exec();
             t->wait();
             return rc;
         }},
        {"delete-later", [&] {
             QCoreApplication app(argc, argv);
             auto* doomed = new Doomed;
             QObject::connect(doomed, &QObject::destroyed, &app, &QCoreApplication::quit,
                              Qt::QueuedConnection);
             std::unique_ptr<QThread> t(QThread::create([doomed] {
                 doomed->value = 42;
                 doomed->deleteLater();
             }));
             t->start();
             const int rc = app.exec();
             t->wait();
             return rc;
         }},
        // Qt copying our memory with the C library while our code, or Qt for us, writes it: the
        // race is ours whoever makes the accesses, and only a lock both sides take orders it.
        {"qt-copy-unlocked", [&] {
             Both([] { Repeat([] { for (char& c : buffer) ++c; }); },
                  [] { Repeat([] { sink = QByteArray(buffer, sizeof buffer).size(); }); });
             return 0;
         }},
        {"qt-copy-locked", [&] {
             Both([&] { Repeat([&] { QMutexLocker l(&m1); for (char& c : buffer) ++c; }); },
                  [&] { Repeat([&] { QMutexLocker l(&m1); sink = QByteArray(buffer, sizeof buffer).size(); }); });
             return 0;
         }},
        {"qt-fill-unlocked", [&] {
             Both(
                 [] {
                     QByteArray source(sizeof buffer, 'x');
                     QBuffer device(&source);
                     device.open(QIODevice::ReadOnly);
                     volatile qint64 got = 0;
                     Repeat([&] {
                         device.seek(0);
                         got = device.read(buffer, sizeof buffer);
                     });
                 },
                 [] { Repeat([] { sink = QByteArray(buffer, sizeof buffer).size(); }); });
             return 0;
         }},
        // The receiver's attitude, read by a painter as it should (under attitudeMutex) and not.
        {"attitude-locked", [&] {
             CGDL90 gdl(0);
             Both([&] { Repeat([&] { GDL90Message m = Attitude(); gdl.DecodeMessage(m); }); },
                  [&] { Repeat([&] { QMutexLocker l(&gdl.attitudeMutex); sink = int(gdl.roll); }); });
             return 0;
         }},
        {"attitude-unlocked", [&] {
             CGDL90 gdl(0);
             Both([&] { Repeat([&] { GDL90Message m = Attitude(); gdl.DecodeMessage(m); }); },
                  [&] { Repeat([&] { sink = int(gdl.roll); }); });
             return 0;
         }},
    };
    auto it = probes.find(name);
    if (it == probes.end()) {
        std::fprintf(stderr, "usage: tsan_probe NAME (unknown probe '%s')\n", name.c_str());
        return 2;
    }
    return it->second();
}

#include "tsan_probe.moc"
