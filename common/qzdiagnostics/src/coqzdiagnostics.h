// CoQZDiagnostics (QZCommon.QZDiagnostics): a registry of named objects inside one process. Components find
// each other by name through it, and hosts walk the objects they loaded. Most owners aggregate one registry and
// answer IQZDiagnostics as their own interface; registries nest, so "A/B" names entry B of the registry that
// entry A answers (the name splits at its first "/"; an entry whose own name holds "/" can be released and
// enumerated but not fetched).
//
// The registry holds one reference on every object entered in it; ReleaseObject, ReleaseAllObjects and the
// registry's own end give them back. Entering and releasing objects changes what the owner runs: a call from
// another process does so only from root or a site account (framework/qzsitecaller.h); enumerating and
// fetching entries is open to every caller the process admits. Names are non-empty UTF-16 texts compared unit by unit (case-sensitive,
// no trimming) and kept in ascending code-unit order, the order of enumeration.
//
// Every operation holds the object lock while it reads or changes the table, and calls out to other objects
// (queries of entries, nested registries, releases of removed entries) only after letting it go, holding its
// own reference meanwhile, so one registry's lock is never held while another's is taken and an object
// released by the registry may call back into it. An enumeration is a snapshot taken under the lock.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/itemcontainer.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"

#include <map>
#include <string>

class CoQZDiagnostics : public qz::ComClass<CoQZDiagnostics, IQZDiagnostics, IOleItemContainer,
                                            qz::SupportsErrorInfo<IQZDiagnostics>, qz::FreeThreadedMarshaler>,
                        public qz::ClassMethods<CoQZDiagnostics, IQZDiagnostics> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDiagnostics,
      .progid = u"QZCommon.QZDiagnostics",
      .description = u"QZDiagnostics Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  void FinalRelease();

  // ---- IQZDiagnostics --------------------------------------------------------------------------------------
  HRESULT EnumObjects(IQZEnumObjects** ppEnumObjects) override;
  HRESULT AddObject(LPCWSTR pwszName, IUnknown* pUnknown) override;
  HRESULT ReleaseObject(LPCWSTR pwszName) override;
  HRESULT GetObject(LPCWSTR pwszName, REFIID riid, void** ppvObject) override;
  HRESULT ReleaseAllObjects() override;

  // ---- IOleItemContainer: an item name is a registry name ----------------------------------------------------
  HRESULT ParseDisplayName(IBindCtx* pbc, LPOLESTR pszDisplayName, ULONG* pchEaten, IMoniker** ppmkOut) override;
  HRESULT EnumObjects(DWORD grfFlags, IEnumUnknown** ppenum) override;
  HRESULT LockContainer(BOOL fLock) override;
  // As IQZDiagnostics::GetObject, with MK_E_NOOBJECT for a name that reaches no entry.
  HRESULT GetObject(LPOLESTR pszItem, DWORD dwSpeedNeeded, IBindCtx* pbc, REFIID riid, void** ppvObject) override;
  HRESULT GetObjectStorage(LPOLESTR pszItem, IBindCtx* pbc, REFIID riid, void** ppvStorage) override;
  // S_OK when the name reaches an entry, MK_E_NOOBJECT when not.
  HRESULT IsRunning(LPOLESTR pszItem) override;

 private:
  using Table = std::map<std::u16string, qz::ComPtr<IUnknown>>;

  // The whole table, taken under the lock; its entries are let go afterwards, in table order, outside it.
  Table TakeAll();
  static void LetGo(Table& released);

  Table table_;                     // guarded by the object lock
};
