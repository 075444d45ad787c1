// Graphical overlay products (NOTAM, AIRMET, SIGMET records) of FIS-B uplinks.
#include "../gdl90base.h"

// The overlay record walker is not part of this build: products are accepted and dropped.
void CGDL90Base::DecodeAerodromeAirspacePayload(unsigned char*, int, int) {}
