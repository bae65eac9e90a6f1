// CQZActorFactory (Halvora.QZActorFactory): the actor rows of the storyboard, top-level rows by scene instance
// id and the rows inside a container by the container's instance id, each in row order. Creates the actors
// under a scene or a container (a container's Create asks again, on the same thread, for its own children) and
// one top-level actor of a scene as a proxy with a style. Row classes must be registered in-process actor
// classes. An instance already being created on the calling thread's creation path, or nesting deeper than
// kMaxNesting, is refused, so rows whose parents form a cycle end with an error.
#pragma once

#include "cqzfactory.h"

#include "com/classinfo.h"
#include "framework/iqzserviceimpl.h"
#include "framework/qzmethodframe.h"

#include <map>
#include <memory>
#include <string>

class CQZActorFactory
    : public qz::ComClass<CQZActorFactory, CQZFactory, IQZServiceImpl<CQZActorFactory>,
                          qz::SupportsErrorInfo<IQZFactory, IQZFactory2>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CQZActorFactory, IQZFactory> {
  // The frames that name this class (the factory base has frames of its own).
  using qz::ClassMethods<CQZActorFactory, IQZFactory>::Method;
  using qz::ClassMethods<CQZActorFactory, IQZFactory>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZActorFactory,
      .progid = u"Halvora.QZActorFactory",
      .description = u"QZActorFactory Class",
      .threading_model = qz::ThreadingModel::kFree,
  };

  // How deep containers may nest on one creation path.
  static constexpr size_t kMaxNesting = 32;

  struct QZActorData {
    LONG m_lActorInstanceID = 0;
    CLSID m_clsidActor{};
    RECT m_rctPosition{};
    std::u16string m_pwszName;
    LONG m_lSequenceOrder = 0;
    LONG m_lParentActorInstanceID = 0;
  };

  const CLSID& GetObjectCLSID() const override { return CLSID_QZActorFactory; }

  HRESULT CreateChildInstances(IUnknown* pParent, GUID rClsID, LONG lNodeID,
                               IQZEnumFactoryObjects** ppEnumObjects) override;
  HRESULT CreateProxyActorInstance(IQZScene* pScene, LONG lSceneID, LONG lActorID, LONG lStyleID, REFIID riid,
                                   IQZTake* pTake, void** ppActor) override;

  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override {
    return FactoryServiceCreate(pManager, pwszRegKey);
  }
  HRESULT OnServiceDestroy() override { return FactoryServiceDestroy(); }
  HRESULT OnServiceStart() override { return FactoryServiceNothing(u"OnServiceStart"); }
  HRESULT OnServiceStop() override { return FactoryServiceNothing(u"OnServiceStop"); }
  HRESULT OnServiceSuspend(LONG) override { return FactoryServiceNothing(u"OnServiceSuspend"); }
  HRESULT OnServiceResume() override { return FactoryServiceNothing(u"OnServiceResume"); }

 protected:
  const char16_t* FactoryClassName() const override { return u"CQZActorFactory"; }
  std::recursive_mutex& FactoryLock() override { return ObjectLock(); }
  void LoadMaps(const CQZMethodContext& ctx, bool alternate) override;
  void EmptyMaps(bool alternate) override;
  void MoveAlternateIn() override;

 private:
  using Map = std::multimap<LONG, std::unique_ptr<QZActorData>>;
  void LoadMapFromDB(Map& top, Map& children);

  Map m_mapActorData;           // guarded by the object lock
  Map m_mapActorDataAlt;        // the reload's own
  Map m_mapActorChildData;      // guarded by the object lock
  Map m_mapActorChildDataAlt;   // the reload's own
};
