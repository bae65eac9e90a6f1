// The drive roots of the path mapper (base/paths.h), read from HKLM\SOFTWARE\Ventry Networks\Path Mapping: one
// REG_SZ per drive letter naming the directory that stands for that drive ("D" = "/srv/ventry/d"). The reader
// is installed while this library is loaded. The roots read are kept while the store's change stamp stays as it
// was when they were read (see RegistryChangeStamp): any write committed by any process moves it, so a change
// applies at the next look-up, and a path checked many times a page costs no store read while nothing changed.
#include "base/paths.h"
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regname.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "registry/store.h"

#include <cstdint>
#include <iterator>
#include <optional>

namespace qz {
namespace {

constexpr char16_t kPathMappingKey[] = u"SOFTWARE\\Ventry Networks\\Path Mapping";

// The root the value `name` of the open key names; only an absolute directory stands for a drive. *settled (when
// given) is cleared when the read failed for another reason than what is stored.
std::string RootNamed(HKEY key, LPCWSTR name, bool* settled = nullptr) {
  std::u16string root;
  const LONG rc = RegReadString(key, name, &root);
  if (settled && !RegistryAnswerSettled(rc)) *settled = false;
  if (rc != ERROR_SUCCESS || root.empty() || root[0] != u'/') return std::string();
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
// refused here too). *settled is cleared when a call failed for another reason than what is stored.
DriveRoots ReadDriveRoots(bool* settled) {
  DriveRoots roots;
  ScopedRegKey key;
  const LONG opened = key.OpenForRead(HKEY_LOCAL_MACHINE, kPathMappingKey);
  if (opened != ERROR_SUCCESS) {
    if (!RegistryAnswerSettled(opened)) *settled = false;
    return roots;
  }
  for (DWORD index = 0;; ++index) {
    char16_t name[3];
    DWORD length = std::size(name);
    const LONG listed = RegEnumValueW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (listed == ERROR_MORE_DATA) continue;  // a name longer than a drive letter
    if (listed != ERROR_SUCCESS) {
      if (!RegistryAnswerSettled(listed)) *settled = false;
      break;
    }
    if (length != 1) continue;
    // The drive whose letter the registry takes this name for ("d", and "ſ" for S, as a look-up of the
    // letter finds them).
    for (char16_t drive = u'A'; drive <= u'Z'; ++drive) {
      if (RegSameName(std::u16string_view(name, 1), std::u16string_view(&drive, 1))) {
        roots[drive - u'A'] = RootNamed(key.Get(), name, settled);
        break;
      }
    }
  }
  return roots;
}

// The roots as last read whole, kept while the store's change stamp holds (one answer: the whole table).
StampedAnswers<int, DriveRoots>& Kept() {
  static auto* kept = new StampedAnswers<int, DriveRoots>(1);  // outlives every static destructor that may map a path
  return *kept;
}

// Every drive's root at the store's change stamp `stamp`: those kept when no write was committed to the store
// since they were read, else read now (and kept when the read said what the store holds).
DriveRoots RootsAt(uint32_t stamp) {
  if (std::optional<DriveRoots> kept = Kept().Find(stamp, 0)) return std::move(*kept);
  bool settled = true;
  DriveRoots roots = ReadDriveRoots(&settled);
  if (settled) Kept().Keep(stamp, 0, roots);
  return roots;
}

// Every drive's root; a process without the shared stamp keeps nothing and reads them all.
DriveRoots AllRoots() {
  uint32_t stamp = 0;
  if (RegistryChangeStamp(&stamp)) return RootsAt(stamp);
  bool settled = true;
  return ReadDriveRoots(&settled);
}

// One drive's root: from every root as kept (or read once, to be kept); a process without the shared stamp
// reads the one value.
std::string OneRoot(char16_t drive) {
  if (drive < u'A' || drive > u'Z') return std::string();
  uint32_t stamp = 0;
  if (!RegistryChangeStamp(&stamp)) return ReadDriveRoot(drive);
  return std::move(RootsAt(stamp)[drive - u'A']);
}

constexpr DriveRootReader kRegistryReader{&OneRoot, &AllRoots};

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
