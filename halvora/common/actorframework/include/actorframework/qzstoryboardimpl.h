// QZStoryBoardImpl: hit testing for storyboard tools (IQZStoryBoardUI). It answers for the actor itself (its
// instance id, its own bounding rectangle, half-open), never for its children.
#pragma once

#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

class QZStoryBoardImpl;

template <>
struct qz_interface_traits<QZStoryBoardImpl> {
  static constexpr const IID& iid = IID_IQZStoryBoardUI;
  using base = IUnknown;
};

class QZStoryBoardImpl : public IQZStoryBoardUI, public qz::ObjectMethods<QZStoryBoardImpl, IQZStoryBoardUI> {
 public:
  virtual ~QZStoryBoardImpl() = default;
  // S_OK with the actor (one reference) when its instance id is lActorInstanceID; S_FALSE otherwise.
  HRESULT Hit(LONG lActorInstanceID, IQZActor** ppIQZATarget) override;
  // S_OK with the actor when the point lies in its bounding rectangle in eCoordSys; S_FALSE otherwise.
  HRESULT HitTest(tagQZCoordinateSystem eCoordSys, POINT ptCursorPos, IQZActor** ppIQZATarget) override;

  virtual const CLSID& GetObjectCLSID() const = 0;
};
