// The off-screen buffer as an object: its identity with the aggregated surface, registration, Create with and
// without an owner, binding to the track's stage (global or local surface, z-order from the owner's place),
// showing and hiding the stage surface, and Destroy.
#include "osbfixture.h"

#include "com/errorinfo.h"
#include "com/marshal.h"
#include "framework/qzmessagecodes.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "registry/regvalue.h"

#include <dlfcn.h>

namespace osbtest {
namespace {

TEST_F(BufferTest, OneIdentityWithTheAggregatedDrawingSurface) {
  qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
  ASSERT_TRUE(buffer);
  // COM identity is decided by comparing IUnknown pointers, so this one is the reference for all
  // the interfaces below.
  qz::ComPtr<IUnknown> identity = buffer.As<IUnknown>();

  const IID own[] = {IID_IQZOffScreenBuffer, IID_IQZOffScreenBuffer2, IID_IQZScheduleEvent, IID_IQZShowHide,
                     IID_ISupportErrorInfo, IID_IMarshal};
  const IID drawing[] = {IID_IQZGraphic, IID_IQZGraphic2, IID_IQZGraphicDraw, IID_IQZGraphicDC, IID_IQZGraphicView};
  for (const IID* list : {std::begin(own), std::begin(drawing)}) {
    // The two arrays differ in length, so the end has to be picked to match the array being
    // walked.
    const IID* end = list == std::begin(own) ? std::end(own) : std::end(drawing);
    for (const IID* iid = list; iid != end; ++iid) {
      qz::ComPtr<IUnknown> part;
      ASSERT_EQ(S_OK, buffer->QueryInterface(*iid, part.ReleaseAndGetVoidAddress()));
      if (*iid == IID_IMarshal) continue;  // the marshaler answers only IMarshal and its own IUnknown
      EXPECT_TRUE(qz::IsSameObject(identity, part)) << "every interface leads back to the buffer";
    }
  }

  qz::ComPtr<ISupportErrorInfo> support = buffer.As<ISupportErrorInfo>();
  for (const IID& iid : own) {
    // These two are left out of the check, which is about the buffer's own working interfaces.
    if (iid == IID_ISupportErrorInfo || iid == IID_IMarshal) continue;
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(iid));
  }
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZGraphicDraw)) << "answered by the drawing surface";
  // The counter-example: an interface the buffer does not offer must not be claimed.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZAct));
}

TEST_F(BufferTest, RegistersItsClass) {
  // RTLD_NOLOAD loads nothing; it returns a handle only if the library is already in the process.
  // The test therefore checks the same library the other tests use.
  void* library = dlopen("QZOffScreenBuffer.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, library);
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(nullptr, registerServer);
  ASSERT_EQ(S_OK, registerServer());
  // Gives back only the reference taken by dlopen above.
  dlclose(library);

  CLSID clsid{};
  // From here on the registry is read back, to see what the registration has written.
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"Halvora.QZOffScreenBuffer", &clsid));
  EXPECT_EQ(CLSID_QZOffScreenBuffer, clsid);
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT,
                                         u"CLSID\\{DABAC018-1998-11D1-B9E5-00805FCD9693}\\InprocServer32", 0,
                                         KEY_READ, &key));
  std::u16string model;
  EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(key, u"ThreadingModel", &model));
  EXPECT_EQ(u"Free", model);
  // Closed before the variable is used again for the next key, or this handle would leak.
  RegCloseKey(key);
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT,
                                         u"CLSID\\{DABAC018-1998-11D1-B9E5-00805FCD9693}\\Implemented Categories\\"
                                         u"{DABA1001-1998-11D1-B9E5-00805FCD9693}",
                                         0, KEY_READ, &key));
  RegCloseKey(key);
}

TEST_F(BufferTest, WithoutAnOwnerItIsAPlainOpaqueBlackSurface) {
  qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
  // The null owner means that no stage is bound. The position (50, 60) is passed on purpose, to
  // show below that it has no effect.
  ASSERT_EQ(S_OK, buffer->Create(nullptr, 50, 60, 16, 8, 0x1F06));

  qz::ComPtr<IQZGraphic> drawing = buffer.As<IQZGraphic>();
  LONG x = -1, y = -1, w = 0, h = 0;
  ASSERT_EQ(S_OK, drawing->GetOrigin(&x, &y));
  ASSERT_EQ(S_OK, drawing->GetSize(&w, &h));
  EXPECT_EQ((std::pair<LONG, LONG>{0, 0}), (std::pair{x, y})) << "the origin is not applied";
  EXPECT_EQ((std::pair<LONG, LONG>{16, 8}), (std::pair{w, h}));
  for (LONG row = 0; row < 8; ++row) {
    DWORD bits[16] = {};
    LONG count = 0;
    ASSERT_EQ(S_OK, drawing->GetBits(0, row, 16, bits, &count));
    // Alpha 0xFF with zero colour: a new surface starts opaque, not transparent.
    for (DWORD p : bits) ASSERT_EQ(0xFF000000u, p);
  }
  DWORD options = 0;
  EXPECT_EQ(S_OK, buffer->GetOptions(&options));
  EXPECT_EQ(0x1F06u, options) << "kept as given, unknown bits included";

  // Nothing that needs the stage works; each says what is missing.
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    const char16_t* param;
  };
  // A valid rectangle, so that InvalidateRect gets past its parameter checks and fails on the
  // missing scheduler.
  RECT rc{0, 0, 4, 4};
  qz::ComPtr<IUnknown> out;
  const Case cases[] = {
      {"GetStageSurface", [&] { return buffer->GetStageSurface(IID_IQZGraphic, out.ReleaseAndGetVoidAddress()); },
       u"m_pFrameBuffer"},
      {"Show", [&] { return buffer.As<IQZShowHide>()->Show(); }, u"m_pFrameBuffer"},
      {"Hide", [&] { return buffer.As<IQZShowHide>()->Hide(); }, u"m_pFrameBuffer"},
      {"SupportsTransition", [&] { return buffer->SupportsTransition(OSBTT_Page_e); }, u"m_pFrameBuffer"},
      {"InvalidateRect", [&] { return buffer->InvalidateRect(&rc, PlayAt(10), nullptr); }, u"m_pSchedule"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(E_POINTER, c.call()) << c.what;
    // Takes the error item left on this thread, so each case is judged by its own error.
    ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(qz::kMsgCheckingPointer, r.code) << c.what;
    EXPECT_EQ(c.param, r.Param(u"PARAM")) << c.what;
  }
}

TEST_F(BufferTest, CreateChecksTheSizeFirst) {
  struct Case {
    LONG width, height;
    const char16_t* param;
  };
  // The first case has both sizes wrong and must name the width, which shows the order of the
  // checks. Zero is refused as well as a negative size.
  for (const Case& c : {Case{0, -5, u"nWidth"}, Case{-1, 10, u"nWidth"}, Case{10, 0, u"nHeight"}}) {
    qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
    EXPECT_EQ(E_INVALIDARG, buffer->Create(nullptr, 0, 0, c.width, c.height, 0));
    ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(qz::kMsgCheckingParameter, r.code);
    EXPECT_EQ(c.param, r.Param(u"PARAM"));
  }
}

TEST_F(BufferTest, TheZOrderComesFromTheOwnersPlaceAndTheTakesPriority) {
  // The surface has a z-order but no show and hide, so Show can be watched setting the order
  // although it ends with S_FALSE.
  MakeStage(TestStageSurface::kZOrder, 3, false, /*priority=*/2);
  qz::ComPtr<TestScene> scene;
  ASSERT_EQ(S_OK, TestScene::CreateObject(&scene, act_->GetUnknown()));
  qz::ComPtr<TestActor> top, middle, low, lone;
  ASSERT_EQ(S_OK, TestActor::CreateObject(&top, scene->GetUnknown(), nullptr, 5));
  // The chain is top, middle, low. The orders 5 and 1 of the upper two do not enter the result for
  // low; only their number does, as 10 x 2.
  ASSERT_EQ(S_OK, TestActor::CreateObject(&middle, scene->GetUnknown(), top->GetUnknown(), 1));
  ASSERT_EQ(S_OK, TestActor::CreateObject(&low, scene->GetUnknown(), middle->GetUnknown(), 3));
  ASSERT_EQ(S_OK, TestActor::CreateObject(&lone, scene->GetUnknown(), nullptr, 0));

  struct Case {
    const char* owner;
    IUnknown* unknown;
    LONG zorder;
  };
  const Case cases[] = {
      {"the act", act_->GetUnknown(), 200},                   // 100 x priority
      {"an actor two levels down, order 3", low->GetUnknown(), 224},  // (3 + 1) + 10 x 2 + 200
      {"a top actor, order 0", lone->GetUnknown(), 201},
  };
  for (const Case& c : cases) {
    qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
    ASSERT_EQ(S_OK, buffer->Create(c.unknown, 0, 0, 10, 10, 0)) << c.owner;
    // Drops what Create has called on the surface, so only the calls made by Show are compared.
    surface_->Calls().Clear();
    EXPECT_EQ(S_FALSE, buffer.As<IQZShowHide>()->Show()) << "the surface cannot be shown";
    // With options 0 neither blending flag is set, so blending must be left alone.
    EXPECT_EQ(Strings({}), surface_->Calls().CallsOf("SetBlend")) << c.owner;
    EXPECT_EQ(std::vector<std::string>{"SetZOrder " + std::to_string(c.zorder)}, surface_->Calls().Calls()) << c.owner;
    EXPECT_EQ(S_OK, buffer->Destroy());
  }
}

TEST_F(BufferTest, AnOwnerThatIsNeitherActorNorActIsRefused) {
  MakeStage();
  qz::ComPtr<TestTake> stranger;
  // A take is a valid object but has neither of the two interfaces an owner needs.
  ASSERT_EQ(S_OK, TestTake::CreateObject(&stranger, 1, 1));
  qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
  EXPECT_EQ(E_NOINTERFACE, buffer->Create(stranger->GetUnknown(), 0, 0, 10, 10, 0));
  ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::kMsgQueryInterface, r.code);
  // The first context is the step that failed: the request for the act interface.
  EXPECT_EQ(u"Get Parent IQZAct", r.contexts.at(0).description);
  EXPECT_EQ(u"{DABA8016-1998-11D1-B9E5-00805FCD9693}", r.Param(u"IID"));
  // Destroy must also work on a buffer whose Create has failed.
  EXPECT_EQ(S_OK, buffer->Destroy());
}

TEST_F(BufferTest, BindsToTheGlobalSurfaceThroughTheNewestStageManagerInterface) {
  struct Case {
    int level;
    const char* call;
  };
  for (const Case& c : {Case{1, "GetGlobalSurface"}, Case{2, "GetGlobalSurfaceEx 2 0"},
                        Case{3, "GetGlobalSurfaceInfo 2 0"}}) {
    // A new stage for each level, so the list of manager calls starts empty and exactly one call
    // is expected: no older interface is tried once a newer one has answered.
    MakeStage(0, c.level);
    qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(0);
    EXPECT_EQ(Strings({c.call}), manager_->Calls().Calls());
    qz::ComPtr<IUnknown> stage;
    ASSERT_EQ(S_OK, buffer->GetStageSurface(IID_IQZGraphic, stage.ReleaseAndGetVoidAddress()));
    EXPECT_TRUE(qz::IsSameObject(stage, surface_->GetUnknown()));
    // The surface was made without extra abilities, so it offers no fade; the failure is raised to
    // the caller.
    EXPECT_EQ(E_NOINTERFACE, buffer->GetStageSurface(IID_IQZGraphicFade, stage.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(u"Get Interface Pointer", qz::testing::TakeThreadItem().contexts.at(0).description);
  }
  // Neither the use of an older manager interface nor the refused request above may write to the
  // log.
  EXPECT_TRUE(logger_.Records().empty());
}

TEST_F(BufferTest, ALocalSurfaceIsSetUpOverTheAreaAndGivenBack) {
  MakeStage();
  // Has to be set before the buffer is created, since Create is what asks for the surface.
  manager_->SetLocalMode(TestStageManager::LocalMode::kLendLocal, TestStageSurface::kShowHide);
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(QZOSBO_LocalSurface | QZOSBO_PostNotify);

  ASSERT_EQ(1u, manager_->LentSurfaces().size());
  qz::ComPtr<TestStageSurface> local = manager_->LentSurfaces()[0];
  // The surface gets its size first, then its place, and is then cleared to zero, alpha included,
  // so nothing shows before the first update.
  EXPECT_EQ(Strings({"Create 200 100", "SetOrigin 100 50", "Clear 100 50 200 100 00000000"}), local->Calls().Calls());
  EXPECT_EQ(Strings({"GetLocalSurface 2"}), manager_->Calls().Calls()) << "the global surface is not asked for";

  // Updates land at the same stage positions on it.
  Paint(buffer, {120, 60, 140, 80}, 0xFF00FF00);
  ASSERT_EQ(S_OK, Invalidate(buffer, {120, 60, 140, 80}, PlayAt(5)));
  PlayAndWait(5, 1);
  // Both surfaces have their origin at (100, 50), so the offset is 0 and source and destination
  // agree; 140 - 120 and 80 - 60 give the size 20 x 20.
  EXPECT_EQ(Strings({"CopyBits 120 60 20 20 from 120 60"}), local->Calls().CallsOf("CopyBits"));
  // A point inside the painted rectangle, to see that the pixels arrived and not just the call.
  EXPECT_EQ(0xFF00FF00u, local->Pixel(130, 70));

  EXPECT_EQ(S_OK, buffer->Destroy());
  // The surface is hidden as part of Destroy and then goes back to the manager, exactly once.
  EXPECT_EQ(Strings({"Hide"}), local->Calls().CallsOf("Hide"));
  EXPECT_TRUE(manager_->LentSurfaces().empty());
  EXPECT_EQ(1u, manager_->ReturnedSurfaces().size());
}

TEST_F(BufferTest, WithoutALocalSurfaceTheGlobalOneServes) {
  struct Case {
    TestStageManager::LocalMode mode;
    size_t logged;
  };
  // Having no local surface is a normal answer and logs nothing. A failure to get one is logged
  // once, and Create still succeeds with the global surface.
  for (const Case& c : {Case{TestStageManager::LocalMode::kNoLocal, 0}, Case{TestStageManager::LocalMode::kFailLocal, 1}}) {
    MakeStage();
    manager_->SetLocalMode(c.mode);
    // The logger is shared by both rounds, so only the growth of its list counts.
    const size_t before = logger_.Records().size();
    qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(QZOSBO_LocalSurface);
    qz::ComPtr<IUnknown> stage;
    ASSERT_EQ(S_OK, buffer->GetStageSurface(IID_IQZGraphic, stage.ReleaseAndGetVoidAddress()));
    EXPECT_TRUE(qz::IsSameObject(stage, surface_->GetUnknown()));
    std::vector<ItemRecord> logged = logger_.Records();
    ASSERT_EQ(before + c.logged, logged.size());
    if (c.logged) {
      EXPECT_EQ(u"Try to get local frame buffer", logged.back().contexts.back().description);
    }
  }
}

TEST_F(BufferTest, ALocalSurfaceThatCannotBeSetUpIsGivenBackAtOnce) {
  MakeStage();
  // The surface is lent but its SetOrigin fails, so Create breaks off halfway through the set-up.
  manager_->SetLocalMode(TestStageManager::LocalMode::kLendLocal, 0, "SetOrigin");
  qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
  EXPECT_EQ(E_FAIL, buffer->Create(act_->GetUnknown(), 100, 50, 200, 100, QZOSBO_LocalSurface));
  ItemRecord r = qz::testing::TakeThreadItem();
  // The last step in the error's chain names the set-up as the place where it went wrong.
  EXPECT_EQ(std::u16string(u"SetupLocalGraphic"), Steps(r).back());

  EXPECT_TRUE(manager_->LentSurfaces().empty()) << "the stage manager has its surface back";
  EXPECT_EQ(1u, manager_->ReturnedSurfaces().size());
  EXPECT_EQ(S_OK, buffer->Destroy());
  // Destroy must not return the surface again after the failed Create has already done so.
  EXPECT_EQ(1u, manager_->ReturnedSurfaces().size()) << "given back once";
}

TEST_F(BufferTest, ShowSetsZOrderAndBlendingThenShows) {
  struct Case {
    DWORD options;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {0, Strings({"SetZOrder 100", "Show"})},
      {QZOSBO_BlendOff, Strings({"SetZOrder 100", "SetBlend 0", "Show"})},
      {QZOSBO_BlendOn, Strings({"SetZOrder 100", "SetBlend 1", "Show"})},
      {QZOSBO_BlendOn | QZOSBO_BlendOff, Strings({"SetZOrder 100", "SetBlend 1", "Show"})},
  };
  for (const Case& c : cases) {
    MakeStage(TestStageSurface::kZOrder | TestStageSurface::kShowHide);
    qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(c.options);
    qz::ComPtr<IQZShowHide> shown = buffer.As<IQZShowHide>();
    // The full call list is compared, so the order counts: z-order and blending are set before the
    // surface becomes visible.
    EXPECT_EQ(S_OK, shown->Show());
    EXPECT_EQ(c.calls, surface_->Calls().Calls()) << "options " << c.options;
    EXPECT_EQ(S_OK, shown->Hide());
    EXPECT_EQ("Hide", surface_->Calls().Calls().back()) << "z-order and blending stay";
  }
}

TEST_F(BufferTest, ShowAndHideAnswerFalseForASurfaceThatCannotShow) {
  MakeStage();
  qz::ComPtr<IQZShowHide> shown = BoundBuffer(QZOSBO_BlendOn).As<IQZShowHide>();
  // This surface has neither z-order nor show and hide. Show answers S_FALSE and, even with the
  // blending flag set, makes no call on it.
  EXPECT_EQ(S_FALSE, shown->Show());
  EXPECT_EQ(S_FALSE, shown->Hide());
  EXPECT_TRUE(surface_->Calls().Calls().empty());
}

TEST_F(BufferTest, ShowFailuresAreChained) {
  MakeStage(TestStageSurface::kShowHide);
  // Makes the surface's own Show fail, after the buffer has found the interface.
  surface_->FailOperation("Show", E_ACCESSDENIED);
  qz::ComPtr<IQZShowHide> shown = BoundBuffer(0).As<IQZShowHide>();
  // The surface's error code must come through unchanged.
  EXPECT_EQ(E_ACCESSDENIED, shown->Show());
  ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::kMsgNoSupportErrorInfo, r.code) << "the double gives no error info";
  EXPECT_EQ(u"Show", r.contexts.at(0).description);
}

TEST_F(BufferTest, DestroyIsAlwaysSafeAndUnbinds) {
  // A buffer on which Create was not called has nothing to unbind, and Destroy still answers S_OK.
  qz::ComPtr<IQZOffScreenBuffer2> never = NewBuffer();
  EXPECT_EQ(S_OK, never->Destroy());

  MakeStage();
  qz::ComPtr<IQZOffScreenBuffer2> buffer = BoundBuffer(0x86);
  EXPECT_EQ(S_OK, buffer->Destroy());
  EXPECT_EQ(S_OK, buffer->Destroy());
  // Starts at 1 so that the 0 expected below must have been written by GetOptions.
  DWORD options = 1;
  EXPECT_EQ(S_OK, buffer->GetOptions(&options));
  EXPECT_EQ(0u, options);
  qz::ComPtr<IUnknown> stage;
  EXPECT_EQ(E_POINTER, buffer->GetStageSurface(IID_IQZGraphic, stage.ReleaseAndGetVoidAddress()));
  // Lies within the buffer's former area, so the refusal comes from the missing scheduler and not
  // from the rectangle.
  RECT rc{100, 50, 110, 60};
  EXPECT_EQ(E_POINTER, buffer->InvalidateRect(&rc, PlayAt(1), nullptr));
  // The refused call must not have booked an event.
  EXPECT_TRUE(Scheduler().Scheduled().empty());

  // The drawing surface stays.
  LONG w = 0, h = 0;
  // Only the tie to the stage is cut; the size given to Create can still be read.
  EXPECT_EQ(S_OK, buffer.As<IQZGraphic>()->GetSize(&w, &h));
  EXPECT_EQ(200, w);
}

TEST_F(BufferTest, TheLastReleaseEndsTheThreadAndFreesTheTrack) {
  MakeStage();
  {
    qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
    ASSERT_EQ(S_OK, buffer->Create(act_->GetUnknown(), 100, 50, 200, 100, 0));
    // Books an event that is still waiting when the block ends and the test lets go of its own
    // reference.
    ASSERT_EQ(S_OK, Invalidate(buffer, {100, 50, 120, 60}, PlayAt(10)));
  }
  // The queued event holds the buffer; the delivery lets go of the last reference, and the buffer ends its
  // thread before it goes. Whether the update ran or was dropped, the track is not left locked.
  clock_.Advance(std::chrono::milliseconds(10));
  // Exactly one event is due, which shows that the booking outlived the test's reference.
  ASSERT_EQ(1, Scheduler().DeliverDue());
  // Options 0 make this a synchronous event, which locks the track. The count must be back at 0
  // even though the buffer is going away.
  EXPECT_EQ(0, Scheduler().LockCount(kTrack));
  // The lock must not be released twice either, by the update thread and again as the buffer ends.
  EXPECT_EQ(0, Scheduler().StrayReleases());
}

}  // namespace
}  // namespace osbtest
