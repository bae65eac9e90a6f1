// CoQZFragmentList (Transvyn.QZFragmentList): reads the fragment-list file a multicast file receiver keeps
// beside a partly received file (<file>.frags: a compound file whose "Frags" stream holds the fragment bit
// set, set bits missing) and renders the fragments still missing as ranges. Received runs no longer than
// size / MaxRanges fragments are folded into the missing ranges around them, so the list never holds more
// than MaxRanges ranges (REG_DWORD under HKLM\Software\Ventry Networks\Transvyn\FragmentList, default 255;
// 0 counts as 255). Only the bit set's own class is made from a file. One caller at a time.
//
// In QZFragmentList's object map: QZ_OBJECT_ENTRY(CoQZFragmentList) and QZ_IMPLEMENT_DLL_EXPORTS().
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"
#include "qzrangelist.h"

#include <string>

namespace qz::frag {

inline constexpr char16_t kSettingsKey[] = u"Software\\Ventry Networks\\Transvyn\\FragmentList";
inline constexpr DWORD kDefaultMaxRanges = 255;

inline constexpr DWORD kMsgOpenStorage = 0xC000300E;
inline constexpr DWORD kMsgOpenFragsStream = 0xC0003010;
inline constexpr DWORD kMsgForeignClass = 0xC0003011;

}  // namespace qz::frag

class CoQZFragmentList : public qz::ComClass<CoQZFragmentList, IQZFragmentList,
                                             qz::SupportsErrorInfo<IQZFragmentList>>,  // ISupportErrorInfo
                         public qz::ClassMethods<CoQZFragmentList, IQZFragmentList> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZFragmentList,
      .progid = u"Transvyn.QZFragmentList",
      .version_independent_progid = u"Transvyn.QZFragmentList",
      .description = u"QZFragmentList Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynCategories,
  };

  HRESULT ReadBitmaskFile(LPWSTR wszFile) override;
  HRESULT get_DisplayString(BSTR* pVal) override;

 private:
  // Reads the file's bit set into bitmask_.
  HRESULT CreateBitmask(const std::u16string& file);
  // Rebuilds range_list_ from bitmask_.
  HRESULT CreateRangeList();

  qz::ComPtr<IQZBitMask> bitmask_;   // the bit set most recently read
  QZRangeList range_list_{kRangeMissing};
};
