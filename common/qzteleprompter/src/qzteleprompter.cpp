// The QZTelePrompter component server: the recordset table, the field and the field map, and the four
// library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzfield.h"
#include "coqzfieldmap.h"
#include "coqzteleprompter.h"

QZ_OBJECT_ENTRY(CoQZTelePrompter)
QZ_OBJECT_ENTRY(CoQZField)
QZ_OBJECT_ENTRY(CoQZFieldMap)
QZ_IMPLEMENT_DLL_EXPORTS()
