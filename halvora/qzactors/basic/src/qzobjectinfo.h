// The storyboard description every registrable class of the library hands out (IQZStoryBoardRegister::
// GetObjectInfo): its own version text, names and description, its object type, and the library's file and
// product versions as four decimal numbers joined by ".".
#pragma once

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "idl/halvora.h"

#include <string>

inline std::u16string QZModuleVersionText() {
  std::string text = std::to_string(QZACTORS_VERSION_MAJOR) + "." + std::to_string(QZACTORS_VERSION_MINOR) + "." +
                     std::to_string(QZACTORS_VERSION_BUILD) + "." + std::to_string(QZACTORS_VERSION_REVISION);
  return std::u16string(text.begin(), text.end());
}

// Fills *pInfo field by field; a string that cannot be allocated raises "Allocate String" (E_FAIL), the strings
// placed before it stay in the record.
inline void FillObjectInfo(const CQZMethodContext& ctx, tagQZObjectInfo* pInfo, std::u16string_view version,
                           std::u16string_view className, std::u16string_view displayName,
                           std::u16string_view description, tagQZObjectType type) {
  auto put = [&](BSTR* field, std::u16string_view text) {
    *field = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*field) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  };
  const std::u16string moduleVersion = QZModuleVersionText();
  put(&pInfo->bstrVersion, version);
  put(&pInfo->bstrProductVersion, moduleVersion);
  put(&pInfo->bstrFileVersion, moduleVersion);
  put(&pInfo->bstrClassName, className);
  put(&pInfo->bstrDisplayName, displayName);
  put(&pInfo->bstrDescription, description);
  pInfo->eObjectType = type;
}
