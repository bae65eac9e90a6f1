// The producer's start and stop over the real stage manager, pool, property manager and factories.
#include "producerfixture.h"

#include "framework/qzmessagecodes.h"
#include "com/bstr.h"
#include "com/connpoint.h"
#include "kernel/event.h"
#include "kernel/wait.h"

#include "com/guid.h"
#include "registry/classes.h"

#include <dlfcn.h>

#include <functional>
#include <memory>

namespace producertest {
namespace {

// Starts and stops a producer over real components and checks what it registers, hands out,
// reports on failure and leaves behind. The cases replace single components or results to make one
// step fail, and a shared journal records the order in which the automation parts are created and
// destroyed. The names here are compared as a whole vector, so their order and number count: they
// must stay sorted, and a component added to the producer needs its place among them.
const std::vector<std::u16string> kNames = {u"Act Factory",      u"Actor Factory",      u"Automation Channel",
                                            u"Costume Factory",  u"DB Connection Pool", u"Executive Director",
                                            u"Property Manager", u"Scene Factory",      u"Stage Manager"};

TEST_F(ProducerTest, StartRegistersTheNineComponentsAndHandsThemOut) {
  ASSERT_EQ(S_OK, Start()) << Describe(ThreadFailure());
  EXPECT_EQ(kNames, RegisteredNames());

  qz::ComPtr<IQZStageManager> stage;
  // The same getter is asked for two interfaces, since the caller's IID decides which one of the
  // stage manager it hands out.
  EXPECT_EQ(S_OK, producer_->GetStageManager(IID_IQZStageManager, stage.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZGreenRoom> green;
  EXPECT_EQ(S_OK, producer_->GetStageManager(IID_IQZGreenRoom, green.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZPropertyManager> properties;
  EXPECT_EQ(S_OK, producer_->GetPropertyManager(&properties));
  qz::ComPtr<IQZDBConnectionPool> pool;
  EXPECT_EQ(S_OK, producer_->GetDBConnectionPool(&pool));
  EXPECT_EQ(pool_.Get(), pool.Get()) << "the process's one pool";
  qz::Bstr key;
  EXPECT_EQ(S_OK, producer_->GetRegistryKey(&key));
  EXPECT_EQ(std::u16string_view(kKey), key.View());
  // Identifiers 0 to 3 reach the factories registered under their names.
  const char16_t* names[] = {u"Act Factory", u"Scene Factory", u"Actor Factory", u"Costume Factory"};
  qz::ComPtr<IQZDiagnostics> diagnostics = producer_.As<IQZDiagnostics>();
  // Each factory is fetched by number and by registered name, and both ways must give the same
  // pointer. The order of `names` is thus part of the check: identifier 1 has to be the Scene
  // Factory.
  for (LONG id = 0; id < 4; ++id) {
    qz::ComPtr<IQZFactory> factory;
    EXPECT_EQ(S_OK, producer_->GetFactory(id, IID_IQZFactory, factory.ReleaseAndGetVoidAddress()));
    qz::ComPtr<IQZFactory> named;
    EXPECT_EQ(S_OK, diagnostics->GetObject(names[id], IID_IQZFactory, named.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(named.Get(), factory.Get()) << id;
  }
  // The journal is compared whole, so the director must be created before the channel and nothing
  // else may be recorded.
  EXPECT_EQ((std::vector<std::string>{"director.Create", "channel.Create"}), qz::testing::ProcessJournal().Calls());
}

// The producer is created but never started successfully, so its members are still null. Each
// getter must then answer E_POINTER and name the null member in the failure's PARAM.
TEST_F(ProducerTest, GettersAndStartArgumentsAreChecked) {
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZProducer, &producer_, CLSCTX_INPROC_SERVER));
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT hr;
    const char16_t* param;
  };
  qz::ComPtr<IUnknown> out;
  IQZHalvora* halvora = nullptr;
  qz::ComPtr<IQZPropertyManager> properties;
  qz::ComPtr<IQZDBConnectionPool> pool;
  // A string of its own, because Start takes a pointer to writable characters.
  std::u16string key(kKey);
  const std::vector<Case> cases = {
      {"GetHalvora", [&] { return producer_->GetHalvora(&halvora); }, E_POINTER, u"m_pHalvora"},
      {"GetDBConnectionPool", [&] { return producer_->GetDBConnectionPool(&pool); }, E_POINTER,
       u"m_pIQZDBConnectionPool"},
      {"GetStageManager", [&] { return producer_->GetStageManager(IID_IUnknown, out.ReleaseAndGetVoidAddress()); },
       E_POINTER, u"m_pStageManager"},
      {"GetPropertyManager", [&] { return producer_->GetPropertyManager(&properties); }, E_POINTER,
       u"m_pIQZPropertyManagerService"},
      {"GetFactory", [&] { return producer_->GetFactory(0, IID_IUnknown, out.ReleaseAndGetVoidAddress()); }, E_POINTER,
       u"m_pActFactory"},
      {"GetFactory(4)", [&] { return producer_->GetFactory(4, IID_IUnknown, out.ReleaseAndGetVoidAddress()); }, E_FAIL,
       u"<missing>"},
      {"GetFactory(-1)", [&] { return producer_->GetFactory(-1, IID_IUnknown, out.ReleaseAndGetVoidAddress()); },
       E_FAIL, u"<missing>"},
      {"Start without host", [&] { return producer_->Start(nullptr, key.data()); }, E_INVALIDARG, u"pHalvora"},
      {"Start without key", [&] { return producer_->Start(static_cast<IQZHalvora*>(root_.Get()), nullptr); },
       E_INVALIDARG, u"pwszRegKey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.hr, c.call());
    // Fetched right after the call, before the next case can put its own failure in place.
    const qz::testing::ItemRecord r = ThreadFailure();
    EXPECT_EQ(c.param, r.Param(u"PARAM"));
    // The identifiers 4 and -1 lie just outside the valid 0 to 3. They are refused for the number
    // itself, so the failure names no member and PARAM reads "<missing>".
    if (c.hr == E_FAIL) {
      EXPECT_EQ(0xC0002004u, r.code);
      EXPECT_EQ(3, r.category);
    }
  }
  // The key is the one getter that succeeds before a start. It must still be empty although "Start
  // without host" passed a valid key: the arguments are checked before any of them is kept.
  qz::Bstr empty;
  EXPECT_EQ(S_OK, producer_->GetRegistryKey(&empty));
  EXPECT_TRUE(empty.View().empty());
  EXPECT_TRUE(RegisteredNames().empty()) << "a refused Start creates nothing";
}

// Start fails at a step: nothing of it is left (threads, registered components, started services), and the
// failure reads as a chain from the step that failed up to Start.
TEST_F(ProducerTest, AFailedStartLeavesNothingBehind) {
  struct Case {
    const char* what;
    // The returned holder undoes the arrangement when it is destroyed. Its type is erased to void,
    // so that cases with different helper objects fit one signature.
    std::function<std::unique_ptr<void, void (*)(void*)>()> arrange;
    DWORD code;
    std::u16string first;  // the failing step's own description
    std::u16string last;   // Start's step
  };
  // A unique_ptr does not call its deleter on null, so this holder does nothing at its end.
  auto none = [] { return std::unique_ptr<void, void (*)(void*)>(nullptr, [](void*) {}); };
  // The deleter has to be a plain function pointer, so the inner lambda captures nothing. It gets
  // the real type back through decltype, because deleting through void* would not run the
  // destructor.
  auto holding = [](auto* p) {
    return std::unique_ptr<void, void (*)(void*)>(p, [](void* q) { delete static_cast<decltype(p)>(q); });
  };
  const std::vector<Case> cases = {
      {"stage manager not created",
       [&] { return holding(new ScopedClassObject(CLSID_QZStageManager, E_OUTOFMEMORY)); },
       qz::kMsgCreateObject, u"Stage Manager", u"Stage Manager"},
      {"pool refuses Create",
       [&] { return holding(new ScopedClassObject(CLSID_QZDBConnectionPool, EachNew<FailingPool>())); },
       qz::kMsgNoSupportErrorInfo, u"Connection Pool", u"Connection Pool"},
      {"scene factory not created",
       [&] { return holding(new ScopedClassObject(CLSID_QZSceneFactory, E_ACCESSDENIED)); },
       qz::kMsgCreateObject, u"Scene Factory", u"CreateFactories"},
      {"executive director refuses Create",
       [&] {
         // This failure is a shared result and not an object to hold, so the loop sets it back to
         // S_OK itself.
         DirectorCreateResult() = E_ACCESSDENIED;
         return none();
       },
       qz::kMsgNoSupportErrorInfo, u"Executive Director", u"Executive Director"},
  };
  // Threads that a process keeps for its whole life once an engine ran start with the first one: one full
  // start and stop first, so that every thread counted later belongs to the start under test.
  ASSERT_EQ(S_OK, Start()) << Describe(ThreadFailure());
  ASSERT_EQ(S_OK, producer_->Stop());
  started_ = false;
  producer_ = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted while no producer exists, as the level to which the failed start must return.
    const size_t threads = ThreadCount();
    {
      auto arranged = c.arrange();
      EXPECT_TRUE(FAILED(Start()));
      const qz::testing::ItemRecord r = ThreadFailure();
      EXPECT_EQ(c.code, r.code);
      ASSERT_FALSE(r.contexts.empty());
      // The front of the chain is the step that failed and the back is Start's own step. They
      // differ when a step lies within another: the scene factory fails as "Scene Factory" inside
      // Start's "CreateFactories".
      EXPECT_EQ(c.first, r.contexts.front().description);
      EXPECT_EQ(c.last, r.contexts.back().description);
      EXPECT_EQ(u"Start", r.contexts.back().function);
      EXPECT_TRUE(RegisteredNames().empty());
      // The producer is still held here, so the failed Start has to end its threads itself and
      // cannot leave them to the release below. Fewer threads than before are accepted, since an
      // unrelated one may end meanwhile.
      EXPECT_LE(ThreadCountSettlesAt(threads), threads) << "a thread of the failed start lives on";
    }
    producer_ = nullptr;
    DirectorCreateResult() = S_OK;
    EXPECT_LE(ThreadCountSettlesAt(threads), threads);
  }
}

TEST_F(ProducerTest, StopTearsDownAutomationFirstAndFiresAroundIt) {
  ASSERT_EQ(S_OK, Start());
  qz::ComPtr<ProducerEvents> events;
  ASSERT_EQ(S_OK, ProducerEvents::CreateObject(&events));
  qz::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, producer_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IQZProducerEvent, &point));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(events->GetUnknown(), &cookie));
  // Cleared after the start and the subscription, so the journal holds the stop alone.
  qz::testing::ProcessJournal().Clear();

  EXPECT_EQ(S_OK, producer_->Stop());
  started_ = false;
  // The channel goes before the director, the reverse of the order in which Start creates them,
  // with one event before and one after the teardown.
  EXPECT_EQ((std::vector<std::string>{"OnBeginShutdown 0", "channel.Destroy", "director.Destroy with stage",
                                      "OnShutdownComplete"}),
            qz::testing::ProcessJournal().Calls());
  EXPECT_TRUE(RegisteredNames().empty());
  qz::ComPtr<IUnknown> out;
  // After Stop the getter answers as on a producer that was never started.
  EXPECT_EQ(E_POINTER, producer_->GetStageManager(IID_IUnknown, out.ReleaseAndGetVoidAddress()));
  // The factories stay reachable, destroyed, until the producer goes.
  EXPECT_EQ(S_OK, producer_->GetFactory(QZFID_Scene, IID_IQZFactory, out.ReleaseAndGetVoidAddress()));
  // A second Start on the same object is refused: the engine is built once.
  std::u16string key(kKey);
  // The arguments are valid this time, so the refusal comes from the producer's earlier start and
  // not from the argument checks.
  EXPECT_TRUE(FAILED(producer_->Start(static_cast<IQZHalvora*>(root_.Get()), key.data())));
  EXPECT_TRUE(RegisteredNames().empty());
}

// The library registers the producer free-threaded in "Halvora Objects", the category the host requires of a
// producer class it is told to create.
TEST_F(ProducerTest, RegistrationFilesTheClassAmongHalvoraObjects) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the test
  // registers the copy it runs with and does not load another. The dlclose below gives back this
  // one reference, and the linked library stays loaded.
  void* library = dlopen((qz::testing::BinDir() + "/../lib/QZProducer.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(library) << "the test program links the library";
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_TRUE(registerServer);
  ASSERT_EQ(S_OK, registerServer());
  dlclose(library);
  const std::u16string key = u"CLSID\\" + qz::GuidToString(CLSID_QZProducer);
  EXPECT_TRUE(
      qz::testing::HasClassesKey(key + u"\\Implemented Categories\\" + qz::GuidToString(CATID_HalvoraObjects)));
  EXPECT_EQ(u"Free", qz::testing::ClassesValue(key + u"\\InprocServer32", u"ThreadingModel"));
  CLSID clsid{};
  // Looks the class up by its ProgID, which works only if the registration wrote that entry as
  // well as the CLSID key.
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"Halvora.QZProducer", &clsid));
  EXPECT_EQ(CLSID_QZProducer, clsid);
}

// The thread clears "stb_reload" set from outside and answers the monitor probe.
TEST_F(ProducerTest, TheThreadClearsStoryboardReloadAndAnswersTheProbe) {
  ASSERT_EQ(S_OK, Start());
  // Taken after Start, so that the comparison at the end covers the event and the probe alone.
  const size_t logged = logger_.Items().size();
  // SetEvent needs EVENT_MODIFY_STATE and the wait further down needs SYNCHRONIZE. The event is
  // opened by name, as another process would do it, which requires the producer to have created it
  // first.
  HANDLE reload = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, kQZStoryboardReloadEventName);
  ASSERT_TRUE(reload);
  qz::ComPtr<IQZMonitor> monitor = producer_.As<IQZMonitor>();
  ASSERT_TRUE(monitor);
  // More than one round shows that the thread goes back to its wait after each event and each
  // probe.
  for (int round = 0; round < 3; ++round) {
    // The event stands at index 1 of the thread's handles and the probe at index 2. With both
    // signalled the wait reports index 1 first, so the event is reset before the probe gets its
    // answer.
    ASSERT_TRUE(SetEvent(reload));
    LONG status = -1;
    DWORD elapsed = 0;
    // The probe is answered after the set was seen (one wait wakes for the first signalled handle in order).
    ASSERT_EQ(S_OK, monitor->QueryStatus(1, INFINITE, &status, &elapsed));
    // `status` starts at -1, so the 0 must have been written by the probe's answer.
    EXPECT_EQ(0, status);
  }
  // The starting value lets the loop run at least once. Each turn looks at the event without
  // blocking and, if it is still set, sleeps 10 ms through poll, for at most 500 turns or about 5
  // seconds.
  DWORD left = WAIT_OBJECT_0;
  for (int waited = 0; waited < 5000 && left == WAIT_OBJECT_0; waited += 10) {
    left = WaitForSingleObject(reload, 0);
    if (left == WAIT_OBJECT_0) poll(nullptr, 0, 10);
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), left) << "the thread clears the event";
  CloseHandle(reload);
  EXPECT_EQ(logged, logger_.Items().size()) << "the event changes nothing and logs nothing";
  EXPECT_EQ(kNames, RegisteredNames());
}

}  // namespace
}  // namespace producertest
