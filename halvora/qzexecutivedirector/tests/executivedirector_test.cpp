// The executive director with director and reader doubles published as classes: the late test, routing to
// default and special directors, the retry of a take without row data, the category check on director
// classes, the standing grid take, the track commands, and one director for a track however many threads
// bring its first takes.
#include "coqzexecutivedirector.h"

#include "base/clock.h"
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/guid.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "testing/callrecorder.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "halvora/testing/testproducer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

// These classes are registered with COM by the fixture while a test runs; the executive director
// reaches them through the CLSID values that Directors() writes.
constexpr CLSID kDirectorA = QZ_GUID("7E570034-0000-4000-8000-00000000D001");
constexpr CLSID kDirectorB = QZ_GUID("7E570034-0000-4000-8000-00000000D002");
constexpr CLSID kOutsider = QZ_GUID("7E570034-0000-4000-8000-00000000D003");
// Passed to Create as wide text and narrowed by Reg for the registry scripts, so both sides name
// the same key.
constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Producer";

// What every director double of one class shares with the test.
struct DirectorState {
  qz::testing::CallRecorder calls;
  // Guards the two containers below, which the test fills while directors may read them from other
  // threads.
  std::mutex mutex;
  std::deque<HRESULT> take_results;          // answers of ProcessTake in turn; S_OK once used up
  std::map<LONG, HRESULT> execute_results;   // by track; S_OK when not given
  std::atomic<int> created{0};
};

// One instance serves one track, and the instances of a class write to the same DirectorState, so
// their entries carry the track number.
class TestDirector : public qz::ComClass<TestDirector, IQZDirector, IQZAutomationDispatch,
                                         qz::SupportsErrorInfo<IQZDirector, IQZAutomationDispatch>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = kDirectorA};
  // Counts constructions rather than Create calls, so a surplus director that is built and then
  // dropped still shows.
  explicit TestDirector(DirectorState* state) : state_(state) { ++state_->created; }

  HRESULT Create(IQZProducer*, IQZExecutiveDirector*, LONG nTrack, LPWSTR, LONG) override {
    track_ = nTrack;
    // A slow Create widens the window in which a second thread could make a second director.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state_->calls.Add("Create " + std::to_string(nTrack));
    return S_OK;
  }
  HRESULT Destroy() override {
    state_->calls.Add("Destroy " + std::to_string(track_));
    return S_OK;
  }
  HRESULT GetProducer(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetExecutiveDirector(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetActFactory(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetTakeInSemaphoreName(BSTR*) override { return E_NOTIMPL; }
  // The track in the entry is the one this director got in Create, not the one in the take, so a
  // take routed to the wrong director is visible.
  HRESULT ProcessTake(IQZTake* take) override {
    LONG act = 0;
    take->GetActID(&act);
    state_->calls.Add("ProcessTake " + std::to_string(track_) + " " + std::to_string(act));
    HRESULT hr = S_OK;
    {
      std::lock_guard lock(state_->mutex);
      // An answer serves one call and is then gone, whichever director of the class takes it. With
      // two failures queued, a third call returns S_OK.
      if (!state_->take_results.empty()) {
        hr = state_->take_results.front();
        state_->take_results.pop_front();
      }
    }
    return Answer<IQZDirector>(hr);
  }
  HRESULT Execute(LPWSTR method, VARIANT*) override {
    std::string name;
    // Narrows by cast, which is enough for the ASCII command names; a null method gives an empty
    // name.
    for (const char16_t* p = method; p && *p; ++p) name.push_back(static_cast<char>(*p));
    state_->calls.Add("Execute " + name + " " + std::to_string(track_));
    HRESULT hr = S_OK;
    {
      std::lock_guard lock(state_->mutex);
      // Unlike the take results this entry is not used up: a track keeps its answer until the test
      // changes it.
      if (auto it = state_->execute_results.find(track_); it != state_->execute_results.end()) hr = it->second;
    }
    return Answer<IQZAutomationDispatch>(hr);
  }

 private:
  template <class I>
  HRESULT Answer(HRESULT hr) {
    CQZMethodContext ctx(kDirectorA, qz::IidOf<I>(), u"TestDirector");
    return qz::MethodFrame(ctx, [&]() -> HRESULT {
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, hr, u"Test failure").Throw();
      return hr;
    });
  }
  // Not owned. The fixture keeps the state alive until the directors are gone.
  DirectorState* state_;
  LONG track_ = -1;
};

class TestDirectorFactory : public qz::ComClass<TestDirectorFactory, IClassFactory> {
 public:
  explicit TestDirectorFactory(DirectorState* state) : state_(state) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    // The double does not support aggregation, and COM asks a factory to refuse an outer object
    // with this code.
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<TestDirector> d;
    const HRESULT hr = TestDirector::CreateObject(&d, state_);
    // The caller's reference comes from QueryInterface. d gives up its own on return, so an object
    // without the requested interface is freed here.
    return FAILED(hr) ? hr : d->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  DirectorState* state_;
};

// The reader: records its calls.
class TestReader : public qz::ComClass<TestReader, IQZScreenPlayReader> {
 public:
  explicit TestReader(qz::testing::CallRecorder* calls) : calls_(calls) {}
  HRESULT Create(DWORD inDelay, IQZExecutiveDirector* director, LPWSTR) override {
    // Notes whether a director was passed without keeping the pointer, so the double adds no
    // reference to the executive director.
    calls_->Add("Create " + std::to_string(inDelay) + (director ? " director" : " null"));
    return S_OK;
  }
  HRESULT Destroy() override {
    calls_->Add("Destroy");
    return S_OK;
  }
  // Starts no thread and reads nothing: takes in these tests come from the test itself or from the
  // standing take.
  HRESULT Start() override {
    calls_->Add("Start");
    return S_OK;
  }

 private:
  qz::testing::CallRecorder* calls_;
};

class TestReaderFactory : public qz::ComClass<TestReaderFactory, IClassFactory> {
 public:
  explicit TestReaderFactory(qz::testing::CallRecorder* calls) : calls_(calls) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<TestReader> r;
    const HRESULT hr = TestReader::CreateObject(&r, calls_);
    return FAILED(hr) ? hr : r->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qz::testing::CallRecorder* calls_;
};

// Narrows by cast, so it suits ASCII text such as key paths and GUIDs.
std::string Reg(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

class ExecutiveDirectorTest : public ::testing::Test {
 protected:
  // The classes and the category entries have to be in place before a test calls Create, as the
  // reader is created by CLSID there and directors when a track's first take arrives.
  void SetUp() override {
    Publish(kDirectorA, a_);
    Publish(kDirectorB, b_);
    Publish(kOutsider, outsider_);
    qz::ComPtr<TestReaderFactory> readers;
    ASSERT_EQ(S_OK, TestReaderFactory::CreateObject(&readers, &reader_calls_));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QZScreenPlayReader, readers->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie));
    cookies_.push_back(cookie);
    // The two director classes of the family; the outsider is not in its category.
    for (const CLSID& c : {kDirectorA, kDirectorB}) {
      qz::testing::LoadRegistry("[HKEY_CLASSES_ROOT\\CLSID\\" + Reg(qz::GuidToString(c)) +
                                "\\Implemented Categories\\" + Reg(qz::GuidToString(CATID_HalvoraObjects)) + "]\n");
    }
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZExecutiveDirector, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IQZExecutiveDirector, ed_.ReleaseAndGetVoidAddress()));
  }
  void TearDown() override {
    // A test may have destroyed the director already, making this the second Destroy, so the
    // result is not looked at. It comes before the classes are revoked and before the states the
    // directors point to go away.
    if (ed_) ed_->Destroy();
    ed_ = nullptr;
    for (DWORD c : cookies_) CoRevokeClassObject(c);
  }

  void Publish(const CLSID& clsid, DirectorState& state) {
    qz::ComPtr<TestDirectorFactory> f;
    ASSERT_EQ(S_OK, TestDirectorFactory::CreateObject(&f, &state));
    DWORD cookie = 0;
    // COM holds its own reference to the factory until the cookie is revoked, so f may go out of
    // scope. Multiple use lets one registration serve a director for track after track.
    ASSERT_EQ(S_OK, CoRegisterClassObject(clsid, f->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    cookies_.push_back(cookie);
  }

  // Directors: the default class, and a special class for the given tracks.
  void Directors(const CLSID& fallback, std::initializer_list<std::pair<LONG, CLSID>> special = {}) {
    std::string text = "[HKEY_LOCAL_MACHINE\\" + Reg(kKey) + "\\Directors\\Director]\n\"CLSID\"=\"" +
                       Reg(qz::GuidToString(fallback)) + "\"\n";
    // A special director sits beside the default key with the track number appended: {3,
    // kDirectorB} writes Directors\Director3.
    for (const auto& [track, clsid] : special) {
      text += "[HKEY_LOCAL_MACHINE\\" + Reg(kKey) + "\\Directors\\Director" + std::to_string(track) +
              "]\n\"CLSID\"=\"" + Reg(qz::GuidToString(clsid)) + "\"\n";
    }
    qz::testing::LoadRegistry(text);
  }

  void Create() {
    ASSERT_EQ(S_OK, ed_->Create(producer_.Get(), const_cast<LPWSTR>(kKey))) << qz::testing::TakeThreadItem().code;
    // Holds the test until the reader has been started. The standing take has been dealt with by
    // then, which the tests that look at it straight after Create depend on.
    ASSERT_TRUE(reader_calls_.WaitFor("Start", 1));
  }

  // The default promo time of zero marks a take that is never late. The duration of 30 thirtieths
  // is held by the take as 1000 ms.
  qz::ComPtr<IQZTake> Take(LONG track, LONG act, FILETIME promo = FILETIME{}) {
    qz::ComPtr<IQZTake> take;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZTake, nullptr, CLSCTX_INPROC_SERVER, IID_IQZTake,
                                     take.ReleaseAndGetVoidAddress()));
    take->Create(track, act, 1, promo, 30, u"exec usp_x");
    return take;
  }

  // Splits ticks into the two halves of a FILETIME; the first cast keeps the low 32 bits.
  static FILETIME At(uint64_t ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

  qz::testing::ScopedFakeLogger logger_;
  // Declared before producer_ and ed_, so they are destroyed after them: the directors write here
  // through plain pointers up to their Destroy.
  DirectorState a_, b_, outsider_;
  qz::testing::CallRecorder reader_calls_;
  std::vector<DWORD> cookies_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<IQZExecutiveDirector> ed_;
};

TEST(ExecutiveDirectorLate, WholePromoTimeIsComparedWithNow) {
  // The low half is zero, which exposes a comparison made half by half: one tick earlier is
  // 0x01DBFFFF with 0xFFFFFFFF, a smaller high half but a larger low one.
  const uint64_t now = 0x01DC000000000000ull;
  struct Case {
    const char* name;
    FILETIME promo;
    bool late;
  } cases[] = {
      {"zero: the standing take", FILETIME{0, 0}, false},
      {"zero low half, before now", FILETIME{0, 0x01DB0000}, true},
      {"one tick past", FILETIME{0xFFFFFFFF, 0x01DBFFFF}, true},
      {"equal to now", FILETIME{0, 0x01DC0000}, false},
      {"one tick ahead", FILETIME{1, 0x01DC0000}, false},
      {"zero high half", FILETIME{5, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is strict, so a promo time equal to now is still on time.
    EXPECT_EQ(c.late, CoQZExecutiveDirector::IsLate(c.promo, now));
  }
}

TEST_F(ExecutiveDirectorTest, LateTakesAreDroppedWithAnInformationItemOnTimeTakesGoOn) {
  // With the virtual clock standing still, now is the same value the director compares with. On a
  // running clock the take for exactly now would be late by the time it was processed.
  qz::VirtualClock clock;
  qz::ScopedTimeSource source(clock);
  Directors(kDirectorA);
  Create();
  const uint64_t now = qz::WallTicks();
  EXPECT_EQ(S_FALSE, ed_->ProcessTake(Take(1, 10, At(now - 1)).Get()));
  // Clearing the low half goes back by at most 0xFFFFFFFF ticks, about 429 seconds, so the take is
  // recent but past.
  EXPECT_EQ(S_FALSE, ed_->ProcessTake(Take(1, 11, At(now & ~0xFFFFFFFFull)).Get()));  // zero low half
  EXPECT_EQ(S_OK, ed_->ProcessTake(Take(1, 12, At(now)).Get()));
  EXPECT_EQ(S_OK, ed_->ProcessTake(Take(1, 13, FILETIME{}).Get()));
  // Acts 10 and 11 must not reach a director at all.
  EXPECT_EQ((std::vector<std::string>{"ProcessTake 1 12", "ProcessTake 1 13"}), a_.calls.CallsOf("ProcessTake"));
  size_t late = 0;
  for (const auto& item : logger_.Items()) {
    const qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
    // Other items share the log, such as the one for the missing standing take, so the count goes
    // by code.
    if (r.code != 0x40002065u) continue;
    ++late;
    EXPECT_EQ(4, r.category);
    EXPECT_EQ(u"1", r.Param(u"Track"));
    EXPECT_NE(u"<missing>", r.Param(u"Scheduled"));
    EXPECT_NE(u"<missing>", r.Param(u"Current"));
  }
  EXPECT_EQ(2u, late);
}

TEST_F(ExecutiveDirectorTest, TracksGetTheirSpecialOrTheDefaultDirectorOnce) {
  Directors(kDirectorA, {{3, kDirectorB}});
  Create();
  // Five takes over three tracks: 1 and 2 fall to the default class, 3 to its special one, and the
  // repeats of 1 and 3 must find the director made earlier.
  for (LONG track : {1, 3, 1, 3, 2}) ASSERT_EQ(S_OK, ed_->ProcessTake(Take(track, 100 + track).Get()));
  EXPECT_EQ((std::vector<std::string>{"Create 1", "Create 2"}), a_.calls.CallsOf("Create"));
  EXPECT_EQ((std::vector<std::string>{"Create 3"}), b_.calls.CallsOf("Create"));
  EXPECT_EQ(2u, b_.calls.CallsOf("ProcessTake 3").size());
  // Each director is in the registry as Director<n>.
  qz::ComPtr<IQZDiagnostics> diagnostics = ed_.As<IQZDiagnostics>();
  ASSERT_TRUE(diagnostics);
  for (const char16_t* name : {u"Director1", u"Director2", u"Director3"}) {
    qz::ComPtr<IQZDirector> d;
    EXPECT_EQ(S_OK, diagnostics->GetObject(name, IID_IQZDirector, d.ReleaseAndGetVoidAddress()));
  }
  // A negative track has no director.
  EXPECT_EQ(E_FAIL, ed_->ProcessTake(Take(-1, 1).Get()));
  EXPECT_EQ(0xC0000E01u, qz::testing::TakeThreadItem().code);  // GetDirector left no item of its own

  ASSERT_EQ(S_OK, ed_->Destroy());
  // The default class had two directors, for tracks 1 and 2, and the special class one; Destroy
  // has to reach them as well as the reader.
  EXPECT_EQ(2u, a_.calls.CallsOf("Destroy").size());
  EXPECT_EQ(1u, b_.calls.CallsOf("Destroy").size());
  EXPECT_EQ(1u, reader_calls_.CallsOf("Destroy").size());
  // Releasing it here makes TearDown skip its own Destroy.
  ed_ = nullptr;
}

TEST_F(ExecutiveDirectorTest, DirectorClassesComeOnlyFromTheFamilysCategory) {
  // The outsider has a working factory, so nothing but the category check can keep it out.
  Directors(kDirectorA, {{5, kOutsider}});
  Create();
  EXPECT_EQ(E_ACCESSDENIED, ed_->ProcessTake(Take(5, 1).Get()));
  const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001004u, r.code);
  // Zero constructions show that the class is refused before its factory is asked for an object.
  EXPECT_EQ(0, outsider_.created.load());
  EXPECT_EQ(S_OK, ed_->ProcessTake(Take(4, 1).Get()));  // the default class is admitted
}

TEST_F(ExecutiveDirectorTest, WithoutDirectorKeysTakesFailNamingTheDefaultDirector) {
  // Directors() is not called, so the lookup finds neither a key for track 1 nor the default one.
  Create();
  EXPECT_EQ(E_FAIL, ed_->ProcessTake(Take(1, 1).Get()));
  const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001008u, r.code);
  ASSERT_FALSE(r.contexts.empty());
  EXPECT_EQ(u"Default Director", r.contexts.front().description);
  bool find = false, get = false;
  // Both steps of the lookup must appear among the contexts, at whatever position.
  for (const auto& c : r.contexts) {
    find = find || c.description == u"FindDirectorInRegistry";
    get = get || c.description == u"GetDirector";
  }
  EXPECT_TRUE(find && get);
}

TEST_F(ExecutiveDirectorTest, TakeWithoutRowDataIsTriedOnceMoreOtherFailuresAreNot) {
  Directors(kDirectorA);
  Create();
  // The one result that earns a second try. The second answer is final whatever it is, so two of
  // these in a row end after two calls.
  const HRESULT no_rows = static_cast<HRESULT>(0xC004020E);
  struct Case {
    const char* name;
    std::deque<HRESULT> answers;
    HRESULT result;
    size_t calls;
  } cases[] = {
      {"no row data, then rows", {no_rows, S_OK}, S_OK, 2},
      {"no row data twice", {no_rows, no_rows}, no_rows, 2},
      {"no row data, then another failure", {no_rows, E_FAIL}, E_FAIL, 2},
      {"plain failure", {E_FAIL}, E_FAIL, 1},
  };
  LONG act = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(a_.mutex);
      a_.take_results = c.answers;
    }
    // A fresh act number per case keeps the count below to this case's calls, as the recorder is
    // not cleared in between.
    ++act;
    EXPECT_EQ(c.result, ed_->ProcessTake(Take(1, act).Get()));
    EXPECT_EQ(c.calls, a_.calls.CallsOf("ProcessTake 1 " + std::to_string(act)).size());
    if (FAILED(c.result)) {
      // The outermost context is still the take's processing, whether the failure came from the
      // first or the second try.
      EXPECT_EQ(u"ProcessTake", qz::testing::TakeThreadItem().contexts.back().description);
    }
  }
}

TEST_F(ExecutiveDirectorTest, FailingStandingTakeIsLoggedAndTheReaderStartsAllTheSame) {
  Directors(kDirectorA);
  // The values are hexadecimal: track 7 and act 0x2a, which is 42, so the director records
  // "ProcessTake 7 42".
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\" + Reg(kKey) +
                            "\\Ventry Grid]\n\"Track\"=dword:00000007\n\"Act Id\"=dword:0000002a\n"
                            "\"Priority\"=dword:00000001\n");
  {
    std::lock_guard lock(a_.mutex);
    // Queued before Create, because the standing take is processed during that call.
    a_.take_results = {E_FAIL};
  }
  Create();
  EXPECT_EQ((std::vector<std::string>{"ProcessTake 7 42"}), a_.calls.CallsOf("ProcessTake"));
  // The take's failure changes neither Create's result nor what the reader gets: its delay, the
  // director, then Start.
  EXPECT_EQ((std::vector<std::string>{"Create 10000 director", "Start"}), reader_calls_.Calls());
}

TEST_F(ExecutiveDirectorTest, MissingStandingTakeIsLoggedAndTheReaderStarts) {
  Directors(kDirectorA);
  Create();
  EXPECT_TRUE(a_.calls.CallsOf("ProcessTake").empty());
  // Create succeeds without the grid key, so the logged item with the "Load Take" context is what
  // tells of the missing take.
  bool logged = false;
  for (const auto& item : logger_.Items()) {
    const qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
    for (const auto& c : r.contexts) logged = logged || c.description == u"Load Take";
  }
  EXPECT_TRUE(logged);
}

TEST_F(ExecutiveDirectorTest, AllTracksCommandsSkipDirectorsThatDoNotKnowThemAndStopAtOtherFailures) {
  Directors(kDirectorA);
  Create();
  // Directors are made in the order 5, 1, 2, while the commands below arrive as 1, 2, 5: they go
  // by track number, not by age.
  for (LONG track : {5, 1, 2}) ASSERT_EQ(S_OK, ed_->ProcessTake(Take(track, 1).Get()));
  auto dispatch = ed_.As<IQZAutomationDispatch>();
  {
    std::lock_guard lock(a_.mutex);
    // Track 2 sits in the middle, so the entry for track 5 proves that the command went on after
    // the refusal.
    a_.execute_results[2] = E_NOTIMPL;
  }
  // Lower case here and mixed case further down: command names match without regard to case.
  EXPECT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"flushalltracks"), nullptr));
  EXPECT_EQ((std::vector<std::string>{"Execute Flush 1", "Execute Flush 2", "Execute Flush 5"}),
            a_.calls.CallsOf("Execute"));
  a_.calls.Clear();
  {
    std::lock_guard lock(a_.mutex);
    // Any failure other than E_NOTIMPL ends the round, so track 5 gets no Flush and the caller
    // gets track 2's result.
    a_.execute_results[2] = E_FAIL;
  }
  EXPECT_EQ(E_FAIL, dispatch->Execute(const_cast<LPWSTR>(u"FlushAllTracks"), nullptr));
  EXPECT_EQ((std::vector<std::string>{"Execute Flush 1", "Execute Flush 2"}), a_.calls.CallsOf("Execute"));
  // Takes the item off the thread so that the checks below read their own.
  qz::testing::TakeThreadItem();

  // Single-track commands: a VT_I4 track with a director; never creating one.
  a_.calls.Clear();
  qz::Variant track(int32_t{1});
  EXPECT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"ShowTrack"), &track));
  EXPECT_EQ((std::vector<std::string>{"Execute Show 1"}), a_.calls.CallsOf("Execute"));
  // No take was brought for track 9, so it has no director; the command fails instead of making
  // one.
  qz::Variant absent(int32_t{9});
  EXPECT_EQ(E_FAIL, dispatch->Execute(const_cast<LPWSTR>(u"HideTrack"), &absent));
  EXPECT_EQ(0x8000205Au, qz::testing::TakeThreadItem().code);
  EXPECT_TRUE(a_.calls.CallsOf("Create 9").empty());
  qz::Variant small;
  // The value 1 names a track that has a director, so the refusal is due to the type alone.
  small.vt = VT_I2;
  small.iVal = 1;
  EXPECT_EQ(E_INVALIDARG, dispatch->Execute(const_cast<LPWSTR>(u"ShowTrack"), &small));
  EXPECT_EQ(u"pvarArgs", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // A command for all tracks takes no argument, so even a valid track number is refused.
  EXPECT_EQ(E_INVALIDARG, dispatch->Execute(const_cast<LPWSTR>(u"ShowAllTracks"), &track));
  qz::testing::TakeThreadItem();
  EXPECT_EQ(E_NOTIMPL, dispatch->Execute(const_cast<LPWSTR>(u"Abort"), nullptr));
  const qz::testing::ItemRecord unknown = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"QZExecutiveDirector", unknown.Param(u"Target"));
}

TEST_F(ExecutiveDirectorTest, TwoThreadsBringingATracksFirstTakesCreateOneDirector) {
  Directors(kDirectorA);
  Create();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop changes it while earlier threads may still be
    // reading; the rest is shared by reference and outlives the threads.
    threads.emplace_back([&, i] {
      if (ed_->ProcessTake(Take(6, i).Get()) != S_OK) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  // Together with the slow Create this catches a second director even if it was dropped before it
  // got a take.
  EXPECT_EQ(1, a_.created.load());
  EXPECT_EQ(4u, a_.calls.CallsOf("ProcessTake 6").size());
}

TEST_F(ExecutiveDirectorTest, CallsBeforeCreateOrWithNullArgumentsAreCheckingPointer) {
  qz::ComPtr<IUnknown> producer;
  // The producer is set by Create, so before that call the check names the member rather than an
  // argument.
  EXPECT_EQ(E_POINTER, ed_->GetProducer(IID_IUnknown, producer.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"m_pProducer", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, ed_->Create(nullptr, const_cast<LPWSTR>(kKey)));
  EXPECT_EQ(u"pProducer", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, ed_->Create(producer_.Get(), nullptr));
  EXPECT_EQ(u"pwszRegKey", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, ed_->ProcessTake(nullptr));
  EXPECT_EQ(u"pTake", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // Never created, and destroyed: the missing producer is named.
  EXPECT_EQ(E_POINTER, ed_->ProcessTake(Take(1, 1).Get()));
  EXPECT_EQ(u"m_pProducer", qz::testing::TakeThreadItem().Param(u"PARAM"));
  Directors(kDirectorA);
  Create();
  ASSERT_EQ(S_OK, ed_->ProcessTake(Take(1, 1).Get()));
  ASSERT_EQ(S_OK, ed_->Destroy());
  // Destroy puts the object back to the state before Create: a valid take is refused over the
  // missing producer, as above.
  EXPECT_EQ(E_POINTER, ed_->ProcessTake(Take(1, 2).Get()));
  EXPECT_EQ(u"m_pProducer", qz::testing::TakeThreadItem().Param(u"PARAM"));
  auto dispatch = ed_.As<IQZAutomationDispatch>();
  EXPECT_EQ(E_POINTER, dispatch->Execute(const_cast<LPWSTR>(u"FlushAllTracks"), nullptr));
  EXPECT_EQ(u"m_pProducer", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // One entry, from the take between Create and Destroy; the refused takes never got as far as a
  // director.
  EXPECT_EQ(1u, a_.calls.CallsOf("ProcessTake").size());
}

}  // namespace
