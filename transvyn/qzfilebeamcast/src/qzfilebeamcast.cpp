// The QZFileBeamcast component server: the multicast file receiver and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzfilereceiver.h"

QZ_OBJECT_ENTRY(CoQZFileReceiver)
QZ_IMPLEMENT_DLL_EXPORTS()
