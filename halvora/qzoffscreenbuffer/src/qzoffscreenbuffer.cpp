// The QZOffScreenBuffer component server: the off-screen buffer class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzoffscreenbuffer.h"

QZ_OBJECT_ENTRY(CoQZOffScreenBuffer)
QZ_IMPLEMENT_DLL_EXPORTS()
