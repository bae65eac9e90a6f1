// The framework library's classes, found through the process class table by every module that links it
// (OleLoadFromStream rebuilds persisted items through it).
#include "com/objectmap.h"
#include "framework/coqzerrorinfo.h"

QZ_OBJECT_ENTRY(CoQZErrorInfo)
