// Test doubles and helpers of the sink tests: a service manager that accepts every report, a log filter
// class that the registry can name (registered in the log filter category) and whose verdict the test sets,
// log items built from plain values, and the sqlite3 command-line tool for looking at a database from
// outside the process.
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/guid.h"
#include "com/object.h"
#include "framework/coqzerrorinfo.h"
#include "idl/qzcommon.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace sinktest {

// 2026-03-01 12:00:00 UTC: where the sinks' tests start the virtual clock.
inline constexpr uint64_t kStart = 134168400000000000ull;
// The HRESULT a sink answers when a precondition of the call is not met.
inline constexpr HRESULT kPreconditionNotMet = static_cast<HRESULT>(0xC0040400);
// The class and interface an item's origin names, and the caller's class in its chain.
inline constexpr CLSID kThingClsid = QZ_GUID("0A0B0C0D-1111-2222-3333-444455556666");
inline constexpr IID kThingIid = QZ_GUID("0A0B0C0D-8888-2222-3333-444455556666");
inline constexpr CLSID kCallerClsid = QZ_GUID("0A0B0C0D-7777-2222-3333-444455556666");

// The host side of the sinks under test: accepts every status report.
class TestManager : public qz::ComClass<TestManager, IQZServiceManager> {
 public:
  HRESULT StatusReport(IQZService*, tagQZServiceStatusCode) override { return S_OK; }
};

// What the test filter answers, and what was asked of it. One per test process.
struct FilterScript {
  std::atomic<HRESULT> verdict{S_OK};  // FilterItem's answer
  std::atomic<int> asked{0};           // FilterItem calls
  std::atomic<int> destroyed{0};       // Destroy calls
};

inline FilterScript& Script() {
  static FilterScript script;
  return script;
}

inline constexpr CLSID CLSID_TestFilter = QZ_GUID("7E57F11E-0001-4000-8000-00805FCD9693");

class TestFilter : public qz::ComClass<TestFilter, IQZService, IQZLogItemFilter> {
 public:
  HRESULT Create(IQZServiceManager* manager, LPCWSTR) override { return manager ? S_OK : E_INVALIDARG; }
  HRESULT Destroy() override {
    ++Script().destroyed;
    return S_OK;
  }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Suspend(LONG) override { return S_OK; }
  HRESULT Resume() override { return S_OK; }
  HRESULT QueryStatus(tagQZServiceStatusCode* status) override {
    *status = SSC_Created_e;
    return S_OK;
  }
  HRESULT FilterItem(IQZLogItem*, LONG) override {
    ++Script().asked;
    return Script().verdict;
  }
};

class TestFilterFactory : public qz::ComClass<TestFilterFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    return TestFilter::CreateInstance(outer, iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Publishes the test filter class and registers it in the log filter category for its lifetime.
class ScopedTestFilterClass {
 public:
  ScopedTestFilterClass() {
    qz::testing::LoadRegistry("[HKEY_CLASSES_ROOT\\CLSID\\" + qz::GuidToUtf8(CLSID_TestFilter) +
                              "\\Implemented Categories\\" + qz::GuidToUtf8(CATID_QZCommonLogFilterObjects) + "]\n");
    qz::ComPtr<TestFilterFactory> factory;
    EXPECT_EQ(S_OK, TestFilterFactory::CreateObject(&factory));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_TestFilter, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~ScopedTestFilterClass() { CoRevokeClassObject(cookie_); }
  ScopedTestFilterClass(const ScopedTestFilterClass&) = delete;
  ScopedTestFilterClass& operator=(const ScopedTestFilterClass&) = delete;

 private:
  DWORD cookie_ = 0;
};

struct ContextSpec {
  CLSID clsid;
  IID iid;
  std::u16string function, file;
  LONG line;
  std::u16string description;
};

// A new item (its time is now, on the time source in force) with the given fields, contexts (origin
// first) and parameters.
inline qz::ComPtr<IQZLogItem> MakeItem(DWORD code, LONG category, HRESULT hr, const std::vector<ContextSpec>& contexts,
                                       const std::vector<std::pair<std::u16string, std::u16string>>& params) {
  qz::ComPtr<IQZErrorInfo> item;
  EXPECT_EQ(S_OK, CreateQZErrorInfo(&item));
  EXPECT_EQ(S_OK, item->SetInfo(category, static_cast<LONG>(code), hr));
  for (const auto& c : contexts) {
    EXPECT_EQ(S_OK, item->AddContext(&c.clsid, &c.iid, c.function.c_str(), c.file.c_str(), c.line,
                                     c.description.c_str()));
  }
  for (const auto& [name, value] : params) EXPECT_EQ(S_OK, item->AddParam(name.c_str(), value.c_str()));
  return item.As<IQZLogItem>();
}

// The item's product and file versions as the sinks write them ("a.b.c.d").
// Hands the item to the sink as the logger does.
inline HRESULT Log(const qz::ComPtr<IQZService>& sink, IQZLogItem* item) {
  return sink.As<IQZLogItemSink>()->LogItem(item);
}

inline std::pair<std::u16string, std::u16string> Versions(IQZLogItem* item) {
  auto text = [](WORD a, WORD b, WORD c, WORD d) {
    return qz::ToUtf16(std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d));
  };
  WORD a = 0, b = 0, c = 0, d = 0;
  item->GetProductVersion(&a, &b, &c, &d);
  std::u16string product = text(a, b, c, d);
  item->GetFileVersion(&a, &b, &c, &d);
  return {product, text(a, b, c, d)};
}

// Runs the sqlite3 command-line tool on the file with one SQL text ("|" between fields, one line per row)
// and returns what it printed; a failure of the tool fails the test.
inline std::string Sqlite3(const std::string& file, const std::string& sql) {
  std::vector<std::string> args = {"sqlite3", "-batch", "-bail", "-separator", "|", file, sql};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "<no pipe>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(0, rc) << "cannot start sqlite3 (Debian package sqlite3)";
  if (rc != 0) return out;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql << "\n" << out;
  return out;
}

}  // namespace sinktest
