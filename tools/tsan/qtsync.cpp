// Tells ThreadSanitizer about Qt's synchronisation. Qt's libraries are not instrumented, so the
// locking inside QMutex, QReadWriteLock and QSemaphore (futexes), the end of a QThread seen by
// QThread::wait, and the hand-over of queued events are invisible to the tool, and every member
// guarded by them looks raced. Preloaded into an instrumented program (LD_PRELOAD), this library
// interposes the out-of-line Qt calls that other modules make, calls Qt's own function and
// reports what it did through the tool's annotation interface. Calls that libQt5Core makes to
// itself are bound inside it and not interposed; the races that leaves between libQt5Core's own
// C library calls on its own memory are dropped by the report hook below (OnReport), and only
// those. What remains inside Mesa, GLib and Qt's OpenGL code is listed, with the reason, in
// tools/tsan/qt.supp. Built without instrumentation of its own.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaType>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// The tool's per-thread ignore annotations (declared by no installed header).
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

// The tool's function-entry annotations and its report-reading interface (declared by no
// installed header either).
extern "C" void __tsan_func_entry(void* callerPc);
extern "C" void __tsan_func_exit();
extern "C" int __tsan_get_report_data(void* report, const char** description, int* count,
                                      int* stackCount, int* mopCount, int* locCount,
                                      int* mutexCount, int* threadCount, int* uniqueTidCount,
                                      void** sleepTrace, uintptr_t traceSize);
extern "C" int __tsan_get_report_mop(void* report, uintptr_t idx, int* tid, void** addr,
                                     int* size, int* write, int* atomic, void** trace,
                                     uintptr_t traceSize);
extern "C" int __tsan_get_report_loc(void* report, uintptr_t idx, const char** type,
                                     void** addr, void** start, uintptr_t* size, int* tid,
                                     int* fd, int* suppressable, void** trace,
                                     uintptr_t traceSize);

namespace {

template <typename F> F Real(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "qtsync: %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

#define REAL(type, name) static const auto real = Real<type>(name)

// Where a module lies in memory: its code, and its whole image (code and static data).
struct Range {
    uintptr_t begin = 0, end = 0;
    bool Contains(uintptr_t a) const { return a >= begin && a < end; }
    void Add(uintptr_t b, uintptr_t e) {
        begin = begin ? std::min(begin, b) : b;
        end = std::max(end, e);
    }
};

struct Module {
    const char* name;     // a part of its file name
    const void* inside;   // or an address inside it
    Range code, image;
};

int FindModule(dl_phdr_info* info, size_t, void* out) {
    auto* m = static_cast<Module*>(out);
    bool match = m->name && info->dlpi_name && std::strstr(info->dlpi_name, m->name);
    Range image;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type == PT_LOAD)
            image.Add(info->dlpi_addr + h.p_vaddr, info->dlpi_addr + h.p_vaddr + h.p_memsz);
    }
    if (!match && m->inside)
        match = image.Contains(reinterpret_cast<uintptr_t>(m->inside));
    if (!match)
        return 0;
    m->image = image;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type == PT_LOAD && (h.p_flags & PF_X))
            m->code.Add(info->dlpi_addr + h.p_vaddr, info->dlpi_addr + h.p_vaddr + h.p_memsz);
    }
    return 1;
}

Module Find(const char* name, const void* inside) {
    Module m{name, inside, {}, {}};
    dl_iterate_phdr(FindModule, &m);
    return m;
}

// The code of the tool's interceptors that free a heap block (free, realloc, operator delete).
constexpr int kFreeFunctions = 16;
struct FreeFunctions {
    Range code[kFreeFunctions];
    int count = 0;
    bool Contains(uintptr_t pc) const {
        return std::any_of(code, code + count, [pc](const Range& r) { return r.Contains(pc); });
    }
};

FreeFunctions FindFreeFunctions(const void* inTool) {
    FreeFunctions f;
    Dl_info tool{};
    if (!dladdr(inTool, &tool))
        return f;
    void* lib = dlopen(tool.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    for (const char* name :
         {"free", "cfree", "realloc", "reallocarray", "_ZdlPv", "_ZdlPvm", "_ZdaPv", "_ZdaPvm",
          "_ZdlPvRKSt9nothrow_t", "_ZdaPvRKSt9nothrow_t", "_ZdlPvSt11align_val_t",
          "_ZdlPvmSt11align_val_t", "_ZdaPvSt11align_val_t", "_ZdaPvmSt11align_val_t",
          "_ZdlPvSt11align_val_tRKSt9nothrow_t", "_ZdaPvSt11align_val_tRKSt9nothrow_t"}) {
        void* fn = lib ? dlsym(lib, name) : nullptr;
        Dl_info info{};
        void* sym = nullptr;
        if (!fn || !dladdr1(fn, &info, &sym, RTLD_DL_SYMENT) || !sym ||
            f.count == kFreeFunctions)
            continue;
        const auto b = reinterpret_cast<uintptr_t>(fn);
        f.code[f.count++] = Range{b, b + static_cast<const ElfW(Sym)*>(sym)->st_size};
    }
    return f;
}

// libQt5Core, the tool's runtime (its interceptors) and this library. Found once, before any
// report: the report hook below runs inside the tool, where nothing may be intercepted.
struct Modules {
    Module qtCore, tool, self;
    FreeFunctions frees;
};
const Modules& Loaded() {
    static const Modules modules{
        Find("libQt5Core.so", nullptr), Find(nullptr, reinterpret_cast<const void*>(&__tsan_acquire)),
        Find(nullptr, reinterpret_cast<const void*>(&Find)),
        FindFreeFunctions(reinterpret_cast<const void*>(&__tsan_acquire))};
    return modules;
}

// Each queued event is its own synchronisation object: what the poster did before posting is
// ordered before the delivery of that event, and of no other. (One address for every event
// would order each thread after everything any thread had posted, to whatever receiver, and
// hide races between a receiver and the threads whose events it never handles.) Qt allocates
// the event inside a call that may post (a signal emission, a queued invocation, deleteLater),
// then the copies of a queued signal's arguments, then appends the event to the receiving
// thread's list. Which allocation is the event is known only at delivery, so each allocation
// made while posting is released at its own address, and again at every later allocation of
// the same call: the event's release then also covers the copies allocated after it.
thread_local int posting = 0;

// The allocations of the current posting calls on this thread, the most recent last.
constexpr int kTrackedAllocations = 8;
thread_local void* postingAllocations[kTrackedAllocations];
thread_local int postingAllocationCount = 0;

struct Posting {
    Posting() {
        if (posting++ == 0)
            postingAllocationCount = 0;
    }
    ~Posting() { --posting; }
};

void ReleasePostingAllocations() {
    for (int i = 0; i < postingAllocationCount; ++i)
        __tsan_release(postingAllocations[i]);
}

void ReleaseAllocation(void* p) {
    if (postingAllocationCount == kTrackedAllocations) {
        std::copy(postingAllocations + 1, postingAllocations + kTrackedAllocations,
                  postingAllocations);
        --postingAllocationCount;
    }
    postingAllocations[postingAllocationCount++] = p;
    ReleasePostingAllocations();
}

// The copy of a queued argument is constructed after it is allocated (and after the event), by
// the type's constructor that its registration handed Qt; for a type registered by our code that
// constructor is ours, instrumented. Qt is given a stand-in that calls it and then releases the
// posting call's allocations again, so the delivery's acquire orders the construction too before
// the slot's reads and the copy's destruction on the receiving thread.
using Constructor = void* (*)(void*, const void*);
constexpr int kConstructors = 64;
std::atomic<Constructor> constructors[kConstructors];
std::atomic<int> constructorCount{0};
std::mutex constructorsMutex;

template <int I> void* ConstructAndRelease(void* where, const void* copy) {
    void* constructed = constructors[I].load(std::memory_order_acquire)(where, copy);
    if (posting)
        ReleasePostingAllocations();
    return constructed;
}

template <int... I> constexpr std::array<Constructor, sizeof...(I)> StandIns(std::integer_sequence<int, I...>) {
    return {&ConstructAndRelease<I>...};
}
constexpr auto kStandIns = StandIns(std::make_integer_sequence<int, kConstructors>());

// The stand-in for a type's constructor (the constructor itself once all are taken).
Constructor StandInFor(Constructor constructor) {
    if (!constructor)
        return constructor;
    std::lock_guard<std::mutex> lock(constructorsMutex);
    const int count = constructorCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        if (constructors[i].load(std::memory_order_relaxed) == constructor)
            return kStandIns[size_t(i)];
    if (count == kConstructors) {
        std::fprintf(stderr, "qtsync: more than %d registered types; the rest are not wrapped\n",
                     kConstructors);
        return constructor;
    }
    constructors[count].store(constructor, std::memory_order_release);
    constructorCount.store(count + 1, std::memory_order_relaxed);
    return kStandIns[size_t(count)];
}

// Read or write mode of each QReadWriteLock this thread holds, for unlock().
thread_local std::vector<std::pair<void*, bool>> heldReadWriteLocks;

bool EventDelivered(void** data) {
    auto* event = static_cast<QEvent*>(data[1]);
    if (event && (event->type() == QEvent::MetaCall || event->type() == QEvent::DeferredDelete ||
                  event->type() >= QEvent::User))
        __tsan_acquire(event);
    return false; // deliver as usual
}

struct Registration {
    Registration() {
        QInternal::registerCallback(QInternal::EventNotifyCallback, EventDelivered);
        Loaded(); // finds the modules now, not inside a first report
    }
} registration;

// The argument of the thread's start routine: for a thread that QThread::start created, the
// QThread itself.
thread_local void* threadStartArg = nullptr;

// The QThread whose start() is creating a thread on this thread, if any.
thread_local QThread* startingQThread = nullptr;

struct Start {
    void* (*routine)(void*);
    void* arg;
    QThread* qthread;
    bool poolThread;
};

// Threads that run nothing but Qt's own code, on objects our code never touches: the tool is
// told to ignore their memory accesses (their synchronisation still counts). The D-Bus
// connection thread, started by Qt's platform integration, shares Qt's type registry with the
// other threads under locks that Qt takes inside libQt5Core and the tool cannot see. The X
// connection's event reader hands X events to the window's thread through a queue that
// libQt5XcbQpa locks itself. Qt's thread pool runs the work Qt Gui cuts an image conversion or
// scaling into, taking each piece and its functor from a queue locked inside libQt5Core; our
// code puts nothing into the pool (no QThreadPool, QtConcurrent or QRunnable of our own).
bool RunsOnlyQtCode(QThread* t) {
    if (!t)
        return false;
    const char* name = t->metaObject()->className();
    return std::strcmp(name, "QDBusConnectionManager") == 0 ||
           std::strcmp(name, "QXcbEventQueue") == 0 || std::strcmp(name, "QThreadPoolThread") == 0;
}

// Set while this thread is inside QThreadPool::start, which may start a pool thread.
thread_local bool startingPoolThread = false;

void* StartThread(void* p) {
    const Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    threadStartArg = start.arg;
    const bool ignored = start.poolThread || RunsOnlyQtCode(start.qthread);
    if (ignored) {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    void* result = start.routine(start.arg);
    if (ignored) {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
    return result;
}

void AnnotateUnlock(void* m) {
    __tsan_mutex_pre_unlock(m, 0);
    __tsan_mutex_post_unlock(m, 0);
}
void AnnotateLock(void* m) {
    __tsan_mutex_pre_lock(m, 0);
    __tsan_mutex_post_lock(m, 0, 0);
}

} // namespace

// Each definition carries the symbol name of the Qt function it stands in for.
#define QT_SYMBOL(name) __asm__(name)

extern "C" {

// ---- QMutex and QRecursiveMutex (the recursive one is a QMutex with the same lock calls) ----
void QMutexCtor(QMutex* self, QMutex::RecursionMode mode) QT_SYMBOL("_ZN6QMutexC1ENS_13RecursionModeE");
void QMutexCtor(QMutex* self, QMutex::RecursionMode mode) {
    REAL(void (*)(QMutex*, QMutex::RecursionMode), "_ZN6QMutexC1ENS_13RecursionModeE");
    real(self, mode);
    __tsan_mutex_create(self, mode == QMutex::Recursive ? __tsan_mutex_write_reentrant : 0);
}
void QMutexCtor2(QMutex* self, QMutex::RecursionMode mode) QT_SYMBOL("_ZN6QMutexC2ENS_13RecursionModeE");
void QMutexCtor2(QMutex* self, QMutex::RecursionMode mode) { QMutexCtor(self, mode); }

void QMutexDtor(QMutex* self) QT_SYMBOL("_ZN6QMutexD1Ev");
void QMutexDtor(QMutex* self) {
    REAL(void (*)(QMutex*), "_ZN6QMutexD1Ev");
    __tsan_mutex_destroy(self, 0);
    real(self);
}
void QMutexDtor2(QMutex* self) QT_SYMBOL("_ZN6QMutexD2Ev");
void QMutexDtor2(QMutex* self) { QMutexDtor(self); }

void QRecursiveMutexCtor(QRecursiveMutex* self) QT_SYMBOL("_ZN15QRecursiveMutexC1Ev");
void QRecursiveMutexCtor(QRecursiveMutex* self) {
    REAL(void (*)(QRecursiveMutex*), "_ZN15QRecursiveMutexC1Ev");
    real(self);
    __tsan_mutex_create(self, __tsan_mutex_write_reentrant);
}
void QRecursiveMutexCtor2(QRecursiveMutex* self) QT_SYMBOL("_ZN15QRecursiveMutexC2Ev");
void QRecursiveMutexCtor2(QRecursiveMutex* self) { QRecursiveMutexCtor(self); }

void QRecursiveMutexDtor(QRecursiveMutex* self) QT_SYMBOL("_ZN15QRecursiveMutexD1Ev");
void QRecursiveMutexDtor(QRecursiveMutex* self) {
    REAL(void (*)(QRecursiveMutex*), "_ZN15QRecursiveMutexD1Ev");
    __tsan_mutex_destroy(self, 0);
    real(self);
}
void QRecursiveMutexDtor2(QRecursiveMutex* self) QT_SYMBOL("_ZN15QRecursiveMutexD2Ev");
void QRecursiveMutexDtor2(QRecursiveMutex* self) { QRecursiveMutexDtor(self); }

void QMutexLock(QMutex* self) QT_SYMBOL("_ZN6QMutex4lockEv");
void QMutexLock(QMutex* self) {
    REAL(void (*)(QMutex*), "_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(self, 0);
    real(self);
    __tsan_mutex_post_lock(self, 0, 0);
}

bool QMutexTryLock(QMutex* self, int timeout) QT_SYMBOL("_ZN6QMutex7tryLockEi");
bool QMutexTryLock(QMutex* self, int timeout) {
    REAL(bool (*)(QMutex*, int), "_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(self, __tsan_mutex_try_lock);
    const bool locked = real(self, timeout);
    __tsan_mutex_post_lock(
        self, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
        0);
    return locked;
}

void QMutexUnlock(QMutex* self) QT_SYMBOL("_ZN6QMutex6unlockEv");
void QMutexUnlock(QMutex* self) {
    REAL(void (*)(QMutex*), "_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(self, 0);
    real(self);
    __tsan_mutex_post_unlock(self, 0);
}

// ---- QWaitCondition: the mutex is given up while waiting; a wake-up orders the waker's
// writes before the woken thread's reads. ----
bool QWaitConditionWait(QWaitCondition* self, QMutex* m, unsigned long ms)
    QT_SYMBOL("_ZN14QWaitCondition4waitEP6QMutexm");
bool QWaitConditionWait(QWaitCondition* self, QMutex* m, unsigned long ms) {
    REAL(bool (*)(QWaitCondition*, QMutex*, unsigned long), "_ZN14QWaitCondition4waitEP6QMutexm");
    AnnotateUnlock(m);
    const bool woken = real(self, m, ms);
    AnnotateLock(m);
    if (woken)
        __tsan_acquire(self);
    return woken;
}

bool QWaitConditionWaitDeadline(QWaitCondition* self, QMutex* m, QDeadlineTimer deadline)
    QT_SYMBOL("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
bool QWaitConditionWaitDeadline(QWaitCondition* self, QMutex* m, QDeadlineTimer deadline) {
    REAL(bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer),
         "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    AnnotateUnlock(m);
    const bool woken = real(self, m, deadline);
    AnnotateLock(m);
    if (woken)
        __tsan_acquire(self);
    return woken;
}

void QWaitConditionWakeOne(QWaitCondition* self) QT_SYMBOL("_ZN14QWaitCondition7wakeOneEv");
void QWaitConditionWakeOne(QWaitCondition* self) {
    REAL(void (*)(QWaitCondition*), "_ZN14QWaitCondition7wakeOneEv");
    __tsan_release(self);
    real(self);
}

void QWaitConditionWakeAll(QWaitCondition* self) QT_SYMBOL("_ZN14QWaitCondition7wakeAllEv");
void QWaitConditionWakeAll(QWaitCondition* self) {
    REAL(void (*)(QWaitCondition*), "_ZN14QWaitCondition7wakeAllEv");
    __tsan_release(self);
    real(self);
}

// ---- QReadWriteLock ----
void QReadWriteLockForRead(QReadWriteLock* self) QT_SYMBOL("_ZN14QReadWriteLock11lockForReadEv");
void QReadWriteLockForRead(QReadWriteLock* self) {
    REAL(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock11lockForReadEv");
    __tsan_mutex_pre_lock(self, __tsan_mutex_read_lock);
    real(self);
    __tsan_mutex_post_lock(self, __tsan_mutex_read_lock, 0);
    heldReadWriteLocks.emplace_back(self, true);
}

void QReadWriteLockForWrite(QReadWriteLock* self) QT_SYMBOL("_ZN14QReadWriteLock12lockForWriteEv");
void QReadWriteLockForWrite(QReadWriteLock* self) {
    REAL(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock12lockForWriteEv");
    __tsan_mutex_pre_lock(self, 0);
    real(self);
    __tsan_mutex_post_lock(self, 0, 0);
    heldReadWriteLocks.emplace_back(self, false);
}

static bool TryReadWrite(QReadWriteLock* self, bool read, bool locked) {
    const unsigned mode = read ? __tsan_mutex_read_lock : 0;
    __tsan_mutex_post_lock(self,
                           mode | __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed),
                           0);
    if (locked)
        heldReadWriteLocks.emplace_back(self, read);
    return locked;
}

bool QReadWriteLockTryRead(QReadWriteLock* self) QT_SYMBOL("_ZN14QReadWriteLock14tryLockForReadEv");
bool QReadWriteLockTryRead(QReadWriteLock* self) {
    REAL(bool (*)(QReadWriteLock*), "_ZN14QReadWriteLock14tryLockForReadEv");
    __tsan_mutex_pre_lock(self, __tsan_mutex_read_lock | __tsan_mutex_try_lock);
    return TryReadWrite(self, true, real(self));
}

bool QReadWriteLockTryReadFor(QReadWriteLock* self, int ms)
    QT_SYMBOL("_ZN14QReadWriteLock14tryLockForReadEi");
bool QReadWriteLockTryReadFor(QReadWriteLock* self, int ms) {
    REAL(bool (*)(QReadWriteLock*, int), "_ZN14QReadWriteLock14tryLockForReadEi");
    __tsan_mutex_pre_lock(self, __tsan_mutex_read_lock | __tsan_mutex_try_lock);
    return TryReadWrite(self, true, real(self, ms));
}

bool QReadWriteLockTryWrite(QReadWriteLock* self) QT_SYMBOL("_ZN14QReadWriteLock15tryLockForWriteEv");
bool QReadWriteLockTryWrite(QReadWriteLock* self) {
    REAL(bool (*)(QReadWriteLock*), "_ZN14QReadWriteLock15tryLockForWriteEv");
    __tsan_mutex_pre_lock(self, __tsan_mutex_try_lock);
    return TryReadWrite(self, false, real(self));
}

bool QReadWriteLockTryWriteFor(QReadWriteLock* self, int ms)
    QT_SYMBOL("_ZN14QReadWriteLock15tryLockForWriteEi");
bool QReadWriteLockTryWriteFor(QReadWriteLock* self, int ms) {
    REAL(bool (*)(QReadWriteLock*, int), "_ZN14QReadWriteLock15tryLockForWriteEi");
    __tsan_mutex_pre_lock(self, __tsan_mutex_try_lock);
    return TryReadWrite(self, false, real(self, ms));
}

void QReadWriteLockUnlock(QReadWriteLock* self) QT_SYMBOL("_ZN14QReadWriteLock6unlockEv");
void QReadWriteLockUnlock(QReadWriteLock* self) {
    REAL(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock6unlockEv");
    bool read = false;
    for (auto it = heldReadWriteLocks.rbegin(); it != heldReadWriteLocks.rend(); ++it) {
        if (it->first == self) {
            read = it->second;
            heldReadWriteLocks.erase(std::next(it).base());
            break;
        }
    }
    const unsigned mode = read ? __tsan_mutex_read_lock : 0;
    __tsan_mutex_pre_unlock(self, mode);
    real(self);
    __tsan_mutex_post_unlock(self, mode);
}

// ---- QSemaphore: a release orders the releaser's writes before the acquirer's reads. ----
void QSemaphoreAcquire(QSemaphore* self, int n) QT_SYMBOL("_ZN10QSemaphore7acquireEi");
void QSemaphoreAcquire(QSemaphore* self, int n) {
    REAL(void (*)(QSemaphore*, int), "_ZN10QSemaphore7acquireEi");
    real(self, n);
    __tsan_acquire(self);
}

bool QSemaphoreTryAcquire(QSemaphore* self, int n) QT_SYMBOL("_ZN10QSemaphore10tryAcquireEi");
bool QSemaphoreTryAcquire(QSemaphore* self, int n) {
    REAL(bool (*)(QSemaphore*, int), "_ZN10QSemaphore10tryAcquireEi");
    const bool got = real(self, n);
    if (got)
        __tsan_acquire(self);
    return got;
}

bool QSemaphoreTryAcquireFor(QSemaphore* self, int n, int ms)
    QT_SYMBOL("_ZN10QSemaphore10tryAcquireEii");
bool QSemaphoreTryAcquireFor(QSemaphore* self, int n, int ms) {
    REAL(bool (*)(QSemaphore*, int, int), "_ZN10QSemaphore10tryAcquireEii");
    const bool got = real(self, n, ms);
    if (got)
        __tsan_acquire(self);
    return got;
}

void QSemaphoreRelease(QSemaphore* self, int n) QT_SYMBOL("_ZN10QSemaphore7releaseEi");
void QSemaphoreRelease(QSemaphore* self, int n) {
    REAL(void (*)(QSemaphore*, int), "_ZN10QSemaphore7releaseEi");
    __tsan_release(self);
    real(self, n);
}

// ---- Queued events: posting, queued signals, queued invocations and deleteLater ----
void QCoreApplicationPostEvent(QObject* receiver, QEvent* event, int priority)
    QT_SYMBOL("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
void QCoreApplicationPostEvent(QObject* receiver, QEvent* event, int priority) {
    REAL(void (*)(QObject*, QEvent*, int), "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(event);
    real(receiver, event, priority);
}

void QMetaObjectActivate(QObject* sender, const QMetaObject* m, int index, void** argv)
    QT_SYMBOL("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
void QMetaObjectActivate(QObject* sender, const QMetaObject* m, int index, void** argv) {
    REAL(void (*)(QObject*, const QMetaObject*, int, void**),
         "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    Posting scope;
    real(sender, m, index, argv);
}

void QMetaObjectActivateOffset(QObject* sender, int offset, int index, void** argv)
    QT_SYMBOL("_ZN11QMetaObject8activateEP7QObjectiiPPv");
void QMetaObjectActivateOffset(QObject* sender, int offset, int index, void** argv) {
    REAL(void (*)(QObject*, int, int, void**), "_ZN11QMetaObject8activateEP7QObjectiiPPv");
    Posting scope;
    real(sender, offset, index, argv);
}

// The slot of a blocking queued invocation: its call ends with a release that the caller's
// side acquires before the slot object (and whatever the slot captured) is destroyed. Qt's
// blocking wait itself (a semaphore inside libQt5Core) is invisible to the tool.
namespace {
class BlockingSlot : public QtPrivate::QSlotObjectBase {
public:
    explicit BlockingSlot(QtPrivate::QSlotObjectBase* inner)
        : QtPrivate::QSlotObjectBase(&Impl), inner(inner) {}

private:
    static void Impl(int which, QtPrivate::QSlotObjectBase* base, QObject* receiver, void** args,
                     bool* ret) {
        auto* self = static_cast<BlockingSlot*>(base);
        switch (which) {
        case Destroy:
            __tsan_acquire(self);
            self->inner->destroyIfLastRef();
            delete self;
            break;
        case Call:
            self->inner->call(receiver, args);
            __tsan_release(self);
            break;
        case Compare:
            *ret = self->inner->compare(args);
            break;
        }
    }
    QtPrivate::QSlotObjectBase* inner;
};
} // namespace

bool QMetaObjectInvokeMethodImpl(QObject* object, void* slot, Qt::ConnectionType type, void* ret)
    QT_SYMBOL("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
bool QMetaObjectInvokeMethodImpl(QObject* object, void* slot, Qt::ConnectionType type, void* ret) {
    REAL(bool (*)(QObject*, void*, Qt::ConnectionType, void*),
         "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    // A blocking invocation returns once the other thread has run the slot, through a
    // semaphore inside libQt5Core; the slot goes in wrapped so that the end of its call is
    // visible.
    if (type == Qt::BlockingQueuedConnection && slot)
        slot = new BlockingSlot(static_cast<QtPrivate::QSlotObjectBase*>(slot));
    Posting scope;
    return real(object, slot, type, ret);
}

bool QMetaObjectInvokeMethod(QObject* object, const char* member, Qt::ConnectionType type,
                             QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1,
                             QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                             QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                             QGenericArgument a8, QGenericArgument a9)
    QT_SYMBOL("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
bool QMetaObjectInvokeMethod(QObject* object, const char* member, Qt::ConnectionType type,
                             QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1,
                             QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                             QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                             QGenericArgument a8, QGenericArgument a9) {
    using F = bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument,
                       QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                       QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                       QGenericArgument, QGenericArgument);
    REAL(F, "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    Posting scope;
    return real(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

// A type registered from outside libQt5Core (our metatypes, and those of Qt's other libraries)
// gets its constructor's stand-in (see ConstructAndRelease).
int QMetaTypeRegisterNormalizedType(const QByteArray& name, QMetaType::Destructor destructor,
                                    QMetaType::Constructor constructor, int size,
                                    QMetaType::TypeFlags flags, const QMetaObject* metaObject)
    QT_SYMBOL("_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
int QMetaTypeRegisterNormalizedType(const QByteArray& name, QMetaType::Destructor destructor,
                                    QMetaType::Constructor constructor, int size,
                                    QMetaType::TypeFlags flags, const QMetaObject* metaObject) {
    REAL(int (*)(const QByteArray&, QMetaType::Destructor, QMetaType::Constructor, int,
                 QMetaType::TypeFlags, const QMetaObject*),
         "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return real(name, destructor, StandInFor(constructor), size, flags, metaObject);
}

// What Qt allocates while posting (the event, the copies of a queued signal's arguments) is
// released as soon as it is allocated, before Qt appends the event to the receiver's list, so
// the delivery's acquire orders the allocation before the slot's reads and the event's deletion.
void* OperatorNew(std::size_t size) QT_SYMBOL("_Znwm");
void* OperatorNew(std::size_t size) {
    REAL(void* (*)(std::size_t), "_Znwm");
    // The caller's frame goes on the tool's stack, or the allocation would be recorded as made
    // here, by nobody: the report hook below tells Qt's allocations from ours by it.
    __tsan_func_entry(__builtin_return_address(0));
    void* p = real(size);
    __tsan_func_exit();
    if (posting)
        ReleaseAllocation(p);
    return p;
}

void QObjectDeleteLater(QObject* self) QT_SYMBOL("_ZN7QObject11deleteLaterEv");
void QObjectDeleteLater(QObject* self) {
    REAL(void (*)(QObject*), "_ZN7QObject11deleteLaterEv");
    Posting scope;
    real(self);
}

// ---- QThread::wait: a QThread ends by waking its internal wait condition (thread_done) after
// setting its state under its own QMutex, and wait() returns once it sees that state. Each
// wake-up and each pthread unlock of a thread that QThread started releases its QThread, and a
// successful wait() acquires it, so everything the thread did is ordered before what the waiter
// does next. ----
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                   void* arg) {
    REAL(int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*), "pthread_create");
    auto* start = new Start{routine, arg, startingQThread, startingPoolThread};
    const int rc = real(thread, attr, StartThread, start);
    if (rc != 0)
        delete start;
    return rc;
}

// ---- Reports of Qt's own bookkeeping ----
// Qt's own loads and stores are not instrumented and the tool cannot see them, but the C library
// calls libQt5Core makes (memcpy, memmove, realloc, free...) are intercepted and checked like
// ours. On Qt's own memory they are made under locks and atomics inlined in libQt5Core that the
// tool cannot see either (for example the list of events posted to a thread, grown by the thread
// that posts and compacted by the thread that delivers, under the list's QMutex), so they look
// raced against each other. A data race is dropped here when every access in it is such a call
// (the access's first frame outside the tool and this library lies in libQt5Core) and the memory
// is Qt's: a heap block libQt5Core allocated, or libQt5Core's static data. A race in which any
// access is made by instrumented code, ours, or which lies in memory our code allocated or
// declared, stays a report, whoever the other side is; so does one with an access whose stack
// the tool no longer has. (The buffers of Qt containers that our code holds are allocated inside
// libQt5Core as well, so two threads that only call Qt on one of them are not reported.)
namespace {

constexpr uintptr_t kFrames = 8;

// The first frame outside the tool and this library, or 0.
uintptr_t Caller(void* const* trace) {
    const Modules& m = Loaded();
    for (uintptr_t i = 0; i < kFrames && trace[i]; ++i) {
        const auto pc = reinterpret_cast<uintptr_t>(trace[i]);
        if (!m.tool.code.Contains(pc) && !m.self.code.Contains(pc))
            return pc;
    }
    return 0;
}

// A C library call made by libQt5Core: the frame at the top is the tool's interceptor.
bool QtCoreCall(void* const* trace) {
    return trace[0] && Loaded().tool.code.Contains(reinterpret_cast<uintptr_t>(trace[0])) &&
           Loaded().qtCore.code.Contains(Caller(trace));
}

// The memory is Qt's: a heap block libQt5Core allocated, libQt5Core's static data, or a block
// that one of the accesses, libQt5Core's free, is giving back. (The tool forgets a block before
// it checks its free, so a race with a free has no location; Qt frees only blocks it holds.)
bool QtCoreMemory(void* report, int locations, bool freedByQt) {
    if (locations == 0)
        return freedByQt;
    if (locations != 1)
        return false;
    const char* type = nullptr;
    void* addr = nullptr;
    void* start = nullptr;
    uintptr_t size = 0;
    int tid = 0, fd = 0, suppressable = 0;
    void* trace[kFrames] = {};
    __tsan_get_report_loc(report, 0, &type, &addr, &start, &size, &tid, &fd, &suppressable, trace,
                          kFrames);
    if (!type)
        return false;
    if (std::strcmp(type, "heap") == 0)
        return QtCoreCall(trace);
    if (std::strcmp(type, "global") == 0)
        return Loaded().qtCore.image.Contains(reinterpret_cast<uintptr_t>(start));
    return false;
}

bool QtCoreBookkeeping(void* report) {
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locations = 0, mutexes = 0, threads = 0, tids = 0;
    void* sleep[1] = {};
    __tsan_get_report_data(report, &description, &count, &stacks, &mops, &locations, &mutexes,
                           &threads, &tids, sleep, 1);
    if (!description || std::strcmp(description, "data-race") != 0 || mops < 2)
        return false;
    bool freedByQt = false;
    for (int i = 0; i < mops; ++i) {
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* addr = nullptr;
        void* trace[kFrames] = {};
        __tsan_get_report_mop(report, uintptr_t(i), &tid, &addr, &size, &write, &atomic, trace,
                              kFrames);
        if (!QtCoreCall(trace))
            return false;
        freedByQt = freedByQt || Loaded().frees.Contains(reinterpret_cast<uintptr_t>(trace[0]));
    }
    return QtCoreMemory(report, locations, freedByQt);
}

} // namespace

// The tool calls this before it prints a report (its runtime's definition is weak and does
// nothing); true drops the report. Called inside the tool, under its report lock: it only reads
// the report and the module ranges found at start-up.
bool OnReport(const void* report, bool suppressed) QT_SYMBOL("_ZN6__tsan8OnReportEPKNS_10ReportDescEb");
bool OnReport(const void* report, bool suppressed) {
    return suppressed || QtCoreBookkeeping(const_cast<void*>(report));
}

// Wakes whoever waits for a thread that QThread started: each wake-up, and the unlock of the
// condition's internal mutex that follows it, releases the QThread (see QThread::wait below).
int pthread_cond_broadcast(pthread_cond_t* cond) {
    REAL(int (*)(pthread_cond_t*), "pthread_cond_broadcast");
    const int rc = real(cond);
    if (threadStartArg)
        __tsan_release(threadStartArg);
    return rc;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    REAL(int (*)(pthread_mutex_t*), "pthread_mutex_unlock");
    const int rc = real(mutex);
    if (threadStartArg)
        __tsan_release(threadStartArg);
    return rc;
}

void QThreadStart(QThread* self, QThread::Priority priority) QT_SYMBOL("_ZN7QThread5startENS_8PriorityE");
void QThreadStart(QThread* self, QThread::Priority priority) {
    REAL(void (*)(QThread*, QThread::Priority), "_ZN7QThread5startENS_8PriorityE");
    startingQThread = self;
    real(self, priority);
    startingQThread = nullptr;
}

// Qt Gui hands the pieces of an image conversion to Qt's thread pool as functors; a pool thread
// it starts runs only Qt's code (see RunsOnlyQtCode).
void QThreadPoolStartFunction(QThreadPool* self, std::function<void()> f, int priority)
    QT_SYMBOL("_ZN11QThreadPool5startESt8functionIFvvEEi");
void QThreadPoolStartFunction(QThreadPool* self, std::function<void()> f, int priority) {
    REAL(void (*)(QThreadPool*, std::function<void()>, int),
         "_ZN11QThreadPool5startESt8functionIFvvEEi");
    startingPoolThread = true;
    real(self, std::move(f), priority);
    startingPoolThread = false;
}

bool QThreadWait(QThread* self, unsigned long ms) QT_SYMBOL("_ZN7QThread4waitEm");
bool QThreadWait(QThread* self, unsigned long ms) {
    REAL(bool (*)(QThread*, unsigned long), "_ZN7QThread4waitEm");
    const bool done = real(self, ms);
    if (done)
        __tsan_acquire(self);
    return done;
}

bool QThreadWaitDeadline(QThread* self, QDeadlineTimer deadline)
    QT_SYMBOL("_ZN7QThread4waitE14QDeadlineTimer");
bool QThreadWaitDeadline(QThread* self, QDeadlineTimer deadline) {
    REAL(bool (*)(QThread*, QDeadlineTimer), "_ZN7QThread4waitE14QDeadlineTimer");
    const bool done = real(self, deadline);
    if (done)
        __tsan_acquire(self);
    return done;
}

} // extern "C"
