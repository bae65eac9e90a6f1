// The monitor probe of the service monitor's tests: a local server whose one probe object answers IQZMonitor
// and lists, through a diagnostics registry, 20 objects: statuses 0, 5, 100 and -1, one that times out, a
// registry nested two levels down whose inner registry lists its parent, a registry that lists the probe
// (its parent) and itself, and plain objects h01 to h13. Every QueryStatus appends the object's name as a
// line to probe-calls.txt in the state directory, so a test sees which objects were asked and how often.
// Started by activation; ends when its last client leaves.
#include "base/statefiles.h"
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/coinit.h"
#include "com/object.h"
#include "framework/qzmessagecodes.h"
#include "idl/halvora/diagnostics.h"
#include "idl/qzcommon.h"
#include "rpc/rpc.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

using qz::ComPtr;

// The class the tests' MonitorCLSID names.
constexpr CLSID CLSID_QZDatasinksTestProbe = QZ_GUID("6B1E0C42-3F7A-4D19-8E25-9A7C3D5B1F60");
// The answer that stands for a probe that did not answer in time.
constexpr LONG kTimesOut = 0x7FFFFFFF;

void NoteCall(const std::u16string& name) {
  const std::string path = qz::StateDirectory() + "/probe-calls.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line(name.begin(), name.end());
  line += '\n';
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

HRESULT Answer(const std::u16string& name, LONG status, LONG* pnStatus, DWORD* pdwElapsed) {
  NoteCall(name);
  if (!pnStatus || !pdwElapsed) return E_POINTER;
  *pdwElapsed = 1;
  if (status == kTimesOut) {
    *pnStatus = -1;
    return static_cast<HRESULT>(qz::kMsgTimeout);
  }
  *pnStatus = status;
  return S_OK;
}

class Leaf : public qz::ComClass<Leaf, IQZMonitor> {
 public:
  Leaf(std::u16string name, LONG status) : name_(std::move(name)), status_(status) {}
  HRESULT QueryStatus(LONG, DWORD, LONG* pnStatus, DWORD* pdwElapsed) override {
    return Answer(name_, status_, pnStatus, pdwElapsed);
  }

 private:
  std::u16string name_;
  LONG status_;
};

// A probe object with a registry of its own (a real diagnostics registry it holds and answers for).
class Registry : public qz::ComClass<Registry, IQZMonitor, IQZDiagnostics> {
 public:
  Registry(std::u16string name, LONG status) : name_(std::move(name)), status_(status) {
    qz::CreateInstance(CLSID_QZDiagnostics, &inner_, CLSCTX_INPROC_SERVER);
  }
  HRESULT QueryStatus(LONG, DWORD, LONG* pnStatus, DWORD* pdwElapsed) override {
    return Answer(name_, status_, pnStatus, pdwElapsed);
  }
  HRESULT EnumObjects(IQZEnumObjects** pp) override { return inner_ ? inner_->EnumObjects(pp) : E_FAIL; }
  HRESULT AddObject(LPCWSTR name, IUnknown* object) override {
    return inner_ ? inner_->AddObject(name, object) : E_FAIL;
  }
  HRESULT ReleaseObject(LPCWSTR name) override { return inner_ ? inner_->ReleaseObject(name) : E_FAIL; }
  HRESULT GetObject(LPCWSTR name, REFIID riid, void** ppv) override {
    return inner_ ? inner_->GetObject(name, riid, ppv) : E_FAIL;
  }
  HRESULT ReleaseAllObjects() override { return inner_ ? inner_->ReleaseAllObjects() : E_FAIL; }

 private:
  std::u16string name_;
  LONG status_;
  ComPtr<IQZDiagnostics> inner_;
};

template <class T>
ComPtr<IQZMonitor> Make(const char16_t* name, LONG status) {
  ComPtr<IQZMonitor> object;
  T::CreateInstance(nullptr, IID_IQZMonitor, object.ReleaseAndGetVoidAddress(), name, status);
  return object;
}

// Enters an object in a probe's registry.
void Add(const ComPtr<IQZMonitor>& parent, const char16_t* name, const ComPtr<IQZMonitor>& child) {
  ComPtr<IQZDiagnostics> registry;
  if (SUCCEEDED(parent->QueryInterface(IID_IQZDiagnostics, registry.ReleaseAndGetVoidAddress()))) {
    registry->AddObject(name, child.Get());
  }
}

void Clear(const ComPtr<IQZMonitor>& parent) {
  ComPtr<IQZDiagnostics> registry;
  if (SUCCEEDED(parent->QueryInterface(IID_IQZDiagnostics, registry.ReleaseAndGetVoidAddress()))) {
    registry->ReleaseAllObjects();
  }
}

// The probe's objects. The registries that list their parents make reference cycles, broken in Release().
struct Tree {
  ComPtr<IQZMonitor> root = Make<Registry>(u"root", 0);
  ComPtr<IQZMonitor> nested = Make<Registry>(u"a-nested", 0);
  ComPtr<IQZMonitor> inner = Make<Registry>(u"a-inner", 5);
  ComPtr<IQZMonitor> loop = Make<Registry>(u"b-loop", 0);

  Tree() {
    Add(root, u"a-nested", nested);
    Add(nested, u"a-inner", inner);
    Add(inner, u"a-deep", Make<Leaf>(u"a-deep", 0));
    Add(inner, u"a-up", nested);  // its parent
    Add(root, u"b-loop", loop);
    Add(loop, u"b-self", loop);
    Add(loop, u"root", root);  // its parent
    const struct {
      const char16_t* name;
      LONG status;
    } leaves[] = {{u"c-status0", 0}, {u"d-status5", 5}, {u"e-status100", 100}, {u"f-status-1", -1},
                  {u"g-timeout", kTimesOut}};
    for (const auto& l : leaves) Add(root, l.name, Make<Leaf>(l.name, l.status));
    for (int i = 1; i <= 13; ++i) {
      const char16_t name[4] = {u'h', static_cast<char16_t>(u'0' + i / 10), static_cast<char16_t>(u'0' + i % 10), 0};
      Add(root, name, Make<Leaf>(name, 0));
    }
  }
  void Release() {
    Clear(inner);
    Clear(loop);
    Clear(nested);
    Clear(root);
  }
};

// Every activation hands out the one probe object.
IUnknown* g_probe = nullptr;

HRESULT CreateProbe(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return g_probe->QueryInterface(riid, ppv);
}

}  // namespace

int main(int, char**) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::mutex lock;
  std::condition_variable idle_cv;
  bool idle = false;
  qz::rpc::SetServerIdleHandler([&] {
    std::lock_guard<std::mutex> guard(lock);
    idle = true;
    idle_cv.notify_all();
  });
  Tree* tree = new Tree;
  g_probe = tree->root.Get();
  ComPtr<IClassFactory> factory;
  HRESULT hr = qz::ComClass<qz::ClassFactory, IClassFactory>::CreateInstance(
      nullptr, IID_IClassFactory, factory.ReleaseAndGetVoidAddress(), &CreateProbe, false);
  DWORD cookie = 0;
  if (SUCCEEDED(hr)) {
    hr = CoRegisterClassObject(CLSID_QZDatasinksTestProbe, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                               &cookie);
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "qzdatasinks_testprobe: cannot publish the probe: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    idle_cv.wait(guard, [&] { return idle; });
  }
  CoRevokeClassObject(cookie);
  factory.Reset();
  g_probe = nullptr;
  tree->Release();
  delete tree;
  CoUninitialize();
  return 0;
}
