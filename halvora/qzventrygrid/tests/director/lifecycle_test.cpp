// The grid director as object, director and act: its interfaces, Create's checks and collaborators, Cue,
// Destroy, the automation verbs and the takes that follow the first.
#include "gridfixture.h"

#include "com/variant.h"
#include "gridtime.h"

#include <array>

namespace {

using namespace qz::testing;

// Each ComPtr<IUnknown> here holds the pointer that QueryInterface returned for the named
// interface, not the object's identity pointer. Equality therefore shows that one interface
// pointer answers both ids, which is more than COM's identity rule asks for.
TEST_F(GridTest, AnswersTheTwoVersionsOfScrollNotificationAndSizingWithOnePointer) {
  auto grid = NewGrid();
  ASSERT_TRUE(grid);
  for (auto [first, second] : {std::pair{IID_IQZEventScrollNotification, IID_IQZEventScrollNotification2},
                               std::pair{IID_IQZActSizing, IID_IQZActSizing2}}) {
    qz::ComPtr<IUnknown> a, b;
    ASSERT_EQ(S_OK, grid->QueryInterface(first, a.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, grid->QueryInterface(second, b.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(a.Get(), b.Get());
  }
}

// Twelve rows expect S_OK. ISupportErrorInfo is in the S_FALSE group although the object answers
// it, so having an interface and reporting error info for it are separate questions.
TEST_F(GridTest, ReportsErrorInfoForItsTwelveInterfacesOnly) {
  auto grid = NewGrid();
  ASSERT_TRUE(grid);
  qz::ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(S_OK, grid->QueryInterface(IID_ISupportErrorInfo, support.ReleaseAndGetVoidAddress()));
  const struct {
    IID iid;
    HRESULT expected;
  } cases[] = {
      {IID_IQZVentryGrid, S_OK},          {IID_IQZStoryBoardRegister, S_OK},
      {IID_IQZScheduleEvent, S_OK},       {IID_IQZDirector, S_OK},
      {IID_IQZAct, S_OK},                 {IID_IQZMonitor, S_OK},
      {IID_IQZStoryboardReloadEvent, S_OK}, {IID_IQZEventScrollNotification, S_OK},
      {IID_IQZEventScrollNotification2, S_OK}, {IID_IQZActSizing, S_OK},
      {IID_IQZActSizing2, S_OK},          {IID_IQZAutomationDispatch, S_OK},
      {IID_IMarshal, S_FALSE},            {IID_ISupportErrorInfo, S_FALSE},
      {IID_IQZGraphicScroll, S_FALSE},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].expected, support->InterfaceSupportsErrorInfo(cases[i].iid)) << "case " << i;
  }
}

// Each row supplies one more valid argument than the row before, so the parameter named in the
// error item shows which check ran first. With every pointer null it has to be pProducer, and with
// only the key null it has to be pwszRegKey.
TEST_F(GridTest, CreateChecksItsPointersInOrder) {
  auto grid = NewGrid();
  ASSERT_TRUE(grid);
  auto* ed = reinterpret_cast<IQZExecutiveDirector*>(producer_.Get());
  auto* key = const_cast<LPWSTR>(kProducerKey);
  const struct {
    IQZProducer* producer;
    IQZExecutiveDirector* executive;
    LPWSTR key;
    const char16_t* param;
  } cases[] = {
      {nullptr, nullptr, nullptr, u"pProducer"},
      {producer_.Get(), nullptr, nullptr, u"pExecutiveDirector"},
      {producer_.Get(), ed, nullptr, u"pwszRegKey"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(E_INVALIDARG, grid->Create(c.producer, c.executive, kTrack, c.key, 0));
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Du, item.code);
    EXPECT_EQ(c.param, item.Param(u"PARAM"));
  }
  (void)key;
}

TEST_F(GridTest, CreateFailsWithoutTheGridKeyOrItsRequiredValues) {
  struct Case {
    const char* name;
    const char* registry;  // applied after the fixture's key is deleted
    DWORD code;
    const char16_t* step;
    const char16_t* regKey;
    const char16_t* regValue;
  };
  // A key that can't be opened expects 0xC0001008 with "<missing>" as the value name; a value that
  // can't be read expects 0xC000100A with that value's name. Each row's registry text leaves out
  // one thing, and the step text tells which read stopped Create.
  const Case cases[] = {
      {"no grid key", "", 0xC0001008, u"Open Ventry Grid key", kGridKey, u"<missing>"},
      {"no start delay",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Services\\GridTest\\Ventry Grid\\Database]\n"
       "\"DSN\"=\"site\"",
       0xC000100A, u"Query Start Delay", kGridKey, u"Start Delay"},
      {"no database key",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Services\\GridTest\\Ventry Grid]\n"
       "\"Start Delay\"=dword:00000005",
       0xC0001008, u"Open Ventry Grid Database Key",
       u"SOFTWARE\\Ventry Networks\\Halvora\\Services\\GridTest\\Ventry Grid\\Database", u"<missing>"},
      {"no data source",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Services\\GridTest\\Ventry Grid]\n"
       "\"Start Delay\"=dword:00000005\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Services\\GridTest\\Ventry Grid\\Database]\n",
       0xC000100A, u"Query DSN", kGridKey, u"DSN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole producer key goes before each row, so values from the fixture or from the previous
    // row can't satisfy a check. With an empty registry text nothing is loaded again, which is the
    // "no grid key" case.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProducerKey);
    if (*c.registry) qz::testing::LoadRegistry(c.registry);
    auto grid = NewGrid();
    ASSERT_TRUE(grid);
    EXPECT_TRUE(FAILED(CreateGrid(grid.Get())));
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, item.code);
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(c.step, item.contexts.front().description);
    EXPECT_EQ(c.regKey, item.Param(u"RegKey"));
    EXPECT_EQ(c.regValue, item.Param(u"RegValue"));
    EXPECT_EQ(0, DirectorDouble::Creates()) << "nothing after the registry is created";
  }
}

TEST_F(GridTest, CreateTakesItsCollaboratorsAndSubscribesToStoryboardReloads) {
  // The logger has to be in place before CreatedGrid, because the entry looked for below is
  // written during Create.
  qz::testing::ScopedFakeLogger log;
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  EXPECT_EQ(1, DirectorDouble::Creates());
  EXPECT_EQ(1u, producer_->Subscribers());
  EXPECT_EQ(u"site", Impl(grid.Get())->CurrentSettings().strDSN);
  bool created = false;
  for (const auto& l : ReadLog(log)) created = created || (l.code == 0x00002035 && l.Says(u"QZVentryGrid Create"));
  EXPECT_TRUE(created);

  // Destroy has to undo both effects counted above: the reload subscription and the inner
  // director. The second call returns S_OK as well, and the inner director's count stays at 1.
  EXPECT_EQ(S_OK, grid->Destroy());
  EXPECT_EQ(0u, producer_->Subscribers());
  EXPECT_EQ(1, DirectorDouble::Destroys());
  EXPECT_EQ(S_OK, grid->Destroy()) << "a second Destroy finds nothing to do";
  EXPECT_EQ(1, DirectorDouble::Destroys());
}

TEST_F(GridTest, ActEntryPointsBeforeTheFirstTakeAndCue) {
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  qz::ComPtr<IQZAct> act = grid.As<IQZAct>();
  ASSERT_TRUE(act);

  // An address that no real take has, used only for comparison and never dereferenced. If GetTake
  // wrote to its out parameter before failing, even a null, the check below would notice.
  IQZTake* untouched = reinterpret_cast<IQZTake*>(0x1);
  EXPECT_EQ(E_FAIL, act->GetTake(&untouched));
  EXPECT_EQ(reinterpret_cast<IQZTake*>(0x1), untouched);
  // Having no take yet is a plain E_FAIL with no error item, unlike the missing stage manager
  // below, which does leave one naming the member.
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());

  qz::ComPtr<IQZStageManager> stage;
  EXPECT_EQ(E_POINTER, act->GetStageManager(&stage));
  EXPECT_EQ(u"m_pIQZStageManager", qz::testing::TakeThreadItem().Param(u"PARAM"));

  LONG value = 0;
  ASSERT_EQ(S_OK, act->GetTrack(&value));
  EXPECT_EQ(kTrack, value);
  ASSERT_EQ(S_OK, act->GetID(&value));
  // The act id is -1 until a first take arrives; the track is known from Create on.
  EXPECT_EQ(-1, value);

  // Lambdas without captures convert to plain function pointers, so calls with different
  // signatures fit in one table. All three return the same code, so only the description tells
  // them apart.
  const struct {
    HRESULT (*call)(IQZAct*);
    const char16_t* description;
  } unsupported[] = {
      {[](IQZAct* a) { return a->Create(nullptr, 0, nullptr, nullptr, nullptr); },
       u"Call Correct Create function for VentryGrid"},
      {[](IQZAct* a) { return a->ProcessTake(nullptr, nullptr); }, u"Call Correct ProcessTake function for VentryGrid"},
      {[](IQZAct* a) {
         BSTR b = nullptr;
         return a->GetName(&b);
       },
       u"This function is not implemented for the VentryGrid"},
  };
  for (const auto& u : unsupported) {
    EXPECT_EQ(E_NOTIMPL, u.call(act.Get()));
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000102Eu, item.code);
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(u.description, item.contexts.front().description);
  }
}

TEST_F(GridTest, AutomationVerbs) {
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  auto dispatch = grid.As<IQZAutomationDispatch>();
  ASSERT_TRUE(dispatch);
  // Without scroll buffers (a paging stage) there is nothing to move: both verbs say so, and the shown flag
  // still follows the verb.
  for (const char16_t* verb : {u"hide", u"SHOW"}) {
    // The lower-case "hide" and upper-case "SHOW" also show that case doesn't matter in a verb.
    // Hide runs first, so the flag has to go to false and then back to true; the comparison with
    // 'S' gives false for "hide" and true for "SHOW".
    EXPECT_EQ(E_POINTER, dispatch->Execute(const_cast<LPWSTR>(verb), nullptr));
    const auto failed = qz::testing::TakeThreadItem();
    EXPECT_EQ(u"!m_pIQZHeaderScrollBuffer", failed.Param(u"PARAM"));
    EXPECT_EQ(verb[0] == u'S', Impl(grid.Get())->GridShown());
  }

  // An unknown verb is told apart from a known verb that fails: it returns E_NOTIMPL, and its item
  // carries the target and the verb as it was passed.
  EXPECT_EQ(E_NOTIMPL, dispatch->Execute(const_cast<LPWSTR>(u"Flush"), nullptr));
  const auto item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0002088u, item.code);
  EXPECT_EQ(u"QZVentryGrid", item.Param(u"Target"));
  EXPECT_EQ(u"Flush", item.Param(u"Method"));

  VARIANT arg;
  VariantInit(&arg);
  // The verbs take no arguments, so any non-null pointer is to be refused as pvarArgs, while the
  // null used above passes that check. A VT_I4 variant owns no memory and needs no VariantClear.
  arg.vt = VT_I4;
  arg.lVal = 1;
  EXPECT_EQ(E_INVALIDARG, dispatch->Execute(const_cast<LPWSTR>(u"Show"), &arg));
  EXPECT_EQ(u"pvarArgs", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

TEST_F(GridTest, FirstTakeQueuesTheGridAndCueStartsTheCheckQueueTick) {
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  // The first take has time 0 and goes to the green room instead of being booked with the
  // scheduler. The act id follows the take at once, before any Cue.
  EXPECT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
  EXPECT_EQ(1u, green_room_->Queued());
  LONG id = 0;
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->GetID(&id));
  EXPECT_EQ(12, id);

  ASSERT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown()));
  EXPECT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown())) << "a second Cue finds the thread running";
  // The tick is booked on the display thread after Cue has returned, so the test has to wait for
  // it rather than read it straight away.
  EXPECT_EQ(500u, scheduler_->WaitForAutoEvent());
  qz::ComPtr<IQZStageManager> stage;
  // The same call returned E_POINTER before Cue; the stage manager is available from Cue on.
  EXPECT_EQ(S_OK, grid.As<IQZAct>()->GetStageManager(&stage));

  EXPECT_EQ(S_OK, grid->Destroy());
  // Destroy has to cancel the tick with the cookie the scheduler handed out, and exactly once.
  EXPECT_EQ(std::vector<LONG>{GridScheduler::kAutoCookie}, scheduler_->CancelledAuto());
}

TEST_F(GridTest, TheDisplayStartBooksTheTickHalfASecondAfterTheFirstBuildTimeAndThenResetsTheVideoWindows) {
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
  // The display thread reads the clock at some moment between Cue and the booking. Reading it
  // before and after encloses that moment, so the test also holds when a second boundary falls in
  // between.
  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown()));
  ASSERT_EQ(500u, scheduler_->WaitForAutoEvent());
  FILETIME after{};
  GetSystemTimeAsFileTime(&after);
  // The first build time is the start's whole second, half a second on, after the start delay of 5 s; the
  // tick begins half a second after it, on a whole second.
  constexpr uint64_t kSecond = 10000000;
  // Cuts a time down to its whole second, in ticks of 100 ns. A start at 10:00:00.3 counts as
  // 10:00:00; half a second and the 5 s delay give a first build time of 10:00:05.5, and the tick
  // begins at 10:00:06, hence the 6 seconds in both bounds.
  const auto whole = [](const FILETIME& t) { return qz::grid::Ticks(t) - qz::grid::Ticks(t) % kSecond; };
  const uint64_t tick = qz::grid::Ticks(scheduler_->AutoEventFirst());
  EXPECT_EQ(0u, tick % kSecond);
  EXPECT_GE(tick, whole(before) + 6 * kSecond);
  EXPECT_LE(tick, whole(after) + 6 * kSecond);
  EXPECT_EQ(std::vector<LONG>{QZAS_CleanVideoWindows}, green_room_->WaitForStatuses(1))
      << "the track's video windows start afresh once the grid is on air";
}

TEST_F(GridTest, AStartThatFailsLeavesADisplayThatNeverStarted) {
  const struct {
    const char* name;
    bool refuse_tick;
    bool refuse_green_room;
  } cases[] = {{"the scheduler refuses the tick", true, false}, {"the green room refuses the reset", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both refusals are set in every round because the doubles outlive the grid: the second case
    // has to lift the first one's scheduler refusal to reach the green room's.
    scheduler_->RefuseAutoEvent(c.refuse_tick ? E_OUTOFMEMORY : S_OK);
    green_room_->Refuse(c.refuse_green_room ? E_FAIL : S_OK);
    auto grid = CreatedGrid();
    ASSERT_TRUE(grid);
    ASSERT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
    // Cue succeeds in both cases, since the refusal comes later, on the display thread.
    ASSERT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown()));
    const HANDLE thread = Impl(grid.Get())->DisplayThreadHandle();
    ASSERT_TRUE(thread);
    // Without this wait the event below could arrive while the start is still under way, and the
    // test would not be looking at a failed start.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 20000)) << "the display thread ends";
    // Not "RunThread stopped": an event only gives the track back.
    const int released = scheduler_->Releases(kTrack);
    EXPECT_EQ(S_OK, grid.As<IQZScheduleEvent>()->NotifyEvent(SET_SyncUpdate_e, 77, FILETIME{0, 30000000}));
    EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
    EXPECT_EQ(released + 1, scheduler_->Releases(kTrack));
    EXPECT_EQ(S_OK, grid->Destroy());
  }
}

TEST_F(GridTest, LaterTakesScheduleAnActChangeOnceAndDropTakesAlreadyOver) {
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown()));
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // One minute ahead, in 100 ns ticks, so the take is still to come for the whole test.
  const int64_t t = static_cast<int64_t>(qz::grid::Ticks(now)) + 60 * 10000000LL;

  EXPECT_EQ(S_OK, grid->ProcessTake(Take(13, t, 300).Get()));
  // The act id decides, not the time: this take is a second later than the one before, yet the
  // only booked event keeps the time t.
  EXPECT_EQ(S_OK, grid->ProcessTake(Take(13, t + 10000000, 300).Get())) << "the same act again is ignored";
  qz::testing::ScopedFakeLogger log;
  // This take began ten minutes ago and is over, so it leaves a log entry and no event. The logger
  // is created just before it so that the entry can come only from this call.
  EXPECT_EQ(S_OK, grid->ProcessTake(Take(14, static_cast<int64_t>(qz::grid::Ticks(now)) - 600 * 10000000LL, 30).Get()));
  const auto events = scheduler_->ScheduledEvents();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(SET_SyncActChange_e, events[0].type);
  EXPECT_EQ(kTrack, events[0].track);
  EXPECT_EQ(static_cast<uint64_t>(t), qz::grid::Ticks(events[0].when));
  bool late = false;
  for (const auto& l : ReadLog(log)) late = late || l.Says(u"Grid::ProcessTake called after the Target Time.");
  EXPECT_TRUE(late);
}

TEST_F(GridTest, StoryboardReloadSchedulesAnActChangeUnlessATakeIsWaiting) {
  auto grid = CreatedGrid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(S_OK, grid->ProcessTake(Take(12, 0, -1).Get()));
  ASSERT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown()));
  // No take is waiting, so the reload itself has to book the act change.
  producer_->FireReload();
  ASSERT_EQ(1u, scheduler_->ScheduledEvents().size());
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // A take 60 s ahead books the second event and stays waiting, so the next reload must leave the
  // count at 2.
  EXPECT_EQ(S_OK, grid->ProcessTake(Take(15, static_cast<int64_t>(qz::grid::Ticks(now)) + 600000000LL, 30).Get()));
  ASSERT_EQ(2u, scheduler_->ScheduledEvents().size());
  producer_->FireReload();
  EXPECT_EQ(2u, scheduler_->ScheduledEvents().size()) << "a queued take already changes the act";
}

}  // namespace
