// The QZFileBeamcastTCP component server: the TCP file receiver and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzfilereceivertcp.h"

QZ_OBJECT_ENTRY(CoQZFileReceiverTCP)
QZ_IMPLEMENT_DLL_EXPORTS()
