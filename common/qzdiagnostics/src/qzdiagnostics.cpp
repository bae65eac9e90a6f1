// The QZDiagnostics component server: the diagnostics registry and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdiagnostics.h"

QZ_OBJECT_ENTRY(CoQZDiagnostics)
QZ_IMPLEMENT_DLL_EXPORTS()
