// The compressor's gzip and copy jobs against the command-line tools: our level 1 and level 9 output passes
// gzip -t and gzip -dc gives the source back; gzip -1, gzip -9 and pigz output decompresses to the source; the
// outputs carry the source's time; damaged gzip input fails and leaves nothing; other input passes through;
// outputs never follow symbolic links; copies replace the destination's content in place.
#include "compressortesting.h"
#include "qzcompressorcodes.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace qzctest;

// Runs compression, decompression and copy jobs on files in a directory made for the test and
// judges each by its HRESULT and by what is then on disk. Two compressors differ only in their
// registry key, and decompression and copies go through the first. Failing calls leave a log
// record, which the tests take with TakeThreadItem to check the message code and its parameters.
// Directory listings show that no temporary file stays behind. The fault tests put their own file
// I/O in place through ScopedFileIO for as long as that object lives.
class GzipJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = NewDir("gzip");
    // Loaded before the Create calls below, which name their keys. Only the Best key has a value
    // here; the Fast key is not defined, so fast_ shows the behaviour without any setting.
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Best\QZCompressor]
      "MaxCompression"=dword:00000001
    )");
    ASSERT_EQ(S_OK, CoQZCompressor::CreateObject(&fast_));
    ASSERT_EQ(S_OK, CoQZCompressor::CreateObject(&best_));
    std::u16string fast_key = u"SOFTWARE\\Ventry Networks\\Fast", best_key = u"SOFTWARE\\Ventry Networks\\Best";
    ASSERT_EQ(S_OK, fast_->Create(fast_key.data()));
    ASSERT_EQ(S_OK, best_->Create(best_key.data()));
  }
  void TearDown() override {
    fast_->Destroy();
    best_->Destroy();
  }

  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  HRESULT Compress(CoQZCompressor* c, const std::string& src, const std::string& dest) {
    // Named, non-const strings, because data() must give a writable pointer that stays valid
    // during the call.
    std::u16string s = W(src), d = W(dest);
    return c->CompressImmediate(s.data(), d.data());
  }
  HRESULT Decompress(const std::string& src, const std::string& dest) {
    std::u16string s = W(src), d = W(dest);
    return fast_->DecompressImmediate(s.data(), d.data());
  }
  HRESULT Copy(const std::string& src, const std::string& dest) {
    std::u16string s = W(src), d = W(dest);
    return fast_->CopyImmediate(s.data(), d.data());
  }
  static bool SameTime(const std::string& a, const std::string& b) {
    const timespec ta = MTime(a), tb = MTime(b);
    return ta.tv_sec == tb.tv_sec && ta.tv_nsec == tb.tv_nsec;
  }

  qz::testing::ScopedFakeLogger logger_;
  std::string dir_;
  qz::ComPtr<CoQZCompressor> fast_, best_;
};

TEST_F(GzipJobsTest, RoundTripsWithGzipAndPigz) {
  const size_t block = 8192;
  // Nothing, one byte, exactly 8192 bytes, 24576 bytes and 20971520 bytes: the empty stream, the
  // smallest one, two exact multiples of the block and a long run.
  const size_t sizes[] = {0, 1, block, 3 * block, 20u << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string src = Path("src");
    WriteWholeFile(src, MixedBytes(size, static_cast<unsigned>(size)));
    // The nanoseconds are not zero, so an output that kept only whole seconds would fail SameTime.
    SetMTime(src, 1500000000, 123456700);

    // Ours, at level 1 and 9, read by gzip.
    for (auto [compressor, xfl] : {std::pair{fast_.Get(), 4}, std::pair{best_.Get(), 2}}) {
      // The names are the same in every round, so from the second run on each job also has to
      // replace an existing output.
      const std::string gz = Path("ours.gz");
      ASSERT_EQ(S_OK, Compress(compressor, src, gz));
      EXPECT_EQ(0, Shell("gzip -t " + Quote(gz)));
      // The shell reports the status of cmp, the last command in the pipe, so this line checks
      // content only; gzip's own verdict comes from the line above.
      EXPECT_EQ(0, Shell("gzip -dc " + Quote(gz) + " | cmp -s - " + Quote(src)));
      // Byte 8 of a gzip header is XFL: 2 marks the slowest, best compression and 4 the fastest.
      // at() throws if the output is shorter than nine bytes.
      EXPECT_EQ(xfl, static_cast<unsigned char>(ReadBytes(gz).at(8))) << "compression level in the header";
      EXPECT_TRUE(SameTime(src, gz));
      // And back through our own decompression.
      ASSERT_EQ(S_OK, Decompress(gz, Path("back")));
      // Compared inside EXPECT_TRUE so that a mismatch does not print up to 20 MiB of data.
      EXPECT_TRUE(ReadBytes(src) == ReadBytes(Path("back")));
      EXPECT_TRUE(SameTime(gz, Path("back")));
    }

    // The tools' output, read by us.
    for (const char* tool : {"gzip -1 -c", "gzip -9 -c", "pigz -c"}) {
      SCOPED_TRACE(tool);
      const std::string gz = Path("theirs.gz");
      ASSERT_EQ(0, Shell(std::string(tool) + " " + Quote(src) + " > " + Quote(gz)));
      // Set apart from the source's 1500000000, which gzip stores in its header by default. The
      // output must therefore take the time of the archive file, not the one recorded inside it.
      SetMTime(gz, 1600000000, 0);
      ASSERT_EQ(S_OK, Decompress(gz, Path("out")));
      EXPECT_TRUE(ReadBytes(src) == ReadBytes(Path("out")));
      EXPECT_TRUE(SameTime(gz, Path("out")));
    }
  }
  EXPECT_EQ((std::vector<std::string>{"back", "ours.gz", "out", "src", "theirs.gz"}), ListDir(dir_))
      << "temporary files were left behind";
}

TEST_F(GzipJobsTest, DamagedGzipFailsAndLeavesTheDestinationAsItWas) {
  const std::string data = MixedBytes(200000);
  WriteWholeFile(Path("data"), data);
  ASSERT_EQ(0, Shell("gzip -c " + Quote(Path("data")) + " > " + Quote(Path("good.gz"))));
  const std::string good = ReadBytes(Path("good.gz"));
  std::string flipped = good;
  // Inverts a single bit in the middle of the file, far from the header and the trailer.
  flipped[flipped.size() / 2] ^= 0x10;
  // A gzip trailer is eight bytes, the CRC and then the length. Cutting four bytes keeps all the
  // compressed data and the CRC and loses only the length, and even that must count as damage.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"truncated before the trailer", good.substr(0, good.size() - 4)},
      {"bit-flipped", flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(Path("bad.gz"), c.bytes);
    // Written anew in each round, so every case starts with a destination that has something to
    // lose.
    WriteWholeFile(Path("earlier"), "an earlier file");
    EXPECT_EQ(E_FAIL, Decompress(Path("bad.gz"), Path("earlier")));
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(qz::compressor::kMsgBadCompressedData, r.code);
    EXPECT_NE(u"<missing>", r.Param(u"zlib error desc"));
    EXPECT_EQ(u"Calling internal decompress function", r.contexts.back().description);
    EXPECT_EQ("an earlier file", ReadBytes(Path("earlier")));
    EXPECT_EQ((std::vector<std::string>{"bad.gz", "data", "earlier", "good.gz"}), ListDir(dir_));
  }
}

TEST_F(GzipJobsTest, InputThatIsNotGzipPassesThrough) {
  // The text does not begin with the gzip magic bytes 1f 8b.
  WriteWholeFile(Path("plain.txt"), "not compressed at all\n");
  ASSERT_EQ(S_OK, Decompress(Path("plain.txt"), Path("copy.txt")));
  EXPECT_EQ("not compressed at all\n", ReadBytes(Path("copy.txt")));
}

TEST_F(GzipJobsTest, OutputsReplaceASymbolicLinkInsteadOfWritingThroughIt) {
  WriteWholeFile(Path("src"), "payload");
  WriteWholeFile(Path("victim"), "must stay");
  for (const char* name : {"link.gz", "link.out"}) ASSERT_EQ(0, ::symlink(Path("victim").c_str(), Path(name).c_str()));
  ASSERT_EQ(S_OK, Compress(fast_.Get(), Path("src"), Path("link.gz")));
  // Were link.gz still a link, this would read the victim's text, and link.out would not hold the
  // payload.
  ASSERT_EQ(S_OK, Decompress(Path("link.gz"), Path("link.out")));
  EXPECT_EQ("must stay", ReadBytes(Path("victim")));
  EXPECT_EQ("payload", ReadBytes(Path("link.out")));
  struct stat st {};
  // lstat looks at the name itself; stat would follow a remaining link and report the victim as a
  // regular file.
  ASSERT_EQ(0, ::lstat(Path("link.out").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A copy writes in place, so it refuses a link at the destination.
  ASSERT_EQ(0, ::symlink(Path("victim").c_str(), Path("copy-link").c_str()));
  EXPECT_TRUE(FAILED(Copy(Path("src"), Path("copy-link"))));
  EXPECT_EQ("must stay", ReadBytes(Path("victim")));
}

TEST_F(GzipJobsTest, CopiesIntoAnExistingDestinationAndTakesTheSourceTime) {
  WriteWholeFile(Path("short"), "0123456789");
  SetMTime(Path("short"), 1400000000, 0);
  // Much longer than the source: the 100000 bytes must be cut to 10, or a tail of x would remain
  // after the digits.
  WriteWholeFile(Path("long"), std::string(100000, 'x'));
  ASSERT_EQ(S_OK, Copy(Path("short"), Path("long")));
  EXPECT_EQ("0123456789", ReadBytes(Path("long")));
  EXPECT_TRUE(SameTime(Path("short"), Path("long")));

  EXPECT_TRUE(FAILED(Copy(Path("short"), Path("missing"))));
  const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::compressor::kMsgOpenFile, r.code);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), r.hr);
  EXPECT_EQ(u"Opening existing destination file", r.contexts.at(0).description);
  EXPECT_FALSE(Exists(Path("missing")));

  // CopyFileEx2 takes the caller's creation disposition.
  qz::ComPtr<RecordingSink> sink;
  ASSERT_EQ(S_OK, RecordingSink::CreateObject(&sink));
  std::u16string s = W(Path("short")), d = W(Path("created"));
  EXPECT_EQ(S_OK, fast_->CopyFileEx2(sink->Event(), 1, 1, s.data(), d.data(), FILE_SHARE_READ, CREATE_NEW));
  EXPECT_EQ("0123456789", ReadBytes(Path("created")));
  // The file exists since the call above, so CREATE_NEW must now fail.
  EXPECT_TRUE(FAILED(fast_->CopyFileEx2(sink->Event(), 1, 1, s.data(), d.data(), 0, CREATE_NEW)));
  // CopyFileEx2 does its work within the call, as the content check without a wait shows, and
  // neither the success nor the failure is reported to the sink as a completion.
  EXPECT_TRUE(sink->Completes().empty());
}

TEST_F(GzipJobsTest, ImmediateJobsFailAtOnceOnANetworkError) {
  // Declared before scoped and so destroyed after it; the replacement must outlive its use.
  FaultyFileIO io;
  qz::compressor::ScopedFileIO scoped(io);
  WriteWholeFile(Path("src"), MixedBytes(50000));
  io.Add({FaultyFileIO::kRead, "/src", 3, 1, ERROR_UNEXP_NET_ERR});
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_UNEXP_NET_ERR), Compress(fast_.Get(), Path("src"), Path("src.gz")));
  EXPECT_EQ(qz::compressor::kMsgReadFile, qz::testing::TakeThreadItem().code);
  EXPECT_EQ((std::vector<std::string>{"src"}), ListDir(dir_));

  // A gzip stream whose read fails in the operating system: a read failure, not damaged data.
  ASSERT_EQ(S_OK, Compress(fast_.Get(), Path("src"), Path("src.gz")));
  io.Add({FaultyFileIO::kRead, "/src.gz", 2, 1, ERROR_VC_DISCONNECTED});
  // The system's error must come through; damaged data would give E_FAIL.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_VC_DISCONNECTED), Decompress(Path("src.gz"), Path("out")));
  EXPECT_EQ(qz::compressor::kMsgReadFile, qz::testing::TakeThreadItem().code);
  EXPECT_FALSE(Exists(Path("out")));
}

TEST_F(GzipJobsTest, AFailedCloseOfTheGzipStreamFailsTheCompression) {
  FaultyFileIO io;
  qz::compressor::ScopedFileIO scoped(io);
  WriteWholeFile(Path("src"), MixedBytes(50000));
  WriteWholeFile(Path("src.gz"), "an earlier archive");
  // The fault is aimed at a name with a leading dot, the temporary output, not the destination.
  // gzclose writes out what is still buffered and the trailer, so its failure means an incomplete
  // archive that must not replace the earlier one.
  io.Add({FaultyFileIO::kClose, "/.src.gz", 1, 1, ERROR_DISK_FULL});
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DISK_FULL), Compress(fast_.Get(), Path("src"), Path("src.gz")));
  const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::compressor::kMsgWriteFile, r.code);
  // The record names the destination the caller asked for, not the temporary file.
  EXPECT_EQ(W(Path("src.gz")), r.Param(u"Filename"));
  EXPECT_EQ("an earlier archive", ReadBytes(Path("src.gz")));
  EXPECT_EQ((std::vector<std::string>{"src", "src.gz"}), ListDir(dir_));
}

// The gzip output is opened again by its name once the stream is closed (to give it the source's time): a named
// pipe planted there meanwhile is refused at once and receives nothing.
TEST_F(GzipJobsTest, APipePlantedAtTheTemporaryOutputIsRefused) {
  class PipeAtTemporaryOutput : public qz::compressor::QZFileIO {
   public:
    ~PipeAtTemporaryOutput() override {
      if (reader >= 0) ::close(reader);
    }
    int Open(const std::string& path, int flags, mode_t mode) override {
      // Remembers the latest path opened for creation, which is the temporary output by the time
      // the stream is closed.
      if (flags & O_CREAT) temporary = path;
      return qz::compressor::QZFileIO::Open(path, flags, mode);
    }
    bool GzClose(gzFile gz) override {
      // The real close comes first, so the stream is complete before its name is given to the
      // pipe.
      const bool closed = qz::compressor::QZFileIO::GzClose(gz);
      // Held open for reading and writing, the pipe would not hold a writer that opened it.
      if (::unlink(temporary.c_str()) == 0 && ::mkfifo(temporary.c_str(), 0600) == 0)
        reader = ::open(temporary.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      return closed;
    }
    std::string temporary;
    // Stays -1 if the swap did not take place; the ASSERT_GE below then stops the test from
    // passing without a pipe.
    int reader = -1;
  } io;
  qz::compressor::ScopedFileIO scoped(io);
  WriteWholeFile(Path("src"), MixedBytes(50000));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE), Compress(fast_.Get(), Path("src"), Path("src.gz")));
  ASSERT_GE(io.reader, 0);
  EXPECT_EQ(qz::compressor::kMsgOpenFile, qz::testing::TakeThreadItem().code);
  char byte = 0;
  // This descriptor is also open for writing, so an empty pipe gives -1 at once instead of end of
  // file (0), and O_NONBLOCK keeps the read from waiting.
  EXPECT_EQ(-1, ::read(io.reader, &byte, 1));  // nothing went into the pipe
  EXPECT_EQ((std::vector<std::string>{"src"}), ListDir(dir_));
}

TEST_F(GzipJobsTest, QueuedJobsRoundTripInSlicesWithProgress) {
  WriteWholeFile(Path("big"), MixedBytes(20u << 20));
  qz::ComPtr<RecordingSink> sink;
  ASSERT_EQ(S_OK, RecordingSink::CreateObject(&sink));
  std::u16string src = W(Path("big")), gz = W(Path("big.gz")), back = W(Path("big.back"));
  ASSERT_EQ(S_OK, fast_->CompressFile(sink->Event(), 1, src.data(), gz.data()));
  // The second job reads what the first one writes, so it is queued only after the first
  // completes. The count is a running total, hence 2 below.
  ASSERT_TRUE(sink->WaitForCompletes(1));
  ASSERT_EQ(S_OK, fast_->DecompressFileEx(sink->Event(), 2, 0, gz.data(), back.data()));
  ASSERT_TRUE(sink->WaitForCompletes(2));
  EXPECT_EQ((std::vector<std::pair<LONG, HRESULT>>{{1, S_OK}, {2, S_OK}}), sink->Completes());
  EXPECT_EQ(0, Shell("gzip -t " + Quote(Path("big.gz"))));
  EXPECT_TRUE(ReadBytes(Path("big")) == ReadBytes(Path("big.back")));
  const std::vector<LONG> progress = sink->ProgressValues();
  ASSERT_FALSE(progress.empty());
  // The values of both jobs are in one list, so it may fall back between them; only the upper
  // bound and the final 100 are checked.
  EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 100);
  EXPECT_EQ(100, progress.back());
}

}  // namespace
