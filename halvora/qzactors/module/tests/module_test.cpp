// The library module: the class table as the registry sees it, every row served and registered in table order,
// unknown classes refused, and the module held while an enumerator of the framework lives.
#include "base/utf.h"
#include "com/classfactory.h"
#include "com/exports.h"
#include "com/module.h"
#include "qzactorclasses.h"
#include "actorframework/qzactorcontainerimpl.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

// Exercises the class table in two ways: as linked into the test, and through the built library,
// whose exports are fetched with dlsym as a client would. The registration test swaps the
// installed registrar for one that records, then compares what the library handed over with the
// table's own order. The last test loads no library and asks the test program's own module object
// whether it may unload.
TEST(ActorModule, TheClassTableHoldsTheLibrarysClassesInMapOrder) {
  ASSERT_EQ(21, qz::actors::kClassCount);
  std::set<GUID> seen;
  for (const qz::ClassInfo& row : qz::actors::kClassTable) {
    // insert reports false for a CLSID already in the set, so two rows sharing a class fail here.
    EXPECT_TRUE(seen.insert(row.clsid).second);
    EXPECT_EQ(qz::ThreadingModel::kFree, row.threading_model);
  }
  EXPECT_TRUE(qz::actors::kClassTable[qz::actors::kRowQZAVideo].clsid == CLSID_QZAVideo);
  EXPECT_TRUE(qz::actors::kClassTable[qz::actors::kRowQZAInteractiveTrigger].clsid == CLSID_QZAInteractiveTrigger);
  const qz::ClassInfo& context = qz::actors::kClassTable[qz::actors::kRowQZICTContext];
  EXPECT_FALSE(context.aggregatable);
  EXPECT_TRUE(context.categories.empty());
  const qz::ClassInfo& trigger = qz::actors::kClassTable[qz::actors::kRowQZAInteractiveTrigger];
  EXPECT_EQ(std::u16string_view(u"Halvora.QZAInteractiveTrigger.1"), trigger.progid);
  EXPECT_EQ(std::u16string_view(u"Halvora.QZAInteractiveTrigger"), trigger.version_independent_progid);
  EXPECT_EQ(2u, qz::actors::kClassTable[qz::actors::kRowQZABackgroundPainter].categories.size());
}

// Records the classes DllRegisterServer and DllUnregisterServer hand to the registrar, in order.
struct RecordingRegistrar {
  static inline std::vector<GUID> registered;
  static inline std::vector<GUID> unregistered;
  static HRESULT Register(const qz::ClassInfo& info, std::u16string_view) {
    registered.push_back(info.clsid);
    return S_OK;
  }
  static HRESULT Unregister(const qz::ClassInfo& info, std::u16string_view) {
    unregistered.push_back(info.clsid);
    return S_OK;
  }
  static constexpr qz::ClassRegistrar kTable{&Register, &Unregister};
};

TEST(ActorModule, EveryRowIsServedAndRegisteredInTableOrder) {
  void* lib = dlopen(QZACTORS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto reg = reinterpret_cast<qz::DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<qz::DllUnregisterServerFn>(dlsym(lib, "DllUnregisterServer"));
  auto get = reinterpret_cast<qz::DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  ASSERT_TRUE(reg && unreg && get);
  // The installed registrar is kept and put back right after the two calls, so the recording one
  // is not left in place for other tests.
  const qz::ClassRegistrar* installed = qz::GetClassRegistrar();
  qz::SetClassRegistrar(&RecordingRegistrar::kTable);
  EXPECT_EQ(S_OK, reg());
  EXPECT_EQ(S_OK, unreg());
  qz::SetClassRegistrar(installed);

  std::vector<GUID> rows;
  for (const qz::ClassInfo& row : qz::actors::kClassTable) {
    rows.push_back(row.clsid);
    // Declared inside the loop so that each factory is released before the next row, and none is
    // held when dlclose runs.
    qz::ComPtr<IClassFactory> factory;
    EXPECT_EQ(S_OK, get(row.clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())))
        << qz::ToUtf8(row.progid);
  }
  EXPECT_EQ(rows, RecordingRegistrar::registered);
  EXPECT_EQ(rows, RecordingRegistrar::unregistered);
  dlclose(lib);
}

TEST(ActorModule, UnknownClassesAreRefused) {
  void* lib = dlopen(QZACTORS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto get = reinterpret_cast<qz::DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<qz::DllCanUnloadNowFn>(dlsym(lib, "DllCanUnloadNow"));
  ASSERT_NE(nullptr, get);
  ASSERT_NE(nullptr, canUnload);
  // A non-null start value makes the later null check meaningful: the refusing call itself must
  // have cleared the pointer.
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_POINTER, get(CLSID_QZAText, IID_IClassFactory, nullptr));
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, get(QZ_GUID("7E570009-0000-4000-8000-000000000001"), IID_IClassFactory, &factory));
  EXPECT_EQ(nullptr, factory);
  // Refused requests must leave no reference behind that would keep the module loaded.
  EXPECT_EQ(S_OK, canUnload());
  dlclose(lib);
}

TEST(ActorModule, TheModuleStaysWhileAnEnumeratorLives) {
  // The module must be idle to begin with, or the S_FALSE below could not be put down to the
  // enumerator.
  ASSERT_EQ(S_OK, qz::ThisModule().CanUnloadNow());
  // The array has one element because C++ has no empty arrays; the count passed is 0.
  IQZActor* none[1] = {nullptr};
  qz::ComPtr<IQZEnumActors> e;
  ASSERT_EQ(S_OK, QZEnumActors::CreateEnum(none, 0, e.ReleaseAndGetAddressOf()));
  EXPECT_EQ(S_FALSE, qz::ThisModule().CanUnloadNow());
  e = nullptr;
  EXPECT_EQ(S_OK, qz::ThisModule().CanUnloadNow());
}
