// The dial-up home test with the agent's dial-up connection over the simulated dial-up layer, on the virtual
// clock: a number that answers passes, a busy line fails, and the logger is started on the agent's key.
#include "recordingui.h"

#include "qzscreeningroom/rashometest.h"

#include "com/object.h"
#include "base/utf.h"
#include "ras/ras.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/libraries.h"
#include "testing/scopedclassobject.h"

#include <chrono>

namespace qzsrtest {
namespace {

using namespace std::chrono_literals;

// Dials a simulated number through CRASHomeRunner and checks the lines shown, the status left on
// the test and the buttons that come back. SetUp publishes a recording logger and writes the modem
// bank's registry values, SetNumber scripts how the number answers, and RunAttempt presses Run and
// moves the virtual clock until the runner is idle. The order matters: the logger must exist
// before Open, and the script must be set before the dial. Close then settles the status from the
// last attempt.
constexpr char16_t kNumber[] = u"5552000";

// The process logger the test publishes: notes how it was set up and keeps nothing of the items.
class RecordingLogger : public qz::ComClass<RecordingLogger, IQZService, IQZLogger> {
 public:
  // A null key is noted as empty text and a null manager as "none", so the expected "Create
  // manager Software\..." line proves that both were passed.
  HRESULT Create(IQZServiceManager* manager, LPCWSTR key) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string("Create ") + (manager ? "manager " : "none ") + qz::ToUtf8(key ? key : u""));
    return S_OK;
  }
  HRESULT Destroy() override { return Note("Destroy"); }
  HRESULT Start() override { return Note("Start"); }
  HRESULT Stop() override { return Note("Stop"); }
  HRESULT Suspend(LONG) override { return E_NOTIMPL; }
  HRESULT Resume() override { return E_NOTIMPL; }
  HRESULT QueryStatus(tagQZServiceStatusCode*) override { return E_NOTIMPL; }
  HRESULT LogItem(IQZLogItem*) override { return S_OK; }
  // Hands out a copy made under the lock, so a test can compare it while another thread still adds
  // calls.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  HRESULT Note(const char* call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return S_OK;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

class RASHomeTest : public WorkbenchTest {
 public:
  // The number, user name and password written here are the ones the tests later give to
  // SetNumber, so both sides must be changed together.
  void SetUp() override {
    ASSERT_EQ(S_OK, RecordingLogger::CreateObject(&logger_));
    qz::testing::RegisterLibrary("QZConnection");
    qz::ras::testing::SetDevices({u"MODEM|Test Modem"});
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kModemBankKey, KEY_ALL_ACCESS));
    qz::RegWriteString(key.Get(), u"Name", u"OVN Modem Bank");
    qz::RegWriteString(key.Get(), u"Phone Number", kNumber);
    qz::RegWriteString(key.Get(), u"User Name", u"site");
    qz::RegWriteString(key.Get(), u"Password", u"Bank-Pw-2291");
    qz::RegWriteString(key.Get(), u"Domain", u"OVN");
  }
  void TearDown() override {
    // The runner goes first, so that it no longer uses a line when the lines are hung up.
    runner_.reset();
    qz::ras::testing::HangUpOwnLines();
  }

  // Presses Run and moves the clock with the dial until the attempt has ended.
  void RunAttempt() {
    ASSERT_EQ(S_OK, runner_->Run());
    ASSERT_TRUE(qz::testing::WaitUntil(
        [&] {
          if (!runner_->Busy()) return true;
          // One timed waiter is expected besides one for each running walk: with a single walk the
          // clock moves only when two threads wait. Advancing earlier would let a thread begin its
          // wait after the jump and fall behind. Busy is asked again because the attempt may end
          // during this wait.
          if (clock_.WaitForTimedWaiters(1 + qz::ras::testing::RunningWalks(), 20ms) && runner_->Busy())
            clock_.Advance(200ms);
          return false;
        },
        120s));
  }

  qz::ComPtr<RecordingLogger> logger_;
  qz::testing::ScopedClassObject logger_class_{CLSID_QZLogger,
                                               [this] { return qz::ComPtr<IUnknown>(static_cast<IQZService*>(logger_.Get())); }};
  CTest* test_ = list_.RequiredTests().at(4);
  std::unique_ptr<CRASHomeRunner> runner_;
};

TEST_F(RASHomeTest, AnsweredPassesBusyFails) {
  struct Row {
    const char* what;
    std::vector<std::u16string> states;
    const char* outcome;
    long status;
  };
  // The busy row must stay last: the final Close expects a failure although the first row passed.
  const Row rows[] = {
      {"answered", {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"18", u"0x2000"}, "Connection succeeded",
       QZ_TEST_STATE_COMPLETE_PASSED},
      {"busy", {u"0", u"1", u"2:676"}, "Connection failed", QZ_TEST_STATE_COMPLETE_FAILED},
  };
  runner_ = std::make_unique<CRASHomeRunner>(test_);
  ASSERT_EQ(S_OK, runner_->Open());
  EXPECT_EQ((std::vector<std::string>{"Initialization started",
                                      "Test status changed from 'Uninitialized' to 'Initialized'",
                                      "Initialization completed"}),
            ui_.TakeMessages());
  EXPECT_EQ((std::vector<std::string>{"Create manager Software\\Ventry Networks\\GlowpinAgent", "Start"}),
            logger_->Calls());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    qz::ras::testing::SetNumber(kNumber, {.states = row.states, .step_ms = 200, .user = u"site",
                                          .password = u"Bank-Pw-2291"});
    RunAttempt();
    const auto messages = ui_.TakeMessages();
    // The first line is left unchecked, but the size is asserted before the checks below index up
    // to messages[2].
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ("Connecting...", messages[1]);
    EXPECT_EQ(row.outcome, messages[2]);
    EXPECT_EQ(row.status, test_->Status());
    EXPECT_TRUE(runner_->Controls().run);
    EXPECT_TRUE(runner_->Controls().close);
  }
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status()) << "the last attempt decides";
}

TEST_F(RASHomeTest, CloseAfterAPassKeepsItAndWithoutAnAttemptFails) {
  runner_ = std::make_unique<CRASHomeRunner>(test_);
  ASSERT_EQ(S_OK, runner_->Open());
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());

  // Close has left the test failed; the status is set back so that the second runner does not
  // start on a finished test.
  test_->SetStatus(QZ_TEST_STATE_INITIALIZED);
  runner_ = std::make_unique<CRASHomeRunner>(test_);
  ASSERT_EQ(S_OK, runner_->Open());
  qz::ras::testing::SetNumber(kNumber, {.states = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"18", u"0x2000"},
                                        .step_ms = 200, .user = u"site", .password = u"Bank-Pw-2291"});
  RunAttempt();
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test_->Status());
}

}  // namespace
}  // namespace qzsrtest
