// The QZActors component server: the object map over the class table (module/qzactorclasses.h), in table
// order, and the four library exports. Each class's line stands at its row; a row without a line is a class
// this library does not serve yet (its CLSID is refused with CLASS_E_CLASSNOTAVAILABLE and not registered).
#include "com/exports.h"
#include "com/objectmap.h"
#include "qzactorclasses.h"

// Row  1 QZAVideo
#include "coqzavideo.h"
QZ_OBJECT_ENTRY(CoQZAVideo)
// Row  2 QZAGroup
#include "coqzagroup.h"
QZ_OBJECT_ENTRY(CoQZAGroup)
// Row  3 QZAVector
#include "coqzavector.h"
QZ_OBJECT_ENTRY(CoQZAVector)
// Row  4 QZAText
#include "coqzatext.h"
QZ_OBJECT_ENTRY(CoQZAText)
// Row  5 QZPFont
#include "coqzpfont.h"
QZ_OBJECT_ENTRY(CoQZPFont)
// Row  6 QZPColor
#include "coqzpcolor.h"
QZ_OBJECT_ENTRY(CoQZPColor)
// Row  7 QZAClock
#include "coqzaclock.h"
QZ_OBJECT_ENTRY(CoQZAClock)
// Row  8 QZABitmap
#include "coqzabitmap.h"
QZ_OBJECT_ENTRY(CoQZABitmap)
// Row  9 QZAGridHeader
#include "coqzagridheader.h"
QZ_OBJECT_ENTRY(CoQZAGridHeader)
// Row 10 QZPBackground
#include "coqzpbackground.h"
QZ_OBJECT_ENTRY(CoQZPBackground)
// Row 11 QZATemplate
#include "coqzatemplate.h"
QZ_OBJECT_ENTRY(CoQZATemplate)
// Row 12 QZACompoundText
#include "coqzacompoundtext.h"
QZ_OBJECT_ENTRY(CoQZACompoundText)
// Row 13 QZICTContext
#include "coqzictcontext.h"
QZ_OBJECT_ENTRY(CoQZICTContext)
// Row 14 QZAInsertion
#include "coqzainsertion.h"
QZ_OBJECT_ENTRY(CoQZAInsertion)
// Row 15 QZAMuppetMaster
#include "coqzamuppetmaster.h"
QZ_OBJECT_ENTRY(CoQZAMuppetMaster)
// Row 16 QZABackgroundPainter
#include "coqzabackgroundpainter.h"
QZ_OBJECT_ENTRY(CoQZABackgroundPainter)
// Row 17 QZAPageSequencer
#include "coqzapagesequencer.h"
QZ_OBJECT_ENTRY(CoQZAPageSequencer)
// Row 18 QZIPage
#include "coqzipage.h"
QZ_OBJECT_ENTRY(CoQZIPage)
// Row 19 QZAReplicator
#include "coqzareplicator.h"
QZ_OBJECT_ENTRY(CoQZAReplicator)
// Row 20 QZAutonomousGridActor
#include "coqzautonomousgridactor.h"
QZ_OBJECT_ENTRY(CoQZAutonomousGridActor)
// Row 21 QZAInteractiveTrigger
#include "coqzainteractivetrigger.h"
QZ_OBJECT_ENTRY(CoQZAInteractiveTrigger)

QZ_IMPLEMENT_DLL_EXPORTS()
