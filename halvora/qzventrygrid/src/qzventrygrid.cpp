// The QZVentryGrid component server: the listing grid's director, its value objects (graphic pairs, rotation
// items) and the rotation builder, and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzgraphicpair.h"
#include "coqzrotationbuilder.h"
#include "coqzrotationitem.h"
#include "director/coqzventrygrid.h"

QZ_OBJECT_ENTRY(CoQZGraphicPair)
QZ_OBJECT_ENTRY(CoQZRotationItem)
QZ_OBJECT_ENTRY(CoQZRotationBuilder)
QZ_OBJECT_ENTRY(CoQZVentryGrid)

QZ_IMPLEMENT_DLL_EXPORTS()
