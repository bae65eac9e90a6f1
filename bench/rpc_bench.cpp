// The cost of a call to another process: a round trip through a proxy to the test server
// (qzrpc_testserver, started by activation) with a BSTR and a VARIANT argument, the VARIANT either a small
// number or a 64-KB VT_ARRAY|VT_UI1. Reported as calls per second and, for the array, bytes per second.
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
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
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
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IQZRpcTest> test;
    HRESULT hr = CoCreateInstance(CLSID_QZRpcTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZRpcTest,
                                  test.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr)) {
      g_server = test.Get();
      benchmark::RunSpecifiedBenchmarks();
      g_server = nullptr;
      rc = 0;
    } else {
      std::fprintf(stderr, "rpc_bench: cannot start the test server: 0x%08X\n", static_cast<unsigned>(hr));
    }
    test.Reset();  // the server ends with its last client
    CoUninitialize();
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return rc;
}
