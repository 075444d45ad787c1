// The AHRS singleton on the window's thread, fed by a receiver thread that decodes attitude
// sentences as queued calls of its own event loop, one after the other, while the window's thread
// posts itself a repaint request after each update: both threads post and deliver events, to
// receivers of their own. Built twice, from the same source: with the singleton as the
// application has it, and with a copy of it that also reads the receiver's heading without its
// mutex (the planted race, which a detector that orders every delivery after every post would
// miss). tst_tsanqt runs both under the race detector.
#include "ahrsdata.h"
#include "gdl90base.h"
#include "globals.h"

#include <QGuiApplication>
#include <QThread>

#include <cstring>
#include <memory>

namespace {
constexpr int kMessages = 1000;
// The unit's attitude rate is tens a second; at this pace the window's thread has handled one
// update before the next is decoded, as in the application.
constexpr unsigned long kSpacingUs = 2000;

GDL90Message Attitude(int i) {
    GDL90Message m;
    const QByteArray text = "\x66RPYL," + QByteArray::number(i % 900) + ",20," +
                            QByteArray::number(i % 3600) + ",4,5";
    std::memcpy(m.data, text.constData(), size_t(text.size()));
    m.length = text.size();
    return m;
}
} // namespace

// Lives on the receiver's thread: decodes one sentence, then queues the next.
class Feeder : public QObject {
public:
    explicit Feeder(CGDL90Base* gdl) : gdl(gdl) {}
    void Next() {
        GDL90Message m = Attitude(sent);
        gdl->DecodeMessage(m);
        ++sent;
        QThread::usleep(kSpacingUs);
        if (sent < kMessages)
            QMetaObject::invokeMethod(this, [this] { Next(); }, Qt::QueuedConnection);
    }

private:
    CGDL90Base* gdl;
    int sent = 0;
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    CGDL90 gdl(0);
    pGDL = &gdl;
    int delivered = 0, repaints = 0;
    {
        AHRSData ahrs;
        QObject::connect(&gdl, &CGDL90Base::AHRSNewData, &app, [&] {
            QMetaObject::invokeMethod(&app, [&] { ++repaints; }, Qt::QueuedConnection);
            if (++delivered == kMessages)
                QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
        QThread receiverThread;
        Feeder feeder(&gdl);
        feeder.moveToThread(&receiverThread);
        receiverThread.start();
        QMetaObject::invokeMethod(&feeder, [&feeder] { feeder.Next(); }, Qt::QueuedConnection);
        app.exec();
        receiverThread.quit();
        receiverThread.wait();
    }
    pGDL = nullptr;
    return delivered == kMessages && repaints == kMessages ? 0 : 1;
}
