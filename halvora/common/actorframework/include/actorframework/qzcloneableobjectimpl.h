// QZCloneableObjectImpl: IQZCloneableObject for a class T that can be made in process (T::CreateObject runs its
// constructor and FinalConstruct) and copies another object's state with T::InitClone(T*). Clone hands out a
// new, independent object under the IID asked for; when its set-up fails nothing is left behind.
#pragma once

#include "com/object.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

template <class T>
class QZCloneableObjectImpl;

// Lets qz::ComClass answer IQZCloneableObject with the part listed among a class's interfaces.
template <class T>
struct qz_interface_traits<QZCloneableObjectImpl<T>> {
  static constexpr const IID& iid = IID_IQZCloneableObject;
  using base = IUnknown;
};

template <class T>
class QZCloneableObjectImpl : public IQZCloneableObject {
 public:
  HRESULT Clone(REFIID riid, void** ppInterface) override {
    T* self = static_cast<T*>(this);
    CQZMethodContext ctx(self->GetObjectCLSID(), IID_IQZCloneableObject, u"Clone");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPointer(ctx, ppInterface, u"ppInterface");
      *ppInterface = nullptr;
      qz::ComPtr<T> made;
      qz::ChainIfFailed(T::CreateObject(&made), ctx, u"Create new instance of the cloneable object");
      qz::ChainIfFailed(made->InitClone(self), ctx, u"Initialize clone's class members");
      HRESULT hr = made->InternalQueryInterface(riid, ppInterface);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Return requested interface").Param(u"IID", riid).Throw();
      }
    });
  }
};
