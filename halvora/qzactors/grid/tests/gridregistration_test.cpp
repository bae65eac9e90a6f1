// Registration of the grid actors in the sandbox registry (ProgID, the in-process server with threading model
// Free, their component categories) and their creation by ProgID in a process that reaches the library only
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

TEST(GridActorRegistration, EachClassRegistersAndIsCreatedByItsProgId) {
  void* lib = dlopen(QZACTORS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
  ASSERT_NE(nullptr, reg);
  ASSERT_EQ(S_OK, reg());
  dlclose(lib);

  struct Case {
    CLSID clsid;
    const char16_t* clsidText;
    const char16_t* progid;
    const char16_t* description;
    std::vector<GUID> categories;
    std::vector<GUID> absent;
  } cases[] = {
      {CLSID_QZAClock, u"{DABAC005-1998-11D1-B9E5-00805FCD9693}", u"Halvora.QZAClock", u"QZAClock Class",
       {CATID_HalvoraObjects, CATID_HalvoraActorObjects, CATID_HalvoraStoryBoardRegistrableObjects,
        CATID_HalvoraStoryBoardInteractiveObjects},
       {}},
      {CLSID_QZAGridHeader, u"{DABAC030-1998-11D1-B9E5-00805FCD9693}", u"Halvora.QZAGridHeader",
       u"QZAGridHeader Class",
       {CATID_HalvoraObjects, CATID_HalvoraActorObjects, CATID_HalvoraStoryBoardRegistrableObjects},
       {CATID_HalvoraStoryBoardInteractiveObjects}},
      {CLSID_QZAutonomousGridActor, u"{DABAC083-1998-11D1-B9E5-00805FCD9693}", u"Halvora.QZAutonomousGridActor",
       u"QZAutonomousGridActor Class",
       {CATID_HalvoraObjects, CATID_HalvoraActorObjects, CATID_HalvoraStoryBoardRegistrableObjects,
        CATID_HalvoraStoryBoardInteractiveObjects},
       {}},
  };
  for (const auto& c : cases) {
    const std::u16string progid = c.progid;
    SCOPED_TRACE(qz::ToUtf8(progid));
    const std::u16string clsid = qz::GuidToString(c.clsid);
    EXPECT_EQ(c.clsidText, clsid);
    EXPECT_EQ(c.description, ClassesValue(progid));
    EXPECT_EQ(clsid, ClassesValue(progid + u"\\CLSID"));
    EXPECT_EQ(progid, ClassesValue(u"CLSID\\" + clsid + u"\\ProgID"));
    EXPECT_EQ(u"Free", ClassesValue(u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"));
    for (const GUID& category : c.categories)
      EXPECT_TRUE(HasClassesKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" + qz::GuidToString(category)));
    for (const GUID& category : c.absent)
      EXPECT_FALSE(HasClassesKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" + qz::GuidToString(category)));

    const auto run = qz::testing::RunProgram("qzactors_progid_probe", {QZACTORS_LIBRARY_PATH, qz::ToUtf8(progid)});
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_EQ(qz::ToUtf8(progid) + " created\n", run.output);
  }
}

}  // namespace
