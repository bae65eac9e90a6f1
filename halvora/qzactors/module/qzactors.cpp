// The QZActors component server: the object map, one entry per row of the class table (module/qzactorclasses.h)
// in the table's order, and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "qzactorclasses.h"

#include "coqzabackgroundpainter.h"
#include "coqzabitmap.h"
#include "coqzaclock.h"
#include "coqzacompoundtext.h"
#include "coqzagridheader.h"
#include "coqzagroup.h"
#include "coqzainsertion.h"
#include "coqzainteractivetrigger.h"
#include "coqzamuppetmaster.h"
#include "coqzapagesequencer.h"
#include "coqzareplicator.h"
#include "coqzatemplate.h"
#include "coqzatext.h"
#include "coqzautonomousgridactor.h"
#include "coqzavector.h"
#include "coqzavideo.h"
#include "coqzictcontext.h"
#include "coqzipage.h"
#include "coqzpbackground.h"
#include "coqzpcolor.h"
#include "coqzpfont.h"

// The class of row name is Co<name>, and registers with the data of that row.
#define QZ_ACTOR_OBJECT_ENTRY(name, ...)                                                                       \
  static_assert(Co##name::kClassInfo.clsid == qz::actors::kClassTable[qz::actors::kRow##name].clsid,           \
                "Co" #name " takes its kClassInfo from its own row");                                        \
  QZ_OBJECT_ENTRY(Co##name)
QZ_ACTOR_CLASSES(QZ_ACTOR_OBJECT_ENTRY)
#undef QZ_ACTOR_OBJECT_ENTRY

QZ_IMPLEMENT_DLL_EXPORTS()
