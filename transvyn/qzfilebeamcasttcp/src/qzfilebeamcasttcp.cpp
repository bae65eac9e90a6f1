// The QZFileBeamcastTCP component server: the TCP file receiver and transmitter, and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzfilereceivertcp.h"
#include "coqzfiletransmittertcp.h"

QZ_OBJECT_ENTRY(CoQZFileReceiverTCP)
QZ_OBJECT_ENTRY(CoQZFileTransmitterTCP)
QZ_IMPLEMENT_DLL_EXPORTS()
