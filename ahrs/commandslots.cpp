// The AHRS singleton's slots that command the unit (mounting orientation, fine alignment,
// sensor biases, EEPROM, 1090 input, firmware upgrade), and the one that opens the UDP port.
#include "ahrsdata.h"

#include "gdl90base.h"
#include "globals.h"

void AHRSData::openPort() {
    if (pGDL)
        pGDL->OpenPort();
}

// These slots send nothing to the unit yet: the pages can call them, and nothing happens.
void AHRSData::setOrientation(int) {}
void AHRSData::resetEEPROM() {}
void AHRSData::setAccelXBias(int) {}
void AHRSData::setAccelYBias(int) {}
void AHRSData::setAccelZBias(int) {}
void AHRSData::setGyroXBias(int) {}
void AHRSData::setGyroYBias(int) {}
void AHRSData::setGyroZBias(int) {}
void AHRSData::saveEEPROM() {}
void AHRSData::sendFirmware(QString) {}
void AHRSData::adjustAngle(float, float) {}
void AHRSData::zeroAngle() {}
void AHRSData::setSelected1090Input(int) {}
