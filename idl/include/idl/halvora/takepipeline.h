// The take pipeline: the take class, the executive director that routes takes to one director per track, the
// director that turns a take into a queued act, and the screenplay reader that turns the screenplay's rows into
// takes (part of idl/halvora.h). The take's interface (IQZTake) is declared with the acts (actors.h).
#pragma once

#include "com/unknown.h"

#include "idl/halvora/actors.h"
#include "idl/halvora/actorframework.h"

inline constexpr CLSID CLSID_QZTake = QZ_GUID("DABAC01B-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZExecutiveDirector = QZ_GUID("DABAC01A-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZDirector = QZ_GUID("DABAC01C-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZScreenPlayReader = QZ_GUID("DABAC024-1998-11D1-B9E5-00805FCD9693");

// Routes every take to the director of its track (created from the registry on the track's first take).
QZ_INTERFACE(IQZExecutiveDirector, IUnknown, "DABA802C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZProducer * pProducer, LPWSTR pwszRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT GetProducer(REFIID riid, void** ppvObject) = 0;
  // S_OK when the take was handed on, S_FALSE when it was dropped as late.
  virtual HRESULT ProcessTake(IQZTake * pTake) = 0;
};

// Builds the act of each take of one track and queues it in the green room.
QZ_INTERFACE(IQZDirector, IUnknown, "DABA802E-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZProducer * pProducer, IQZExecutiveDirector * pExecutiveDirector, LONG nTrack,
                         LPWSTR pwszRegKey, LONG boStartThread) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT GetProducer(REFIID riid, void** ppvObject) = 0;
  virtual HRESULT GetExecutiveDirector(REFIID riid, void** ppvObject) = 0;
  virtual HRESULT GetActFactory(REFIID riid, void** ppvObject) = 0;
  virtual HRESULT ProcessTake(IQZTake * pTake) = 0;
  virtual HRESULT GetTakeInSemaphoreName(BSTR * pbstrName) = 0;
};

// Polls the screenplay on its own thread and hands every row to the executive director as a take.
QZ_INTERFACE(IQZScreenPlayReader, IUnknown, "DABA8036-1998-11D1-B9E5-00805FCD9693") {
  // inDelay: milliseconds from now to the start of the first query window.
  virtual HRESULT Create(DWORD inDelay, IQZExecutiveDirector * inDirector, LPWSTR inRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT Start() = 0;
};

// The named event through which any process of the site wakes the screenplay reader.
inline constexpr char16_t kQZScreenPlayReloadEventName[] = u"x52_reload";
