// The QZLWMonLogItem component server: the live-monitor record, its parameter list and its parameter, and the
// four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzlwmonlogitem.h"
#include "coqzlwmonparameter.h"
#include "coqzlwmonparameters.h"

QZ_OBJECT_ENTRY(CoQZLWMonLogItem)
QZ_OBJECT_ENTRY(CoQZLWMonParameters)
QZ_OBJECT_ENTRY(CoQZLWMonParameter)
QZ_IMPLEMENT_DLL_EXPORTS()
