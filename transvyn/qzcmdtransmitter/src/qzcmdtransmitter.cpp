// The QZCmdTransmitter component server: the command transmitter and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzcmdtransmitter.h"

QZ_OBJECT_ENTRY(CoQZCmdTransmitter)
QZ_IMPLEMENT_DLL_EXPORTS()
