// The QZDIOAudioSwitch component server: the relay audio switch class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdioaudioswitch.h"

QZ_OBJECT_ENTRY(CoQZDIOAudioSwitch)
QZ_IMPLEMENT_DLL_EXPORTS()
