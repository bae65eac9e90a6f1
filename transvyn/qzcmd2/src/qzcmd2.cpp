// The QZCmd2 component server: the registry and platform commands.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzplatformcmd.h"
#include "coqzregistrycmd.h"

QZ_OBJECT_ENTRY(CoQZRegistryCmd)
QZ_OBJECT_ENTRY(CoQZPlatformCmd)
QZ_IMPLEMENT_DLL_EXPORTS()
