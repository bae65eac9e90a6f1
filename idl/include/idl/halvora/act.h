// The storyboard factories' classes, the act factory's look-up and the proxy form of an act (part of
// idl/halvora.h, after the actor framework's section).
#pragma once

#include "idl/halvora/actorframework.h"
#include "idl/halvora/actors.h"
#include "idl/halvora/greenroom.h"

// ---- the storyboard factories (Setworks) -------------------------------------------------------------------------

inline constexpr CLSID CLSID_QZActFactory = QZ_GUID("DABAC00C-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZSceneFactory = QZ_GUID("DABAC012-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZActorFactory = QZ_GUID("DABAC013-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZCostumeFactory = QZ_GUID("DABAC014-1998-11D1-B9E5-00805FCD9693");
// Made only by the factories, never through the registry.
inline constexpr CLSID CLSID_QZCostume = QZ_GUID("DABAC043-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZEnumFactoryObjects = QZ_GUID("DABAC044-1998-11D1-B9E5-00805FCD9693");

// The act rows as the listing-grid director reads them. pbstrName and pbstrQuery may be null (skipped); a BSTR
// already stored there is freed first.
QZ_INTERFACE(IQZActFactory, IUnknown, "DABA80C4-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetInfo(LONG lActID, LONG * plActInstanceID, BSTR * pbstrName, BSTR * pbstrQuery,
                          RECT * prcPosition) = 0;
};

// ---- the act (QZAct) ------------------------------------------------------------------------------------------------

inline constexpr CLSID CLSID_QZAct = QZ_GUID("DABAC007-1998-11D1-B9E5-00805FCD9693");

// A proxy act: its scenes come from the rows of its take's stored procedure, processed inside CreateProxy.
QZ_INTERFACE(IQZAct2, IQZAct, "DABA80C5-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateProxy(IQZProducer * pProducer, LONG nActID, RECT * lprc, LPWSTR pwszName, LPWSTR pwszQuery,
                              IQZTake * pTake, IQZTelePrompter * pTelePrompter, IUnknown * pIUnkADOConnection,
                              LONG lNodeID) = 0;
};

// ---- the stage surface's animations ----------------------------------------------------------------------------------

// Direction codes 0 to 7 (up, up-right, right, down-right, down, down-left, left, up-left) and effect codes 0
// to 2 travel as 32-bit values. Each call returns when the animation is over.
QZ_INTERFACE(IQZGraphicAnimation, IUnknown, "DABA8457-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Grow(RECT * prcArea, LONG adDirection, LONG aeEffect, LONG lDuration) = 0;
  virtual HRESULT Shrink(RECT * prcArea, LONG adDirection, LONG aeEffect, LONG lDuration) = 0;
  virtual HRESULT Slide(RECT * prcArea, POINT ptDest, LONG lDuration) = 0;
};

// ---- staging and automation of an act ----------------------------------------------------------------------------

enum tagQZFlagMode : int32_t {
  QZFM_Set_e = 1,
  QZFM_Clear_e = 2,
  QZFM_Reset_e = 3,
};

// The act's staging flags: bit 0x1 marks the act visible.
QZ_INTERFACE(IQZActStaging, IUnknown, "DABA80C6-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetStagingInfo(DWORD dwFlags, tagQZFlagMode eMode) = 0;
  virtual HRESULT GetStagingInfo(DWORD * lpdwFlags) = 0;
};

// Named commands sent to an object ("Show", "Hide", "Abort" for an act), compared without regard to case.
QZ_INTERFACE(IQZAutomationDispatch, IUnknown, "DABA845B-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Execute(LPWSTR method, VARIANT * pvarArgs) = 0;
};

// ---- what an act reports to and hears from its neighbours while it plays --------------------------------------

// The green room's side of a playing act (IQZGreenRoomActNotify) is declared with the green room: 1 on stage,
// 2 failed (aborted while visible), 3 off stage at its end.

enum tagQZAANEvent : int32_t {
  AANE_AsyncEvent_e = 1,
};

enum tagQZAANAction : int32_t {
  AANA_Abort_e = 0,
  AANA_Proceed_e = 1,
  AANA_Ignore_e = 2,
};

// The act's side of the actors that run timed events on threads of their own (video, insertion). Bit 0 of
// dwStatusIn is set when all is well (PreEventNotify) or when the event went through (PostEventNotify).
QZ_INTERFACE(IQZAutonomousActorNotification, IUnknown, "DABA80C7-1998-11D1-B9E5-00805FCD9693") {
  // May block until the act is visible (proceed) or aborted (abort).
  virtual HRESULT PreEventNotify(FILETIME ftNotifyTime, tagQZAANEvent eEvent, DWORD dwStatusIn,
                                 tagQZAANAction * peActionOut) = 0;
  virtual HRESULT PostEventNotify(FILETIME ftNotifyTime, tagQZAANEvent eEvent, DWORD dwStatusIn,
                                  tagQZAANAction * peActionOut) = 0;
  // The actor waits for its on-air signal: the act clears its rectangle on the stage surface.
  virtual HRESULT OnStageWaitNotify() = 0;
};

// ---- the automation channel -----------------------------------------------------------------------------------

// The channel through which automation command texts reach the site's automation; the producer registers it in
// its diagnostics registry as "Automation Channel". What a text may run is the channel's business.
QZ_INTERFACE(IQZAutomationChannel, IUnknown, "DABA8459-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IUnknown * pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) = 0;
  virtual HRESULT Destroy() = 0;
};

QZ_INTERFACE(IQZAutomationChannel2, IQZAutomationChannel, "DABA845E-1998-11D1-B9E5-00805FCD9693") {
  // Queues a copy of the command (a BSTR) for the channel's own thread and returns.
  virtual HRESULT ExecuteCommand(VARIANT varCommand) = 0;
};
