// File monikers: name a file by its path, as given; equal when the paths are equal ignoring case.
#include "moniker.h"

namespace {

class FileMoniker : public qz::detail::SimpleMoniker<FileMoniker, MKSYS_FILEMONIKER, CLSID_FileMoniker> {
 public:
  using SimpleMoniker::SimpleMoniker;
};

}  // namespace

HRESULT CreateFileMoniker(LPCOLESTR lpszPathName, IMoniker** ppmk) {
  if (!ppmk) return E_INVALIDARG;
  *ppmk = nullptr;
  if (!lpszPathName) return E_INVALIDARG;
  if (!*lpszPathName) return MK_E_SYNTAX;
  try {
    return FileMoniker::CreateInstance(nullptr, QZ_IID_PPV_ARGS(ppmk),
                                       std::u16string(lpszPathName));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
