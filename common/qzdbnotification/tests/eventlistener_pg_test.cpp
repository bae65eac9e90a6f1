// The listener of a PostgreSQL site database: the site's qz_set_event, qz_pulse_event and qz_reset_event
// functions on a throw-away server notify the listener, which applies them through the notifier with its
// allow-list; one listener of the machine applies at a time; a service host starts it from its settings
// (skipped without PostgreSQL where a server is needed).
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "base/utf.h"
#include "qzdbnotification/eventlistener.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "testing/pgcluster.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qz::testing::PgCluster;
using namespace std::chrono_literals;

constexpr DWORD kCodeNoConnection = 0xC0001060;
constexpr DWORD kCodeInvalidConfiguration = 0xC000103C;

// The libpq connection string of the throw-away server, with another password when one is given.
std::string ConnInfo(const std::string& password = PgCluster::kPassword) {
  return "host=" + qz::testing::SandboxDir() + "/pg port=5432 dbname=postgres user=" + PgCluster::kUser +
         " password=" + password;
}

// What a listener applied, in order.
class Applied {
 public:
  qz::dbnotification::EventListener::Observer Observer() {
    return [this](const std::string& payload, long result) {
      std::lock_guard<std::mutex> g(lock_);
      applied_.emplace_back(payload, result);
    };
  }
  std::vector<std::pair<std::string, long>> Get() {
    std::lock_guard<std::mutex> g(lock_);
    return applied_;
  }
  bool WaitFor(size_t count) {
    return qz::testing::WaitUntil([&] { return Get().size() >= count; }, 60000ms);
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, long>> applied_;  // guarded by lock_
};

// The throw-away server with the site's event functions, and a session on it.
class OnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster_ = std::make_unique<PgCluster>();
    if (!cluster_->Available()) GTEST_SKIP() << "no PostgreSQL server: " << cluster_->Reason();
    db_ = qz::ado::OpenOdbcSession(u"DSN=" + qz::ToUtf16(PgCluster::kDsn) + u";UID=" +
                                       qz::ToUtf16(PgCluster::kUser) + u";PWD=" + qz::ToUtf16(PgCluster::kPassword),
                                   30);
    std::ifstream in(qz::ado::DefaultSqlDirectory() + "/postgres/0007_event_notification.sql");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    db_->ExecuteText(qz::ToUtf16(text.str()));
  }

  std::unique_ptr<PgCluster> cluster_;
  std::unique_ptr<qz::ado::Session> db_;
};

TEST_F(OnPostgres, TheListenerAppliesTheSiteFunctionsThroughTheAllowList) {
  Applied applied;
  qz::dbnotification::EventListener listener;
  ASSERT_TRUE(listener.Start(ConnInfo(), applied.Observer()));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return listener.Listening(); }, 60000ms));

  HANDLE trigger = CreateEventW(nullptr, FALSE, FALSE, u"qz_backhaul_trigger");
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, u"qz_other");
  // Notifications arrive in commit order: the refused and the missing one are applied before the trigger.
  db_->ExecuteText(u"SELECT qz_set_event('qz_other')");
  db_->ExecuteText(u"SELECT qz_reset_event('cfg_reload')");
  db_->ExecuteText(u"SELECT qz_set_event('qz_backhaul_trigger')");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(trigger, 60000));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(other, 0));
  ASSERT_TRUE(applied.WaitFor(3));
  listener.Stop();
  const std::vector<std::pair<std::string, long>> expected = {
      {"set:qz_other", E_ACCESSDENIED}, {"reset:cfg_reload", S_FALSE}, {"set:qz_backhaul_trigger", S_OK}};
  EXPECT_EQ(expected, applied.Get());
  CloseHandle(trigger);
  CloseHandle(other);
}

// Two listeners of one machine (here of one process; the lock is the same between processes): the first
// applies every request once, the second waits, and takes over when the first stops.
TEST_F(OnPostgres, OneListenerOfTheMachineAppliesAndASecondTakesOverWhenItStops) {
  Applied first_applied, second_applied;
  qz::dbnotification::EventListener first, second;
  ASSERT_TRUE(first.Start(ConnInfo(), first_applied.Observer()));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return first.Listening(); }, 60000ms));
  ASSERT_TRUE(second.Start(ConnInfo(), second_applied.Observer()));

  HANDLE trigger = CreateEventW(nullptr, FALSE, FALSE, u"qz_backhaul_trigger");
  db_->ExecuteText(u"SELECT qz_set_event('qz_backhaul_trigger')");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(trigger, 60000));
  ASSERT_TRUE(first_applied.WaitFor(1));
  // A second application would set the auto-reset event again.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(trigger, 1000));
  EXPECT_FALSE(second.Listening());
  EXPECT_TRUE(second_applied.Get().empty());

  first.Stop();
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return second.Listening(); }, 60000ms));
  db_->ExecuteText(u"SELECT qz_set_event('qz_backhaul_trigger')");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(trigger, 60000));
  ASSERT_TRUE(second_applied.WaitFor(1));
  second.Stop();
  EXPECT_EQ((std::vector<std::pair<std::string, long>>{{"set:qz_backhaul_trigger", S_OK}}), first_applied.Get());
  EXPECT_EQ((std::vector<std::pair<std::string, long>>{{"set:qz_backhaul_trigger", S_OK}}), second_applied.Get());
  CloseHandle(trigger);
}

// A refused login is logged once with the server's reason, never with the connection string's password.
TEST_F(OnPostgres, AFailedConnectionIsLoggedOnceWithoutThePassword) {
  qz::testing::ScopedFakeLogger logger;
  qz::dbnotification::EventListener listener;
  ASSERT_TRUE(listener.Start(ConnInfo("Wrong-Secret-4711")));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !logger.Records().empty(); }, 60000ms));
  // The next attempt, after the pause, fails the same way and is not logged again.
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return listener.Attempts() >= 3; }, 60000ms));
  listener.Stop();
  EXPECT_FALSE(listener.Listening());
  const auto records = logger.Records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(kCodeNoConnection, records[0].code);
  EXPECT_NE(std::u16string::npos, records[0].Param(u"Reason").find(u"password authentication failed"));
  for (const auto& [name, value] : records[0].params) EXPECT_EQ(std::u16string::npos, value.find(u"Wrong-Secret"));
  for (const auto& c : records[0].contexts) EXPECT_EQ(std::u16string::npos, c.description.find(u"Wrong-Secret"));
}

// What a service host finds under the listener's key: nothing to start, a string that cannot be used (logged
// without its text), or a listener that connects.
TEST_F(OnPostgres, AServiceHostStartsTheListenerFromItsSettings) {
  struct Case {
    const char* what;
    const char* registry;  // the listener's key as a .reg body; nullptr: no key
    HRESULT expected;
  };
  const std::string good = ConnInfo();
  const std::string good_value = "\"ConnectionString\"=\"" + good + "\"\n";
  const Case cases[] = {
      {"no key", nullptr, S_FALSE},
      {"no value", "", S_FALSE},
      {"empty", "\"ConnectionString\"=\"\"\n", S_FALSE},
      {"not text", "\"ConnectionString\"=dword:00000001\n", E_INVALIDARG},
      {"not libpq's syntax", "\"ConnectionString\"=\"host=/run/pg password=Se cret-0815\"\n", E_INVALIDARG},
      {"unknown option", "\"ConnectionString\"=\"host=/run/pg passwrd=Secret-0815\"\n", E_INVALIDARG},
      {"usable", good_value.c_str(), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::testing::ScopedFakeLogger logger;
    qz::testing::LoadRegistry("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\DBNotification\\Database]\n");
    if (c.registry) {
      qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\DBNotification\\Database]\n") +
                                c.registry);
    }
    qz::dbnotification::EventListener listener;
    EXPECT_EQ(c.expected, qz::dbnotification::StartSiteListener(&listener));
    if (c.expected == S_OK) {
      EXPECT_TRUE(qz::testing::WaitUntil([&] { return listener.Listening(); }, 60000ms));
      HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"x52_reload");
      db_->ExecuteText(u"SELECT qz_set_event('x52_reload')");
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 60000));
      CloseHandle(event);
    }
    listener.Stop();
    const auto records = logger.Records();
    if (FAILED(c.expected)) {
      ASSERT_EQ(1u, records.size());
      EXPECT_EQ(kCodeInvalidConfiguration, records[0].code);
      EXPECT_EQ(u"ConnectionString", records[0].Param(u"Value"));
      for (const auto& [name, value] : records[0].params) EXPECT_EQ(std::u16string::npos, value.find(u"cret"));
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
}

// A server that takes the connection and never answers: Stop ends the listener while it connects.
TEST(EventListener, StopEndsAConnectionAttemptThatGetsNoAnswer) {
  const std::string dir = qz::testing::SandboxDir() + "/mute";
  std::filesystem::create_directories(dir);
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir + "/.s.PGSQL.5432";
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(0, bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(server, 4));  // connections wait in the backlog, unanswered

  qz::dbnotification::EventListener listener;
  ASSERT_TRUE(listener.Start("host=" + dir + " port=5432 dbname=site user=qzsite"));
  // The attempt is under way once its connection waits in the backlog.
  pollfd pending{server, POLLIN, 0};
  ASSERT_EQ(1, poll(&pending, 1, 60000));
  const auto before = std::chrono::steady_clock::now();
  listener.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_FALSE(listener.Listening());
  close(server);
}

}  // namespace
