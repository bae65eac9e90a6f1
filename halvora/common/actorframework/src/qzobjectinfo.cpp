// Storyboard object information; see qzobjectinfo.h.
#include "actorframework/qzobjectinfo.h"

#include "com/bstr.h"
#include "framework/coqzerrorinfo.h"
#include "framework/qzerrors.h"

namespace {

// Fills a tagQZObjectInfo from a class's texts and the module's file version. FillObjectInfo
// allocates its strings through NewString and takes the version from QZModuleVersionText, which
// asks a new error-info item for the four parts.
BSTR NewString(std::u16string_view text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

}  // namespace

std::u16string QZModuleVersionText() {
  WORD part[4] = {0, 0, 0, 0};
  qz::ComPtr<CoQZErrorInfo> item;
  if (SUCCEEDED(CoQZErrorInfo::CreateQZErrorInfo(item.ReleaseAndGetAddressOf())) && item)
    item->GetFileVersion(&part[0], &part[1], &part[2], &part[3]);
  std::u16string text;
  for (int i = 0; i < 4; ++i) {
    if (i) text += u'.';
    for (char c : std::to_string(part[i])) text += static_cast<char16_t>(c);
  }
  return text;
}

void FillObjectInfo(const CQZMethodContext& ctx, tagQZObjectInfo* pInfo, const QZObjectInfoText& text) {
  pInfo->bstrVersion = NewString(u"1.0");
  pInfo->bstrClassName = NewString(text.className);
  pInfo->bstrDisplayName = NewString(text.displayName);
  pInfo->bstrDescription = NewString(text.description);
  pInfo->eObjectType = text.type;
  const std::u16string version = QZModuleVersionText();
  pInfo->bstrFileVersion = NewString(version);
  if (!pInfo->bstrFileVersion) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  pInfo->bstrProductVersion = NewString(version);
  if (!pInfo->bstrProductVersion) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
}
