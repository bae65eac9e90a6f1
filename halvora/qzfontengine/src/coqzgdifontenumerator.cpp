// CoQZGDIFontEnumerator: one new font renderer per request; see coqzgdifontenumerator.h.
#include "coqzgdifontenumerator.h"

#include "com/activation.h"
#include "com/marshal.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzmethodframe.h"

// Turns a set of font attributes into a newly made renderer: CreateFontRenderer creates the
// object, passes the attributes on unchanged to its Create, and then queries it for the requested
// interface. It does not depend on the enumerator's own Create having been called.
HRESULT CoQZGDIFontEnumerator::Create() {
  return Method(u"Create", [](const CQZMethodContext&) {});
}

HRESULT CoQZGDIFontEnumerator::CreateFontRenderer(LPWSTR pwszFaceName, LONG nHeight, LONG nWidth, LONG nWeight,
                                                  tagQZFontStyle dwStyle, DWORD dwCharSet, REFIID riid,
                                                  void** ppvObject) {
  return Method(u"CreateFontRenderer", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszFaceName != nullptr, u"pwszFaceName");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;

    // This reference owns the renderer until the end of the lambda. A throw below releases it, and
    // the caller is left without an object.
    qz::ComPtr<IQZFontRenderer> renderer;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZGDIFontRenderer, &renderer, u"CoCreateInstance");
    qz::ChainIfFailed(renderer->Create(pwszFaceName, nHeight, nWidth, nWeight, dwStyle, dwCharSet), renderer, ctx,
                      u"Create font renderer");
    HRESULT hr = renderer->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Return requested interface").Param(u"IID", riid).Throw();
  });
}
