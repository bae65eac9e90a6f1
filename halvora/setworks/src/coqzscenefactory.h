// CQZSceneFactory (Halvora.QZSceneFactory): the scene rows of the storyboard by act instance id, in row order;
// creates an act's scenes (each row's own class, or the caller's) and a proxy act's scenes from the rows of its
// take's stored procedure. Row classes must be registered in-process scene classes.
#pragma once

#include "cqzfactory.h"

#include "com/classinfo.h"
#include "framework/iqzserviceimpl.h"
#include "framework/qzmethodframe.h"

#include <map>
#include <memory>
#include <string>

class CQZSceneFactory
    : public qz::ComClass<CQZSceneFactory, CQZFactory, IQZServiceImpl<CQZSceneFactory>,
                          qz::SupportsErrorInfo<IQZFactory, IQZFactory2, IQZService>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CQZSceneFactory, IQZFactory> {
  // The frames that name this class (the factory base has frames of its own).
  using qz::ClassMethods<CQZSceneFactory, IQZFactory>::Method;
  using qz::ClassMethods<CQZSceneFactory, IQZFactory>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSceneFactory,
      .progid = u"Halvora.QZSceneFactory",
      .description = u"QZSceneFactory Class",
      .threading_model = qz::ThreadingModel::kFree,
  };

  struct QZSceneData {
    virtual ~QZSceneData() = default;
    LONG m_lSceneInstanceID = 0;
    CLSID m_clsidScene{};  // null: the caller's class
    std::u16string m_pwszName;
    std::u16string m_pwszQuery;
    LONG m_lSequenceOrder = 0;
  };

  const CLSID& GetObjectCLSID() const override { return CLSID_QZSceneFactory; }

  HRESULT CreateChildInstances(IUnknown* pParent, GUID rClsID, LONG lNodeID,
                               IQZEnumFactoryObjects** ppEnumObjects) override;
  HRESULT CreateProxyChildInstances(IUnknown* pParent, GUID rClsID, LONG lNodeID, IQZTake* pTake,
                                    IQZProducer* pProducer, IQZTelePrompter* pTelePrompter,
                                    IUnknown* pIUnkADOConnection, IQZEnumFactoryObjects** ppEnumObjects) override;

  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override {
    return FactoryServiceCreate(pManager, pwszRegKey);
  }
  HRESULT OnServiceDestroy() override { return FactoryServiceDestroy(); }
  HRESULT OnServiceStart() override { return FactoryServiceNothing(u"OnServiceStart"); }
  HRESULT OnServiceStop() override { return FactoryServiceNothing(u"OnServiceStop"); }
  HRESULT OnServiceSuspend(LONG) override { return FactoryServiceNothing(u"OnServiceSuspend"); }
  HRESULT OnServiceResume() override { return FactoryServiceNothing(u"OnServiceResume"); }

 protected:
  const char16_t* FactoryClassName() const override { return u"CQZSceneFactory"; }
  std::recursive_mutex& FactoryLock() override { return ObjectLock(); }
  void LoadMaps(const CQZMethodContext& ctx, bool alternate) override;
  void EmptyMaps(bool alternate) override;
  void MoveAlternateIn() override;

 private:
  using Map = std::multimap<LONG, std::unique_ptr<QZSceneData>>;
  void LoadMapFromDB(Map& map);
  HRESULT Create(IUnknown* pParent, GUID rClsID, LONG lNodeID, IQZTake* pTake, IQZProducer* pProducer,
                 IQZTelePrompter* pTelePrompter, bool proxy, IQZEnumFactoryObjects** ppEnumObjects);
  // The scenes of act lNodeID from the live map; forceClass: every scene is of rClsID.
  void CreateFromMap(const CQZMethodContext& ctx, IQZAct* act, GUID rClsID, LONG lNodeID, bool forceClass,
                     std::vector<qz::ComPtr<IUnknown>>& made);
  void CreateFromTake(const CQZMethodContext& ctx, IQZAct* act, GUID rClsID, IQZTake* pTake, IQZProducer* pProducer,
                      IQZTelePrompter* rows, std::vector<qz::ComPtr<IUnknown>>& made);

  Map m_mapSceneData;     // guarded by the object lock
  Map m_mapSceneDataAlt;  // the reload's own
};
