// The local server of the cross-process tests: publishes the test class for other processes and ends when
// its last client leaves. Started on demand by activation (with -Embedding) or by a test directly, which
// reads "published" on the server's standard output once clients can reach it. Started with --exit-on-request,
// it also exits when it reads the line "exit" on its standard input, whoever holds its objects, and stays in
// its exit (its own tables still whole) after saying "exiting", until that input ends; on the line "revoke" it
// revokes the test class and says "revoked", and runs on for the objects its clients hold.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/callcontext.h"
#include "com/classfactory.h"
#include "com/coinit.h"
#include "com/connpoint.h"
#include "com/errorinfo.h"
#include "com/safearray.h"
#include "proxymanager.h"
#include "rpc/rpc.h"
#include "rpctest.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using qz::Bstr;
using qz::ComPtr;

// The server's shared state: what the tests watch from outside (live objects, calls parked in Block) and
// the one callback any client may leave with Hold.
struct Probe {
  std::mutex lock;
  std::condition_variable changed;
  LONG live = 0;                      // guarded by lock
  LONG blocked = 0;                   // guarded by lock
  bool unblocked = false;             // guarded by lock
  ComPtr<IQZRpcTestCallback> held;    // guarded by lock

  template <class Pred>
  bool WaitFor(LONG timeout_ms, Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), pred);
  }
};

Probe& TheProbe() {
  static Probe* probe = new Probe;
  return *probe;
}

VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

class TestObject : public qz::ComClass<TestObject, IQZRpcTest, IQZRpcTestExtra, IConnectionPointContainer> {
 public:
  QZ_CONNECTION_POINT_MAP(&sinks_)

  TestObject() {
    std::lock_guard<std::mutex> guard(TheProbe().lock);
    ++TheProbe().live;
    TheProbe().changed.notify_all();
  }
  ~TestObject() override {
    std::lock_guard<std::mutex> guard(TheProbe().lock);
    --TheProbe().live;
    TheProbe().changed.notify_all();
  }

  // ---- IQZRpcTest -----------------------------------------------------------------------------------
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT EchoScalars(BYTE b, SHORT s, ULONG u, LONGLONG ll, double d, float f, VARIANT_BOOL vb, BYTE* ob, SHORT* os,
                      ULONG* ou, LONGLONG* oll, double* od, float* of, VARIANT_BOOL* ovb) override {
    if (!ob || !os || !ou || !oll || !od || !of || !ovb) return E_POINTER;
    *ob = b;
    *os = s;
    *ou = u;
    *oll = ll;
    *od = d;
    *of = f;
    *ovb = vb;
    return S_OK;
  }
  HRESULT EchoGuid(REFGUID in, GUID* out) override {
    if (!out) return E_POINTER;
    *out = in;
    return S_OK;
  }
  HRESULT EchoTime(FILETIME in, FILETIME* out) override {
    if (!out) return E_POINTER;
    *out = in;
    return S_OK;
  }
  HRESULT EchoRecord(QZRpcTestRecord in, const QZRpcTestRecord* maybe, QZRpcTestRecord* out) override {
    if (!out) return E_POINTER;
    *out = in;
    out->id = maybe ? maybe->id : -1;
    return S_OK;
  }
  HRESULT EchoBstr(BSTR in, BSTR* out) override {
    if (!out) return E_POINTER;
    // A text that begins so is answered once Unblock was called, as Block answers.
    static constexpr std::u16string_view kHeld = u"after-unblock:";
    if (qz::BstrView(in).substr(0, kHeld.size()) == kHeld) Block();
    *out = in ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(in), SysStringByteLen(in)) : nullptr;
    return S_OK;
  }
  HRESULT Append(BSTR suffix, BSTR* text, LONG* counter) override {
    if (!text || !counter) return E_POINTER;
    Bstr joined(qz::BstrView(*text));
    joined.Append(qz::BstrView(suffix));
    qz::ReplaceBstr(text, std::move(joined));
    ++*counter;
    return S_OK;
  }
  HRESULT EchoVariant(VARIANT in, VARIANT* out) override {
    if (!out) return E_POINTER;
    return VariantCopy(out, &in);
  }
  HRESULT ReplaceVariant(VARIANT* value) override {
    if (!value) return E_POINTER;
    std::string text = "vt=" + std::to_string(value->vt);
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = Bstr(text).Detach();
    return S_OK;
  }
  HRESULT DescribeObject(VARIANT value, BSTR* where) override {
    if (!where) return E_POINTER;
    if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    std::u16string text;
    if (!value.punkVal) {
      text = u"null";
    } else {
      ComPtr<IQZRpcTestNamed> named;
      if (IsLocal(value.punkVal) && SUCCEEDED(value.punkVal->QueryInterface(named.GetAddressOf()))) {
        Bstr name;
        named->get_Name(&name);
        text = u"local:" + name.ToU16();
      } else {
        text = u"proxy";
      }
    }
    *where = Bstr(text).Detach();
    return S_OK;
  }
  HRESULT Fail(HRESULT hr, BSTR description, VARIANT_BOOL by_value) override {
    if (by_value) {
      ComPtr<IErrorInfo> item;
      qz::rpctest::CreateErrorItem(description, item.GetAddressOf());
      SetErrorInfo(0, item.Get());
    } else {
      ComPtr<ICreateErrorInfo> create;
      CreateErrorInfo(create.GetAddressOf());
      create->SetSource(const_cast<LPOLESTR>(u"TestObject"));
      create->SetDescription(description);
      create->SetHelpContext(42);
      SetErrorInfo(0, create.As<IErrorInfo>().Get());
    }
    return hr;
  }
  HRESULT CallBack(IQZRpcTestCallback* callback, VARIANT value, VARIANT* result) override {
    if (!callback || !result) return E_POINTER;
    return callback->OnCall(value, result);
  }
  HRESULT Hold(IQZRpcTestCallback* callback) override {
    ComPtr<IQZRpcTestCallback> old;
    std::lock_guard<std::mutex> guard(TheProbe().lock);
    old = std::move(TheProbe().held);
    TheProbe().held = callback;
    return S_OK;
  }
  HRESULT CallHeld(VARIANT value, VARIANT* result) override {
    ComPtr<IQZRpcTestCallback> held;
    {
      std::lock_guard<std::mutex> guard(TheProbe().lock);
      held = TheProbe().held;
    }
    if (!held) return E_UNEXPECTED;
    return held->OnCall(value, result);
  }
  HRESULT CreateChild(IQZRpcTest** child) override {
    return TestObject::CreateInstance(nullptr, IID_IQZRpcTest, reinterpret_cast<void**>(child));
  }
  HRESULT IsSame(IUnknown* a, IUnknown* b, VARIANT_BOOL* same, VARIANT_BOOL* local) override {
    if (!same || !local) return E_POINTER;
    *same = Bool(qz::IsSameObject(a, b));
    *local = Bool(a && IsLocal(a));
    return S_OK;
  }
  HRESULT GetProcessInfo(LONG* pid, LONG* live_objects) override {
    if (!pid || !live_objects) return E_POINTER;
    *pid = static_cast<LONG>(getpid());
    std::lock_guard<std::mutex> guard(TheProbe().lock);
    *live_objects = TheProbe().live;
    return S_OK;
  }
  HRESULT WaitForLiveObjects(LONG expected, LONG timeout_ms, VARIANT_BOOL* reached) override {
    if (!reached) return E_POINTER;
    *reached = Bool(TheProbe().WaitFor(timeout_ms, [&] { return TheProbe().live == expected; }));
    return S_OK;
  }
  HRESULT Block() override {
    Probe& p = TheProbe();
    std::unique_lock<std::mutex> guard(p.lock);
    ++p.blocked;
    p.changed.notify_all();
    p.changed.wait(guard, [&] { return p.unblocked; });
    --p.blocked;
    return S_OK;
  }
  HRESULT WaitUntilBlocked(LONG timeout_ms, VARIANT_BOOL* blocked) override {
    if (!blocked) return E_POINTER;
    *blocked = Bool(TheProbe().WaitFor(timeout_ms, [] { return TheProbe().blocked > 0; }));
    return S_OK;
  }
  HRESULT Unblock() override {
    std::lock_guard<std::mutex> guard(TheProbe().lock);
    TheProbe().unblocked = true;
    TheProbe().changed.notify_all();
    return S_OK;
  }
  HRESULT DisconnectSelf() override { return CoDisconnectObject(GetUnknown(), 0); }
  HRESULT Notify(VARIANT value, LONG* delivered) override {
    if (!delivered) return E_POINTER;
    *delivered = 0;
    for (auto& c : sinks_.Connections()) {
      qz::Variant result;
      if (SUCCEEDED(c.sink->OnCall(value, &result))) ++*delivered;
    }
    return S_OK;
  }

  HRESULT Exchange(BSTR text, VARIANT value, LONG* size) override {
    if (!size) return E_POINTER;
    *size = static_cast<LONG>(SysStringLen(text));
    if (value.vt == (VT_ARRAY | VT_UI1)) {
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(value.parray, 1, &lower);
      SafeArrayGetUBound(value.parray, 1, &upper);
      *size += upper - lower + 1;
    }
    return S_OK;
  }

  HRESULT GetCaller(LONG* uid, LONG* pid, VARIANT_BOOL* remote) override {
    if (!uid || !pid || !remote) return E_POINTER;
    const qz::CallerIdentity caller = qz::CurrentCaller();
    *uid = static_cast<LONG>(caller.uid);
    *pid = static_cast<LONG>(caller.pid);
    *remote = Bool(caller.remote);
    return S_OK;
  }

  // ---- IQZRpcTestExtra --------------------------------------------------------------------------------
  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(u"test object");
    return S_OK;
  }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT Describe(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(u"the test object of process ");
    return S_OK;
  }

 private:
  // Whether p is an object of this process rather than a proxy of another process's object.
  static bool IsLocal(IUnknown* p) {
    ComPtr<IQZRemoteProxy> proxy;
    return FAILED(p->QueryInterface(IID_IQZRemoteProxy, proxy.ReleaseAndGetVoidAddress()));
  }

  qz::ConnectionPoint<IQZRpcTestCallback> sinks_{this};
};

HRESULT CreateTestObject(IUnknown* outer, REFIID iid, void** ppv) {
  return TestObject::CreateInstance(outer, iid, ppv);
}

// Registered before the first connection, so it runs after the runtime's own exit handlers and before the
// process's static objects go.
void StayInExit() {
  std::printf("exiting\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
}

std::atomic<DWORD> g_cookie{0};  // the test class's registration

void ExitOnRequest() {
  std::atexit(&StayInExit);
  std::thread([] {
    std::string line;
    char c;
    while (read(0, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
      } else if (line == "exit") {
        std::exit(0);
      } else if (line == "revoke") {
        CoRevokeClassObject(g_cookie.exchange(0));
        std::printf("revoked\n");
        std::fflush(stdout);
        line.clear();
      } else {
        line.clear();
      }
    }
  }).detach();
}

// With QZ_RPCTEST_STARTS set, appends this server's pid to that file, so a test counts the servers started;
// with QZ_RPCTEST_PUBLISH_DELAY_MS, publishes only that long after it started, as a server slow to start would.
void NoteStart() {
  if (const char* file = std::getenv("QZ_RPCTEST_STARTS")) {
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dprintf(fd, "%d\n", static_cast<int>(getpid()));
      close(fd);
    }
  }
  if (const char* delay = std::getenv("QZ_RPCTEST_PUBLISH_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--exit-on-request") ExitOnRequest();
  NoteStart();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::mutex lock;
  std::condition_variable idle_cv;
  bool idle = false;
  qz::rpc::SetServerIdleHandler([&] {
    std::lock_guard<std::mutex> guard(lock);
    idle = true;
    idle_cv.notify_all();
  });
  ComPtr<IClassFactory> factory;
  HRESULT hr = qz::ComClass<qz::ClassFactory, IClassFactory>::CreateInstance(
      nullptr, IID_IClassFactory, factory.ReleaseAndGetVoidAddress(), &CreateTestObject, false);
  DWORD cookie = 0;
  if (SUCCEEDED(hr))
    hr = CoRegisterClassObject(CLSID_QZRpcTestServer, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  g_cookie = cookie;
  if (FAILED(hr)) {
    std::fprintf(stderr, "qzrpc_testserver: cannot publish the test class: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("published\n");
  std::fflush(stdout);
  {
    std::unique_lock<std::mutex> guard(lock);
    idle_cv.wait(guard, [&] { return idle; });
  }
  if (const DWORD registered = g_cookie.exchange(0)) CoRevokeClassObject(registered);
  // With QZ_RPCTEST_END_DELAY_MS, ends only that long after it withdrew, as a server that writes out what it
  // holds before it ends.
  if (const char* delay = std::getenv("QZ_RPCTEST_END_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  factory.Reset();
  CoUninitialize();
  return 0;
}
