// The QZDBNotification component server: the named-event notifier and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdbnotification.h"

QZ_OBJECT_ENTRY(CoQZDBNotification)
QZ_IMPLEMENT_DLL_EXPORTS()
