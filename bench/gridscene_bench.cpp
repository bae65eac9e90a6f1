// The listing grid scene from the rows of the window to the graphic pair the grid director shows, for the evening
// listing of the grid scene's tests (six channels over four slots of 30 minutes, an expanded program, a message
// channel, DejaVu Sans template cells, 720 x 480, paging): SetQueryData, BuildGridScene, BuildSceneSet and
// RefreshSet on one scene initialised once (its first build sorts its actors and measures its rows). The rows are
// loaded from the SQLite site database outside the timing. No pass mark: the median is read against one frame at
// 29.97 frames a second (33.37 ms).
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "halvora/testing/basicscenes.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzdatetime.h"
#include "halvora/testing/gridscenario.h"
#include "idl/halvora.h"
#include "kernel/kernel.h"
#include "actorframework/qzlanguage.h"
#include "scratchstore.h"
#include "testing/database.h"
#include "testing/registry.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testgridact.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

// Used in two places that must agree: the costume registered for the scene's node, and the scene
// id under which the actor rows are added and the scene is created.
constexpr LONG kScene = 7;
// The registry text loaded in Evening spells this path out again, with the Ventry Grid\Database
// subkey below it, so change both together.
constexpr char16_t kProducerKey[] = u"SOFTWARE\\Ventry Networks\\GridBench";

// GetErrorInfo hands over the calling thread's pending error object and clears it, so the
// description can be read only once. With no such object the brackets are printed empty. The abort
// runs no destructors, so nothing held by Evening is released after a failed step.
[[noreturn]] void Die(const std::string& what) {
  std::string why;
  qz::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK && info) {
    qz::Bstr text;
    if (SUCCEEDED(info->GetDescription(&text))) why = text.ToUtf8();
  }
  std::fprintf(stderr, "gridscene_bench: %s (%s)\n", what.c_str(), why.c_str());
  std::abort();
}

// A missing library and a missing entry point both end as false through the null function pointer.
// The handle is never closed, so the library stays loaded for the life of the process.
bool RegisterLibrary(const char* name) {
  void* library = dlopen(name, RTLD_NOW);
  auto registerServer = library ? reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer")) : nullptr;
  return registerServer && SUCCEEDED(registerServer());
}

// The arrows of cells that start before or end after the window: 20 x 30 PNGs made by Debian's Python with PIL.
void MakeArrow(const std::string& path) {
  // The path travels as an argument of its own and reaches the script as sys.argv[1], so it needs
  // no quoting inside the Python text.
  HANDLE process = qz::SpawnProcess(
      {"/usr/bin/python3", "-c",
       "import sys; from PIL import Image; Image.new('RGBA', (20, 30), (255, 220, 0, 255)).save(sys.argv[1])", path});
  if (!process) Die("python3 did not start");
  WaitForSingleObject(process, INFINITE);
  // Starts as a failure, so an exit code that cannot be read counts as one.
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (code != 0) Die("no arrow image " + path);
}

// A time on one fixed day; seconds and milliseconds stay zero from the initialiser.
CQZDateTime At(WORD hour, WORD minute) {
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 3;
  st.wDay = 7;
  st.wHour = hour;
  st.wMinute = minute;
  return CQZDateTime(st);
}

// The site database with the evening's listing, the storyboard's templates and a created paging grid scene.
struct Evening {
  // The order matters: libraries are registered before any CreateInstance, the database and its
  // DSN exist before rows are requested, and the producer has its factories, pool and key before
  // the scene is created with the act that leads to it. Any failure checked here ends the process,
  // so a finished Evening always has its pool, scene and grid.
  Evening() {
    if (FAILED(qz::testing::StartHostFontEngine())) Die("the font engine did not start");
    for (const char* library : {"QZScene.so", "QZActors.so", "QZBitmap.so", QZHTMLPARSER_LIBRARY, "QZTelePrompter.so",
                                "QZDBConnectionPool.so", "QZSource.so", "QZVentryGrid.so"}) {
      if (!RegisterLibrary(library)) Die(std::string("cannot register ") + library);
    }
    QZLanguage::SetTableDirectory(QZACTORS_LANG_DIR);
    // QZ_STATE_DIR must be set by the time the first Evening is made, since a std::string cannot
    // be built from a null pointer.
    const std::string dir = std::string(std::getenv("QZ_STATE_DIR")) + "/gridscene-bench";
    std::filesystem::create_directories(dir + "/Media");
    for (const char* name : {"LeftArrow.png", "RightArrow.png", "LeftDouble.png", "RightDouble.png"}) {
      MakeArrow(dir + "/Media/" + name);
    }
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + dir +
                              "\"\n");
    const std::string file = dir + "/gridbench.db";
    // The side files go with the database: SQLite could otherwise try to apply a leftover
    // write-ahead log to the new file. Removing a file that is not there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    qz::ado::CreateOrUpgradeSiteDatabase(file, qz::ado::DefaultSqlDirectory());
    qz::testing::RegisterSqliteDsn(u"GridBenchDB", file);
    auto session = qz::ado::OpenSqliteSession(file, 5);
    session->ExecuteText(qz::testing::kChannels);
    session->ExecuteText(qz::testing::kPrograms);
    qz::testing::LoadRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\GridBench\\Ventry Grid\\Database]\n"
        "\"DSN\"=\"GridBenchDB\"\n\"UserId\"=\"grid\"\n\"Password\"=\"pw\"\n");
    if (FAILED(qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER))) Die("no connection pool");
    pool->Create(nullptr);
    qz::testing::TestGridAct::CreateObject(&act, nullptr, nullptr);
    act->SetRect(RECT{0, 0, 720, 480});
    qz::testing::TestProducer::CreateObject(&producer);
    qz::testing::TestPropertyManager::CreateObject(&properties);
    qz::testing::TestCostumeFactory::CreateObject(&costumes);
    // The row is ignored: whatever its type, it gets a new template actor.
    qz::testing::TestActorFactory::CreateObject(&actors, [](const qz::testing::TestActorFactory::Row&, IQZActor** out) {
      return qz::CreateInstance(CLSID_QZATemplate, out, CLSCTX_INPROC_SERVER);
    });
    producer->SetFactory(QZFID_Costume, costumes->GetUnknown());
    producer->SetFactory(QZFID_Actor, actors->GetUnknown());
    producer->SetPropertyManager(properties.Get());
    producer->SetPool(pool.Get());
    producer->SetRegistryKey(kProducerKey);
    act->SetProducer(producer->GetUnknown());
    for (const auto& [key, value] : qz::testing::EveningSettings()) properties->Set(key, value);
    Costume(kScene, {{u"scene-type", u"program_listing"}, {u"config-key", u"eve"}});
    for (const auto& t : qz::testing::kEveningTemplates) Template(t.node, t.type, t.markup, t.colour, t.width);
    if (FAILED(qz::CreateInstance(CLSID_QZGridScene, &scene, CLSCTX_INPROC_SERVER))) Die("no grid scene");
    if (FAILED(scene->Create(act.Get(), kScene, 1, const_cast<LPWSTR>(u"Evening"), nullptr))) Die("scene Create");
    grid = scene.As<IQZGridScene2>();
    if (!grid || FAILED(grid->SetPagingOrScrolling(1))) Die("the scene is no grid scene");
    RECT header{}, body{};
    // The body rectangle the scene itself reports becomes its current one, so the layout is not
    // repeated here as numbers.
    if (FAILED(grid->GetRects(CS_ParentRelative_e, &header, &body)) || FAILED(grid->SetCurrentRect(body))) {
      Die("the scene's rectangles");
    }
  }
  // Runs before the members are released, so both pointers are still valid; the scene is shut down
  // while the pool still works.
  ~Evening() {
    scene->Destroy();
    pool->Destroy();
  }

  void Costume(LONG node, std::map<std::u16string, std::u16string> attributes) {
    qz::ComPtr<qz::testing::TestCostume> costume;
    qz::testing::TestCostume::CreateObject(&costume, std::move(attributes));
    costumes->Add(node, costume->GetUnknown());
  }
  // The costume and the actor row share the node number, which ties a template's markup and colour
  // to its actor. The height is 40 for every template; only the width varies.
  void Template(LONG node, const std::u16string& type, const std::u16string& markup, const std::u16string& colour,
                LONG width) {
    Costume(node, qz::testing::TemplateCostume(type, markup, colour));
    actors->AddRow(kScene, {node, node, RECT{0, 0, width, 40}, type});
  }
  // Loads a new table on each call, over a connection borrowed from the pool.
  qz::ComPtr<IQZTelePrompter> Rows() {
    qz::ComPtr<IQZTelePrompter> table;
    IUnknown* connection = nullptr;
    LONG id = 0;
    if (FAILED(qz::CreateInstance(CLSID_QZTelePrompter, &table, CLSCTX_INPROC_SERVER)) || FAILED(table->Create()) ||
        FAILED(pool->RequestConnection(u"GridBenchDB", u"grid", u"pw", &connection, &id))) {
      Die("the rows were not loaded");
    }
    const HRESULT loaded = table->LoadDBWithConn(connection, qz::testing::kRows);
    // The reference is dropped and the connection handed back before the result is checked, so a
    // failed load does not keep it.
    connection->Release();
    pool->ReleaseConnection(id);
    if (FAILED(loaded)) Die("the rows were not loaded");
    return table;
  }

  // Declared first, so released last, after the scene and the producer that was given it.
  qz::ComPtr<IQZDBConnectionPool> pool;
  qz::ComPtr<qz::testing::TestGridAct> act;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  qz::ComPtr<qz::testing::TestActorFactory> actors;
  qz::ComPtr<IQZScene> scene;
  // A second interface of the object in scene, not another scene.
  qz::ComPtr<IQZGridScene2> grid;
};

// Made on first use, once for the whole run (the benchmark function runs several times); let go at the end.
std::unique_ptr<Evening> g_evening;

void BM_RowsToGraphicPair(benchmark::State& state) {
  if (!g_evening) g_evening = std::make_unique<Evening>();
  IQZGridScene2* grid = g_evening->grid.Get();
  for (auto _ : state) {
    state.PauseTiming();
    qz::ComPtr<IQZTelePrompter> rows = g_evening->Rows();
    state.ResumeTiming();
    // Set afresh in each iteration, because BuildSceneSet gets a pointer through which it could
    // change it.
    tagQZSceneRefreshInfo info{4, 4, 0};
    qz::ComPtr<IQZGraphicPair> pair;
    // 18:00 to 20:00 is 120 minutes, or four slots of 30; the 18:05 passed to BuildGridScene lies
    // in the first.
    if (FAILED(grid->SetQueryData(rows.Get(), At(18, 0).GetValue(), At(20, 0).GetValue()))) Die("SetQueryData");
    if (FAILED(grid->BuildGridScene(At(18, 5).GetValue(), 44444))) Die("BuildGridScene");
    if (FAILED(grid->BuildSceneSet(&info))) Die("BuildSceneSet");
    if (FAILED(grid->RefreshSet(&pair)) || !pair) Die("RefreshSet");
    // Still on the clock, as is the release of the pair and the rows at the end of the loop body.
    pair->Destroy();
  }
}
// An odd number of repetitions makes the median one of the measured times, not the mean of two.
BENCHMARK(BM_RowsToGraphicPair)->Unit(benchmark::kMillisecond)->Repetitions(9);

}  // namespace

// The callback lets go of the scene and pool without leaving them to static destruction after
// main. If no benchmark ran, g_evening is null and the reset does nothing.
int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "gridscenebench", [] { g_evening.reset(); });
}
