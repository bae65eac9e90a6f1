// No deliverable outside the platform layer opens a file by its name itself: every such open goes through
// qz::OpenDataFile (or OpenDataFileAt, OpenNamedFile, ReadNamedFile, or a component's wrapper of them), which
// follows no link and is never held by a named pipe. The scan reads the production sources of every layer
// above the platform (not their tests, fuzzers or ThreadSanitizer programs) and fails naming the file, the line
// and the call of each open(2)-family call, fopen/freopen, and file stream constructed or opened with a name.
// A directory opened with O_DIRECTORY holds no file's content and cannot block, so it is not counted; the few
// constant system names are listed below, each with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Constant names of the system a deliverable opens itself: the file, the literal name, why it may.
struct ConstantOpen {
  const char* file;
  const char* name;
  const char* why;
};
const ConstantOpen kConstantOpens[] = {
    {"common/qzhousekeeper/src/qzprocessmemory.cpp", "/proc/self/status",
     "the process's own status, made by the kernel: no account can put another file there"},
};

// Sources that are built but are no deliverable, and why.
struct NotDelivered {
  const char* path;  // a file or a directory, from the top of the tree
  const char* why;
};
const NotDelivered kNotDelivered[] = {
    {"transvyn/catchbay/headend", "qzheadend, the head end for trying a site: a test program, never installed"},
    {"common/qzservicehost/deploy/qzunitfile.cpp", "writes the unit files into the install tree at build time"},
};

// The layers whose sources are scanned: all but the platform.
const char* const kLayers[] = {"common", "halvora", "transvyn", "glowpin", "lwmonitor", "tools", "db", "idl"};

// The text with comments and the contents of string and character literals blanked (same length, lines kept),
// so that positions in it are positions in the text.
std::string CodeOnly(const std::string& text) {
  std::string out = text;
  enum { kCode, kLine, kBlock, kString, kChar, kRaw } state = kCode;
  std::string raw_end;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '/' && next == '/') {
          state = kLine;
          out[i] = ' ';
        } else if (c == '/' && next == '*') {
          state = kBlock;
          out[i] = out[i + 1] = ' ';
          ++i;
        } else if (c == 'R' && next == '"' && (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                                        text[i - 1] == '_') ||
                                               text[i - 1] == 'u' || text[i - 1] == 'L' || text[i - 1] == '8')) {
          const size_t open = text.find('(', i + 2);
          if (open == std::string::npos) break;
          raw_end = ")" + text.substr(i + 2, open - i - 2) + "\"";
          state = kRaw;
          i = open;
        } else if (c == '"') {
          state = kString;
        } else if (c == '\'') {
          state = kChar;
        }
        break;
      case kLine:
        if (c == '\n') {
          state = kCode;
        } else {
          out[i] = ' ';
        }
        break;
      case kBlock:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
      case kString:
      case kChar:
        if (c == '\\') {
          out[i] = ' ';
          if (i + 1 < text.size() && text[i + 1] != '\n') out[++i] = ' ';
        } else if ((state == kString && c == '"') || (state == kChar && c == '\'')) {
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
      case kRaw:
        if (text.compare(i, raw_end.size(), raw_end) == 0) {
          i += raw_end.size() - 1;
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
    }
  }
  return out;
}

bool IdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The arguments of the call whose "(" (or "{") is at `open` in code, split at top-level commas, as positions
// [begin, end) into code; empty when it is not closed.
std::vector<std::pair<size_t, size_t>> Arguments(const std::string& code, size_t open) {
  std::vector<std::pair<size_t, size_t>> args;
  size_t begin = open + 1;
  int depth = 0;
  for (size_t i = open + 1; i < code.size() && i < open + 2000; ++i) {
    const char c = code[i];
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') {
      if (depth == 0) {
        if (code.find_first_not_of(" \t\n", begin) < i) args.emplace_back(begin, i);
        return args;
      }
      --depth;
    }
    if (c == ',' && depth == 0) {
      args.emplace_back(begin, i);
      begin = i + 1;
    }
  }
  return {};
}

struct Hit {
  size_t line;
  std::string call;     // the callee as written
  std::string literal;  // the first argument when it is one string literal, else empty
};

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\n");
  if (begin == std::string::npos) return {};
  const size_t end = text.find_last_not_of(" \t\n");
  return text.substr(begin, end - begin + 1);
}

// The opens by name in one source text.
std::vector<Hit> OpensByName(const std::string& text) {
  const std::string code = CodeOnly(text);
  std::vector<Hit> hits;
  auto line_of = [&](size_t at) { return static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1; };
  auto literal_of = [&](const std::pair<size_t, size_t>& arg) {
    const std::string written = Trimmed(text.substr(arg.first, arg.second - arg.first));
    if (written.size() >= 2 && written.front() == '"' && written.back() == '"' &&
        written.find('"', 1) == written.size() - 1)
      return written.substr(1, written.size() - 2);
    return std::string();
  };

  // The C calls, with the fewest arguments each takes (a call with fewer is some other function of that name).
  struct Call {
    const char* name;
    size_t min_args;
  } const calls[] = {{"open", 2},    {"open64", 2},  {"openat", 3},   {"openat64", 3}, {"openat2", 3},
                     {"creat", 2},   {"creat64", 2}, {"fopen", 2},    {"fopen64", 2},  {"freopen", 3},
                     {"freopen64", 3}};
  for (const Call& call : calls) {
    const std::string name = call.name;
    for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
      if (at > 0 && IdentifierChar(code[at - 1])) continue;
      if (at + name.size() < code.size() && IdentifierChar(code[at + name.size()])) continue;
      // A member of some object (x.open, x->open) is another function; ::open and std::fopen are the C calls.
      size_t before = at;
      while (before > 0 && code[before - 1] == ' ') --before;
      if (before > 0 && (code[before - 1] == '.' || (before > 1 && code.compare(before - 2, 2, "->") == 0))) continue;
      size_t paren = at + name.size();
      while (paren < code.size() && code[paren] == ' ') ++paren;
      if (paren >= code.size() || code[paren] != '(') continue;
      const auto args = Arguments(code, paren);
      if (args.size() < call.min_args) continue;
      bool directory = false;
      for (const auto& arg : args) directory |= code.substr(arg.first, arg.second - arg.first).find("O_DIRECTORY") != std::string::npos;
      if (directory) continue;
      const size_t name_arg = (name.rfind("openat", 0) == 0) ? 1 : 0;
      hits.push_back({line_of(at), name, literal_of(args[name_arg])});
    }
  }

  // File streams: constructed with arguments (a name), or opened.
  for (const std::string stream : {"fstream", "filebuf"}) {
    for (size_t at = code.find(stream); at != std::string::npos; at = code.find(stream, at + 1)) {
      if (at + stream.size() < code.size() && IdentifierChar(code[at + stream.size()])) continue;
      size_t start = at;
      while (start > 0 && IdentifierChar(code[start - 1])) --start;
      const std::string type = code.substr(start, at + stream.size() - start);
      if (type != "fstream" && type != "ifstream" && type != "ofstream" && type != "wfstream" && type != "wifstream" &&
          type != "wofstream" && type != "basic_fstream" && type != "basic_ifstream" && type != "basic_ofstream" &&
          type != "filebuf" && type != "wfilebuf" && type != "basic_filebuf")
        continue;
      size_t i = at + stream.size();
      if (i < code.size() && code[i] == '<') {  // basic_ifstream<char>
        int depth = 0;
        for (; i < code.size(); ++i) {
          if (code[i] == '<') ++depth;
          if (code[i] == '>' && --depth == 0) {
            ++i;
            break;
          }
        }
      }
      while (i < code.size() && (code[i] == ' ' || code[i] == '\n')) ++i;
      if (i < code.size() && IdentifierChar(code[i])) {  // the variable's name
        while (i < code.size() && IdentifierChar(code[i])) ++i;
        while (i < code.size() && code[i] == ' ') ++i;
      }
      if (i >= code.size() || (code[i] != '(' && code[i] != '{')) continue;
      const auto args = Arguments(code, i);
      if (args.empty()) continue;
      hits.push_back({line_of(at), type, literal_of(args[0])});
    }
  }
  // A stream's (or file buffer's) open by name: any member open with arguments.
  for (const std::string member : {".open", "->open"}) {
    for (size_t at = code.find(member); at != std::string::npos; at = code.find(member, at + 1)) {
      size_t paren = at + member.size();
      if (paren < code.size() && IdentifierChar(code[paren])) continue;
      while (paren < code.size() && code[paren] == ' ') ++paren;
      if (paren >= code.size() || code[paren] != '(') continue;
      const auto args = Arguments(code, paren);
      if (args.empty()) continue;
      hits.push_back({line_of(at), member.substr(member.size() - 4), literal_of(args[0])});
    }
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.line < b.line; });
  return hits;
}

bool Constant(const std::string& file, const Hit& hit) {
  for (const ConstantOpen& allowed : kConstantOpens) {
    if (file == allowed.file && hit.literal == allowed.name) return true;
  }
  return false;
}

bool Delivered(const std::string& relative) {
  for (const NotDelivered& entry : kNotDelivered) {
    const std::string path = entry.path;
    if (relative == path || relative.rfind(path + "/", 0) == 0) return false;
  }
  return true;
}

// Every production source above the platform, relative to the top of the tree.
std::vector<std::string> ProductionSources() {
  std::vector<std::string> files;
  const fs::path root(QZ_SOURCE_TOP);
  for (const char* layer : kLayers) {
    if (!fs::exists(root / layer)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / layer)) {
      const fs::path& path = entry.path();
      const std::string ext = path.extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".hpp" && ext != ".c"))
        continue;
      const fs::path relative = path.lexically_relative(root);
      // A family's own test support (halvora/testing/) is test code as much as its tests/ folders.
      bool test_code = std::distance(relative.begin(), relative.end()) > 2 && *std::next(relative.begin()) == "testing";
      for (const fs::path& part : relative) test_code |= part == "tests" || part == "fuzz" || part == "tsan";
      if (test_code || !Delivered(relative.string())) continue;
      files.push_back(relative.string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadSource(const std::string& relative) {
  std::ifstream in(fs::path(QZ_SOURCE_TOP) / relative, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(DataOpens, NoDeliverableOpensAFileByNameItself) {
  const std::vector<std::string> files = ProductionSources();
  // The scan reaches the layers it is meant to: the receive service, the agent and the operator tools.
  for (const char* known : {"transvyn/catchbay/src/coqzcatchbay.cpp", "glowpin/glowpinagent/src/agentupload.cpp",
                            "tools/qzreg/qzreg.cpp"}) {
    EXPECT_TRUE(std::count(files.begin(), files.end(), known)) << "the scan no longer reads " << known;
  }
  std::set<std::string> constants_used;
  for (const std::string& file : files) {
    for (const Hit& hit : OpensByName(ReadSource(file))) {
      if (Constant(file, hit)) {
        constants_used.insert(file + " " + hit.literal);
        continue;
      }
      ADD_FAILURE() << file << ":" << hit.line << " opens a file by name with " << hit.call
                    << ": open it through qz::OpenDataFile (base/paths.h) or a wrapper of it";
    }
  }
  // Each listed constant is still opened where it is listed; a row nobody needs goes.
  for (const ConstantOpen& allowed : kConstantOpens) {
    EXPECT_TRUE(constants_used.count(std::string(allowed.file) + " " + allowed.name))
        << allowed.file << " no longer opens " << allowed.name << "; remove its row";
  }
  for (const NotDelivered& entry : kNotDelivered) {
    EXPECT_TRUE(fs::exists(fs::path(QZ_SOURCE_TOP) / entry.path)) << entry.path << " is gone; remove its row";
  }
}

// What the scan counts as an open by name, and what not.
TEST(DataOpens, TheScanKnowsTheWaysToOpenAName) {
  struct Row {
    const char* what;
    const char* code;
    std::vector<std::string> calls;  // the hits, in order
  } rows[] = {
      {"open(2)", "int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);", {"open"}},
      {"the global open", "int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0640);", {"open"}},
      {"open over two lines", "int fd = open(\n    path.c_str(),\n    O_RDONLY);", {"open"}},
      {"openat with a name", "openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);", {"openat"}},
      {"creat", "creat(name, 0600);", {"creat"}},
      {"fopen and freopen", "FILE* f = std::fopen(name, \"rb\"); freopen(name, \"w\", stdout);", {"fopen", "freopen"}},
      {"a stream constructed with a name", "std::ifstream in(path, std::ios::binary);", {"ifstream"}},
      {"a temporary stream", "std::ofstream(path) << text;", {"ofstream"}},
      {"a stream with braces", "std::fstream io{path};", {"fstream"}},
      {"a stream of a template", "std::basic_ofstream<char> out(path);", {"basic_ofstream"}},
      {"a stream opened later", "std::ofstream out;\nout.open(path);", {"open"}},
      {"a file buffer opened", "std::filebuf buffer; buffer.open(path, std::ios::in);", {"open"}},
      {"a directory", "open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);", {}},
      {"a stream without a name", "std::ifstream in;", {}},
      {"a member named open", "file.Open(path); object->OpenFile(path);", {}},
      {"a function named open with one argument", "auto open = Load(); open(nullptr);", {}},
      {"text that names a call", "Log(u\"ofstream.open\"); Log(\"fopen(x, y)\");", {}},
      {"a comment", "// open(path, O_RDONLY)\n/* std::ifstream in(path); */", {}},
      {"a raw string", "const char* sql = R\"(open(a, b))\";", {}},
      {"a longer name", "reopen(a, b); open_file(a, b); fopen_s(a, b, c);", {}},
      {"a temporary file made by the library", "mkstemp(name); mkostemp(name, O_CLOEXEC); tmpfile();", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> calls;
    for (const Hit& hit : OpensByName(row.code)) calls.push_back(hit.call);
    EXPECT_EQ(row.calls, calls);
  }
  // The first argument as a literal, for the listed constants.
  const std::vector<Hit> hits = OpensByName("std::ifstream status(\"/proc/self/status\");");
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("/proc/self/status", hits[0].literal);
  EXPECT_TRUE(Constant("common/qzhousekeeper/src/qzprocessmemory.cpp", hits[0]));
  EXPECT_FALSE(Constant("common/qzhousekeeper/src/qzmemstatfile.cpp", hits[0]));
}

}  // namespace
