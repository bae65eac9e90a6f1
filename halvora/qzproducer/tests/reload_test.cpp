// A configuration change end to end: a second process edits the keyword table and sets "cfg_reload"; the
// property manager reloads and tells the producer, which applies the locale and reloads the storyboard.
#include "producerfixture.h"

#include "com/bstr.h"
#include "com/connpoint.h"
#include "framework/qzdatetime.h"
#include "framework/qzprocesslocale.h"
#include "testing/program.h"

#include <chrono>

namespace producertest {
namespace {

using namespace std::chrono_literals;

constexpr DWORD kReloadUnsuccessful = 0xC000213F;

class ReloadTest : public ProducerTest {
 protected:
  void SetUp() override {
    ProducerTest::SetUp();
    ASSERT_EQ(S_OK, ReloadSink::CreateObject(&sink_));
  }

  void Advise() {
    qz::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK,
              producer_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IQZStoryboardReloadEvent, &point));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(sink_->GetUnknown(), &cookie));
  }

  // The second process: adds keyword rows and sets "cfg_reload".
  void ChangeConfiguration(std::vector<std::string> rows) {
    rows.insert(rows.begin(), kDsn);
    const qz::testing::ProgramResult result = qz::testing::RunProgram("qzpropertymanager_helper", rows);
    ASSERT_EQ(0, result.status) << result.output;
  }

  // Moves the virtual clock in small steps until done() holds (at most `limit` of virtual time); the time moved.
  std::chrono::milliseconds AdvanceUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    std::chrono::milliseconds moved{0};
    // Small steps with real time between them, so that little virtual time passes while a try loads.
    while (!done() && moved < limit) {
      clock_.Advance(100ms);
      moved += 100ms;
      poll(nullptr, 0, 20);
    }
    return moved;
  }

  // The act the act factory serves for an ActID: its name, or the failure.
  std::u16string ActName(LONG actId) {
    qz::ComPtr<IQZActFactory> acts;
    EXPECT_EQ(S_OK, producer_->GetFactory(QZFID_Act, IID_IQZActFactory, acts.ReleaseAndGetVoidAddress()));
    LONG instance = 0;
    qz::Bstr name;
    qz::Bstr query;
    RECT position{};
    const HRESULT hr = acts->GetInfo(actId, &instance, &name, &query, &position);
    if (FAILED(hr)) return u"<not served>";
    return name.ToU16();
  }

  static std::u16string MonthOfDecember() {
    return CQZDateTime(std::u16string_view(u"12/15/2026 09:05:03.007")).FormatUTC(u"%B");
  }

  qz::ComPtr<ReloadSink> sink_;
};

TEST_F(ReloadTest, AChangeFromAnotherProcessReloadsLocaleAndStoryboard) {
  ASSERT_EQ(S_OK, Start()) << Describe(ThreadFailure());
  Advise();
  EXPECT_EQ(u"December", MonthOfDecember());
  AddAct(11, 8, u"Late");
  EXPECT_EQ(u"<not served>", ActName(8)) << "a row added to the storyboard waits for the reload";

  ChangeConfiguration({"locale", "de_DE.UTF-8"});
  AdvanceUntil([&] { return !sink_->Options().empty(); }, 30s);
  ASSERT_EQ(std::vector<LONG>{0}, sink_->Options());
  EXPECT_EQ(u"Dezember", MonthOfDecember()) << "our formatters follow the new locale";
  EXPECT_EQ(u"Late", ActName(8));
  EXPECT_EQ(u"Evening", ActName(7));

  // The scenes go: every try fails at the scene factory, with a 10 s pause between tries.
  Sql(u"DELETE FROM storyboard_node WHERE node_kind = 2");
  AddAct(12, 9, u"Night");
  const size_t before = logger_.Items().size();
  ChangeConfiguration({"gen_note", "scenes emptied"});
  AdvanceUntil([&] { return !LoggedSince(before, kReloadUnsuccessful).empty(); }, 60s);
  const auto failed = LoggedSince(before, kReloadUnsuccessful);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(u"Reload unsuccessful.", failed[0].contexts.front().description);
  EXPECT_EQ(u"3", failed[0].Param(u"Number Of Tries"));
  EXPECT_EQ(2, failed[0].category);

  // One logged failure per try, the tries 10 s apart on the clock.
  std::vector<uint64_t> tries;
  for (const auto& r : LoggedSince(before, 0)) {
    const auto steps = Steps(r);
    if (std::find(steps.begin(), steps.end(), u"Loading scene alt map during reload.") != steps.end() &&
        r.code != kReloadUnsuccessful) {
      tries.push_back(qz::FileTimeToTicks(r.time));
    }
  }
  ASSERT_EQ(3u, tries.size());
  for (size_t i = 1; i < tries.size(); ++i) {
    const uint64_t pause = tries[i] - tries[i - 1];
    EXPECT_GE(pause, 10 * CQZDateTime::kTicksPerSecond) << i;
    // The pause, plus what the clock moved while the next try loaded.
    EXPECT_LT(pause, 15 * CQZDateTime::kTicksPerSecond) << i;
  }
  EXPECT_EQ(std::vector<LONG>{0}, sink_->Options()) << "a failed reload fires nothing";
  EXPECT_EQ(u"Late", ActName(8)) << "the old storyboard is still served";
  EXPECT_EQ(u"<not served>", ActName(9));
}

// A locale the run-time does not know: Start ends with it (nothing left behind); at a configuration change it
// is logged and the storyboard still reloads, in the system's default locale.
TEST_F(ReloadTest, AnUnknownLocaleFailsStartButNotAReload) {
  Sql(u"INSERT INTO configuration VALUES ('locale', 'xx_NOWHERE')");
  EXPECT_TRUE(FAILED(Start()));
  const qz::testing::ItemRecord r = ThreadFailure();
  EXPECT_EQ(0x80002082u, r.code) << Describe(r);
  EXPECT_EQ(u"xx_NOWHERE", r.Param(u"Locale"));
  EXPECT_EQ(u"Setting current locale.", r.contexts.back().description);
  EXPECT_TRUE(RegisteredNames().empty());
  producer_ = nullptr;

  Sql(u"DELETE FROM configuration WHERE property_keyword = 'locale'");
  ASSERT_EQ(S_OK, Start()) << Describe(ThreadFailure());
  Advise();
  const size_t before = logger_.Items().size();
  ChangeConfiguration({"locale", "yy_NOWHERE"});
  AdvanceUntil([&] { return !sink_->Options().empty(); }, 30s);
  EXPECT_EQ(std::vector<LONG>{0}, sink_->Options());
  const auto refused = LoggedSince(before, 0x80002082u);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(u"yy_NOWHERE", refused[0].Param(u"Locale"));
  EXPECT_EQ(u"December", MonthOfDecember()) << "the default locale";
}

// A sink that answers "act not in the storyboard" is passed over silently; any other failure is logged; the
// sinks after either are still called.
TEST_F(ReloadTest, OneFailingSinkDoesNotKeepTheOthersFromHearing) {
  ASSERT_EQ(S_OK, Start()) << Describe(ThreadFailure());
  qz::ComPtr<ReloadSink> missing;
  qz::ComPtr<ReloadSink> failing;
  ASSERT_EQ(S_OK, ReloadSink::CreateObject(&missing, static_cast<HRESULT>(0xC004020D)));
  ASSERT_EQ(S_OK, ReloadSink::CreateObject(&failing, E_ACCESSDENIED));
  qz::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, producer_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IQZStoryboardReloadEvent, &point));
  DWORD cookie = 0;
  for (ReloadSink* sink : {missing.Get(), failing.Get(), sink_.Get()}) {
    ASSERT_EQ(S_OK, point->Advise(sink->GetUnknown(), &cookie));
  }
  const size_t before = logger_.Items().size();
  EXPECT_EQ(S_OK, producer_.As<IQZConfigurationEvents>()->ConfigurationDataChanged());
  for (ReloadSink* sink : {missing.Get(), failing.Get(), sink_.Get()}) EXPECT_EQ(std::vector<LONG>{0}, sink->Options());
  size_t calls = 0;
  for (const auto& r : LoggedSince(before, 0)) {
    const auto steps = Steps(r);
    if (std::find(steps.begin(), steps.end(), u"Call Connection") != steps.end()) {
      ++calls;
      EXPECT_EQ(E_ACCESSDENIED, r.hr);
    }
  }
  EXPECT_EQ(1u, calls) << "only the plain failure is logged";
}

}  // namespace
}  // namespace producertest
