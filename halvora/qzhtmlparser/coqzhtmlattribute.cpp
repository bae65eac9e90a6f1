// CoQZHTMLAttribute: the attribute item; see coqzhtmlattribute.h.
#include "coqzhtmlattribute.h"

#include "framework/qzfreethreaded.h"
#include "framework/qzmethodframe.h"
#include "qzhtmltagsupport.h"
#include "qzmarkupsupport.h"

HRESULT CoQZHTMLAttribute::SetName(LPCWSTR pwszName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZHTMLAttribute, u"SetName");
  return qz::MethodFrame(ctx, [&] {
    // The lambda returns no value, so a failed check can reach the caller only through
    // MethodFrame, which supplies the HRESULT.
    qz::CheckPointer(ctx, pwszName, u"pwszName");
    // Only the converted name is stored, so GetName hands back this form and not the caller's
    // spelling.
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
  // S_FALSE also passes SUCCEEDED, so callers must compare the result with S_OK.
  return riid == IID_IQZHTMLAttribute ? S_OK : S_FALSE;
}

// Sets up marshaler_ against the controlling unknown; QueryInterfaceExtra relies on it until
// FinalRelease gives it up.
HRESULT CoQZHTMLAttribute::FinalConstruct() {
  return qz::AggregateFreeThreadedMarshaler(kClassInfo.clsid, GetControllingUnknown(), marshaler_);
}

void CoQZHTMLAttribute::FinalRelease() { qz::ReleaseFreeThreadedMarshaler(marshaler_); }

HRESULT CoQZHTMLAttribute::QueryInterfaceExtra(REFIID iid, void** ppv) {
  return qz::QueryFreeThreadedMarshaler(marshaler_, iid, ppv);
}
