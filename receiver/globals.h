// The process-wide receiver, set once at start-up (app/application.cpp, tools/flash/main.cpp)
// before the pages or the upgrade use it.
#pragma once

class CGDL90Base;
extern CGDL90Base* pGDL;
