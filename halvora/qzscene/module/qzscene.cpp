// The QZScene component server: the generic scene (Halvora.QZScene) and the grid scene (Halvora.QZGridScene),
// and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzgridscene.h"
#include "coqzscene.h"

QZ_OBJECT_ENTRY(CoQZScene)
QZ_OBJECT_ENTRY(CoQZGridScene)

QZ_IMPLEMENT_DLL_EXPORTS()
