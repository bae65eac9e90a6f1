// The drive roots of the path mapper (base/paths.h), read from HKLM\SOFTWARE\Ventry Networks\Path Mapping: one
// REG_SZ per drive letter naming the directory that stands for that drive ("D" = "/srv/ventry/d"). The reader
// is installed while this library is loaded; each look-up reads the registry, so a change applies at once.
#include "base/paths.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"

namespace qz {
namespace {

constexpr char16_t kPathMappingKey[] = u"SOFTWARE\\Ventry Networks\\Path Mapping";

std::string ReadDriveRoot(char16_t drive) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPathMappingKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
  const char16_t name[2] = {drive, 0};
  std::u16string root;
  LONG read = RegReadString(key, name, &root);
  RegCloseKey(key);
  // Only an absolute directory stands for a drive.
  if (read != ERROR_SUCCESS || root.empty() || root[0] != u'/') return std::string();
  return ToUtf8(root);
}

struct DriveRootReaderInstaller {
  DriveRootReaderInstaller() { SetDriveRootReader(&ReadDriveRoot); }
  ~DriveRootReaderInstaller() {
    // Another reader installed meanwhile (a test's table) stays.
    DriveRootReader was = SetDriveRootReader(nullptr);
    if (was != &ReadDriveRoot) SetDriveRootReader(was);
  }
};
const DriveRootReaderInstaller g_driveRootReader;

}  // namespace
}  // namespace qz
