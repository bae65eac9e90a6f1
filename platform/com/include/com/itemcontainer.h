// Item containers: objects that hold named items, through which an item moniker's name reaches an object
// inside its container. The interfaces only: a container implements them.
#pragma once

#include "com/rot.h"
#include "com/unknown.h"

// An enumeration of objects.
QZ_INTERFACE(IEnumUnknown, IUnknown, "00000100-0000-0000-C000-000000000046") {
  virtual HRESULT Next(ULONG celt, IUnknown * *rgelt, ULONG * pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumUnknown * *ppenum) = 0;
};

// Turns a display name into a moniker; *pchEaten receives the number of characters used.
QZ_INTERFACE(IParseDisplayName, IUnknown, "0000011A-0000-0000-C000-000000000046") {
  virtual HRESULT ParseDisplayName(IBindCtx * pbc, LPOLESTR pszDisplayName, ULONG * pchEaten, IMoniker * *ppmkOut) = 0;
};

// Enumeration flags of IOleContainer::EnumObjects.
constexpr DWORD OLECONTF_EMBEDDINGS = 1;
constexpr DWORD OLECONTF_LINKS = 2;
constexpr DWORD OLECONTF_OTHERS = 4;
constexpr DWORD OLECONTF_ONLYUSER = 8;
constexpr DWORD OLECONTF_ONLYIFRUNNING = 16;

QZ_INTERFACE(IOleContainer, IParseDisplayName, "0000011B-0000-0000-C000-000000000046") {
  virtual HRESULT EnumObjects(DWORD grfFlags, IEnumUnknown * *ppenum) = 0;
  virtual HRESULT LockContainer(BOOL fLock) = 0;
};

// How long GetObject may take.
constexpr DWORD BINDSPEED_INDEFINITE = 1;
constexpr DWORD BINDSPEED_MODERATE = 2;
constexpr DWORD BINDSPEED_IMMEDIATE = 3;

QZ_INTERFACE(IOleItemContainer, IOleContainer, "0000011C-0000-0000-C000-000000000046") {
  // The item's interface riid in *ppvObject; MK_E_NOOBJECT when the container has no such item.
  virtual HRESULT GetObject(LPOLESTR pszItem, DWORD dwSpeedNeeded, IBindCtx * pbc, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT GetObjectStorage(LPOLESTR pszItem, IBindCtx * pbc, REFIID riid, void** ppvStorage) = 0;
  // S_OK when the item is running, S_FALSE when not, MK_E_NOOBJECT when there is no such item.
  virtual HRESULT IsRunning(LPOLESTR pszItem) = 0;
};
