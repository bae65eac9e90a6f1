// The QZPropertyManager component server: the property manager and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzpropertymanager.h"

QZ_OBJECT_ENTRY(CoQZPropertyManager)
QZ_IMPLEMENT_DLL_EXPORTS()
