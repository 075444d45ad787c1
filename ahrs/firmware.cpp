// The singleton's side of the firmware upgrade: sendFirmware starts the upgrade thread
// (upgrade/flashupgrade.h), and the slots through which its progress, failure and end reach the
// properties the firmware page reads.
#include "ahrsdata.h"

#include "flashupgrade.h"

#include <QtDebug>

void AHRSData::sendFirmware(QString name) {
    if (flashThread) {
        // One upgrade at a time: a second one would share the command channel with the first.
        qDebug("Firmware upgrade already running; %s not started", name.toLocal8Bit().constData());
        return;
    }
    auto* thread = new FlashUpgradeThread(this, name);
    flashThread = thread;
    if (!thread->firmwareFile.open(QIODevice::ReadOnly)) {
        qDebug("Can't open firmware file %s", name.toLocal8Bit().constData());
        flashProblem = QStringLiteral("cannot open the firmware file %1: %2")
                           .arg(name, thread->firmwareFile.errorString());
        delete thread;
        flashThread = nullptr;
        // The page must not wait for an upgrade that never starts: it ends failed.
        flashFailedFromThread();
        flashCompleted = true;
        emit flashCompletedChanged();
        return;
    }
    connect(thread, &QThread::finished, this, &AHRSData::flashFinished);
    connect(thread, &FlashUpgradeThread::flashFailed, this, &AHRSData::flashFailedFromThread);
    connect(thread, &FlashUpgradeThread::flashProgress, this, &AHRSData::flashProgressFromThread);
    connect(thread, &FlashUpgradeThread::flashRestartUnconfirmed, this,
            &AHRSData::flashRestartUnconfirmedFromThread);
    connect(thread, &FlashUpgradeThread::flashProblem, this, &AHRSData::flashProblemFromThread);
    flashProgress = 0;
    flashProblem.clear();
    // Unlike flashFailed, this outcome belongs to one upgrade: a new one starts without it.
    if (flashRestartUnconfirmed) {
        flashRestartUnconfirmed = false;
        emit flashRestartUnconfirmedChanged();
    }
    thread->start();
}

void AHRSData::flashProgressFromThread(float val) {
    flashProgress = val;
    emit flashProgressChanged();
}

void AHRSData::flashFailedFromThread() {
    flashFailed = true;
    emit flashFailedChanged();
}

void AHRSData::flashRestartUnconfirmedFromThread() {
    flashRestartUnconfirmed = true;
    emit flashRestartUnconfirmedChanged();
}

void AHRSData::flashProblemFromThread(const QString& problem) {
    flashProblem = problem;
}

void AHRSData::flashFinished() {
    flashCompleted = true;
    emit flashCompletedChanged();
    if (FlashUpgradeThread* thread = flashThread) {
        thread->wait();
        thread->deleteLater();
        flashThread = nullptr;
    }
}
