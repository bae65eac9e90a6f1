// CoQZGDIFontEnumerator: one new font renderer per request; see coqzgdifontenumerator.h.
#include "coqzgdifontenumerator.h"

#include "com/activation.h"
#include "com/marshal.h"
#include "framework/qzmethodframe.h"

HRESULT CoQZGDIFontEnumerator::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZGDIFontEnumerator, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &marshaler_);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create Free-Threaded Marshaler").Throw();
  });
}

void CoQZGDIFontEnumerator::FinalRelease() {
  CQZErrorInfoKeeper keep;
  marshaler_ = nullptr;
}

HRESULT CoQZGDIFontEnumerator::QueryInterfaceExtra(REFIID iid, void** ppv) {
  if (iid == IID_IMarshal && marshaler_) return marshaler_->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

HRESULT CoQZGDIFontEnumerator::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IQZFontEnumerator ? S_OK : S_FALSE;
}

HRESULT CoQZGDIFontEnumerator::Create() {
  CQZMethodContext ctx(CLSID_QZGDIFontEnumerator, IID_IQZFontEnumerator, u"Create");
  return qz::MethodFrame(ctx, [] {});
}

HRESULT CoQZGDIFontEnumerator::CreateFontRenderer(LPWSTR pwszFaceName, LONG nHeight, LONG nWidth, LONG nWeight,
                                                  tagQZFontStyle dwStyle, DWORD dwCharSet, REFIID riid,
                                                  void** ppvObject) {
  CQZMethodContext ctx(CLSID_QZGDIFontEnumerator, IID_IQZFontEnumerator, u"CreateFontRenderer");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszFaceName != nullptr, u"pwszFaceName");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;

    qz::ComPtr<IQZFontRenderer> renderer;
    HRESULT hr = qz::CreateInstance(CLSID_QZGDIFontRenderer, &renderer, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"CoCreateInstance")
          .Param(u"CLSID", CLSID_QZGDIFontRenderer)
          .Param(u"IID", IID_IQZFontRenderer)
          .Throw();
    }
    qz::ChainIfFailed(renderer->Create(pwszFaceName, nHeight, nWidth, nWeight, dwStyle, dwCharSet), renderer, ctx,
                      u"Create font renderer");
    hr = renderer->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Return requested interface").Param(u"IID", riid).Throw();
  });
}
