// qzreg: the operators' registry tool. Queries, adds, deletes, exports and imports keys and values of the
// site's registry store, in the spirit of the command-line registry tool operators know, with files in the
// registry-editor text form.
#include "base/paths.h"
#include "base/refusal.h"
#include "base/utf.h"
#include "registry/headend.h"
#include "registry/regfile.h"
#include "registry/regname.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "registry/store.h"

#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: qzreg <command> ...\n"
    "\n"
    "  qzreg query KEY [/v NAME | /ve] [/s]\n"
    "      Lists the values and sub-keys of KEY (with /s, of everything below it), or one value. A value\n"
    "      a registry command from the head end set is listed with \"(set by a registry command)\", one it\n"
    "      deleted with \"(deleted by a registry command)\", a key one made with \"(made by a registry\n"
    "      command)\": the site's components read none of them.\n"
    "  qzreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f] [/create]\n"
    "      Creates KEY (and the keys above it); with /v or /ve, writes a value. TYPE is REG_SZ (the\n"
    "      default), REG_EXPAND_SZ, REG_MULTI_SZ (strings separated by \\0), REG_DWORD, REG_QWORD\n"
    "      (decimal or 0x-prefixed hex), REG_BINARY (hex digits) or REG_NONE. Asks before replacing a\n"
    "      value that exists, unless /f is given.\n"
    "  qzreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "      Deletes KEY with everything below it, or one value (/v, /ve) or every value (/va). Asks\n"
    "      first, unless /f is given.\n"
    "  qzreg export KEY FILE [/y]\n"
    "      Writes KEY and everything below it to FILE (- for standard output) in the registry-editor\n"
    "      text form (keys a registry command made, and values one set or deleted, as comment lines).\n"
    "      An existing FILE is replaced only with /y.\n"
    "  qzreg import FILE [/create]\n"
    "      Applies FILE (- for standard input) as one change; a malformed file changes nothing and its\n"
    "      line is reported.\n"
    "  add, delete and import are the site's own writes: a value they write or delete, and a key they\n"
    "  write into, is the site's again, whatever a registry command did to it. No key or value name\n"
    "  holds a control character. Only root and the service account write the store: an operator of\n"
    "  the site's group queries and exports it, and changes it as root (sudo /opt/ventry/bin/qzreg ...).\n"
    "  qzreg --help | --version\n"
    "\n"
    "  /f  does not ask: without it, add (over an existing value) and delete ask on the terminal, and\n"
    "      refuse when standard input is not a terminal.\n"
    "\n"
    "KEY starts with a root: HKEY_LOCAL_MACHINE (HKLM), HKEY_CLASSES_ROOT (HKCR), HKEY_CURRENT_USER\n"
    "(HKCU), HKEY_USERS (HKU) or HKEY_CURRENT_CONFIG (HKCC). Options may start with / or -.\n"
    "The store is the file named by QZ_REGISTRY (default /var/lib/ventry/store/registry.db). add and\n"
    "import create a missing store when its directory exists, or with /create together with its directories,\n"
    "and say so on standard error; the other commands never create one.\n"
    "\n"
    "Exit status: 0 done, 1 failed or not found (the reason on standard error), 2 bad usage.\n";

int Fail(const std::string& what) {
  std::cerr << "qzreg: " << what << "\n";
  return 1;
}

// Bad usage: nothing was tried.
int Usage(const std::string& what) {
  std::cerr << "qzreg: " << what << " (see qzreg --help)\n";
  return 2;
}

// The command line as given (after the program's name), and whether the command writes the store.
std::vector<std::string> g_arguments;
bool g_writes = false;

// Why the store refused this account, and what to do: an account outside the group the state directory is
// open to joins it; a member's change takes root, on the line that runs this very command as root.
std::string AccessRemedy() {
  const auto barrier = qz::FindBarrier(qz::RegistryStorePath(), R_OK);
  if (barrier && (barrier->directory || !g_writes)) return "; " + qz::BarrierText(*barrier);
  if (g_writes) {
    return "; the store is written only by root and the site's accounts, so this takes root: " +
           qz::AsRootCommand("qzreg", g_arguments);
  }
  return "";
}

// A failed registry call. The store says what went wrong with its file itself, once, on standard error.
int FailCall(const std::string& what, LONG rc) {
  return Fail(what + ": " + qz::RegistryErrorText(rc) + (rc == ERROR_ACCESS_DENIED ? AccessRemedy() : ""));
}

// A store this account cannot reach (a directory on the way refuses it): the cause and the remedy.
bool Unreachable(const std::string& path, int* status) {
  if (errno != EACCES) return false;
  const auto barrier = qz::FindBarrier(path, R_OK);
  *status = Fail("cannot reach the registry store " + path + ": " +
                 (barrier ? qz::BarrierText(*barrier) : std::string(std::strerror(EACCES))));
  return true;
}

// Commands that only read or remove never create a store: a mistyped QZ_REGISTRY is an error.
bool StoreExists(int* status) {
  const std::string path = qz::RegistryStorePath();
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) return true;
  if (Unreachable(path, status)) return false;
  *status = Fail("no registry store at " + path + " (" + std::strerror(errno) + "; QZ_REGISTRY names the store)");
  return false;
}

// Commands that write create a missing store only where it was meant to be: beside an existing directory, or
// anywhere with /create. A mistyped QZ_REGISTRY is an error, not a new empty store; a new store is said.
bool StoreMayBeCreated(bool create, int* status) {
  const std::string path = qz::RegistryStorePath();
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) return true;
  if (Unreachable(path, status)) return false;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (!create && (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    *status = Fail("no registry store at " + path + " and no directory " + directory +
                   " (QZ_REGISTRY names the store; add /create to make it with its directories)");
    return false;
  }
  std::cerr << "qzreg: creating the registry store " << path << "\n";
  return true;
}

// Asks a yes-or-no question on the terminal. Without a terminal on standard input nothing is asked and the
// answer is no, with the reason on standard error.
bool Confirm(const std::string& question, const char* command) {
  if (!isatty(STDIN_FILENO)) {
    Fail(std::string(command) + " asks before it changes anything, and standard input is not a terminal: add /f to " +
         command + " without asking");
    return false;
  }
  std::cerr << question << " (Yes/No) " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) answer.clear();
  for (char& c : answer) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r')) answer.pop_back();
  if (answer == "y" || answer == "yes") return true;
  Fail("nothing was changed");
  return false;
}

struct Options {
  std::vector<std::string> args;  // positional
  std::optional<std::string> value;
  bool defaultValue = false, allValues = false, recursive = false, force = false, overwrite = false, create = false;
  std::string type = "REG_SZ";
  std::optional<std::string> data;
};

bool IsOption(const std::string& a, const char* name) {
  return a.size() > 1 && (a[0] == '/' || a[0] == '-') && strcasecmp(a.c_str() + 1, name) == 0;
}

bool ParseOptions(int argc, char** argv, int first, Options* o, std::string* error) {
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = a + " needs an argument";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (IsOption(a, "v")) {
      if (!next(&v)) return false;
      o->value = v;
    } else if (IsOption(a, "ve")) {
      o->defaultValue = true;
    } else if (IsOption(a, "va")) {
      o->allValues = true;
    } else if (IsOption(a, "s")) {
      o->recursive = true;
    } else if (IsOption(a, "f")) {
      o->force = true;
    } else if (IsOption(a, "create")) {
      o->create = true;
    } else if (IsOption(a, "y")) {
      o->overwrite = true;
    } else if (IsOption(a, "t")) {
      if (!next(&o->type)) return false;
      for (char& c : o->type) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    } else if (IsOption(a, "d")) {
      if (!next(&v)) return false;
      o->data = v;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else {
      o->args.push_back(a);
    }
  }
  if ((o->value ? 1 : 0) + o->defaultValue + o->allValues > 1) {
    *error = "/v, /ve and /va exclude one another";
    return false;
  }
  return true;
}

bool KeyPathValid(const std::string& path) {
  HKEY root = nullptr;
  std::u16string sub;
  return qz::ParseKeyPath(qz::ToUtf16(path), &root, &sub);
}

// The value name the options select (empty for the default value).
std::u16string ValueName(const Options& o) { return o.value ? qz::ToUtf16(*o.value) : std::u16string(); }

// Opens (or with `create`, creates as the site's) the key named by its full path into `key`, whoever made it.
LONG OpenKeyPath(qz::ScopedRegKey& key, const std::string& path, REGSAM sam, bool create) {
  HKEY root = nullptr;
  std::u16string sub;
  if (!qz::ParseKeyPath(qz::ToUtf16(path), &root, &sub)) return ERROR_BAD_PATHNAME;
  return create ? key.Create(root, sub.c_str(), sam) : key.OpenStored(root, sub.c_str(), sam);
}

constexpr const char kMadeByCommand[] = "    (made by a registry command)";

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return "REG_LINK";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return nullptr;
  }
}

std::string Hex(const std::vector<BYTE>& data) {
  std::string s;
  char b[4];
  for (BYTE c : data) {
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

// The data of a value as the query lists it.
std::string Shown(DWORD type, const std::vector<BYTE>& data) {
  auto text = [&](size_t from, size_t to) {
    std::u16string t;
    for (size_t i = from; i + 1 < to; i += 2) t.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return qz::ToUtf8(t);
  };
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
    size_t end = data.size();
    while (end >= 2 && data[end - 2] == 0 && data[end - 1] == 0) end -= 2;
    return text(0, end);
  }
  if (type == REG_MULTI_SZ && data.size() % 2 == 0) {
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      if (data[i] == 0 && data[i + 1] == 0) {
        if (i == start) break;
        if (!out.empty()) out += "\\0";
        out += text(start, i + 1);
        start = i + 2;
      }
    }
    return out;
  }
  if (type == REG_DWORD && data.size() == 4) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<unsigned>(data[3]) << 24));
    return b;
  }
  if (type == REG_QWORD && data.size() == 8) {
    unsigned long long v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", v);
    return b;
  }
  return Hex(data);
}

// One line per value, whatever its name and data hold: control characters are escaped (a head end's data with a
// line break cannot pass for a value of its own, nor an escape act on the terminal).
void PrintValue(const qz::RegStoredValue& v) {
  const std::string name = v.name.empty() ? std::string("(Default)") : qz::RegEscapeControls(qz::ToUtf8(v.name));
  if (v.origin == qz::RegOrigin::kCommandDeleted) {
    std::cout << "    " << name << "    (deleted by a registry command)\n";
    return;
  }
  const char* tn = TypeName(v.type);
  std::string typeText = tn ? tn : "REG_0x" + std::to_string(v.type);
  std::cout << "    " << name << "    " << typeText << "    " << qz::RegEscapeControls(Shown(v.type, v.data))
            << (v.origin == qz::RegOrigin::kCommandSet ? "    (set by a registry command)" : "") << "\n";
}

// Prints the key's path, then its values as stored (whoever wrote them), then a blank line.
LONG PrintKey(HKEY key, const std::string& path) {
  bool byCommand = false;
  LONG rc = qz::RegKeyMadeByCommand(key, &byCommand);
  if (rc != ERROR_SUCCESS) return rc;
  std::cout << path << (byCommand ? kMadeByCommand : "") << "\n";
  std::vector<qz::RegStoredValue> values;
  rc = qz::RegListStoredValues(key, &values);
  if (rc != ERROR_SUCCESS) return rc;
  for (const qz::RegStoredValue& v : values) PrintValue(v);
  std::cout << "\n";
  return ERROR_SUCCESS;
}

// Prints the key and its sub-keys' paths, or with recursive everything below it, depth first, whoever made
// them. The walk keeps one entry per open level on the heap, so a deep tree costs no stack.
LONG QueryKey(HKEY key, const std::string& path, bool recursive) {
  LONG rc = PrintKey(key, path);
  if (rc != ERROR_SUCCESS) return rc;
  struct Level {
    HKEY key;
    std::string path;
    std::unique_ptr<qz::ScopedRegKey> owner;  // null for the caller's key
    std::vector<qz::RegStoredKey> children;
    size_t next = 0;  // the next sub-key to visit
  };
  std::vector<Level> levels;
  levels.push_back(Level{key, path, nullptr});
  rc = qz::RegListStoredKeys(key, &levels.back().children);
  while (rc == ERROR_SUCCESS && !levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.children.size()) {
      levels.pop_back();
      continue;
    }
    const qz::RegStoredKey& name = level.children[level.next++];
    std::string child = level.path + "\\" + qz::RegEscapeControls(qz::ToUtf8(name.name));
    if (!recursive) {
      std::cout << child << (name.byCommand ? kMadeByCommand : "") << "\n";
      continue;
    }
    auto sub = std::make_unique<qz::ScopedRegKey>();
    rc = sub->OpenStored(level.key, name.name.c_str(), KEY_READ);
    if (rc != ERROR_SUCCESS) break;
    HKEY subKey = sub->Get();
    levels.push_back(Level{subKey, child, std::move(sub)});
    rc = PrintKey(subKey, child);
    if (rc == ERROR_SUCCESS) rc = qz::RegListStoredKeys(subKey, &levels.back().children);
  }
  return rc;
}

int Query(const Options& o) {
  if (o.args.size() != 1) return Usage("query takes one KEY");
  if (!KeyPathValid(o.args[0])) return Usage(o.args[0] + ": " + qz::RegistryErrorText(ERROR_BAD_PATHNAME));
  int status = 0;
  if (!StoreExists(&status)) return status;
  qz::ScopedRegKey key;
  LONG rc = OpenKeyPath(key, o.args[0], KEY_READ, false);
  if (rc != ERROR_SUCCESS) return FailCall(o.args[0], rc);
  if (o.value || o.defaultValue) {
    qz::RegStoredValue value;
    rc = qz::RegQueryStoredValue(key.Get(), ValueName(o).c_str(), &value);
    if (rc != ERROR_SUCCESS) return FailCall(o.args[0] + " " + (o.value ? *o.value : "(Default)"), rc);
    std::cout << o.args[0] << "\n";
    PrintValue(value);
    return 0;
  }
  rc = QueryKey(key.Get(), o.args[0], o.recursive);
  return rc == ERROR_SUCCESS ? 0 : FailCall(o.args[0], rc);
}

bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

// Whether the key holds a value of that name (one a registry command set counts; with `deleted`, one it
// deleted too).
bool HasValue(HKEY key, const std::u16string& name, bool deleted = false) {
  qz::RegStoredValue value;
  return qz::RegQueryStoredValue(key, name.c_str(), &value) == ERROR_SUCCESS &&
         (deleted || value.origin != qz::RegOrigin::kCommandDeleted);
}

int Add(const Options& o) {
  if (o.args.size() != 1) return Usage("add takes one KEY");
  if (!KeyPathValid(o.args[0])) return Usage(o.args[0] + ": " + qz::RegistryErrorText(ERROR_BAD_PATHNAME));
  if (!o.value && !o.defaultValue && o.data) return Usage("/d needs /v NAME or /ve");
  if (o.allValues) return Usage("add takes /v NAME or /ve, not /va");
  if (qz::RegNameHasControl(qz::ToUtf16(o.args[0])) || qz::RegNameHasControl(ValueName(o)))
    return Usage("a key or value name cannot hold a control character (tab, line break, ...)");
  // The data is checked before the store is touched: its writer runs once the key is open.
  std::function<LONG(HKEY, const std::u16string&)> write;
  const std::string data = o.data.value_or("");
  const std::string& t = o.type;
  if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
    write = [data, t](HKEY key, const std::u16string& name) {
      return qz::RegWriteString(key, name.c_str(), qz::ToUtf16(data), t == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ);
    };
  } else if (t == "REG_MULTI_SZ") {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (!data.empty()) {
      size_t cut = data.find("\\0", start);
      parts.push_back(qz::ToUtf16(data.substr(start, cut == std::string::npos ? std::string::npos : cut - start)));
      if (cut == std::string::npos) break;
      start = cut + 2;
    }
    for (const auto& p : parts)
      if (p.empty()) return Usage("REG_MULTI_SZ data cannot hold an empty string");
    write = [parts](HKEY key, const std::u16string& name) { return qz::RegWriteMultiString(key, name.c_str(), parts); };
  } else if (t == "REG_DWORD" || t == "REG_QWORD") {
    unsigned long long v = 0;
    const bool dword = t == "REG_DWORD";
    if (!ParseNumber(data, dword ? 0xFFFFFFFFull : ~0ull, &v))
      return Usage("/d must be a " + std::string(dword ? "32" : "64") + "-bit number, decimal or 0x-prefixed hex");
    write = [v, dword](HKEY key, const std::u16string& name) {
      return dword ? qz::RegWriteDword(key, name.c_str(), static_cast<DWORD>(v))
                   : qz::RegWriteQword(key, name.c_str(), v);
    };
  } else if (t == "REG_BINARY" || t == "REG_NONE") {
    if (data.size() % 2) return Usage("/d must be an even number of hex digits");
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < data.size(); i += 2) {
      unsigned v = 0;
      if (!isxdigit(static_cast<unsigned char>(data[i])) || !isxdigit(static_cast<unsigned char>(data[i + 1])) ||
          std::sscanf(data.substr(i, 2).c_str(), "%2x", &v) != 1)
        return Usage("/d must be an even number of hex digits");
      bytes.push_back(static_cast<BYTE>(v));
    }
    const DWORD type = t == "REG_BINARY" ? REG_BINARY : REG_NONE;
    write = [bytes, type](HKEY key, const std::u16string& name) {
      return RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    };
  } else {
    return Usage("unknown type " + t);
  }

  int status = 0;
  if (!StoreMayBeCreated(o.create, &status)) return status;
  qz::ScopedRegKey key;
  LONG rc = OpenKeyPath(key, o.args[0], KEY_ALL_ACCESS, true);
  if (rc != ERROR_SUCCESS) return FailCall(o.args[0], rc);
  if (!o.value && !o.defaultValue) return 0;
  const std::u16string name = ValueName(o);
  const std::string shown = o.value ? *o.value : "(Default)";
  if (!o.force && HasValue(key.Get(), name) &&
      !Confirm("Value " + shown + " exists in " + o.args[0] + ". Overwrite it?", "add"))
    return 1;
  rc = write(key.Get(), name);
  return rc == ERROR_SUCCESS ? 0 : FailCall(o.args[0], rc);
}

int Delete(const Options& o) {
  if (o.args.size() != 1) return Usage("delete takes one KEY");
  HKEY root = nullptr;
  std::u16string sub;
  if (!qz::ParseKeyPath(qz::ToUtf16(o.args[0]), &root, &sub))
    return Usage(o.args[0] + ": " + qz::RegistryErrorText(ERROR_BAD_PATHNAME));
  while (!sub.empty() && sub.back() == u'\\') sub.pop_back();
  const bool whole_key = !o.value && !o.defaultValue && !o.allValues;
  if (whole_key && sub.empty()) return Usage("a hive cannot be deleted");
  int status = 0;
  if (!StoreExists(&status)) return status;
  qz::ScopedRegKey key;
  LONG rc = OpenKeyPath(key, o.args[0], KEY_ALL_ACCESS, false);
  if (rc != ERROR_SUCCESS) return FailCall(o.args[0], rc);
  if (whole_key) {
    if (!o.force &&
        !Confirm("Permanently delete the registry key " + o.args[0] + " and everything below it?", "delete"))
      return 1;
    rc = RegDeleteTreeW(root, sub.c_str());
    return rc == ERROR_SUCCESS ? 0 : FailCall(o.args[0], rc);
  }
  if (o.allValues) {
    std::vector<qz::RegStoredValue> values;
    rc = qz::RegListStoredValues(key.Get(), &values);
    if (rc != ERROR_SUCCESS) return FailCall(o.args[0], rc);
    if (!o.force && !Confirm("Delete every value of " + o.args[0] + "?", "delete")) return 1;
    for (const auto& v : values)
      if ((rc = RegDeleteValueW(key.Get(), v.name.c_str())) != ERROR_SUCCESS) return FailCall(o.args[0], rc);
    return 0;
  }
  const std::u16string name = ValueName(o);
  const std::string shown = o.value ? *o.value : "(Default)";
  if (!HasValue(key.Get(), name, true)) return FailCall(o.args[0] + " " + shown, ERROR_FILE_NOT_FOUND);
  if (!o.force && !Confirm("Delete the registry value " + shown + " of " + o.args[0] + "?", "delete")) return 1;
  rc = RegDeleteValueW(key.Get(), name.c_str());
  return rc == ERROR_SUCCESS ? 0 : FailCall(o.args[0] + " " + shown, rc);
}

// Opens a file named on the command line as a file named by data (no link on the way, never a named pipe),
// walked from "/": drive roots are for names from data, and asking for them would open the registry store
// before qzreg has decided whether it may be made.
template <class Open>
HRESULT WithoutDriveRoots(Open&& open) {
  const qz::DriveRootReader* drives = qz::SetDriveRootReader(nullptr);
  const HRESULT hr = open();
  qz::SetDriveRootReader(drives);
  return hr;
}

int Export(const Options& o) {
  if (o.args.size() != 2) return Usage("export takes KEY and FILE");
  if (!KeyPathValid(o.args[0])) return Usage(o.args[0] + ": " + qz::RegistryErrorText(ERROR_BAD_PATHNAME));
  int status = 0;
  if (!StoreExists(&status)) return status;
  std::string text;
  LONG rc = qz::ExportRegText(qz::ToUtf16(o.args[0]), &text);
  if (rc != ERROR_SUCCESS) return FailCall(o.args[0], rc);
  if (o.args[1] == "-") {
    std::cout << text << std::flush;
    return std::cout ? 0 : Fail(std::string("cannot write standard output: ") + std::strerror(errno));
  }
  if (!o.overwrite) {
    struct stat st{};
    if (stat(o.args[1].c_str(), &st) == 0) return Fail(o.args[1] + " exists; add /y to overwrite it");
  }
  // Never written through a link or into a named pipe (standard output is "-").
  int fd = -1;
  std::u16string why;
  const HRESULT opened = WithoutDriveRoots(
      [&] { return qz::OpenNamedFile(o.args[1], O_WRONLY | O_CREAT | O_TRUNC, 0666, &fd, &why); });
  if (FAILED(opened)) return Fail("cannot write " + o.args[1] + ": " + qz::ToUtf8(why));
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(fd);
      return Fail("cannot write " + o.args[1] + ": " + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return Fail("cannot write " + o.args[1] + ": " + std::strerror(errno));
  return 0;
}

int Import(const Options& o) {
  if (o.args.size() != 1) return Usage("import takes one FILE");
  std::stringstream buf;
  const bool from_stdin = o.args[0] == "-";
  const std::string shown = from_stdin ? "standard input" : o.args[0];
  if (from_stdin) {
    buf << std::cin.rdbuf();
  } else {
    // Never read through a link or from a named pipe (standard input is "-").
    std::string content;
    std::u16string why;
    if (FAILED(WithoutDriveRoots([&] { return qz::ReadNamedFile(o.args[0], &content, &why); })))
      return Fail("cannot read " + o.args[0] + ": " + qz::ToUtf8(why));
    buf << content;
  }
  int status = 0;
  if (!StoreMayBeCreated(o.create, &status)) return status;
  qz::RegTextError err;
  LONG rc = qz::ImportRegText(buf.str(), &err);
  if (rc == ERROR_SUCCESS) return 0;
  if (err.line > 0) return Fail(shown + ":" + std::to_string(err.line) + ": " + err.message + "; nothing was changed");
  return FailCall(shown + ": nothing was changed", rc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string command = argv[1];
  if (command == "--version") {
    std::cout << "qzreg " << QZ_VERSION_TEXT << "\n";
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "/?" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, 2, &o, &error)) return Usage(error);
  for (char& c : command) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  g_arguments.assign(argv + 1, argv + argc);
  g_writes = command == "add" || command == "delete" || command == "import";
  if (command == "query") return Query(o);
  if (command == "add") return Add(o);
  if (command == "delete") return Delete(o);
  if (command == "export") return Export(o);
  if (command == "import") return Import(o);
  return Usage("unknown command " + std::string(argv[1]));
}
