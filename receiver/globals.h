// The process-wide receiver, set once by main before the pages load.
#pragma once

class CGDL90Base;
extern CGDL90Base* pGDL;
