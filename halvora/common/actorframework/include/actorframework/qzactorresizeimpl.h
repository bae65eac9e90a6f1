// QZActorResizeImpl: the actor side of the resize protocol (IQZActorResize), a part of the resizable actor
// classes (text, group). It keeps the size options (four 4-bit edge modes: top bits 0-3, bottom 4-7, left 8-11,
// right 12-15), asks the actor's resize site (the parent actor, else the scene) how far an edge may move and to
// move it, and moves one edge of the actor's own bounding rectangle when the site says so. An edge whose mode is
// 0 ("none") is fixed: its limit is 0 and its requests do nothing.
#pragma once

#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <string_view>

class QZActorResizeImpl;
class QZAttributeList;

template <>
struct qz_interface_traits<QZActorResizeImpl> {
  static constexpr const IID& iid = IID_IQZActorResize;
  using base = IUnknown;
};

class QZActorResizeImpl : public IQZActorResize, public qz::ObjectMethods<QZActorResizeImpl, IQZActorResize> {
 public:
  virtual ~QZActorResizeImpl() = default;

  HRESULT GetLeftResizeLimit(LONG* plLimit) override;
  HRESULT GetRightResizeLimit(LONG* plLimit) override;
  HRESULT GetTopResizeLimit(LONG* plLimit) override;
  HRESULT GetBottomResizeLimit(LONG* plLimit) override;
  HRESULT ResizeLeft(LONG lOffset) override;
  HRESULT ResizeRight(LONG lOffset) override;
  HRESULT ResizeTop(LONG lOffset) override;
  HRESULT ResizeBottom(LONG lOffset) override;
  HRESULT MoveLeftBoundary(LONG lOffset) override;
  HRESULT MoveRightBoundary(LONG lOffset) override;
  HRESULT MoveTopBoundary(LONG lOffset) override;
  HRESULT MoveBottomBoundary(LONG lOffset) override;
  HRESULT SetSizeOptions(DWORD dwSizeOptions) override;
  HRESULT GetSizeOptions(DWORD* pdwSizeOptions) override;

  virtual const CLSID& GetObjectCLSID() const = 0;

  // The options from "resize-left", "resize-right", "resize-top" and "resize-bottom" ("none", "collision",
  // "intersection", "boundary", "opposite", ignoring case; anything else is "none"); the word starts at 0.
  HRESULT SetCostume(IQZCostume* pIQZCostume);
  HRESULT InitClone(const QZActorResizeImpl* pOriginal);

 protected:
  DWORD m_dwSizeOptions = 0;

 private:
  HRESULT Limit(int edge, LPCWSTR method, LONG* plLimit);
  HRESULT Resize(int edge, LPCWSTR method, LONG lOffset);
  HRESULT Move(int edge, LPCWSTR method, LONG lOffset);
};

// Appends "resize-left", "resize-right", "resize-top" and "resize-bottom" (single choice, default "none").
void AddResizeAttributes(QZAttributeList& list);
