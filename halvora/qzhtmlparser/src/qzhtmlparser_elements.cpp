// QZHTMLParser's object map, first part: the markup element classes. The map is spread over a few files
// so that no single file instantiates every class (each entry compiles its class's whole object).
#include "com/objectmap.h"
#include "coqzmarkupelement.h"
#include "coqzmealtlist.h"
#include "coqzmebitmap.h"
#include "coqzmecase.h"
#include "coqzmecaseitem.h"
#include "coqzmecolor.h"
#include "coqzmefield.h"
#include "coqzmefont.h"
#include "coqzmelinebreak.h"
#include "coqzmelist.h"
#include "coqzmelistitem.h"
#include "coqzmerating.h"
#include "coqzmeseries.h"
#include "coqzmetext.h"

QZ_OBJECT_ENTRY(CoQZMarkupElement)
QZ_OBJECT_ENTRY(CoQZMEText)
QZ_OBJECT_ENTRY(CoQZMEFont)
QZ_OBJECT_ENTRY(CoQZMEColor)
QZ_OBJECT_ENTRY(CoQZMEBitmap)
QZ_OBJECT_ENTRY(CoQZMEField)
QZ_OBJECT_ENTRY(CoQZMEList)
QZ_OBJECT_ENTRY(CoQZMEAltList)
QZ_OBJECT_ENTRY(CoQZMEListItem)
QZ_OBJECT_ENTRY(CoQZMELineBreak)
QZ_OBJECT_ENTRY(CoQZMESeries)
QZ_OBJECT_ENTRY(CoQZMECase)
QZ_OBJECT_ENTRY(CoQZMECaseItem)
QZ_OBJECT_ENTRY(CoQZMERating)
