// qzregstress: a helper program for the registry's multi-process tests.
//
//   qzregstress write KEY NAME COUNT   writes value NAME of HKLM\KEY COUNT times (generation 1..COUNT), each a
//                                     blob whose size and every 32-bit word tell its generation, and adds a
//                                     value NAME-<generation> each time
//   qzregstress read KEY COUNT NAME... reads the NAME values until every one reached COUNT, checking that each
//                                     read is whole (one generation throughout) and never goes back
//   qzregstress set KEY NAME DWORD     writes one DWORD value (for change notification from another process)
//   qzregstress put KEY NAME DWORD     writes one DWORD value into the existing key; the exit status is the
//                                     registry's answer (0 written, 5 ERROR_ACCESS_DENIED, ...)
//   qzregstress get KEY NAME           prints the DWORD value; the exit status is the registry's answer
//   qzregstress wait KEY MS            watches HKLM\KEY for a value set, prints "armed" and waits up to MS for
//                                     the notification: 0 when it came, 1 when it did not
//   qzregstress serve KEY              a writer that lives on: for each line of standard input, "V" writes the DWORD
//                                     value v = V and "blob K" the value big of K KiB, printing "wrote V" (or
//                                     "wrote blob") or "failed RC"; ends at the end of its input
//   qzregstress follow KEY NAME MS     reads the DWORD value NAME for MS milliseconds, printing "saw V" each time
//                                     it changes; 1 when it ever went back to a smaller one
//   qzregstress putkill KEY NAME DWORD writes one DWORD value and is killed (SIGKILL) before it ends
//   qzregstress export KEY FILE        writes HKLM\KEY in the registry text form to FILE
//   qzregstress query HKLM\KEY         prints the key's values as "NAME TEXT" lines (string values' text)
//   qzregstress exit KEY THREADS       starts THREADS threads that open HKLM\KEY and read its values without
//                                     end, and returns from main once each has read: the process ends
//                                     while they are inside the registry calls
//
// Exit status 0 when every check held. QZ_TEST_SITE_ACCOUNT_GROUP and QZ_TEST_SITE_GROUP, when set, name the
// site-account group and the site's group by number (the tests' accounts have no entries in /etc/group).
#include "base/statefiles.h"
#include "base/utf.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/regfile.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/siteaccounts.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<BYTE> Blob(DWORD generation) {
  std::vector<BYTE> b(64 + (generation % 50) * 16);
  for (size_t i = 0; i < b.size(); i += 4)
    for (int j = 0; j < 4; ++j) b[i + j] = static_cast<BYTE>(generation >> (8 * j));
  return b;
}

// The generation a blob tells, or 0 when it is torn.
DWORD Generation(const std::vector<BYTE>& b) {
  if (b.size() < 4 || b.size() % 4) return 0;
  DWORD g = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
  if (b != Blob(g)) return 0;
  return g;
}

HKEY Open(const char* path) {
  HKEY k = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, qz::ToUtf16(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "qzregstress: cannot open %s: %d\n", path, rc);
    std::exit(2);
  }
  return k;
}

int Write(const char* keyPath, const char* name, DWORD count) {
  HKEY k = Open(keyPath);
  std::u16string n = qz::ToUtf16(name);
  for (DWORD g = 1; g <= count; ++g) {
    std::vector<BYTE> b = Blob(g);
    LONG rc = RegSetValueExW(k, n.c_str(), 0, REG_BINARY, b.data(), static_cast<DWORD>(b.size()));
    if (rc == ERROR_SUCCESS) rc = qz::RegWriteDword(k, (n + u"-" + qz::ToUtf16(std::to_string(g))).c_str(), g);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "qzregstress: write %s generation %u failed: %d\n", name, g, rc);
      return 1;
    }
  }
  return 0;
}

int Read(const char* keyPath, DWORD count, const std::vector<std::u16string>& names) {
  HKEY k = Open(keyPath);
  std::map<std::u16string, DWORD> last;
  for (long round = 0; round < 2000000; ++round) {
    bool done = true;
    for (const auto& n : names) {
      DWORD type = 0;
      std::vector<BYTE> data;
      LONG rc = qz::RegReadRaw(k, n.c_str(), &type, &data);
      if (rc == ERROR_FILE_NOT_FOUND) {
        done = false;
        continue;
      }
      DWORD g = rc == ERROR_SUCCESS ? Generation(data) : 0;
      if (rc != ERROR_SUCCESS || g == 0 || g < last[n]) {
        std::fprintf(stderr, "qzregstress: read %s: rc %d, generation %u after %u\n", qz::ToUtf8(n).c_str(), rc, g,
                     last[n]);
        return 1;
      }
      last[n] = g;
      if (g < count) done = false;
    }
    if (done) return 0;
  }
  std::fprintf(stderr, "qzregstress: the writers did not finish\n");
  return 1;
}

// Readers that never stop: the process's end (static destructors included) runs while they are inside the
// registry calls, as it does in a program whose worker threads are still logging when main returns.
int ExitWhileReading(const char* keyPath, int threads) {
  HKEY k = Open(keyPath);
  RegCloseKey(k);
  struct Started {
    std::mutex lock;
    std::condition_variable changed;
    int reading = 0;  // guarded by lock
  };
  auto started = std::make_shared<Started>();  // the threads keep it past main's return
  const std::u16string path = qz::ToUtf16(keyPath);
  for (int i = 0; i < threads; ++i) {
    std::thread([started, path] {
      for (bool first = true;; first = false) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
          DWORD value = 0;
          (void)qz::RegReadDword(key, u"v", &value);
          RegCloseKey(key);
        }
        if (first) {
          std::lock_guard g(started->lock);
          ++started->reading;
          started->changed.notify_all();
        }
      }
    }).detach();
  }
  std::unique_lock g(started->lock);
  started->changed.wait(g, [&] { return started->reading == threads; });
  return 0;
}

int Serve(const char* keyPath) {
  HKEY k = Open(keyPath);
  for (std::string line; std::getline(std::cin, line);) {
    LONG rc = ERROR_SUCCESS;
    std::string said;
    if (line.rfind("blob ", 0) == 0) {
      const std::vector<BYTE> blob(static_cast<size_t>(std::atoi(line.c_str() + 5)) * 1024, 0x5A);
      rc = RegSetValueExW(k, u"big", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
      said = "blob";
    } else {
      rc = qz::RegWriteDword(k, u"v", static_cast<DWORD>(std::atoi(line.c_str())));
      said = std::to_string(std::atoi(line.c_str()));
    }
    if (rc == ERROR_SUCCESS) {
      std::printf("wrote %s\n", said.c_str());
    } else {
      std::printf("failed %d\n", static_cast<int>(rc));
    }
    std::fflush(stdout);
  }
  return 0;
}

int Follow(const char* keyPath, const char* name, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const std::u16string n = qz::ToUtf16(name), path = qz::ToUtf16(keyPath);
  DWORD last = 0;
  while (std::chrono::steady_clock::now() < end) {
    HKEY k = nullptr;
    DWORD value = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
      const LONG rc = qz::RegReadDword(k, n.c_str(), &value);
      RegCloseKey(k);
      if (rc == ERROR_SUCCESS && value != last) {
        if (value < last) {
          std::printf("backwards %u after %u\n", value, last);
          return 1;
        }
        std::printf("saw %u\n", value);
        std::fflush(stdout);
        last = value;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}


}  // namespace

int main(int argc, char** argv) {
  qz::testing::InstallSiteAccountsOfTest();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return Serve(argv[2]);
  if (mode == "follow" && argc == 5) return Follow(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "export" && argc == 4) {
    std::string text;
    const LONG rc = qz::ExportRegText(u"HKEY_LOCAL_MACHINE\\" + qz::ToUtf16(argv[2]), &text);
    std::FILE* out = rc == ERROR_SUCCESS ? std::fopen(argv[3], "w") : nullptr;
    if (!out) return 1;
    std::fputs(text.c_str(), out);
    std::fclose(out);
    return 0;
  }
  if (mode == "query" && argc == 3) {
    std::string text;
    if (qz::ExportRegText(qz::ToUtf16(argv[2]), &text) != ERROR_SUCCESS) return 1;
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (mode == "putkill" && argc == 5) {
    HKEY k = Open(argv[2]);
    const LONG rc = qz::RegWriteDword(k, qz::ToUtf16(argv[3]).c_str(), static_cast<DWORD>(std::atoi(argv[4])));
    if (rc == ERROR_SUCCESS) std::raise(SIGKILL);
    return 1;
  }
  if (mode == "write" && argc == 5) return Write(argv[2], argv[3], static_cast<DWORD>(std::atoi(argv[4])));
  if (mode == "read" && argc >= 5) {
    std::vector<std::u16string> names;
    for (int i = 4; i < argc; ++i) names.push_back(qz::ToUtf16(argv[i]));
    return Read(argv[2], static_cast<DWORD>(std::atoi(argv[3])), names);
  }
  if (mode == "set" && argc == 5) {
    HKEY k = Open(argv[2]);
    return qz::RegWriteDword(k, qz::ToUtf16(argv[3]).c_str(), static_cast<DWORD>(std::atoi(argv[4]))) == ERROR_SUCCESS ? 0 : 1;
  }
  if ((mode == "put" && argc == 5) || (mode == "get" && argc == 4) || (mode == "wait" && argc == 4)) {
    HKEY k = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, qz::ToUtf16(argv[2]).c_str(), 0, KEY_ALL_ACCESS, &k);
    if (rc == ERROR_SUCCESS && mode == "put") {
      rc = qz::RegWriteDword(k, qz::ToUtf16(argv[3]).c_str(), static_cast<DWORD>(std::atoi(argv[4])));
    } else if (rc == ERROR_SUCCESS && mode == "get") {
      DWORD value = 0;
      rc = qz::RegReadDword(k, qz::ToUtf16(argv[3]).c_str(), &value);
      if (rc == ERROR_SUCCESS) std::printf("%u\n", value);
    } else if (rc == ERROR_SUCCESS) {
      HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      rc = RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE);
      if (rc != ERROR_SUCCESS) return static_cast<int>(rc & 0xFF);
      std::printf("armed\n");
      std::fflush(stdout);
      return WaitForSingleObject(changed, static_cast<DWORD>(std::atoi(argv[3]))) == WAIT_OBJECT_0 ? 0 : 1;
    }
    return rc > 255 ? 255 : static_cast<int>(rc);
  }
  if (mode == "exit" && argc == 4) return ExitWhileReading(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: qzregstress write KEY NAME COUNT | read KEY COUNT NAME... | set KEY NAME DWORD"
               " | put KEY NAME DWORD | get KEY NAME | wait KEY MS | exit KEY THREADS\n");
  return 2;
}
