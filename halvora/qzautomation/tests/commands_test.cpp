// The command classes made on their own: what each Create needs of the automation target, and the failure it
// reports when the target lacks it (the channel then skips the object).
#include "automationsite.h"

#include "com/bstr.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

namespace {

using autotest::Site;

// A target that answers nothing but IUnknown.
class Bare : public qz::ComClass<Bare, IQZAutomationDispatch> {
 public:
  HRESULT Execute(LPWSTR, VARIANT*) override { return E_NOTIMPL; }
};

TEST(CommandClasses, CreateChecksItsArgumentsThenFindsItsTargetsOrSaysWhatIsMissing) {
  Site site;
  qz::ComPtr<Bare> bare;
  Bare::CreateObject(&bare);
  struct Case {
    CLSID clsid;
    DWORD code;
    const char16_t* description;
  } cases[] = {
      {CLSID_QZAutomationScreenplayCommands, 0xC0001005, u"Get producer's IQZDiagnostics interface pointer."},
      {CLSID_QZAutomationStageCommands, 0xC0001005, u"Get producer's IQZProducer interface pointer."},
      {CLSID_QZAutomationTrackCommands, 0xC0001005, u"Get producer's IQZDiagnostics interface pointer."},
      {CLSID_QZAutomationTakeCommands, 0xC0001005, u"Get producer's IQZProducer interface pointer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::GuidToUtf8(c.clsid));
    qz::ComPtr<IQZAutomationCommand> command;
    ASSERT_EQ(S_OK, CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZAutomationCommand,
                                     command.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(E_INVALIDARG, command->Create(nullptr, u"key"));
    EXPECT_EQ(u"pIUnkAutomationTarget", qz::testing::TakeThreadItem().Param(u"PARAM"));
    EXPECT_EQ(E_INVALIDARG, command->Create(site.Target(), u""));
    EXPECT_EQ(u"pwsRegistryKey", qz::testing::TakeThreadItem().Param(u"PARAM"));
    EXPECT_EQ(E_NOINTERFACE, command->Create(static_cast<IQZAutomationDispatch*>(bare.Get()), u"key"));
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, item.code);
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(c.description, item.contexts[0].description);
    // Not created: Execute refuses, whatever the method.
    EXPECT_TRUE(FAILED(command->Execute(u"Start", qz::Variant())));
    qz::DiscardErrorInfo();
    EXPECT_EQ(S_OK, command->Destroy());
  }

  // A producer without an executive director: the registry's failure, with the class's step.
  site.producer_diagnostics->ReleaseObject(u"Executive Director");
  qz::ComPtr<IQZAutomationCommand> track;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationTrackCommands, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQZAutomationCommand, track.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(FAILED(track->Create(site.Target(), u"key")));
  const auto item = qz::testing::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"Get executive director's IQZAutomationDispatch interface pointer.", item.contexts.back().description);
}

}  // namespace
