// Registration of the clock actor in the sandbox registry (ProgID, the in-process server with threading model
// Free, its four component categories) and its creation by ProgID in a process that reaches the library only
// through the registry.
#include "base/utf.h"
#include "com/guid.h"
#include "idl/halvora.h"
#include "registry/regvalue.h"
#include "registry/registry.h"
#include "testing/program.h"
#include "testing/registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qz::testing::ClassesValue;
using qz::testing::HasClassesKey;

TEST(GridActorRegistration, TheClockRegistersAndIsCreatedByItsProgId) {
  void* lib = dlopen(QZACTORS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
  ASSERT_NE(nullptr, reg);
  ASSERT_EQ(S_OK, reg());
  dlclose(lib);

  const std::u16string clsid = qz::GuidToString(CLSID_QZAClock);
  EXPECT_EQ(u"{DABAC005-1998-11D1-B9E5-00805FCD9693}", clsid);
  EXPECT_EQ(u"QZAClock Class", ClassesValue(u"Halvora.QZAClock"));
  EXPECT_EQ(clsid, ClassesValue(u"Halvora.QZAClock\\CLSID"));
  EXPECT_EQ(u"Halvora.QZAClock", ClassesValue(u"CLSID\\" + clsid + u"\\ProgID"));
  EXPECT_EQ(u"Free", ClassesValue(u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"));
  for (const GUID& category : {CATID_HalvoraObjects, CATID_HalvoraActorObjects,
                               CATID_HalvoraStoryBoardRegistrableObjects, CATID_HalvoraStoryBoardInteractiveObjects})
    EXPECT_TRUE(HasClassesKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" + qz::GuidToString(category)));

  const auto run = qz::testing::RunProgram("qzactors_progid_probe", {QZACTORS_LIBRARY_PATH, "Halvora.QZAClock"});
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_EQ("Halvora.QZAClock created\n", run.output);
}

}  // namespace
