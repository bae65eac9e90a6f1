// Registration of the property objects and the vector actor in the sandbox registry (ProgIDs, the in-process
// server with threading model Free, component categories), and their creation by ProgID in a process that
// reaches the library only through the registry.
#include "testing/registry.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/exports.h"
#include "com/guid.h"
#include "idl/halvora.h"
#include "registrationchecks.h"
#include "registry/regvalue.h"
#include "registry/registry.h"
#include "testing/program.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using qz::testing::RegistryValue;

namespace {

bool HasKey(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(PropertyClassRegistration, ProgIdsFreeThreadingAndCategoriesThenCreationThroughTheRegistry) {
  ASSERT_NO_FATAL_FAILURE(registrationchecks::RegisterActorLibrary());

  struct Class {
    const char16_t* progid;
    CLSID clsid;
    const char16_t* description;
    std::vector<GUID> categories;
  } classes[] = {
      {u"Halvora.QZPColor", CLSID_QZPColor, u"QZPColor Class",
       {CATID_HalvoraObjects, CATID_HalvoraPropertyObjects}},
      {u"Halvora.QZPFont", CLSID_QZPFont, u"QZPFont Class",
       {CATID_HalvoraObjects, CATID_HalvoraPropertyObjects}},
      {u"Halvora.QZPBackground", CLSID_QZPBackground, u"QZPBackground Class",
       {CATID_HalvoraObjects, CATID_HalvoraPropertyObjects}},
      {u"Halvora.QZAVector", CLSID_QZAVector, u"QZAVector Class",
       {CATID_HalvoraObjects, CATID_HalvoraActorObjects, CATID_HalvoraStoryBoardRegistrableObjects,
        CATID_HalvoraStoryBoardInteractiveObjects}},
  };
  for (const Class& c : classes) {
    SCOPED_TRACE(qz::ToUtf8(c.progid));
    const std::u16string clsid = qz::GuidToString(c.clsid);
    registrationchecks::ExpectClassKeys(c.progid, c.clsid, c.description, c.categories);
    EXPECT_EQ(c.categories.size() == 2, !HasKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" +
                                                 qz::GuidToString(CATID_HalvoraActorObjects)));
  }
  EXPECT_EQ(u"Halvora Property Objects",
            RegistryValue(HKEY_CLASSES_ROOT,
                          u"Component Categories\\" + qz::GuidToString(CATID_HalvoraPropertyObjects), u"409"));

  // A client that never loaded the library finds and creates each class by its ProgID.
  registrationchecks::ExpectCreatedByProgIds(
      {"Halvora.QZPColor", "Halvora.QZPFont", "Halvora.QZPBackground", "Halvora.QZAVector"});
}

}  // namespace
