// The library module: the class table as the registry sees it, unknown and not yet served classes refused, and
// the module held while an enumerator of the framework lives.
#include "com/classfactory.h"
#include "com/exports.h"
#include "com/module.h"
#include "qzactorclasses.h"
#include "actorframework/qzactorcontainerimpl.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>

TEST(ActorModule, TheClassTableHoldsTheLibrarysClassesInMapOrder) {
  ASSERT_EQ(21, qz::actors::kClassCount);
  std::set<GUID> seen;
  for (const qz::ClassInfo& row : qz::actors::kClassTable) {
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

TEST(ActorModule, UnknownAndUnservedClassesAreRefused) {
  void* lib = dlopen(QZACTORS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto get = reinterpret_cast<qz::DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<qz::DllCanUnloadNowFn>(dlsym(lib, "DllCanUnloadNow"));
  ASSERT_NE(nullptr, get);
  ASSERT_NE(nullptr, canUnload);
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_POINTER, get(CLSID_QZAText, IID_IClassFactory, nullptr));
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, get(QZ_GUID("7E570009-0000-4000-8000-000000000001"), IID_IClassFactory, &factory));
  EXPECT_EQ(nullptr, factory);
  EXPECT_EQ(S_OK, canUnload());
  dlclose(lib);
}

TEST(ActorModule, TheModuleStaysWhileAnEnumeratorLives) {
  ASSERT_EQ(S_OK, qz::ThisModule().CanUnloadNow());
  IQZActor* none[1] = {nullptr};
  qz::ComPtr<IQZEnumActors> e;
  ASSERT_EQ(S_OK, QZEnumActors::CreateEnum(none, 0, e.ReleaseAndGetAddressOf()));
  EXPECT_EQ(S_FALSE, qz::ThisModule().CanUnloadNow());
  e = nullptr;
  EXPECT_EQ(S_OK, qz::ThisModule().CanUnloadNow());
}
