// CQZCostumeFactory (Halvora.QZCostumeFactory): one shared costume per node instance id and one per style id,
// built at load time; CreateInstance hands out a node's costume, CreateProxyCostumeInstance a style's.
#pragma once

#include "coqzcostume.h"
#include "cqzfactory.h"

#include "com/classinfo.h"
#include "framework/iqzserviceimpl.h"
#include "framework/qzmethodframe.h"
#include "idl/halvoracategories.h"

#include <map>

class CQZCostumeFactory
    : public qz::ComClass<CQZCostumeFactory, CQZFactory, IQZServiceImpl<CQZCostumeFactory>,
                          qz::SupportsErrorInfo<IQZFactory, IQZFactory2>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CQZCostumeFactory, IQZFactory> {
  // The frames that name this class (the factory base has frames of its own).
  using qz::ClassMethods<CQZCostumeFactory, IQZFactory>::Method;
  using qz::ClassMethods<CQZCostumeFactory, IQZFactory>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZCostumeFactory,
      .progid = u"Halvora.QZCostumeFactory",
      .description = u"QZCostumeFactory Class",
      .threading_model = qz::ThreadingModel::kFree,
  };

  const CLSID& GetObjectCLSID() const override { return CLSID_QZCostumeFactory; }

  // The object map's creation of the class, beside IQZFactory::CreateInstance.
  using ComClass::CreateInstance;
  HRESULT CreateInstance(LONG lNodeID, REFIID riid, void** ppvObject) override;
  HRESULT CreateProxyCostumeInstance(LONG lNodeID, LONG lStyleID, REFIID riid, void** ppvObject) override;

  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override {
    return FactoryServiceCreate(pManager, pwszRegKey);
  }
  HRESULT OnServiceDestroy() override { return FactoryServiceDestroy(); }
  HRESULT OnServiceStart() override { return FactoryServiceNothing(u"OnServiceStart"); }
  HRESULT OnServiceStop() override { return FactoryServiceNothing(u"OnServiceStop"); }
  HRESULT OnServiceSuspend(LONG) override { return FactoryServiceNothing(u"OnServiceSuspend"); }
  HRESULT OnServiceResume() override { return FactoryServiceNothing(u"OnServiceResume"); }

 protected:
  const char16_t* FactoryClassName() const override { return u"CQZCostumeFactory"; }
  std::recursive_mutex& FactoryLock() override { return ObjectLock(); }
  void LoadMaps(const CQZMethodContext& ctx, bool alternate) override;
  void EmptyMaps(bool alternate) override;
  void MoveAlternateIn() override;

 private:
  using Map = std::map<LONG, qz::ComPtr<CoQZCostume>>;
  void LoadMapFromDB(Map& map, bool style);
  HRESULT Answer(LPCWSTR method, const Map& map, LONG id, const char16_t* missing, const char16_t* idName,
                 REFIID riid, void** ppvObject);

  // The live maps (guarded by the object lock) and the alternate maps of a reload (the reload's own).
  Map m_mapCostumeData;
  Map m_mapCostumeDataAlt;
  Map m_mapStyleData;
  Map m_mapStyleDataAlt;
};
