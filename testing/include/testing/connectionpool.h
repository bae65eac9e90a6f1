// A test double of the process's database connection pool, for components that borrow connections
// (through QZADOWrapper or directly). While a ScopedTestConnectionPool lives, CLSID_QZDBConnectionPool
// creates the one TestConnectionPool of the test, as the real pool's singleton class object does.
//
// The double keeps the pool's contract towards its callers:
//   - RequestConnection checks its arguments ("Checking Parameter" / "Checking Pointer" with PARAM), clears
//     its outputs, lends an idle pooled connection opened with the same data source, user name and password
//     (exact text), or opens a new real ADO connection (the DSN text as connection string: a DSN registered
//     with testing/database.h reaches a SQLite site database through the embedded provider);
//   - a connection that cannot be opened is one failed attempt (the double makes one, not the real pool's
//     ten): the pool hands its own item "Connection Attempts Failed" to the process logger and fails with
//     code 0xC0001060, category 4, "No Connection", DESCRIPTION "Connect failed after 01 attempts" and
//     SOURCE "DBConnectionPool"; the password appears nowhere;
//   - ReleaseConnection makes the connection idle again (unknown identifiers are ignored) and returns S_OK.
// A test makes the server unreachable with SetUnreachable(true): every attempt then fails that way without
// opening anything. The counters let tests see how often the pool was asked and what is still lent.
//
// TestConnectionPool's constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// qzframeworkdoubles (testing/doubles/): a test that makes one links qzframeworkdoubles.
#pragma once

#include "ado/ado.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/classfactory.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

class TestConnectionPool
    : public qz::ComClass<TestConnectionPool, IQZDBConnectionPool, qz::SupportsErrorInfo<IQZDBConnectionPool>> {
 public:
  TestConnectionPool();
  ~TestConnectionPool() override;

  HRESULT Create(LPCWSTR) override {
    std::lock_guard lock(mutex_);
    if (created_) return S_FALSE;
    created_ = true;
    return S_OK;
  }
  HRESULT Destroy() override { return S_OK; }

  HRESULT RequestConnection(LPCWSTR dsn, LPCWSTR user, LPCWSTR password, IUnknown** ppUnk, LONG* pId) override {
    CQZMethodContext ctx(CLSID_QZDBConnectionPool, IID_IQZDBConnectionPool, u"RequestConnection");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckParameter(ctx, dsn != nullptr, u"inSZDSN");
      qz::CheckParameter(ctx, user != nullptr, u"inSZUserName");
      qz::CheckParameter(ctx, password != nullptr, u"inSZPassWord");
      qz::CheckPointer(ctx, ppUnk, u"pUnkADOConnection");
      qz::CheckPointer(ctx, pId, u"plConnectionID");
      *ppUnk = nullptr;
      *pId = 0;
      std::lock_guard lock(mutex_);
      ++requests_;
      requested_.notify_all();
      for (Pooled& p : pooled_) {
        if (!p.in_use && p.dsn == dsn && p.user == user && p.password == password) {
          p.in_use = true;
          *pId = p.id;
          p.connection->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
          return;
        }
      }
      qz::ComPtr<_Connection> connection;
      HRESULT hr = unreachable_ ? E_FAIL : qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER);
      if (SUCCEEDED(hr)) {
        qz::Bstr d(dsn), u(user), p(password);
        hr = connection->Open(d, u, p, -1);
      }
      if (FAILED(hr)) {
        ++failed_attempts_;
        qz::ErrorItem(ctx, qz::kMsgNoConnection, hr, u"Connection Attempts Failed", qz::kCategoryDatabase).Log();
        qz::ErrorItem(ctx, qz::kMsgNoConnection, hr, u"No Connection", qz::kCategoryDatabase)
            .Param(u"DESCRIPTION", u"Connect failed after 01 attempts")
            .Param(u"SOURCE", u"DBConnectionPool")
            .Throw();
      }
      Pooled p{++last_id_, dsn, user, password, connection, true};
      pooled_.push_back(p);
      *pId = p.id;
      connection->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
    });
  }

  HRESULT ReleaseConnection(LONG id) override {
    std::lock_guard lock(mutex_);
    for (Pooled& p : pooled_) {
      if (p.id == id) p.in_use = false;
    }
    return S_OK;
  }

  // ---- for the test ----------------------------------------------------------------------------------------
  void SetUnreachable(bool unreachable) {
    std::lock_guard lock(mutex_);
    unreachable_ = unreachable;
  }
  // RequestConnection calls that got past their argument checks.
  int Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits (real time, at most `limit`) until RequestConnection has been called `count` times in all.
  bool WaitForRequests(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return requested_.wait_for(lock, limit, [&] { return requests_ >= count; });
  }
  int FailedAttempts() {
    std::lock_guard lock(mutex_);
    return failed_attempts_;
  }
  // Connections opened so far (idle or lent).
  size_t Opened() {
    std::lock_guard lock(mutex_);
    return pooled_.size();
  }
  // Connections lent and not given back.
  size_t Lent() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const Pooled& p : pooled_) n += p.in_use ? 1 : 0;
    return n;
  }

 private:
  struct Pooled {
    LONG id;
    std::u16string dsn, user, password;
    qz::ComPtr<_Connection> connection;
    bool in_use;
  };

  std::mutex mutex_;             // guards every field below; callers come from any thread
  std::condition_variable requested_;  // notified under mutex_ at every request
  std::vector<Pooled> pooled_;
  LONG last_id_ = 0;
  int requests_ = 0;
  int failed_attempts_ = 0;
  bool unreachable_ = false;
  bool created_ = false;
};

// Publishes one TestConnectionPool as the class object of CLSID_QZDBConnectionPool for its lifetime.
class ScopedTestConnectionPool {
 public:
  ScopedTestConnectionPool() {
    EXPECT_EQ(S_OK, TestConnectionPool::CreateObject(&pool_));
    qz::ComPtr<Factory> factory;
    EXPECT_EQ(S_OK, Factory::CreateObject(&factory, pool_.Get()));
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_QZDBConnectionPool, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~ScopedTestConnectionPool() { CoRevokeClassObject(cookie_); }
  ScopedTestConnectionPool(const ScopedTestConnectionPool&) = delete;
  ScopedTestConnectionPool& operator=(const ScopedTestConnectionPool&) = delete;

  TestConnectionPool* operator->() const { return pool_.Get(); }

 private:
  // Hands every creator the same pool, as the real singleton class object does.
  class Factory : public qz::ComClass<Factory, IClassFactory> {
   public:
    explicit Factory(TestConnectionPool* pool) : pool_(pool) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
      if (outer) return CLASS_E_NOAGGREGATION;
      return pool_->QueryInterface(iid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    qz::ComPtr<TestConnectionPool> pool_;
  };

  qz::ComPtr<TestConnectionPool> pool_;
  DWORD cookie_ = 0;
};

}  // namespace qz::testing
