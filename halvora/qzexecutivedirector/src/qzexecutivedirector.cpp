// The QZExecutiveDirector component server: the executive director, the take class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzexecutivedirector.h"
#include "coqztake.h"

QZ_OBJECT_ENTRY(CoQZExecutiveDirector)
QZ_OBJECT_ENTRY(CoQZTake)
QZ_IMPLEMENT_DLL_EXPORTS()
