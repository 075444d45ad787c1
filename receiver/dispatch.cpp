// Routing of every de-framed message by its ID, and the two running counters.
#include "gdl90base.h"

void CGDL90Base::DecodeMessage(GDL90Message&) {
    lastMessageTime = Now();
    ++messageSequence;
    ++messageCount;
}
