// Extended squitters passed on by the unit (ID 106).
#include "gdl90base.h"

// Squitters are counted by DecodeMessage and not decoded in this build.
void CGDL90Base::Decode1090Message(GDL90Message&) {}
