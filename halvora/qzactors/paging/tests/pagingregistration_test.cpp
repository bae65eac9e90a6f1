// Registration of the paging classes in the sandbox registry (ProgID, in-process server with threading model
// Free, component categories), their creation by ProgID in a process that reaches the library only through the
// registry, and what they tell storyboard tools.
#include "base/utf.h"
#include "com/activation.h"
#include "com/guid.h"
#include "idl/halvora.h"
#include "actorframework/qzattributelist.h"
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

// Two table-driven tests pin down the public identity of the paging classes: each table row holds
// the expected values for one class, and a loop runs the same checks on every row. The first test
// registers the library, then compares class identifiers and registry entries and creates objects
// by name. The second creates each object through COM, asks it for interfaces, and reads its
// storyboard texts and attribute names through IQZStoryBoardRegister. A deliberate change to an
// identifier, version, category or leading attribute therefore needs the matching table row
// changed too.
TEST(PagingRegistration, EachClassRegistersAndIsCreatedByItsProgId) {
  // A fatal assertion inside a helper leaves only that helper, so the macro is needed to end this
  // test when registration fails.
  ASSERT_NO_FATAL_FAILURE(registrationchecks::RegisterActorLibrary());

  struct Case {
    CLSID clsid;
    const char16_t* clsidText;
    const char16_t* progid;
    const char16_t* description;
    std::vector<GUID> categories;
    // Categories the class must not be listed under. QZIPage has the storyboard registrable
    // category here, while the other two have it among those required.
    std::vector<GUID> absent;
  } cases[] = {
      {CLSID_QZAPageSequencer, u"{DABAC05E-1998-11D1-B9E5-00805FCD9693}", u"Halvora.QZAPageSequencer",
       u"QZAPageSequencer Class",
       {CATID_HalvoraObjects, CATID_HalvoraActorObjects, CATID_HalvoraStoryBoardRegistrableObjects},
       {CATID_HalvoraStoryBoardInteractiveObjects}},
      {CLSID_QZIPage, u"{DABAC05F-1998-11D1-B9E5-00805FCD9693}", u"Halvora.QZIPage", u"QZIPage Class",
       {CATID_HalvoraObjects, CATID_HalvoraActorObjects},
       {CATID_HalvoraStoryBoardRegistrableObjects, CATID_HalvoraStoryBoardInteractiveObjects}},
      {CLSID_QZAReplicator, u"{DABAC07D-1998-11D1-B9E5-00805FCD9693}", u"Halvora.QZAReplicator",
       u"QZAReplicator Class",
       {CATID_HalvoraObjects, CATID_HalvoraActorObjects, CATID_HalvoraStoryBoardRegistrableObjects},
       {CATID_HalvoraStoryBoardInteractiveObjects}},
  };
  for (const auto& c : cases) {
    const std::u16string progid = c.progid;
    SCOPED_TRACE(qz::ToUtf8(progid));
    // The literal text is held apart from the constant, so an altered CLSID shows up here even if
    // registration and creation agree with each other.
    EXPECT_EQ(c.clsidText, qz::GuidToString(c.clsid));
    registrationchecks::ExpectClassKeys(progid, c.clsid, c.description, c.categories, c.absent);
    registrationchecks::ExpectCreatedByProgIds({qz::ToUtf8(progid)});
  }
}

// The interfaces each class answers, and those it does not; its storyboard texts and attribute list.
TEST(PagingRegistration, InterfacesAndStoryboardDescriptions) {
  // The rows are the two classes that the test above expects in the storyboard registrable
  // category; QZIPage has no row.
  struct Case {
    CLSID clsid;
    // Each class must refuse the other's main interface, which keeps the two distinguishable by
    // QueryInterface.
    std::vector<IID> answered, refused;
    const char16_t* version;
    const char16_t* className;
    std::vector<std::u16string> firstAttributes;
  } cases[] = {
      {CLSID_QZAPageSequencer,
       {IID_IQZAPageSequencer, IID_IQZActor, IID_IQZScheduleEvent, IID_IQZStoryBoardRegister, IID_IQZActorContainer,
        IID_IQZFailMode, IID_ISupportErrorInfo, IID_IMarshal},
       {IID_IQZActor2, IID_IQZAReplicator},
       u"1.1",
       u"QZAPageSequencer",
       {u"transition-effect", u"transition-steps", u"transition-interval", u"max-pages", u"min-page-duration",
        u"fail-mode"}},
      {CLSID_QZAReplicator,
       {IID_IQZAReplicator, IID_IQZActor, IID_IQZScheduleEvent, IID_IQZStoryBoardRegister, IID_IQZActorContainer,
        IID_IQZFailMode, IID_ISupportErrorInfo, IID_IMarshal},
       {IID_IQZActor2, IID_IQZAPageSequencer},
       u"1.3",
       u"QZAReplicator",
       {u"transition-effect", u"transition-steps", u"transition-interval", u"orientation-primary",
        u"orientation-secondary", u"max-pages", u"min-page-duration", u"max-per-page", u"min-row-spacing",
        u"min-group-spacing", u"row-align", u"fail-mode"}},
  };
  for (const auto& c : cases) {
    qz::ComPtr<IUnknown> object;
    // Fatal because object is dereferenced below; a failure also skips the remaining rows.
    ASSERT_EQ(S_OK, CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     object.ReleaseAndGetVoidAddress()));
    for (const IID& iid : c.answered) {
      // Declared inside the loop so that the reference from each successful query is released
      // before the next one.
      qz::ComPtr<IUnknown> p;
      EXPECT_EQ(S_OK, object->QueryInterface(iid, p.ReleaseAndGetVoidAddress())) << qz::ToUtf8(qz::GuidToString(iid));
    }
    for (const IID& iid : c.refused) {
      qz::ComPtr<IUnknown> p;
      EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(iid, p.ReleaseAndGetVoidAddress()))
          << qz::ToUtf8(qz::GuidToString(iid));
    }
    auto reg = object.As<IQZStoryBoardRegister>();
    ASSERT_NO_FATAL_FAILURE(
        registrationchecks::ExpectObjectInfo(reg.Get(), c.version, c.className, u"Paging Control Object"));
    const std::vector<std::u16string> names = registrationchecks::AttributeNames(reg.Get());
    // Strictly greater, so at least one further name must follow: the sequencer lists 6 and needs
    // 7 or more, the replicator lists 12 and needs 13 or more. It also keeps the iterator range
    // below within names.
    ASSERT_GT(names.size(), c.firstAttributes.size());  // the background's follow
    // Compares order as well as content, so moving an attribute within this leading group fails.
    EXPECT_EQ(c.firstAttributes, std::vector<std::u16string>(names.begin(), names.begin() + c.firstAttributes.size()));
  }
}

}  // namespace
