// The act's scenario (halvora/qzact/tests/scenariorows.h: an act with a costume background, two scenes, texts in
// a group, a PNG logo, a text on a painted box) built through the storyboard factories from their maps of a
// SQLite site database (the act, its scenes, their actors and costumes) and destroyed, against creating the same
// actors by class (CoCreateInstance and Create, the group's children through an actor factory double) under one
// scene double and destroying them. Building through the factories should cost at most 1.5 times the peer.
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "halvora/testing/basicscenes.h"
#include "com/activation.h"
#include "com/guid.h"
#include "idl/halvora.h"
#include "halvora/testing/scenariorows.h"
#include "scratchstore.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "testing/registry.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The registry text loaded in the Storyboard constructor spells out this same path under
// HKEY_LOCAL_MACHINE, so the two must change together. Each factory gets it in Create.
constexpr char16_t kProducerKey[] = u"SOFTWARE\\Ventry Networks\\ActBench";

// Adds the thread's pending COM error description to the message, so call it straight after the
// failing call. GetErrorInfo answers S_FALSE when there is none, which SUCCEEDED would let
// through, hence the test against S_OK. The parentheses then stay empty.
[[noreturn]] void Die(const std::string& what) {
  std::string why;
  qz::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK && info) {
    qz::Bstr text;
    if (SUCCEEDED(info->GetDescription(&text))) why = text.ToUtf8();
  }
  std::fprintf(stderr, "act_bench: %s (%s)\n", what.c_str(), why.c_str());
  std::abort();
}

// False covers three cases: the library did not load, it exports no DllRegisterServer, or that
// function failed. The handle stays open, so the code of the registered classes remains mapped.
bool RegisterLibrary(const char* name) {
  void* library = dlopen(name, RTLD_NOW);
  auto registerServer = library ? reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer")) : nullptr;
  return registerServer && SUCCEEDED(registerServer());
}

// The site database with the scenario's rows, the four factories loaded from it under a producer double.
struct Storyboard {
  // The order matters: the database rows, the DSN and the registry values must exist, and the
  // producer must hold its properties and pool, before any factory's Create runs.
  Storyboard() {
    if (FAILED(qz::testing::StartHostFontEngine())) Die("the font engine did not start");
    for (const char* library : {"QZScene.so", "QZActors.so", "QZBitmap.so"})
      if (!RegisterLibrary(library)) Die(std::string("cannot register ") + library);
    // QZ_STATE_DIR must be set by now, as a std::string cannot be made from a null pointer.
    const std::string file = std::string(std::getenv("QZ_STATE_DIR")) + "/actbench.db";
    qz::ado::CreateOrUpgradeSiteDatabase(file, qz::ado::DefaultSqlDirectory());
    auto session = qz::ado::OpenSqliteSession(file, 5);
    // This node has no parent, and its id is the one given below as gen_starting_node; change both
    // together.
    session->ExecuteText(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind) VALUES (-5, NULL, 0)");
    for (const std::u16string& sql : qz::testing::scenario::Sql(CLSID_QZScene)) session->ExecuteText(sql);
    // The DSN name must match the "DSN" value in the registry text that follows.
    qz::testing::RegisterSqliteDsn(u"ActBenchDB", file);
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\ActBench\\Setworks\\Database]\n\"DSN\"=\"ActBenchDB\"\n"
        "\"UserId\"=\"site\"\n\"Password\"=\"\"\n");
    qz::testing::TestProducer::CreateObject(&producer);
    qz::testing::TestPropertyManager::CreateObject(&properties);
    properties->Set(u"gen_starting_node", u"-5");
    properties->Set(u"umi_locpath", u"D:\\MEDIA\\IMG\\");
    producer->SetPropertyManager(properties.Get());
    producer->SetPool(pool.operator->());
    const struct {
      CLSID clsid;
      LONG id;
    } factories[] = {{CLSID_QZCostumeFactory, QZFID_Costume},
                     {CLSID_QZActorFactory, QZFID_Actor},
                     {CLSID_QZSceneFactory, QZFID_Scene},
                     {CLSID_QZActFactory, QZFID_Act}};
    // Each factory is handed to the producer before its own Create, costumes first and the act
    // last. By the time the act factory is created, the producer already holds the other three.
    for (const auto& f : factories) {
      qz::ComPtr<IQZFactory2> factory;
      if (FAILED(CoCreateInstance(f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZFactory2,
                                  factory.ReleaseAndGetVoidAddress())))
        Die("a factory was not made");
      producer->SetFactory(f.id, factory.Get());
      qz::ComPtr<IQZService> service = factory.As<IQZService>();
      if (FAILED(service->Create(static_cast<IQZServiceManager*>(producer.Get()), kProducerKey)))
        Die("a factory did not load its rows");
      // Only a factory whose Create succeeded gets here, so the destructor calls Destroy on
      // nothing half made.
      services.push_back(service);
      if (f.id == QZFID_Act) acts = factory;
    }
  }
  ~Storyboard() {
    // Reverse order of creation: act, scene, actor, costume. The producer and the pool are still
    // alive at this point, since members go only after this body.
    for (auto it = services.rbegin(); it != services.rend(); ++it) (*it)->Destroy();
  }

  // Declared first so that it is destroyed last, after the producer that was given a pointer to
  // it.
  qz::testing::ScopedTestConnectionPool pool;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
  std::vector<qz::ComPtr<IQZService>> services;
  qz::ComPtr<IQZFactory2> acts;
};

// Made on first use, once for the whole run (the benchmark function runs several times); let go at the end.
std::unique_ptr<Storyboard> g_storyboard;

void BM_BuildScenarioAct(benchmark::State& state) {
  // Runs ahead of the timed loop, so loading the database and the factories is not measured.
  if (!g_storyboard) g_storyboard = std::make_unique<Storyboard>();
  for (auto _ : state) {
    qz::ComPtr<IQZAct> act;
    if (FAILED(g_storyboard->acts->CreateInstance(60, IID_IQZAct, act.ReleaseAndGetVoidAddress()))) {
      state.SkipWithError("the act was not built");
      break;
    }
    // Destroy and the release at the end of the scope are both timed, as they are in the peer.
    act->Destroy();
  }
}
BENCHMARK(BM_BuildScenarioAct);

// The same actors by class under one scene double, their costumes and the group's children from doubles.
void BM_BuildScenarioAct_Peer(benchmark::State& state) {
  // The peer does not use g_storyboard, so it must start the font engine itself to work when a
  // filter selects it alone.
  if (FAILED(qz::testing::StartHostFontEngine())) Die("the font engine did not start");
  qz::ComPtr<qz::testing::TestAct> act;
  qz::testing::TestAct::CreateObject(&act, nullptr, nullptr);
  act->SetRect(RECT{0, 0, 320, 240});
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::testing::TestProducer::CreateObject(&producer);
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  qz::testing::TestCostumeFactory::CreateObject(&costumes);
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
  qz::testing::TestPropertyManager::CreateObject(&properties);
  properties->Set(u"umi_locpath", u"D:\\MEDIA\\IMG\\");
  // The lambda below holds this map by reference and reads it only when a child is requested, so
  // it can be filled later. It is declared before the factory in order to outlive it.
  std::map<LONG, CLSID> classes;
  qz::ComPtr<qz::testing::TestActorFactory> children;
  qz::testing::TestActorFactory::CreateObject(&children, [&](const qz::testing::TestActorFactory::Row& row,
                                                              IQZActor** out) {
    return CoCreateInstance(classes[row.instance], nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                            reinterpret_cast<void**>(out));
  });
  producer->SetFactory(QZFID_Costume, costumes->GetUnknown());
  producer->SetFactory(QZFID_Actor, children->GetUnknown());
  producer->SetPropertyManager(properties.Get());
  act->SetProducer(producer->GetUnknown());
  qz::ComPtr<qz::testing::SiteScene> scene;
  qz::testing::SiteScene::CreateObject(&scene, static_cast<IQZAct*>(act.Get()), RECT{0, 0, 320, 240});
  const std::vector<qz::testing::scenario::ActorRow> rows = qz::testing::scenario::ActorRows();
  for (const qz::testing::scenario::ActorRow& row : rows) {
    classes[row.node] = row.clsid;
    qz::ComPtr<qz::testing::TestCostume> costume;
    // If a name occurs twice in a row's costume, the map keeps the first value.
    std::map<std::u16string, std::u16string> values(row.costume.begin(), row.costume.end());
    qz::testing::TestCostume::CreateObject(&costume, values);
    costumes->Add(row.node, costume->GetUnknown());
    // A nonzero parent marks a child of the group. It is listed under that parent for the actor
    // factory double to make.
    if (row.parent) children->AddRow(row.parent, {row.node, row.order, row.rect, row.name});
  }
  std::vector<qz::ComPtr<IQZActor>> made;
  for (auto _ : state) {
    for (const qz::testing::scenario::ActorRow& row : rows) {
      // Children are not created here, because the group obtains them through the producer's actor
      // factory; creating them here too would count them twice.
      if (row.parent) continue;
      qz::ComPtr<IQZActor> actor;
      // Create takes a pointer to a modifiable rectangle, so each pass hands it a fresh copy and
      // the row stays unchanged.
      RECT rc = row.rect;
      HRESULT hr = CoCreateInstance(row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                    actor.ReleaseAndGetVoidAddress());
      if (SUCCEEDED(hr))
        hr = actor->Create(scene.Get(), nullptr, row.node, CS_ParentRelative_e, &rc, row.order,
                           const_cast<LPWSTR>(row.name));
      if (FAILED(hr)) {
        state.SkipWithError("an actor was not created");
        break;
      }
      made.push_back(actor);
    }
    // Destroyed only after the whole set exists, so all the top-level actors are alive together,
    // as in a built act.
    for (auto& actor : made) actor->Destroy();
    // Drops the references but keeps the vector's capacity, so later passes do not pay for growing
    // it.
    made.clear();
  }
}
BENCHMARK(BM_BuildScenarioAct_Peer);

}  // namespace

int main(int argc, char** argv) {
  // The reset destroys the factories explicitly; otherwise the global would keep them until static
  // destruction, after main has returned.
  return qzbench::RunInScratchStore(argc, argv, "actbench", [] { g_storyboard.reset(); });
}
