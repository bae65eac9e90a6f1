// The diagnostics registry: named objects inside one process (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

// A registry of named objects inside one process (deliverable QZDiagnostics; creatable and aggregatable, each
// creation an empty registry). It holds one reference on every object entered in it. Names are case-sensitive
// UTF-16 texts, ordered by code unit; "A/B" reaches entry B of the registry that entry A answers.

inline constexpr CLSID CLSID_QZDiagnostics = QZ_GUID("DABAC002-1998-11D1-B9E5-00805FCD9693");

// One entry as an enumeration hands it out: the name, cut to 63 units and always terminated (the rest of the
// field zero), and the object, with one reference owned by whoever holds the element.
struct tagQZOBJECTDATA {
  WCHAR wszName[64];
  IUnknown* pIUnknown;
};

// A snapshot of a registry's entries in name order, taken when the enumeration was made.
QZ_INTERFACE(IQZEnumObjects, IUnknown, "DABA8005-1998-11D1-B9E5-00805FCD9693") {
  // Copies up to cObjects entries from the cursor; S_FALSE when fewer were left. pcFetched may be null only
  // when cObjects is 1.
  virtual HRESULT Next(ULONG cObjects, tagQZOBJECTDATA * prObjects, ULONG * pcFetched) = 0;
  virtual HRESULT Skip(ULONG cObjects) = 0;
  virtual HRESULT Reset() = 0;
  // A second enumeration over the same snapshot, at the same position.
  virtual HRESULT Clone(IQZEnumObjects * *ppEnum) = 0;
  // Zeroes, copies (taking references) and frees (releasing them) elements of the caller's arrays.
  virtual HRESULT InitElems(ULONG ulNumElems, tagQZOBJECTDATA * pElems) = 0;
  virtual HRESULT CopyElems(ULONG ulNumElems, tagQZOBJECTDATA * pElemsSrc, tagQZOBJECTDATA * pElemsDest) = 0;
  virtual HRESULT FreeElems(ULONG ulNumElems, tagQZOBJECTDATA * pElems) = 0;
  // Moves the cursor back (negative) or forward; S_FALSE when it stopped at an end.
  virtual HRESULT ResetBy(LONG lNumToReset, ULONG * pulNumReset) = 0;
  virtual HRESULT CurrentPosition(ULONG * pulCurrent) = 0;
};

QZ_INTERFACE(IQZDiagnostics, IUnknown, "DABA8004-1998-11D1-B9E5-00805FCD9693") {
  // A new enumeration over a snapshot of the entries.
  virtual HRESULT EnumObjects(IQZEnumObjects * *ppEnumObjects) = 0;
  // Enters pUnknown under a new, non-empty name; the registry takes one reference. A name already entered is
  // refused and keeps its object.
  virtual HRESULT AddObject(LPCWSTR pwszName, IUnknown * pUnknown) = 0;
  // Removes the entry of exactly that name and releases its reference.
  virtual HRESULT ReleaseObject(LPCWSTR pwszName) = 0;
  // The entry's interface riid; a name with "/" is looked up in the registry of the entry before the first "/".
  virtual HRESULT GetObject(LPCWSTR pwszName, REFIID riid, void** ppvObject) = 0;
  // Releases every entry.
  virtual HRESULT ReleaseAllObjects() = 0;
};
