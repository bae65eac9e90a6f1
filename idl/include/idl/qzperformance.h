// Performance objects: components that publish 32-bit counter values for the performance-counter provider
// (QZPerfMon). An object describes itself and hands out one counter object per counter; the provider reads
// the descriptions when it builds its catalogue and calls Collect on every collection.
//
// Relative indexes: every object (GetObjectIndex) and counter (GetIndex) of a site share one dense numbering
// from 0, each object followed by its counters; the provider's title index of an entry is its First Counter
// + 2 x the relative index.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IQZPerformanceCounter, IUnknown, "DABA84A1-1998-11D1-B9E5-00805FCD9693") {
  // The counter's current value.
  virtual HRESULT Collect(LONG * pValue) = 0;
  virtual HRESULT GetName(BSTR * pName) = 0;
  virtual HRESULT GetHelp(BSTR * pHelp) = 0;
  virtual HRESULT GetIndex(LONG * pIndex) = 0;
  // The performance library's counter type bits (0x00010000: a raw count).
  virtual HRESULT GetCounterType(LONG * pCounterType) = 0;
  virtual HRESULT GetDefaultScale(LONG * plDefaultScale) = 0;
  virtual HRESULT GetDetailLevel(LONG * plDetailLevel) = 0;
};

QZ_INTERFACE(IQZPerformanceObject, IUnknown, "DABA84A0-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetObjectIndex(LONG * pIndex) = 0;
  virtual HRESULT GetObjectName(BSTR * pName) = 0;
  virtual HRESULT GetObjectHelp(BSTR * pHelp) = 0;
  virtual HRESULT GetNumCounters(LONG * pNumCounters) = 0;
  virtual HRESULT GetDetailLevel(LONG * pDetailLevel) = 0;
  virtual HRESULT GetDefaultCounter(LONG * pDefaultCounter) = 0;
  // -1: the object has no instances; else the most instances (a "_Total" instance included).
  virtual HRESULT GetMaxInstances(LONG * pMaxInstances) = 0;
  // An enumerator (IEnumVARIANT) over one counter object per counter.
  virtual HRESULT GetCounters(IUnknown * *pCounters) = 0;
  // A new counter object for the counter of that relative index.
  virtual HRESULT Counter(LONG Id, IQZPerformanceCounter * *ppIPC) = 0;
};
