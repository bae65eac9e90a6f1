// The QZCompressor component server: the compressor class and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "qzcompressor/coqzcompressor.h"

QZ_OBJECT_ENTRY(CoQZCompressor)
QZ_IMPLEMENT_DLL_EXPORTS()
