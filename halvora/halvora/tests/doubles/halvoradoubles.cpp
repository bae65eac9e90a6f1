// halvora_testdoubles: recording devices and producers for the engine host's tests (see halvoradoubles.h).
#include "halvoradoubles.h"

#include "base/utf.h"
#include "com/exports.h"
#include "com/objectmap.h"
#include "idl/halvora.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Only a class whose kClassInfo names one of these tables is registered in a category. The
// unlisted device and producer leave the field out and otherwise behave the same, so a test can
// tell a refusal by category from any other failure.
constexpr qz::CategoryInfo kDeviceCategories[] = {{CATID_HalvoraDeviceObjects, u"Halvora Device Objects"}};
constexpr qz::CategoryInfo kProducerCategories[] = {{CATID_HalvoraObjects, u"Halvora Objects"}};

// Without QZ_STATE_DIR, or when the file cannot be opened, the line is dropped silently: the
// result of the recorded call does not depend on the journal.
void Journal(const std::u16string& name, const char* call) {
  const char* dir = std::getenv("QZ_STATE_DIR");
  if (!dir) return;
  const std::string line = qz::ToUtf8(name) + " " + call + "\n";
  // O_APPEND and a single write put each line at the end of the file, so objects called on
  // different threads do not overwrite each other's lines. O_NOFOLLOW makes the open fail when the
  // journal's name is a symbolic link.
  const int fd = open((std::string(dir) + "/halvora-journal.txt").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

// What a recording object knows of its key: its name and which calls fail.
class Recorder {
 public:
  // Has to run before the first Call, or that call is journaled with an empty name.
  void Configure(LPCWSTR key_path) {
    std::lock_guard lock(lock_);
    const std::u16string path = key_path ? key_path : u"";
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so a path of just "CardA" is
    // taken whole as the name.
    name_ = path.substr(path.rfind(u'\\') + 1);
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS) qz::RegReadString(key.Get(), u"Fail", &fail_);
  }
  // The strings are copied under the lock and the file is written outside it. The line is
  // journaled before the result is chosen, so a call that is made to fail still appears in the
  // journal.
  HRESULT Call(const char* call) {
    std::u16string name, fail;
    {
      std::lock_guard lock(lock_);
      name = name_;
      fail = fail_;
    }
    Journal(name, call);
    // With Fail set to "Connect,Stop", Call("Stop") returns E_FAIL and Call("Start") returns S_OK.
    // An empty Fail lets the calls succeed.
    return fail.find(qz::ToUtf16(call)) != std::u16string::npos ? E_FAIL : S_OK;
  }
  // An object that was created but never configured has no name and leaves no Release line.
  ~Recorder() {
    if (!name_.empty()) Journal(name_, "Release");
  }

 private:
  std::mutex lock_;
  std::u16string name_;  // guarded by lock_
  std::u16string fail_;  // guarded by lock_
};

// Self is passed on to ComClass, so each derived class brings its own kClassInfo while the calls
// are shared.
template <class Self>
class DeviceBase : public qz::ComClass<Self, IQZDevice> {
 public:
  HRESULT Destroy() override { return recorder_.Call("Destroy"); }
  // The key is read before the null check: an Initialize refused with E_POINTER writes no
  // Initialize line, but the object still has a name for its Release line.
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override {
    recorder_.Configure(strRegistrySource);
    if (!pHalvora) return E_POINTER;
    return recorder_.Call("Initialize");
  }
  HRESULT Connect() override { return recorder_.Call("Connect"); }
  HRESULT DisConnect() override { return recorder_.Call("DisConnect"); }

 private:
  Recorder recorder_;
};

class CoRecordingDevice : public DeviceBase<CoRecordingDevice> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_RecordingDevice,
                                            .description = u"Recording device",
                                            .threading_model = qz::ThreadingModel::kBoth,
                                            .categories = kDeviceCategories};
};

class CoUnlistedDevice : public DeviceBase<CoUnlistedDevice> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_UnlistedDevice,
                                            .description = u"Unlisted device",
                                            .threading_model = qz::ThreadingModel::kBoth};
};

template <class Self>
class ProducerBase : public qz::ComClass<Self, IQZProducer> {
 public:
  HRESULT Start(IQZHalvora* pHalvora, LPWSTR pwszRegKey) override {
    recorder_.Configure(pwszRegKey);
    if (!pHalvora) return E_POINTER;
    const HRESULT hr = recorder_.Call("Start");
    // A Start that fails takes no reference, so a producer that is not running does not hold the
    // engine host.
    if (SUCCEEDED(hr)) {
      std::lock_guard lock(lock_);
      halvora_ = pHalvora;  // as a producer does, until it stops
    }
    return hr;
  }
  // The reference is dropped even when Fail makes Stop return E_FAIL.
  HRESULT Stop() override {
    const HRESULT hr = recorder_.Call("Stop");
    std::lock_guard lock(lock_);
    halvora_ = nullptr;
    return hr;
  }
  // The caller gets a reference of its own. It is added under the lock, so a Stop on another
  // thread cannot release the pointer between the read and the AddRef. Before Start and after Stop
  // the result is null with E_FAIL.
  HRESULT GetHalvora(IQZHalvora** ppHalvora) override {
    if (!ppHalvora) return E_POINTER;
    std::lock_guard lock(lock_);
    *ppHalvora = halvora_.Get();
    if (*ppHalvora) (*ppHalvora)->AddRef();
    return *ppHalvora ? S_OK : E_FAIL;
  }
  HRESULT GetFactory(LONG, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetDBConnectionPool(IQZDBConnectionPool**) override { return E_NOTIMPL; }
  HRESULT GetStageManager(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetRegistryKey(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetPropertyManager(IQZPropertyManager**) override { return E_NOTIMPL; }

 private:
  Recorder recorder_;
  std::mutex lock_;
  qz::ComPtr<IQZHalvora> halvora_;  // guarded by lock_; held from Start to Stop
};

class CoRecordingProducer : public ProducerBase<CoRecordingProducer> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_RecordingProducer,
                                            .description = u"Recording producer",
                                            .threading_model = qz::ThreadingModel::kBoth,
                                            .categories = kProducerCategories};
};

class CoUnlistedProducer : public ProducerBase<CoUnlistedProducer> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_UnlistedProducer,
                                            .description = u"Unlisted producer",
                                            .threading_model = qz::ThreadingModel::kBoth};
};

}  // namespace

QZ_OBJECT_ENTRY(CoRecordingDevice)
QZ_OBJECT_ENTRY(CoUnlistedDevice)
QZ_OBJECT_ENTRY(CoRecordingProducer)
QZ_OBJECT_ENTRY(CoUnlistedProducer)
QZ_IMPLEMENT_DLL_EXPORTS()
