// The QZAutomation component server: the automation channel, its command classes and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzautomationchannel.h"
#include "coqzautomationscreenplaycommands.h"
#include "coqzautomationstagecommands.h"
#include "coqzautomationtakecommands.h"
#include "coqzautomationtrackcommands.h"

QZ_OBJECT_ENTRY(CoQZAutomationChannel)
QZ_OBJECT_ENTRY(CoQZAutomationScreenplayCommands)
QZ_OBJECT_ENTRY(CoQZAutomationStageCommands)
QZ_OBJECT_ENTRY(CoQZAutomationTakeCommands)
QZ_OBJECT_ENTRY(CoQZAutomationTrackCommands)
QZ_IMPLEMENT_DLL_EXPORTS()
