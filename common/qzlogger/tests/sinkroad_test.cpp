// The two recording sinks behind the real logger: registered as log sinks by the deliverable, named in the
// registry by ProgID, and fed by items raised anywhere in the process; every item reaches the event log and
// the site database.
#include "base/clock.h"
#include "com/activation.h"
#include "coqznteventlog.h"
#include "coqzsqllogsink.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "framework/qzerrors.h"
#include "framework/qzplugin.h"
#include "logitems.h"
#include "registry/classes.h"
#include "sinktestdoubles.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

// Drives the real logger from registry settings to stored records: it registers the classes,
// configures both sinks under one key, starts the logger, raises two items and stops it. The event
// log and the database are then checked for the same four items in the same order. Setup has to
// come before the logger is created, and the stores are read only after Stop, because raised items
// may still be queued until then.
extern "C" HRESULT DllRegisterServer();  // QZLogger's, which the test program links

namespace {

constexpr CLSID kRaiser = QZ_GUID("5A7EF201-0000-4000-8000-00000000A0EF");

TEST(SinkRoad, TheLoggerWritesEveryItemToTheEventLogAndTheDatabase) {
  ASSERT_EQ(S_OK, DllRegisterServer());
  for (const auto& [clsid, progid] : {std::pair{CLSID_QZNTEventLog, u"QZCommon.QZNTEventLog"},
                                      std::pair{CLSID_QZSQLLogSink, u"QZCommon.QZSQLLogSink"}}) {
    EXPECT_TRUE(qz::ClassImplementsCategory(clsid, CATID_QZCommonLogSinkObjects));
    CLSID found{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(progid, &found));
    EXPECT_EQ(clsid, found);
  }

  const std::string db = qz::testing::CreateSiteDatabase(u"RoadLog");
  qz::testing::ScopedTestConnectionPool pool;
  // The opening bracket of the key stays unclosed here; each use below appends its sink's subkey
  // and the closing bracket.
  const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Road\\Logger\\Sinks";
  qz::testing::LoadRegistry(root + "\\EventLog]\n\"CLSID\"=\"QZCommon.QZNTEventLog\"\n\"EventSource\"=\"Road\"\n" +
                            root + "\\Database]\n\"CLSID\"=\"QZCommon.QZSQLLogSink\"\n\"DSN\"=\"RoadLog\"\n"
                            "\"UID\"=\"logwriter\"\n\"PWD\"=\"secret\"\n\"EventSource\"=\"Road\"\n");

  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  qz::ComPtr<sinktest::TestManager> manager;
  ASSERT_EQ(S_OK, sinktest::TestManager::CreateObject(&manager));
  qz::ComPtr<IQZService> logger;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZLogger, &logger, CLSCTX_INPROC_SERVER));
  // The key passed here is the parent of Logger\Sinks, where the two sinks were configured above.
  ASSERT_EQ(S_OK, logger->Create(manager.Get(), u"SOFTWARE\\Ventry Networks\\Road"));
  ASSERT_EQ(S_OK, logger->Start());
  qz::testing::RaiseItem(kRaiser, 0xC0001000, 1, u"disk");
  qz::testing::RaiseItem(kRaiser, 0x80001078, 4, u"warm");
  ASSERT_EQ(S_OK, logger->Stop());  // delivers everything queued
  ASSERT_EQ(S_OK, logger->Destroy());

  // The logger's two "Sink Created" items come first, then the raised ones.
  std::vector<qz::eventlog::EventRecord> records;
  qz::eventlog::EventQuery query;
  query.source = u"Road";
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::eventlog::ReadEventRecords(query, &records));
  // Fatal on a mismatch, because the loop indexes two four-entry arrays and the later checks read
  // records 2 and 3.
  ASSERT_EQ(4u, records.size());
  const DWORD ids[] = {0x40001061, 0x40001061, 0xC0001000, 0x80001078};
  const WORD types[] = {EVENTLOG_INFORMATION_TYPE, EVENTLOG_INFORMATION_TYPE, EVENTLOG_ERROR_TYPE,
                        EVENTLOG_WARNING_TYPE};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(ids[i], records[i].event_id);
    EXPECT_EQ(types[i], records[i].type);
  }
  EXPECT_EQ(u"disk", records[2].strings.at(2));
  EXPECT_EQ(u"warm", records[3].strings.at(2));

  // The database holds the event id in pieces: code is the low 16 bits and type the top two.
  // 0x80001078 gives 0x1078 = 4216 and binary 10 = 2, followed by the category 4 it was raised
  // with.
  EXPECT_EQ("4193|1|3\n4193|1|3\n4096|3|1\n4216|2|4\n",
            sinktest::Sqlite3(db, "SELECT code, type, category FROM logitem ORDER BY rowid"));
  EXPECT_EQ("disk\nwarm\n", sinktest::Sqlite3(db, "SELECT param_value FROM logitem_param WHERE param_name = 'P'"
                                                  " ORDER BY value_id"));
  // With the logger destroyed, no sink may still have a pooled connection out.
  EXPECT_EQ(0u, pool->Lent());
}

}  // namespace
