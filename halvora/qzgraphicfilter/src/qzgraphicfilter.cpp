// The QZGraphicFilter component server: the filter mask and the pixel filters, and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzfiltermask.h"
#include "coqzgfxfltblur.h"
#include "coqzgfxfltcopy.h"
#include "coqzgfxfltfillcolor.h"
#include "coqzgfxfltgradient.h"
#include "coqzgfxfltntsccolor.h"
#include "coqzgfxfltoutline.h"
#include "coqzgfxfltshadow.h"
#include "coqzgfxfltstretch.h"
#include "coqzgfxflttile.h"

QZ_OBJECT_ENTRY(CoQZFilterMask)
QZ_OBJECT_ENTRY(CoQZGfxFltStretch)
QZ_OBJECT_ENTRY(CoQZGfxFltTile)
QZ_OBJECT_ENTRY(CoQZGfxFltCopy)
QZ_OBJECT_ENTRY(CoQZGfxFltOutline)
QZ_OBJECT_ENTRY(CoQZGfxFltShadow)
QZ_OBJECT_ENTRY(CoQZGfxFltBlur)
QZ_OBJECT_ENTRY(CoQZGfxFltNTSCColor)
QZ_OBJECT_ENTRY(CoQZGfxFltFillColor)
QZ_OBJECT_ENTRY(CoQZGfxFltGradient)

QZ_IMPLEMENT_DLL_EXPORTS()
