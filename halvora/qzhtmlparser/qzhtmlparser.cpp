// QZHTMLParser: the markup library's object map and its four exports. Every class of the library has one
// line here; the markup element classes come first, then the parser's. Registering the library also writes
// the parser's tag table (qzhtmltagregistration.h).
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzhtmlattribute.h"
#include "coqzhtmlparser.h"
#include "coqzhtmltagaltlist.h"
#include "coqzhtmltagb.h"
#include "coqzhtmltagbig.h"
#include "coqzhtmltagbody.h"
#include "coqzhtmltagbr.h"
#include "coqzhtmltagcase.h"
#include "coqzhtmltagci.h"
#include "coqzhtmltagelement.h"
#include "coqzhtmltagfield.h"
#include "coqzhtmltagfont.h"
#include "coqzhtmltaghead.h"
#include "coqzhtmltaghtml.h"
#include "coqzhtmltagi.h"
#include "coqzhtmltagimg.h"
#include "coqzhtmltagli.h"
#include "coqzhtmltaglist.h"
#include "coqzhtmltagrating.h"
#include "coqzhtmltags.h"
#include "coqzhtmltagseries.h"
#include "coqzhtmltagsmall.h"
#include "coqzhtmltagsub.h"
#include "coqzhtmltagsup.h"
#include "coqzhtmltagu.h"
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
#include "cqzhtmlparserclassfactory.h"
#include "qzhtmltagregistration.h"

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

QZ_OBJECT_ENTRY(CoQZHTMLParser)
QZ_OBJECT_ENTRY(CoQZHTMLTagElement)
QZ_OBJECT_ENTRY(CoQZHTMLAttribute)
QZ_OBJECT_ENTRY(CoQZHTMLTagHTML)
QZ_OBJECT_ENTRY(CoQZHTMLTagHEAD)
QZ_OBJECT_ENTRY(CoQZHTMLTagBODY)
QZ_OBJECT_ENTRY(CoQZHTMLTagB)
QZ_OBJECT_ENTRY(CoQZHTMLTagFONT)
QZ_OBJECT_ENTRY(CoQZHTMLTagBR)
QZ_OBJECT_ENTRY(CoQZHTMLTagI)
QZ_OBJECT_ENTRY(CoQZHTMLTagSUP)
QZ_OBJECT_ENTRY(CoQZHTMLTagSUB)
QZ_OBJECT_ENTRY(CoQZHTMLTagBIG)
QZ_OBJECT_ENTRY(CoQZHTMLTagSMALL)
QZ_OBJECT_ENTRY(CoQZHTMLTagU)
QZ_OBJECT_ENTRY(CoQZHTMLTagS)
QZ_OBJECT_ENTRY(CoQZHTMLTagIMG)
QZ_OBJECT_ENTRY(CoQZHTMLTagFIELD)
QZ_OBJECT_ENTRY(CoQZHTMLTagALTLIST)
QZ_OBJECT_ENTRY(CoQZHTMLTagLI)
QZ_OBJECT_ENTRY(CoQZHTMLTagLIST)
QZ_OBJECT_ENTRY(CoQZHTMLTagSERIES)
QZ_OBJECT_ENTRY(CoQZHTMLTagCASE)
QZ_OBJECT_ENTRY(CoQZHTMLTagCI)
QZ_OBJECT_ENTRY(CoQZHTMLTagRATING)

// The classes' keys, then the tag table; the tag table goes first on unregistration.
QZ_IMPLEMENT_DLL_EXPORTS_WITH(qz::markup::RegisterTagKeys, qz::markup::UnregisterTagKeys)
