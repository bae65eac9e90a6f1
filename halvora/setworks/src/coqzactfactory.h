// CQZActFactory (Halvora.QZActFactory): the act rows of the storyboard by act id; makes plain and proxy acts
// (QZAct) through the act class's class object and answers the listing-grid director's GetInfo.
#pragma once

#include "cqzfactory.h"

#include "com/classfactory.h"
#include "com/classinfo.h"
#include "framework/iqzserviceimpl.h"

#include <map>
#include <memory>
#include <string>

class CQZActFactory
    : public qz::ComClass<CQZActFactory, CQZFactory, IQZActFactory, IQZServiceImpl<CQZActFactory>,
                          qz::SupportsErrorInfo<IQZFactory, IQZFactory2, IQZActFactory, IQZService>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CQZActFactory, IQZActFactory> {
  // The frames that name this class (the factory base has frames of its own).
  using qz::ClassMethods<CQZActFactory, IQZActFactory>::Method;
  using qz::ClassMethods<CQZActFactory, IQZActFactory>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZActFactory,
      .progid = u"Halvora.QZActFactory",
      .description = u"QZActFactory Class",
      .threading_model = qz::ThreadingModel::kFree,
  };

  // One act row.
  struct CQZActData {
    LONG m_lActID = 0;  // the act instance id
    std::u16string m_pwszName;
    std::u16string m_pwszQuery;
    RECT m_rctPosition{};
  };

  const CLSID& GetObjectCLSID() const override { return CLSID_QZActFactory; }

  // The object map's creation of the class, beside IQZFactory::CreateInstance.
  using ComClass::CreateInstance;
  HRESULT CreateInstance(LONG lNodeID, REFIID riid, void** ppvObject) override;
  HRESULT CreateProxyActInstance(LONG lNodeID, REFIID riid, IQZTake* pTake, IQZTelePrompter* pTelePrompter,
                                 IUnknown* pIUnkADOConnection, void** ppvObject) override;
  HRESULT GetInfo(LONG lActID, LONG* plActInstanceID, BSTR* pbstrName, BSTR* pbstrQuery, RECT* prcPosition) override;

  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override {
    return FactoryServiceCreate(pManager, pwszRegKey);
  }
  HRESULT OnServiceDestroy() override { return FactoryServiceDestroy(); }
  HRESULT OnServiceStart() override { return FactoryServiceNothing(u"OnServiceStart"); }
  HRESULT OnServiceStop() override { return FactoryServiceNothing(u"OnServiceStop"); }
  HRESULT OnServiceSuspend(LONG) override { return FactoryServiceNothing(u"OnServiceSuspend"); }
  HRESULT OnServiceResume() override { return FactoryServiceNothing(u"OnServiceResume"); }

 protected:
  const char16_t* FactoryClassName() const override { return u"CQZActFactory"; }
  std::recursive_mutex& FactoryLock() override { return ObjectLock(); }
  void LoadMaps(const CQZMethodContext& ctx, bool alternate) override;
  void EmptyMaps(bool alternate) override;
  void MoveAlternateIn() override;
  void PrepareCreate(const CQZMethodContext& ctx) override;
  void ReleaseOwn() override { m_pActClassObject = nullptr; }

 private:
  using Map = std::map<LONG, std::unique_ptr<CQZActData>>;
  void LoadMapFromDB(Map& map);
  HRESULT Make(LPCWSTR method, LONG lNodeID, REFIID riid, void** ppvObject, bool proxy, HRESULT absent,
               IQZTake* pTake, IQZTelePrompter* pTelePrompter, IUnknown* pIUnkADOConnection);

  Map m_mapActData;     // guarded by the object lock
  Map m_mapActDataAlt;  // the reload's own
  qz::ComPtr<IClassFactory> m_pActClassObject;  // guarded by the object lock; held from Create to Destroy
};
