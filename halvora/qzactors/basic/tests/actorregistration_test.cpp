// Registration of the text, group, bitmap and background-painter actors in the sandbox registry (ProgIDs, the
// in-process server with threading model Free, component categories), and creation of the eight basic classes
// by ProgID in a process that reaches the library only through the registry.
#include "registrationchecks.h"
#include "registry/regvalue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qz::testing::HasClassesKey;

TEST(BasicActorRegistration, ProgIdsFreeThreadingAndCategoriesThenCreationThroughTheRegistry) {
  ASSERT_NO_FATAL_FAILURE(registrationchecks::RegisterActorLibrary());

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
    registrationchecks::ExpectClassKeys(c.progid, c.clsid, c.description, c.categories);
    EXPECT_EQ(c.categories.size() == 4,
              HasClassesKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" +
                            qz::GuidToString(CATID_HalvoraStoryBoardInteractiveObjects)));
  }

  // A client that never loaded the library finds and creates the eight classes by their ProgIDs.
  const std::vector<std::string> progids = {"Halvora.QZAText",   "Halvora.QZAGroup",
                                            "Halvora.QZABitmap", "Halvora.QZABackgroundPainter",
                                            "Halvora.QZPColor",  "Halvora.QZPFont",
                                            "Halvora.QZPBackground", "Halvora.QZAVector"};
  registrationchecks::ExpectCreatedByProgIds(progids);
}

}  // namespace
