// The housekeeper on the virtual clock: statistics lines and log items at the end of each interval (the file
// checked with Python's csv module), the default and zero intervals, appending across restarts, a statistics
// path that is a symbolic link, status reports and registration.
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/marshal.h"
#include "testing/fakelogger.h"
#include "testing/fakeservicemanager.h"
#include "framework/iqzservicemanagerimpl.h"
#include "idl/qzcommon.h"
#include "testing/files.h"
#include "testing/itemreader.h"
#include "kernel/kernel.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "testing/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern "C" HRESULT DllRegisterServer();  // QZHousekeeper's, which the test program links

namespace {

using namespace std::chrono_literals;
using qz::testing::ItemRecord;

constexpr DWORD kMsgMemoryStatistics = 0x00001049;
constexpr const char16_t* kKey = u"SOFTWARE\\Ventry Networks\\Test\\Housekeeper";
// The virtual clock starts at 2026-07-14 09:30:00 UTC (11:30 in Berlin, summer time).
constexpr int64_t kStart = 1784021400;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kEpochTicks = 116444736000000000;

using qz::testing::ReadWholeFile;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadWholeFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the csv check on the file with the moments its data rows must carry; true when it passes.
bool CsvCheckPasses(const std::string& path, const std::vector<int64_t>& moments) {
  std::vector<std::string> argv = {"python3", QZHOUSEKEEPER_CHECK_SCRIPT, path};
  for (int64_t m : moments) argv.push_back(std::to_string(m));
  HANDLE process = qz::SpawnProcess(argv);
  if (!process) return false;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code == 0;
}

class HousekeeperTest : public ::testing::Test {
 protected:
  HousekeeperTest() {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }

  void SetUp() override {
    ASSERT_EQ(S_OK, qz::testing::FakeServiceManager::CreateObject(&manager_));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZHousekeeper, &service_, CLSCTX_INPROC_SERVER));
  }

  void TearDown() override {
    tagQZServiceStatusCode status = SSC_Invalid_e;
    service_->QueryStatus(&status);
    if (status == SSC_Running_e || status == SSC_Suspended_e) {
      EXPECT_EQ(S_OK, service_->Stop());
    }
    service_->QueryStatus(&status);
    if (status == SSC_Created_e || status == SSC_Stopped_e) {
      EXPECT_EQ(S_OK, service_->Destroy());
    }
  }

  // Writes the settings; a missing optional leaves that value out.
  void Configure(std::optional<DWORD> minutes, std::optional<std::string> file) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (minutes) {
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"MemStatInterval", 0, REG_DWORD,
                                              reinterpret_cast<const BYTE*>(&*minutes), sizeof(DWORD)));
    }
    if (file) {
      std::u16string path(file->begin(), file->end());
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"MemStatFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                              static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))));
    }
    RegCloseKey(key);
  }

  void Start() {
    tagQZServiceStatusCode status = SSC_Invalid_e;
    service_->QueryStatus(&status);
    if (status != SSC_Stopped_e) {
      ASSERT_EQ(S_OK, service_->Create(manager_.Get(), kKey));
    }
    ASSERT_EQ(S_OK, service_->Start());
    Settle();
  }

  // Waits until the worker waits for its next tick.
  void Settle() { ASSERT_TRUE(clock_.WaitForTimedWaiters(1)) << "the worker did not come back to its wait"; }

  // Lets n ticks of 15 seconds pass, one at a time.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(15s);
      Settle();
    }
  }

  std::vector<ItemRecord> StatisticsItems() {
    std::vector<ItemRecord> found;
    for (const auto& item : logger_.Items()) {
      ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
      if (r.code == kMsgMemoryStatistics) found.push_back(r);
    }
    return found;
  }

  std::string Sandbox(const char* name) { return qz::testing::SandboxDir() + "/" + name; }

  qz::VirtualClock clock_{qz::TicksToFileTime((kStart * kTicksPerSecond) + kEpochTicks)};
  qz::ScopedTimeSource source_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<qz::testing::FakeServiceManager> manager_;
  qz::ComPtr<IQZService> service_;
};

TEST_F(HousekeeperTest, WritesALineAndALogItemAtTheEndOfEveryInterval) {
  const std::string file = Sandbox("memstats.csv");
  Configure(1, file);
  Start();
  Ticks(3);
  EXPECT_EQ(std::vector<std::string>{"Datetime,Pagefile,Avg Pagefile,Peak Pagefile"}, Lines(file));
  EXPECT_TRUE(StatisticsItems().empty());
  Ticks(1);
  Ticks(4);
  EXPECT_TRUE(CsvCheckPasses(file, {kStart + 60, kStart + 120}));

  // The log items carry the same figures in kilobytes.
  const std::vector<std::string> lines = Lines(file);
  const std::vector<ItemRecord> items = StatisticsItems();
  ASSERT_EQ(3u, lines.size());
  ASSERT_EQ(2u, items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(lines[i + 1]);
    std::vector<uint64_t> bytes;
    std::istringstream fields(lines[i + 1].substr(lines[i + 1].find(',') + 1));
    for (std::string field; std::getline(fields, field, ',');) bytes.push_back(std::stoull(field));
    ASSERT_EQ(3u, bytes.size());
    EXPECT_EQ(3, items[i].category);
    EXPECT_EQ(S_OK, items[i].hr);
    EXPECT_EQ(u"Memory Statistics", items[i].contexts.at(0).description);
    EXPECT_EQ(std::to_string(bytes[0] >> 10), qz::ToUtf8(items[i].Param(u"Current Pagefile")));
    EXPECT_EQ(std::to_string(bytes[1] >> 10), qz::ToUtf8(items[i].Param(u"Average Pagefile")));
    EXPECT_EQ(std::to_string(bytes[2] >> 10), qz::ToUtf8(items[i].Param(u"Peak Pagefile")));
  }
}

TEST_F(HousekeeperTest, WithoutSettingsAnIntervalIsFifteenMinutesAndNothingIsWritten) {
  Start();  // the key does not even exist
  Ticks(30);
  ASSERT_EQ(S_OK, service_->Suspend(0));  // suspended, the statistics go on
  Ticks(29);
  EXPECT_TRUE(StatisticsItems().empty());
  Ticks(1);
  EXPECT_EQ(1u, StatisticsItems().size());
  ASSERT_EQ(S_OK, service_->Resume());
  ASSERT_EQ(S_OK, service_->Stop());
  EXPECT_EQ((std::vector<LONG>{SSC_Starting_e, SSC_Running_e, SSC_Stopped_e}), manager_->Reports());
}

TEST_F(HousekeeperTest, AnIntervalOfZeroOnlySamples) {
  const std::string file = Sandbox("memstats.csv");
  Configure(0, file);
  Start();
  Ticks(12);  // each tick brings the worker back to its wait
  EXPECT_TRUE(StatisticsItems().empty());
  EXPECT_EQ(std::vector<std::string>{"Datetime,Pagefile,Avg Pagefile,Peak Pagefile"}, Lines(file));
}

TEST_F(HousekeeperTest, TheFileIsAppendedToAcrossStartsAndRestarts) {
  const std::string file = Sandbox("memstats.csv");
  std::ofstream(file) << "Datetime,Pagefile,Avg Pagefile,Peak Pagefile\n01/01/2026 00:00:00,1,1,1\n";
  Configure(1, file);
  Start();
  Ticks(4);
  ASSERT_EQ(S_OK, service_->Stop());
  clock_.Advance(10s);
  Start();
  Ticks(4);
  // The earlier content stays, the header is not repeated, and the second run writes on.
  EXPECT_TRUE(CsvCheckPasses(file, {1767222000, kStart + 60, kStart + 130}));
}

TEST_F(HousekeeperTest, AStatisticsPathThatIsASymbolicLinkIsNotWritten) {
  const std::string target = Sandbox("elsewhere.txt");
  const std::string link = Sandbox("memstats.csv");
  std::ofstream(target) << "not a statistics file\n";
  std::filesystem::create_symlink(target, link);
  Configure(1, link);
  Start();
  Ticks(4);
  EXPECT_EQ("not a statistics file\n", ReadWholeFile(target));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(1u, StatisticsItems().size()) << "the statistics go on without the file";
}

// A statistics path reached through a linked directory, or a named pipe at its name with a reader waiting on
// it: nothing is made or written there, and the statistics go on without the file.
TEST_F(HousekeeperTest, AStatisticsPathThroughALinkOrAtAPipeIsNotWritten) {
  const std::string real = Sandbox("real-dir"), linked = Sandbox("linked-dir"), pipe = Sandbox("memstats.pipe");
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, linked);
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  const int reader = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct Row {
    const char* what;
    std::string path;
  } rows[] = {{"a linked directory on the way", linked + "/memstats.csv"}, {"a named pipe", pipe}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t before = StatisticsItems().size();
    Configure(1, row.path);
    Start();
    Ticks(4);
    ASSERT_EQ(S_OK, service_->Stop());
    EXPECT_EQ(before + 1, StatisticsItems().size());
  }
  EXPECT_TRUE(std::filesystem::is_empty(real));
  char byte = 0;
  EXPECT_EQ(-1, read(reader, &byte, 1));
  close(reader);
}

TEST_F(HousekeeperTest, RegistrationAndInterfaces) {
  ASSERT_EQ(S_OK, DllRegisterServer());
  for (const char16_t* progid : {u"QZCommon.QZHousekeeper", u"QZCommon.QZHousekeeper.1"}) {
    CLSID clsid{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(progid, &clsid));
    EXPECT_EQ(CLSID_QZHousekeeper, clsid);
  }
  EXPECT_TRUE(service_.As<IQZHousekeeper>());
  EXPECT_TRUE(service_.As<IMarshal>());
  qz::ComPtr<ISupportErrorInfo> support = service_.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZHousekeeper));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZService));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
}

}  // namespace
