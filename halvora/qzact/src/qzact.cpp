// The QZAct component server: the act (Halvora.QZAct), and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzact.h"

QZ_OBJECT_ENTRY(CoQZAct)

QZ_IMPLEMENT_DLL_EXPORTS()
