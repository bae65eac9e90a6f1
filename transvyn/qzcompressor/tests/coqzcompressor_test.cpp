// The compressor's queue on the virtual clock: due-time order, newest first within one tick, priorities, a
// priority 0 job overtaking a running copy at the slice boundary with the pause and resume notices, network
// errors retried after their interval and not before, the last retry completing with the error, Destroy while
// jobs wait for retries, a sink whose Complete fails; the settings, argument checks, and Destroy during a
// large compression.
#include "base/clock.h"
#include "compressortesting.h"
#include "qzcompressorcodes.h"
#include "registry/registry.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;
using qzctest::RecordingSink;
using qzctest::FaultyFileIO;

// Drives CoQZCompressor with real files and compares what a caller can see: the ids and results
// that reach the sink, the files on disk and the logged items. The queue scenarios run on a
// virtual clock and through a file seam that fails chosen calls; each gets a new compressor,
// queues jobs, then alternates between moving the clock and waiting for the worker thread to
// return to its timed wait. Clock, logger and seam are shared by the scenarios, so log positions
// and file names keep them apart. The other tests check settings, null arguments, interfaces and
// shutdown without that clock.
constexpr const char* kKeyText = R"(SOFTWARE\Ventry Networks\Test)";

// One compressor with its sink, under test.
struct Queue {
  // The scenario that destroys the compressor itself sets this to null, and the loop at the end of
  // the test then leaves out its own Destroy.
  qz::ComPtr<CoQZCompressor> compressor;
  qz::ComPtr<RecordingSink> sink;
  std::string dir;
  std::vector<std::u16string> strings;  // keeps the arguments alive

  LPWSTR Arg(const std::string& text) {
    // Growing the vector moves the strings, and a moved heap string keeps its buffer, so for paths
    // of this length the pointer from an earlier Arg survives a later one. Copy relies on that:
    // its one call holds two such pointers.
    strings.push_back(qzctest::W(text));
    return strings.back().data();
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // A source of `size` bytes and an existing (empty) destination for a copy.
  void CopyFiles(const std::string& name, size_t size) {
    // The size decides the number of slices: with the fixture's blocks of 1024 bytes, 4000 bytes
    // make three full blocks and one of 928.
    qzctest::WriteWholeFile(Path(name), qzctest::MixedBytes(size));
    qzctest::WriteWholeFile(Path(name + ".out"), "");
  }
  HRESULT Copy(LONG id, const std::string& name, LONG priority = kNoPriority) {
    // kNoPriority selects the plain CopyFile; other values, 0 and negative ones included, are
    // passed on through CopyFileEx.
    return priority == kNoPriority
               ? compressor->CopyFile(sink->Event(), id, Arg(Path(name)), Arg(Path(name + ".out")))
               : compressor->CopyFileEx(sink->Event(), id, priority, Arg(Path(name)), Arg(Path(name + ".out")));
  }
};

class CompressorQueueTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A BufferSize of 1 gives blocks of 1024 bytes, on which the read counts in the scenarios
    // rest. QueueCheckInterval is left out and so keeps its default of 15000 ms, the longest step
    // that Step takes.
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Test\QZCompressor]
      "BufferSize"=dword:00000001
      "PriorityCheckInterval"=dword:00000001
    )");
  }

  // A created compressor whose worker waits; its files live in a directory of their own.
  Queue Start(const std::string& name) {
    Queue q;
    // NewDir empties the directory first, so scenarios that share a directory name do not see each
    // other's files.
    q.dir = qzctest::NewDir(name);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to return
    // a Queue.
    EXPECT_EQ(S_OK, CoQZCompressor::CreateObject(&q.compressor));
    EXPECT_EQ(S_OK, RecordingSink::CreateObject(&q.sink));
    std::u16string key = qzctest::W(kKeyText);
    // The key passed here is the parent; the values loaded in SetUp lie in its QZCompressor
    // subkey.
    EXPECT_EQ(S_OK, q.compressor->Create(key.data()));
    Settle();
    return q;
  }
  // Waits until the worker is back in its wait.
  void Settle() { ASSERT_TRUE(clock_.WaitForTimedWaiters(1)) << "the worker did not come back to its wait"; }
  // Moves the clock by steps of at most one queue check interval, letting the worker act after each.
  void Step(std::chrono::milliseconds total) {
    while (total > 0ms) {
      // One long jump would carry the clock past several queue checks at once. Step(59s) becomes
      // 15, 15, 15 and 14 seconds, and the Settle after each lets the worker act before time goes
      // on.
      const auto step = std::min<std::chrono::milliseconds>(total, 15000ms);
      clock_.Advance(step);
      Settle();
      total -= step;
    }
  }

  // The items logged since the current scenario began.
  std::vector<qz::testing::ItemRecord> Logged() {
    std::vector<qz::testing::ItemRecord> items;
    const auto all = logger_.Items();
    for (size_t i = mark_; i < all.size(); ++i) items.push_back(qz::testing::ReadItem(all[i].As<IQZErrorInfo>()));
    return items;
  }
  // Length of the log when the current scenario began. The loop sets it before Start, so items
  // logged while the new compressor is created count as well.
  size_t mark_ = 0;
  std::vector<qz::testing::ItemRecord> LoggedWithCode(DWORD code) {
    std::vector<qz::testing::ItemRecord> found;
    for (auto& r : Logged())
      if (r.code == code) found.push_back(r);
    return found;
  }

  // The order of these members matters: source_ refers to clock_ and scoped_io_ to io_, and as
  // members are destroyed in reverse order, each scoped object goes before the one it refers to.
  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  // Rules and recorded calls last through all scenarios, as the loop runs inside one test. A
  // rule's path part must therefore match no file of a later scenario: the /x rule has no limit,
  // so a later file called x3 could not be opened either.
  FaultyFileIO io_;
  qz::compressor::ScopedFileIO scoped_io_{io_};
};

// An ASSERT that fails inside a scenario's lambda ends only that lambda; the comparisons and the
// Destroy at the end of the loop still follow.
TEST_F(CompressorQueueTest, JobsRunByDueTimeAndPriorityAndRetryOnTheClock) {
  struct Scenario {
    const char* name;
    std::function<void(CompressorQueueTest&, Queue&)> run;
    std::vector<LONG> completed;                            // ids in completion order
    std::vector<std::pair<DWORD, std::string>> notices;     // (code, source file name)
  };
  const Scenario scenarios[] = {
      {"due-time order, newest first within one tick, smaller priorities first",
       [](CompressorQueueTest& t, Queue& q) {
         // The first job holds the worker in its progress call while the others are queued.
         std::mutex gate_mutex;
         std::condition_variable gate;
         bool held = false, released = false;
         // The worker thread reads the hook without a lock, so it is set before the first job is
         // queued. It refers to locals of this lambda, which must outlive the last progress call;
         // waiting for all eight completions at the end sees to that.
         q.sink->on_progress = [&](LONG) {
           std::unique_lock lock(gate_mutex);
           if (held) return;
           held = true;
           gate.notify_all();
           // The wait gives up gate_mutex, so the test thread can take it to see held and, later,
           // to set released.
           gate.wait(lock, [&] { return released; });
         };
         for (const char* name : {"g", "a", "b", "c", "d", "e", "p0", "pm1"}) q.CopyFiles(name, 100);
         ASSERT_EQ(S_OK, q.Copy(10, "g"));
         {
           std::unique_lock lock(gate_mutex);
           // Job 10 has to be running before the others are queued; otherwise it would be sorted
           // among them.
           ASSERT_TRUE(gate.wait_for(lock, 30s, [&] { return held; }));
         }
         ASSERT_EQ(S_OK, q.Copy(1, "a"));
         // Advance and not Step: Step would settle, which means waiting for the worker's timed
         // wait, while the worker is held in the hook. Counted from the first job, a is queued at
         // 0 seconds, b at 1, c at 2, and d and e at 3.
         t.clock_.Advance(1s);
         ASSERT_EQ(S_OK, q.Copy(2, "b"));
         t.clock_.Advance(1s);
         ASSERT_EQ(S_OK, q.Copy(3, "c"));
         t.clock_.Advance(1s);
         ASSERT_EQ(S_OK, q.Copy(4, "d"));  // d and e within one tick: e first
         ASSERT_EQ(S_OK, q.Copy(5, "e"));
         ASSERT_EQ(S_OK, q.Copy(6, "p0", 0));
         // The smaller number is the more urgent, so -1 runs before 0 although it was queued last,
         // and both go before the copies queued without a priority.
         ASSERT_EQ(S_OK, q.Copy(7, "pm1", -1));
         {
           std::lock_guard lock(gate_mutex);
           released = true;
           gate.notify_all();
         }
         ASSERT_TRUE(q.sink->WaitForCompletes(8));
       },
       // The first job's last (empty) block is a slice of its own: the two more urgent jobs run before it.
       {7, 6, 10, 1, 2, 3, 5, 4},
       {{qz::compressor::kMsgPauseCopy, "g"}, {qz::compressor::kMsgResumeCopy, "g"}}},
      {"a priority 0 job overtakes a running copy at the slice boundary",
       [](CompressorQueueTest&, Queue& q) {
         q.CopyFiles("long", 4000);  // four blocks, one per slice
         qzctest::WriteWholeFile(q.Path("urgent"), "urgent data");
         std::atomic<bool> queued{false};
         q.sink->on_progress = [&](LONG) {
           // The exchange lets only the first progress call queue the urgent job, while blocks of
           // the long copy are still to come.
           if (queued.exchange(true)) return;
           // This runs on the worker thread inside the running job, so the queue must accept a job
           // from a callback. Arg changes q.strings here without a lock: the test thread added its
           // own strings before job 1 was queued and adds none afterwards.
           EXPECT_EQ(S_OK, q.compressor->CompressFileEx(q.sink->Event(), 2, 0, q.Arg(q.Path("urgent")),
                                                        q.Arg(q.Path("urgent.gz"))));
         };
         ASSERT_EQ(S_OK, q.Copy(1, "long"));
         ASSERT_TRUE(q.sink->WaitForCompletes(2));
         // The overtaken copy has to go on exactly where it stopped; a block lost or written twice
         // around the pause would show here.
         EXPECT_EQ(qzctest::ReadBytes(q.Path("long")), qzctest::ReadBytes(q.Path("long.out")));
       },
       {2, 1},
       {{qz::compressor::kMsgPauseCopy, "long"}, {qz::compressor::kMsgResumeCopy, "long"}}},
      {"error 59 on an open is retried after 60 s and not before",
       [](CompressorQueueTest& t, Queue& q) {
         q.CopyFiles("net", 3000);
         t.io_.Add({FaultyFileIO::kOpen, "/net", 1, 1, ERROR_UNEXP_NET_ERR});
         ASSERT_EQ(S_OK, q.Copy(1, "net"));
         t.Settle();
         // The seam records a call before it decides to fail it, so the failed open is counted.
         // The text also matches net.out, so 1 means that the job opened neither file again after
         // the failure.
         ASSERT_EQ(1, t.io_.Calls(FaultyFileIO::kOpen, "retry/net"));
         const auto warnings = t.LoggedWithCode(qz::compressor::kMsgOpenRetry);
         ASSERT_EQ(1u, warnings.size());
         EXPECT_EQ(u"1", warnings[0].Param(u"Attempt"));
         // Virtual time moves only by these steps, so 59 seconds is one short of the interval and
         // the following step of 1 second reaches it exactly.
         t.Step(59s);
         EXPECT_EQ(1, t.io_.Calls(FaultyFileIO::kOpen, "retry/net")) << "retried before its interval";
         EXPECT_TRUE(q.sink->Completes().empty());
         t.Step(1s);
         ASSERT_TRUE(q.sink->WaitForCompletes(1));
         EXPECT_EQ(S_OK, q.sink->Completes()[0].second);
         EXPECT_EQ(qzctest::ReadBytes(q.Path("net")), qzctest::ReadBytes(q.Path("net.out")));
       },
       {1},
       {{qz::compressor::kMsgResumeCopy, "net"}}},
      {"a read error in the middle of a copy resumes it at that block after the retry",
       [](CompressorQueueTest& t, Queue& q) {
         q.CopyFiles("mid", 20 * 1024);  // twenty blocks
         // Only the tenth read fails. With blocks of 1024 bytes, nine of the twenty have been read
         // by then.
         t.io_.Add({FaultyFileIO::kRead, "/mid", 10, 1, ERROR_VC_DISCONNECTED});
         ASSERT_EQ(S_OK, q.Copy(1, "mid"));
         t.Settle();
         ASSERT_EQ(1u, t.LoggedWithCode(qz::compressor::kMsgReadRetry).size());
         t.Step(60s);
         ASSERT_TRUE(q.sink->WaitForCompletes(1));
         EXPECT_EQ(S_OK, q.sink->Completes()[0].second);
         EXPECT_EQ(qzctest::ReadBytes(q.Path("mid")), qzctest::ReadBytes(q.Path("mid.out")));
         // Nine blocks, the failed read, then blocks 10 to 20 and the closing empty read: nothing read twice.
         EXPECT_EQ(22, t.io_.Calls(FaultyFileIO::kRead, "queue/mid"));
       },
       {1},
       {{qz::compressor::kMsgResumeCopy, "mid"}}},
      {"a write error starts a compression over and leaves no partial output while it waits",
       [](CompressorQueueTest& t, Queue& q) {
         const std::string data = qzctest::MixedBytes(20 * 1024);
         qzctest::WriteWholeFile(q.Path("log"), data);
         qzctest::WriteWholeFile(q.Path("log.gz"), "an earlier archive");
         // The path part includes the leading dot of the temporary output, so the earlier archive
         // log.gz does not match. Failing at the fifth write means that an output has been begun
         // which the job must clear away before it waits.
         t.io_.Add({FaultyFileIO::kWrite, "/.log.gz", 5, 1, ERROR_UNEXP_NET_ERR});
         ASSERT_EQ(S_OK, q.compressor->CompressFile(q.sink->Event(), 1, q.Arg(q.Path("log")), q.Arg(q.Path("log.gz"))));
         t.Settle();
         ASSERT_EQ(1u, t.LoggedWithCode(qz::compressor::kMsgWriteRetry).size());
         // The listing would show a leftover dot file too, since directory_iterator leaves out
         // only the entries for the directory itself and its parent.
         EXPECT_EQ((std::vector<std::string>{"log", "log.gz"}), qzctest::ListDir(q.dir));
         EXPECT_EQ("an earlier archive", qzctest::ReadBytes(q.Path("log.gz")));
         t.Step(60s);
         ASSERT_TRUE(q.sink->WaitForCompletes(1));
         EXPECT_EQ(S_OK, q.sink->Completes()[0].second);
         // The status of the pipeline is that of cmp, which is 0 only when the unpacked bytes
         // equal the whole source.
         EXPECT_EQ(0, qzctest::Shell("gzip -dc " + qzctest::Quote(q.Path("log.gz")) + " | cmp -s - " +
                                   qzctest::Quote(q.Path("log"))));
       },
       {1},
       {{qz::compressor::kMsgResumeCompress, "log"}}},
      {"the sixth open failure completes the job with the open error",
       [](CompressorQueueTest& t, Queue& q) {
         q.CopyFiles("down", 100);
         // With -1 the failures have no limit, so the first open and all retries fail.
         t.io_.Add({FaultyFileIO::kOpen, "/down", 1, -1, ERROR_UNEXP_NET_ERR});
         ASSERT_EQ(S_OK, q.Copy(1, "down"));
         t.Settle();
         for (int retry = 1; retry <= 5; ++retry) {
           EXPECT_TRUE(q.sink->Completes().empty()) << "completed before retry " << retry;
           // Each pass covers one retry interval of 60 seconds. The first open and five retries
           // make the six calls counted below.
           t.Step(60s);
         }
         ASSERT_TRUE(q.sink->WaitForCompletes(1));
         EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_UNEXP_NET_ERR), q.sink->Completes()[0].second);
         EXPECT_EQ(6, t.io_.Calls(FaultyFileIO::kOpen, "last/down"));
         EXPECT_EQ(5u, t.LoggedWithCode(qz::compressor::kMsgOpenRetry).size());
         // The last failure is logged under a code of its own instead of a sixth retry warning,
         // and that item names the file.
         ASSERT_EQ(1u, t.LoggedWithCode(qz::compressor::kMsgOpenFile).size());
         EXPECT_EQ(qzctest::W(q.Path("down")), t.LoggedWithCode(qz::compressor::kMsgOpenFile)[0].Param(u"Filename"));
       },
       {1},
       {{qz::compressor::kMsgResumeCopy, "down"}, {qz::compressor::kMsgResumeCopy, "down"}, {qz::compressor::kMsgResumeCopy, "down"},
        {qz::compressor::kMsgResumeCopy, "down"}, {qz::compressor::kMsgResumeCopy, "down"}}},
      {"Destroy while two jobs wait for retries: no Complete, records freed",
       [](CompressorQueueTest& t, Queue& q) {
         q.CopyFiles("x1", 100);
         q.CopyFiles("x2", 100);
         t.io_.Add({FaultyFileIO::kOpen, "/x", 1, -1, ERROR_VC_DISCONNECTED});
         ASSERT_EQ(S_OK, q.Copy(1, "x1"));
         t.Settle();
         ASSERT_EQ(S_OK, q.Copy(2, "x2"));
         // Settling after each copy brings both jobs into their wait for a retry before Destroy;
         // the two warnings counted next confirm it.
         t.Settle();
         ASSERT_EQ(2u, t.LoggedWithCode(qz::compressor::kMsgOpenRetry).size());
         // Jobs that wait for a retry get no Complete, which the empty list of expected ids
         // checks. A job that is running at Destroy gets E_FAIL instead, as the shutdown test
         // shows.
         ASSERT_EQ(S_OK, q.compressor->Destroy());
         q.compressor = nullptr;  // the records go with the object
         // Release returns the count that is left, so a reference is taken and given back just to
         // read it. 1 is q.sink itself; more would mean a record that was not freed.
         q.sink->AddRef();
         EXPECT_EQ(1u, q.sink->Release()) << "a record still holds the sink";
       },
       {},
       {}},
      {"a sink whose Complete fails: logged, and the next job runs",
       [](CompressorQueueTest& t, Queue& q) {
         qz::ComPtr<RecordingSink> failing;
         ASSERT_EQ(S_OK, RecordingSink::CreateObject(&failing));
         // The sink stores the call before it returns this error, so WaitForCompletes works on it
         // as on any other.
         failing->complete_result = E_ACCESSDENIED;
         q.CopyFiles("f1", 100);
         q.CopyFiles("f2", 100);
         ASSERT_EQ(S_OK, q.compressor->CopyFile(failing->Event(), 1, q.Arg(q.Path("f1")), q.Arg(q.Path("f1.out"))));
         ASSERT_EQ(S_OK, q.Copy(2, "f2"));
         ASSERT_TRUE(q.sink->WaitForCompletes(1));
         ASSERT_TRUE(failing->WaitForCompletes(1));
         // The sink wakes this thread from inside Complete, before the worker can log the failure
         // or delete the record. Settling gives it time to finish both.
         t.Settle();
         bool found = false;
         for (const auto& r : t.Logged()) {
           if (r.hr != E_ACCESSDENIED) continue;
           std::vector<std::u16string> steps;
           for (const auto& c : r.contexts) steps.push_back(c.description);
           // The notifying step among the contexts shows that the error came from the call to the
           // sink and not from the copy; the last context ties it to the processing of a queue
           // item.
           found = std::find(steps.begin(), steps.end(), u"Notifying client action is complete") != steps.end() &&
                   steps.back() == u"Processing item from queue";
         }
         EXPECT_TRUE(found) << "the failing Complete was not logged";
         failing->AddRef();
         EXPECT_EQ(1u, failing->Release()) << "the record was not deleted";
       },
       {2},
       {}},
  };

  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const size_t logged_before = mark_ = logger_.Items().size();
    // The directory follows from words in the scenario's name. Scenarios count calls under
    // retry/net, last/down and queue/mid, so rewording a name can change its directory and break
    // those counts.
    const std::string dir_name = std::string(s.name).find("sixth") != std::string::npos ? "last"
                                 : std::string(s.name).find("60 s") != std::string::npos ? "retry"
                                                                                          : "queue";
    Queue q = Start(dir_name);
    s.run(*this, q);
    // Only q.sink is compared: in the last scenario job 1 reports to the failing sink, which
    // leaves id 2 alone.
    EXPECT_EQ(s.completed, q.sink->CompletedIds());
    // Results are checked here only for scenarios with several jobs; a single job may be meant to
    // fail, as the one whose sixth open fails.
    for (const auto& [id, hr] : q.sink->Completes())
      if (s.completed.size() > 1) {
        EXPECT_EQ(S_OK, hr) << "job " << id;
      }
    std::vector<std::pair<DWORD, std::u16string>> expected;
    for (const auto& [code, name] : s.notices) expected.emplace_back(code, qzctest::W(q.Path(name)));
    std::vector<std::pair<DWORD, std::u16string>> notices;
    const auto items = logger_.Items();
    for (size_t i = logged_before; i < items.size(); ++i) {
      auto r = qz::testing::ReadItem(items[i].As<IQZErrorInfo>());
      // The range takes in the pause and resume codes of compressions and copies alike, and items
      // are read in log order, so a missing, surplus or misplaced notice fails the comparison.
      if (r.code >= qz::compressor::kMsgPauseCompress && r.code <= qz::compressor::kMsgResumeCopy) {
        notices.emplace_back(r.code, r.Param(u"Source"));
        EXPECT_EQ(3, r.category);
        EXPECT_EQ(u"RunThread", r.contexts.at(0).function);
      }
    }
    EXPECT_EQ(expected, notices);
    if (q.compressor) {
      EXPECT_EQ(S_OK, q.compressor->Destroy());
    }
  }
}

// ---- settings and arguments ---------------------------------------------------------------------------------

TEST(CompressorSettings, ValuesComeFromTheSubkeyAndWrongOnesKeepTheDefaults) {
  // The rows show units and refusals. BufferSize 0x40 is 64 and gives 64 * 1024 = 65536;
  // QueueCheckInterval 0x1e is 30 and gives 30000; PriorityCheckInterval 0x0a stays 10. A
  // BufferSize stored as text or as 0 leaves the default of 8192, and in the text row the other
  // values are still taken. That row's key also ends in a backslash and must lead to the same
  // subkey.
  struct Case {
    const char* values;  // registry text lines below the subkey
    const char16_t* key;
    uint64_t buffer_size;
    DWORD queue_check;
    DWORD priority_check;
    bool max_compression;
  } cases[] = {
      {"", u"SOFTWARE\\A\\B", 8192, 15000, 1000, false},
      {"\"BufferSize\"=dword:00000040\n\"QueueCheckInterval\"=dword:0000001e\n", u"SOFTWARE\\A\\B", 65536, 30000,
       1000, false},
      {"\"BufferSize\"=\"64\"\n\"PriorityCheckInterval\"=dword:0000000a\n\"MaxCompression\"=dword:00000001\n",
       u"SOFTWARE\\A\\B\\", 8192, 15000, 10, true},
      {"\"BufferSize\"=dword:00000000\n", u"SOFTWARE\\A\\B", 8192, 15000, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    HKEY root = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr);
    // Deleting B with everything below it keeps a value set by one row from standing in for one
    // the next row leaves out.
    RegDeleteTreeW(root, u"B");
    RegCloseKey(root);
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B\\QZCompressor]\n") + c.values);
    qz::ComPtr<CoQZCompressor> compressor;
    ASSERT_EQ(S_OK, CoQZCompressor::CreateObject(&compressor));
    std::u16string key = c.key;
    ASSERT_EQ(S_OK, compressor->Create(key.data()));
    EXPECT_EQ(c.buffer_size, compressor->Settings().buffer_size);
    EXPECT_EQ(c.queue_check, compressor->Settings().queue_check_interval);
    EXPECT_EQ(c.priority_check, compressor->Settings().priority_check_interval);
    EXPECT_EQ(c.max_compression, compressor->Settings().max_compression);
    EXPECT_EQ(S_OK, compressor->Destroy());
  }
}

// Create is not called first, so the argument checks must work on a compressor that has no
// settings or queue set up yet.
TEST(CompressorArguments, NullArgumentsAreNamedAndQueueNothing) {
  qz::ComPtr<CoQZCompressor> compressor;
  ASSERT_EQ(S_OK, CoQZCompressor::CreateObject(&compressor));
  qz::ComPtr<RecordingSink> sink;
  ASSERT_EQ(S_OK, RecordingSink::CreateObject(&sink));
  std::u16string src = u"/nonexistent/src", dest = u"/nonexistent/dest";
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    const char16_t* param;
    DWORD code;
  } cases[] = {
      {"CompressFile without a sink", [&] { return compressor->CompressFile(nullptr, 1, src.data(), dest.data()); },
       u"pEvent", 0xC000100D},
      {"DefragmentFile without a source", [&] { return compressor->DefragmentFile(sink->Event(), 1, nullptr); },
       u"wszSrc", 0xC000100D},
      {"CopyFileEx without a destination",
       [&] { return compressor->CopyFileEx(sink->Event(), 1, 0, src.data(), nullptr); }, u"wszDest", 0xC000100D},
      {"CompressImmediate without a destination", [&] { return compressor->CompressImmediate(src.data(), nullptr); },
       u"wszDest", 0xC000100D},
      {"CopyFileEx2 without a sink",
       [&] { return compressor->CopyFileEx2(nullptr, 0, 0, src.data(), dest.data(), 0, OPEN_EXISTING); }, u"pEvent",
       0xC000100D},
      {"ZipExtract without a count",
       [&] { return compressor->ZipExtract(src.data(), dest.data(), nullptr, nullptr); }, u"pnNumExtracted",
       0xC000100E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(FAILED(c.call()));
    // The refused call leaves its error item on the calling thread. Taking it after each call ties
    // the code and the argument name to that call; the missing count has a code different from the
    // other cases.
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.param, r.Param(u"PARAM"));
  }
  EXPECT_EQ(E_NOTIMPL, compressor->ZipAdd(src.data(), dest.data()));
  // A refusal is told by the return value alone; the sink hears nothing of it.
  EXPECT_TRUE(sink->Completes().empty());
}

TEST(CompressorRegistration, TheClassAnswersItsInterfacesAndSupportsErrorInfoForThem) {
  qz::ComPtr<CoQZCompressor> compressor;
  ASSERT_EQ(S_OK, CoQZCompressor::CreateObject(&compressor));
  for (const IID& iid : {IID_IQZCompressor, IID_IQZCompressor2, IID_IQZCompressor3}) {
    qz::ComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, compressor->QueryInterface(iid, reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(S_OK, compressor->InterfaceSupportsErrorInfo(iid));
  }
  // The event interface is implemented by the caller's sink and not by this class, so the answer
  // for it is S_FALSE.
  EXPECT_EQ(S_FALSE, compressor->InterfaceSupportsErrorInfo(IID_IQZCompressorEvent));
  EXPECT_STREQ(reinterpret_cast<const char*>(u"Transvyn Objects"),
               reinterpret_cast<const char*>(CoQZCompressor::kClassInfo.categories[0].description));
  EXPECT_EQ(CATID_TransvynObjects, CoQZCompressor::kClassInfo.categories[0].catid);
}

// ---- Destroy during a large compression ---------------------------------------------------------------------

TEST(CompressorShutdown, DestroyDuringALargeCompressionCompletesWithEFailAndLeavesNoOutput) {
  qz::testing::ScopedFakeLogger logger;
  const std::string dir = qzctest::NewDir("shutdown");
  // 50 MiB leave much work after the first progress call, so that Destroy meets a running job.
  qzctest::WriteWholeFile(dir + "/big", qzctest::MixedBytes(50u << 20));
  qz::ComPtr<CoQZCompressor> compressor;
  ASSERT_EQ(S_OK, CoQZCompressor::CreateObject(&compressor));
  std::u16string key = u"SOFTWARE\\Ventry Networks\\Shutdown";
  ASSERT_EQ(S_OK, compressor->Create(key.data()));
  qz::ComPtr<RecordingSink> sink;
  ASSERT_EQ(S_OK, RecordingSink::CreateObject(&sink));
  std::mutex mutex;
  std::condition_variable started;
  bool running = false;
  // Unlike the gate in the queue test, this hook does not hold the worker; it only tells the test
  // that the compression has begun.
  sink->on_progress = [&](LONG) {
    std::lock_guard lock(mutex);
    running = true;
    started.notify_all();
  };
  std::u16string src = qzctest::W(dir + "/big"), dest = qzctest::W(dir + "/big.gz");
  ASSERT_EQ(S_OK, compressor->CompressFile(sink->Event(), 5, src.data(), dest.data()));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(started.wait_for(lock, 60s, [&] { return running; }));
  }
  ASSERT_EQ(S_OK, compressor->Destroy());
  // There is no wait before this check: Destroy must not return until the running job has ended
  // and its Complete has been delivered.
  ASSERT_EQ(1u, sink->Completes().size());
  EXPECT_EQ(5, sink->Completes()[0].first);
  EXPECT_EQ(E_FAIL, sink->Completes()[0].second);
  EXPECT_EQ(std::vector<std::string>{"big"}, qzctest::ListDir(dir)) << "an output was left behind";
  bool shutdown_logged = false;
  for (const auto& item : logger.Items()) shutdown_logged |= qz::testing::ReadItem(item.As<IQZErrorInfo>()).code == qz::compressor::kMsgShuttingDown;
  EXPECT_TRUE(shutdown_logged);
}

}  // namespace
