// The settings a registry command from the network never writes or deletes, in one list: every key and value
// that the site reads as a path, a program or class to start, an account or password, a sender or interface
// list, or a connection. A site confined by these settings stays confined whatever the commands' roots are.
//
// Names are compared exactly as the registry compares them (registry/regname.h), one name of the path at a
// time, so no spelling that the store takes for a protected name (another case, "ſ" for "s") passes.
#pragma once

#include "registry/regname.h"

#include <string_view>
#include <vector>

namespace qzcmd2 {

// One protected place. `key` is a full key path (root name first); in it a name "**" stands for any number
// of names, none too. With `value` null the key and everything below it are protected; otherwise only the
// values of the key itself whose names match `value`. In a value pattern (and a key name) a leading "*"
// matches every name that ends with the rest, a trailing "*" every name that begins with it.
struct ProtectedSetting {
  const char16_t* key;
  const char16_t* value;  // null: the whole key and everything below it
  const char16_t* why;    // for operators: what the site reads there
};

#define QZ_VENTRY_KEY u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"

inline constexpr ProtectedSetting kProtectedSettings[] = {
    // Whole keys.
    {QZ_VENTRY_KEY u"\\Transvyn\\CmdRx", nullptr,
     u"the command channel: programs it may run, senders, interfaces, the commands' roots, the zone file"},
    {QZ_VENTRY_KEY u"\\Transvyn\\FileRx", nullptr, u"the file receivers: inbound directory, senders, interfaces"},
    {QZ_VENTRY_KEY u"\\Transvyn\\Catchbay\\PreviousAddresses", nullptr,
     u"the channels the receive service joins again at its start"},
    {QZ_VENTRY_KEY u"\\Remote Calls", nullptr, u"the service account and group allowed to call the services"},
    {QZ_VENTRY_KEY u"\\Path Mapping", nullptr, u"the directory of each drive letter, which confines every path"},
    {QZ_VENTRY_KEY u"\\Global\\Services", nullptr, u"the account and options each service runs with"},
    {QZ_VENTRY_KEY u"\\**\\Database", nullptr, u"database connections: data source, user, password"},
    {QZ_VENTRY_KEY u"\\**\\Logger", nullptr, u"log sinks: the classes made, their files and data sources"},
    {u"HKEY_CLASSES_ROOT", nullptr,
     u"class registrations: libraries loaded, local-server programs, services started for a class"},
    {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC", nullptr, u"data sources: driver and database file"},
    {u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services", nullptr,
     u"installed services: program, account, unit file"},
    // Values, wherever the site's settings keep them.
    {QZ_VENTRY_KEY u"\\**", u"*CLSID", u"the class of an object made at start (services, devices, sinks, parsers)"},
    {QZ_VENTRY_KEY u"\\**", u"MemStatFile", u"a file written over at every start"},
    {QZ_VENTRY_KEY u"\\**", u"Splash", u"a picture file read at start"},
    {QZ_VENTRY_KEY u"\\**", u"Stock*", u"picture files of the green room"},
    {QZ_VENTRY_KEY u"\\**", u"Inbound", u"where received files are written"},
    {QZ_VENTRY_KEY u"\\**", u"ZoneFile", u"the file a time-zone command writes"},
    {QZ_VENTRY_KEY u"\\**", u"ExecAllow", u"programs an exec command may run"},
    {QZ_VENTRY_KEY u"\\**", u"GrandSlam*", u"programs run around a large clock change"},
    {QZ_VENTRY_KEY u"\\**", u"AllowedSenders", u"who may send commands and files"},
    {QZ_VENTRY_KEY u"\\**", u"Interfaces", u"where commands and files are taken from"},
    {QZ_VENTRY_KEY u"\\**", u"RegistryCommandRoots", u"where registry commands may write"},
    {QZ_VENTRY_KEY u"\\**", u"*ChannelAddress", u"the group the command and emergency channels listen on"},
    {QZ_VENTRY_KEY u"\\**", u"*ChannelPort", u"the port the command and emergency channels listen on"},
    {QZ_VENTRY_KEY u"\\**", u"Relay Name", u"the data relay an automation channel reads"},
    {QZ_VENTRY_KEY u"\\**", u"RelayName", u"the data relay a log sink writes to"},
    {QZ_VENTRY_KEY u"\\**", u"*DSN", u"a database data source"},
    {QZ_VENTRY_KEY u"\\**", u"Database", u"a database name or file"},
    {QZ_VENTRY_KEY u"\\**", u"ConnectionString", u"a database connection"},
    {QZ_VENTRY_KEY u"\\**", u"UID", u"a database user"},
    {QZ_VENTRY_KEY u"\\**", u"UserId", u"a database user"},
    // Credentials never move through a command, wherever they are kept.
    {u"**", u"*PWD", u"a password"},
    {u"**", u"*Password", u"a password"},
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

// Deleting the key would take a protected key with it: the key leads to a protected key named without
// wildcards (the settings of the channel, the remote-call rights, ...). The registry deletes only keys
// without sub-keys, so a protected key that exists below is never taken; this refuses the attempt itself.
inline bool LeadsToProtectedKey(const std::vector<std::u16string_view>& key) {
  for (const ProtectedSetting& setting : kProtectedSettings) {
    if (setting.value) continue;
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

}  // namespace qzcmd2
