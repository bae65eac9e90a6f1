// The cost of a call to another process: a round trip through a proxy to the test server
// (qzrpc_testserver, started by activation) with a BSTR and a VARIANT argument, the VARIANT either a small
// number or a 64-KB VT_ARRAY|VT_UI1. Reported as calls per second and, for the array, bytes per second.
// The peers (BM_X_Peer) make the same request by hand: the text and the value written length-prefixed on a
// Unix stream socket to a child process, which reads them whole and answers with the size. A later activation
// of the running server's class (the server its last look-up in the endpoint directories of the site's accounts
// found, the request to its activator, the class object's release) is beside a creation through a class object the
// client already holds (one request that brings back an interface, and its release), which looks nothing up. A fresh
// client's first activation (a client process of its own that reads the settings, finds the running server's link in
// the site accounts' endpoint directories, connects, gets the class object and exits) on a site of five accounts
// (root, the service account, the rendering account and two of a trust list) is beside the same with the service
// account as the one account besides root.
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/variant.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "rpctest.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qz::Bstr;
using qz::ComPtr;
using qz::Variant;

IQZRpcTest* g_server = nullptr;  // the proxy every benchmark calls through

void RoundTrip(benchmark::State& state, const VARIANT& value, int64_t bytes) {
  Bstr text(u"relay/automation");
  LONG size = 0;
  for (auto _ : state) {
    if (FAILED(g_server->Exchange(text, value, &size))) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(size);
  }
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (bytes) state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_CallWithTextAndNumber(benchmark::State& state) { RoundTrip(state, Variant(int32_t{42}), 0); }
BENCHMARK(BM_CallWithTextAndNumber)->UseRealTime();

void BM_CallWithTextAnd64KBytes(benchmark::State& state) {
  std::vector<uint8_t> bytes(64 * 1024, 0x5A);
  RoundTrip(state, Variant::FromBytes(bytes), static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CallWithTextAnd64KBytes)->UseRealTime();

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A child process answering requests on a socket: [u32 text bytes][text][u32 value bytes][value] in, the
// text's length in characters plus the value's size (u32) out. The child only reads and writes into a buffer
// made before the fork.
class RawServer {
 public:
  RawServer() : buffer_(1 << 20) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(fds[0]);
      Serve(fds[1]);
      _exit(0);
    }
    close(fds[1]);
    fd_ = child_ > 0 ? fds[0] : -1;
    if (fd_ < 0) close(fds[0]);
  }
  ~RawServer() {
    if (fd_ >= 0) close(fd_);  // the child ends at the end of its input
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  bool ok() const { return fd_ >= 0; }

  // One request and its answer.
  bool Call(const std::u16string& text, const std::vector<uint8_t>& value, uint32_t* size) {
    const uint32_t text_bytes = static_cast<uint32_t>(text.size() * sizeof(char16_t));
    const uint32_t value_bytes = static_cast<uint32_t>(value.size());
    std::memcpy(buffer_.data(), &text_bytes, 4);
    std::memcpy(buffer_.data() + 4, text.data(), text_bytes);
    std::memcpy(buffer_.data() + 4 + text_bytes, &value_bytes, 4);
    std::memcpy(buffer_.data() + 8 + text_bytes, value.data(), value_bytes);
    return WriteAll(fd_, buffer_.data(), 8 + text_bytes + value_bytes) && ReadAll(fd_, size, 4);
  }

 private:
  void Serve(int fd) {
    uint32_t length = 0;
    while (ReadAll(fd, &length, 4) && length <= buffer_.size() && ReadAll(fd, buffer_.data(), length)) {
      uint32_t size = length / 2;
      if (!ReadAll(fd, &length, 4) || length > buffer_.size() || !ReadAll(fd, buffer_.data(), length)) break;
      size += length;
      if (!WriteAll(fd, &size, 4)) break;
    }
  }

  std::vector<uint8_t> buffer_;
  int fd_ = -1;
  pid_t child_ = -1;
};

void RawRoundTrip(benchmark::State& state, const std::vector<uint8_t>& value) {
  RawServer server;
  if (!server.ok()) {
    state.SkipWithError("no server process");
    return;
  }
  const std::u16string text(u"relay/automation");
  uint32_t size = 0;
  for (auto _ : state) {
    if (!server.Call(text, value, &size)) state.SkipWithError("the request failed");
    benchmark::DoNotOptimize(size);
  }
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (!value.empty()) state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(value.size()));
}

// CoGetClassObject of the class whose server runs already (g_server keeps it): the server the last look-up of
// its link in the endpoint directories of the site's accounts found (a look-up is made again once the last is a
// quarter of a second old), one request to the server's activator that brings back an interface, and that
// interface's release.
void BM_LaterActivation(benchmark::State& state) {
  for (auto _ : state) {
    ComPtr<IClassFactory> factory;
    if (FAILED(CoGetClassObject(CLSID_QZRpcTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                factory.ReleaseAndGetVoidAddress()))) {
      state.SkipWithError("the activation failed");
      break;
    }
  }
}
BENCHMARK(BM_LaterActivation)->UseRealTime();

// One request to the same server that brings back an interface, and its release, through the class object the
// client holds already: no look-up.
void BM_LaterActivation_Peer(benchmark::State& state) {
  ComPtr<IClassFactory> factory;
  if (FAILED(CoGetClassObject(CLSID_QZRpcTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                              factory.ReleaseAndGetVoidAddress()))) {
    state.SkipWithError("no class object");
    return;
  }
  for (auto _ : state) {
    ComPtr<IQZRpcTest> object;
    if (FAILED(factory->CreateInstance(nullptr, IID_IQZRpcTest, object.ReleaseAndGetVoidAddress()))) {
      state.SkipWithError("the creation failed");
      break;
    }
  }
}
BENCHMARK(BM_LaterActivation_Peer)->UseRealTime();

// The accounts a fresh client takes as the site's: ServiceAccount, then SiteAccounts (accounts every machine has).
const std::vector<std::u16string> kSiteOfFive{u"daemon", u"bin", u"sys", u"sync"};
const std::vector<std::u16string> kSiteOfOne{u"daemon"};

bool WriteSiteAccounts(const std::vector<std::u16string>& accounts) {
  qz::ScopedRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Remote Calls", KEY_ALL_ACCESS) != ERROR_SUCCESS)
    return false;
  const std::vector<std::u16string> others(accounts.begin() + 1, accounts.end());
  return qz::RegWriteString(key.Get(), u"ServiceAccount", accounts.front()) == ERROR_SUCCESS &&
         qz::RegWriteMultiString(key.Get(), u"SiteAccounts", others) == ERROR_SUCCESS;
}

void FirstActivation(benchmark::State& state, const std::vector<std::u16string>& accounts) {
  if (!WriteSiteAccounts(accounts)) {
    state.SkipWithError("cannot write the settings");
    return;
  }
  std::string client = (fs::read_symlink("/proc/self/exe").parent_path() / "qzrpc_testclient").string();
  std::string mode = "activate";
  char* argv[] = {client.data(), mode.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, client.c_str(), nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the client's activation failed");
      break;
    }
  }
}

void BM_FirstActivation(benchmark::State& state) { FirstActivation(state, kSiteOfFive); }
BENCHMARK(BM_FirstActivation)->UseRealTime();

void BM_FirstActivation_Peer(benchmark::State& state) { FirstActivation(state, kSiteOfOne); }
BENCHMARK(BM_FirstActivation_Peer)->UseRealTime();

void BM_CallWithTextAndNumber_Peer(benchmark::State& state) { RawRoundTrip(state, {42, 0, 0, 0}); }
BENCHMARK(BM_CallWithTextAndNumber_Peer)->UseRealTime();

void BM_CallWithTextAnd64KBytes_Peer(benchmark::State& state) {
  RawRoundTrip(state, std::vector<uint8_t>(64 * 1024, 0x5A));
}
BENCHMARK(BM_CallWithTextAnd64KBytes_Peer)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A scratch registry and state directory, so the run touches nothing of the machine's site.
  char scratch[] = "/tmp/qzrpcbench.XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  setenv("QZ_STATE_DIR", scratch, 1);
  setenv("QZ_REGISTRY", (std::string(scratch) + "/registry.db").c_str(), 1);
  const std::string server = (fs::read_symlink("/proc/self/exe").parent_path() / "qzrpc_testserver").string();

  int rc = 1;
  qz::ScopedRegKey key;
  if (key.Create(HKEY_CLASSES_ROOT, u"CLSID\\{5A7C0100-2E4B-4C11-9D3A-6B1F00000001}\\LocalServer32", KEY_ALL_ACCESS) ==
          ERROR_SUCCESS &&
      qz::RegWriteString(key.Get(), nullptr, qz::ToUtf16(server)) == ERROR_SUCCESS) {
    key.Close();
    // The server starts with the site of five accounts: their endpoint directories are there, as on a site.
    if (!WriteSiteAccounts(kSiteOfFive)) std::fprintf(stderr, "rpc_bench: cannot write the site's accounts\n");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IQZRpcTest> test;
    HRESULT hr = CoCreateInstance(CLSID_QZRpcTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZRpcTest,
                                  test.ReleaseAndGetVoidAddress());
    LONG server_pid = 0, live = 0;
    if (SUCCEEDED(hr)) {
      g_server = test.Get();
      benchmark::RunSpecifiedBenchmarks();
      g_server = nullptr;
      test->GetProcessInfo(&server_pid, &live);
      rc = 0;
    } else {
      std::fprintf(stderr, "rpc_bench: cannot start the test server: 0x%08X\n", static_cast<unsigned>(hr));
    }
    test.Reset();  // the server ends with its last client
    CoUninitialize();
    // It may still write its state while it ends: the scratch directory goes once it has (10 s at most).
    for (int i = 0; i < 1000 && server_pid > 0 && kill(static_cast<pid_t>(server_pid), 0) == 0; ++i) usleep(10000);
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return rc;
}
