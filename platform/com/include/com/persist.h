// Persistence: the interfaces through which objects save themselves to and load themselves from streams and
// files, and the helpers that save an object together with its class so that a reader can rebuild it.
//
// The object form of a stream (OleSaveToStream / OleLoadFromStream) is the object's CLSID (16 bytes, GUID
// memory layout little-endian: 32-bit, 16-bit, 16-bit, then 8 bytes) followed by whatever the object's
// IPersistStream::Save writes. An all-zero CLSID stands for no object.
#pragma once

#include "com/stream.h"
#include "com/unknown.h"

QZ_INTERFACE(IPersist, IUnknown, "0000010C-0000-0000-C000-000000000046") {
  virtual HRESULT GetClassID(CLSID * pClassID) = 0;
};
using LPPERSIST = IPersist*;

QZ_INTERFACE(IPersistStream, IPersist, "00000109-0000-0000-C000-000000000046") {
  // S_OK when the object changed since it was last saved, S_FALSE when not.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream * pStm) = 0;
  virtual HRESULT Save(IStream * pStm, BOOL fClearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER * pcbSize) = 0;
};
using LPPERSISTSTREAM = IPersistStream*;

QZ_INTERFACE(IPersistStreamInit, IPersist, "7FD52380-4E07-101B-AE2D-08002B2EC713") {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream * pStm) = 0;
  virtual HRESULT Save(IStream * pStm, BOOL fClearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER * pCbSize) = 0;
  // Puts a new object in its initial state (in place of Load).
  virtual HRESULT InitNew() = 0;
};
using LPPERSISTSTREAMINIT = IPersistStreamInit*;

QZ_INTERFACE(IPersistFile, IPersist, "0000010B-0000-0000-C000-000000000046") {
  virtual HRESULT IsDirty() = 0;
  // Fills the object from the file; dwMode is an STGM_* access mode.
  virtual HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
  virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
  virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;
  // The current file name, in task memory that the caller frees.
  virtual HRESULT GetCurFile(LPOLESTR * ppszFileName) = 0;
};
using LPPERSISTFILE = IPersistFile*;

// Writes the 16 bytes of rclsid at the stream's position.
HRESULT WriteClassStm(IStream* pStm, REFCLSID rclsid);
// Reads 16 bytes written by WriteClassStm. A stream that ends first gives STG_E_READFAULT.
HRESULT ReadClassStm(IStream* pStm, CLSID* pclsid);

// Saves an object in the object form: its class (GetClassID) then Save(pStm, TRUE). A null object is
// written as the all-zero CLSID, with S_OK, so that a reader gets "no object" back.
HRESULT OleSaveToStream(IPersistStream* pPStm, IStream* pStm);

// How deeply objects saved inside the state of other objects are rebuilt: far more than any class nests,
// far less than a thread's stack can hold.
inline constexpr int kMaxObjectNesting = 64;

// Rebuilds an object saved by OleSaveToStream: reads its class, creates an instance (in-process), asks it
// for IPersistStream, has it Load the rest of the stream, and returns its iidInterface interface. The
// all-zero CLSID gives REGDB_E_CLASSNOTREG and no object; so does a class that is not available here. An
// object whose state holds objects nested deeper than kMaxObjectNesting gives
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
HRESULT OleLoadFromStream(IStream* pStm, REFIID iidInterface, void** ppvObj);
