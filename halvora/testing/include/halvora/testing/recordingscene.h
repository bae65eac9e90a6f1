// A recording test double of a scene (IQZScene2) as the storyboard factories and an act drive it: it keeps
// what Create, CreateProxy and InitProxyActor were given, its play time, duration and content calls, and the
// order of its lifecycle calls in a journal shared by every recording scene. Build and Refresh fill the
// scene's colour over the whole surface; a scene made with a colour of 0 leaves the surface alone. A test can
// make the n-th Create (counting from 1 over all scenes) fail, and run a hook of its own at the start of a
// scene's Build (to hold a build while something else happens). RecordingScene::Creator serves as the class's
// creator for a class object; WaitForEntry waits for an entry of the journal.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/bstr.h"
#include "com/object.h"
#include "idl/halvora.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

class RecordingScene : public qz::ComClass<RecordingScene, IQZScene2> {
 public:
  RecordingScene();
  ~RecordingScene() override;

  struct Proxy {
    LONG scene = 0, actor = 0, style = 0, row = 0, rows = 0;
  };

  // ---- what every recording scene shares --------------------------------------------------------------
  struct Shared {
    std::mutex mutex;
    std::condition_variable logged;                // mutex; notified at each journal entry
    std::vector<std::string> journal;              // "<instance>:<call>", in call order
    std::vector<qz::ComPtr<RecordingScene>> made;  // every scene made by Creator, in order
    int creates = 0;
    int fail_create_at = 0;  // the n-th Create fails with E_FAIL (0: none)
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static void Reset() {
    std::lock_guard lock(State().mutex);
    State().journal.clear();
    State().made.clear();
    State().creates = 0;
    State().fail_create_at = 0;
  }
  static std::vector<std::string> Journal() {
    std::lock_guard lock(State().mutex);
    return State().journal;
  }
  // Waits (real time) until the journal holds `entry`; false when `timeout` passed first.
  static bool WaitForEntry(const std::string& entry, std::chrono::milliseconds timeout) {
    std::unique_lock lock(State().mutex);
    return State().logged.wait_for(lock, timeout, [&] {
      return std::find(State().journal.begin(), State().journal.end(), entry) != State().journal.end();
    });
  }
  static std::vector<qz::ComPtr<RecordingScene>> Made() {
    std::lock_guard lock(State().mutex);
    return State().made;
  }
  static HRESULT Creator(IUnknown* outer, REFIID iid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<RecordingScene> scene;
    HRESULT hr = CreateObject(&scene);
    if (FAILED(hr)) return hr;
    {
      std::lock_guard lock(State().mutex);
      State().made.push_back(scene);
    }
    return scene->QueryInterface(iid, ppv);
  }

  // ---- IQZScene -------------------------------------------------------------------------------------------
  HRESULT Create(IQZAct* act, LONG id, LONG seq, LPWSTR name, LPWSTR query) override {
    {
      std::lock_guard lock(State().mutex);
      if (++State().creates == State().fail_create_at) return E_FAIL;
    }
    act_ = act;
    instance_ = id;
    sequence_ = seq;
    name_ = name ? name : u"";
    query_ = query ? query : u"";
    Log("Create");
    return S_OK;
  }
  HRESULT CreateProxy(IQZAct* act, LONG id, LONG duration, LONG seq, LPWSTR name, LPWSTR query, LONG node) override {
    act_ = act;
    instance_ = id;
    duration_ = duration;
    sequence_ = seq;
    name_ = name ? name : u"";
    query_ = query ? query : u"";
    node_ = node;
    proxy_ = true;
    Log("CreateProxy");
    return S_OK;
  }
  HRESULT InitProxyActor(IQZProducer*, LONG scene, LONG actor, LONG style, IQZScene*, IQZTelePrompter*, LONG row,
                         LONG rows) override {
    proxies_.push_back({scene, actor, style, row, rows});
    return S_OK;
  }
  HRESULT InitProxyContent(IQZTelePrompter*, LONG, LONG, IQZScene*, LONG seq, LPWSTR) override {
    Log("InitProxyContent:" + std::to_string(seq));
    return S_OK;
  }
  HRESULT Destroy() override {
    Log("Destroy");
    act_ = nullptr;
    destroyed_ = true;
    return S_OK;
  }
  HRESULT GetParentAct(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return act_ ? act_->QueryInterface(riid, ppv) : E_FAIL;
  }
  HRESULT GetInstanceID(LONG* p) override { return p ? (*p = instance_, S_OK) : E_POINTER; }
  HRESULT GetSequence(LONG* p) override { return p ? (*p = sequence_, S_OK) : E_POINTER; }
  HRESULT GetName(BSTR* p) override { return p ? (*p = qz::Bstr(name_).Detach(), S_OK) : E_POINTER; }
  HRESULT GetQuery(BSTR* p) override { return p ? (*p = qz::Bstr(query_).Detach(), S_OK) : E_POINTER; }
  HRESULT GetPlayTime(FILETIME* p) override { return p ? (*p = play_time_, S_OK) : E_POINTER; }
  HRESULT SetPlayTime(FILETIME t) override {
    play_time_ = t;
    return S_OK;
  }
  HRESULT GetDuration(LONG* p) override { return p ? (*p = duration_, S_OK) : E_POINTER; }
  HRESULT SetDuration(LONG d) override {
    duration_ = d;
    return S_OK;
  }
  HRESULT InitContent(IQZTelePrompter*, LONG, LONG) override {
    Log("InitContent");
    return S_OK;
  }
  HRESULT Cue(IUnknown*) override {
    Log("Cue");
    return S_OK;
  }
  HRESULT Build(IQZGraphic* g) override {
    if (on_build_) on_build_();
    Log("Build");
    if (FAILED(build_failure_)) return build_failure_;
    return Fill(g);
  }
  HRESULT Refresh(IQZGraphic* g) override {
    Log("Refresh");
    return Fill(g);
  }
  HRESULT OnStage() override {
    Log("OnStage");
    return S_OK;
  }
  HRESULT OffStage() override {
    Log("OffStage");
    return S_OK;
  }

  // ---- for the test ---------------------------------------------------------------------------------------
  void SetColor(DWORD argb) { color_ = argb; }
  // Runs at the start of each Build of this scene, on the builder's thread. Set before the scene is cued.
  void OnBuild(std::function<void()> hook) { on_build_ = std::move(hook); }
  // Makes each Build of this scene fail with hr (the scene has no fail mode: the failure is the caller's).
  void FailBuild(HRESULT hr) { build_failure_ = hr; }
  LONG Instance() const { return instance_; }
  LONG Sequence() const { return sequence_; }
  LONG Node() const { return node_; }
  LONG Duration() const { return duration_; }
  FILETIME PlayTime() const { return play_time_; }
  bool IsProxy() const { return proxy_; }
  bool Destroyed() const { return destroyed_; }
  const std::u16string& Name() const { return name_; }
  const std::u16string& Query() const { return query_; }
  const std::vector<Proxy>& Proxies() const { return proxies_; }

 private:
  void Log(const std::string& call) {
    {
      std::lock_guard lock(State().mutex);
      State().journal.push_back(std::to_string(instance_) + ":" + call);
    }
    State().logged.notify_all();
  }
  HRESULT Fill(IQZGraphic* g) {
    if (!g) return E_POINTER;
    if (!color_) return S_OK;
    LONG w = 0, h = 0;
    const HRESULT hr = g->GetSize(&w, &h);
    return FAILED(hr) ? hr : g->Clear(0, 0, w, h, color_);
  }

  qz::ComPtr<IQZAct> act_;
  LONG instance_ = 0;
  LONG sequence_ = 0;
  LONG duration_ = 0;
  LONG node_ = 0;
  bool proxy_ = false;
  bool destroyed_ = false;
  DWORD color_ = 0;
  std::function<void()> on_build_;
  HRESULT build_failure_ = S_OK;
  FILETIME play_time_{};
  std::u16string name_;
  std::u16string query_;
  std::vector<Proxy> proxies_;
};

}  // namespace qz::testing
