// The QZCmd1 component server: the clock update, exec, phone-home, reboot, stop and time-zone commands.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzclockupdatecmd.h"
#include "coqzexeccmd.h"
#include "coqzphonehomecmd.h"
#include "coqzrebootcmd.h"
#include "coqzstopcmd.h"
#include "coqztimezonecmd.h"

QZ_OBJECT_ENTRY(CoQZRebootCmd)
QZ_OBJECT_ENTRY(CoQZPhoneHomeCmd)
QZ_OBJECT_ENTRY(CoQZClockUpdateCmd)
QZ_OBJECT_ENTRY(CoQZTimeZoneCmd)
QZ_OBJECT_ENTRY(CoQZExecCmd)
QZ_OBJECT_ENTRY(CoQZStopCmd)
QZ_IMPLEMENT_DLL_EXPORTS()
