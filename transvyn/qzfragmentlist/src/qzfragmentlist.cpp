// The QZFragmentList component server: the fragment-list viewer.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzfragmentlist.h"

QZ_OBJECT_ENTRY(CoQZFragmentList)
QZ_IMPLEMENT_DLL_EXPORTS()
