// The settings a registry command from the network never writes or deletes: every key and value that the
// site reads as a path, a program or class to start, an account or password, a host, a sender or interface
// list, a connection or a trust anchor. A site confined by these settings stays confined whatever the
// commands' roots are.
//
// The list is not kept here. Each component that reads such a setting declares it once, beside its own
// sources, in a file named protectedsettings.inc: one row {key, value, kind, why} per setting. The build
// gathers every such file of the tree into declaredsettings.inc (transvyn/qzcmd2/CMakeLists.txt), and the
// table below is made of their rows; a reader that declares nothing is found by the command's source test.
//
// Names are compared exactly as the registry compares them (registry/regname.h), one name of the path at a
// time, so no spelling that the store takes for a protected name (another case, "ſ" for "s") passes.
#pragma once

#include "registry/regname.h"

#include <string_view>
#include <vector>

namespace qz::cmd2 {

// What the site reads the setting as.
enum SettingKind {
  kPath,         // a file or directory read, written or deleted, a device opened
  kProgram,      // a program started, or the programs a command may start
  kClass,        // a class made, a library loaded
  kAccount,      // an account or group: who runs, who may call, who may act
  kSecret,       // a password
  kHost,         // a host or address reached, or a server's location
  kSenders,      // who may send commands or files, or which events are heard
  kConnection,   // a data source, a line dialled, a channel or interface listened on, a relay
  kQuery,        // SQL text run on a database
  kTrustAnchor,  // what a peer's certificate must chain to, or whether a login goes in clear
  kRights,       // where the commands themselves may work
};

// One protected place. `key` is a full key path (root name first); in it a name "**" stands for any number
// of names, none too, and a name "*" for any one name. With `value` null the key and everything below it are
// protected; otherwise only the values of the key itself whose names match `value`. In a value pattern (and a
// key name) a leading "*" matches every name that ends with the rest, a trailing "*" every name that begins
// with it.
struct ProtectedSetting {
  const char16_t* key;
  const char16_t* value;  // null: the whole key and everything below it
  SettingKind kind;
  const char16_t* why;    // for operators: what the site reads there
};

// In the rows: the site's own key.
#define QZ_VENTRY_KEY u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"

inline constexpr ProtectedSetting kProtectedSettings[] = {
#include "declaredsettings.inc"
};

#undef QZ_VENTRY_KEY

// The names of a key path; false when one is empty (a leading, doubled or trailing backslash) or "." or "..".
inline bool SplitKey(std::u16string_view path, std::vector<std::u16string_view>* out) {
  out->clear();
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(u'\\', start);
    const std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    out->push_back(part);
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

// One name against one name of a pattern (not "**").
inline bool NameMatches(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*") return true;
  if (pattern.size() > 1 && pattern.front() == u'*') {
    const std::u16string_view tail = pattern.substr(1);
    return name.size() >= tail.size() && qz::RegSameName(name.substr(name.size() - tail.size()), tail);
  }
  if (pattern.size() > 1 && pattern.back() == u'*') {
    return qz::RegNameStartsWith(name, pattern.substr(0, pattern.size() - 1));
  }
  return qz::RegSameName(pattern, name);
}

// Whether the names of `key` match the pattern names exactly (whole = true) or begin with names that match
// it (whole = false: the key lies at or below a key the pattern names).
inline bool PathMatches(const std::vector<std::u16string_view>& pattern, size_t p,
                        const std::vector<std::u16string_view>& key, size_t k, bool whole) {
  if (p == pattern.size()) return !whole || k == key.size();
  if (pattern[p] == u"**") {
    for (size_t next = k; next <= key.size(); ++next) {
      if (PathMatches(pattern, p + 1, key, next, whole)) return true;
    }
    return false;
  }
  return k < key.size() && NameMatches(pattern[p], key[k]) && PathMatches(pattern, p + 1, key, k + 1, whole);
}

inline std::vector<std::u16string_view> PatternNames(const ProtectedSetting& setting) {
  std::vector<std::u16string_view> names;
  std::u16string_view rest(setting.key);
  for (;;) {
    const size_t cut = rest.find(u'\\');
    names.push_back(rest.substr(0, cut));
    if (cut == std::u16string_view::npos) return names;
    rest.remove_prefix(cut + 1);
  }
}

// The key, or everything below it, is protected as a whole.
inline bool KeyProtected(const std::vector<std::u16string_view>& key) {
  for (const ProtectedSetting& setting : kProtectedSettings) {
    if (!setting.value && PathMatches(PatternNames(setting), 0, key, 0, false)) return true;
  }
  return false;
}

// The value of the key is protected (by its own name, or because its key is).
inline bool ValueProtected(const std::vector<std::u16string_view>& key, std::u16string_view value) {
  if (KeyProtected(key)) return true;
  for (const ProtectedSetting& setting : kProtectedSettings) {
    if (setting.value && NameMatches(setting.value, value) && PathMatches(PatternNames(setting), 0, key, 0, true)) {
      return true;
    }
  }
  return false;
}

// Deleting the key would take a protected key with it: the key leads to a protected key, or to the key of a
// protected value, by names the pattern spells out before any "**" (the settings of the channel, the
// remote-call rights, the agent's connections, ...). The registry deletes only keys without sub-keys, so a
// protected key that exists below is never taken; this refuses the attempt itself.
inline bool LeadsToProtectedKey(const std::vector<std::u16string_view>& key) {
  for (const ProtectedSetting& setting : kProtectedSettings) {
    const std::vector<std::u16string_view> pattern = PatternNames(setting);
    if (key.size() >= pattern.size()) continue;
    bool leads = true;
    for (size_t i = 0; i < key.size() && leads; ++i) {
      leads = pattern[i] != u"**" && NameMatches(pattern[i], key[i]);
    }
    if (leads) return true;
  }
  return false;
}

}  // namespace qz::cmd2
