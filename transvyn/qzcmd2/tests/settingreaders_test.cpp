// Every deliverable's registry reads against the declared settings: each string value a deliverable reads
// by a literal name (through the registry readers, the framework's reader or a reader helper of its own)
// whose name says it is a path, file, program, class, account, host, sender list, device or connection must
// be covered by a declaration in some protectedsettings.inc, or be read under a key declared whole (the few
// listed below, each checked against the declarations). A component that starts reading such a setting
// without declaring it fails here, naming the file and the value.
#include "qzcmd2/protectedsettings.h"
#include "registry/headend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Words of a value name that say what it is read as.
const std::set<std::string> kTellingWords = {
    "path",    "pathname", "file",    "files",    "filename", "dir",     "directory", "folder",  "root",
    "roots",   "host",     "hosts",   "server",   "address",  "url",     "user",      "users",   "username",
    "userid",  "uid",      "account", "owner",    "group",    "program", "command",   "exec",    "script",
    "library", "driver",   "device",  "devices",  "sender",   "senders", "interfaces", "clsid",  "dsn",
    "database", "pwd",     "password", "relay",   "service",  "ca",      "cert",      "allow",  "allowed",
    "sql",
};

// Values read under a key that is declared as a whole: the value name and the declared key.
struct WholeKeyRead {
  const char* value;
  const char16_t* key;
};
#define QZ_VENTRY_KEY u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"
const WholeKeyRead kWholeKeyReads[] = {
    {"ServiceAccount", QZ_VENTRY_KEY u"\\Remote Calls"},
    {"ServiceGroup", QZ_VENTRY_KEY u"\\Remote Calls"},
    {"LocalService", u"HKEY_CLASSES_ROOT"},                      // an AppID's service
    {"ImagePath", u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services"},
    {"UnitFile", u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services"},
    {"Library", u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services"},  // a service's counters
    {"Driver", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC"},
    {"Address", QZ_VENTRY_KEY u"\\Transvyn\\Catchbay\\PreviousAddresses"},
    {"Devices", QZ_VENTRY_KEY u"\\Platform\\RAS"},
    {"User", QZ_VENTRY_KEY u"\\Platform\\RAS"},
};
#undef QZ_VENTRY_KEY

// The words of a value name: split at spaces, punctuation and where the case goes from lower to upper
// ("MemStatFile": mem, stat, file; "IODeviceName": io, device, name), lower case.
std::vector<std::string> Words(const std::string& name) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      flush();
      continue;
    }
    const bool upper = std::isupper(static_cast<unsigned char>(c));
    const bool after_lower = i > 0 && std::islower(static_cast<unsigned char>(name[i - 1]));
    const bool before_lower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1])) &&
                              i > 0 && std::isupper(static_cast<unsigned char>(name[i - 1]));
    if (upper && (after_lower || before_lower)) flush();
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  flush();
  return words;
}

bool Telling(const std::string& name) {
  for (const std::string& word : Words(name)) {
    if (kTellingWords.count(word)) return true;
  }
  return false;
}

// The text with // comments blanked out (a literal holding "//" is rare in these files and only hides text).
std::string WithoutComments(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t cut = line.find("//");
    if (cut != std::string::npos && line.find("u\"") > cut) line.erase(cut);
    out += line + "\n";
  }
  return out;
}

// The arguments of the call whose "(" is at `open`, split at top-level commas; empty when it is not closed.
std::vector<std::string> Arguments(const std::string& text, size_t open) {
  std::vector<std::string> args(1);
  int depth = 0;
  bool quoted = false;
  for (size_t i = open + 1; i < text.size() && i < open + 600; ++i) {
    const char c = text[i];
    if (quoted) {
      args.back() += c;
      if (c == '\\' && i + 1 < text.size()) {
        args.back() += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') {
      if (depth == 0) return args;
      --depth;
    }
    if (c == ',' && depth == 0) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  return {};
}

// The name of a u"..." literal argument without backslashes (a value name), or empty.
std::string LiteralName(std::string arg) {
  const size_t start = arg.find_first_not_of(" \t\n");
  if (start == std::string::npos) return {};
  arg = arg.substr(start);
  while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\n' || arg.back() == '\t')) arg.pop_back();
  if (arg.size() < 3 || arg.rfind("u\"", 0) != 0 || arg.back() != '"') return {};
  const std::string name = arg.substr(2, arg.size() - 3);
  if (name.empty() || name.find('\\') != std::string::npos || name.find('"') != std::string::npos) return {};
  return name;
}

struct Read {
  std::string file, value;
};

// Whether the file defines a helper of that name (a lambda or a function) whose body reads the registry: a
// helper of the same name over a recordset's columns is not a registry read.
bool HelperReadsTheRegistry(const std::string& text, const std::string& helper) {
  static const char* const kRegistryReads[] = {"RegReadString", "RegReadMultiString", "QueryStringFromRegistry",
                                               "RegReadRaw", "RegQueryValueExW", "RegGetValueW"};
  for (size_t at = text.find(helper); at != std::string::npos; at = text.find(helper, at + 1)) {
    const size_t body = text.find('{', at);
    if (body == std::string::npos || body - at > 200) continue;
    const std::string head = text.substr(at + helper.size(), body - at - helper.size());
    // A definition: "helper = [&](...) {" or "... helper(...) {", not a call followed by a block.
    if (head.find(';') != std::string::npos) continue;
    const std::string definition = text.substr(body, 400);
    for (const char* read : kRegistryReads) {
      if (definition.find(read) != std::string::npos) return true;
    }
  }
  return false;
}

// Every string value read by a literal name in the deliverables' sources (their tests left out).
// Each source file of the deliverables (their tests left out), by its path from the top of the tree, with its
// // comments blanked out.
void ForEachSource(const std::function<void(const std::string& file, const std::string& text)>& visit) {
  const fs::path root(QZ_SOURCE_TOP);
  for (const char* layer : {"platform", "common", "halvora", "transvyn", "glowpin", "lwmonitor", "tools", "db"}) {
    if (!fs::exists(root / layer)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / layer)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      // A family's own test support (halvora/testing/) is test code as much as its tests/ folders.
      const fs::path relative = path.lexically_relative(root);
      bool test_code = std::distance(relative.begin(), relative.end()) > 2 && *std::next(relative.begin()) == "testing";
      for (const fs::path& part : relative) test_code |= part == "tests" || part == "fuzz";
      if (test_code) continue;
      std::ifstream in(path);
      std::stringstream buffer;
      buffer << in.rdbuf();
      visit(path.lexically_relative(root).string(), WithoutComments(buffer.str()));
    }
  }
}

// The arguments of every call of `function` in the text.
std::vector<std::vector<std::string>> CallsOf(const std::string& text, const std::string& function) {
  std::vector<std::vector<std::string>> calls;
  for (size_t at = text.find(function); at != std::string::npos; at = text.find(function, at + 1)) {
    const bool starts = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
    size_t open = at + function.size();
    while (open < text.size() && text[open] == ' ') ++open;
    if (!starts || open >= text.size() || text[open] != '(') continue;
    calls.push_back(Arguments(text, open));
  }
  return calls;
}

// Every string value read by a literal name in the deliverables' sources.
std::vector<Read> StringReads() {
  struct Reader {
    const char* name;
    size_t value_arg;  // which argument names the value
    bool helper;       // a component's own helper (a lambda over an open key): only where a key is opened
  } const readers[] = {
      {"RegReadString", 1, false}, {"RegReadMultiString", 1, false}, {"QueryStringFromRegistry", 3, false},
      {"RegReadRaw", 1, false},    {"RegQueryValueExW", 1, false},   {"RegGetValueW", 2, false},
      {"RegReadHeadEndString", 1, false},
      {"read", 0, true},           {"text", 0, true},                {"read_text", 0, true},
      {"read_string", 0, true},    {"readString", 0, true},          {"readText", 0, true},
      {"ReadSetting", 3, true},
  };
  std::vector<Read> reads;
  ForEachSource([&](const std::string& file, const std::string& text) {
    const bool opens_keys = text.find("ScopedRegKey") != std::string::npos;
    for (const Reader& reader : readers) {
      if (reader.helper && !(opens_keys && HelperReadsTheRegistry(text, reader.name))) continue;
      for (const std::vector<std::string>& args : CallsOf(text, reader.name)) {
        if (args.size() <= reader.value_arg) continue;
        const std::string value = LiteralName(args[reader.value_arg]);
        if (!value.empty()) reads.push_back({file, value});
      }
    }
  });
  return reads;
}

bool Declared(const std::string& value) {
  const std::u16string wide(value.begin(), value.end());
  for (const qz::cmd2::ProtectedSetting& setting : qz::cmd2::kProtectedSettings) {
    if (setting.value && qz::cmd2::NameMatches(setting.value, wide)) return true;
  }
  for (const WholeKeyRead& read : kWholeKeyReads) {
    if (!qz::RegSameName(std::u16string(read.value, read.value + std::char_traits<char>::length(read.value)), wide)) {
      continue;
    }
    for (const qz::cmd2::ProtectedSetting& setting : qz::cmd2::kProtectedSettings) {
      if (!setting.value && std::u16string_view(setting.key) == read.key) return true;
    }
  }
  return false;
}

TEST(SettingReaders, EveryTellingReadIsDeclared) {
  const std::vector<Read> reads = StringReads();
  // The scan sees the readers it is meant to walk: the path mapper's drive roots are read by a name held in a
  // variable, so these stand for the rest (the FTP client, the serial port, the agent, the exec command).
  std::set<std::string> seen;
  for (const Read& read : reads) seen.insert(read.value);
  for (const char* known : {"FTP CA File", "Plain FTP Hosts", "Device Name", "Backhaul Local Path", "ExecAllow",
                            "ShipItUsers", "ServiceAccount", "SQL_String", "CleanupFillPath", "Mpeg Test File",
                            "ComPortSource"}) {
    EXPECT_TRUE(seen.count(known)) << "the scan no longer finds the read of " << known;
  }
  for (const Read& read : reads) {
    if (!Telling(read.value)) continue;
    EXPECT_TRUE(Declared(read.value)) << read.file << " reads \"" << read.value
                                      << "\" as a path, program, account, host or connection, and no "
                                         "protectedsettings.inc declares it";
  }
}

TEST(SettingReaders, TellingNamesAndDeclarations) {
  struct Row {
    const char* name;
    bool telling, declared;
  } rows[] = {
      {"Backhaul Local Path", true, true}, {"MemStatFile", true, true}, {"IODeviceName", true, true},
      {"PATHNAME", true, true},            {"ShipItUsers", true, true}, {"Plain FTP Hosts", true, true},
      {"Spool Directory", true, false},    {"Upload Server", true, false}, {"Baud", false, false},
      {"Dialups Per Day", false, false},   {"Parity", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Telling(row.name), row.telling);
    EXPECT_EQ(Declared(row.name), row.declared);
  }
  // A value read under a key declared whole counts only while that key is declared.
  for (const WholeKeyRead& read : kWholeKeyReads) {
    bool found = false;
    for (const qz::cmd2::ProtectedSetting& setting : qz::cmd2::kProtectedSettings) {
      found |= !setting.value && std::u16string_view(setting.key) == read.key;
    }
    EXPECT_TRUE(found) << read.value;
  }
}

// The reads that may take a value from the head end, with their kinds: exactly the rows of the platform's
// list, each plain data and no declared or telling setting; every head-end read in the sources names a row by
// its literal value name. No component reads a setting from the head end today.
TEST(SettingReaders, HeadEndReadsAreListedPlainData) {
  struct Listed {
    const char16_t* key;
    const char16_t* value;
    qz::HeadEndKind kind;
  };
  const std::vector<Listed> kListed = {};
  const std::span<const qz::HeadEndSetting> rows = qz::HeadEndSettings();
  ASSERT_EQ(rows.size(), kListed.size());
  std::set<std::string> names;
  for (size_t i = 0; i < rows.size(); ++i) {
    const qz::HeadEndSetting& row = rows[i];
    const std::string value(row.value, row.value + std::char_traits<char16_t>::length(row.value));
    SCOPED_TRACE(value);
    EXPECT_EQ(std::u16string_view(row.key), kListed[i].key);
    EXPECT_EQ(std::u16string_view(row.value), kListed[i].value);
    EXPECT_EQ(row.kind, kListed[i].kind);
    EXPECT_TRUE(row.why && *row.why);
    EXPECT_FALSE(Telling(value)) << "a head-end setting's name says it is more than plain data";
    std::vector<std::u16string_view> parts;
    ASSERT_TRUE(qz::cmd2::SplitKey(row.key, &parts));
    EXPECT_FALSE(qz::cmd2::ValueProtected(parts, row.value)) << "a declared setting is never the head end's";
    names.insert(value);
  }
  ForEachSource([&](const std::string& file, const std::string& text) {
    if (file.rfind("platform/registry/", 0) == 0) return;  // where the reads are defined
    for (const char* read : {"RegReadHeadEndDword", "RegReadHeadEndString"}) {
      for (const std::vector<std::string>& args : CallsOf(text, read)) {
        const std::string value = args.size() > 1 ? LiteralName(args[1]) : "";
        EXPECT_TRUE(!value.empty() && names.count(value))
            << file << ": a head-end read of \"" << value << "\" that the list does not name (by a literal)";
      }
    }
  });
}

// Only the registry command writes as the head end, and it writes no other way; only it and the operators'
// tool look at what is stored past the components' reads.
TEST(SettingReaders, OnlyTheRegistryCommandWritesAsTheHeadEnd) {
  const std::string command = "transvyn/qzcmd2/src/coqzregistrycmd.cpp";
  bool command_seen = false;
  ForEachSource([&](const std::string& file, const std::string& text) {
    if (file.rfind("platform/registry/", 0) == 0) return;
    command_seen |= file == command;
    for (const char* write : {"RegSetValueByCommand", "RegDeleteValueByCommand", "RegDeleteKeyByCommand",
                              "RegCreateKeyByCommand", "CreateByCommand"}) {
      if (!CallsOf(text, write).empty()) {
        EXPECT_EQ(file, command) << write;
      }
    }
    for (const char* view : {"RegQueryStoredValue", "RegListStoredValues", "RegOpenStoredKey", "OpenStored",
                             "RegListStoredKeys", "RegKeyMadeByCommand"}) {
      if (!CallsOf(text, view).empty()) {
        EXPECT_TRUE(file == command || file.rfind("tools/qzreg/", 0) == 0) << file << " calls " << view;
      }
    }
    if (file != command) return;
    for (const char* plain : {"RegSetValueExW", "RegDeleteValueW", "RegDeleteKeyW", "RegDeleteTreeW", "RegWriteDword",
                              "RegWriteQword", "RegWriteString", "RegWriteMultiString", "RegCreateKeyExW", "Create"}) {
      EXPECT_TRUE(CallsOf(text, plain).empty()) << "the registry command calls " << plain;
    }
  });
  EXPECT_TRUE(command_seen);
}

}  // namespace
