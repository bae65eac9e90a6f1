// The listener of a PostgreSQL site database: the site's qz_set_event, qz_pulse_event and qz_reset_event
// functions on a throw-away server notify the listener, which applies them through the notifier with its
// allow-list (skipped without PostgreSQL).
#include "ado/providers.h"
#include "base/utf.h"
#include "ado/sitedatabase.h"
#include "dbnotification/eventlistener.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "pgcluster.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using qz::ado::testing::PgCluster;

TEST(EventListenerOnPostgres, AppliesTheSiteFunctionsThroughTheAllowList) {
  PgCluster cluster;
  if (!cluster.Available()) GTEST_SKIP() << "no PostgreSQL server: " << cluster.Reason();
  auto db = qz::ado::OpenOdbcSession(u"DSN=" + qz::ToUtf16(PgCluster::kDsn) + u";UID=" +
                                         qz::ToUtf16(PgCluster::kUser) + u";PWD=" + qz::ToUtf16(PgCluster::kPassword),
                                     30);
  std::ifstream in(qz::ado::DefaultSqlDirectory() + "/postgres/0007_event_notification.sql");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  db->ExecuteText(qz::ToUtf16(text.str()));

  std::mutex lock;
  std::vector<std::pair<std::string, long>> applied;  // guarded by lock
  qz::dbnotification::EventListener listener;
  ASSERT_TRUE(listener.Start("host=" + qz::testing::SandboxDir() + "/pg port=5432 dbname=postgres user=" +
                                 PgCluster::kUser + " password=" + PgCluster::kPassword,
                             [&](const std::string& payload, long result) {
                               std::lock_guard<std::mutex> g(lock);
                               applied.emplace_back(payload, result);
                             }));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return listener.Listening(); }, std::chrono::milliseconds(60000)));

  HANDLE trigger = CreateEventW(nullptr, FALSE, FALSE, u"qz_backhaul_trigger");
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, u"qz_other");
  // Notifications arrive in commit order: the refused and the missing one are applied before the trigger.
  db->ExecuteText(u"SELECT qz_set_event('qz_other')");
  db->ExecuteText(u"SELECT qz_reset_event('cfg_reload')");
  db->ExecuteText(u"SELECT qz_set_event('qz_backhaul_trigger')");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(trigger, 60000));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(other, 0));
  ASSERT_TRUE(qz::testing::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return applied.size() >= 3;
      },
      std::chrono::milliseconds(60000)));
  listener.Stop();
  const std::vector<std::pair<std::string, long>> expected = {
      {"set:qz_other", E_ACCESSDENIED}, {"reset:cfg_reload", S_FALSE}, {"set:qz_backhaul_trigger", S_OK}};
  EXPECT_EQ(expected, applied);
  CloseHandle(trigger);
  CloseHandle(other);
}

}  // namespace
