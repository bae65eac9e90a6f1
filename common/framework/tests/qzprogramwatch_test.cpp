// The watch of started programs: a program that fails or is killed is recorded with its arrival when it ends, one
// that exits 0 is not; a journal left by a service that ended while programs ran records each as cut once, and
// lists only what runs now.
#include "framework/qzprogramwatch.h"

#include "base/utf.h"
#include "framework/qzmessagecodes.h"
#include "kernel/process.h"
#include "kernel/wait.h"
#include "testing/files.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr CLSID kOwner = {0xDABB600D, 0x1998, 0x11D1, {0xB9, 0xE5, 0x00, 0x80, 0x5F, 0xCD, 0x96, 0x93}};

std::vector<qz::testing::ItemRecord> Records(qz::testing::ScopedFakeLogger& logger, DWORD code) {
  std::vector<qz::testing::ItemRecord> out;
  for (const auto& item : logger.Items()) {
    qz::ComPtr<IQZErrorInfo> info = item.As<IQZErrorInfo>();
    if (!info) continue;
    qz::testing::ItemRecord r = qz::testing::ReadItem(info);
    if (r.code == code) out.push_back(r);
  }
  return out;
}

// Waits (10 s at most) until the logger holds `count` records of the code.
std::vector<qz::testing::ItemRecord> WaitForRecords(qz::testing::ScopedFakeLogger& logger, DWORD code, size_t count) {
  std::vector<qz::testing::ItemRecord> records;
  qz::testing::WaitUntil([&] { return (records = Records(logger, code)).size() >= count; }, std::chrono::seconds(10));
  return records;
}

using qz::testing::ReadWholeFile;

TEST(ProgramWatch, AFailedOrKilledProgramIsRecordedWithItsArrivalAndAGoodOneIsNot) {
  qz::testing::ScopedFakeLogger logger;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::u16string arrival;
    bool kill;
    std::u16string exit_status;  // "<missing>" when a signal ended it
    std::u16string signal;
  } cases[] = {
      {"exits 0: nothing", {"/bin/sh", "-c", "exit 0"}, u"/srv/d/media/a.zip", false, u"", u""},
      {"exits 5 for an arrival", {"/bin/sh", "-c", "exit 5"}, u"/srv/d/media/b.zip", false, u"5", u"<missing>"},
      {"exits 2, no arrival", {"/bin/sh", "-c", "exit 2"}, u"", false, u"2", u"<missing>"},
      {"killed by SIGTERM", {"/bin/sleep", "30"}, u"/srv/d/media/c.zip", true, u"<missing>", u"15 (SIGTERM)"},
  };
  size_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD pid = 0;
    HANDLE process = qz::SpawnProcess(c.argv, &pid);
    ASSERT_NE(nullptr, process);
    {
      qz::ProgramArrival arrival(c.arrival);
      qz::WatchProgram(kOwner, process, qz::ToUtf16(c.argv[0]));
    }
    if (c.kill) kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 10000));
    CloseHandle(process);
    if (!c.exit_status.empty()) ++failures;
    // A good end is not recorded: the next failure's record comes first, or none at all.
    const auto records = WaitForRecords(logger, qz::kMsgProgramFailed, failures);
    ASSERT_EQ(failures, records.size());
    if (c.exit_status.empty()) continue;
    const qz::testing::ItemRecord& r = records.back();
    EXPECT_EQ(3, r.category);
    EXPECT_EQ(qz::ToUtf16(c.argv[0]), r.Param(u"Program"));
    EXPECT_EQ(c.exit_status, r.Param(u"ExitStatus"));
    EXPECT_EQ(c.signal, r.Param(u"Signal"));
    EXPECT_EQ(qz::ToUtf16(std::to_string(pid)), r.Param(u"ProcessId"));
    EXPECT_EQ(c.arrival.empty() ? u"<missing>" : c.arrival, r.Param(u"Arrival"));
  }
  // The arrival went with its scope: a program started afterwards belongs to none.
  HANDLE later = qz::SpawnProcess({"/bin/sh", "-c", "exit 9"});
  ASSERT_NE(nullptr, later);
  qz::WatchProgram(kOwner, later, u"/bin/sh");
  const auto records = WaitForRecords(logger, qz::kMsgProgramFailed, failures + 1);
  ASSERT_EQ(failures + 1, records.size());
  EXPECT_EQ(u"<missing>", records.back().Param(u"Arrival"));
  CloseHandle(later);
}

// The start time of the process (field 22 of /proc/<pid>/stat), as the test reads it.
std::string StartTime(DWORD pid) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 22; ++index) fields >> field;
  return field;
}

// The first argument the process runs with now.
std::string FirstArgument(DWORD pid) {
  const std::string cmdline = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.substr(0, cmdline.find('\0'));
}

// A service killed while programs ran (one of them ended before it died) left its journal: at the next start the
// ones still listed are recorded as cut, once, and the journal lists only what runs from then on. One that a
// service ending off its unit left running is recorded as running on, not as cut, whatever it runs now: a script
// still in its shell, or one that exec'd another program. A process that took a listed process id over later
// is not taken for the one listed, and neither is a line of an earlier release, which has no start time.
TEST(ProgramWatch, AJournalLeftByAServiceThatEndedRecordsWhatItCut) {
  qz::testing::ScopedFakeLogger logger;
  const std::string journal = qz::testing::SandboxDir() + "/watch/programs";
  std::filesystem::create_directories(qz::testing::SandboxDir() + "/watch");
  struct Left {
    const char* what;
    std::vector<std::string> argv;
    std::string program;  // as the journal names it
    bool earlier_start;   // listed with a start time before the process's: another process had its id
    bool ran_on;
  } left[] = {
      {"a script still in its shell", {"/bin/sh", "-c", "/bin/sleep 30; :"}, "/srv/d/scripts/late.sh", false, true},
      {"a script that exec'd its program", {"/bin/sh", "-c", "exec /bin/sleep 30"}, "/bin/sh", false, true},
      {"a process id another process took over", {"/bin/sleep", "30"}, "/bin/sleep", true, false},
  };
  std::vector<HANDLE> running;
  std::vector<DWORD> pids;
  std::ostringstream text;
  text << "S\t1\t4242\t0\t/usr/bin/unzip\tD:\\\\media\\\\done.zip\n"
       << "S\t2\t4243\t17\t/usr/bin/unzip\t/srv/d/media/tab\\there.zip\n"
       << "E\t1\n"
       << "S\t3\t4244\t0\t/bin/true\t\n"
       << "E\t3\n";
  for (size_t i = 0; i < std::size(left); ++i) {
    DWORD pid = 0;
    running.push_back(qz::SpawnProcess(left[i].argv, &pid));
    ASSERT_NE(nullptr, running.back());
    pids.push_back(pid);
    std::string started = StartTime(pid);
    if (left[i].earlier_start) started = std::to_string(std::stoull(started) - 1);
    text << "S\t" << 4 + i << "\t" << pid << "\t" << started << "\t" << left[i].program << "\t/srv/d/media/" << i
         << ".zip\n";
  }
  // The one that exec'd runs its program by now: its first argument is no longer the shell.
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return FirstArgument(pids[1]) == "/bin/sleep"; }));
  // A line of an earlier release (no start time) for a process that runs.
  text << "S\t7\t" << pids[2] << "\t/bin/sleep\t\n";
  {
    std::ofstream out(journal);
    out << text.str();
  }
  CQZMethodContext ctx(kOwner, u"Start");
  qz::KeepProgramJournal(ctx, journal);
  const auto cut = Records(logger, qz::kMsgProgramCut);
  const auto ran_on = Records(logger, qz::kMsgProgramRanOn);
  ASSERT_EQ(3u, cut.size());
  EXPECT_EQ(u"/usr/bin/unzip", cut[0].Param(u"Program"));
  EXPECT_EQ(u"4243", cut[0].Param(u"ProcessId"));
  EXPECT_EQ(u"/srv/d/media/tab\there.zip", cut[0].Param(u"Arrival"));
  EXPECT_EQ(qz::ToUtf16(std::to_string(pids[2])), cut[1].Param(u"ProcessId")) << "another process under the id";
  EXPECT_EQ(u"/srv/d/media/2.zip", cut[1].Param(u"Arrival"));
  EXPECT_EQ(qz::ToUtf16(std::to_string(pids[2])), cut[2].Param(u"ProcessId")) << "a line without a start time";
  ASSERT_EQ(2u, ran_on.size());
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(left[i].what);
    EXPECT_EQ(u"Started program ran on after the end of the service", ran_on[i].contexts.at(0).description);
    EXPECT_EQ(qz::ToUtf16(left[i].program), ran_on[i].Param(u"Program"));
    EXPECT_EQ(qz::ToUtf16(std::to_string(pids[i])), ran_on[i].Param(u"ProcessId"));
    EXPECT_EQ(qz::ToUtf16("/srv/d/media/" + std::to_string(i) + ".zip"), ran_on[i].Param(u"Arrival"));
  }
  EXPECT_EQ("", ReadWholeFile(journal));
  for (size_t i = 0; i < running.size(); ++i) {
    // The script's own program first, which would otherwise outlive the test (and hold its output open).
    std::istringstream children(
        ReadWholeFile("/proc/" + std::to_string(pids[i]) + "/task/" + std::to_string(pids[i]) + "/children"));
    for (pid_t child; children >> child;) kill(child, SIGKILL);
    kill(static_cast<pid_t>(pids[i]), SIGKILL);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(running[i], 10000));
    CloseHandle(running[i]);
  }

  // Taken up again in the same process: nothing is recorded twice.
  qz::KeepProgramJournal(ctx, journal);
  EXPECT_EQ(3u, Records(logger, qz::kMsgProgramCut).size());
  EXPECT_EQ(2u, Records(logger, qz::kMsgProgramRanOn).size());

  // A program runs: listed with its start time while it runs, gone when it has ended.
  DWORD pid = 0;
  HANDLE process = qz::SpawnProcess({"/bin/sleep", "30"}, &pid);
  ASSERT_NE(nullptr, process);
  {
    qz::ProgramArrival arrival(u"/srv/d/media/now.zip");
    qz::WatchProgram(kOwner, process, u"/bin/sleep");
  }
  EXPECT_EQ("S\t1\t" + std::to_string(pid) + "\t" + StartTime(pid) + "\t/bin/sleep\t/srv/d/media/now.zip\n",
            ReadWholeFile(journal));
  kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 10000));
  CloseHandle(process);
  ASSERT_EQ(1u, WaitForRecords(logger, qz::kMsgProgramFailed, 1).size());
  qz::testing::WaitUntil([&] { return ReadWholeFile(journal).empty(); }, std::chrono::seconds(10));
  EXPECT_EQ("", ReadWholeFile(journal));

  // While one program runs for long, the journal still keeps to what runs: the lines of the many that came
  // and went beside it do not pile up, and the long one stays listed.
  DWORD long_pid = 0;
  HANDLE long_one = qz::SpawnProcess({"/bin/sleep", "30"}, &long_pid);
  ASSERT_NE(nullptr, long_one);
  qz::WatchProgram(kOwner, long_one, u"/bin/sleep");
  for (int i = 0; i < 150; ++i) {
    HANDLE quick = qz::SpawnProcess({"/bin/true"});
    ASSERT_NE(nullptr, quick);
    qz::WatchProgram(kOwner, quick, u"/bin/true");
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(quick, 10000));
    CloseHandle(quick);
  }
  auto lines = [&] {
    const std::string text = ReadWholeFile(journal);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return lines() <= 2 + 64 + 2; }, std::chrono::seconds(10))) << lines();
  EXPECT_NE(std::string::npos, ReadWholeFile(journal).find("\t" + std::to_string(long_pid) + "\t" +
                                                           StartTime(long_pid) + "\t/bin/sleep\t"));
  kill(static_cast<pid_t>(long_pid), SIGKILL);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(long_one, 10000));
  CloseHandle(long_one);
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return ReadWholeFile(journal).empty(); }, std::chrono::seconds(10)));
}

// The journal's directory is the service's account's alone. A member of the site group who put a directory of its
// own at the journal's place, with a journal listing a program of its choosing, gets nothing of it into the
// service's records: the directory is refused (and named), the planted journal is neither read nor written.
TEST(ProgramWatch, AJournalAnotherAccountPlantedIsNeverRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files as another account";
  constexpr uid_t kMember = 47403;
  qz::testing::ScopedFakeLogger logger;
  const std::string dir = qz::testing::SandboxDir() + "/catchbay";
  const std::string journal = dir + "/programs";
  const std::string planted = "S\t1\t4242\t/usr/bin/forged\tD:\\\\media\\\\forged.zip\n";
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(journal);
    out << planted;
  }
  ASSERT_EQ(0, chown(journal.c_str(), kMember, kMember));
  ASSERT_EQ(0, chown(dir.c_str(), kMember, kMember));
  ASSERT_EQ(0, chmod(dir.c_str(), 0770));
  CQZMethodContext ctx(kOwner, u"Start");
  qz::KeepProgramJournal(ctx, journal);
  EXPECT_TRUE(Records(logger, qz::kMsgProgramCut).empty()) << "the planted line was read as the service's";
  const auto refused = Records(logger, qz::kMsgProgramJournal);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(qz::ToUtf16(journal), refused[0].Param(u"Filename"));
  EXPECT_EQ(planted, ReadWholeFile(journal)) << "the planted journal is left as it was, for the operator to see";
}

}  // namespace
