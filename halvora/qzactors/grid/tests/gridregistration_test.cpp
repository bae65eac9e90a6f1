// Registration of the grid actors in the sandbox registry (ProgID, the in-process server with threading model
// Free, their component categories) and their creation by ProgID in a process that reaches the library only
// through the registry.
#include "base/utf.h"
#include "com/guid.h"
#include "idl/halvora.h"
#include "registrationchecks.h"
#include "registry/regvalue.h"
#include "registry/registry.h"
#include "testing/program.h"
#include "testing/registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Registers the actor library once, then takes three grid classes through the same checks: the
// CLSID's text, the registry keys and categories, and creation by ProgID. Registration has to come
// first, since the later checks look for what it leaves behind.
TEST(GridActorRegistration, EachClassRegistersAndIsCreatedByItsProgId) {
  // A fatal assertion inside the helper returns only from the helper; this wrapper ends the test
  // as well, so the cases don't run against an unregistered library.
  ASSERT_NO_FATAL_FAILURE(registrationchecks::RegisterActorLibrary());

  // The absent list matters for QZAGridHeader, whose row uses kRegistrableActorCategories: it must
  // lack the interactive category that the other two carry.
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
    // The text is spelled out separately so that a changed CLSID constant can't pass by being
    // compared with itself.
    EXPECT_EQ(c.clsidText, qz::GuidToString(c.clsid));
    registrationchecks::ExpectClassKeys(progid, c.clsid, c.description, c.categories, c.absent);
    registrationchecks::ExpectCreatedByProgIds({qz::ToUtf8(progid)});
  }
}

}  // namespace
