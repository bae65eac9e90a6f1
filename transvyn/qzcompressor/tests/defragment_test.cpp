// Defragmentation: the best-fit algorithm as one table on a simulated volume (rounding, the later of equal
// runs, a run across chunks, the run at the end of the volume, no fit, contiguous files, paths, failures), the
// zone-end cache per volume; on real volumes a contiguous file gives S_FALSE, a file system other than ext4
// answers ERROR_NOT_SUPPORTED, and on a scratch ext4 image (where one can be loop-mounted) a fragmented file
// is moved into one extent with its content unchanged.
#include "compressortesting.h"
#include "qzcompressorcodes.h"
#include "qzlinuxvolume.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "transvyn/testing/simulatedvolume.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <optional>

namespace {

using namespace qzctest;
using qz::testing::SimulatedVolume;

// Checks defragmentation on two levels. Simulated volumes go straight to DefragmentOnVolume, and
// their record of opens, bitmap requests and moves shows which steps were taken and where the
// search stopped. Real files go through a created compressor, with extents read back by
// ReadExtentRuns, and those tests skip themselves where the file system they need is absent. The
// opening test fixes the rounding on which the expected moves rest: 40 rounds down to 32 and
// becomes 48, while an exact 48 still grows to 64.
TEST(Defragment, ClustersAreRoundedDownToSixteenPlusSixteen) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 16}, {32, 48}, {33, 48}, {40, 48}, {47, 48}, {48, 64}};
  for (auto [total, needed] : cases) EXPECT_EQ(needed, qz::compressor::ClustersNeeded(total)) << total;
}

TEST(Defragment, BestFitOnASimulatedVolume) {
  constexpr HRESULT kGenFailure = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  // The runs do not touch, as 500 + 10 is not 600, so the file counts as fragmented.
  const std::vector<std::pair<int64_t, uint64_t>> kForty = {{500, 10}, {600, 20}, {700, 10}};  // 40 clusters
  // A bitmap chunk covers 32768 clusters here, so after a request at 100 the next one starts at
  // 32868. In the second row the run from 32700 to 32899 ends in the second chunk and is taken;
  // the exact fit at 66000 lies in a third chunk that is not requested, so the best fit is the
  // best among the chunks read. In the row without room, the run of 40 would hold the file but not
  // the rounded 48.
  struct Case {
    const char* name;
    uint64_t clusters, zone_end;
    std::vector<std::pair<uint64_t, uint64_t>> free;  // (start, count); everything else is in use
    std::vector<std::pair<int64_t, uint64_t>> file;
    bool absolute;
    HRESULT hr;
    // Target and length of each move asked for, refused ones included: the refused move is still
    // listed as {200, 48}.
    std::vector<std::pair<uint64_t, uint64_t>> moves;
    // Where each bitmap request began. The first begins at the zone end, which keeps the reserved
    // clusters out of the search; an empty list means that free space was not looked for.
    std::vector<uint64_t> bitmap_starts;
    std::function<void(SimulatedVolume&)> setup;
  } cases[] = {
      {"40 clusters need 48; the later of two 48-cluster runs wins", 1000, 100,
       {{200, 50}, {300, 48}, {400, 48}}, kForty, true, S_OK, {{400, 48}}, {100}, {}},
      {"a run crossing chunks is chosen where it ends, and the scan stops there", 70000, 100,
       {{32700, 200}, {66000, 48}}, kForty, true, S_OK, {{32700, 48}}, {100, 32868}, {}},
      {"the run open at the end of the volume", 40000, 100, {{39000, 1000}}, kForty, true, S_OK, {{39000, 48}},
       {100, 32868}, {}},
      {"runs inside the reserved zone are never used", 1000, 500, {{100, 200}, {800, 48}}, kForty, true, S_OK,
       {{800, 48}}, {500}, {}},
      {"no run large enough", 1000, 100, {{200, 47}, {300, 40}}, kForty, true, E_FAIL, {}, {100}, {}},
      {"a contiguous file asks nothing more", 1000, 100, {{200, 100}}, {{300, 10}, {310, 10}, {320, 5}}, true,
       S_FALSE, {}, {}, {}},
      {"a hole does not break contiguity", 1000, 100, {{200, 100}}, {{300, 10}, {qz::compressor::kNoLcn, 5}, {315, 5}},
       true, S_FALSE, {}, {}, {}},
      {"a path that cannot name its volume", 1000, 100, {{200, 100}}, kForty, false, E_INVALIDARG, {}, {}, {}},
      {"a failed extent request returns its own status", 1000, 100, {{200, 100}}, kForty, true, kGenFailure, {}, {},
       [&](SimulatedVolume& v) { v.fail_extents = kGenFailure; }},
      {"a failed bitmap request returns its own status", 1000, 100, {{200, 100}}, kForty, true, kGenFailure, {},
       {100}, [&](SimulatedVolume& v) { v.fail_bitmap = kGenFailure; }},
      {"a refused move returns its own status", 1000, 100, {{200, 100}}, kForty, true, kGenFailure, {{200, 48}},
       {100}, [&](SimulatedVolume& v) { v.fail_move = kGenFailure; }},
  };
  uint64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedVolume volume(c.clusters, c.zone_end, ++id);
    // The whole volume is marked as used first and the free runs are cut out afterwards; the other
    // order would wipe them out.
    volume.Use(0, c.clusters);
    for (auto [start, count] : c.free) volume.Use(start, count, false);
    volume.PlaceFile(c.file);
    if (c.setup) c.setup(volume);
    // A new cache for each case, so that a zone end kept from an earlier volume cannot decide the
    // result.
    qz::compressor::QZZoneEndCache cache;
    EXPECT_EQ(c.hr, qz::compressor::DefragmentOnVolume(volume, c.absolute, cache));
    EXPECT_EQ(c.moves, volume.moves);
    EXPECT_EQ(c.bitmap_starts, volume.bitmap_starts);
    EXPECT_EQ(c.bitmap_starts.empty() ? 0 : 1, volume.volume_opens) << "the volume is opened only to look for room";
    if (c.hr == S_OK) {
      ASSERT_EQ(1u, volume.FileExtents().size());
      // The move asks for 48 clusters, but the file still has its own 40.
      EXPECT_EQ(40u, volume.FileExtents()[0].second);
    }
  }
}

TEST(Defragment, TheZoneEndIsReadOncePerVolume) {
  qz::compressor::QZZoneEndCache cache;
  auto run = [&](uint64_t id, uint64_t zone_end) {
    SimulatedVolume volume(20000, zone_end, id);
    volume.Use(0, 20000);
    // Both free runs can take the 48 clusters needed, so the target tells which zone end was used:
    // with 100 the smaller run at 300 wins, with 5000 only the one at 9000 is left.
    volume.Use(300, 100, false);
    volume.Use(9000, 200, false);
    volume.PlaceFile({{1000, 10}, {2000, 30}});
    EXPECT_EQ(S_OK, qz::compressor::DefragmentOnVolume(volume, true, cache));
    return std::pair{volume.zone_reads, volume.moves.at(0).first};
  };
  EXPECT_EQ((std::pair<int, uint64_t>{1, 300}), run(1, 100));
  EXPECT_EQ((std::pair<int, uint64_t>{1, 9000}), run(2, 5000)) << "another volume used the first one's zone end";
  // A new volume object with the first id reads no zone end, so the cache goes by id and not by
  // object, and the entry for volume 2 has not displaced that of volume 1.
  EXPECT_EQ((std::pair<int, uint64_t>{0, 300}), run(1, 100));
}

// ---- real volumes -------------------------------------------------------------------------------------------

class RealVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, CoQZCompressor::CreateObject(&compressor_));
    std::u16string key = u"SOFTWARE\\Ventry Networks\\Defragment";
    ASSERT_EQ(S_OK, compressor_->Create(key.data()));
  }
  void TearDown() override { compressor_->Destroy(); }

  HRESULT Defragment(const std::string& path) {
    std::u16string p = W(path);
    return compressor_->DefragmentImmediate(p.data());
  }
  static std::optional<long> FileSystemOf(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return std::nullopt;
    return static_cast<long>(fs.f_type);
  }
  static size_t ExtentsOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    qz::compressor::QZRetrievalPointers runs;
    const HRESULT hr = qz::compressor::ReadExtentRuns(fd, static_cast<uint64_t>(st.st_blksize), &runs);
    ::close(fd);
    // A failed reading counts as 0 extents, which cannot pass for a contiguous file: the ext4 test
    // skips below 2 and later expects exactly 1.
    return SUCCEEDED(hr) ? runs.runs.size() : 0;
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<CoQZCompressor> compressor_;
};

TEST_F(RealVolumeTest, AContiguousFileGivesSFalse) {
  const std::string dir = NewDir("defrag");
  const auto fs = FileSystemOf(dir);
  if (!fs || (*fs != EXT4_SUPER_MAGIC && *fs != XFS_SUPER_MAGIC && *fs != BTRFS_SUPER_MAGIC))
    GTEST_SKIP() << "the sandbox is not on a file system that reports extents";
  WriteWholeFile(dir + "/one", MixedBytes(100000));
  EXPECT_EQ(S_FALSE, Defragment(dir + "/one"));
  // A name with ".." is refused, as every name a job of the compressor opens.
  EXPECT_EQ(E_ACCESSDENIED, Defragment(dir + "/../defrag/one"));
}

TEST_F(RealVolumeTest, AnotherFileSystemAnswersNotSupportedAndNothingChanges) {
  const std::string dir = "/dev/shm";
  const auto fs = FileSystemOf(dir);
  if (!fs || *fs != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
  // mkstemp writes the unique name over the X's, so this has to be an array that can be changed.
  char name[] = "/dev/shm/qzdefrag-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string path = name;
  WriteWholeFile(path, "on a memory file system");
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), Defragment(path));
  // The immediate call leaves its error item on this thread; the queued job further down reports
  // its failure through the sink.
  const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::compressor::kMsgDefragment, r.code);
  EXPECT_EQ(3, r.category);
  EXPECT_EQ(W(path), r.Param(u"Filename"));
  EXPECT_EQ(u"Defragmenting file after arrival", r.contexts.at(0).description);

  // Queued, the job completes with the same failure.
  qz::ComPtr<RecordingSink> sink;
  ASSERT_EQ(S_OK, RecordingSink::CreateObject(&sink));
  std::u16string p = W(path);
  ASSERT_EQ(S_OK, compressor_->DefragmentFileEx(sink->Event(), 9, 0, p.data()));
  ASSERT_TRUE(sink->WaitForCompletes(1));
  EXPECT_EQ((std::vector<std::pair<LONG, HRESULT>>{{9, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)}}), sink->Completes());
  EXPECT_EQ("on a memory file system", ReadBytes(path));
  ::unlink(path.c_str());
}

TEST_F(RealVolumeTest, AFragmentedFileOnExt4IsMovedIntoOneExtent) {
  const std::string dir = NewDir("ext4");
  const std::string image = dir + "/scratch.img", mount_point = dir + "/mnt";
  std::filesystem::create_directories(mount_point);
  if (Shell("truncate -s 64M " + Quote(image) + " && mkfs.ext4 -q -F " + Quote(image) + " > /dev/null 2>&1") != 0 ||
      Shell("mount -o loop " + Quote(image) + " " + Quote(mount_point) + " > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no scratch ext4 image can be loop-mounted here (needs root and loop devices); the move on "
                    "ext4 is not tested";
  }
  // Its destructor unmounts on each way out of the test, a failed ASSERT or a skip included, as
  // both return. It is declared only after the mount has succeeded.
  struct Unmount {
    std::string at;
    ~Unmount() { Shell("umount " + Quote(at)); }
  } unmount{mount_point};

  // Two files written a block at a time by turns, each block synced, come out interleaved.
  const std::string a = mount_point + "/arrived.bin", b = mount_point + "/other.bin";
  const std::string data = MixedBytes(64 * 4096, 3);
  {
    const int fa = ::open(a.c_str(), O_WRONLY | O_CREAT, 0644), fb = ::open(b.c_str(), O_WRONLY | O_CREAT, 0644);
    for (size_t i = 0; i < 64; ++i) {
      // ext4 puts off choosing blocks until data is written out. Without the fsync after each
      // write, both files could get their blocks in long runs and there would be nothing to
      // defragment.
      ASSERT_EQ(4096, ::pwrite(fa, data.data() + i * 4096, 4096, static_cast<off_t>(i * 4096)));
      ::fsync(fa);
      ASSERT_EQ(4096, ::pwrite(fb, data.data(), 4096, static_cast<off_t>(i * 4096)));
      ::fsync(fb);
    }
    ::close(fa);
    ::close(fb);
  }
  // Where blocks go is the file system's choice, so the fragmentation is measured before the test
  // relies on it.
  if (ExtentsOf(a) < 2) GTEST_SKIP() << "the scratch file system did not fragment the file";

  EXPECT_EQ(S_OK, Defragment(a));
  EXPECT_EQ(1u, ExtentsOf(a));
  // Comparing inside EXPECT_TRUE keeps a failure from printing both copies of the 262144 bytes.
  EXPECT_TRUE(data == ReadBytes(a));
  // A second pass must recognise its own result as contiguous and leave it alone.
  EXPECT_EQ(S_FALSE, Defragment(a));
  // lost+found comes from mkfs.ext4; the other two names are the files written above.
  EXPECT_EQ((std::vector<std::string>{"arrived.bin", "lost+found", "other.bin"}), ListDir(mount_point))
      << "the donor was left behind";
}

}  // namespace
