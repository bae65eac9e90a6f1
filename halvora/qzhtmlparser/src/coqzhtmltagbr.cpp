// CoQZHTMLTagBR: the line-break tag; see coqzhtmltagbr.h.
#include "coqzhtmltagbr.h"

#include "coqzmelinebreak.h"

using qz::markup::CreateElement;
using qz::markup::HandOut;
using qz::markup::ReadAttribute;

// A break is handed out only after FORCE has been applied, so a failing setter raises before the
// caller receives anything.
HRESULT CoQZHTMLTagBR::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    if (nIndex != 0) return E_FAIL;
    qz::ComPtr<IQZMELineBreak> lineBreak = CreateElement<CoQZMELineBreak, IQZMELineBreak>(ctx);
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    // No FORCE at all leaves the break as it was created, while FORCE with an empty value is
    // present and goes to SetForceBreak.
    if (auto force = ReadAttribute(tag, u"FORCE"))
      qz::ChainIfFailed(lineBreak->SetForceBreak(*force), lineBreak, ctx, u"Set hard/soft line break.");
    HandOut(ctx, lineBreak, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}
