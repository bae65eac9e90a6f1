// The QZFileBeamcast component server: the multicast file receiver and transmitter and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzfilereceiver.h"
#include "coqzfiletransmitter.h"

QZ_OBJECT_ENTRY(CoQZFileReceiver)
QZ_OBJECT_ENTRY(CoQZFileTransmitter)
QZ_IMPLEMENT_DLL_EXPORTS()
