// CoQZExecutiveDirector: routing takes to the directors of their tracks, the standing grid take, the reader's
// start, and the track commands.
#include "coqzexecutivedirector.h"

#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/variant.h"
#include "framework/qzdatetime.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzplugin.h"
#include "framework/qzregistryreaders.h"
#include "halvora/qzmessagecodes.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <string>

namespace {

// Folds case for ASCII letters only: u'T' (84) becomes u't' (116), so "SHOWTRACK" matches
// "ShowTrack". Any other character has to match exactly, and names of different lengths never
// match.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Returns an owned reference or raises an item that carries the IID, so callers use the result
// without testing it. Most callers pass the controlling unknown, so the query starts at the
// object's outer identity rather than at one of its bases.
template <class I>
qz::ComPtr<I> QueryOrRaise(const CQZMethodContext& ctx, IUnknown* object, std::u16string_view step) {
  qz::ComPtr<I> result;
  const HRESULT hr = object->QueryInterface(&result);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step).Param(u"IID", qz::IidOf<I>()).Throw();
  return result;
}

}  // namespace

// The worker runs RunThread, which uses this class's members. It has to be over before they are
// destroyed, and the destructor of the worker base would run too late for that.
CoQZExecutiveDirector::~CoQZExecutiveDirector() { StopAndJoin(); }

HRESULT CoQZExecutiveDirector::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZExecutiveDirector, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    // Passing the controlling unknown makes the registry an aggregated inner object. COM requires
    // such a creation to ask for IUnknown, and the pointer kept here is the inner object's own
    // unknown, the one that controls its lifetime.
    const HRESULT hr = qz::CreateInstance(CLSID_QZDiagnostics, &m_pUnkDiagnostics, CLSCTX_INPROC_SERVER,
                                          GetControllingUnknown());
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"CoCreate CLSID_QZDiagnostics Object")
          .Param(u"CLSID", CLSID_QZDiagnostics)
          .Param(u"IID", IID_IUnknown)
          .Throw();
    }
  });
}

void CoQZExecutiveDirector::FinalRelease() {
  // The thread goes first: through GetDirector it can still be adding a director to the
  // diagnostics registry that is released below.
  StopAndJoin();
  CQZErrorInfoKeeper keep;
  m_pUnkDiagnostics = nullptr;
}

HRESULT CoQZExecutiveDirector::QueryInterfaceExtra(REFIID iid, void** ppv) {
  // The interface handed out belongs to the aggregated inner object, so its reference counting and
  // further queries go to the outer object. Without an inner object the answer is E_NOINTERFACE.
  if (iid == IID_IQZDiagnostics && m_pUnkDiagnostics) return m_pUnkDiagnostics->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

std::u16string CoQZExecutiveDirector::Key() const {
  // Returns a copy made under the lock, so callers can build registry paths and open keys without
  // holding state_lock_.
  std::lock_guard lock(state_lock_);
  return key_;
}

// ---- Create and Destroy ---------------------------------------------------------------------------------------

void CoQZExecutiveDirector::CreateProcessObject(const CQZMethodContext& caller, const char16_t* name, REFCLSID clsid,
                                                REFIID iid, void** ppv) {
  CQZMethodContext ctx(CLSID_QZExecutiveDirector, u"CreateProcessObject");
  qz::ChainedStep(caller, u"CreateProcessObject", [&] {
    qz::CheckPointer(ctx, name, u"pwszName");
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, iid, ppv);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"CoCreate in CreateProcessObject")
          .Param(u"CLSID", clsid)
          .Param(u"IID", iid)
          .Throw();
    }
    // By now *ppv is filled, so if registering the name fails the caller's pointer still owns the
    // new object and has to release it. The cast from void* relies on every COM interface
    // beginning with IUnknown.
    auto diagnostics = QueryOrRaise<IQZDiagnostics>(ctx, GetControllingUnknown(), u"QI for Diagonostics");
    qz::ChainIfFailed(diagnostics->AddObject(name, static_cast<IUnknown*>(*ppv)), diagnostics, ctx,
                      u"Diagnostics adding object");
  });
}

HRESULT CoQZExecutiveDirector::Create(IQZProducer* pProducer, LPWSTR pwszRegKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pProducer, u"pProducer");
    qz::CheckPointer(ctx, pwszRegKey, u"pwszRegKey");
    {
      // Producer and key are stored before the reader exists, because takes and the worker thread
      // depend on both: ProcessTake refuses to work without a producer, and the registry lookups
      // start from the key.
      std::lock_guard lock(state_lock_);
      producer_ = pProducer;
      key_ = pwszRegKey;
    }
    auto self = QueryOrRaise<IQZExecutiveDirector>(ctx, GetControllingUnknown(), u"QI Unknown for self");
    qz::ComPtr<IQZScreenPlayReader> reader;
    qz::ChainedStep(ctx, u"Create ScreenPlayReader", [&] {
      CreateProcessObject(ctx, u"ScreenPlay Reader", CLSID_QZScreenPlayReader, QZ_IID_PPV_ARGS(&reader));
    });
    {
      // Has to come before Start(): RunThread picks the reader up from reader_ and raises if it is
      // null.
      std::lock_guard lock(state_lock_);
      reader_ = reader;
    }
    // The reader gets this object's interface to hand its takes to. Create only prepares it; its
    // own Start is called from RunThread, after the standing grid take.
    qz::ChainIfFailed(reader->Create(kReaderDelay, self.Get(), pwszRegKey), reader, ctx, u"ScreenPlayReader Create");
    const HRESULT started = Start();
    if (FAILED(started)) qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Start Thread").Throw();
  });
}

HRESULT CoQZExecutiveDirector::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    // The worker is stopped before anything it uses is taken apart. A failure to stop is only
    // logged, so the rest of the teardown still runs.
    const HRESULT stopped = Stop();
    if (FAILED(stopped)) qz::ErrorItem(ctx, qz::kMsgStopThread, stopped, u"Stop Thread").Log();
    qz::ComPtr<IQZScreenPlayReader> reader;
    qz::ComPtr<IQZProducer> producer;
    {
      // Moving the pointers out empties the members under the lock, while the release and the
      // reader's Destroy happen outside it. From here on ProcessTake, Execute and GetProducer find
      // no producer and raise.
      std::lock_guard lock(state_lock_);
      producer = std::move(producer_);
      reader = std::move(reader_);
    }
    producer = nullptr;
    // The reader, a source of takes, is destroyed ahead of the directors that receive them. The
    // null test covers a Destroy without a Create and a second Destroy.
    if (reader) qz::LogIfFailed(reader->Destroy(), reader.Get(), ctx, u"ScreenPlayReader Destroy");
    reader = nullptr;
    auto diagnostics = QueryOrRaise<IQZDiagnostics>(ctx, GetControllingUnknown(), u"QI for Diagonostics");
    qz::ChainIfFailed(diagnostics->ReleaseAllObjects(), diagnostics, ctx, u"Diagnostics ReleaseAllObjects");
    std::map<LONG, qz::ComPtr<IQZDirector>> directors;
    {
      // The swap empties the map under lock_, and the directors are then destroyed without it, so
      // a director that waits for another thread does not block that thread on this lock.
      std::lock_guard lock(lock_);
      directors.swap(directors_);
    }
    // Failures are logged one by one, so a director that fails does not keep the others from being
    // destroyed.
    for (auto& [track, director] : directors) qz::LogIfFailed(director->Destroy(), director.Get(), ctx, u"Director Destroy");
  });
}

HRESULT CoQZExecutiveDirector::GetProducer(REFIID riid, void** ppvObject) {
  return Method(u"GetProducer", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    qz::ComPtr<IQZProducer> producer;
    {
      std::lock_guard lock(state_lock_);
      producer = producer_;
    }
    // Null before Create and after Destroy; both are raised, with the caller's pointer already
    // cleared. The query below runs on the local reference, outside the lock.
    qz::CheckPointer(ctx, producer.Get(), u"m_pProducer");
    const HRESULT hr = producer->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI Unknown for Producer").Param(u"IID", riid).Throw();
  });
}

// ---- routing --------------------------------------------------------------------------------------------------

CLSID CoQZExecutiveDirector::FindDirectorInRegistry(const CQZMethodContext& caller, LONG track) {
  CQZMethodContext ctx(CLSID_QZExecutiveDirector, u"FindDirectorInRegistry");
  CLSID clsid{};
  qz::ChainedStep(caller, u"FindDirectorInRegistry", [&] {
    // For track 7 the key tried first is <key>\Directors\Director7; the default is the same path
    // without the number.
    const std::u16string base = Key() + u"\\Directors\\Director";
    const std::u16string special = base + qz::DecimalText(track);
    qz::ScopedRegKey key;
    std::u16string text;
    // Only a special key that cannot be opened leads to the default. Once it opens, a missing,
    // unreadable or overlong CLSID (more than 255 characters) is an error, so a badly configured
    // track is reported and not quietly given the default director.
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, special.c_str()) == ERROR_SUCCESS) {
      if (qz::RegReadString(key.Get(), u"CLSID", &text) != ERROR_SUCCESS || text.size() > 255) {
        qz::ErrorItem(ctx, qz::halvora::kMsgSpecialDirector, qz::halvora::kHrSpecialDirector, u"Special Director")
            .Param(u"RegKey", special)
            .Throw();
      }
      const HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgConvertToClsid, hr, u"CLSIDFromString").Param(u"CLSID", text).Throw();
    } else {
      if (key.OpenForRead(HKEY_LOCAL_MACHINE, base.c_str()) != ERROR_SUCCESS)
        qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Default Director").Param(u"RegKey", base).Throw();
      if (qz::RegReadString(key.Get(), u"CLSID", &text) != ERROR_SUCCESS || text.size() > 255) {
        qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Default Director CLSID")
            .Param(u"RegKey", base)
            .Param(u"RegValue", u"CLSID")
            .Throw();
      }
      const HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgConvertToClsid, hr, u"Director CLSID").Param(u"CLSID", text).Throw();
    }
    // Only a class of this family's directors may be made from what the registry names.
    qz::CheckPluginCategory(ctx, clsid, CATID_HalvoraObjects);
  });
  return clsid;
}

HRESULT CoQZExecutiveDirector::GetDirector(LONG track, IQZDirector** ppDirector) {
  CQZMethodContext ctx(CLSID_QZExecutiveDirector, u"GetDirector");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckPointer(ctx, ppDirector, u"ppDirector");
    // Callers start their track at -1, so a GetTrack that succeeds without setting it ends here
    // instead of in a lookup of "Director-1".
    if (track < 0) return E_FAIL;
    // Held until the new director is in the map, including its Create call. The mutex is
    // recursive, so a director that calls back on the same thread gets in; a call from another
    // thread waits.
    std::lock_guard lock(lock_);
    if (auto it = directors_.find(track); it != directors_.end()) return it->second.CopyTo(ppDirector);
    const CLSID clsid = FindDirectorInRegistry(ctx, track);
    auto self = QueryOrRaise<IQZExecutiveDirector>(ctx, GetControllingUnknown(), u"QI Unknown for self");
    qz::ComPtr<IQZDirector> director;
    qz::CreateInstanceOrRaise(ctx, clsid, &director, u"CoCreate Director", CLSCTX_SERVER);
    qz::ComPtr<IQZProducer> producer;
    std::u16string key;
    {
      // state_lock_ is taken inside lock_ here and in Key(). Keep that order: nothing in this
      // class takes lock_ while holding state_lock_, and doing so could deadlock.
      std::lock_guard state(state_lock_);
      producer = producer_;
      key = key_;
    }
    qz::ChainIfFailed(director->Create(producer.Get(), self.Get(), track, key.data(), 1), director, ctx,
                      u"Director Create failed");
    // Entered only after Create has succeeded. A director that fails earlier leaves no entry, so
    // the track's next take reads the registry and tries again.
    directors_.emplace(track, director);
    auto diagnostics = QueryOrRaise<IQZDiagnostics>(ctx, GetControllingUnknown(), u"QI Diagonostics for self");
    const std::u16string name = u"Director" + qz::DecimalText(track);
    qz::ChainIfFailed(diagnostics->AddObject(name.c_str(), director.Get()), diagnostics, ctx,
                      u"Diagnostics AddObject failed");
    return director.CopyTo(ppDirector);
  });
}

HRESULT CoQZExecutiveDirector::ProcessTake(IQZTake* pTake) {
  return Method(u"ProcessTake", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pTake, u"pTake");
    {
      std::lock_guard lock(state_lock_);
      qz::CheckPointer(ctx, producer_.Get(), u"m_pProducer");  // never created, or destroyed
    }
    LONG track = -1;
    qz::ChainIfFailed(pTake->GetTrack(&track), pTake, ctx, u"GetTrack");
    // Read once, so the lateness test and the logged "Current" time refer to the same instant.
    const uint64_t now = qz::WallTicks();
    FILETIME promo{};
    qz::ChainIfFailed(pTake->GetPromoTime(&promo), pTake, ctx, u"Get Promo Time");
    // With a promo time of 100 ticks, a take is late at 101 but not at 100; a promo time of zero
    // is never late. A late take is logged and answered with S_FALSE before any director is looked
    // up or created.
    if (IsLate(promo, now)) {
      qz::ErrorItem(ctx, qz::halvora::kMsgLateTake, S_OK, u"", qz::kCategoryDatabase)
          .Param(u"Scheduled", promo)
          .Param(u"Current", CQZDateTime::FromTicks(now))
          .Param(u"Track", track)
          .Log();
      return S_FALSE;
    }
    qz::ComPtr<IQZDirector> director;
    qz::ChainIfFailed(GetDirector(track, &director), ctx, u"GetDirector");
    // GetDirector has released lock_ by now, so a long take on one track does not hold up the
    // others.
    HRESULT hr = director->ProcessTake(pTake);
    // Missing row data gets exactly one more attempt. The first attempt's error info is dropped so
    // that it cannot be taken for the second's, whose result is final even if it is the same code.
    if (hr == qz::halvora::kHrNoRowData) {
      qz::DiscardErrorInfo();
      hr = director->ProcessTake(pTake);
    }
    qz::ChainIfFailed(hr, director, ctx, u"ProcessTake");
    return S_OK;
  });
}

// ---- the thread and the standing grid take ---------------------------------------------------------------------

HRESULT CoQZExecutiveDirector::LoadTake(IQZTake* pTake) {
  CQZMethodContext ctx(CLSID_QZExecutiveDirector, u"LoadTake");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pTake, u"pTake");
    const std::u16string path = Key() + u"\\Ventry Grid";
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Open Key").Param(u"RegKey", path).Throw();
    // The values, the names and the first three arguments of Create go by position: "Track" fills
    // values[0], then "Act Id", then "Priority". Reordering one means reordering all. A DWORD of
    // 0xFFFFFFFF becomes -1 in the cast.
    DWORD values[3] = {};
    const char16_t* names[] = {u"Track", u"Act Id", u"Priority"};
    for (int i = 0; i < 3; ++i) {
      qz::ChainIfFailed(QueryDWORDFromRegistry(CLSID_QZExecutiveDirector, key.Get(), path.c_str(), names[i], &values[i]),
                        ctx, names[i]);
    }
    qz::ChainIfFailed(pTake->Create(static_cast<LONG>(values[0]), static_cast<LONG>(values[1]),
                                    static_cast<LONG>(values[2]), FILETIME{0, 0}, -1, u""),
                      pTake, ctx, u"Create");
  });
}

HRESULT CoQZExecutiveDirector::CreateVentryGrid() {
  CQZMethodContext ctx(CLSID_QZExecutiveDirector, u"CreateVentryGrid");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::ComPtr<IQZTake> take;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTake, &take, u"CoCreate CLSID_QZTake Object");
    // A grid take that cannot be loaded is logged here and answered with S_FALSE, which RunThread
    // does not log again. Failures further down are raised instead.
    if (const HRESULT loaded = LoadTake(take.Get()); FAILED(loaded)) {
      qz::LogIfFailed(loaded, ctx, u"Load Take");
      return S_FALSE;
    }
    LONG track = -1;
    qz::ChainIfFailed(take->GetTrack(&track), take, ctx, u"Get Track");
    qz::ComPtr<IQZDirector> director;
    qz::ChainIfFailed(GetDirector(track, &director), ctx, u"GetDirector");
    // Goes straight to the director and not through ProcessTake, so the standing take gets neither
    // the lateness test nor the second attempt.
    qz::ChainIfFailed(director->ProcessTake(take.Get()), director, ctx, u"ProcessTake");
    return S_OK;
  });
}

DWORD CoQZExecutiveDirector::RunThread() {
  CQZMethodContext ctx(CLSID_QZExecutiveDirector, u"RunThread");
  const HRESULT hr = qz::LoggingFrame(ctx, [&] {
    // A standing take that fails (no key, or its director refuses it) is logged; the screenplay is read all
    // the same.
    qz::LogIfFailed(CreateVentryGrid(), ctx, u"Create Grid");
    qz::ComPtr<IQZScreenPlayReader> reader;
    {
      std::lock_guard lock(state_lock_);
      reader = reader_;
    }
    qz::CheckPointer(ctx, reader.Get(), u"m_pScreenPlayReader");
    qz::ChainIfFailed(reader->Start(), reader, ctx, u"Start QZScreenPlayReader");
    // Dropped before the wait, so the thread does not hold the reader for as long as it runs.
    reader = nullptr;
    // Lowered only now, so the grid take and the reader's start run at the thread's initial
    // priority.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    // The order matters: when both events are signalled, WaitForMultipleObjects reports the lowest
    // index, so a stop wins over a status query.
    const HANDLE handles[] = {GetStopEvent(), GetQueryStatusEvent()};
    for (;;) {
      const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (waited == WAIT_OBJECT_0 + 1) {
        SetQueryStatusAnswer(0);
        QueryStatusComplete();
        continue;
      }
      // A failed wait ends the thread as a stop does; looping on it would spin without ever
      // blocking.
      if (waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) return;
    }
  });
  return SUCCEEDED(hr) ? 0 : 1;
}

// ---- track commands ----------------------------------------------------------------------------------------------

void CoQZExecutiveDirector::RunTrackCommand(const CQZMethodContext& ctx, VARIANT* pvarArgs, bool all,
                                            const char16_t* word, const char16_t* step) {
  // Holds its own references, so the directors can be called after lock_ is released and stay
  // alive even if Destroy empties the map meanwhile.
  std::vector<qz::ComPtr<IQZDirector>> concerned;
  if (all) {
    qz::CheckParameter(ctx, pvarArgs == nullptr || pvarArgs->vt == VT_EMPTY, u"pvarArgs");
    std::lock_guard lock(lock_);
    for (const auto& [track, director] : directors_) concerned.push_back(director);
  } else {
    // The track has to be exactly a VT_I4; other integer types and strings are refused, not
    // converted.
    qz::CheckParameter(ctx, pvarArgs != nullptr && pvarArgs->vt == VT_I4, u"pvarArgs");
    const LONG track = pvarArgs->lVal;
    std::lock_guard lock(lock_);
    // A command never creates a director, unlike a take: a track that has had no take yet is
    // reported as an error.
    auto it = directors_.find(track);
    if (it == directors_.end()) {
      qz::ErrorItem(ctx, qz::halvora::kMsgNoDirectorForTrack, E_FAIL, u"Couldn't find a Director for the specified track.",
                    qz::kCategoryStatus)
          .Param(u"Track", track)
          .Throw();
    }
    concerned.push_back(it->second);
  }
  for (const auto& director : concerned) {
    auto dispatch = QueryOrRaise<IQZAutomationDispatch>(ctx, director.Get(),
                                                        u"Get director's IQZAutomationDispatch interface pointer.");
    // Execute takes a writable string, so each director gets a fresh copy of the word.
    std::u16string method(word);
    const HRESULT hr = dispatch->Execute(method.data(), nullptr);
    // A command to all tracks passes over directors that do not implement it, while the same
    // answer to a single-track command is raised. Any other failure ends the loop at that
    // director; the map's order makes that ascending by track.
    if (all && hr == E_NOTIMPL) {
      qz::DiscardErrorInfo();
      continue;
    }
    qz::ChainIfFailed(hr, dispatch, ctx, step);
  }
}

HRESULT CoQZExecutiveDirector::Execute(LPWSTR method, VARIANT* pvarArgs) {
  return MethodOf<IQZAutomationDispatch>(u"Execute", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, method != nullptr, u"method");
    {
      std::lock_guard lock(state_lock_);
      qz::CheckPointer(ctx, producer_.Get(), u"m_pProducer");  // never created, or destroyed
    }
    const std::u16string_view name(method);
    struct Command {
      const char16_t* name;
      bool all;
      const char16_t* word;
      const char16_t* step;
    };
    // Each row maps a command to its scope and to the word sent to the directors: "hidealltracks"
    // matches HideAllTracks and sends "Hide" to every director in the map. A new track command
    // needs only a row here.
    static constexpr Command kCommands[] = {
        {u"ShowTrack", false, u"Show", u"Execute Show method"},
        {u"ShowAllTracks", true, u"Show", u"Execute Show method"},
        {u"HideTrack", false, u"Hide", u"Execute Hide method"},
        {u"HideAllTracks", true, u"Hide", u"Execute Hide method"},
        {u"FlushTrack", false, u"Flush", u"Execute Flush method"},
        {u"FlushAllTracks", true, u"Flush", u"Execute Flush method"},
    };
    for (const Command& c : kCommands)
      if (SameName(name, c.name)) return RunTrackCommand(ctx, pvarArgs, c.all, c.word, c.step);
    qz::ErrorItem(ctx, qz::halvora::kMsgUnknownMethod, E_NOTIMPL, u"Unknown method", qz::kCategoryStatus)
        .Param(u"Method", std::u16string(name))
        .Param(u"Target", u"QZExecutiveDirector")
        .Throw();
  });
}
