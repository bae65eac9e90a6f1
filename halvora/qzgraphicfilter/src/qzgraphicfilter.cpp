// The QZGraphicFilter component server: the filter mask and the pixel filters, and the four library exports.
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

extern "C" QZ_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return qz::ThisModule().GetClassObject(clsid, iid, ppv);
}
extern "C" QZ_EXPORT HRESULT DllCanUnloadNow() { return qz::ThisModule().CanUnloadNow(); }
extern "C" QZ_EXPORT HRESULT DllRegisterServer() { return qz::ThisModule().RegisterServer(); }
extern "C" QZ_EXPORT HRESULT DllUnregisterServer() { return qz::ThisModule().UnregisterServer(); }
