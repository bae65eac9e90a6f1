// The compressor's zip calls against the tools: ZipCreate output passes unzip -t and zipinfo, and Python's
// zipfile reads method deflate, DOS date 0x0020 and time 0 and the names as given (UTF-8, flagged when not
// ASCII); archives made by zip extract flat under their last components with times from the DOS date read as
// local time; a CRC-damaged entry fails at "Closing current file in zip" and leaves no file; hostile names stay
// inside the target directory; directory entries fail; failures leave no archive.
#include "base/paths.h"
#include "compressortesting.h"
#include "qzcompressorcodes.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace {

using namespace qzctest;

struct Entry {
  std::string name;
  int method = 0;
  unsigned date = 0, time = 0;
  bool utf8 = false;
  long long local_epoch = -1;
};

std::vector<Entry> ReadEntries(const std::string& archive) {
  std::vector<Entry> entries;
  std::istringstream lines(Capture("python3 " + Quote(QZCOMPRESSOR_ZIP_TOOL) + " info " + Quote(archive)));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Entry e;
    std::getline(fields, e.name, '\t');
    int utf8 = 0;
    fields >> e.method >> e.date >> e.time >> utf8 >> e.local_epoch;
    e.utf8 = utf8 != 0;
    entries.push_back(e);
  }
  return entries;
}

void MakeArchive(const std::string& archive, const std::vector<std::string>& entries) {
  std::string command = "python3 " + Quote(QZCOMPRESSOR_ZIP_TOOL) + " make " + Quote(archive);
  for (const auto& entry : entries) command += " " + Quote(entry);
  ASSERT_EQ(0, Shell(command));
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = NewDir("zip");
    ASSERT_EQ(S_OK, CoQZCompressor::CreateObject(&compressor_));
    std::u16string key = u"SOFTWARE\\Ventry Networks\\Zip";
    ASSERT_EQ(S_OK, compressor_->Create(key.data()));
  }
  void TearDown() override {
    compressor_->Destroy();
    ASSERT_EQ(0, ::chdir(qz::testing::SandboxDir().c_str()));
  }

  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  HRESULT Create(const std::u16string& list, const std::string& archive, LONG replace = 1) {
    std::u16string l = list, a = W(archive);
    return compressor_->ZipCreate(l.data(), a.data(), replace);
  }
  HRESULT Extract(const std::string& archive, const std::string& target, LONG* count) {
    std::u16string a = W(archive), t = W(target);
    return compressor_->ZipExtract(a.data(), t.data(), nullptr, count);
  }

  qz::testing::ScopedFakeLogger logger_;
  std::string dir_;
  qz::ComPtr<CoQZCompressor> compressor_;
};

TEST_F(ZipTest, CreatedArchivesAreReadByUnzipZipinfoAndZipfile) {
  std::filesystem::create_directories(Path("one"));
  std::filesystem::create_directories(Path("two"));
  WriteWholeFile(Path("one/a.txt"), MixedBytes(100000));
  WriteWholeFile(Path("two/Grille \xC3\xA9t\xC3\xA9.txt"), "listing\n");
  WriteWholeFile(Path("two/empty"), "");
  ASSERT_EQ(0, ::chdir(dir_.c_str()));  // the names go into the archive exactly as given
  const std::string archive = Path("out.zip");
  ASSERT_EQ(S_OK, Create(u"one/a.txt||two/Grille \u00e9t\u00e9.txt|two/empty", archive));

  EXPECT_EQ(0, Shell("unzip -tq " + Quote(archive) + " > /dev/null"));
  std::istringstream listed(Capture("zipinfo -1 " + Quote(archive)));
  std::vector<std::string> listed_names;
  for (std::string line; std::getline(listed, line);) listed_names.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"one/a.txt", "two/Grille \xC3\xA9t\xC3\xA9.txt", "two/empty"}), listed_names);
  const std::vector<Entry> entries = ReadEntries(archive);
  ASSERT_EQ(3u, entries.size());
  const std::string names[] = {"one/a.txt", "two/Grille \xC3\xA9t\xC3\xA9.txt", "two/empty"};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(names[i], entries[i].name);
    EXPECT_EQ(8, entries[i].method);
    EXPECT_EQ(0x0020u, entries[i].date);
    EXPECT_EQ(0u, entries[i].time);
    EXPECT_EQ(i == 1, entries[i].utf8) << "the UTF-8 flag is set for names that are not ASCII only";
  }

  // And back: flat under the last components.
  const std::string target = NewDir("zip-out");
  LONG count = -1;
  ASSERT_EQ(S_OK, Extract(archive, target + "/", &count));
  EXPECT_EQ(3, count);
  EXPECT_EQ((std::vector<std::string>{"Grille \xC3\xA9t\xC3\xA9.txt", "a.txt", "empty"}), ListDir(target));
  EXPECT_TRUE(ReadBytes(Path("one/a.txt")) == ReadBytes(target + "/a.txt"));
}

// A file at the size limit for being deflated whole and one a byte past it (which streams, starting with what was
// read) both pack to entries that test clean and extract to their exact contents.
TEST_F(ZipTest, EntriesAtAndPastTheWholeReadLimitRoundTrip) {
  const std::string bytes = MixedBytes(CoQZCompressor::kZipWholeEntryLimit + 1);
  WriteWholeFile(Path("past"), bytes);
  WriteWholeFile(Path("at"), bytes.substr(0, CoQZCompressor::kZipWholeEntryLimit));
  ASSERT_EQ(0, ::chdir(dir_.c_str()));
  const std::string archive = Path("big.zip");
  ASSERT_EQ(S_OK, Create(u"at|past", archive));
  std::filesystem::remove(Path("at"));  // keep the sandbox small: the contents are all in `bytes`
  std::filesystem::remove(Path("past"));
  EXPECT_EQ(0, Shell("unzip -tq " + Quote(archive) + " > /dev/null"));
  const std::vector<Entry> entries = ReadEntries(archive);
  ASSERT_EQ(2u, entries.size());
  for (const Entry& e : entries) EXPECT_EQ(8, e.method) << e.name;

  const std::string target = NewDir("zip-big");
  LONG count = -1;
  ASSERT_EQ(S_OK, Extract(archive, target, &count));
  EXPECT_EQ(2, count);
  EXPECT_TRUE(ReadBytes(target + "/past") == bytes);
  EXPECT_TRUE(ReadBytes(target + "/at") == bytes.substr(0, CoQZCompressor::kZipWholeEntryLimit));
}

// Info-ZIP's unzip and zipinfo (run with an argument vector, whatever the locale) list and extract every name
// exactly as given, and an extracted file has its source's permissions.
TEST_F(ZipTest, InfoZipListsAndExtractsNamesThatAreNotAscii) {
  const std::vector<std::string> names = {"f0\xC3\xA9.txt", "plain.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt",
                                          "na\xC3\xAFve caf\xC3\xA9"};
  std::u16string list;
  for (size_t i = 0; i < names.size(); ++i) {
    WriteWholeFile(Path(names[i]), "entry " + std::to_string(i) + "\n");
    ASSERT_EQ(0, ::chmod(Path(names[i]).c_str(), i == 1 ? 0640 : 0600));
    list += (list.empty() ? u"" : u"|") + W(names[i]);
  }
  ASSERT_EQ(0, ::chdir(dir_.c_str()));
  const std::string archive = Path("names.zip");
  ASSERT_EQ(S_OK, Create(list, archive));

  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const std::string lc_all = std::string("LC_ALL=") + locale;
    const qz::testing::ProgramResult listed = qz::testing::RunTool("env", {lc_all, "zipinfo", "-1", archive});
    EXPECT_EQ(0, listed.status) << listed.err;
    std::string expected;
    for (const auto& name : names) expected += name + "\n";
    EXPECT_EQ(expected, listed.out);

    const std::string target = NewDir(std::string("unzip-") + locale);
    const qz::testing::ProgramResult extracted = qz::testing::RunTool("env", {lc_all, "unzip", "-q", archive, "-d", target});
    EXPECT_EQ(0, extracted.status) << extracted.out << extracted.err;
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, ListDir(target));
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ("entry " + std::to_string(i) + "\n", ReadBytes(target + "/" + names[i])) << names[i];
      struct stat info {};
      ASSERT_EQ(0, ::stat((target + "/" + names[i]).c_str(), &info)) << names[i];
      EXPECT_EQ(i == 1 ? 0640u : 0600u, info.st_mode & 07777) << names[i];
    }
  }
}

TEST_F(ZipTest, ArchivesOfTheZipToolExtractFlatWithTheirLocalTimes) {
  std::filesystem::create_directories(Path("src/sub/deeper"));
  WriteWholeFile(Path("src/top.txt"), "top");
  WriteWholeFile(Path("src/sub/deeper/low.bin"), MixedBytes(70000));
  SetMTime(Path("src/top.txt"), 1500000000, 0);
  SetMTime(Path("src/sub/deeper/low.bin"), 1600000000, 0);
  const std::string archive = Path("tool.zip");
  ASSERT_EQ(0, Shell("cd " + Quote(Path("src")) + " && zip -q -9 -D -r " + Quote(archive) + " top.txt sub"));
  const std::string target = NewDir("zip-flat");
  LONG count = 0;
  ASSERT_EQ(S_OK, Extract(archive, target, &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ((std::vector<std::string>{"low.bin", "top.txt"}), ListDir(target));
  EXPECT_TRUE(ReadBytes(Path("src/sub/deeper/low.bin")) == ReadBytes(target + "/low.bin"));
  for (const Entry& e : ReadEntries(archive)) {
    SCOPED_TRACE(e.name);
    const std::string out = target + "/" + e.name.substr(e.name.find_last_of('/') + 1);
    EXPECT_EQ(e.local_epoch, MTime(out).tv_sec) << "the DOS date read as local time";
  }
}

TEST_F(ZipTest, EntriesAreConfinedToTheTargetDirectory) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool ok;
    LONG count;
    std::vector<std::string> files;
  } cases[] = {
      {"parent references", {"../../x=up", "/etc/x=root"}, true, 2, {"x"}},
      {"backslashes", {"..\\..\\y=win"}, true, 1, {"y"}},
      {"a name ending in ..", {"good=1", "a/..=dots"}, false, 1, {"good"}},
      {"a name that is .", {"./.=dot"}, false, 0, {}},
      {"a directory entry", {"keep=1", "dir/=", "after=2"}, false, 1, {"keep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = NewDir("confined");
    const std::string target = base + "/inner/target";
    std::filesystem::create_directories(target);
    MakeArchive(base + "/hostile.zip", c.entries);
    LONG count = -1;
    const HRESULT hr = Extract(base + "/hostile.zip", target, &count);
    EXPECT_EQ(c.ok, SUCCEEDED(hr));
    if (!c.ok) {
      EXPECT_EQ(E_FAIL, hr);
      EXPECT_EQ(u"Extracting file from zip archive", Steps(qz::testing::TakeThreadItem()).back());
    }
    EXPECT_EQ(c.count, count);
    EXPECT_EQ(c.files, ListDir(target));
    EXPECT_EQ((std::vector<std::string>{"hostile.zip", "inner"}), ListDir(base));
    EXPECT_EQ(std::vector<std::string>{"target"}, ListDir(base + "/inner"));
  }
}

TEST_F(ZipTest, ADamagedEntryFailsAtItsCrcAndLeavesNoFile) {
  const std::string archive = Path("damaged.zip");
  MakeArchive(archive, {"first.txt=first entry", "second.txt=second entry data"});
  ASSERT_EQ(0, Shell("python3 " + Quote(QZCOMPRESSOR_ZIP_TOOL) + " damage " + Quote(archive) + " second.txt"));
  const std::string target = NewDir("zip-damaged");
  WriteWholeFile(target + "/second.txt", "an earlier file");
  LONG count = -1;
  EXPECT_EQ(E_FAIL, Extract(archive, target, &count));
  const auto steps = Steps(qz::testing::TakeThreadItem());
  EXPECT_EQ(u"Closing current file in zip", steps.front());
  EXPECT_EQ(u"Extracting file from zip archive", steps.back());
  EXPECT_EQ(1, count);
  EXPECT_EQ((std::vector<std::string>{"first.txt", "second.txt"}), ListDir(target));
  EXPECT_EQ("an earlier file", ReadBytes(target + "/second.txt"));
}

TEST_F(ZipTest, ASymbolicLinkAtAnEntryNameIsReplacedNotFollowed) {
  const std::string archive = Path("plain.zip");
  MakeArchive(archive, {"note.txt=from the archive"});
  const std::string target = NewDir("zip-link");
  WriteWholeFile(Path("victim"), "must stay");
  ASSERT_EQ(0, ::symlink(Path("victim").c_str(), (target + "/note.txt").c_str()));
  LONG count = 0;
  ASSERT_EQ(S_OK, Extract(archive, target, &count));
  EXPECT_EQ("must stay", ReadBytes(Path("victim")));
  EXPECT_EQ("from the archive", ReadBytes(target + "/note.txt"));
}

TEST_F(ZipTest, CreateResultsAndFailures) {
  WriteWholeFile(Path("a"), "alpha");
  WriteWholeFile(Path("b"), "beta");
  const std::u16string a = W(Path("a")), b = W(Path("b")), missing = W(Path("missing"));

  // An existing archive stays untouched unless it is to be replaced.
  WriteWholeFile(Path("old.zip"), "an earlier archive");
  EXPECT_EQ(S_FALSE, Create(a, Path("old.zip"), 0));
  EXPECT_EQ("an earlier archive", ReadBytes(Path("old.zip")));

  // A list that begins or ends with the separator gives no items: an empty archive.
  EXPECT_EQ(S_FALSE, Create(u"|" + a, Path("empty.zip")));
  EXPECT_TRUE(ReadEntries(Path("empty.zip")).empty());
  LONG count = -1;
  EXPECT_EQ(S_OK, Extract(Path("empty.zip"), dir_, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, Shell("python3 -c 'import zipfile,sys; zipfile.ZipFile(sys.argv[1])' " + Quote(Path("empty.zip"))));

  // A missing item fails, first or second, and leaves no archive (nor replaces an earlier one).
  for (const std::u16string& list : {a + u"|" + missing, missing + u"|" + a}) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Create(list, Path("new.zip")));
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(qz::compressor::kMsgOpenFile, r.code);
    EXPECT_EQ(missing, r.Param(u"Filename"));
    EXPECT_FALSE(Exists(Path("new.zip")));
  }
  EXPECT_TRUE(FAILED(Create(a + u"|" + missing, Path("old.zip"))));
  EXPECT_EQ("an earlier archive", ReadBytes(Path("old.zip")));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "empty.zip", "old.zip"}), ListDir(dir_));

  // Replacing works, and an archive with one entry per item results.
  EXPECT_EQ(S_OK, Create(a + u"|" + b, Path("old.zip")));
  EXPECT_EQ(2u, ReadEntries(Path("old.zip")).size());

  // Separators and argument checks.
  EXPECT_TRUE(CoQZCompressor::ChkDelimitedStr(u"a|b", u"||").empty());
  EXPECT_TRUE(CoQZCompressor::ChkDelimitedStr(u"a,b", u",").empty());
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b"}), CoQZCompressor::ChkDelimitedStr(u"a<<b", u"<"));
  EXPECT_EQ(E_INVALIDARG, Create(u"", Path("x.zip")));
  EXPECT_EQ(u"wszFilesToAdd is empty or null", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

// Names listed from a directory another account may write: what lies there by the time the file is opened is
// a named pipe, a device, a link swapped in after the listing or a directory. Each is refused at once, the whole
// archive with it, and the file the link leads to is in no archive.
TEST_F(ZipTest, ItemsThatAreNoLongerPlainFilesAreRefusedAtOnce) {
  const std::string outside = NewDir("zip-outside");
  WriteWholeFile(outside + "/shadow", "root only");
  ASSERT_EQ(0, ::chmod((outside + "/shadow").c_str(), 0600));
  WriteWholeFile(outside + "/status.txt", "another status");
  std::filesystem::create_directories(Path("sub"));
  WriteWholeFile(Path("sub/status.txt"), "status");
  ASSERT_EQ(0, ::mkfifo(Path("planted.txt").c_str(), 0600));
  std::filesystem::create_directories(Path("adir"));
  WriteWholeFile(Path("status.txt"), "status");
  WriteWholeFile(Path("ok.txt"), "ok");
  // What the listing found, before the swaps below.
  const std::u16string listed = W(Path("ok.txt")) + u"|" + W(Path("status.txt"));
  ASSERT_EQ(0, ::symlink((outside + "/shadow").c_str(), Path("swap").c_str()));
  ASSERT_EQ(0, ::rename(Path("swap").c_str(), Path("status.txt").c_str()));
  ASSERT_EQ(0, ::symlink("/dev/null", Path("null.txt").c_str()));
  std::filesystem::remove_all(Path("sub"));
  ASSERT_EQ(0, ::symlink(outside.c_str(), Path("sub").c_str()));

  struct Case {
    std::u16string list;
    std::u16string refused;
    HRESULT hr;
  } cases[] = {
      {listed, W(Path("status.txt")), E_ACCESSDENIED},
      {W(Path("sub/status.txt")), W(Path("sub/status.txt")), E_ACCESSDENIED},
      {W(Path("ok.txt")) + u"|" + W(Path("planted.txt")), W(Path("planted.txt")), qz::kNotARegularFile},
      {W(Path("null.txt")), W(Path("null.txt")), E_ACCESSDENIED},
      {u"/dev/null", u"/dev/null", qz::kNotARegularFile},
      {W(Path("adir")), W(Path("adir")), qz::kNotARegularFile},
  };
  const std::vector<std::string> before = ListDir(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.refused));
    EXPECT_EQ(c.hr, Create(c.list, Path("upload.zip")));
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(qz::compressor::kMsgOpenFile, r.code);
    EXPECT_EQ(c.refused, r.Param(u"Filename"));
    EXPECT_EQ(before, ListDir(dir_));
    EXPECT_EQ("root only", ReadBytes(outside + "/shadow"));
  }

  // An archive that is a named pipe or a device is refused as well, and nothing is extracted.
  const std::string target = NewDir("zip-refused");
  for (const std::string& archive : {Path("planted.txt"), std::string("/dev/null"), Path("null.txt")}) {
    SCOPED_TRACE(archive);
    LONG count = -1;
    EXPECT_TRUE(FAILED(Extract(archive, target, &count)));
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(qz::compressor::kMsgOpenFile, r.code);
    EXPECT_EQ(W(archive), r.Param(u"Filename"));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(ListDir(target).empty());
  }
}

TEST_F(ZipTest, ExtractArgumentsAndTargets) {
  const std::string archive = Path("two.zip");
  MakeArchive(archive, {"a=1", "b=2"});
  LONG count = -1;
  EXPECT_EQ(E_INVALIDARG, Extract(archive, "", &count));
  EXPECT_EQ(u"Converting wide to multi-byte string", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(0, count);
  EXPECT_EQ(E_FAIL, Extract(archive, Path("no-such-dir"), &count));
  EXPECT_EQ(u"Creating new unzipped file on disk", Steps(qz::testing::TakeThreadItem()).front());
  EXPECT_FALSE(Exists(Path("no-such-dir")));
  MakeArchive(Path("none.zip"), {});
  EXPECT_EQ(S_OK, Extract(Path("none.zip"), "", &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(E_FAIL, Extract(Path("a-missing.zip"), dir_, &count));
  EXPECT_EQ(u"Opening zipped file", Steps(qz::testing::TakeThreadItem()).front());
}

}  // namespace
