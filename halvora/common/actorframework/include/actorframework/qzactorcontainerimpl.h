// QZActorContainerImpl: the child set of an actor that holds child actors (IQZActorContainer). Children are
// counted IQZActor references ordered by their sequence order, read once when the child is added, lowest first;
// children of equal order keep the order in which they were added. One recursive lock guards the set; it is
// held while the children's lifecycle steps and ForEach callbacks run, so a callback may read the container but
// must not add or remove children of it.
#pragma once

#include "framework/qzenumimpl.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <map>
#include <mutex>

class QZActorContainerImpl;

// Lets qz::ComClass answer IQZActorContainer with the part listed among a class's interfaces.
template <>
struct qz_interface_traits<QZActorContainerImpl> {
  static constexpr const IID& iid = IID_IQZActorContainer;
  using base = IUnknown;
};

using QZEnumActors = QZEnumXXXXImpl<IQZEnumActors, CLSID_QZEnumActors, IQZActor*, QZEnumInterfacePolicy<IQZActor>>;

class QZActorContainerImpl : public IQZActorContainer,
                             public qz::ObjectMethods<QZActorContainerImpl, IQZActorContainer> {
 public:
  virtual ~QZActorContainerImpl();

  // Adds one entry (and one reference) by the child's sequence order; the same child twice gives two entries.
  HRESULT AddActor(IQZActor* pIQZAActor) override;
  // Removes the first entry holding this very pointer, wherever it stands (its order may have changed since it
  // was added); S_OK also when there is none.
  HRESULT RemoveActor(IQZActor* pIQZAActor) override;
  // Releases every child (without destroying it).
  HRESULT RemoveAll() override;
  HRESULT GetActorCount(LONG* plCount) override;
  // A snapshot of the children in set order; it keeps them alive until it is released.
  HRESULT EnumActors(IQZEnumActors** ppEnum) override;
  // Calls pCallback->DoFunc for positions lFirst (inclusive) to lLast (exclusive; -1 for all); results ignored.
  HRESULT ForEach(LONG lFirst, LONG lLast, IQZForEachCallback* pCallback) override;

  virtual const CLSID& GetObjectCLSID() const = 0;

 protected:
  using ActorSet = std::multimap<LONG, qz::ComPtr<IQZActor>>;
  std::recursive_mutex m_csActors;
  ActorSet m_setActors;  // guarded by m_csActors
};
