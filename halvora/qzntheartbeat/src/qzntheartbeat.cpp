// The QZNTHeartbeat component server: the heartbeat class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzntheartbeat.h"

QZ_OBJECT_ENTRY(CoQZNTHeartBeat)
QZ_IMPLEMENT_DLL_EXPORTS()
