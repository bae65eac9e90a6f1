// QZPersistStreamImpl<T>: IPersistStream for a class that saves and loads itself field by field. The class
// lists the template among its interfaces and supplies
//
//   HRESULT LoadData(IStream* pStm);  // reads the class's fields
//   HRESULT SaveData(IStream* pStm);  // writes them
//
// both following the function frame. The template adds no header of its own to the stream: whatever the
// class writes is the whole stream form. GetClassID answers T::kClassInfo.clsid; GetSizeMax is not
// provided (E_NOTIMPL).
//
// The dirty flag is set when the object is made and whenever the class calls SetDirty (every change of its
// saved state), and cleared by a successful Save with fClearDirty; Load leaves it as it is.
#pragma once

#include "com/persist.h"
#include "framework/qzmethodframe.h"

#include <atomic>

template <class T>
class QZPersistStreamImpl;

// Lets qz::ComClass answer IPersistStream (and only that, not IPersist on its own) through the template.
template <class T>
struct qz_interface_traits<QZPersistStreamImpl<T>> {
  static constexpr const IID& iid = IID_IPersistStream;
  using base = IUnknown;
};

template <class T>
class QZPersistStreamImpl : public IPersistStream {
 public:
  HRESULT GetClassID(CLSID* pClassID) override {
    CQZMethodContext ctx(T::kClassInfo.clsid, IID_IPersistStream, u"GetClassID");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPointer(ctx, pClassID, u"pClassID");
      *pClassID = T::kClassInfo.clsid;
    });
  }

  HRESULT IsDirty() override { return dirty_.load() ? S_OK : S_FALSE; }

  HRESULT Load(IStream* pStm) override {
    CQZMethodContext ctx(T::kClassInfo.clsid, IID_IPersistStream, u"Load");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPointer(ctx, pStm, u"pStm");
      qz::ChainIfFailed(static_cast<T*>(this)->LoadData(pStm), ctx, u"In IPersistStream::Load");
    });
  }

  HRESULT Save(IStream* pStm, BOOL fClearDirty) override {
    CQZMethodContext ctx(T::kClassInfo.clsid, IID_IPersistStream, u"Save");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPointer(ctx, pStm, u"pStm");
      qz::ChainIfFailed(static_cast<T*>(this)->SaveData(pStm), ctx, u"In IPersistStream::Save");
      if (fClearDirty) dirty_ = false;
    });
  }

  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

 protected:
  QZPersistStreamImpl() = default;
  ~QZPersistStreamImpl() = default;

  // The saved state changed.
  void SetDirty() { dirty_ = true; }

 private:
  std::atomic<bool> dirty_{true};
};
