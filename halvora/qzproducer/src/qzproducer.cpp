// The QZProducer component server: the producer class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzproducer.h"

QZ_OBJECT_ENTRY(CoQZProducer)
QZ_IMPLEMENT_DLL_EXPORTS()
