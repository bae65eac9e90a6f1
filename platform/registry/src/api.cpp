// The registry calls: argument checks, access checks against the handle, and one store transaction each.
#include "base/clock.h"
#include "base/lasterror.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "handles.h"
#include "keyname.h"
#include "notifier.h"
#include "reads.h"
#include "registry/headend.h"
#include "registry/registry.h"
#include "store.h"

#include <cstring>

using namespace qz::reg;

namespace {

// Runs body on the key behind h, after checking that the handle allows `needed`.
template <class Body>
LONG OnKey(HKEY h, REGSAM needed, bool write, Body&& body) {
  OpenKey key;
  DWORD rc = HandleTable::Instance().Get(h, &key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  if ((key.access & needed) != needed) return ERROR_ACCESS_DENIED;
  auto run = [&](Txn& txn) -> DWORD {
    KeyRow row;
    DWORD r = Resolve(txn, key, &row);
    return r != ERROR_SUCCESS ? r : body(txn, row);
  };
  Store& store = Store::Instance();
  return static_cast<LONG>(write ? store.Write(run) : store.Read(run));
}

// Runs an enumeration's body on the key behind h, reading from the handle's position of that enumeration
// and leaving it where the body leaves it.
template <class Body>
LONG Enumerate(HKEY h, REGSAM needed, Listing which, Body&& body) {
  HandleTable& handles = HandleTable::Instance();
  const EnumCursor start = handles.Cursor(h, which);
  EnumCursor cursor;
  const LONG rc = OnKey(h, needed, false, [&](Txn& txn, const KeyRow& key) -> DWORD {
    cursor = start;  // a retried transaction starts over
    return body(txn, key, &cursor);
  });
  handles.KeepCursor(h, which, cursor);
  return rc;
}

std::u16string_view NameOf(const char16_t* name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Copies data to a caller's buffer the way a value query does.
DWORD GiveData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD size) {
  if (!size) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(data.size());
  if (out && *size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (out && need) std::memcpy(out, data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

// Copies a name to a caller's buffer of *size characters (terminator included); *size becomes its length.
DWORD GiveName(const std::u16string& name, LPWSTR out, LPDWORD size) {
  if (name.size() >= *size) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
  out[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// How a path is walked: through which keys a registry command made, and whether missing keys are created.
enum class Walk {
  kSite,             // RegOpenKeyExW: the site's keys only
  kHeadEnd,          // RegOpenHeadEndKey: and the command's where a listed setting lies at or below them
  kStored,           // RegOpenStoredKey: every key
  kCreate,           // RegCreateKeyExW: every key; the key opened and those above it become the site's
  kCreateByCommand,  // RegCreateKeyByCommand: every key; those it creates are the command's
};

// Whether the walk goes through `key`.
bool Passes(Walk how, const KeyRow& key) {
  if (!key.byCommand || how == Walk::kStored || how == Walk::kCreate || how == Walk::kCreateByCommand) return true;
  return how == Walk::kHeadEnd && HeadEndReaches(key.path);
}

// Opens (and with a creating walk, creates) the path below the key behind hKey.
LONG OpenPath(HKEY hKey, LPCWSTR subKey, Walk how, std::u16string_view cls, REGSAM sam, PHKEY result,
              LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> names;
  DWORD rc = SplitKeyPath(subKey, &names);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  OpenKey parent;
  rc = HandleTable::Instance().Get(hKey, &parent);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);

  const bool create = how == Walk::kCreate || how == Walk::kCreateByCommand;
  int64_t found = 0;
  bool created = false;
  // A creating walk first reads; where it has to write (a key to create, or one to make the site's) it says
  // ERROR_FILE_NOT_FOUND and runs again in a write transaction.
  auto walk = [&](Txn& txn, bool writing) -> DWORD {
    created = false;  // a retried transaction starts over
    KeyRow row;
    DWORD r = Resolve(txn, parent, &row);
    if (r != ERROR_SUCCESS) return r;
    for (size_t i = 0; i < names.size(); ++i) {
      std::optional<KeyRow> child = txn.Child(row, names[i]);
      if (child && !Passes(how, *child)) return ERROR_FILE_NOT_FOUND;
      if (!child) {
        if (!create || !writing) return ERROR_FILE_NOT_FOUND;
        if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        if (KeyDepth(row.path) >= kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        child = txn.CreateChild(row, names[i], i + 1 == names.size() ? cls : std::u16string_view(),
                                how == Walk::kCreateByCommand);
        created = true;
      }
      row = std::move(*child);
    }
    if (how == Walk::kCreate && row.byCommand) {
      if (!writing) return ERROR_FILE_NOT_FOUND;
      txn.Adopt(row);
    }
    found = row.id;
    return ERROR_SUCCESS;
  };
  Store& store = Store::Instance();
  rc = store.Read([&](Txn& txn) { return walk(txn, false); });
  if (rc == ERROR_FILE_NOT_FOUND && create) rc = store.Write([&](Txn& txn) { return walk(txn, true); });
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  OpenKey key;
  key.id = found;
  key.access = KeyAccess(sam);
  *result = HandleTable::Instance().Add(key);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// The key's full name, root first, as its names were created.
std::u16string FullName(Txn& txn, const KeyRow& key) {
  std::u16string name = key.name;
  for (std::optional<KeyRow> up = txn.KeyById(key.parent); up; up = up->parent ? txn.KeyById(up->parent) : std::nullopt) {
    name = up->name + u"\\" + name;
  }
  return name;
}

// A value a reader was refused, to be reported once the transaction is over.
struct Refusal {
  std::string path;
  std::u16string key, value;
};

// Notes the refusal of value v of `key` to the reader, unless it was reported before.
void NoteRefusal(Txn& txn, const KeyRow& key, const ValueRow& v, const std::u16string& reader,
                 std::vector<Refusal>* refusals) {
  if (!RefusalReported(key.path, v.name, reader)) refusals->push_back(Refusal{key.path, FullName(txn, key), v.name});
}

void Report(const std::vector<Refusal>& refusals, const std::u16string& reader) {
  for (const Refusal& r : refusals) ReportRefusal(r.path, r.key, r.value, reader);
}

// Whether a registry command may overwrite or delete the value v of the key: its own, or one a head-end read
// takes.
bool CommandMayChange(const KeyRow& key, const ValueRow& v) {
  return v.origin != Origin::kSite || HeadEndAccepts(key.path, v.name);
}

qz::RegStoredValue Stored(ValueRow v) {
  using qz::RegOrigin;
  const RegOrigin origin = v.origin == Origin::kSite          ? RegOrigin::kSite
                           : v.origin == Origin::kCommandSet ? RegOrigin::kCommandSet
                                                             : RegOrigin::kCommandDeleted;
  return qz::RegStoredValue{std::move(v.name), v.type, std::move(v.data), origin};
}

}  // namespace

namespace qz::reg {

LONG QueryValueAs(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData,
                  const Reader& reader) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  std::u16string who;
  std::vector<Refusal> refusals;
  const LONG rc = OnKey(hKey, KEY_QUERY_VALUE, false, [&](Txn& txn, const KeyRow& key) -> DWORD {
    refusals.clear();  // a retried transaction starts over
    std::optional<ValueRow> v = txn.Value(key.id, NameOf(lpValueName));
    if (!v) return ERROR_FILE_NOT_FOUND;
    // A registry command's value is taken only by a head-end read of a listed setting. To such a read, a
    // deletion by the command is simply absent; to every other read, anything the command did is refused.
    const bool taken = v->origin == Origin::kSite ||
                       (reader.head_end && v->origin == Origin::kCommandSet && HeadEndAccepts(key.path, v->name));
    if (!taken) {
      if (!reader.head_end || v->origin == Origin::kCommandSet) {
        if (who.empty()) who = ReaderText(reader);
        NoteRefusal(txn, key, *v, who, &refusals);
      }
      return ERROR_FILE_NOT_FOUND;
    }
    if (lpType) *lpType = v->type;
    return GiveData(v->data, lpData, lpcbData);
  });
  Report(refusals, who);
  return rc;
}

}  // namespace qz::reg

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  return OpenPath(hKey, lpSubKey, Walk::kSite, {}, samDesired, phkResult, nullptr);
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
  if (dwOptions & ~REG_OPTION_VOLATILE) return ERROR_INVALID_PARAMETER;
  return OpenPath(hKey, lpSubKey, Walk::kCreate, NameOf(lpClass), samDesired, phkResult, lpdwDisposition);
}

LONG RegCloseKey(HKEY hKey) {
  DWORD rc = HandleTable::Instance().Remove(hKey);
  if (rc == ERROR_SUCCESS && !PredefinedRoot(hKey)) Notifier::Instance().Closed(hKey);
  return static_cast<LONG>(rc);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return QueryValueAs(hKey, lpValueName, lpType, lpData, lpcbData, Reader{.caller = __builtin_return_address(0)});
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  if (WideLength(lpValueName) > QZ_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_SET_VALUE, true, [&](Txn& txn, const KeyRow& key) -> DWORD {
    txn.SetValue(key, NameOf(lpValueName), dwType, lpData, cbData);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return OnKey(hKey, KEY_SET_VALUE, true, [&](Txn& txn, const KeyRow& key) -> DWORD {
    return txn.DeleteValue(key, NameOf(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  return Enumerate(hKey, KEY_ENUMERATE_SUB_KEYS, Listing::kSubkeys,
                   [&](Txn& txn, const KeyRow& key, EnumCursor* cursor) -> DWORD {
                     std::optional<KeyRow> child = txn.SiteChildAt(key.id, dwIndex, cursor);
                     if (!child) return ERROR_NO_MORE_ITEMS;
                     if (lpClass && child->cls.size() >= *lpcchClass) return ERROR_MORE_DATA;
                     DWORD rc = GiveName(child->name, lpName, lpcchName);
                     if (rc != ERROR_SUCCESS) return rc;
                     if (lpClass) GiveName(child->cls, lpClass, lpcchClass);
                     if (lpftLastWriteTime) *lpftLastWriteTime = qz::TicksToFileTime(txn.WriteTime(*child));
                     return ERROR_SUCCESS;
                   });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  // Only the site's values are enumerated. An enumeration that reads data has the values a registry command
  // changed refused, each reported when the enumeration starts.
  const Reader reader{.caller = __builtin_return_address(0)};
  std::u16string who;
  std::vector<Refusal> refusals;
  const LONG result =
      Enumerate(hKey, KEY_QUERY_VALUE, Listing::kValues, [&](Txn& txn, const KeyRow& key, EnumCursor* cursor) -> DWORD {
        refusals.clear();
        if (dwIndex == 0 && lpcbData) {
          for (const ValueRow& v : txn.CommandValues(key.id)) {
            if (who.empty()) who = ReaderText(reader);
            NoteRefusal(txn, key, v, who, &refusals);
          }
        }
        std::optional<ValueRow> v = txn.SiteValueAt(key.id, dwIndex, cursor);
        if (!v) return ERROR_NO_MORE_ITEMS;
        DWORD rc = GiveName(v->name, lpValueName, lpcchValueName);
        if (rc != ERROR_SUCCESS) return rc;
        if (lpType) *lpType = v->type;
        return GiveData(v->data, lpData, lpcbData);
      });
  Report(refusals, who);
  return result;
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Txn& txn, const KeyRow& key) -> DWORD {
    if (lpClass) {
      if (key.cls.size() >= *lpcchClass) {
        *lpcchClass = static_cast<DWORD>(key.cls.size());
        return ERROR_MORE_DATA;
      }
      GiveName(key.cls, lpClass, lpcchClass);
    } else if (lpcchClass) {
      *lpcchClass = static_cast<DWORD>(key.cls.size());
    }
    KeyInfo info = txn.Info(key.id);
    if (lpcSubKeys) *lpcSubKeys = info.subkeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubkeyLen;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = info.maxClassLen;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = qz::TicksToFileTime(txn.WriteTime(key));
    return ERROR_SUCCESS;
  });
}

namespace {

// Finds hKey\subKey inside a write transaction (hKey itself for an empty path).
DWORD FindBelow(Txn& txn, const KeyRow& from, const std::vector<std::u16string>& names, KeyRow* out) {
  KeyRow row = from;
  for (const auto& name : names) {
    std::optional<KeyRow> child = txn.Child(row, name);
    if (!child) return ERROR_FILE_NOT_FOUND;
    row = std::move(*child);
  }
  *out = std::move(row);
  return ERROR_SUCCESS;
}

// Deletes hKey\subKey when it has no sub-keys; for a registry command, only a key it made. Sub-keys a registry
// command made are not the site's to see, nor to keep its key: the site's deletion takes them with the key.
LONG DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool byCommand) {
  std::vector<std::u16string> names;
  DWORD rc = SplitKeyPath(lpSubKey, &names);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  return OnKey(hKey, 0, true, [&](Txn& txn, const KeyRow& key) -> DWORD {
    KeyRow target;
    DWORD r = FindBelow(txn, key, names, &target);
    if (r != ERROR_SUCCESS) return r;
    if (target.parent == 0) return ERROR_ACCESS_DENIED;
    if (byCommand) {
      if (!target.byCommand || txn.HasChildren(target.id)) return ERROR_ACCESS_DENIED;
      txn.DeleteKey(target);
    } else {
      if (txn.HasSiteChildren(target.id)) return ERROR_ACCESS_DENIED;
      txn.DeleteTree(target, false);
    }
    return ERROR_SUCCESS;
  });
}

}  // namespace

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, false); }

// The registry command's deletion of a key (registry/headend.h).
LONG qz::RegDeleteKeyByCommand(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  std::vector<std::u16string> names;
  DWORD rc = SplitKeyPath(lpSubKey, &names);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  return OnKey(hKey, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, true,
               [&](Txn& txn, const KeyRow& key) -> DWORD {
                 KeyRow target;
                 DWORD r = FindBelow(txn, key, names, &target);
                 if (r != ERROR_SUCCESS) return r;
                 txn.DeleteTree(target, names.empty() || target.parent == 0);
                 return ERROR_SUCCESS;
               });
}

LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL fAsynchronous) {
  if (dwNotifyFilter == 0 || (dwNotifyFilter & ~REG_LEGAL_CHANGE_FILTER)) return ERROR_INVALID_PARAMETER;
  if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
  HANDLE wait = fAsynchronous ? hEvent : CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!wait) return static_cast<LONG>(GetLastError());
  std::string path;
  int64_t since = 0;
  LONG rc = OnKey(hKey, KEY_NOTIFY, false, [&](Txn& txn, const KeyRow& key) -> DWORD {
    path = key.path;
    since = txn.LastChange();
    return ERROR_SUCCESS;
  });
  if (rc == ERROR_SUCCESS)
    rc = static_cast<LONG>(Notifier::Instance().Arm(hKey, path, bWatchSubtree != FALSE, dwNotifyFilter, wait, since));
  if (!fAsynchronous) {
    if (rc == ERROR_SUCCESS) WaitForSingleObject(wait, INFINITE);
    CloseHandle(wait);
  }
  return rc;
}

namespace qz {

// ---- the registry command's writes and the stored values -----------------------------------------------------

LONG RegCreateKeyByCommand(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult) {
  return OpenPath(hKey, lpSubKey, Walk::kCreateByCommand, {}, samDesired, phkResult, nullptr);
}

LONG RegOpenHeadEndKey(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult) {
  return OpenPath(hKey, lpSubKey, Walk::kHeadEnd, {}, samDesired, phkResult, nullptr);
}

LONG RegOpenStoredKey(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult) {
  return OpenPath(hKey, lpSubKey, Walk::kStored, {}, samDesired, phkResult, nullptr);
}

LONG RegKeyMadeByCommand(HKEY hKey, bool* byCommand) {
  if (!byCommand) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Txn&, const KeyRow& key) -> DWORD {
    *byCommand = key.byCommand;
    return ERROR_SUCCESS;
  });
}

LONG RegListStoredKeys(HKEY hKey, std::vector<RegStoredKey>* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_ENUMERATE_SUB_KEYS, false, [&](Txn& txn, const KeyRow& key) -> DWORD {
    out->clear();
    for (KeyRow& child : txn.Children(key.id)) out->push_back(RegStoredKey{std::move(child.name), child.byCommand});
    return ERROR_SUCCESS;
  });
}

LONG RegCommandMayChange(HKEY hKey, LPCWSTR lpValueName) {
  return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Txn& txn, const KeyRow& key) -> DWORD {
    std::optional<ValueRow> v = txn.Value(key.id, NameOf(lpValueName));
    return !v || CommandMayChange(key, *v) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  });
}

LONG RegSetValueByCommand(HKEY hKey, LPCWSTR lpValueName, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  if (WideLength(lpValueName) > QZ_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_SET_VALUE, true, [&](Txn& txn, const KeyRow& key) -> DWORD {
    std::optional<ValueRow> v = txn.Value(key.id, NameOf(lpValueName));
    if (v && !CommandMayChange(key, *v)) return ERROR_ACCESS_DENIED;
    txn.SetValue(key, NameOf(lpValueName), dwType, lpData, cbData, Origin::kCommandSet);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueByCommand(HKEY hKey, LPCWSTR lpValueName) {
  return OnKey(hKey, KEY_SET_VALUE, true, [&](Txn& txn, const KeyRow& key) -> DWORD {
    std::optional<ValueRow> v = txn.Value(key.id, NameOf(lpValueName));
    if (!v || v->origin == Origin::kCommandDeleted) return ERROR_FILE_NOT_FOUND;
    if (!CommandMayChange(key, *v)) return ERROR_ACCESS_DENIED;
    txn.MarkDeleted(key, v->name);
    return ERROR_SUCCESS;
  });
}

LONG RegQueryStoredValue(HKEY hKey, LPCWSTR lpValueName, RegStoredValue* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Txn& txn, const KeyRow& key) -> DWORD {
    std::optional<ValueRow> v = txn.Value(key.id, NameOf(lpValueName));
    if (!v) return ERROR_FILE_NOT_FOUND;
    *out = Stored(std::move(*v));
    return ERROR_SUCCESS;
  });
}

LONG RegListStoredValues(HKEY hKey, std::vector<RegStoredValue>* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Txn& txn, const KeyRow& key) -> DWORD {
    out->clear();
    for (ValueRow& v : txn.Values(key.id)) out->push_back(Stored(std::move(v)));
    return ERROR_SUCCESS;
  });
}

}  // namespace qz
