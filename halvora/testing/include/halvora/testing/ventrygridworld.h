// The program-listing grid director's world, as its tests and benchmarks give it: the grid's keys and track,
// the act's rectangles, an inner director double published under the per-track director's class, an act factory
// and a scene factory that answer what the caller gives, and a producer double that also fires the storyboard
// reload. Free of test-framework macros; a program that uses it links the doubles' halvoratestdoubles and
// halvoraframeworkdoubles (halvora/testing/doubles/).
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "registry/regfile.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testtake.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::testing {

inline constexpr char16_t kGridProducerKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Services\\GridTest";
inline constexpr char16_t kGridKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Services\\GridTest\\Ventry Grid";
inline constexpr LONG kGridTrack = 4;
inline constexpr RECT kGridActRect{0, 300, 720, 480};
inline constexpr RECT kGridHeader{0, 300, 720, 340};
inline constexpr RECT kGridBody{0, 340, 720, 480};

// Applies registry-editor text to the program's registry store (the header line may be left out).
inline HRESULT ApplyRegistryText(std::string_view text) {
  constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
  std::string full(text);
  if (full.find(kHeader) == std::string::npos) full = std::string(kHeader) + "\n" + full;
  qz::RegTextError error;
  const LONG rc = qz::ImportRegText(full, &error);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

inline std::string RegDword(std::string_view name, DWORD value) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08x", value);
  return "\"" + std::string(name) + "\"=dword:" + hex + "\n";
}

// A take for the grid's track: act, promo time (FILETIME ticks) and frames (-1: none given).
inline qz::ComPtr<qz::testing::TestTake> GridTake(LONG act, int64_t promoTicks, LONG frames) {
  qz::ComPtr<qz::testing::TestTake> take;
  if (FAILED(qz::testing::TestTake::CreateObject(&take, kGridTrack, 3))) return nullptr;
  take->Create(kGridTrack, act, 3, FILETIME{static_cast<DWORD>(promoTicks), static_cast<DWORD>(promoTicks >> 32)},
               frames, u"");
  return take;
}

// The per-track director the grid holds inside: records Create and Destroy.
class DirectorDouble : public qz::ComClass<DirectorDouble, IQZDirector> {
 public:
  static std::atomic<int>& Creates() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<int>& Destroys() {
    static std::atomic<int> n{0};
    return n;
  }
  HRESULT Create(IQZProducer* p, IQZExecutiveDirector* e, LONG track, LPWSTR key, LONG) override {
    if (!p || !e || !key || track < 0) return E_INVALIDARG;
    ++Creates();
    return S_OK;
  }
  HRESULT Destroy() override {
    ++Destroys();
    return S_OK;
  }
  HRESULT GetProducer(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetExecutiveDirector(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetActFactory(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT ProcessTake(IQZTake*) override { return E_NOTIMPL; }
  HRESULT GetTakeInSemaphoreName(BSTR* p) override {
    if (!p) return E_POINTER;
    qz::ClearBstr(p);
    return S_OK;
  }
};

// Publishes class T as the class object of a CLSID for its lifetime; Result() says whether that worked.
template <class T>
class Published {
 public:
  explicit Published(REFCLSID clsid) {
    qz::ComPtr<qz::ClassFactory> factory;
    result_ = qz::ClassFactory::CreateObject(&factory, &Create, false);
    if (SUCCEEDED(result_)) {
      result_ = CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
  }
  ~Published() {
    if (SUCCEEDED(result_)) CoRevokeClassObject(cookie_);
  }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;
  HRESULT Result() const { return result_; }

 private:
  static HRESULT Create(IUnknown* outer, REFIID iid, void** ppv) { return T::CreateInstance(outer, iid, ppv); }
  HRESULT result_ = E_FAIL;
  DWORD cookie_ = 0;
};

// The act factory as the grid reads it: IQZActFactory::GetInfo answers the acts the caller gives; an unknown act
// fails as the storyboard's factory does (0xC004020D).
class ActFactoryDouble : public qz::ComClass<ActFactoryDouble, IQZFactory, IQZActFactory> {
 public:
  HRESULT CreateInstance(LONG, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT CreateChildInstances(IUnknown*, GUID, LONG, IQZEnumFactoryObjects**) override { return E_NOTIMPL; }
  HRESULT LoadAltMap() override { return E_NOTIMPL; }
  HRESULT EmptyAltMap() override { return E_NOTIMPL; }
  HRESULT SwitchToAltMap() override { return E_NOTIMPL; }
  HRESULT GetInfo(LONG lActID, LONG* plActInstanceID, BSTR*, BSTR*, RECT* prcPosition) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(lActID);
    auto it = acts_.find(lActID);
    if (it == acts_.end()) return static_cast<HRESULT>(0xC004020D);
    *plActInstanceID = it->second.first;
    *prcPosition = it->second.second;
    return S_OK;
  }
  void Add(LONG act, LONG instance, RECT rc) {
    std::lock_guard lock(mutex_);
    acts_[act] = {instance, rc};
  }
  std::vector<LONG> Asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::map<LONG, std::pair<LONG, RECT>> acts_;  // guarded by mutex_
  std::vector<LONG> asked_;                     // guarded by mutex_
};

// The scene factory: the child scenes the caller gives for an act instance, handed out in order; an unknown node
// gives S_OK and no enumerator.
class SceneFactoryDouble : public qz::ComClass<SceneFactoryDouble, IQZFactory> {
 public:
  HRESULT CreateInstance(LONG, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT CreateChildInstances(IUnknown* parent, GUID clsid, LONG node, IQZEnumFactoryObjects** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::lock_guard lock(mutex_);
    requests_.push_back(node);
    last_class_ = clsid;
    last_parent_was_act_ = false;
    qz::ComPtr<IQZAct> act;
    if (parent && SUCCEEDED(parent->QueryInterface(IID_IQZAct, act.ReleaseAndGetVoidAddress()))) last_parent_was_act_ = true;
    auto it = scenes_.find(node);
    if (it == scenes_.end()) return S_OK;
    std::vector<IUnknown*> out;
    for (auto& s : it->second) out.push_back(s.Get());
    return qz::testing::TestEnumFactoryObjects::CreateEnum(out.begin(), static_cast<ULONG>(out.size()), ppEnum);
  }
  HRESULT LoadAltMap() override { return E_NOTIMPL; }
  HRESULT EmptyAltMap() override { return E_NOTIMPL; }
  HRESULT SwitchToAltMap() override { return E_NOTIMPL; }
  void Set(LONG node, std::vector<qz::ComPtr<IUnknown>> scenes) {
    std::lock_guard lock(mutex_);
    scenes_[node] = std::move(scenes);
  }
  std::vector<LONG> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool LastParentWasAct() {
    std::lock_guard lock(mutex_);
    return last_parent_was_act_ && last_class_ == CLSID_QZGridScene;
  }

 private:
  std::mutex mutex_;
  std::map<LONG, std::vector<qz::ComPtr<IUnknown>>> scenes_;  // guarded by mutex_
  std::vector<LONG> requests_;                                // guarded by mutex_
  GUID last_class_{};                                         // guarded by mutex_
  bool last_parent_was_act_ = false;                          // guarded by mutex_
};

// The grid's producer: property manager, pool, factories, diagnostics registry and the storyboard-reload
// connection point.
class GridProducer : public qz::ComClass<GridProducer, IQZProducer, IConnectionPointContainer> {
 public:
  QZ_CONNECTION_POINT_MAP(&reload_)

  HRESULT Start(IQZHalvora*, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT GetHalvora(IQZHalvora**) override { return E_NOTIMPL; }
  HRESULT GetFactory(LONG id, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto it = factories_.find(id);
    return it == factories_.end() ? E_INVALIDARG : it->second->QueryInterface(iid, ppv);
  }
  HRESULT GetDBConnectionPool(IQZDBConnectionPool** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    return pool_ ? pool_.CopyTo(pp) : S_OK;
  }
  HRESULT GetStageManager(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetRegistryKey(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetPropertyManager(IQZPropertyManager** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    return properties_ ? properties_.CopyTo(pp) : E_POINTER;
  }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (iid == IID_IQZDiagnostics && diagnostics_) return diagnostics_->QueryInterface(iid, ppv);
    return E_NOINTERFACE;
  }
  size_t Subscribers() const { return reload_.ConnectionCount(); }
  void FireReload() {
    for (auto& c : reload_.Connections()) c.sink->OnStoryboardReloaded(0);
  }

  qz::ComPtr<IQZPropertyManager> properties_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  std::map<LONG, qz::ComPtr<IUnknown>> factories_;
  qz::ComPtr<IUnknown> diagnostics_;
  qz::ConnectionPoint<IQZStoryboardReloadEvent> reload_{this};
};

}  // namespace qz::testing
