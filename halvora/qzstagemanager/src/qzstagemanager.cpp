// The QZStageManager component server: the stage manager and the device-source class, and the four library
// exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdevicesource.h"
#include "coqzstagemanager.h"

QZ_OBJECT_ENTRY(CoQZStageManager)
QZ_OBJECT_ENTRY(CoQZDeviceSource)
QZ_IMPLEMENT_DLL_EXPORTS()
