// The QZSerialPort component server: the serial port class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzserialport.h"

QZ_OBJECT_ENTRY(CoQZSerialPort)
QZ_IMPLEMENT_DLL_EXPORTS()
