// The program-listing grid director's interfaces beyond the act's and the director's: the card's hardware
// scroll buffers with their notification sinks (part of idl/halvora.h, included after greenroom.h and act.h).
#pragma once

#include "idl/halvora/actorframework.h"
#include "idl/halvora/actors.h"
#include "idl/halvora/producer.h"
#include "idl/halvora/takepipeline.h"

inline constexpr CLSID CLSID_QZVentryGrid = QZ_GUID("DABAC02D-1998-11D1-B9E5-00805FCD9693");

// A scroll buffer's sink: called when a strip appended with a cookie reaches its place; *pbStopScrolling = 1
// stops the buffer.
QZ_INTERFACE(IQZEventScrollNotification, IUnknown, "DABA807A-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Notify(DWORD dwNotificationCookie, LONG * pbStopScrolling) = 0;
};

QZ_INTERFACE(IQZEventScrollNotification2, IQZEventScrollNotification, "DABA80AF-1998-11D1-B9E5-00805FCD9693") {
  // The header strip of the cookie enters the view.
  virtual HRESULT NotifyHeaderScrollIn(DWORD dwNotificationCookie) = 0;
};

QZ_INTERFACE(IQZEventScrollNotification3, IQZEventScrollNotification2, "DABA8460-1998-11D1-B9E5-00805FCD9693") {
  // The strip of the cookie reached its place: pGraphic is the scroll buffer, ptPosition the strip's line in it
  // ((line, 0) for a crawl, (0, line) for a scroll).
  virtual HRESULT NotifyEventEx(IQZGraphic * pGraphic, DWORD dwNotificationCookie, POINT ptPosition,
                                LONG * pbStopScrolling) = 0;
};

// A hardware scroll buffer: graphics appended one after the other scroll up through the view.
QZ_INTERFACE(IQZGraphicScroll, IUnknown, "DABA8079-1998-11D1-B9E5-00805FCD9693") {
  // Only rcView is used; callers pass -1, 0 and null for the rest.
  virtual HRESULT SetViewSize(RECT rcView, LONG lDirection, LONG lReserved, IQZEventScrollNotification * pNotify) = 0;
  // Queues a graphic; a cookie (not 0) and a sink come together.
  virtual HRESULT Append(IQZGraphic * pGraphic, DWORD dwCookie, IQZEventScrollNotification * pNotify) = 0;
  virtual HRESULT Scroll(LONG bScroll) = 0;
  // Speed number 0 to 9.
  virtual HRESULT SetScrollSpeed(LONG dwSpeed) = 0;
  virtual HRESULT GetBufferQueueLines(LONG * pdwQueueSize) = 0;
  virtual HRESULT ClearBufferQueue() = 0;
};

QZ_INTERFACE(IQZGraphicScroll2, IQZGraphicScroll, "DABA80AE-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT TransitionViewSize(RECT rcView, LONG lDirection, LONG lReserved,
                                     IQZEventScrollNotification * pNotify) = 0;
  virtual HRESULT SuspendUpdates(LONG bSuspend) = 0;
};
