// Scenes for the basic actors' tests and benchmark (no test framework needed): scenes that are the resize site
// of the actors placed in them (one with the framework's rules, one that answers scripted limits and records the
// resizes asked of it), and the process's font engine started as the host starts it.
#pragma once

#include "com/activation.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "actorframework/qzresizesite.h"
#include "registry/registry.h"
#include "halvora/testing/scenestub.h"

#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

// The process's font engine, configured with the system's font enumerator and created as the host does, so
// that font property objects get their renderers from it. Idempotent.
inline HRESULT StartHostFontEngine() {
  static bool started = false;
  if (started) return S_OK;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\FontEngine", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  const std::u16string value = u"{DABAC073-1998-11D1-B9E5-00805FCD9693}";
  RegSetValueExW(key, u"EnumeratorCLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 DWORD((value.size() + 1) * 2));
  RegCloseKey(key);
  qz::ComPtr<IQZFontEngine> engine;
  HRESULT hr = qz::CreateInstance(CLSID_QZFontEngine, &engine, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(hr)) hr = engine->Create(const_cast<LPWSTR>(u"SOFTWARE\\Ventry Networks\\Halvora"));
  started = SUCCEEDED(hr);
  return hr;
}

// ---- scenes that are resize sites -------------------------------------------------------------------------------

template <class Derived>
class SceneBase : public qz::ComClass<Derived, qz::testing::SceneStub<>, IQZActorResizeSite> {
 public:
  explicit SceneBase(IQZAct* act) : act_(act) {}
  HRESULT GetParentAct(REFIID riid, void** pp) override { return act_->QueryInterface(riid, pp); }

 protected:
  qz::ComPtr<IQZAct> act_;
};

// The framework's resize rules over the actors placed in it; its padding is its act's rectangle; it never grows.
class SiteScene : public SceneBase<SiteScene>, private QZResizeSiteOwner {
 public:
  SiteScene(IQZAct* act, RECT actRect) : SceneBase(act), rect_(actRect) {}

#define BASIC_SITE_OP(name, edge, arg)                                                             \
  HRESULT name(IQZActor* a, DWORD o, arg v) override {                                             \
    CQZMethodContext ctx(CLSID_QZAGroup, IID_IQZActorResizeSite, u## #name);                       \
    return qz::MethodFrame(ctx, [&]() -> HRESULT { return Run(ctx, edge, a, o, v); });             \
  }
  BASIC_SITE_OP(GetActorLeftResizeLimit, QZEdge::kLeft, LONG*)
  BASIC_SITE_OP(GetActorRightResizeLimit, QZEdge::kRight, LONG*)
  BASIC_SITE_OP(GetActorTopResizeLimit, QZEdge::kTop, LONG*)
  BASIC_SITE_OP(GetActorBottomResizeLimit, QZEdge::kBottom, LONG*)
  BASIC_SITE_OP(ResizeActorLeft, QZEdge::kLeft, LONG)
  BASIC_SITE_OP(ResizeActorRight, QZEdge::kRight, LONG)
  BASIC_SITE_OP(ResizeActorTop, QZEdge::kTop, LONG)
  BASIC_SITE_OP(ResizeActorBottom, QZEdge::kBottom, LONG)
#undef BASIC_SITE_OP

  void Place(IQZActor* a) { children_.emplace_back(a); }

 private:
  HRESULT Run(const CQZMethodContext& ctx, QZEdge e, IQZActor* a, DWORD o, LONG* limit) {
    return ResizeSiteLimit(ctx, *this, e, a, o, limit);
  }
  HRESULT Run(const CQZMethodContext& ctx, QZEdge e, IQZActor* a, DWORD o, LONG offset) {
    return ResizeSiteResize(ctx, *this, e, a, o, offset);
  }
  RECT SitePadding(const CQZMethodContext&) override { return RECT{0, 0, rect_.right - rect_.left, rect_.bottom - rect_.top}; }
  std::vector<qz::ComPtr<IQZActor>> SiteChildren() override { return children_; }
  LONG SiteGrowth(const CQZMethodContext&, QZEdge, const RECT&) override { return 0; }
  void SiteGrow(const CQZMethodContext&, QZEdge, LONG, const RECT&) override {}

  RECT rect_;
  std::vector<qz::ComPtr<IQZActor>> children_;
};

// Answers the limits the test sets (left, right, top, bottom) and records the resizes asked, moving nothing.
class ScriptedScene : public SceneBase<ScriptedScene> {
 public:
  explicit ScriptedScene(IQZAct* act) : SceneBase(act) {}
  HRESULT GetActorLeftResizeLimit(IQZActor*, DWORD, LONG* l) override { return *l = limits[0], S_OK; }
  HRESULT GetActorRightResizeLimit(IQZActor*, DWORD, LONG* l) override { return *l = limits[1], S_OK; }
  HRESULT GetActorTopResizeLimit(IQZActor*, DWORD, LONG* l) override { return *l = limits[2], S_OK; }
  HRESULT GetActorBottomResizeLimit(IQZActor*, DWORD, LONG* l) override { return *l = limits[3], S_OK; }
  HRESULT ResizeActorLeft(IQZActor*, DWORD, LONG v) override { return resizes.push_back({'L', v}), S_OK; }
  HRESULT ResizeActorRight(IQZActor*, DWORD, LONG v) override { return resizes.push_back({'R', v}), S_OK; }
  HRESULT ResizeActorTop(IQZActor*, DWORD, LONG v) override { return resizes.push_back({'T', v}), S_OK; }
  HRESULT ResizeActorBottom(IQZActor*, DWORD, LONG v) override { return resizes.push_back({'B', v}), S_OK; }

  LONG limits[4] = {0, 0, 0, 0};
  std::vector<std::pair<char, LONG>> resizes;
};

}  // namespace qz::testing
