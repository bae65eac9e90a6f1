// QZImageFile<Derived>: what the PNG and Targa file objects share — the COM identity (IPersistFile first),
// the surface on a heap block, IPersistFile apart from Load and Save, the registration in the running object
// table (IQZROTObject) and the release that takes the object out of the table when only the table holds it.
//
// The concrete class supplies kClassInfo, Load and Save, and calls CompleteLoad once the pixels are in and the
// file is closed.
//
// Registration: the object is entered under the file moniker of the very path given to Load, with the file's
// last-write time noted for the entry. The registration cookie is swapped atomically, so a registration is
// revoked once whoever revokes it (a client's RevokeMoniker, the self-revoking release, a new registration).
#pragma once

#include "com/errorinfo.h"
#include "com/marshal.h"
#include "com/object.h"
#include "com/persist.h"
#include "com/rot.h"
#include "com/taskmem.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "imagefilecodes.h"
#include "qzheapgraphicbase.h"

#include "base/paths.h"
#include "base/utf.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

template <class Derived>
class QZImageFile
    : public qz::ComClass<Derived, IPersistFile, QZHeapGraphicBase,
                          qz::SupportsErrorInfo<IQZGraphic, IQZGraphic2, IQZROTObject, IPersist, IPersistFile>,
                          IQZROTObject, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<Derived, IPersistFile> {
  using Base = qz::ComClass<Derived, IPersistFile, QZHeapGraphicBase,
                            qz::SupportsErrorInfo<IQZGraphic, IQZGraphic2, IQZROTObject, IPersist, IPersistFile>,
                            IQZROTObject, qz::FreeThreadedMarshaler>;

 public:
  // IPersist is reached through IPersistFile only; asked for alone it is not answered.
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IPersist) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Base::QueryInterface(iid, ppv);
  }
  using IPersistFile::QueryInterface;

  // Every Release, through any interface. When only the table's reference would remain, the registration is
  // revoked; a reference of our own is held across the revocation, so the table dropping its reference never
  // destroys the object under this call.
  ULONG Release() override {
    if (m_dwCookie.load() == 0) return this->InternalRelease();
    this->InternalAddRef();
    const ULONG left = this->InternalRelease() - 1;  // the caller's reference is gone; ours is not counted
    if (left == 1) {
      CQZErrorInfoKeeper keep;
      (void)RevokeRegistration();
    }
    this->InternalRelease();
    return left;
  }

  // ---- IPersist / IPersistFile ---------------------------------------------------------------------------
  HRESULT GetClassID(CLSID* pClassID) override {
    return this->template MethodOf<IPersist>(u"GetClassID", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pClassID, u"pClassID");
      *pClassID = Clsid();
    });
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

  // ---- IQZROTObject -------------------------------------------------------------------------------------
  // Enters the object (its identity, the IPersistFile interface) under pFileMoniker and notes the last-write
  // time of the file that the moniker's display name names. A registration held before is revoked. No such
  // file: E_FAIL with no item of its own (the registration stays, without a noted time).
  HRESULT RegisterMoniker(IMoniker* pFileMoniker) override {
    return this->template MethodOf<IQZROTObject>(u"RegisterMoniker", [&](const CQZMethodContext& ctx) -> HRESULT {
      qz::CheckParameter(ctx, pFileMoniker != nullptr, u"pFileMoniker");
      qz::ComPtr<IRunningObjectTable> table;
      HRESULT hr = GetRunningObjectTable(0, &table);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::bitmap::kMsgRunningTable, hr, u"Get ROT").Throw();
      DWORD cookie = 0;
      hr = table->Register(0, static_cast<IPersistFile*>(this), pFileMoniker, &cookie);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::bitmap::kMsgRunningTable, hr, u"Register Moniker").Throw();
      const DWORD previous = m_dwCookie.exchange(cookie);
      if (previous != 0) (void)table->Revoke(previous);

      qz::ComPtr<IBindCtx> bind;
      hr = CreateBindCtx(0, &bind);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::bitmap::kMsgRunningTable, hr, u"Create Bind Context").Throw();
      LPOLESTR name = nullptr;
      qz::ChainIfFailed(pFileMoniker->GetDisplayName(bind.Get(), nullptr, &name), pFileMoniker, ctx, u"Get FileName");
      FILETIME written{};
      const bool found = qz::FileLastWriteTime(qz::bitmap::NativePath(name), &written);
      CoTaskMemFree(name);
      if (!found) return E_FAIL;  // the thread's error info is left as it was
      qz::ChainIfFailed(table->NoteChangeTime(cookie, &written), table, ctx, u"Setting png filemoniker time");
      return S_OK;
    });
  }

  // Withdraws the registration held, if any; the cookie is cleared, so a registration is revoked once.
  HRESULT RevokeMoniker() override {
    return this->template MethodOf<IQZROTObject>(
        u"RevokeMoniker", [&](const CQZMethodContext& ctx) { RaiseRevokeFailure(ctx, RevokeRegistration()); });
  }

  // ---- IQZGraphic's class identity ------------------------------------------------------------------------------
  const CLSID& GetObjectCLSID() const override { return Clsid(); }

 protected:
  // The frames name the concrete class (kClassInfo); Method(u"Load", body) frames its IPersistFile methods.
  using qz::ClassMethods<Derived, IPersistFile>::Method;
  using qz::ClassMethods<Derived, IPersistFile>::MethodOf;

  static const CLSID& Clsid() { return Derived::kClassInfo.clsid; }

  // The closing steps of a Load whose pixels are in and whose file is closed: registers the object under the
  // file moniker of pszFileName, unchanged. Throws the step's item on failure.
  // Refuses an image of more pixels than the limit (MaxImagePixels), naming the file and its size.
  static void CheckImageSize(const CQZMethodContext& ctx, LPCOLESTR pszFileName, uint64_t width, uint64_t height) {
    const uint64_t limit = qz::bitmap::MaxImagePixels();
    if (width == 0 || height == 0 || (width <= limit && height <= limit / width)) return;
    qz::ErrorItem(ctx, qz::kMsgAllocateMemory, STG_E_INSUFFICIENTMEMORY, u"Image Too Large")
        .Param(u"FILENAME", pszFileName)
        .Param(u"WIDTH", static_cast<int64_t>(width))
        .Param(u"HEIGHT", static_cast<int64_t>(height))
        .Param(u"MAXPIXELS", static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)))
        .Throw();
  }

  void CompleteLoad(const CQZMethodContext& ctx, LPCOLESTR pszFileName) {
    qz::ComPtr<IMoniker> moniker;
    HRESULT hr = CreateFileMoniker(pszFileName, &moniker);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::bitmap::kMsgCreateMoniker, hr, u"Create Moniker").Param(u"FILENAME", pszFileName).Throw();
    // Nothing left on the thread from earlier calls may be taken for the registration's own report.
    qz::DiscardErrorInfo();
    qz::ComPtr<IQZROTObject> self(static_cast<IQZROTObject*>(this));
    qz::ChainIfFailed(self->RegisterMoniker(moniker.Get()), self, ctx, u"Register Moniker");
  }

 private:
  // Revokes the registration held (the cookie swapped out first); the table's result, S_OK when none is held
  // or the table cannot be had (then *tableResult carries that failure).
  struct RevokeResult {
    HRESULT tableHr = S_OK;   // GetRunningObjectTable's failure
    HRESULT revokeHr = S_OK;  // Revoke's failure
  };
  RevokeResult RevokeRegistration() {
    RevokeResult r;
    const DWORD cookie = m_dwCookie.exchange(0);
    if (cookie == 0) return r;
    qz::ComPtr<IRunningObjectTable> table;
    r.tableHr = GetRunningObjectTable(0, &table);
    if (SUCCEEDED(r.tableHr)) r.revokeHr = table->Revoke(cookie);
    return r;
  }
  static void RaiseRevokeFailure(const CQZMethodContext& ctx, const RevokeResult& r) {
    if (FAILED(r.tableHr)) qz::ErrorItem(ctx, qz::bitmap::kMsgRunningTable, r.tableHr, u"Get ROT").Throw();
    if (FAILED(r.revokeHr)) Derived::RevokeFailed(ctx, r.revokeHr);
  }

  std::atomic<DWORD> m_dwCookie{0};   // the table's cookie for this object; 0 when not registered
};
