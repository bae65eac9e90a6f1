// The running object table and what names its entries: monikers, bind contexts, and activation of an
// object from a file.
//
// The running object table is in-process: one per process, reached through GetRunningObjectTable or a bind
// context. An entry holds a reference to a running object under a moniker, with the time of the object's
// last change (the registration time from the platform's time source until NoteChangeTime sets another).
// Monikers provided here:
//  - file monikers (CreateFileMoniker): name a file by its path, kept exactly as given; two file monikers
//    are equal when their paths are equal ignoring case, as the original platform's file names are;
//  - class monikers (CreateClassMoniker): name a class; display name "clsid:XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX:".
// CoGetInstanceFromFile hands out the object running under a file's moniker, or creates one of the file's
// class (GetClassFile: found by the file name's extension through the class-file resolver that the registry
// library installs) and has it load the file through IPersistFile.
#pragma once

#include "com/activation.h"
#include "com/persist.h"
#include "com/unknown.h"

#include <string_view>

struct IBindCtx;
struct IRunningObjectTable;
struct IEnumMoniker;

// Kinds of system moniker (IMoniker::IsSystemMoniker).
constexpr DWORD MKSYS_NONE = 0;
constexpr DWORD MKSYS_FILEMONIKER = 2;
constexpr DWORD MKSYS_CLASSMONIKER = 7;

inline constexpr CLSID CLSID_FileMoniker = QZ_GUID("00000303-0000-0000-C000-000000000046");
inline constexpr CLSID CLSID_ClassMoniker = QZ_GUID("0000031A-0000-0000-C000-000000000046");

// A name for an object. Only what the running object table and its users need: comparison and display.
// Monikers of this layer are not persisted (Load, Save and GetSizeMax give E_NOTIMPL; IsDirty S_FALSE).
QZ_INTERFACE(IMoniker, IPersistStream, "0000000F-0000-0000-C000-000000000046") {
  // S_OK when pmkOtherMoniker names the same object, S_FALSE when not.
  virtual HRESULT IsEqual(IMoniker * pmkOtherMoniker) = 0;
  // A hash that equal monikers share.
  virtual HRESULT Hash(DWORD * pdwHash) = 0;
  // The moniker's text in task memory that the caller frees. pbc may be null; pmkToLeft must be null
  // (composite monikers do not exist here: E_INVALIDARG).
  virtual HRESULT GetDisplayName(IBindCtx * pbc, IMoniker * pmkToLeft, LPOLESTR * ppszDisplayName) = 0;
  // S_OK with an MKSYS_* value.
  virtual HRESULT IsSystemMoniker(DWORD * pdwMksys) = 0;
};
using LPMONIKER = IMoniker*;

QZ_INTERFACE(IEnumMoniker, IUnknown, "00000102-0000-0000-C000-000000000046") {
  virtual HRESULT Next(ULONG celt, IMoniker * *rgelt, ULONG * pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker * *ppenum) = 0;
};

// Registration flags.
constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

QZ_INTERFACE(IRunningObjectTable, IUnknown, "00000010-0000-0000-C000-000000000046") {
  // Enters punkObject under pmkObjectName and returns a non-zero cookie (never reused in the process). The
  // table holds a reference to the object and to the moniker until Revoke; so it does with and without
  // ROTFLAGS_REGISTRATIONKEEPSALIVE (other flags: E_INVALIDARG). MK_S_MONIKERALREADYREGISTERED when an equal
  // moniker is registered already: both entries stand, and look-ups find the older one.
  virtual HRESULT Register(DWORD grfFlags, IUnknown * punkObject, IMoniker * pmkObjectName, DWORD * pdwRegister) = 0;
  // Removes the entry and releases its references (outside the table's lock, so the object's release may
  // call the table again). E_INVALIDARG for a cookie that names no entry.
  virtual HRESULT Revoke(DWORD dwRegister) = 0;
  // S_OK when an object runs under an equal moniker, else S_FALSE.
  virtual HRESULT IsRunning(IMoniker * pmkObjectName) = 0;
  // A new reference to the object running under an equal moniker; MK_E_UNAVAILABLE when none.
  virtual HRESULT GetObject(IMoniker * pmkObjectName, IUnknown * *ppunkObject) = 0;
  // Sets the entry's time of last change. E_INVALIDARG for an unknown cookie or a null time.
  virtual HRESULT NoteChangeTime(DWORD dwRegister, FILETIME * pfiletime) = 0;
  // The time of last change of the entry under an equal moniker; MK_E_UNAVAILABLE when none.
  virtual HRESULT GetTimeOfLastChange(IMoniker * pmkObjectName, FILETIME * pfiletime) = 0;
  // The monikers of the entries, oldest first, as they are now.
  virtual HRESULT EnumRunning(IEnumMoniker * *ppenumMoniker) = 0;
};
using LPRUNNINGOBJECTTABLE = IRunningObjectTable*;

// The context of a moniker operation. Here it only leads to the running object table.
QZ_INTERFACE(IBindCtx, IUnknown, "0000000E-0000-0000-C000-000000000046") {
  virtual HRESULT GetRunningObjectTable(IRunningObjectTable * *pprot) = 0;
};
using LPBC = IBindCtx*;

// The process's running object table. reserved must be 0.
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** pprot);
// A new bind context. reserved must be 0.
HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ppbc);
// A file moniker for lpszPathName (not empty), kept as given.
HRESULT CreateFileMoniker(LPCOLESTR lpszPathName, IMoniker** ppmk);
// A class moniker for rclsid.
HRESULT CreateClassMoniker(REFCLSID rclsid, IMoniker** ppmk);

// One interface asked of CoGetInstanceFromFile: pIID in, pItf and hr out.
struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};

// The class of a file: MK_E_CANTOPENFILE when the file does not exist; MK_E_INVALIDEXTENSION when the file
// name has no extension or no class is registered for it (or no resolver is installed).
HRESULT GetClassFile(LPCOLESTR szFilename, CLSID* pclsid);

// The object of file pwszName, asked for the dwCount interfaces of pResults. When an object runs under the
// file's moniker, that object answers. Otherwise an object of *pClsid (or, when pClsid is null, of
// GetClassFile's class) is created in context dwClsCtx and loaded with IPersistFile::Load(pwszName,
// grfMode). Each entry of pResults receives its interface (or null) and its own HRESULT; the result is
// S_OK when every interface was obtained, CO_S_NOTALLINTERFACES when some were, E_NOINTERFACE when none,
// or the failure of the steps before (then every entry carries it). Aggregation is refused
// (CLASS_E_NOAGGREGATION); a server other than the local machine too (E_NOTIMPL).
HRESULT CoGetInstanceFromFile(COSERVERINFO* pServerInfo, CLSID* pClsid, IUnknown* punkOuter, DWORD dwClsCtx,
                              DWORD grfMode, OLECHAR* pwszName, DWORD dwCount, MULTI_QI* pResults);

namespace qz {

// Finds the class registered for a file-name extension, given with its dot (u".png"): S_OK and the class,
// or a failure when none is registered. The registry library installs one that reads HKCR\.<ext>'s default
// value (a ProgID) and that ProgID's CLSID.
using ClassFileResolver = HRESULT (*)(std::u16string_view extension, CLSID* clsid);

// Installs the resolver (nullptr removes it) and returns the one installed before.
ClassFileResolver SetClassFileResolver(ClassFileResolver resolver);

}  // namespace qz
