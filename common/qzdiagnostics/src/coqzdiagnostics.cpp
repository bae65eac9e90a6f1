// CoQZDiagnostics: the diagnostics registry; see coqzdiagnostics.h.
#include "coqzdiagnostics.h"

#include "com/marshal.h"
#include "framework/qzmethodframe.h"
#include "framework/qzsitecaller.h"
#include "qzenumobjects.h"

#include <mutex>
#include <string_view>
#include <utility>

namespace {

// The null test comes first, so name[0] is read only from a real pointer. Blanks count as text: a
// name of one space passes.
void CheckName(const CQZMethodContext& ctx, LPCWSTR name) {
  qz::CheckParameter(ctx, name != nullptr && name[0] != u'\0', u"pwszName");
}

// What the item container reports for a name that reaches no entry.
HRESULT NoObjectForFail(HRESULT hr) { return hr == E_FAIL ? MK_E_NOOBJECT : hr; }

}  // namespace

// ---- construction ----------------------------------------------------------------------------------------------

void CoQZDiagnostics::FinalRelease() {
  // Declared before the table, so it is destroyed after it and spans every release made by LetGo.
  CQZErrorInfoKeeper keep;
  Table released = TakeAll();
  LetGo(released);
}

// The swap moves the whole map in one step and releases no entry under the lock. Callers arriving
// afterwards find an empty registry, and a second TakeAll gets an empty table.
CoQZDiagnostics::Table CoQZDiagnostics::TakeAll() {
  Table taken;
  std::lock_guard lock(ObjectLock());
  taken.swap(table_);
  return taken;
}

// Clears the pointers one by one because the map's own destructor promises no order. The table
// passed in must already be detached from table_, so an object that calls back into the registry
// while being released cannot disturb this loop.
void CoQZDiagnostics::LetGo(Table& released) {
  for (auto& [name, object] : released) object = nullptr;
}

// ---- IQZDiagnostics ---------------------------------------------------------------------------------------------

HRESULT CoQZDiagnostics::EnumObjects(IQZEnumObjects** ppEnumObjects) {
  return Method(u"EnumObjects", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, ppEnumObjects != nullptr, u"ppEnumObjects");
    *ppEnumObjects = nullptr;
    qz::ComPtr<QZEnumObjects> snapshot;
    HRESULT hr = QZEnumObjects::CreateObject(&snapshot);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateEnumerator, hr, u"Create Enumeration Object").Throw();
    {
      // One lock spans begin(), size() and the copying in Init, so the count matches the entries
      // walked. It ends before the QueryInterface below.
      std::lock_guard lock(ObjectLock());
      qz::ChainIfFailed(snapshot->Init(table_.begin(), static_cast<ULONG>(table_.size())), ctx,
                        u"Create Enumeration Object");
    }
    hr = snapshot->GetControllingUnknown()->QueryInterface(ppEnumObjects);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZEnumObjects Pointer")
          .Param(u"IID", IID_IQZEnumObjects)
          .Throw();
    }
  });
}

HRESULT CoQZDiagnostics::AddObject(LPCWSTR pwszName, IUnknown* pUnknown) {
  return Method(u"AddObject", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    CheckName(ctx, pwszName);
    qz::CheckParameter(ctx, pUnknown != nullptr, u"pUnknown");
    std::lock_guard lock(ObjectLock());
    // A new name first gets an entry with a null pointer, filled below under the same lock, so no
    // other thread can see it empty.
    auto [entry, inserted] = table_.try_emplace(pwszName);
    if (!inserted)  // the entry keeps its object
      qz::ErrorItem(ctx, qz::kMsgInsert, E_FAIL, u"Inserting").Param(u"NAME", pwszName).Throw();
    entry->second = pUnknown;
  });
}

HRESULT CoQZDiagnostics::ReleaseObject(LPCWSTR pwszName) {
  qz::ComPtr<IUnknown> released;  // let go after the lock, and after the frame
  return Method(u"ReleaseObject", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    CheckName(ctx, pwszName);
    std::lock_guard lock(ObjectLock());
    auto entry = table_.find(pwszName);  // the whole name: no nested look-up
    if (entry == table_.end())
      qz::ErrorItem(ctx, qz::kMsgFindObject, E_FAIL, u"Finding Object").Param(u"NAME", pwszName).Throw();
    // Moving the pointer out first leaves the erased entry null, so erase drops no reference while
    // the lock is held.
    released = std::move(entry->second);
    table_.erase(entry);
  });
}

HRESULT CoQZDiagnostics::GetObject(LPCWSTR pwszName, REFIID riid, void** ppvObject) {
  return Method(u"GetObject", [&](const CQZMethodContext& ctx) {
    CheckName(ctx, pwszName);
    qz::CheckParameter(ctx, ppvObject != nullptr, u"ppvObject");
    *ppvObject = nullptr;
    const std::u16string_view name(pwszName);
    const size_t slash = name.find(u'/');
    qz::ComPtr<IUnknown> found;
    {
      std::lock_guard lock(ObjectLock());
      // Without a slash the count is npos and substr yields the whole name. "A/B/C" looks up "A"
      // here; "/B" looks up the empty name, which AddObject never enters, and so fails.
      auto entry = table_.find(std::u16string(name.substr(0, slash)));
      if (entry == table_.end())
        qz::ErrorItem(ctx, qz::kMsgFindObject2, E_FAIL, u"Finding Object").Param(u"NAME", pwszName).Throw();
      // This copy takes a reference of its own, so the object outlives a ReleaseObject on another
      // thread once the lock is gone.
      found = entry->second;
    }
    if (slash == std::u16string_view::npos) {
      HRESULT hr = found->QueryInterface(riid, ppvObject);
      if (FAILED(hr))
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get User Interface Pointer").Param(u"IID", riid).Throw();
      return;
    }
    qz::ComPtr<IQZDiagnostics> nested;
    HRESULT hr = found->QueryInterface(&nested);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get Nested Object IQZDiagnostics")
          .Param(u"IID", IID_IQZDiagnostics)
          .Throw();
    }
    // For "A/B/C" the rest is "B/C", which the nested registry splits again if it is of this
    // class. Each level uses up one slash, so even registries that contain each other end the
    // recursion.
    const std::u16string rest(name.substr(slash + 1));
    qz::ChainIfFailed(nested->GetObject(rest.c_str(), riid, ppvObject), nested, ctx, u"Get Next Object");
  });
}

HRESULT CoQZDiagnostics::ReleaseAllObjects() {
  Table released;  // let go after the frame
  HRESULT hr = Method(u"ReleaseAllObjects", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    released = TakeAll();
  });
  // If the call ended before TakeAll, the table is still empty and nothing is released.
  LetGo(released);
  return hr;
}

// ---- IOleItemContainer ---------------------------------------------------------------------------------------

HRESULT CoQZDiagnostics::GetObject(LPOLESTR pszItem, DWORD, IBindCtx*, REFIID riid, void** ppvObject) {
  // Unlike the IQZDiagnostics overload, which clears the out-pointer itself, this one requires it
  // to be null on entry.
  if (!pszItem || !ppvObject || *ppvObject) return E_INVALIDARG;
  return NoObjectForFail(GetObject(static_cast<LPCWSTR>(pszItem), riid, ppvObject));
}

HRESULT CoQZDiagnostics::IsRunning(LPOLESTR pszItem) {
  if (!pszItem) return E_INVALIDARG;
  qz::ComPtr<IUnknown> object;
  // Fetches the entry as IUnknown and drops that reference on return. Only E_FAIL is translated;
  // the error for an empty name passes through.
  return NoObjectForFail(GetObject(static_cast<LPCWSTR>(pszItem), QZ_IID_PPV_ARGS(&object)));
}

// Like the other E_NOTIMPL methods below, this leaves its out-parameters unwritten, so callers
// must go by the HRESULT.
HRESULT CoQZDiagnostics::ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker**) { return E_NOTIMPL; }

HRESULT CoQZDiagnostics::EnumObjects(DWORD, IEnumUnknown**) { return E_NOTIMPL; }

HRESULT CoQZDiagnostics::LockContainer(BOOL) { return E_NOTIMPL; }

HRESULT CoQZDiagnostics::GetObjectStorage(LPOLESTR, IBindCtx*, REFIID, void**) { return E_NOTIMPL; }
