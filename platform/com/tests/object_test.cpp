// Reference counting, identity and aggregation of the object template.
#include "com/object.h"

#include <gtest/gtest.h>

// Outer implements ITestB, and through it ITestA, and aggregates an Inner that implements ITestC.
// A query that Outer's own list does not answer goes through QueryInterfaceExtra to the inner
// object, whose interfaces count and identify themselves through Outer. The tests check from
// outside that the pair behaves as one object, then check the refusal of a wrong aggregation
// request and the module's lock count.
QZ_INTERFACE(ITestA, IUnknown, "6F1A0001-0000-4000-8000-000000000001") {
  virtual HRESULT A(LONG* out) = 0;
};
QZ_INTERFACE(ITestB, ITestA, "6F1A0002-0000-4000-8000-000000000001") {
  virtual HRESULT B(LONG* out) = 0;
};
QZ_INTERFACE(ITestC, IUnknown, "6F1A0003-0000-4000-8000-000000000001") {
  virtual HRESULT C(LONG* out) = 0;
};

namespace {

// Counts Inner and Outer together, so one complete Outer adds 2.
int g_inner_alive = 0;

class Inner : public qz::ComClass<Inner, ITestC> {
 public:
  Inner() { ++g_inner_alive; }
  ~Inner() override { --g_inner_alive; }
  HRESULT C(LONG* out) override {
    *out = 3;
    return S_OK;
  }
};

// Aggregates Inner and forwards ITestC to it blindly.
class Outer : public qz::ComClass<Outer, ITestB> {
 public:
  Outer() { ++g_inner_alive; }
  ~Outer() override { --g_inner_alive; }
  // Passing the controlling unknown makes Inner's interfaces delegate to Outer. IUnknown has to be
  // requested here, because it is the inner object's own, non-delegating one that inner_ must
  // hold.
  HRESULT FinalConstruct() {
    return Inner::CreateInstance(GetControllingUnknown(), IID_IUnknown, inner_.ReleaseAndGetVoidAddress());
  }
  // inner_ counts on Inner itself and not on Outer, so it forms no cycle; dropping it ends Inner.
  void FinalRelease() { inner_.Reset(); }
  // The pointer returned for ITestC holds a reference on Outer, so a client can keep it after
  // releasing the others.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return inner_->QueryInterface(iid, ppv); }
  HRESULT A(LONG* out) override {
    *out = 1;
    return S_OK;
  }
  HRESULT B(LONG* out) override {
    *out = 2;
    return S_OK;
  }

 private:
  qz::ComPtr<IUnknown> inner_;
};

TEST(ObjectTemplate, AnswersListedInterfacesAndTheirBasesWithOneIdentity) {
  qz::ComPtr<ITestB> b;
  ASSERT_EQ(S_OK, Outer::CreateInstance(nullptr, IID_ITestB, b.ReleaseAndGetVoidAddress()));
  // ITestA is not listed by Outer; it is answered as the base of ITestB.
  qz::ComPtr<ITestA> a = b.As<ITestA>();
  ASSERT_TRUE(a);
  LONG v = 0;
  a->A(&v);
  EXPECT_EQ(1, v);
  qz::ComPtr<IUnknown> u1 = a.As<IUnknown>(), u2 = b.As<IUnknown>();
  // COM identity: however an object is reached, its IUnknown pointer must be the same.
  EXPECT_EQ(u1.Get(), u2.Get());
  EXPECT_TRUE(qz::IsSameObject(a, b));
}

TEST(ObjectTemplate, AggregatedInnerCountsOnTheOuterAndSharesItsIdentity) {
  g_inner_alive = 0;
  {
    qz::ComPtr<ITestB> b;
    ASSERT_EQ(S_OK, Outer::CreateInstance(nullptr, IID_ITestB, b.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(2, g_inner_alive);
    qz::ComPtr<ITestC> c = b.As<ITestC>();  // answered by the inner object
    ASSERT_TRUE(c);
    LONG v = 0;
    c->C(&v);
    EXPECT_EQ(3, v);
    // IUnknown asked of the inner's interface is the outer identity.
    EXPECT_EQ(b.As<IUnknown>().Get(), c.As<IUnknown>().Get());
    // A query through the inner's interface reaches the outer's own interfaces.
    EXPECT_TRUE(c.As<ITestB>());
    b.Reset();
    EXPECT_EQ(2, g_inner_alive);  // the reference through ITestC keeps the whole object
  }
  // The last reference was the one through ITestC; releasing it destroyed both objects, from 2 to
  // 0.
  EXPECT_EQ(0, g_inner_alive);
}

TEST(ObjectTemplate, AggregationMustAskForIUnknown) {
  qz::ComPtr<ITestB> outer;
  ASSERT_EQ(S_OK, Outer::CreateInstance(nullptr, IID_ITestB, outer.ReleaseAndGetVoidAddress()));
  void* p = reinterpret_cast<void*>(1);
  // With an outer object, any interface but IUnknown is refused, since the outer would never
  // receive the inner's own IUnknown and could not control its life.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, Inner::CreateInstance(outer, IID_ITestC, &p));
  EXPECT_EQ(nullptr, p);
}

TEST(ObjectTemplate, LiveObjectsLockTheModule) {
  // Compared with a starting value, because other objects in the program may hold locks too.
  LONG before = qz::ThisModule().GetLockCount();
  qz::ComPtr<ITestC> c;
  ASSERT_EQ(S_OK, Inner::CreateInstance(nullptr, IID_ITestC, c.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(before + 1, qz::ThisModule().GetLockCount());
  c.Reset();
  EXPECT_EQ(before, qz::ThisModule().GetLockCount());
}

TEST(Guid, LiteralParsesInRegistryLayout) {
  constexpr GUID g = QZ_GUID("{DABAC065-1998-11D1-B9E5-00805FCD9693}");
  // Data1 to Data3 are numbers, while Data4 keeps the bytes in text order, from B9 at index 0 to
  // 93 at index 7. The static_assert also proves that the literal is parsed at compile time.
  static_assert(g.Data1 == 0xDABAC065 && g.Data2 == 0x1998 && g.Data3 == 0x11D1);
  static_assert(g.Data4[0] == 0xB9 && g.Data4[7] == 0x93);
  EXPECT_EQ(g, QZ_GUID("DABAC065-1998-11D1-B9E5-00805FCD9693"));
}

}  // namespace
