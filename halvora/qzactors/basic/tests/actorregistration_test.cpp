// Registration of the text, group, bitmap and background-painter actors in the sandbox registry (ProgIDs, the
// in-process server with threading model Free, component categories), and creation of the eight basic classes
// by ProgID in a process that reaches the library only through the registry.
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

TEST(BasicActorRegistration, ProgIdsFreeThreadingAndCategoriesThenCreationThroughTheRegistry) {
  void* lib = dlopen(QZACTORS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
  ASSERT_NE(nullptr, reg);
  ASSERT_EQ(S_OK, reg());
  dlclose(lib);

  const std::vector<GUID> interactive = {CATID_HalvoraObjects, CATID_HalvoraActorObjects,
                                         CATID_HalvoraStoryBoardRegistrableObjects,
                                         CATID_HalvoraStoryBoardInteractiveObjects};
  struct Class {
    const char16_t* progid;
    CLSID clsid;
    const char16_t* description;
    std::vector<GUID> categories;
  } classes[] = {
      {u"Halvora.QZAText", CLSID_QZAText, u"QZAText Class", interactive},
      {u"Halvora.QZAGroup", CLSID_QZAGroup, u"QZAGroup Class", interactive},
      {u"Halvora.QZABitmap", CLSID_QZABitmap, u"QZABitmap Class", interactive},
      {u"Halvora.QZABackgroundPainter", CLSID_QZABackgroundPainter, u"QZABackgroundPainter Class",
       {CATID_HalvoraObjects, CATID_HalvoraActorObjects}},
  };
  for (const Class& c : classes) {
    SCOPED_TRACE(qz::ToUtf8(c.progid));
    const std::u16string clsid = qz::GuidToString(c.clsid);
    EXPECT_EQ(c.description, ClassesValue(c.progid));
    EXPECT_EQ(clsid, ClassesValue(std::u16string(c.progid) + u"\\CLSID"));
    EXPECT_EQ(c.progid, ClassesValue(u"CLSID\\" + clsid + u"\\ProgID"));
    EXPECT_EQ(u"Free", ClassesValue(u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"));
    for (const GUID& category : c.categories)
      EXPECT_TRUE(HasClassesKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" + qz::GuidToString(category)));
    EXPECT_EQ(c.categories.size() == 4,
              HasClassesKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" +
                            qz::GuidToString(CATID_HalvoraStoryBoardInteractiveObjects)));
  }

  // A client that never loaded the library finds and creates the eight classes by their ProgIDs.
  const std::vector<std::string> progids = {"Halvora.QZAText",   "Halvora.QZAGroup",
                                            "Halvora.QZABitmap", "Halvora.QZABackgroundPainter",
                                            "Halvora.QZPColor",  "Halvora.QZPFont",
                                            "Halvora.QZPBackground", "Halvora.QZAVector"};
  std::vector<std::string> args = {QZACTORS_LIBRARY_PATH};
  args.insert(args.end(), progids.begin(), progids.end());
  const auto run = qz::testing::RunProgram("qzactors_progid_probe", args);
  EXPECT_EQ(0, run.status) << run.output;
  std::string expected;
  for (const auto& p : progids) expected += p + " created\n";
  EXPECT_EQ(expected, run.output);
}

}  // namespace
