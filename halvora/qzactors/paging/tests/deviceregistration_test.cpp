// Registration of the video, insertion and interactive-trigger actors and the muppet master (ProgIDs, the
// in-process server with threading model Free, categories, the trigger's versioned ProgID and type library),
// creation by ProgID in a process that reaches the library only through the registry, and what each tells
// storyboard tools (object information, attribute names, error-info answers).
#include "com/activation.h"
#include "registrationchecks.h"
#include "registry/regvalue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qz::testing::ClassesValue;

TEST(DeviceActorRegistration, ProgIdsCategoriesAndCreationThroughTheRegistry) {
  // Everything below reads what this registration wrote, so a fatal failure in it ends the test
  // here.
  ASSERT_NO_FATAL_FAILURE(registrationchecks::RegisterActorLibrary());

  // One list serves all four classes; a class registered under other categories needs a list of
  // its own.
  const std::vector<GUID> categories = {CATID_HalvoraObjects, CATID_HalvoraActorObjects,
                                        CATID_HalvoraStoryBoardRegistrableObjects,
                                        CATID_HalvoraStoryBoardInteractiveObjects};
  // One row for each registered class. The trigger's row carries the versioned ProgID, since its
  // keys are checked under the name ending in ".1"; the other rows have no version suffix.
  struct Class {
    const char16_t* progid;
    CLSID clsid;
    const char16_t* description;
  } classes[] = {
      {u"Halvora.QZAVideo", CLSID_QZAVideo, u"QZAVideo Class"},
      {u"Halvora.QZAInsertion", CLSID_QZAInsertion, u"QZAInsertion Class"},
      {u"Halvora.QZAMuppetMaster", CLSID_QZAMuppetMaster, u"QZAMuppetMaster Class"},
      {u"Halvora.QZAInteractiveTrigger.1", CLSID_QZAInteractiveTrigger, u"QZAInteractiveTrigger Class"},
  };
  for (const Class& c : classes) {
    SCOPED_TRACE(qz::ToUtf8(c.progid));
    registrationchecks::ExpectClassKeys(c.progid, c.clsid, c.description, categories);
  }
  const std::u16string trigger = qz::GuidToString(CLSID_QZAInteractiveTrigger);
  // The two names have to point at each other: the class key leads to the name without a version,
  // and that name's CurVer leads back to the ".1" name.
  EXPECT_EQ(u"Halvora.QZAInteractiveTrigger", ClassesValue(u"CLSID\\" + trigger + u"\\VersionIndependentProgID"));
  EXPECT_EQ(u"Halvora.QZAInteractiveTrigger.1", ClassesValue(u"Halvora.QZAInteractiveTrigger\\CurVer"));
  EXPECT_EQ(u"{DABA0000-1998-11D1-B9E5-00805FCD9693}", ClassesValue(u"CLSID\\" + trigger + u"\\TypeLib"));

  // The trigger is created here by its name without a version, while the table above checked the
  // keys of the versioned one, so both names are covered.
  const std::vector<std::string> progids = {"Halvora.QZAVideo", "Halvora.QZAInsertion", "Halvora.QZAMuppetMaster",
                                            "Halvora.QZAInteractiveTrigger"};
  registrationchecks::ExpectCreatedByProgIds(progids);
}

TEST(DeviceActorRegistration, ObjectInformationAttributesAndErrorInfoAnswers) {
  // The expected answers of one class. The order in own matters because the names are compared in
  // sequence, whereas error_info lists only the interfaces that are asked about, and a further one
  // would go unnoticed.
  struct Class {
    CLSID clsid;
    const char16_t* version;
    const char16_t* name;
    const char16_t* display;
    std::vector<std::u16string> own;  // the class's own attributes, before "fail-mode"
    bool background;                  // the background object's attributes follow
    std::vector<IID> error_info;      // interfaces answered S_OK by ISupportErrorInfo
  } classes[] = {
      {CLSID_QZAVideo, u"1.0", u"QZAVideo", u"Video Actor",
       {u"video-crop", u"video-window", u"audio-source", u"video-source", u"is-muppet", u"video-filename",
        u"video-playback-mode"},
       true, {IID_IQZAVideo, IID_IQZActor, IID_IQZActor2, IID_IQZMuppet, IID_IQZScheduleEvent, IID_IQZStoryBoardRegister}},
      {CLSID_QZAInsertion, u"1.0", u"QZAInsertion", u"Video Insertion Actor",
       {u"video-crop", u"video-window", u"audio-source"}, true,
       {IID_IQZAInsertion, IID_IQZActor, IID_IQZScheduleEvent, IID_IQZStoryBoardRegister, IID_IQZStoryBoardUI}},
      {CLSID_QZAMuppetMaster, u"1.1", u"QZAMuppetMaster", u"Muppet Master Actor",
       {u"muppet-instance", u"muppet-align", u"muppet-vertalign"}, true,
       {IID_IQZAMuppetMaster, IID_IQZActor, IID_IQZMuppeteer, IID_IQZStoryBoardRegister, IID_IQZStoryBoardUI}},
      {CLSID_QZAInteractiveTrigger, u"1.0", u"QZAInteractiveTrigger", u"Interactive Trigger Actor",
       {u"command-format", u"checksum-format", u"device-source"}, false,
       {IID_IQZAInteractiveTrigger, IID_IQZActor, IID_IQZActor2, IID_IQZStoryBoardRegister}},
  };
  for (const Class& c : classes) {
    SCOPED_TRACE(qz::ToUtf8(c.name));
    qz::ComPtr<IQZStoryBoardRegister> reg;
    ASSERT_EQ(S_OK, CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZStoryBoardRegister,
                                     reg.ReleaseAndGetVoidAddress()));
    ASSERT_NO_FATAL_FAILURE(registrationchecks::ExpectObjectInfo(reg.Get(), c.version, c.name, c.display));
    std::vector<std::u16string> names = registrationchecks::AttributeNames(reg.Get());
    // The expected start of the list is the class's own names and then "fail-mode": 7 + 1 = 8
    // names for the video actor, 3 + 1 = 4 for the trigger.
    std::vector<std::u16string> expected = c.own;
    expected.push_back(u"fail-mode");
    // Must stay fatal and ahead of the next check, which steps expected.size() names into the list
    // and would run past the end of a shorter one.
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::u16string>(names.begin(), names.begin() + static_cast<ptrdiff_t>(expected.size())));
    // Background attributes are checked by count alone: the trigger must report exactly its 4
    // names, the video actor more than 8. What the further names are is not compared.
    EXPECT_EQ(c.background, names.size() > expected.size());
    qz::ComPtr<ISupportErrorInfo> support = reg.As<ISupportErrorInfo>();
    // The pointer is used in the lines below, so an object without ISupportErrorInfo ends the test
    // here.
    ASSERT_TRUE(support);
    for (const IID& iid : c.error_info) EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(iid));
    // A class can list the "fail-mode" attribute and still has to answer no for this interface.
    // S_FALSE is itself a success code, so the exact value is compared; a SUCCEEDED test could not
    // tell it from S_OK.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZFailMode));
  }
}

}  // namespace
