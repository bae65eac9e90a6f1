/*
 * Builds an act from the scenes its producer's factory makes, spreads a take's time over them and
 * answers for the act's visibility, automation and properties. Create and CreateProxy share Build,
 * ProcessTake and ProcessProxyTake share Process; a flag picks the scene set and the interfaces.
 * The status goes from kInvalid to kCreated in Build and to kTakeProcessed in Process, and
 * SetStagingInfo decides by it. Build also makes the abort and visible events, so show, hide and
 * abort need a built act. Bodies report failure by throwing inside a method frame, which gives the
 * caller an HRESULT.
 */
#include "coqzact.h"
#include "base/lasterror.h"
#include "halvora/qzmessagecodes.h"
#include "qzactgraphic.h"

#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// No scenes and a surplus are thrown and end the call; a deficit is only logged, and Process then
// stretches the last scene.
constexpr DWORD kMsgNoScenes = 0xC000204D;
constexpr DWORD kMsgDurationSurplus = 0xC0002117;
constexpr DWORD kMsgDurationDeficit = 0x80002118;
using qz::act::kTicksPerMs;
using qz::act::Ticks;

// Splits a 64-bit tick count into the two halves of a FILETIME: 0x100000002 becomes low 2 and high
// 1.
FILETIME FromTicks(int64_t v) {
  return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu), static_cast<DWORD>(static_cast<uint64_t>(v) >> 32)};
}

// A rectangle the stage surface can be placed at: not inverted, every coordinate in 16 bits.
bool PlaceableRect(const RECT& rc) {
  // Both ends of the 16-bit range pass, so a right edge of 32767 is accepted and 32768 refused.
  // Equal edges pass too: an empty rectangle is placeable.
  auto fits = [](LONG v) { return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max(); };
  return rc.left <= rc.right && rc.top <= rc.bottom && fits(rc.left) && fits(rc.top) && fits(rc.right) &&
         fits(rc.bottom);
}

// The event is manual-reset, so the zero-timeout polls in AbortRequested and VisibleSignalled can
// look at it without using up the signal. Throws when the event cannot be created.
HANDLE MakeEvent(const CQZMethodContext& ctx, BOOL signalled) {
  HANDLE h = CreateEventW(nullptr, TRUE, signalled, nullptr);
  if (!h) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create Event").Throw();
  return h;
}

// Takes the handle by reference and nulls it, so a second call does nothing. Null is skipped,
// which lets the destructor run on an act that failed before its events were made.
void CloseEvent(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

}  // namespace

// end_event_ belongs to the object itself and lives from here to the destructor; the other three
// events come only with Build.
CoQZAct::CoQZAct() : end_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { ResetMembers(); }

// The order matters: a live act is reset first, then the thread is joined, and only then are the
// event handles closed. The global surface's string and interface pointer are plain members, so
// they are freed by hand.
CoQZAct::~CoQZAct() {
  if (m_eStatus.load() != kInvalid) {
    CQZErrorInfoKeeper keep;
    Reset();
  }
  StopAndJoin();  // the thread's body uses the act's members
  CloseEvent(m_hCueEvent);
  CloseEvent(m_hAbortEvent);
  CloseEvent(m_hVisibleEvent);
  CloseEvent(end_event_);
  qz::ClearBstr(&m_GlobalSurfaceInfo.bstrCleanupFillPath);
  if (m_GlobalSurfaceInfo.pIUnknown) m_GlobalSurfaceInfo.pIUnknown->Release();
}

// Sets only the plain state; names, scene sets and event handles are left as they are. The
// kInvalid status tells the destructor that no Reset is needed, and staging flags of 3 include bit
// 0, so a new act counts as visible.
void CoQZAct::ResetMembers() {
  m_lActID = -1;
  m_lUpdateCookie = -1;
  m_lOffStageCookie = -1;
  m_rcAct = RECT{};
  {
    // The two stage flags change together under stage_lock_, so a thread holding that lock sees
    // either both old values or both new ones.
    std::lock_guard lock(stage_lock_);
    m_bStageLocked = false;
    stage_closed_ = false;
  }
  m_bProxy = false;
  m_eStatus = kInvalid;
  m_dwStagingFlags = 3;
}

void CoQZAct::Insert(SceneSet& set, qz::ComPtr<IQZScene> scene) {
  CQZSceneEntry entry;
  // The sequence is read once: a scene that changed it later must not break the set's order.
  scene->GetSequence(&entry.lSequence);
  entry.pScene = std::move(scene);
  // upper_bound puts a scene behind those with an equal sequence, so ties keep the order in which
  // the factory listed them. With 10 and 20 in the set, another 10 lands between them.
  auto at = std::upper_bound(set.begin(), set.end(), entry.lSequence,
                             [](LONG seq, const CQZSceneEntry& e) { return seq < e.lSequence; });
  set.insert(at, std::move(entry));
}

// ---- creation ---------------------------------------------------------------------------------------------------

HRESULT CoQZAct::Build(LPCWSTR method, IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName,
                       LPWSTR pwszQuery, IQZTake* pTake, IQZTelePrompter* pTelePrompter, IUnknown* pIUnkADOConnection,
                       bool proxy) {
  // Shared body of Create and CreateProxy. Parameters are checked before a member is touched.
  // pTelePrompter is not checked here: for a proxy act, ProcessProxyTake refuses a null one at the
  // end, after the scenes are built.
  auto body = [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pProducer != nullptr, u"pProducer");
    qz::CheckParameter(ctx, lprc != nullptr && PlaceableRect(*lprc), u"lprc");
    qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
    qz::CheckParameter(ctx, pwszQuery != nullptr, u"pwszQuery");
    if (proxy) qz::CheckPointer(ctx, pTake, u"pTake");
    m_pProducer = pProducer;
    m_lActID = nActID;
    m_rcAct = *lprc;
    m_strName = pwszName;
    m_strQuery = pwszQuery;
    m_bProxy = proxy;
    if (proxy) m_pTake = pTake;

    // The act asks for its own interface through the controlling unknown, so the scenes get the
    // identity the outside world sees, also when the act is part of an aggregate.
    qz::ComPtr<IQZAct2> self;
    const HRESULT queried = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(queried)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Get Self IQZAct").Param(u"IID", IID_IQZAct).Throw();
    }
    qz::ComPtr<IQZFactory> factory;    // an act
    qz::ComPtr<IQZFactory2> factory2;  // a proxy act
    qz::ChainIfFailed(proxy ? pProducer->GetFactory(QZFID_Scene, QZ_IID_PPV_ARGS(&factory2))
                            : pProducer->GetFactory(QZFID_Scene, QZ_IID_PPV_ARGS(&factory)),
                      pProducer, ctx, u"Get Scene Factory");
    qz::ComPtr<IQZEnumFactoryObjects> scenes;
    if (proxy) {
      qz::ChainIfFailed(factory2->CreateProxyChildInstances(static_cast<IQZAct*>(self.Get()), CLSID_QZScene, nActID,
                                                            pTake, pProducer, pTelePrompter, pIUnkADOConnection,
                                                            &scenes),
                        factory2, ctx, u"Create Proxy Scenes");
    } else {
      qz::ChainIfFailed(factory->CreateChildInstances(static_cast<IQZAct*>(self.Get()), CLSID_QZScene, nActID, &scenes),
                        factory, ctx, u"Create Scenes");
    }
    qz::CheckPointer(ctx, scenes.Get(), u"pEnum");
    {
      // The lock covers the whole filling of the set, including the check that it is not empty.
      qz::ObjectLockGuard lock(this);
      SceneSet& set = proxy ? m_setProxyScenes : m_setScenes;
      IUnknown* object = nullptr;
      ULONG fetched = 0;
      while (scenes->Next(1, &object, &fetched) == S_OK && fetched == 1) {
        qz::ComPtr<IUnknown> held;
        // Next hands over a reference that the caller owns. Attach takes it without adding
        // another, so it is released on each way out of the loop body, a throw included.
        held.Attach(object);
        qz::ComPtr<IQZScene> scene;
        HRESULT is = S_OK;
        if (proxy) {
          // A proxy scene must offer IQZScene2. It is stored as its IQZScene base, and Process
          // relies on this query when it casts the pointer back.
          qz::ComPtr<IQZScene2> scene2;
          is = held->QueryInterface(&scene2);
          scene = scene2.Get();
        } else {
          is = held->QueryInterface(&scene);
        }
        if (FAILED(is)) {
          qz::ErrorItem(ctx, qz::kMsgQueryInterface, is, u"Get IQZScene")
              .Param(u"IID", proxy ? IID_IQZScene2 : IID_IQZScene)
              .Throw();
        }
        Insert(set, std::move(scene));
      }
      if (set.empty()) qz::ErrorItem(ctx, kMsgNoScenes, E_FAIL, u"No Scenes found for this Act").Throw();
    }
    m_hCueEvent = MakeEvent(ctx, FALSE);
    m_hAbortEvent = MakeEvent(ctx, FALSE);
    // Starts signalled, in step with the visible bit that ResetMembers leaves set in the staging
    // flags.
    m_hVisibleEvent = MakeEvent(ctx, TRUE);
    m_eStatus = kCreated;
    // Needs the act's ID and proxy flag, set above. Create ends with status kCreated, while a
    // proxy act goes on to process its take at once and ends with kTakeProcessed.
    qz::ChainedStep(ctx, proxy ? u"InitProxyCostume" : u"InitCostume", [&] { InitCostume(ctx, pProducer); });
    if (proxy) qz::ChainIfFailed(ProcessProxyTake(pTake, pTelePrompter), ctx, u"ProcessProxyTake");
  };
  const HRESULT hr = proxy ? MethodOf<IQZAct2>(method, body) : Method(method, body);
  // A failure at any step, a refused parameter included, takes down whatever was built. A failing
  // Destroy is only logged; the caller still gets the first error.
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    CQZMethodContext clean(CLSID_QZAct, proxy ? IID_IQZAct2 : IID_IQZAct, method);
    qz::LogIfFailed(Destroy(), clean, u"Destroy self");
  }
  return hr;
}

HRESULT CoQZAct::Create(IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName, LPWSTR pwszQuery) {
  return Build(u"Create", pProducer, nActID, lprc, pwszName, pwszQuery, nullptr, nullptr, nullptr, false);
}

HRESULT CoQZAct::CreateProxy(IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName, LPWSTR pwszQuery,
                             IQZTake* pTake, IQZTelePrompter* pTelePrompter, IUnknown* pIUnkADOConnection, LONG) {
  return Build(u"CreateProxy", pProducer, nActID, lprc, pwszName, pwszQuery, pTake, pTelePrompter,
               pIUnkADOConnection, true);
}

// Only a missing costume factory is an error. When the factory makes no costume for this act, the
// error information is dropped and the background stays opaque black.
void CoQZAct::InitCostume(const CQZMethodContext& ctx, IQZProducer* pProducer) {
  qz::ComPtr<IQZFactory> factory;    // an act
  qz::ComPtr<IQZFactory2> factory2;  // a proxy act
  qz::ChainIfFailed(m_bProxy ? pProducer->GetFactory(QZFID_Costume, QZ_IID_PPV_ARGS(&factory2))
                             : pProducer->GetFactory(QZFID_Costume, QZ_IID_PPV_ARGS(&factory)),
                    pProducer, ctx, u"Get Costume Factory");
  qz::ComPtr<IQZCostume> costume;
  // A proxy act asks for the proxy costume of its node, which the costume factory does not make: proxy acts
  // keep the default colour.
  HRESULT hr = S_OK;
  if (m_bProxy) {
    qz::ComPtr<IQZCostume2> proxyCostume;
    hr = factory2->CreateProxyInstance(m_lActID, IID_IQZCostume2, nullptr, proxyCostume.ReleaseAndGetVoidAddress());
    costume = proxyCostume.Get();
  } else {
    hr = factory->CreateInstance(m_lActID, QZ_IID_PPV_ARGS(&costume));
  }
  if (FAILED(hr)) {
    qz::DiscardErrorInfo();
    costume = nullptr;
  }
  m_clrBackground = 0xFF000000;
  if (costume) m_clrBackground = GetCostumeRGBA(costume.Get(), u"background-color", 0xFF000000);
}

// ---- take processing -----------------------------------------------------------------------------------------

HRESULT CoQZAct::Process(LPCWSTR method, IQZTake* pTake, IQZTelePrompter* pTelePrompter, bool proxy) {
  // Works in two passes under the object lock: the first only reads and sums the scenes'
  // durations, the second sets play times and durations and starts the content. A surplus is
  // therefore refused before a scene has been changed.
  auto body = [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pTake != nullptr, u"pTake");
    qz::CheckParameter(ctx, pTelePrompter != nullptr, u"pTelePrompter");
    m_pTake = pTake;
    FILETIME promo{};
    LONG takeDuration = 0;
    qz::ChainIfFailed(pTake->GetPromoTime(&promo), pTake, ctx, u"Get Promo Time");
    qz::ChainIfFailed(pTake->GetDuration(&takeDuration), pTake, ctx, u"Get Duration");
    const int64_t D = takeDuration;

    qz::ObjectLockGuard lock(this);
    SceneSet& set = proxy ? m_setProxyScenes : m_setScenes;
    // A negative duration counts as none; sums are kept in 64 bits.
    auto duration = [&](IQZScene* scene, std::u16string_view step) {
      LONG d = 0;
      qz::ChainIfFailed(scene->GetDuration(&d), scene, ctx, step);
      return std::max<LONG>(d, 0);
    };
    // S is the sum of the durations the scenes bring along, F the number of scenes that have one.
    int64_t S = 0;
    int64_t F = 0;
    for (const auto& entry : set) {
      const LONG d = duration(entry.pScene.Get(), u"Set Scene's Duration");
      if (d > 0) {
        S += d;
        ++F;
      }
    }
    // This also refuses a negative take duration, since S is at least 0. From here on D is not
    // negative and the shares below stay within a LONG.
    if (S > D) qz::ErrorItem(ctx, kMsgDurationSurplus, E_FAIL, u"Scene duration surplus").Throw();
    const int64_t N = static_cast<int64_t>(set.size());
    if (F == N && S < D) qz::ErrorItem(ctx, kMsgDurationDeficit, E_FAIL, u"Scene duration deficit").Log();

    // R is the time to share among scenes without a duration and U the number of those left; L is
    // the part of the take not yet handed out and K the scenes still to come.
    int64_t R = D - S, U = N - F, L = D, K = N;
    // T runs in the 100 ns units of a FILETIME, from the promo time on; each scene starts where
    // the one before it ends.
    int64_t T = Ticks(promo);
    LONG position = 0;
    for (auto& entry : set) {
      IQZScene* scene = entry.pScene.Get();
      entry.ftPlayTime = FromTicks(T);
      qz::ChainIfFailed(scene->SetPlayTime(entry.ftPlayTime), scene, ctx, u"Set Scene's PlayTime");
      int64_t d = duration(scene, u"Set Scene's PlayTime");
      if (d == 0) {
        // The share is rounded to the nearest millisecond and taken off R, so rounding never adds
        // up. For 1000 ms and three open scenes: 333 with 667 left, then 667 / 2 rounds up to 334,
        // and the last open scene takes the remaining 333.
        int64_t a = R;
        if (U >= 2) a = R / U + (2 * (R % U) >= U ? 1 : 0);
        R -= a;
        --U;
        qz::ChainIfFailed(scene->SetDuration(static_cast<LONG>(a)), scene, ctx, u"Set Scene's PlayTime");
        d = a;
      }
      L -= d;
      --K;
      // Time is left over here when all scenes had durations that sum to less than the take; an
      // open scene would have taken it. A take of 10000 with scenes of 4000 and 5000 leaves L at
      // 1000, so the last scene becomes 6000.
      if (K == 0 && L > 0) {
        qz::ChainIfFailed(scene->SetDuration(static_cast<LONG>(d + L)), scene, ctx, u"Set Scene's PlayTime");
      }
      T += d * kTicksPerMs;
      ++position;
      if (proxy) {
        // The cast holds because Build filled the proxy set only with pointers obtained as
        // IQZScene2. The position passed on counts from 1.
        auto* scene2 = static_cast<IQZScene2*>(scene);
        qz::ChainIfFailed(scene2->InitProxyContent(pTelePrompter, 0, -1, scene, position, const_cast<LPWSTR>(u"")),
                          scene2, ctx, u"InitProxyContent");
      } else {
        qz::ChainIfFailed(scene->InitContent(pTelePrompter, 0, -1), scene, ctx, u"Init Content");
      }
    }
    qz::ChainedStep(ctx, u"Init animation attributes", [&] { InitAnimations(ctx, pTelePrompter); });
    if (!proxy) InitAutomationCommand(pTelePrompter);
    // Set last, so an act whose processing failed keeps its earlier status.
    m_eStatus = kTakeProcessed;
  };
  return proxy ? MethodOf<IQZAct2>(method, body) : Method(method, body);
}

HRESULT CoQZAct::ProcessTake(IQZTake* pTake, IQZTelePrompter* pTelePrompter) {
  return Process(u"ProcessTake", pTake, pTelePrompter, false);
}

HRESULT CoQZAct::ProcessProxyTake(IQZTake* pTake, IQZTelePrompter* pTelePrompter) {
  return Process(u"ProcessProxyTake", pTake, pTelePrompter, true);
}

// Each animation is created in a local first, so a creation that throws leaves the old one in
// place. If only the second fails, the new IN animation is already kept.
void CoQZAct::InitAnimations(const CQZMethodContext& ctx, IQZTelePrompter* pTelePrompter) {
  std::unique_ptr<QZActAnimation> in;
  qz::ChainedStep(ctx, u"Create IN animation", [&] { in = QZActAnimation::CreateAnimation(pTelePrompter, u"_in"); });
  m_pAnimationIn = std::move(in);
  std::unique_ptr<QZActAnimation> out;
  qz::ChainedStep(ctx, u"Create OUT animation", [&] { out = QZActAnimation::CreateAnimation(pTelePrompter, u"_out"); });
  m_pAnimationOut = std::move(out);
}

// Both commands are optional. A column that cannot be read or is empty leaves the field's present
// text alone, and the loop goes on to the other column.
void CoQZAct::InitAutomationCommand(IQZTelePrompter* pTelePrompter) {
  for (auto [column, field] : {std::pair<LPCWSTR, std::u16string*>{u"auto_command_in", &m_strAutoCommandIn},
                               {u"auto_command_out", &m_strAutoCommandOut}}) {
    qz::Bstr value;
    if (FAILED(pTelePrompter->GetBSTRValue(column, 0, &value))) {
      qz::DiscardErrorInfo();
      continue;
    }
    // The text goes to the automation channel as it stands; it is never expanded here.
    if (!value.IsNull() && !value.ToU16().empty()) *field = value.ToU16();
  }
}

// ---- destruction --------------------------------------------------------------------------------------------

void CoQZAct::DestroyScenes(SceneSet& set, const char16_t* step) {
  // The set is swapped out under the lock and the scenes are destroyed outside it, so no scene
  // code runs while the lock is held here. A failing scene is logged and the rest are still
  // destroyed; a second call finds an empty set.
  CQZMethodContext ctx(CLSID_QZAct, u"DestroyScenes");
  SceneSet taken;
  {
    qz::ObjectLockGuard lock(this);
    taken.swap(set);
  }
  for (auto& entry : taken) qz::LogIfFailed(entry.pScene->Destroy(), entry.pScene.Get(), ctx, step);
}

HRESULT CoQZAct::FinalizeGraphic() {
  CQZMethodContext ctx(CLSID_QZAct, u"FinalizeGraphic");
  return qz::MethodFrame(ctx, [&] {
    // With another value there is nothing to do, and the call succeeds even without an off-screen
    // buffer.
    if (m_GlobalSurfaceInfo.fIsBlended != 1) return;
    qz::CheckPointer(ctx, m_pOffScreenBuffer.Get(), u"m_pOffScreenBuffer");
    qz::ComPtr<IQZGraphic2> graphic;
    const HRESULT hr = m_pOffScreenBuffer->QueryInterface(&graphic);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZGraphic2 interface.")
          .Param(u"IID", IID_IQZGraphic2)
          .Throw();
    }
    DWORD* bits = nullptr;
    DWORD pitch = 0;
    qz::ChainIfFailed(graphic->GetBitsPtrLock(&bits, &pitch, m_rcAct), graphic, ctx,
                      u"Get a pointer to our graphic memory.");
    // Works in place on the locked memory. Width and height come from the act's rectangle, the
    // distance between rows from the pitch the lock returned, so this must stay between lock and
    // unlock.
    StraightenRows(bits, m_rcAct.right - m_rcAct.left, m_rcAct.bottom - m_rcAct.top, pitch);
    qz::ChainIfFailed(graphic->GetBitsPtrUnlock(bits), graphic, ctx, u"Free our pointer to our graphic memory.");
  });
}

// ---- getters ------------------------------------------------------------------------------------------------

HRESULT CoQZAct::GetOffScreenBuffer(IQZOffScreenBuffer** ppOSB) {
  // The pattern of the interface getters: a null out-pointer is refused, the result is nulled
  // before the member is checked, and a member not yet set is an error. On success the caller owns
  // a reference.
  return Method(u"GetOffScreenBuffer", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppOSB, u"ppOSB");
    *ppOSB = nullptr;
    qz::CheckPointer(ctx, m_pOffScreenBuffer.Get(), u"m_pOffScreenBuffer");
    m_pOffScreenBuffer.CopyTo(ppOSB);
  });
}

// Queries the producer for the interface the caller names, so the result need not be an
// IQZProducer.
HRESULT CoQZAct::GetProducer(REFIID riid, void** ppvObject) {
  return Method(u"GetProducer", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    qz::CheckPointer(ctx, m_pProducer.Get(), u"m_pProducer");
    const HRESULT hr = m_pProducer->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI For Client IID").Param(u"IID", riid).Throw();
  });
}

HRESULT CoQZAct::GetID(LONG* pnID) {
  return Method(u"GetID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnID, u"pnID");
    *pnID = m_lActID;
  });
}

HRESULT CoQZAct::GetRect(RECT* lprc) {
  return Method(u"GetRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, lprc, u"lprc");
    *lprc = m_rcAct;
  });
}

// Detach gives the fresh string to the caller, who must free it; a null result is reported as out
// of memory.
HRESULT CoQZAct::GetName(BSTR* pbstrName) {
  return Method(u"GetName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    *pbstrName = qz::Bstr(m_strName).Detach();
    if (!*pbstrName) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
  });
}

HRESULT CoQZAct::GetQuery(BSTR* pbstrQuery) {
  return Method(u"GetQuery", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrQuery, u"pbstrQuery");
    *pbstrQuery = qz::Bstr(m_strQuery).Detach();
    if (!*pbstrQuery) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
  });
}

// Fails until there is a take: a proxy act gets it in Build, others with ProcessTake.
HRESULT CoQZAct::GetTake(IQZTake** ppTake) {
  return Method(u"GetTake", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppTake, u"ppTake");
    *ppTake = nullptr;
    qz::CheckPointer(ctx, m_pTake.Get(), u"m_pTake");
    m_pTake.CopyTo(ppTake);
  });
}

HRESULT CoQZAct::GetStageManager(IQZStageManager** ppStageManager) {
  return Method(u"GetStageManager", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppStageManager, u"ppStageManager");
    *ppStageManager = nullptr;
    qz::CheckPointer(ctx, m_pStageManager.Get(), u"m_pStageManager");
    m_pStageManager.CopyTo(ppStageManager);
  });
}

// Asks the take on each call and keeps no copy, so it fails as long as the act has no take.
HRESULT CoQZAct::GetTrack(LONG* plTrack) {
  return Method(u"GetTrack", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plTrack, u"plTrack");
    qz::CheckPointer(ctx, m_pTake.Get(), u"m_pTake");
    qz::ChainIfFailed(m_pTake->GetTrack(plTrack), m_pTake, ctx, u"Getting track,");
  });
}

// ---- staging, automation commands, storyboard registration ----------------------------------------------------

void CoQZAct::SignalEvent(const CQZMethodContext& ctx, HANDLE h, bool set, const char16_t* description) {
  // A null handle reaches no system call, so there is no last error to read and E_HANDLE is
  // reported instead.
  const BOOL done = h ? (set ? SetEvent(h) : ResetEvent(h)) : FALSE;
  if (!done) {
    const HRESULT hr = h ? qz::HResultFromLastError() : E_HANDLE;
    qz::ErrorItem(ctx, set ? qz::kMsgSetEvent : qz::kMsgResetEvent, hr, description).Throw();
  }
}

// A zero timeout makes this a poll that never blocks. Before the event exists the answer is no.
bool CoQZAct::AbortRequested() const { return m_hAbortEvent && WaitForSingleObject(m_hAbortEvent, 0) == WAIT_OBJECT_0; }
bool CoQZAct::VisibleSignalled() const {
  return m_hVisibleEvent && WaitForSingleObject(m_hVisibleEvent, 0) == WAIT_OBJECT_0;
}

// Bit 0 of the flags is the visible bit. The visible event is set when the result is S_OK and that
// bit is on, and reset otherwise. An unknown mode returns E_FAIL, changes no flags and still
// resets the event.
HRESULT CoQZAct::SetStagingInfo(DWORD dwFlags, tagQZFlagMode eMode) {
  return MethodOf<IQZActStaging>(u"SetStagingInfo", [&](const CQZMethodContext& ctx) -> HRESULT {
    HRESULT result = S_OK;
    const LONG status = m_eStatus.load();
    if (eMode == QZFM_Set_e) {
      // An act past kOnStage cannot be shown again: the visible bit is dropped from the request,
      // the other bits are still set, and S_FALSE tells the caller.
      if ((dwFlags & 1) && status > kOnStage) {
        dwFlags &= ~DWORD{1};
        result = S_FALSE;
      }
      m_dwStagingFlags.fetch_or(dwFlags);
    } else if (eMode == QZFM_Clear_e) {
      // Hiding an act that is proceeding or on stage only asks it to abort, and the flags stay
      // untouched. With flags 3, clearing 1 leaves 3 and signals the abort event; on an act still
      // at kCreated it leaves 2 and resets the visible event.
      if ((dwFlags & 1) && (m_dwStagingFlags.load() & 1) && (status == kProceeded || status == kOnStage)) {
        qz::ChainedStep(ctx, u"Setting abort event", [&] { SignalEvent(ctx, m_hAbortEvent, true, u"Set Abort Event"); });
      } else {
        m_dwStagingFlags.fetch_and(~dwFlags);
      }
    } else {
      result = E_FAIL;
    }
    if (result == S_OK && (m_dwStagingFlags.load() & 1)) {
      qz::ChainedStep(ctx, u"Setting visible event",
                      [&] { SignalEvent(ctx, m_hVisibleEvent, true, u"Setting Visible Event"); });
    } else {
      qz::ChainedStep(ctx, u"Resetting visible event",
                      [&] { SignalEvent(ctx, m_hVisibleEvent, false, u"Resetting Visible Event"); });
    }
    if (result == E_FAIL) qz::DiscardErrorInfo();
    return result;
  });
}

HRESULT CoQZAct::GetStagingInfo(DWORD* lpdwFlags) {
  return MethodOf<IQZActStaging>(u"GetStagingInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, lpdwFlags, u"lpdwFlags");
    *lpdwFlags = m_dwStagingFlags.load();
  });
}

// Takes no arguments: the variant must be absent or VT_EMPTY. A null method name counts as empty
// and ends as an unknown method.
HRESULT CoQZAct::Execute(LPWSTR method, VARIANT* pvarArgs) {
  return MethodOf<IQZAutomationDispatch>(u"Execute", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, !pvarArgs || pvarArgs->vt == VT_EMPTY, u"pvarArgs");
    std::u16string name = method ? method : u"";
    // Only ASCII letters are lowered, enough for the three names, so "Show" and "SHOW" match. The
    // error below still reports the name as the caller wrote it.
    for (auto& ch : name) {
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    }
    if (name == u"show") {
      qz::ChainIfFailed(SetStagingInfo(1, QZFM_Set_e), ctx, u"Make self visible");
    } else if (name == u"hide") {
      qz::ChainIfFailed(SetStagingInfo(1, QZFM_Clear_e), ctx, u"Make self invisible");
    } else if (name == u"abort") {
      // Unlike hide, abort signals the event whatever the status and flags are.
      qz::ChainedStep(ctx, u"Setting abort event", [&] { SignalEvent(ctx, m_hAbortEvent, true, u"Set Abort Event"); });
    } else {
      qz::ErrorItem(ctx, qz::halvora::kMsgUnknownMethod, E_NOTIMPL, u"Unknown method", qz::kCategoryStatus)
          .Param(u"Method", method ? method : u"")
          .Param(u"Target", u"QZAct")
          .Throw();
    }
  });
}

HRESULT CoQZAct::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZAct", u"Acts created by QZDirector",
                    u"Controls creation, building, refreshing and displaying of scenes.", OT_Act_e});
  });
}

HRESULT CoQZAct::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    // The list is built afresh for each call, so a second call lists the attribute once as well.
    QZAttributeListScope scope(m_attributes);
    // SetDefaultValue names no attribute, so it must follow the AddAttribute it belongs to. The
    // attribute is the one InitCostume reads, and 0 0 0 255 is the same opaque black it falls back
    // on.
    m_attributes.AddAttribute(u"background-color", AT_RGBA_e);
    m_attributes.SetDefaultValue(u"0 0 0 255");
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
