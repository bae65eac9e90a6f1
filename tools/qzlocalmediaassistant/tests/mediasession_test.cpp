// The local media assistant's model as an operator runs it: the playlist from drive A:, files copied from two
// diskettes into a folder of this run, the commit read back with the sqlite3 tool; the failures that must
// leave the previous inventory (rows and files) exactly as it was; the playlist's lines, hostile ones
// included; and the store's texts filled without printf.
#include "qzlocalmediaassistant/mediasession.h"

#include "testing/database.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

using namespace qz::lma;
namespace fs = std::filesystem;

namespace {

struct NoTexts : qz::operatortools::CTextLookup {
  HRESULT GetText(long, std::string*) override { return S_FALSE; }
};

using qz::testing::ReadWholeFile;
using qz::testing::WriteWholeFile;

// Bytes that differ along the file, so a copy that drops or reorders anything shows.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return bytes;
}

// Every file under a folder (relative name -> bytes), directories as "name/".
std::map<std::string, std::string> Tree(const std::string& root, const std::string& prefix = "") {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(root + prefix)) {
    const std::string name = prefix + "/" + e.path().filename().string();
    if (e.is_directory()) {
      out[name + "/"] = "";
      auto inner = Tree(root, name);
      out.insert(inner.begin(), inner.end());
    } else {
      out[name] = ReadWholeFile(root + name);
    }
  }
  return out;
}

class MediaSession : public ::testing::Test {
 protected:
  std::string sandbox = qz::testing::SandboxDir();
  std::string drive = sandbox + "/a";
  std::string media = sandbox + "/media";
  std::string database;
  std::vector<std::string> notices;
  NoTexts texts;
  CMediaSession session{&texts, [this](const std::string& text) { notices.push_back(text); }};
  DatabaseLogin login;

  void SetUp() override {
    fs::create_directories(drive);
    fs::create_directories(media);
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"A\"=\"" + drive +
                              "\"\n\"D\"=\"" + sandbox + "\"\n");
    database = qz::testing::CreateSiteDatabase(u"LocalMedia");
    login.dsn = u"LocalMedia";
    login.user = u"lma";
    login.password = u"lma-secret";
  }

  // A diskette in drive A: holding these files (the previous one is taken out).
  void InsertDiskette(const std::map<std::string, std::string>& files) {
    fs::remove_all(drive);
    fs::create_directories(drive);
    for (const auto& [name, bytes] : files) WriteWholeFile(drive + "/" + name, bytes);
  }

  std::string Rows() {
    const auto result = qz::testing::RunTool("sqlite3", {database, "select file_name from graphic_ads order by graphic_ad_id"});
    EXPECT_EQ(0, result.status) << result.err;
    return result.out;
  }

  // A previous inventory: two rows and their files, and an older "Temp" folder with a file of its own.
  void PreviousInventory() {
    ASSERT_EQ(0, qz::testing::RunTool("sqlite3", {database, "insert into graphic_ads(file_name, play_list_name) values "
                                                            "('LMAIC00001.png','lma_playlist'),('LMAIC00002.png','lma_playlist')"})
                     .status);
    WriteWholeFile(media + "/LMAIC00001.png", "old one");
    WriteWholeFile(media + "/LMAIC00002.png", "old two");
    fs::create_directories(media + "/Temp");
    WriteWholeFile(media + "/Temp/keep.png", "an earlier run's file");
  }

  // Reads a playlist and transfers what one diskette holds.
  void ReadPlaylist(const std::string& playlist, const std::map<std::string, std::string>& files) {
    auto all = files;
    all["playlist.txt"] = playlist;
    InsertDiskette(all);
    ASSERT_EQ(S_OK, session.ReadPlaylist());
    session.NumberPlaylist();
  }
};

}  // namespace

TEST_F(MediaSession, TwoDiskettesAndACommit) {
  PreviousInventory();
  WriteWholeFile(media + "/LMAIC00004.png", "not part of the numbered run");
  session.ApplyConfiguration("40", "D:\\media");
  EXPECT_EQ(40000000u, session.InventoryLimit());
  EXPECT_EQ(media, session.MediaFolder());
  const std::string a = Pattern(70000, 1), b = Pattern(123457, 2);

  ReadPlaylist("a.png\r\nb.tga\r\na.png\r\n", {{"a.png", a}});
  std::string error;
  ASSERT_EQ(S_OK, session.TransferFiles(&error)) << error;
  EXPECT_EQ(kFilesOutstanding, session.State());
  EXPECT_TRUE(notices.empty());
  InsertDiskette({{"b.tga", b}});
  ASSERT_EQ(S_OK, session.TransferFiles(&error)) << error;
  EXPECT_EQ(kAllCopied, session.State());
  EXPECT_TRUE(notices.empty());
  const std::string temp = session.TempFolder();
  ASSERT_NE(media + "/Temp", temp);
  EXPECT_EQ(0u, temp.rfind(media + "/", 0));

  ASSERT_EQ(S_OK, session.Commit(login, &error)) << error;
  EXPECT_EQ(kCommitted, session.State());
  EXPECT_EQ("LMAIC00001.png\nLMAIC00002.tga\nLMAIC00001.png\n", Rows());
  EXPECT_EQ(a, ReadWholeFile(media + "/LMAIC00001.png"));
  EXPECT_EQ(b, ReadWholeFile(media + "/LMAIC00002.tga"));
  EXPECT_FALSE(fs::exists(media + "/LMAIC00002.png"));  // the previous number 2
  EXPECT_FALSE(fs::exists(temp));
  // Number 4 was not part of the previous inventory's run; the earlier "Temp" is untouched.
  EXPECT_EQ((std::map<std::string, std::string>{{"/LMAIC00001.png", a},
                                                {"/LMAIC00002.tga", b},
                                                {"/LMAIC00004.png", "not part of the numbered run"},
                                                {"/Temp/", ""},
                                                {"/Temp/keep.png", "an earlier run's file"}}),
            Tree(media));
}

namespace {

// Takes the capability to write where the permission bits forbid it from this thread while it lives, so a
// read-only folder is read-only for the test as for anyone else.
class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    syscall(SYS_capget, &header_, data_);
    __user_cap_data_struct reduced[2] = {data_[0], data_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_FOWNER));
    syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutDacOverride() { syscall(SYS_capset, &header_, data_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data_[2]{};
};

}  // namespace

TEST_F(MediaSession, FailuresLeaveThePreviousInventoryAsItWas) {
  PreviousInventory();
  // A folder of an older inventory under no drive root, named as it stands and through a link under D:.
  std::string outside = (fs::temp_directory_path() / "lma-outside.XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(outside.data()));
  WriteWholeFile(outside + "/LMAIC00001.png", "not the site's");
  fs::create_directory_symlink(outside, sandbox + "/escape");
  const auto outside_files = Tree(outside);
  const std::string before_rows = Rows();
  const auto before_files = Tree(media);
  const std::string no_folder =
      "The media folder of the site is not configured or does not exist. No graphics can be transferred.";
  struct Row {
    const char* what;
    const char* size_text;
    std::string folder_text;
    std::string expected_notice;  // empty: none
  };
  const Row rows[] = {
      {"the database locked by another process during the commit", "40", "D:\\media", ""},
      {"the media folder read-only for the move", "40", "D:\\media", ""},
      {"the limit exceeded", "1", "D:\\media",
       "The graphic files exceed 1000000 bytes: 1100000 with this file, 1000000 allowed."},
      {"no media folder configured", "40", "", no_folder},
      {"a POSIX folder under no drive root", "40", outside, no_folder},
      {"a folder under D: through a link", "40", "D:\\escape", no_folder},
      {"a POSIX folder through a link", "40", sandbox + "/escape", no_folder},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string what = row.what;
    notices.clear();
    struct LimitText : qz::operatortools::CTextLookup {
      HRESULT GetText(long id, std::string* text) override {
        if (id != kTextLimitExceeded) return S_FALSE;
        *text = "The graphic files exceed %u bytes: %u with this file, %u allowed.";
        return S_OK;
      }
    } limit_text;
    CMediaSession run(&limit_text, [this](const std::string& text) { notices.push_back(text); });
    run.SetCommandTimeout(1);
    run.ApplyConfiguration(row.size_text, row.folder_text);
    InsertDiskette({{"playlist.txt", "big.png\nbigger.tga\n"}, {"big.png", Pattern(600000, 3)},
                    {"bigger.tga", Pattern(500000, 4)}});
    ASSERT_EQ(S_OK, run.ReadPlaylist());
    run.NumberPlaylist();
    std::string error;
    const HRESULT transferred = run.TransferFiles(&error);
    if (!row.expected_notice.empty()) {
      EXPECT_EQ(S_FALSE, transferred);
      EXPECT_EQ(std::vector<std::string>{row.expected_notice}, notices);
    } else {
      ASSERT_EQ(S_OK, transferred) << error;
      ASSERT_EQ(kAllCopied, run.State());
      HRESULT hr = S_OK;
      if (what.find("locked") != std::string::npos) {
        // The sqlite3 tool holds the write lock until its input ends; it says "held" once its insert ran (a
        // failed step ends it before that).
        int input[2], output[2];
        ASSERT_EQ(0, pipe(input));
        ASSERT_EQ(0, pipe(output));
        const pid_t peer = fork();
        if (peer == 0) {
          dup2(input[0], 0);
          dup2(output[1], 1);
          close(input[1]);
          close(output[0]);
          execlp("sqlite3", "sqlite3", "-bail", database.c_str(), static_cast<char*>(nullptr));
          _exit(127);
        }
        close(input[0]);
        close(output[1]);
        const std::string hold = "BEGIN IMMEDIATE;\nINSERT INTO graphic_ads(file_name) VALUES('peer');\n.print held\n";
        ASSERT_EQ(static_cast<ssize_t>(hold.size()), write(input[1], hold.data(), hold.size()));
        std::string said;
        char buf[64];
        pollfd readable{output[0], POLLIN, 0};
        for (ssize_t n; said.find("held\n") == std::string::npos && poll(&readable, 1, 30000) == 1 &&
                        (n = read(output[0], buf, sizeof buf)) > 0;)
          said.append(buf, static_cast<size_t>(n));
        close(output[0]);
        EXPECT_NE(std::string::npos, said.find("held\n")) << "the peer took no lock: " << said;
        hr = run.Commit(login, &error);
        close(input[1]);  // the peer rolls back and ends
        waitpid(peer, nullptr, 0);
      } else {
        chmod(media.c_str(), 0555);
        {
          WithoutDacOverride reduced;
          hr = run.Commit(login, &error);
        }
        chmod(media.c_str(), 0755);
      }
      EXPECT_TRUE(FAILED(hr)) << error;
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(kAllCopied, run.State());
    }
    // The wizard then ends; its cancel removes the run's folder.
    ASSERT_EQ(S_OK, run.RemoveTempFolder(&error)) << error;
    EXPECT_EQ(before_rows, Rows());
    EXPECT_EQ(before_files, Tree(media));
    EXPECT_EQ(outside_files, Tree(outside));
  }
  fs::remove_all(outside);
}

// What lies on the diskette where the playlist or a file it names belongs is a named pipe or a device: nothing
// waits on it, nothing of it is copied.
TEST_F(MediaSession, NamedPipesAndDevicesOnTheDisketteAreRefusedAtOnce) {
  session.ApplyConfiguration("40", "D:\\media");
  InsertDiskette({});
  ASSERT_EQ(0, mkfifo((drive + "/playlist.txt").c_str(), 0600));
  EXPECT_EQ(S_FALSE, session.ReadPlaylist());
  EXPECT_EQ(std::vector<std::string>{"The playlist could not be read."}, notices);

  notices.clear();
  InsertDiskette({{"playlist.txt", "planted.png\nzero.png\n"}});
  ASSERT_EQ(0, mkfifo((drive + "/planted.png").c_str(), 0600));
  fs::create_symlink("/dev/zero", drive + "/zero.png");
  ASSERT_EQ(S_OK, session.ReadPlaylist());
  session.NumberPlaylist();
  const auto before = Tree(media);
  std::string error;
  EXPECT_EQ(S_OK, session.TransferFiles(&error)) << error;
  EXPECT_EQ(kFilesOutstanding, session.State());
  ASSERT_EQ(1u, notices.size());
  EXPECT_NE(std::string::npos, notices[0].find("Did not find any files to transfer")) << notices[0];
  ASSERT_EQ(S_OK, session.RemoveTempFolder(&error)) << error;
  EXPECT_EQ(before, Tree(media));
}

TEST_F(MediaSession, PlaylistLines) {
  const struct {
    const char* what;
    std::string playlist;
    HRESULT result;
    std::vector<std::string> media_names;  // of the entries read
    std::vector<int> states;
    std::string notice;
  } rows[] = {
      {"repeats share a file", "a.png\nb.tga\na.png\n", S_OK, {"LMAIC00001.png", "LMAIC00002.tga", "LMAIC00001.png"},
       {1, 1, 2}, ""},
      {"five characters, no dot, capitals", "a.png\nabcpng\nX.PNG", S_OK,
       {"LMAIC00001.png", "LMAIC00002.png", "LMAIC00003.PNG"}, {1, 1, 1}, ""},
      {"names differing in case are two files", "a.png\nA.png\n", S_OK, {"LMAIC00001.png", "LMAIC00002.png"}, {1, 1}, ""},
      {"an empty playlist", "", S_OK, {}, {}, ""},
      {"a short line", "a.png\nx.pn\nb.png\n", S_FALSE, {"LMAIC00001.png"}, {1},
       "The playlist contains a blank line or invalid filename. Fix the playlist and try again."},
      {"a blank line", "a.png\n\nb.png\n", S_FALSE, {"LMAIC00001.png"}, {1},
       "The playlist contains a blank line or invalid filename. Fix the playlist and try again."},
      {"a trailing blank", "ad.png \n", S_FALSE, {}, {},
       "The playlist contains an invalid file name ad.png . Ensure the extention is either png or tga.  Fix the "
       "playlist and try again."},
      {"up and out", "a.png\n../x.png\n", S_FALSE, {"LMAIC00001.png"}, {1},
       "The playlist contains an invalid file name ../x.png. Ensure the extention is either png or tga.  Fix the "
       "playlist and try again."},
      {"a sub-folder", "sub/x.png\n", S_FALSE, {}, {},
       "The playlist contains an invalid file name sub/x.png. Ensure the extention is either png or tga.  Fix the "
       "playlist and try again."},
      {"a Windows sub-folder", "sub\\x.png\n", S_FALSE, {}, {},
       "The playlist contains an invalid file name sub\\x.png. Ensure the extention is either png or tga.  Fix the "
       "playlist and try again."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    notices.clear();
    InsertDiskette({{"playlist.txt", row.playlist}});
    EXPECT_EQ(row.result, session.ReadPlaylist());
    session.NumberPlaylist();
    std::vector<std::string> names;
    std::vector<int> states;
    for (const auto& e : session.Playlist()) {
      names.push_back(e.media_name);
      states.push_back(e.state);
    }
    EXPECT_EQ(row.media_names, names);
    EXPECT_EQ(row.states, states);
    EXPECT_EQ(row.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.notice}, notices);
    EXPECT_EQ(kFilesOutstanding, session.State());
  }

  // No diskette (no playlist), and a playlist that is a link: the unreadable-playlist notice.
  notices.clear();
  InsertDiskette({});
  EXPECT_EQ(S_FALSE, session.ReadPlaylist());
  WriteWholeFile(sandbox + "/elsewhere.txt", "a.png\n");
  ASSERT_EQ(0, symlink((sandbox + "/elsewhere.txt").c_str(), (drive + "/playlist.txt").c_str()));
  EXPECT_EQ(S_FALSE, session.ReadPlaylist());
  EXPECT_EQ(std::vector<std::string>(2, "The playlist could not be read."), notices);

  // A file of the playlist that is a link on the diskette is not followed.
  notices.clear();
  session.ApplyConfiguration("40", "D:\\media");
  InsertDiskette({{"playlist.txt", "a.png\n"}});
  ASSERT_EQ(0, symlink((sandbox + "/elsewhere.txt").c_str(), (drive + "/a.png").c_str()));
  ASSERT_EQ(S_OK, session.ReadPlaylist());
  session.NumberPlaylist();
  std::string error;
  EXPECT_EQ(S_OK, session.TransferFiles(&error));
  EXPECT_FALSE(session.Playlist()[0].copied);
  EXPECT_EQ(kFilesOutstanding, session.State());
}

TEST(FillText, ArgumentsTakeTheirPlacesAndNothingElseIsInterpreted) {
  EXPECT_EQ("limit 5 total 7 of 5 100%", FillText("limit %u total %lu of %d 100%%", {"5", "7", "5"}));
  EXPECT_EQ("copy a to b", FillText("copy %s to %s", {"a", "b"}));
  EXPECT_EQ("x %n %x  ", FillText("x %n %x %s %s", {}));
}

// The configuration through the property manager's login: the limit in bytes and the mapped media folder; a
// missing row or an empty size leaves both unset.
TEST_F(MediaSession, TheConfigurationGivesTheLimitAndTheFolder) {
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Panora\Property Manager]
    "DSN"="LocalMedia"
    "UserID"="panora"
    "Password"="pm-secret"
  )");
  const struct {
    const char* what;
    const char* rows;
    uint64_t limit;
    std::string folder;
  } cases[] = {
      {"both rows", "('graphic_ad_inventory_size','40'),('customer_images','D:\\media')", 40000000u, media},
      {"a size past 32 bits", "('graphic_ad_inventory_size','5000'),('customer_images','D:\\media')", 5000000000u, media},
      {"no folder row", "('graphic_ad_inventory_size','40')", 0u, ""},
      {"an empty size", "('graphic_ad_inventory_size',''),('customer_images','D:\\media')", 0u, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, qz::testing::RunTool("sqlite3", {database, std::string("delete from configuration; insert into "
                                                                        "configuration(property_keyword, property_value) values ") +
                                                                c.rows})
                     .status);
    CMediaSession fresh(&texts, {});
    std::string error;
    ASSERT_EQ(S_OK, fresh.ReadConfiguration(&error)) << error;
    EXPECT_EQ(c.limit, fresh.InventoryLimit());
    EXPECT_EQ(c.folder, fresh.MediaFolder());
  }
}
