// The factories' test world: a SQLite site database with storyboard rows (the real procedure, or a copy of the
// procedure that returns rows the test writes itself), the registry settings under the producer's key, a
// producer double handing out a counting connection pool and a property manager, and class objects for the
// act, scene and actor classes that rows name, registered in their component categories.
#pragma once

#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "base/clock.h"
#include "com/activation.h"
#include "base/utf.h"
#include "com/bstr.h"
#include "com/classfactory.h"
#include "com/errorinfo.h"
#include "com/guid.h"
#include "idl/halvora.h"
#include "registry/scopedregkey.h"
#include "halvora/testing/actorstub.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/recordingscene.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

// These class ids are what a test writes into the ClassID column of its scene and actor rows.
// StoryboardTest ties each to a creator: the two scene ids to RecordingScene, the actor ids to
// RowActor in its different kinds.
inline constexpr CLSID CLSID_RowScene = QZ_GUID("7E570005-0000-4000-8000-000000000001");
inline constexpr CLSID CLSID_OtherScene = QZ_GUID("7E570005-0000-4000-8000-000000000002");
inline constexpr CLSID CLSID_RowActor = QZ_GUID("7E570005-0000-4000-8000-000000000011");
inline constexpr CLSID CLSID_RowContainer = QZ_GUID("7E570005-0000-4000-8000-000000000012");
inline constexpr CLSID CLSID_FailingActor = QZ_GUID("7E570005-0000-4000-8000-000000000013");
inline constexpr CLSID CLSID_Uncategorised = QZ_GUID("7E570005-0000-4000-8000-000000000014");
inline constexpr CLSID CLSID_LocalOnly = QZ_GUID("7E570005-0000-4000-8000-000000000015");

// Make passes this path to a service's Create. The registry text in SetUp and Database spells out
// the same path below HKEY_LOCAL_MACHINE, so all three must change together.
inline constexpr char16_t kProducerKey[] = u"SOFTWARE\\Ventry Networks\\SetworksTest";
// Must stay equal to the Password value SetUp loads. TearDown searches the log for this text, and
// with a different value the search would pass without checking anything.
inline constexpr char16_t kSecret[] = u"Sw-Secr3t";

// What the actor doubles did, in order ("Create:<id>", "Destroy:<id>").
struct ActorJournal {
  std::mutex mutex;
  std::vector<std::string> lines;
  qz::ComPtr<IQZFactory> factory;  // the actor factory a container asks for its children
  void Add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  // Returns a copy taken under the lock, so a test can walk the lines while another thread still
  // adds to the journal.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
};
// One journal for the whole process. It outlives a single test, which is why SetUp empties the
// lines and the factory before each one.
inline ActorJournal& Actors() {
  static ActorJournal journal;
  return journal;
}

// An actor of a row: records its creation; a container asks the actor factory for its children inside Create.
class RowActor : public qz::ComClass<RowActor, qz::testing::ActorStub<IQZActor2>,
                                      qz::SupportsErrorInfo<IQZActor, IQZActor2>> {
 public:
  enum Kind { kPlain, kContainer, kFailing };
  explicit RowActor(Kind kind) : kind_(kind) {}

  // The kind is a template argument because a class object's creator is a plain function without
  // state; each instantiation gives one class id its own behaviour. The local pointer holds the
  // object during QueryInterface, so an unsupported iid frees the new actor again.
  template <Kind K>
  static HRESULT Creator(IUnknown* outer, REFIID iid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<RowActor> actor;
    HRESULT hr = CreateObject(&actor, K);
    return FAILED(hr) ? hr : actor->QueryInterface(iid, ppv);
  }

  // Stores the arguments and writes the journal line before anything can fail or any child is
  // asked for. A container with id 12 therefore logs "Create:12" ahead of whatever its children
  // log, and a failing actor still shows that it was tried.
  HRESULT Create(IQZScene* scene, IQZActor* parent, LONG id, tagQZCoordinateSystem, RECT* rc, LONG seq,
                 LPWSTR name) override {
    id_ = id;
    scene_ = scene;
    rect_ = rc ? *rc : RECT{};
    seq_ = seq;
    name_ = name ? name : u"";
    Actors().Add("Create:" + std::to_string(id));
    if (kind_ == kFailing) return E_FAIL;
    if (kind_ == kContainer) {
      qz::ComPtr<IQZEnumFactoryObjects> children;
      // The container passes itself as parent and its own instance id as the parent id. SetUp
      // leaves the factory null, so a test whose rows contain a container must set
      // Actors().factory before that row is created.
      HRESULT hr = Actors().factory->CreateChildInstances(static_cast<IQZActor*>(this), GUID{}, id, &children);
      if (FAILED(hr)) return hr;
      IUnknown* child = nullptr;
      ULONG got = 0;
      // Next hands over one reference per child. The pointer stored in children_ keeps the child,
      // and the Release below gives back the reference from Next; without it each child would
      // leak.
      while (children->Next(1, &child, &got) == S_OK && got == 1) {
        children_.emplace_back(child);
        child->Release();
      }
    }
    return S_OK;
  }
  // The proxy path differs from Create in that a container does not ask for children here, the
  // style is kept, and the journal line starts with "CreateProxy:". Only the failing kind reports
  // an error, again after logging.
  HRESULT CreateProxy(IQZScene* scene, LONG id, LONG style, tagQZCoordinateSystem, RECT* rc, LONG seq,
                      LPWSTR name) override {
    id_ = id;
    style_ = style;
    scene_ = scene;
    rect_ = rc ? *rc : RECT{};
    seq_ = seq;
    name_ = name ? name : u"";
    Actors().Add("CreateProxy:" + std::to_string(id));
    return kind_ == kFailing ? E_FAIL : S_OK;
  }
  // Only logs. The scene and the children stay referenced until the actor itself is released, and
  // the children are not destroyed from here, so each "Destroy:<id>" line stands for a call made
  // on that very actor.
  HRESULT Destroy() override {
    Actors().Add("Destroy:" + std::to_string(id_));
    return S_OK;
  }
  // Answers E_FAIL until Create or CreateProxy has been given a scene. The out pointer is cleared
  // first, so a caller finds null there on that path too.
  HRESULT GetParentScene(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return scene_ ? scene_->QueryInterface(riid, ppv) : E_FAIL;
  }
  // The getters here and in RowAct share this form: a null pointer gives E_POINTER, otherwise the
  // comma expression stores the value and yields S_OK. Where a BSTR is returned, Detach passes
  // ownership to the caller, who must free it.
  HRESULT GetInstanceID(LONG* p) override { return p ? (*p = id_, S_OK) : E_POINTER; }
  HRESULT GetSeqOrder(LONG* p) override { return p ? (*p = seq_, S_OK) : E_POINTER; }
  HRESULT GetName(BSTR* p) override { return p ? (*p = qz::Bstr(name_).Detach(), S_OK) : E_POINTER; }
  HRESULT GetBoundsRect(tagQZBoundsRectType, tagQZCoordinateSystem, RECT* p) override {
    return p ? (*p = rect_, S_OK) : E_POINTER;
  }

  HRESULT InitProxyContent(IQZTelePrompter*, LONG, LONG, FILETIME) override { return E_NOTIMPL; }

  LONG id_ = 0;
  LONG style_ = 0;
  LONG seq_ = 0;
  RECT rect_{};
  std::u16string name_;
  std::vector<qz::ComPtr<IUnknown>> children_;

 private:
  Kind kind_;
  qz::ComPtr<IQZScene> scene_;
};

// The act class the act factory makes: keeps what Create or CreateProxy gave it; with a scene factory set, its
// Create asks it for the act's scenes (of RowScene), as a real act does.
class RowAct : public qz::ComClass<RowAct, IQZAct2> {
 public:
  // Class objects create acts out of the test's reach, so this shared state is how a test finds
  // them again. The references in made keep each act alive for inspection until TearDown clears
  // the list; scenes is null unless the test sets it.
  struct Shared {
    std::mutex mutex;
    std::vector<qz::ComPtr<RowAct>> made;
    qz::ComPtr<IQZFactory> scenes;
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static HRESULT Creator(IUnknown* outer, REFIID iid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<RowAct> act;
    HRESULT hr = CreateObject(&act);
    if (FAILED(hr)) return hr;
    {
      // The lock covers only the push and is released at the closing brace, before QueryInterface.
      // An act is listed before the caller receives it and before its Create runs.
      std::lock_guard lock(State().mutex);
      State().made.push_back(act);
    }
    return act->QueryInterface(iid, ppv);
  }

  HRESULT Create(IQZProducer* producer, LONG id, RECT* rc, LPWSTR name, LPWSTR query) override {
    producer_ = producer;
    id_ = id;
    rect_ = rc ? *rc : RECT{};
    name_ = name ? name : u"";
    query_ = query ? query : u"";
    qz::ComPtr<IQZFactory> scenes;
    {
      // Copies the factory pointer and lets go of the lock before calling the factory. std::mutex
      // is not recursive, so a creation that came back to State() on this thread with the lock
      // held would deadlock.
      std::lock_guard lock(State().mutex);
      scenes = State().scenes;
    }
    if (!scenes) return S_OK;
    qz::ComPtr<IQZEnumFactoryObjects> made;
    // The act's own instance id selects its scenes: the act created with id 7 asks for the
    // children of 7. An error from the factory becomes the result of Create.
    HRESULT hr = scenes->CreateChildInstances(static_cast<IQZAct*>(this), CLSID_RowScene, id, &made);
    if (FAILED(hr)) return hr;
    IUnknown* scene = nullptr;
    ULONG got = 0;
    while (made->Next(1, &scene, &got) == S_OK && got == 1) {
      scenes_.emplace_back(scene);
      scene->Release();
    }
    return S_OK;
  }
  // Unlike Create, this never asks for scenes, even with a scene factory set. It keeps the take,
  // the rows and the node for the test to compare, and proxy_ tells which of the two paths made
  // the act.
  HRESULT CreateProxy(IQZProducer* producer, LONG id, RECT* rc, LPWSTR name, LPWSTR query, IQZTake* take,
                      IQZTelePrompter* rows, IUnknown* connection, LONG node) override {
    producer_ = producer;
    id_ = id;
    rect_ = rc ? *rc : RECT{};
    name_ = name ? name : u"";
    query_ = query ? query : u"";
    take_ = take;
    rows_ = rows;
    node_ = node;
    proxy_ = true;
    return S_OK;
  }
  // Scenes that do not answer IQZScene are skipped. Clearing the list makes a second call do
  // nothing, which matters because TearDown destroys every act in made, including those their
  // owner has already destroyed.
  HRESULT Destroy() override {
    for (auto& s : scenes_) {
      qz::ComPtr<IQZScene> scene;
      if (SUCCEEDED(s->QueryInterface(IID_IQZScene, scene.ReleaseAndGetVoidAddress()))) scene->Destroy();
    }
    scenes_.clear();
    return S_OK;
  }
  HRESULT GetProducer(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return producer_ ? producer_->QueryInterface(riid, ppv) : E_FAIL;
  }
  HRESULT GetID(LONG* p) override { return p ? (*p = id_, S_OK) : E_POINTER; }
  HRESULT GetRect(RECT* p) override { return p ? (*p = rect_, S_OK) : E_POINTER; }
  HRESULT GetName(BSTR* p) override { return p ? (*p = qz::Bstr(name_).Detach(), S_OK) : E_POINTER; }
  HRESULT GetQuery(BSTR* p) override { return p ? (*p = qz::Bstr(query_).Detach(), S_OK) : E_POINTER; }
  HRESULT ProcessTake(IQZTake*, IQZTelePrompter*) override { return E_NOTIMPL; }
  HRESULT Cue(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer**) override { return E_NOTIMPL; }
  HRESULT GetTake(IQZTake**) override { return E_NOTIMPL; }
  HRESULT GetStageManager(IQZStageManager**) override { return E_NOTIMPL; }
  HRESULT GetTrack(LONG*) override { return E_NOTIMPL; }

  LONG id_ = 0;
  LONG node_ = 0;
  bool proxy_ = false;
  RECT rect_{};
  std::u16string name_;
  std::u16string query_;
  qz::ComPtr<IQZTake> take_;
  qz::ComPtr<IQZTelePrompter> rows_;
  std::vector<qz::ComPtr<IUnknown>> scenes_;

 private:
  qz::ComPtr<IQZProducer> producer_;
};

// Publishes a creator as the in-process class object of clsid, or (local) registers the class as a local server
// only, and files the class under its component categories in the registry, for the test's lifetime.
class ScopedClass {
 public:
  ScopedClass(REFCLSID clsid, qz::ObjectCreator creator, std::vector<CATID> categories, bool local = false)
      : clsid_(clsid) {
    // A local class gets only its LocalServer32 key and no class object, so a request limited to
    // in-process servers finds nothing published here. cookie_ stays 0 in this case.
    if (local) {
      qz::ScopedRegKey key;
      const std::u16string path = u"CLSID\\" + qz::GuidToString(clsid) + u"\\LocalServer32";
      EXPECT_EQ(ERROR_SUCCESS, key.Create(HKEY_CLASSES_ROOT, path.c_str(), KEY_ALL_ACCESS));
    } else {
      qz::ComPtr<qz::ClassFactory> factory;
      EXPECT_EQ(S_OK, qz::ClassFactory::CreateObject(&factory, creator, false));
      // COM holds its own reference to the factory until the class is revoked, so the local
      // pointer may go out of scope. REGCLS_MULTIPLEUSE lets one registration serve any number of
      // creations.
      EXPECT_EQ(S_OK, CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                            &cookie_));
    }
    // Membership in a category is expressed by the presence of the key alone; no value is written.
    // An empty list leaves the class without any category, as for the act class.
    for (const CATID& catid : categories) {
      const std::u16string path =
          u"CLSID\\" + qz::GuidToString(clsid) + u"\\Implemented Categories\\" + qz::GuidToString(catid);
      qz::ScopedRegKey key;
      EXPECT_EQ(ERROR_SUCCESS, key.Create(HKEY_CLASSES_ROOT, path.c_str(), KEY_ALL_ACCESS));
    }
  }
  ~ScopedClass() {
    // A cookie of 0 means nothing was published. The tree delete then removes the whole CLSID key
    // with its categories, so two ScopedClass objects for the same class id must not overlap: the
    // first to go would take the other's keys along.
    if (cookie_) CoRevokeClassObject(cookie_);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + qz::GuidToString(clsid_)).c_str());
  }
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;

 private:
  CLSID clsid_;
  DWORD cookie_ = 0;
};

// The storyboard procedure of the crafted database: every row kind is read from a table of the test's own,
// crafted_<kind>, so a test can give rows the real tables cannot hold (missing columns, parent cycles).
inline constexpr char kCraftedProcedure[] =
    "-- The storyboard rows a test wrote itself.\n"
    "CREATE PROCEDURE usp_nodes_to_memory\n  @StartingNode int,\n  @Kind int\nAS\n"
    "IF (@Kind = 1)\nSELECT * FROM crafted_1 ORDER BY rowid;\n\n"
    "IF (@Kind = 2)\nSELECT * FROM crafted_2 ORDER BY rowid;\n\n"
    "IF (@Kind = 3)\nSELECT * FROM crafted_3 ORDER BY rowid;\n\n"
    "IF (@Kind = 4)\nSELECT * FROM crafted_4 ORDER BY rowid;\n\n"
    "IF (@Kind = 5)\nSELECT * FROM crafted_5 ORDER BY rowid;\n";
// The digit is the row kind: 1 acts, 2 scenes, 3 actors, 4 attributes of an actor, 5 attributes of
// a style. No keys or constraints are declared, so duplicates, nulls and orphaned parents can be
// inserted. The procedure sorts by rowid, not by SeqOrder.
inline constexpr char kCraftedSchema[] =
    "-- Tables of crafted storyboard rows (tests only).\n"
    "CREATE TABLE crafted_1 (ActInstanceID INT, ActID INT, ActName VARCHAR(255), ActQuery VARCHAR(255), X1 INT, "
    "Y1 INT, X2 INT, Y2 INT);\n"
    "CREATE TABLE crafted_2 (SceneInstanceID INT, ActInstanceID INT, ClassID VARCHAR(64), SceneName VARCHAR(255), "
    "SceneQuery VARCHAR(255), SeqOrder INT);\n"
    "CREATE TABLE crafted_3 (ActorInstanceID INT, SceneInstanceID INT, ClassID VARCHAR(64), ActorName VARCHAR(255), "
    "X1 INT, Y1 INT, X2 INT, Y2 INT, SeqOrder INT, ParentActorInstanceID INT);\n"
    "CREATE TABLE crafted_4 (AttributeID INT, ActorInstanceID INT, AttributeName VARCHAR(255), Value VARCHAR(255));\n"
    "CREATE TABLE crafted_5 (AttributeID INT, StyleID INT, AttributeName VARCHAR(255), Value VARCHAR(255));\n";

class StoryboardTest : public ::testing::Test {
 protected:
  // rowAct: the act class the act factory makes is RowAct; otherwise the real act's library answers.
  explicit StoryboardTest(bool rowAct = true) {
    if (rowAct) act_class_ = std::make_unique<ScopedClass>(CLSID_QZAct, &RowAct::Creator, std::vector<CATID>{});
  }

  void SetUp() override {
    qz::testing::RecordingScene::Reset();
    {
      std::lock_guard lock(RowAct::State().mutex);
      RowAct::State().made.clear();
      RowAct::State().scenes = nullptr;
    }
    Actors().lines.clear();
    Actors().factory = nullptr;
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    properties_->Set(u"gen_starting_node", u"-5");
    producer_->SetPropertyManager(properties_.Get());
    producer_->SetPool(pool_.operator->());
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\SetworksTest\\Setworks\\Database]\n"
        "\"DSN\"=\"SetworksDB\"\n\"UserId\"=\"site\"\n\"Password\"=\"Sw-Secr3t\"\n");
  }

  void TearDown() override {
    // Services go first, because they may still hold connections and acts that are checked or
    // destroyed below. Only a service that reports itself as created is destroyed; status starts
    // as invalid, so one whose Create failed or whose query fails is merely released.
    for (auto& [factory, service] : services_) {
      tagQZServiceStatusCode status = SSC_Invalid_e;
      service->QueryStatus(&status);
      if (status == SSC_Created_e) service->Destroy();
    }
    services_.clear();
    {
      std::lock_guard lock(RowAct::State().mutex);
      // Runs with the State() lock held, so RowAct::Destroy and the scenes it destroys must not
      // take that lock.
      for (auto& act : RowAct::State().made) act->Destroy();
      RowAct::State().made.clear();
      RowAct::State().scenes = nullptr;
    }
    Actors().factory = nullptr;
    qz::testing::RecordingScene::Reset();
    EXPECT_EQ(0u, pool_->Lent()) << "a connection was not given back";
    // Applies to every test: the password must not appear in any context description or parameter
    // that was logged. Coming last, it also covers what was logged while the services and acts
    // were destroyed.
    for (const auto& item : logger_.Items()) {
      const qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
      for (const auto& c : r.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(kSecret));
      for (const auto& [name, value] : r.params) EXPECT_EQ(std::u16string::npos, value.find(kSecret));
    }
  }

  // A site database built from db/ (crafted: with the test's own storyboard procedure), registered as
  // SetworksDB.
  void Database(bool crafted) {
    const std::filesystem::path sql = std::filesystem::path(qz::testing::SandboxDir()) / "sw-sql";
    // Starts from an empty directory, so a crafted procedure or schema file left by an earlier
    // call cannot slip into a database built from the real scripts.
    std::filesystem::remove_all(sql);
    std::filesystem::copy(qz::ado::DefaultSqlDirectory(), sql, std::filesystem::copy_options::recursive);
    if (crafted) {
      std::ofstream(sql / "procedures/usp_nodes_to_memory.sql", std::ios::binary | std::ios::trunc)
          << kCraftedProcedure;
      std::ofstream(sql / "schema/0099_crafted.sql", std::ios::binary) << kCraftedSchema;
    }
    // Uses databases_ + 1 because the counter is raised only below, for the data source name. The
    // first call gives sw-site1.db and SetworksDB1, the second sw-site2.db and SetworksDB2.
    file_ = qz::testing::SandboxDir() + "/sw-site" + std::to_string(databases_ + 1) + ".db";
    // SQLite keeps -wal and -shm files beside a database; leftovers must not be paired with a new
    // file of the same name. The counter restarts with each test object, so names do recur.
    // Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_ + suffix);
    qz::ado::CreateOrUpgradeSiteDatabase(file_, sql.string());
    // A new data source name each time: the pool keeps idle connections to the previous file.
    const std::string dsn = "SetworksDB" + std::to_string(++databases_);
    qz::testing::RegisterSqliteDsn(std::u16string(dsn.begin(), dsn.end()), file_);
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\SetworksTest\\Setworks\\Database]\n"
                              "\"DSN\"=\"" + dsn + "\"\n");
  }
  // Opens a separate session for each call, outside the pool, so it does not count as a lent
  // connection. Database must have run first, since it sets file_.
  void Sql(const std::u16string& text) { qz::ado::OpenSqliteSession(file_, 5)->ExecuteText(text); }

  // A factory of clsid, created as a service under the producer's key; the result of Create.
  HRESULT Make(REFCLSID clsid, qz::ComPtr<IQZFactory2>& out, LONG id = -1) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZFactory2, out.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    qz::ComPtr<IQZService> service = out.As<IQZService>();
    // Recorded before Create is called, so TearDown handles the service whatever Create returns.
    // The producer also learns of the factory before Create; with the default id of -1 it is not
    // told at all.
    services_.emplace_back(out, service);
    if (id >= 0) producer_->SetFactory(id, out.Get());
    return service->Create(static_cast<IQZServiceManager*>(producer_.Get()), kProducerKey);
  }


  // Declaration order matters here: source_ refers to clock_, and members are destroyed in
  // reverse, so the clock outlives it. Likewise the logger and the pool outlive the producer, the
  // services and the class registrations below them.
  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedTestConnectionPool pool_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  std::string file_;
  int databases_ = 0;
  std::vector<std::pair<qz::ComPtr<IQZFactory2>, qz::ComPtr<IQZService>>> services_;

  std::unique_ptr<ScopedClass> act_class_;
  ScopedClass scene_class_{CLSID_RowScene, &qz::testing::RecordingScene::Creator, {CATID_HalvoraSceneObjects}};
  ScopedClass other_scene_{CLSID_OtherScene, &qz::testing::RecordingScene::Creator, {CATID_HalvoraSceneObjects}};
  ScopedClass actor_class_{CLSID_RowActor, &RowActor::Creator<RowActor::kPlain>, {CATID_HalvoraActorObjects}};
  ScopedClass container_class_{CLSID_RowContainer, &RowActor::Creator<RowActor::kContainer>,
                               {CATID_HalvoraActorObjects}};
  ScopedClass failing_class_{CLSID_FailingActor, &RowActor::Creator<RowActor::kFailing>, {CATID_HalvoraActorObjects}};
  // Makes ordinary actors but is filed under the scene category only, so a row naming it tests the
  // category check rather than a missing class.
  ScopedClass uncategorised_{CLSID_Uncategorised, &RowActor::Creator<RowActor::kPlain>, {CATID_HalvoraSceneObjects}};
  ScopedClass local_only_{CLSID_LocalOnly, &RowActor::Creator<RowActor::kPlain>, {CATID_HalvoraActorObjects},
                          true};
};

// A recordset table of the rows a test gives (column name to values, by row); a missing column fails.
class RowTable : public qz::ComClass<RowTable, IQZTelePrompter> {
 public:
  // The test fills both members directly. Every column needs at least as many values as rows says,
  // since lookups compare the row only with rows: with rows = 2, row 2 is refused even if the
  // column holds three values.
  std::map<std::u16string, std::vector<std::u16string>> columns;
  LONG rows = 0;
  HRESULT GetLongValue(LPCWSTR col, LONG row, LONG* out) override {
    auto it = columns.find(col);
    // An unknown column and a row past the end give the same error. A value read through this
    // method must be the text of a number, because std::stol throws on anything else.
    if (it == columns.end() || row >= rows) return QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND;
    *out = std::stol(qz::ToUtf8(it->second[row]));
    return S_OK;
  }
  HRESULT GetBSTRValue(LPCWSTR col, LONG row, BSTR* out) override {
    auto it = columns.find(col);
    if (it == columns.end() || row >= rows) return QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND;
    *out = qz::Bstr(it->second[row]).Detach();
    return S_OK;
  }
  HRESULT GetRowCount(LONG* out) override { return *out = rows, S_OK; }
  HRESULT Create() override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT GetValue(LPCWSTR, LONG, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
};

}  // namespace qz::testing
