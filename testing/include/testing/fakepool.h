// A stand-in for the process's connection pool: published under CLSID_QZDBConnectionPool for the life of a
// ScopedFakePool, it opens a new ADO connection for every request (the DSN, user name and password passed
// to ADO as given), and keeps what it lent and what came back so tests can see that nothing leaks. Failures
// can be injected; they leave an error item, as the real pool does.
#pragma once

#include "ado/ado.h"
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace qz::testing {

class FakeConnectionPool
    : public qz::ComClass<FakeConnectionPool, IQZDBConnectionPool, qz::SupportsErrorInfo<IQZDBConnectionPool>> {
 public:
  std::map<LONG, qz::ComPtr<_Connection>> lent;  // connections not given back yet, by identifier
  std::vector<LONG> returned;                    // identifiers given back, in order
  HRESULT request_failure = S_OK;                // RequestConnection fails with this when set
  HRESULT release_failure = S_OK;                // ReleaseConnection fails with this when set
  bool lend_other_object = false;                // lends an object that is no ADO connection

  HRESULT Create(LPCWSTR) override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }

  HRESULT RequestConnection(LPCWSTR dsn, LPCWSTR user, LPCWSTR password, IUnknown** ppUnk, LONG* pId) override {
    CQZMethodContext ctx(CLSID_QZDBConnectionPool, IID_IQZDBConnectionPool, u"RequestConnection");
    return qz::MethodFrame(ctx, [&] {
      if (FAILED(request_failure)) qz::ErrorItem(ctx, 0xC0001060, request_failure, u"No Connection").Throw();
      qz::ComPtr<_Connection> connection;
      qz::ChainIfFailed(qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER), ctx, u"Create");
      qz::Bstr d(dsn), u(user), p(password);
      qz::ChainIfFailed(connection->Open(d, u, p, -1), connection, ctx, u"Open");
      const LONG id = ++last_id_;
      lent[id] = connection;
      *pId = id;
      if (lend_other_object) {
        *ppUnk = static_cast<IQZDBConnectionPool*>(this);  // answers no _Connection
        AddRef();
      } else {
        connection->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
      }
    });
  }

  HRESULT ReleaseConnection(LONG id) override {
    CQZMethodContext ctx(CLSID_QZDBConnectionPool, IID_IQZDBConnectionPool, u"ReleaseConnection");
    return qz::MethodFrame(ctx, [&] {
      if (FAILED(release_failure)) qz::ErrorItem(ctx, 0xC000105C, release_failure, u"Reset").Throw();
      lent.erase(id);
      returned.push_back(id);
    });
  }

 private:
  LONG last_id_ = 0;
};

class FakePoolFactory : public qz::ComClass<FakePoolFactory, IClassFactory> {
 public:
  explicit FakePoolFactory(FakeConnectionPool* pool) : pool_(pool) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return pool_->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qz::ComPtr<FakeConnectionPool> pool_;
};

class ScopedFakePool {
 public:
  ScopedFakePool() {
    EXPECT_EQ(S_OK, FakeConnectionPool::CreateObject(&pool_));
    qz::ComPtr<FakePoolFactory> factory;
    EXPECT_EQ(S_OK, FakePoolFactory::CreateObject(&factory, pool_.Get()));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_QZDBConnectionPool, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~ScopedFakePool() { CoRevokeClassObject(cookie_); }
  ScopedFakePool(const ScopedFakePool&) = delete;
  ScopedFakePool& operator=(const ScopedFakePool&) = delete;

  FakeConnectionPool* operator->() const { return pool_.Get(); }

 private:
  qz::ComPtr<FakeConnectionPool> pool_;
  DWORD cookie_ = 0;
};

}  // namespace qz::testing
