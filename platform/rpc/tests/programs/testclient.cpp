// A client process of the cross-process tests. It activates the test server (starting it when needed) and
// then, by mode:
//   add         calls Add(2, 3), prints "hr=0x........ pid=<server pid>" and keeps its object until its
//               standard input ends; exit status 0 on success
//   hold N      creates N child objects, prints "ready", then parks in Block() until it is killed
//   subscribe   hands the server a callback to keep, prints "ready", then waits until it is killed
//   lock        locks the server through its class object, prints "ready", then waits until it is killed
//   activate    gets the class object and exits: status 0 when it got one (a fresh client's first activation)
//   caller      prints "self=<own pid> uid=<uid> pid=<pid> remote=<0|1>", the caller the server saw
//   slow MS     hands the server a callback to keep that answers each call after MS ms, prints "ready", and exits
//               when its standard input ends
// A failed activation prints "hr=0x........" and exits with status 2.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/object.h"
#include "rpc/rpc.h"
#include "rpctest.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Callback : public qz::ComClass<Callback, IQZRpcTestCallback> {
 public:
  HRESULT OnCall(VARIANT value, VARIANT* result) override { return VariantCopy(result, &value); }
};

// A subscriber that takes its time: it answers after delay_ms.
class SlowCallback : public qz::ComClass<SlowCallback, IQZRpcTestCallback> {
 public:
  explicit SlowCallback(int delay_ms) : delay_ms_(delay_ms) {}
  HRESULT OnCall(VARIANT value, VARIANT* result) override {
    poll(nullptr, 0, delay_ms_);
    return VariantCopy(result, &value);
  }

 private:
  const int delay_ms_;
};

void Ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (std::strcmp(argv[1], "activate") == 0) {
    qz::ComPtr<IClassFactory> factory;
    return SUCCEEDED(CoGetClassObject(CLSID_QZRpcTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                      factory.ReleaseAndGetVoidAddress()))
               ? 0
               : 2;
  }
  if (std::strcmp(argv[1], "lock") == 0) {
    qz::ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(CLSID_QZRpcTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                  factory.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr)) hr = factory->LockServer(TRUE);
    if (FAILED(hr)) return 1;
    Ready();
    for (;;) pause();
  }
  qz::ComPtr<IQZRpcTest> test;
  HRESULT hr = CoCreateInstance(CLSID_QZRpcTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZRpcTest,
                                test.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) {
    std::printf("hr=0x%08X\n", static_cast<unsigned>(hr));
    return 2;
  }
  if (std::strcmp(argv[1], "add") == 0) {
    LONG sum = 0, pid = 0, live = 0;
    hr = test->Add(2, 3, &sum);
    if (SUCCEEDED(hr)) hr = test->GetProcessInfo(&pid, &live);
    std::printf("hr=0x%08X pid=%d\n", static_cast<unsigned>(hr), static_cast<int>(pid));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return SUCCEEDED(hr) && sum == 5 ? 0 : 1;
  }
  if (std::strcmp(argv[1], "echo-held") == 0 && argc > 2) {
    // A text of that many characters, answered once the server is unblocked.
    const std::u16string text = u"after-unblock:" + std::u16string(static_cast<size_t>(std::atol(argv[2])), u'x');
    qz::Bstr in(text), out;
    hr = test->EchoBstr(in.Get(), &out);
    std::printf("hr=0x%08X size=%u\n", static_cast<unsigned>(hr), static_cast<unsigned>(out.View().size()));
    return SUCCEEDED(hr) ? 0 : 1;
  }
  if (std::strcmp(argv[1], "caller") == 0) {
    LONG uid = -1, pid = 0;
    VARIANT_BOOL remote = VARIANT_FALSE;
    hr = test->GetCaller(&uid, &pid, &remote);
    std::printf("self=%d uid=%d pid=%d remote=%d\n", static_cast<int>(getpid()), static_cast<int>(uid),
                static_cast<int>(pid), remote ? 1 : 0);
    return SUCCEEDED(hr) ? 0 : 1;
  }
  if (std::strcmp(argv[1], "slow") == 0 && argc > 2) {
    qz::ComPtr<SlowCallback> callback;
    SlowCallback::CreateObject(&callback, std::atoi(argv[2]));
    if (FAILED(test->Hold(static_cast<IQZRpcTestCallback*>(callback.Get())))) return 1;
    Ready();
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  if (std::strcmp(argv[1], "hold") == 0 && argc > 2) {
    std::vector<qz::ComPtr<IQZRpcTest>> children(static_cast<size_t>(std::atoi(argv[2])));
    for (auto& child : children) test->CreateChild(child.GetAddressOf());
    Ready();
    test->Block();
    return 0;
  }
  if (std::strcmp(argv[1], "subscribe") == 0) {
    qz::ComPtr<IQZRpcTestCallback> callback;
    Callback::CreateInstance(nullptr, IID_IQZRpcTestCallback, callback.ReleaseAndGetVoidAddress());
    hr = test->Hold(callback.Get());
    if (FAILED(hr)) return 1;
    Ready();
    for (;;) pause();
  }
  return 64;
}
