// qzperfcounters, the operator's view of a performance-counter provider: loads the provider library named
// by the Library value of SYSTEM\CurrentControlSet\Services\<provider>\Performance (only from the allowed
// library directories, as activation loads component libraries), calls its Open, Collect ("Global", or the
// title indexes of the objects listed in a file) and Close entry points, and prints one line per value:
//
//   object, instance, counter, value
//
// with the names from Perflib's 009 Counter table (the title index where it has none) and "-" as the
// instance of an object without instances. --every SECONDS collects again every so many seconds until
// interrupted.
//
// Exit status: 0 on success, 1 when the provider cannot be loaded or a collection fails, 2 for bad usage.
#include "base/paths.h"
#include "base/utf.h"
#include "registry/classes.h"
#include "registry/regname.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <map>
#include <string>
#include <vector>

namespace {

using OpenFn = DWORD (*)(LPWSTR);
using CollectFn = DWORD (*)(LPWSTR, LPVOID*, LPDWORD, LPDWORD);
using CloseFn = DWORD (*)();

constexpr char kUsage[] = "usage: qzperfcounters [--provider NAME] [--select FILE] [--every SECONDS]\n";
constexpr DWORD kMoreData = 234;
constexpr size_t kFirstBuffer = 64 * 1024;
constexpr size_t kLargestBuffer = 64 * 1024 * 1024;

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Fail(const std::string& text) {
  std::fprintf(stderr, "qzperfcounters: %s\n", text.c_str());
  return 1;
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Perflib's 009 Counter table: title index -> name.
std::map<uint32_t, std::string> CounterNames() {
  std::map<uint32_t, std::string> names;
  qz::ScopedRegKey key;
  std::vector<std::u16string> list;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009") !=
          ERROR_SUCCESS ||
      qz::RegReadMultiString(key.Get(), u"Counter", &list) != ERROR_SUCCESS)
    return names;
  for (size_t i = 0; i + 1 < list.size(); i += 2) {
    const std::string number = qz::ToUtf8(list[i]);
    char* end = nullptr;
    const unsigned long n = std::strtoul(number.c_str(), &end, 10);
    // Printed one counter a line whatever the registry's text holds.
    if (!number.empty() && end && *end == 0) names[static_cast<uint32_t>(n)] = qz::RegEscapeControls(qz::ToUtf8(list[i + 1]));
  }
  return names;
}

std::string Name(const std::map<uint32_t, std::string>& names, uint32_t index) {
  auto found = names.find(index);
  return found != names.end() ? found->second : std::to_string(index);
}

// Prints the blocks of one collection; false (with a message) when a block does not hold together.
bool Print(const uint8_t* data, size_t size, DWORD objects, const std::map<uint32_t, std::string>& names) {
  size_t at = 0;
  for (DWORD o = 0; o < objects; ++o) {
    if (size - at < 64) return Fail("an object block is cut short"), false;
    const uint8_t* b = data + at;
    const uint32_t total = Get32(b), definition = Get32(b + 4), header = Get32(b + 8), title = Get32(b + 12);
    const uint32_t counters = Get32(b + 32);
    const int32_t instances = static_cast<int32_t>(Get32(b + 40));
    if (total > size - at || definition > total || header > definition || (definition - header) / 40 < counters)
      return Fail("an object block's lengths do not hold together"), false;
    std::vector<std::pair<uint32_t, uint32_t>> defs;  // title, offset
    for (uint32_t k = 0; k < counters; ++k) {
      const uint8_t* d = b + header + 40 * k;
      defs.emplace_back(Get32(d + 4), Get32(d + 36));
    }
    const std::string object = Name(names, title);
    auto values = [&](size_t block, const std::string& instance) {
      if (block + 4 > total) return false;
      const uint32_t length = Get32(b + block);
      if (length > total - block) return false;
      for (const auto& [counter, offset] : defs) {
        if (offset > length || length - offset < 4) return false;
        std::printf("%s, %s, %s, %d\n", object.c_str(), instance.c_str(), Name(names, counter).c_str(),
                    static_cast<int32_t>(Get32(b + block + offset)));
      }
      return true;
    };
    size_t p = definition;
    if (instances < 0) {
      if (!values(p, "-")) return Fail("a counter block does not fit its object"), false;
    } else {
      for (int32_t i = 0; i < instances; ++i) {
        if (p + 24 > total) return Fail("an instance does not fit its object"), false;
        const uint32_t length = Get32(b + p), name_offset = Get32(b + p + 16), name_length = Get32(b + p + 20);
        if (length > total - p || name_offset > length || name_length > length - name_offset || name_length < 2)
          return Fail("an instance does not fit its object"), false;
        std::u16string name;
        for (uint32_t c = 0; c < (name_length - 2) / 2; ++c)
          name += static_cast<char16_t>(b[p + name_offset + 2 * c] | b[p + name_offset + 2 * c + 1] << 8);
        if (!values(p + length, qz::ToUtf8(name))) return Fail("a counter block does not fit its object"), false;
        p += length + Get32(b + p + length);
      }
    }
    at += total;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::u16string provider = u"QZPerfMon";
  std::string select;
  long every = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("qzperfcounters %s\n", QZ_VERSION_TEXT);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "--provider") {
      provider = qz::ToUtf16(v);
    } else if (a == "--select") {
      select = v;
    } else if (a == "--every") {
      char* end = nullptr;
      every = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || every <= 0 || every > 86400) {
        std::fprintf(stderr, "qzperfcounters: --every takes a number of seconds from 1 to 86400\n%s", kUsage);
        return 2;
      }
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  for (char16_t c : provider)
    if (c == u'\\' || c == u'/') return Fail("a provider name holds no path separators");

  qz::ScopedRegKey key;
  const std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\" + provider + u"\\Performance";
  std::u16string library, open_name, collect_name, close_name;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS ||
      qz::RegReadString(key.Get(), u"Library", &library) != ERROR_SUCCESS ||
      qz::RegReadString(key.Get(), u"Open", &open_name) != ERROR_SUCCESS ||
      qz::RegReadString(key.Get(), u"Collect", &collect_name) != ERROR_SUCCESS)
    return Fail("the provider " + qz::ToUtf8(provider) + " is not registered (" + qz::ToUtf8(path) + ")");
  qz::RegReadString(key.Get(), u"Close", &close_name);
  std::string resolved;
  if (!qz::IsAllowedLibrary(qz::ToUtf8(library), &resolved))
    return Fail("the library " + qz::ToUtf8(library) + " is missing or outside the allowed library directories");
  void* handle = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Fail(std::string("the library cannot be loaded: ") + dlerror());
  auto open = reinterpret_cast<OpenFn>(dlsym(handle, qz::ToUtf8(open_name).c_str()));
  auto collect = reinterpret_cast<CollectFn>(dlsym(handle, qz::ToUtf8(collect_name).c_str()));
  auto close = close_name.empty() ? nullptr : reinterpret_cast<CloseFn>(dlsym(handle, qz::ToUtf8(close_name).c_str()));
  if (!open || !collect) return Fail("the library lacks its Open or Collect entry point");

  // Open may register the provider's texts, so they are read after it.
  open(nullptr);
  std::map<uint32_t, std::string> names = CounterNames();
  std::u16string value = u"Global";
  if (!select.empty()) {
    std::string selection;
    std::u16string why;
    if (FAILED(qz::ReadNamedFile(select, &selection, &why)))
      return Fail("cannot read " + select + ": " + qz::ToUtf8(why));
    std::istringstream in(selection);
    value.clear();
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const auto& [index, name] : names) {
        if (name != line) continue;
        if (!value.empty()) value += u' ';
        value += qz::ToUtf16(std::to_string(index));
      }
    }
  }

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  std::vector<uint8_t> buffer(kFirstBuffer);
  int status = 0;
  for (bool first = true; !g_stop; first = false) {
    if (!first) std::printf("\n");
    DWORD rc = 0, bytes = 0, objects = 0;
    for (;;) {
      void* p = buffer.data();
      bytes = static_cast<DWORD>(buffer.size());
      objects = 0;
      std::u16string name = value;
      rc = value.empty() ? 0 : collect(name.data(), &p, &bytes, &objects);
      if (value.empty()) bytes = 0;
      if (rc != kMoreData || buffer.size() >= kLargestBuffer) break;
      buffer.assign(buffer.size() * 2, 0);
    }
    if (rc != 0) {
      status = Fail("the collection failed (" + std::to_string(rc) + ")");
      break;
    }
    names = CounterNames();  // a "Global" collection may have registered them again
    if (!Print(buffer.data(), bytes, objects, names)) {
      status = 1;
      break;
    }
    if (every == 0) break;
    for (long s = 0; s < every * 10 && !g_stop; ++s) usleep(100000);
  }
  if (close) close();
  return status;
}
