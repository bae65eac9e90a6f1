// The Setworks component server: the act, scene, actor and costume factories, and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzactfactory.h"
#include "coqzactorfactory.h"
#include "coqzcostumefactory.h"
#include "coqzscenefactory.h"

QZ_OBJECT_ENTRY(CQZActFactory)
QZ_OBJECT_ENTRY(CQZSceneFactory)
QZ_OBJECT_ENTRY(CQZActorFactory)
QZ_OBJECT_ENTRY(CQZCostumeFactory)

QZ_IMPLEMENT_DLL_EXPORTS()
