// QZHTMLParser's object map, third part: the tags of fields, lists, series, cases and ratings.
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

// Puts the classes of the data tags into the library's object map, one entry each. An entry alone
// does not make the parser know a tag: the parser's class object finds its tags through the
// sub-keys of the Tags registry key, which RegisterTagKeys writes from kTagClasses, so a new tag
// class belongs in both places.
QZ_OBJECT_ENTRY(CoQZHTMLTagFIELD)
QZ_OBJECT_ENTRY(CoQZHTMLTagALTLIST)
QZ_OBJECT_ENTRY(CoQZHTMLTagLI)
QZ_OBJECT_ENTRY(CoQZHTMLTagLIST)
QZ_OBJECT_ENTRY(CoQZHTMLTagSERIES)
QZ_OBJECT_ENTRY(CoQZHTMLTagCASE)
QZ_OBJECT_ENTRY(CoQZHTMLTagCI)
QZ_OBJECT_ENTRY(CoQZHTMLTagRATING)
