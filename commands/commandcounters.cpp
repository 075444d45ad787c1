// The one set of command counters.
#include "commandcounters.h"

CommandCounters commandCounters;
