// The drive roots of the path mapper (base/paths.h), read from HKLM\SOFTWARE\Ventry Networks\Path Mapping: one
// REG_SZ per drive letter naming the directory that stands for that drive ("D" = "/srv/ventry/d"). The reader
// is installed while this library is loaded; each look-up reads the registry, so a change applies at once.
#include "base/paths.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regname.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <iterator>

namespace qz {
namespace {

constexpr char16_t kPathMappingKey[] = u"SOFTWARE\\Ventry Networks\\Path Mapping";

// The root the value `name` of the open key names; only an absolute directory stands for a drive.
std::string RootNamed(HKEY key, LPCWSTR name) {
  std::u16string root;
  if (RegReadString(key, name, &root) != ERROR_SUCCESS || root.empty() || root[0] != u'/') return std::string();
  return ToUtf8(root);
}

std::string ReadDriveRoot(char16_t drive) {
  ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kPathMappingKey) != ERROR_SUCCESS) return std::string();
  const char16_t name[2] = {drive, 0};
  return RootNamed(key.Get(), name);
}

// Every drive's root from one open of the key: its value names are listed once and each one that is a drive
// letter is read as ReadDriveRoot reads it (the same typed read, so a value a registry command set is
// refused here too).
DriveRoots ReadDriveRoots() {
  DriveRoots roots;
  ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kPathMappingKey) != ERROR_SUCCESS) return roots;
  for (DWORD index = 0;; ++index) {
    char16_t name[3];
    DWORD length = std::size(name);
    const LONG listed = RegEnumValueW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (listed == ERROR_MORE_DATA) continue;  // a name longer than a drive letter
    if (listed != ERROR_SUCCESS) break;
    if (length != 1) continue;
    // The drive whose letter the registry takes this name for ("d", and "ſ" for S, as a look-up of the
    // letter finds them).
    for (char16_t drive = u'A'; drive <= u'Z'; ++drive) {
      if (RegSameName(std::u16string_view(name, 1), std::u16string_view(&drive, 1))) {
        roots[drive - u'A'] = RootNamed(key.Get(), name);
        break;
      }
    }
  }
  return roots;
}

constexpr DriveRootReader kRegistryReader{&ReadDriveRoot, &ReadDriveRoots};

struct DriveRootReaderInstaller {
  DriveRootReaderInstaller() { SetDriveRootReader(&kRegistryReader); }
  ~DriveRootReaderInstaller() {
    // Another reader installed meanwhile (a test's table) stays.
    const DriveRootReader* was = SetDriveRootReader(nullptr);
    if (was != &kRegistryReader) SetDriveRootReader(was);
  }
};
const DriveRootReaderInstaller g_driveRootReader;

}  // namespace
}  // namespace qz
