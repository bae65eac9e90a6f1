// QZMediaPath; see qzmediapath.h.
#include "actorframework/qzmediapath.h"

#include "base/paths.h"

// Maps the directory, refuses it with E_ACCESSDENIED unless the result lies under the drive root,
// then resolves the name beneath it.
HRESULT QZMediaPath(std::u16string_view directory, std::u16string_view name, std::string* path) {
  if (!path) return E_POINTER;
  path->clear();
  std::string mapped;
  HRESULT hr = qz::MapPath(directory, &mapped);
  if (FAILED(hr)) return hr;
  if (!qz::IsUnderDriveRoot(mapped)) return E_ACCESSDENIED;
  return qz::ResolveUnder(mapped, name, path);
}
