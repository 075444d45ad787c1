// Regional and CONUS NEXRAD blocks: queued by the decode loop, decoded and aged on two threads.
#include "../gdl90base.h"

// Blocks are accepted and dropped until the block decoder is built.
void CGDL90Base::DecodeNEXRAD(unsigned char*, unsigned int, unsigned int, unsigned int) {}
void CGDL90Base::DecodeCONUSNEXRAD(unsigned char*, unsigned int, unsigned int, unsigned int) {}

// Regional and CONUS NEXRAD blocks are decoded on their own threads; they poll every 100 ms
// and 300 ms while nothing is queued.
void CGDL90Base::DecodeNEXRADThread() {
    while (SleepUnlessExiting(100)) {
    }
}

void CGDL90Base::DecodeCONUSNEXRADThread() {
    while (SleepUnlessExiting(300)) {
    }
}
