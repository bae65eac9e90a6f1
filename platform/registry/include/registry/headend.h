// Values a registry command from the head end changed, and the reads that may take them.
//
// The store remembers, for every value, whether a registry command set or deleted it (the site's own writes,
// through any other call, an operator's tool or an import, make it the site's value again). Every read of
// the site's components takes only the site's values: a value a registry command set reads as absent, as
// does one it deleted, and the first such read of each key, value and reader is recorded (see
// SetRefusedReadReporter). So a setting nobody declared settable from the head end never changes what the
// site does, whoever reads it and however.
//
// A read that may take the head end's value says so at the call (RegReadHeadEndDword, RegReadHeadEndString)
// and names a setting listed in HeadEndSettings(): plain data only (numbers, flags, display text, time-zone
// names), never a path, program, class, SQL text, account, secret, host, sender list, connection or trust
// anchor. A head-end read of a setting the list does not name is refused like any other.
//
// The registry command writes only through the calls below: it overwrites or deletes a value of the site's
// own only where the list names it, and whatever it writes is marked as its own.
//
// Keys follow the same rule. The store remembers, for every key, whether a registry command made it; every
// key below such a key is one too. The site's readers neither enumerate nor open one: RegEnumKeyExW and
// RegQueryInfoKeyW pass over it, RegOpenKeyExW finds it (and everything below it) absent, unless the open may
// take the head end's data (RegOpenHeadEndKey, for a listed setting's key). The site's own write into such a
// key (RegCreateKeyExW of it or of a key below it, a value set or deleted, an import naming it) makes it and
// every key above it the site's. A registry command deletes only a key it made.
#pragma once

#include "registry/registry.h"

#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// What a setting the head end may set is read as.
enum class HeadEndKind {
  kNumber,        // a count, a length of time, a level
  kFlag,          // on or off
  kDisplayText,   // text shown on the screen or in a record, never used as a name of anything
  kTimeZoneName,  // the name of a time zone
};

// One setting a registry command may set: the full key path (root first, names compared as the registry
// compares them) and the value name, exactly; its kind, and for operators what the site does with it.
struct HeadEndSetting {
  const char16_t* key;
  const char16_t* value;
  HeadEndKind kind;
  const char16_t* why;
};

// Every setting a head-end read may take from a registry command (platform/registry/headendsettings.inc).
std::span<const HeadEndSetting> HeadEndSettings();

// ---- reads that may take the head end's value ------------------------------------------------------------
// As RegReadDword and RegReadString (registry/regvalue.h), but a value a registry command set is taken when
// HeadEndSettings() names the key and value; a value it deleted reads as absent without a record.
LONG RegReadHeadEndDword(HKEY key, LPCWSTR name, DWORD* out,
                         std::source_location loc = std::source_location::current());
LONG RegReadHeadEndString(HKEY key, LPCWSTR name, std::u16string* out,
                          std::source_location loc = std::source_location::current());

// ---- the registry command's writes -----------------------------------------------------------------------
// ERROR_ACCESS_DENIED when the value exists as the site's own and HeadEndSettings() does not name it;
// nothing is changed then.
LONG RegCommandMayChange(HKEY key, LPCWSTR name);
// Writes the value as the registry command's (RegSetValueExW otherwise).
LONG RegSetValueByCommand(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size);
// Leaves the value deleted by the registry command; ERROR_FILE_NOT_FOUND when it is absent.
LONG RegDeleteValueByCommand(HKEY key, LPCWSTR name);
// As RegCreateKeyExW (no class, no options), but every key it creates is marked as the registry command's; a
// key that exists is opened as it is, the site's staying the site's.
LONG RegCreateKeyByCommand(HKEY key, LPCWSTR subKey, REGSAM access, PHKEY result);
// As RegDeleteKeyW, and ERROR_ACCESS_DENIED as well for a key the registry command did not make (the site's
// own, or one the site has written since).
LONG RegDeleteKeyByCommand(HKEY key, LPCWSTR subKey);

// ---- opening keys a registry command made ----------------------------------------------------------------
// As RegOpenKeyExW, but a key a registry command made is opened too where HeadEndSettings() names it or a key
// below it, so that a head-end read of a listed setting finds its key; any other such key stays absent.
LONG RegOpenHeadEndKey(HKEY key, LPCWSTR subKey, REGSAM access, PHKEY result);
// As RegOpenKeyExW, but every key is opened, whoever made it: for the registry command itself and the
// operators' tools only.
LONG RegOpenStoredKey(HKEY key, LPCWSTR subKey, REGSAM access, PHKEY result);

// ---- what is stored, for the operators' tools --------------------------------------------------------------
enum class RegOrigin { kSite, kCommandSet, kCommandDeleted };

struct RegStoredValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;  // empty for a value the command deleted
  RegOrigin origin = RegOrigin::kSite;
};

// The value as stored, whoever changed it (ERROR_FILE_NOT_FOUND when there is no row at all), and every value
// of the key in creation order. Only the operators' tools and the registry command itself look at values this
// way; components read through registry/regvalue.h.
LONG RegQueryStoredValue(HKEY key, LPCWSTR name, RegStoredValue* out);
LONG RegListStoredValues(HKEY key, std::vector<RegStoredValue>* out);

struct RegStoredKey {
  std::u16string name;
  bool byCommand = false;  // made by a registry command, and not written by the site since
};

// Whether the key itself was made by a registry command, and every sub-key of the key as stored, whoever made
// it, in enumeration order. For the operators' tools and the registry command, as the calls above.
LONG RegKeyMadeByCommand(HKEY key, bool* byCommand);
LONG RegListStoredKeys(HKEY key, std::vector<RegStoredKey>* out);

// ---- the record of a refused read --------------------------------------------------------------------------
// The key (its full name), the value name and the reader (the program, and the file and line of the read or
// the module that called the registry).
struct RefusedRead {
  std::u16string_view key, value, reader;
};
using RefusedReadReporter = void (*)(const RefusedRead& read);

// Installs the reporter (the component framework installs one that logs an item; without one, a line goes to
// standard error). Each key, value and reader is reported once per process.
void SetRefusedReadReporter(RefusedReadReporter reporter);

}  // namespace qz
