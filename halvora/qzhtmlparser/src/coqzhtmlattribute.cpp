// CoQZHTMLAttribute: the attribute item; see coqzhtmlattribute.h.
#include "coqzhtmlattribute.h"

#include "framework/qzmethodframe.h"
#include "qzhtmltagsupport.h"
#include "qzmarkupsupport.h"

HRESULT CoQZHTMLAttribute::SetName(LPCWSTR pwszName) {
  return Method(u"SetName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pwszName, u"pwszName");
    // Each call replaces the name held before; "href" is kept as "HREF", so the caller's spelling
    // cannot be had back from GetName.
    name_ = qz::markup::UpperAscii(pwszName);
  });
}

HRESULT CoQZHTMLAttribute::GetName(BSTR* pbstrName) {
  return Method(u"GetName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    // Before any SetName, name_ is empty and is passed on as such, with no error raised here.
    qz::markup::ReplaceTextOut(ctx, name_, pbstrName);
  });
}

