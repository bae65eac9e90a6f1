// The QZConnectionManager component server: the agent's connection manager.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzconnectionmanager.h"

QZ_OBJECT_ENTRY(CoQZConnectionManager)
QZ_IMPLEMENT_DLL_EXPORTS()
