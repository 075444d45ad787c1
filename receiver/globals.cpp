// The process-wide receiver pointer.
#include "globals.h"

CGDL90Base* pGDL = nullptr;
