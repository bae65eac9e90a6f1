// The QZCmdReceiver component server: the command receiver and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzcmdreceiver.h"

QZ_OBJECT_ENTRY(CoQZCmdReceiver)
QZ_IMPLEMENT_DLL_EXPORTS()
