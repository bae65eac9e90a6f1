// The object map of a module (here the test program's own): class objects made once and cached, the
// DllGetClassObject results, lock counting of cached class objects and singletons, and classes with their
// own class object.
#include "com/activation.h"
#include "com/objectmap.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Three classes join the test program's module through QZ_OBJECT_ENTRY, each described by its
// kClassInfo: a plain one, a singleton and one with its own class object. The tests request class
// objects from the module directly or go through CoGetClassObject and CoCreateInstance, which
// reach the same entries. Class objects and the singleton stay in the module once made, so state
// carries over from test to test. Lock counts are therefore compared with a value read at the
// start, and references must be dropped before the final comparison.
QZ_INTERFACE(IMapTest, IUnknown, "6F1C0001-0000-4000-8000-000000000003"){};
QZ_INTERFACE(IMapFactoryExtra, IUnknown, "6F1C0002-0000-4000-8000-000000000003"){};

namespace {

constexpr CLSID CLSID_MapPlain = QZ_GUID("6F1CC001-0000-4000-8000-000000000003");
constexpr CLSID CLSID_MapSingleton = QZ_GUID("6F1CC002-0000-4000-8000-000000000003");
constexpr CLSID CLSID_MapCustom = QZ_GUID("6F1CC003-0000-4000-8000-000000000003");
// Must stay without an object entry; the tests use it for failing lookups.
constexpr CLSID CLSID_NotInMap = QZ_GUID("6F1CC0FF-0000-4000-8000-000000000003");

class MapPlain : public qz::ComClass<MapPlain, IMapTest> {
 public:
  // Names no factory kind, and the default makes a new object for each request.
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_MapPlain, .description = u"MapPlain Class"};
};

// Each creation request returns the same object, which the module keeps after the last client lets
// go.
class MapSingleton : public qz::ComClass<MapSingleton, IMapTest> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_MapSingleton, .factory = qz::FactoryKind::kSingletonKeepsFailure, .aggregatable = false};
};

// A class with a class object of its own, which also answers an interface besides IClassFactory.
class MapCustom : public qz::ComClass<MapCustom, IMapTest> {
 public:
  class Factory : public qz::ComClass<Factory, IClassFactory, IMapFactoryExtra> {
   public:
    // Forwards to the static creator of MapCustom, so aggregation and interface checks are done
    // there.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
      return MapCustom::CreateInstance(outer, iid, ppv);
    }
    // Takes no lock on the module, unlike the class object of MapSingleton, whose LockServer is
    // counted in a test below.
    HRESULT LockServer(BOOL) override { return S_OK; }
  };
  using ClassFactory = Factory;
  // The class object comes from the ClassFactory alias above, so no factory kind is given.
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_MapCustom};
};

// The order of these three entries is what EntriesJoinTheModuleInOrder expects; moving one breaks
// that test.
QZ_OBJECT_ENTRY(MapPlain)
QZ_OBJECT_ENTRY(MapSingleton)
QZ_OBJECT_ENTRY(MapCustom)

TEST(ObjectMap, EntriesJoinTheModuleInOrder) {
  std::vector<CLSID> mine;
  for (const qz::ClassInfo* info : qz::ThisModule().Classes()) {
    // The module may list other classes of the test program, so only the ones from here are
    // compared.
    if (info->clsid == CLSID_MapPlain || info->clsid == CLSID_MapSingleton || info->clsid == CLSID_MapCustom)
      mine.push_back(info->clsid);
  }
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ((std::vector<CLSID>{CLSID_MapPlain, CLSID_MapSingleton, CLSID_MapCustom}), mine);
  EXPECT_TRUE(qz::ThisModule().HasClass(CLSID_MapSingleton));
  EXPECT_FALSE(qz::ThisModule().HasClass(CLSID_NotInMap));
}

TEST(ObjectMap, ClassObjectIsMadeOnceAndCached) {
  qz::Module& m = qz::ThisModule();
  qz::ComPtr<IClassFactory> a, b;
  ASSERT_EQ(S_OK, m.GetClassObject(CLSID_MapPlain, IID_IClassFactory, a.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, m.GetClassObject(CLSID_MapPlain, IID_IClassFactory, b.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(a.Get(), b.Get());

  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, m.GetClassObject(CLSID_NotInMap, IID_IClassFactory, &p));
  EXPECT_EQ(nullptr, p);
  // The class is known, but IMapTest belongs to its instances and not to its class object, so the
  // error differs from the one for an unknown class.
  EXPECT_EQ(E_NOINTERFACE, m.GetClassObject(CLSID_MapPlain, IID_IMapTest, &p));
  EXPECT_EQ(E_POINTER, m.GetClassObject(CLSID_MapPlain, IID_IClassFactory, nullptr));
}

// The tests above request only the class object of MapPlain, so in declaration order these threads
// race to make the one of MapSingleton. An earlier request for it would turn this into a mere read
// of the cache. Each thread writes its own slot, and the slots are compared after all joins.
TEST(ObjectMap, ConcurrentFirstRequestsGetTheSameClassObject) {
  std::vector<qz::ComPtr<IClassFactory>> got(8);
  std::vector<std::thread> threads;
  for (auto& slot : got) {
    threads.emplace_back([&slot] {
      EXPECT_EQ(S_OK, qz::ThisModule().GetClassObject(CLSID_MapSingleton, IID_IClassFactory,
                                                      slot.ReleaseAndGetVoidAddress()));
    });
  }
  for (auto& t : threads) t.join();
  for (auto& f : got) EXPECT_EQ(got[0].Get(), f.Get());
}

TEST(ObjectMap, ClassObjectsAndSingletonsCountOnlyWhileReferencedFromOutside) {
  qz::Module& m = qz::ThisModule();
  const LONG idle = m.GetLockCount();
  qz::ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, m.GetClassObject(CLSID_MapSingleton, IID_IClassFactory, factory.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(idle + 1, m.GetLockCount());  // a referenced class object

  qz::ComPtr<IMapTest> singleton;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IMapTest, singleton.ReleaseAndGetVoidAddress()));
  factory.Reset();
  // The same number as before for another reason: the factory's lock is gone and the singleton's
  // has taken its place.
  EXPECT_EQ(idle + 1, m.GetLockCount());  // a referenced singleton
  singleton.Reset();
  EXPECT_EQ(idle, m.GetLockCount());  // both still exist, held by the module alone

  ASSERT_EQ(S_OK, m.GetClassObject(CLSID_MapSingleton, IID_IClassFactory, factory.ReleaseAndGetVoidAddress()));
  // This lock must outlast the pointer, which is released on the next line.
  factory->LockServer(TRUE);
  factory.Reset();
  EXPECT_EQ(idle + 1, m.GetLockCount());  // a pending LockServer
  // The cache returns the same class object, so the unlock below balances the lock taken above.
  // Left unbalanced, it would keep the module's count one too high.
  ASSERT_EQ(S_OK, m.GetClassObject(CLSID_MapSingleton, IID_IClassFactory, factory.ReleaseAndGetVoidAddress()));
  factory->LockServer(FALSE);
  factory.Reset();
  EXPECT_EQ(idle, m.GetLockCount());
}

TEST(ObjectMap, FactoryKindsFollowTheClassInfo) {
  qz::ComPtr<IMapTest> a, b;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MapSingleton, nullptr, CLSCTX_INPROC_SERVER, IID_IMapTest,
                                   a.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MapSingleton, nullptr, CLSCTX_INPROC_SERVER, IID_IMapTest,
                                   b.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(a.Get(), b.Get());
  // The reference to the singleton held in a is released before the new pointer is stored.
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MapPlain, nullptr, CLSCTX_INPROC_SERVER, IID_IMapTest,
                                   a.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MapPlain, nullptr, CLSCTX_INPROC_SERVER, IID_IMapTest,
                                   b.ReleaseAndGetVoidAddress()));
  // The first object is still held while the second is made, so different addresses do prove two
  // objects and cannot be hidden by reused memory.
  EXPECT_NE(a.Get(), b.Get());

  // The class's own class object serves it, with its extra interface.
  qz::ComPtr<IMapFactoryExtra> extra;
  // A standard class object would not answer this interface, so success shows that the class's own
  // Factory is in use.
  EXPECT_EQ(S_OK, CoGetClassObject(CLSID_MapCustom, CLSCTX_INPROC_SERVER, nullptr, IID_IMapFactoryExtra,
                                   extra.ReleaseAndGetVoidAddress()));
  // Creation also runs through that Factory, by way of its CreateInstance.
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_MapCustom, &a, CLSCTX_INPROC_SERVER));
}

}  // namespace
