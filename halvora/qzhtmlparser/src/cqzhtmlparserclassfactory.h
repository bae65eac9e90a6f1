// CQZHTMLParserClassFactory: the class object of the markup parser. When the module first makes it, it loads
// the process's markup tables once:
//   - the tag map, from HKLM\SOFTWARE\Ventry Networks\HTML Parser\Tags: each sub-key's string value CLSID
//     names a tag class, which must be registered in the component category "Halvora HTML Tag Objects"; one
//     object of each is created and filed under the name it reports (a later sub-key wins a name);
//   - the entity map, built in: NBSP, AMP, GT, LT, COPR, TRADE, REG, DEG, QUOT and SHY (a plain hyphen).
// Every failure of the load goes to the process logger. A tag that cannot be loaded makes the load fail
// ("Not all tags were loaded"), and so do a missing Tags key and an enumeration of it that breaks off: from
// then on every CreateInstance returns kNotLoaded, until the module is unloaded. A sub-key whose name is too
// long for a tag is only skipped, and an empty Tags key is no failure.
//
// Each parser it makes gets the tables as they are at that moment and keeps them alive. IQZService::Destroy
// (the rendering service host calls it when it stops) drops the class object's tables for good: parsers made
// later know no tag and no entity, while a parser already running keeps its own tables, so a parse never
// meets a released tag object. The other IQZService methods answer E_NOTIMPL.
#pragma once

#include "com/classfactory.h"
#include "com/object.h"
#include "framework/qzmessagecodes.h"
#include "idl/qzcommon.h"
#include "qzmarkuptables.h"

#include <memory>
#include <mutex>

class CQZHTMLParserClassFactory : public qz::ComClass<CQZHTMLParserClassFactory, IClassFactory, IQZService> {
 public:
  // What CreateInstance answers while the tables could not be loaded.
  static constexpr HRESULT kNotLoaded = qz::kHrPreconditionNotMet;
  // The registry key of the tag table, under HKEY_LOCAL_MACHINE.
  static constexpr const char16_t* kTagsKey = u"SOFTWARE\\Ventry Networks\\HTML Parser\\Tags";

  // ---- IClassFactory ------------------------------------------------------------------------------------------
  // kNotLoaded (before any check) when the load failed; E_POINTER for a null ppv; CLASS_E_NOAGGREGATION for
  // an outer unknown with an iid other than IUnknown (an outer unknown asking for IUnknown gets an ordinary
  // parser).
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;

  // ---- IQZService ---------------------------------------------------------------------------------------------
  HRESULT Create(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  // Releases the tag objects and empties both maps for good; S_OK.
  HRESULT Destroy() override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Suspend(LONG nTimePeriod) override;
  HRESULT Resume() override;
  HRESULT QueryStatus(tagQZServiceStatusCode* pnStatusCode) override;

  // Loads the tables; never fails once the load has begun.
  HRESULT FinalConstruct();
  void FinalRelease();

 private:
  // Fills tables.tags from the registry; false when a tag could not be loaded or the key not be read.
  static bool LoadTags(QZMarkupTables& tables);
  static void LoadCharacterReplacementMap(QZMarkupTables& tables);
  std::shared_ptr<const QZMarkupTables> Tables();

  std::mutex tables_lock_;
  std::shared_ptr<const QZMarkupTables> tables_;  // guarded by tables_lock_; replaced whole, never changed
  bool loaded_ = false;  // written once by FinalConstruct, before the class object is shared
};
