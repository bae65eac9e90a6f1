// What a registrable class of the actor library tells storyboard tools about itself (IQZStoryBoardRegister
// GetObjectInfo): its texts, its kind and the library's file and product versions.
//
//   HRESULT CoQZPColor::GetObjectInfo(tagQZObjectInfo* pInfo) {
//     return Method(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
//       qz::CheckPointer(ctx, pInfo, u"pInfo");
//       FillObjectInfo(ctx, pInfo, {u"QZPColor", u"Color Property Object", u"...", OT_Property_e});
//     });
//   }
#pragma once

#include "framework/qzmethodcontext.h"
#include "idl/halvora.h"

#include <string>
#include <string_view>

struct QZObjectInfoText {
  std::u16string_view className;
  std::u16string_view displayName;
  std::u16string_view description;
  tagQZObjectType type;
};

// The library's version as its four 16-bit numbers in decimal, most significant first, joined by ".".
std::u16string QZModuleVersionText();

// Fills the record in field order: "1.0", the class texts, the type, then the file version and the product
// version (new strings the caller frees). A version string that cannot be had raises "Allocate String"
// (0xC000101E, E_FAIL); the strings stored before stay in the record.
void FillObjectInfo(const CQZMethodContext& ctx, tagQZObjectInfo* pInfo, const QZObjectInfoText& text);
