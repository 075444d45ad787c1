// The AHRS singleton: liveness of the unit's AHRS as the receiver reports it.
#include "ahrsdata.h"

#include "gdl90base.h"
#include "globals.h"

#include <QtDebug>

AHRSData* pAHRS = nullptr;

AHRSData::AHRSData(QQuickItem* parent) : QQuickItem(parent) {
    if (pGDL) {
        connect(pGDL, &CGDL90Base::AHRSNewData, this, &AHRSData::setNewData, Qt::QueuedConnection);
        connect(pGDL, &CGDL90Base::AHRSAliveChanged, this, &AHRSData::setAlive,
                Qt::QueuedConnection);
    }
}

AHRSData::~AHRSData() { qDebug("AHRS instance Deleted"); }

void AHRSData::setAlive(bool val) {
    if (alive == val)
        return;
    alive = val;
    emit aliveChanged();
}

// Every new AHRS value is proof that the AHRS is alive.
void AHRSData::setNewData(CGDL90Base*) { setAlive(true); }

void AHRSData::openPort() {
    if (pGDL)
        pGDL->OpenPort();
}
