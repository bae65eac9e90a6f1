// Class factories: the ordinary factory's creation and aggregation rules, LockServer, and the singleton
// factory (one instance, remembered or retried failure, no aggregation, lock counting that lets the library
// unload once only the factory holds the instance).
#include "com/classfactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Drives IClassFactory through small COM classes and judges the outcome from outside. Widget
// counts constructions and live objects in globals, so a test can tell whether a request built an
// object, reused one or left one behind, while Throwing and Outer supply a failing constructor and
// an aggregating object. Ordinary and Singleton return the two kinds of factory as the same
// interface, and the tests call CreateInstance or LockServer on it. The counters are shared by the
// whole process, and g_fail_next has to be set before the request that is meant to fail.
QZ_INTERFACE(IFactoryTest, IUnknown, "6F1B0001-0000-4000-8000-000000000002") {
  virtual HRESULT Id(LONG * id) = 0;
};
QZ_INTERFACE(IFactoryOther, IUnknown, "6F1B0002-0000-4000-8000-000000000002"){};

namespace {

// Atomic because the concurrency test may construct a Widget from whichever of its threads arrives
// first.
std::atomic<int> g_constructed{0};
std::atomic<int> g_alive{0};
std::atomic<int> g_fail_next{0};  // FinalConstruct fails while this is above 0, counting down

class Widget : public qz::ComClass<Widget, IFactoryTest> {
 public:
  // The id is the construction count after the increment, so counting from 0 the first Widget gets
  // 1 and the next 2. An object whose FinalConstruct then fails has been counted too.
  Widget() : id_(++g_constructed) { ++g_alive; }
  ~Widget() override { --g_alive; }
  // Runs after the constructor, so a refusal here leaves a complete C++ object to be destroyed;
  // the tests check through g_alive that it was.
  HRESULT FinalConstruct() {
    if (g_fail_next > 0) {
      --g_fail_next;
      return E_ACCESSDENIED;
    }
    return S_OK;
  }
  HRESULT Id(LONG* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  LONG id_;
};

class Throwing : public qz::ComClass<Throwing, IFactoryTest> {
 public:
  // The exception leaves before any Throwing object exists, so the class has no HRESULT to give
  // and CreateInstance has to supply one.
  Throwing() { throw std::bad_alloc(); }
  HRESULT Id(LONG*) override { return E_FAIL; }
};

// An outer object for aggregation through a factory: holds the inner unknown it is given.
class Outer : public qz::ComClass<Outer, IFactoryOther> {};

template <class T>
qz::ComPtr<IClassFactory> Ordinary(bool aggregatable) {
  qz::ComPtr<qz::ClassFactory> f;
  EXPECT_EQ(S_OK, qz::ClassFactory::CreateObject(&f, &T::template CreateInstance<>, aggregatable));
  return f;
}

qz::ComPtr<IClassFactory> Singleton(bool keep_failure) {
  qz::ComPtr<qz::SingletonClassFactory<Widget>> f;
  EXPECT_EQ(S_OK, qz::SingletonClassFactory<Widget>::CreateObject(&f, keep_failure));
  return f;
}

LONG IdOf(IFactoryTest* p) {
  LONG id = -1;
  p->Id(&id);
  return id;
}

TEST(OrdinaryClassFactory, EveryCreateInstanceMakesANewObject) {
  auto factory = Ordinary<Widget>(true);
  qz::ComPtr<IFactoryTest> a, b;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFactoryTest, a.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFactoryTest, b.ReleaseAndGetVoidAddress()));
  EXPECT_NE(IdOf(a), IdOf(b));
  EXPECT_FALSE(qz::IsSameObject(a, b));
}

TEST(OrdinaryClassFactory, RefusalsLeaveTheOutPointerNullAndNothingAlive) {
  qz::ComPtr<IFactoryOther> outer;
  ASSERT_EQ(S_OK, Outer::CreateInstance(nullptr, IID_IFactoryOther, outer.ReleaseAndGetVoidAddress()));
  struct Case {
    const char* what;
    bool aggregatable;
    bool with_outer;
    const IID* iid;
    int fail_construct;
    HRESULT expected;
  } cases[] = {
      {"outer with an interface other than IUnknown", true, true, &IID_IFactoryTest, 0, CLASS_E_NOAGGREGATION},
      {"outer refused by the class", false, true, &IID_IUnknown, 0, CLASS_E_NOAGGREGATION},
      {"interface the class lacks", true, false, &IID_IFactoryOther, 0, E_NOINTERFACE},
      {"FinalConstruct fails", true, false, &IID_IFactoryTest, 1, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for every row, so a countdown cannot carry over. In the last row it is 1: the Widget is
    // constructed and g_alive becomes 1, FinalConstruct takes the countdown to 0 and refuses, and
    // g_alive must be back at 0.
    g_fail_next = c.fail_construct;
    auto factory = Ordinary<Widget>(c.aggregatable);
    // Starts non-null, so the null check below passes only if the factory wrote to p.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, factory->CreateInstance(c.with_outer ? outer.Get() : nullptr, *c.iid, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, g_alive);
  }
  EXPECT_EQ(E_POINTER, Ordinary<Widget>(true)->CreateInstance(nullptr, IID_IFactoryTest, nullptr));
}

TEST(OrdinaryClassFactory, AggregatesUnderAnOuterUnknown) {
  qz::ComPtr<IFactoryOther> outer;
  ASSERT_EQ(S_OK, Outer::CreateInstance(nullptr, IID_IFactoryOther, outer.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IUnknown> inner;
  ASSERT_EQ(S_OK, Ordinary<Widget>(true)->CreateInstance(outer, IID_IUnknown, inner.ReleaseAndGetVoidAddress()));
  // AddRef and Release through t go to the outer object, so inner alone keeps the Widget alive.
  // The pointers are destroyed in reverse order of declaration: t while the Widget still exists,
  // then inner, then outer.
  qz::ComPtr<IFactoryTest> t = inner.As<IFactoryTest>();
  ASSERT_TRUE(t);
  // The inner object's interfaces answer for the outer identity.
  EXPECT_EQ(outer.As<IUnknown>().Get(), t.As<IUnknown>().Get());
  EXPECT_TRUE(t.As<IFactoryOther>());
}

TEST(OrdinaryClassFactory, ConstructionThatThrowsGivesOutOfMemory) {
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_OUTOFMEMORY, Ordinary<Throwing>(true)->CreateInstance(nullptr, IID_IFactoryTest, &p));
  EXPECT_EQ(nullptr, p);
}

TEST(ClassFactory, LockServerCountsOnTheModule) {
  for (auto factory : {Ordinary<Widget>(true), Singleton(false)}) {
    // Both factories in the list live through the whole loop and may add to the count themselves,
    // so the checks compare with this reading and not with 0.
    LONG before = qz::ThisModule().GetLockCount();
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(before + 2, qz::ThisModule().GetLockCount());
    factory->LockServer(FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(before, qz::ThisModule().GetLockCount());
  }
}

TEST(SingletonClassFactory, EveryRequestGetsTheOneInstance) {
  auto factory = Singleton(true);
  qz::ComPtr<IFactoryTest> a;
  qz::ComPtr<IUnknown> b;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFactoryTest, a.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, b.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(qz::IsSameObject(a, b));
  a.Reset();
  b.Reset();
  // The factory keeps the instance: a request after every client let go still finds it.
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFactoryTest, a.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(1, g_constructed);
  // The client's reference has to go first; otherwise the Widget would outlive the factory and
  // g_alive would stay at 1.
  a.Reset();
  factory.Reset();
  EXPECT_EQ(0, g_alive);  // the instance goes with its factory
}

TEST(SingletonClassFactory, ConcurrentFirstRequestsMakeOneInstance) {
  auto factory = Singleton(true);
  // Sized before the threads start, so the element references they capture stay valid, and each
  // thread writes a slot of its own.
  std::vector<qz::ComPtr<IFactoryTest>> got(8);
  std::vector<std::thread> threads;
  for (auto& slot : got) {
    threads.emplace_back([&factory, &slot] {
      EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFactoryTest, slot.ReleaseAndGetVoidAddress()));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, g_constructed);
  for (auto& p : got) EXPECT_EQ(got[0].Get(), p.Get());
}

TEST(SingletonClassFactory, FailedFirstCreationIsKeptOrRetried) {
  {
    SCOPED_TRACE("keeps the failure");
    // Only one construction is set to fail. A second attempt would succeed, so three refusals in a
    // row show the first result being handed out again.
    g_fail_next = 1;
    auto factory = Singleton(true);
    for (int i = 0; i < 3; ++i) {
      void* p = reinterpret_cast<void*>(1);
      EXPECT_EQ(E_ACCESSDENIED, factory->CreateInstance(nullptr, IID_IFactoryTest, &p));
      EXPECT_EQ(nullptr, p);
    }
    EXPECT_EQ(1, g_constructed);  // no retry
  }
  {
    SCOPED_TRACE("retries");
    // Restarted so that the 2 expected below covers this block alone: one construction that is
    // refused and one that is kept.
    g_constructed = 0;
    g_fail_next = 1;
    auto factory = Singleton(false);
    qz::ComPtr<IFactoryTest> a;
    EXPECT_EQ(E_ACCESSDENIED, factory->CreateInstance(nullptr, IID_IFactoryTest, a.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFactoryTest, a.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(2, g_constructed);
  }
  EXPECT_EQ(0, g_alive);
}

TEST(SingletonClassFactory, RefusesAggregationAndKeepsItsInstanceOnABadQuery) {
  auto factory = Singleton(true);
  qz::ComPtr<IFactoryOther> outer;
  ASSERT_EQ(S_OK, Outer::CreateInstance(nullptr, IID_IFactoryOther, outer.ReleaseAndGetVoidAddress()));
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IUnknown, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IFactoryOther, &p));
  qz::ComPtr<IFactoryTest> a;
  EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFactoryTest, a.ReleaseAndGetVoidAddress()));
  // A count of 1 shows that the refused aggregation and the failed query did not cost a second
  // construction.
  EXPECT_EQ(1, g_constructed);
}

TEST(SingletonClassFactory, InstanceHeldOnlyByTheFactoryDoesNotPinTheModule) {
  auto factory = Singleton(true);
  LONG with_factory = qz::ThisModule().GetLockCount();  // the factory itself is a live object here
  // With N for with_factory, the count is N+1 while a or b holds the instance, N when the factory
  // alone does, and N-1 once the factory is gone too.
  qz::ComPtr<IFactoryTest> a, b;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFactoryTest, a.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IFactoryTest, b.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(with_factory + 1, qz::ThisModule().GetLockCount());  // one lock for all outside references
  a.Reset();
  EXPECT_EQ(with_factory + 1, qz::ThisModule().GetLockCount());
  b.Reset();
  EXPECT_EQ(with_factory, qz::ThisModule().GetLockCount());
  factory.Reset();
  EXPECT_EQ(with_factory - 1, qz::ThisModule().GetLockCount());
  EXPECT_EQ(0, g_alive);
}

}  // namespace
