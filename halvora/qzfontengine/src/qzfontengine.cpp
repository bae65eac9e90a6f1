// The QZFontEngine component server: the font engine (a singleton class), the font renderer over the
// platform's fonts and its enumerator, and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzfontengine.h"
#include "coqzgdifontenumerator.h"
#include "coqzgdifontrenderer.h"

QZ_OBJECT_ENTRY(CoQZFontEngine)
QZ_OBJECT_ENTRY(CoQZGDIFontRenderer)
QZ_OBJECT_ENTRY(CoQZGDIFontEnumerator)
QZ_IMPLEMENT_DLL_EXPORTS()
