// QZHTMLParser's object map, second part: the parser, the tag element and attribute, and the structure,
// text-style and image tags.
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
#include "cqzhtmlparserclassfactory.h"

// Puts the parser, its two helper classes and the structure, style and image tags into the
// library's object map. The first three entries are no tags and so have no line in kTagClasses;
// the other fourteen are listed there as well. The parser's class object creates each tag by the
// CLSID it reads from the registry, not by naming the class, so a key and an entry have to go
// together.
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
