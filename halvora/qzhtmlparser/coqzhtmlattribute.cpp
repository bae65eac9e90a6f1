// CoQZHTMLAttribute: the attribute item; see coqzhtmlattribute.h.
#include "coqzhtmlattribute.h"

#include "com/marshal.h"
#include "framework/qzmethodframe.h"
#include "qzhtmltagsupport.h"
#include "qzmarkupsupport.h"

HRESULT CoQZHTMLAttribute::SetName(LPCWSTR pwszName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZHTMLAttribute, u"SetName");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, pwszName, u"pwszName");
    name_ = qz::markup::UpperAscii(pwszName);
  });
}

HRESULT CoQZHTMLAttribute::GetName(BSTR* pbstrName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZHTMLAttribute, u"GetName");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    qz::markup::ReplaceTextOut(ctx, name_, pbstrName);
  });
}

HRESULT CoQZHTMLAttribute::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IQZHTMLAttribute ? S_OK : S_FALSE;
}

HRESULT CoQZHTMLAttribute::FinalConstruct() {
  HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &marshaler_);
  return SUCCEEDED(hr) ? S_OK : qz::markup::ReportMarshalerFailure(kClassInfo.clsid, hr);
}

void CoQZHTMLAttribute::FinalRelease() {
  CQZErrorInfoKeeper keep;  // releasing an item never replaces a caller's pending error
  marshaler_.Reset();
}

HRESULT CoQZHTMLAttribute::QueryInterfaceExtra(REFIID iid, void** ppv) {
  if (iid == IID_IMarshal && marshaler_) return marshaler_->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}
