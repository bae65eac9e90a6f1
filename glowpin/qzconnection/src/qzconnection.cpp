// The QZConnection component server: the agent's dial-up and direct connections.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdirectconnection.h"
#include "coqzrasconnection.h"

QZ_OBJECT_ENTRY(CoQZRASConnection)
QZ_OBJECT_ENTRY(CoQZDirectConnection)
QZ_IMPLEMENT_DLL_EXPORTS()
