#include "socketthread.h"

#include <QCoreApplication>
#include <QMetaObject>

SocketThreadObj::SocketThreadObj() {
    setObjectName(QStringLiteral("socket"));
    context.moveToThread(this);
    start(QThread::InheritPriority);
}

SocketThreadObj::~SocketThreadObj() {
    quit();
    wait();
}

void SocketThreadObj::run() {
    exec();
}

void SocketThreadObj::RunAndWait(const std::function<void()>& f) {
    if (QThread::currentThread() == this || isFinished()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection);
}

void SocketThreadObj::Post(std::function<void()> f) {
    QMetaObject::invokeMethod(&context, std::move(f), Qt::QueuedConnection);
}

void SocketThreadObj::RunPostedHere() {
    if (auto* self = qobject_cast<SocketThreadObj*>(QThread::currentThread()))
        QCoreApplication::sendPostedEvents(&self->context, QEvent::MetaCall);
}
