// The producer's test world: a SQLite site database with a small storyboard (one act, scene, actor and
// attribute under starting node 1) and the keyword table, the registry settings under the producer's key, the
// real stage device (QZDX7GraphicsCard on the simulated display) registered as "Stage" with an engine-root
// double, the real stage manager, pool, property manager and factories, and the doubles of the executive
// director and the automation channel under their class identifiers. Time is a virtual clock.
#pragma once

#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "ddraw/display.h"
#include "idl/halvora.h"
#include "producerdoubles.h"
#include "testing/database.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/messagepump.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "halvora/testing/testengineroot.h"
#include "user/user.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace producertest {

using qz::testing::Dword;
using qz::testing::EachNew;
using qz::testing::ScopedClassObject;
using qz::testing::ThreadFailure;

inline constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Services\\Producer";
inline constexpr char kKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Producer)";
inline constexpr char kCardKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\Stage)";
inline constexpr char16_t kCardKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Stage";
inline constexpr char kDsn[] = "ProducerDB";
inline constexpr char16_t kSecret[] = u"Pr0ducer-DB-pw";

// The threads of this process now.
inline size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

// Waits (in real time, at most 5 s) until the process has at most `count` threads: a stopped thread leaves
// the task list a moment after the stop returned.
inline size_t ThreadCountSettlesAt(size_t count) {
  size_t now = ThreadCount();
  for (int waited = 0; now > count && waited < 5000; waited += 10) {
    poll(nullptr, 0, 10);
    now = ThreadCount();
  }
  return now;
}


class ProducerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::testing::ProcessJournal().Clear();
    DirectorCreateResult() = S_OK;
    qz::ddraw::Display::Get().Reset();
    qz::user::ResetForTests();
    qz::testing::LoadRegistry("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora]\n");
    Database();
    qz::testing::LoadRegistry(std::string("[") + kKeyText + "\\Property Manager]\n\"DSN\"=\"" + kDsn +
                              "\"\n\"UserId\"=\"site\"\n\"Password\"=\"" + qz::ToUtf8(kSecret) +
                              "\"\n\"SQL_String\"=\"exec usp_get_configuration\"\n[" + kKeyText +
                              "\\Setworks\\Database]\n\"DSN\"=\"" + kDsn + "\"\n\"UserId\"=\"site\"\n\"Password\"=\"" +
                              qz::ToUtf8(kSecret) + "\"\n[" + kKeyText +
                              "\\Stage Manager\\Stage]\n\"Device\"=\"Stage\"\n[" + kKeyText +
                              "\\Stage Manager\\GreenRoom\\TrackRelationshipInfo]\n");
    StartCard();
    ASSERT_EQ(S_OK, qz::testing::TestEngineRoot::CreateObject(&root_));
    ASSERT_EQ(S_OK, root_->Diagnostics()->AddObject(u"Stage", card_.Get()));
    // The process's pool, as the host holds it: its thread runs before any count of threads.
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &pool_, CLSCTX_INPROC_SERVER));
    ASSERT_TRUE(SUCCEEDED(pool_->Create(kKey)));
  }

  void TearDown() override {
    if (producer_ && started_) {
      EXPECT_EQ(S_OK, producer_->Stop());
    }
    producer_ = nullptr;
    if (root_) root_->Diagnostics()->ReleaseAllObjects();
    root_ = nullptr;
    if (card_) card_->Destroy();
    card_ = nullptr;
    if (pool_) pool_->Destroy();
    pool_ = nullptr;
    // The database password reaches the pool and nothing else.
    for (const auto& item : logger_.Items()) {
      const qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
      for (const auto& c : r.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(kSecret));
      for (const auto& [name, value] : r.params) EXPECT_EQ(std::u16string::npos, value.find(kSecret));
    }
  }

  // The site database: the keyword table holds the starting node, the storyboard one act (ActID 7) with a
  // scene, an actor and an attribute; usp_test_set_property adds keyword rows (tests and the second process).
  void Database() {
    const std::filesystem::path sql = std::filesystem::path(qz::testing::SandboxDir()) / "pr-sql";
    std::filesystem::remove_all(sql);
    std::filesystem::copy(qz::ado::DefaultSqlDirectory(), sql, std::filesystem::copy_options::recursive);
    std::ofstream(sql / "procedures/usp_test_set_property.sql", std::ios::binary)
        << "-- Adds one row to the keyword table (tests only).\n"
           "CREATE PROCEDURE usp_test_set_property @keyword varchar(255), @value varchar(2048)\n"
           "AS\n"
           "INSERT INTO configuration (property_keyword, property_value) VALUES (@keyword, @value);\n";
    file_ = qz::testing::SandboxDir() + "/pr-site.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_ + suffix);
    qz::ado::CreateOrUpgradeSiteDatabase(file_, sql.string());
    qz::testing::RegisterSqliteDsn(qz::ToUtf16(kDsn), file_);
    Sql(u"INSERT INTO configuration VALUES ('gen_starting_node', '1')");
    Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind) VALUES (1, NULL, 0)");
    AddAct(10, 7, u"Evening");
    Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, node_name, class_id, seq_order) "
        u"VALUES (20, 10, 2, 'Listing', '{7E570024-0000-4000-8000-000000000001}', 1)");
    Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, node_name, class_id, x1, y1, x2, "
        u"y2, seq_order) VALUES (30, 20, 3, 'Title', '{7E570024-0000-4000-8000-000000000002}', 0, 0, 100, 20, 1)");
    Sql(u"INSERT INTO storyboard_attribute (instance_id, attribute_name, value) VALUES (30, 'Color', 'white')");
  }
  void AddAct(LONG instance, LONG actId, const std::u16string& name) {
    Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, act_id, node_name, node_query, "
        u"x1, y1, x2, y2, seq_order) VALUES (" +
        qz::ToUtf16(std::to_string(instance)) + u", 1, 1, " + qz::ToUtf16(std::to_string(actId)) + u", '" + name +
        u"', '', 0, 0, 640, 480, 1)");
  }
  void Sql(const std::u16string& text) { qz::ado::OpenSqliteSession(file_, 5)->ExecuteText(text); }

  void StartCard() {
    qz::testing::LoadRegistry("[" + std::string(kCardKeyText) + "]\n" + Dword("DisplayModeWidth", 640) +
                              Dword("DisplayModeHeight", 480) + Dword("TargetSurfaceWidth", 640) +
                              Dword("TargetSurfaceHeight", 480) + Dword("TargetTransferFixed", 1) +
                              Dword("InitialFillColor", 0x000F0F0F) + "[" + kCardKeyText + "\\Surfaces\\global]\n" +
                              Dword("Top", 0) + Dword("Left", 0) + Dword("Width", 640) + Dword("Height", 480));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZDX7GraphicsCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     card_.ReleaseAndGetVoidAddress()));
    std::u16string key(kCardKey);
    ASSERT_EQ(S_OK, card_->Initialize(key.data(), nullptr));
    qz::testing::PumpMessages();
  }

  // Creates the producer and starts it under kKey; the result of Start.
  HRESULT Start() {
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZProducer, &producer_, CLSCTX_INPROC_SERVER));
    if (!producer_) return E_FAIL;
    std::u16string key(kKey);
    const HRESULT hr = producer_->Start(static_cast<IQZHalvora*>(root_.Get()), key.data());
    started_ = SUCCEEDED(hr);
    return hr;
  }

  // The names in the producer's registry, in order.
  std::vector<std::u16string> RegisteredNames() {
    std::vector<std::u16string> names;
    qz::ComPtr<IQZDiagnostics> diagnostics = producer_.As<IQZDiagnostics>();
    EXPECT_TRUE(diagnostics);
    if (!diagnostics) return names;
    qz::ComPtr<IQZEnumObjects> entries;
    EXPECT_EQ(S_OK, diagnostics->EnumObjects(&entries));
    tagQZOBJECTDATA data{};
    ULONG fetched = 0;
    while (entries->Next(1, &data, &fetched) == S_OK && fetched == 1) {
      names.emplace_back(data.wszName);
      data.pIUnknown->Release();
    }
    return names;
  }

  // The items logged from the first-th on (code 0: every item).
  std::vector<qz::testing::ItemRecord> LoggedSince(size_t first, DWORD code) {
    std::vector<qz::testing::ItemRecord> found;
    const auto items = logger_.Items();
    for (size_t i = first; i < items.size(); ++i) {
      qz::testing::ItemRecord r = qz::testing::ReadItem(items[i].As<IQZErrorInfo>());
      if (code == 0 || r.code == code) found.push_back(r);
    }
    return found;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  ScopedClassObject director_class_{CLSID_QZExecutiveDirector, EachNew<RecordingDirector>()};
  ScopedClassObject channel_class_{CLSID_QZAutomationChannel, EachNew<RecordingChannel>()};
  std::string file_;
  qz::ComPtr<IQZDevice> card_;
  qz::ComPtr<qz::testing::TestEngineRoot> root_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  qz::ComPtr<IQZProducer> producer_;
  bool started_ = false;
};

}  // namespace producertest
