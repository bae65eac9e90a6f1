// Class monikers: name a class; the display text is "clsid:" and the CLSID in registry form without braces,
// followed by ":".
#include "com/guid.h"
#include "moniker.h"

namespace {

class ClassMoniker : public qz::detail::SimpleMoniker<ClassMoniker, MKSYS_CLASSMONIKER, CLSID_ClassMoniker> {
 public:
  using SimpleMoniker::SimpleMoniker;
};

std::u16string ClassMonikerText(REFCLSID clsid) {
  std::u16string braced = qz::GuidToString(clsid);  // "{XXXXXXXX-...}"
  return u"clsid:" + braced.substr(1, braced.size() - 2) + u":";
}

}  // namespace

HRESULT CreateClassMoniker(REFCLSID rclsid, IMoniker** ppmk) {
  if (!ppmk) return E_INVALIDARG;
  *ppmk = nullptr;
  try {
    return ClassMoniker::CreateInstance(nullptr, QZ_IID_PPV_ARGS(ppmk),
                                        ClassMonikerText(rclsid));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
