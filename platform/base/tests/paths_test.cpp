/*
 * Checks how names are mapped to POSIX paths, and how directories and data files are opened,
 * against a real tree in the sandbox. Each fixture test gets a fresh tree and a drive table that
 * puts D and E inside it; SetUp installs the table as the drive root reader and TearDown puts the
 * previous reader back. The tree holds links leading out of D and a link staying inside it, and
 * some tests add FIFOs or a socket, so refusals are tried on real file-system objects. The table,
 * its read counters and the working directory belong to the whole process, so the tests rely on
 * running one after another.
 */
#include "base/paths.h"
#include "base/utf.h"

#include "testing/sandbox.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The drive table of the tests: D and E under the sandbox.
std::map<char16_t, std::string>& Drives() {
  // Built at the first call and handed out by reference, so what SetUp assigns here is what both
  // table readers see.
  static std::map<char16_t, std::string> drives;
  return drives;
}
// How often each of the table's reads ran.
int g_oneReads = 0, g_allReads = 0;
// Reads one drive. A letter not in the table gives an empty root, which MapPath turns into
// E_ACCESSDENIED, as the Q: case below expects.
std::string TableRoot(char16_t drive) {
  ++g_oneReads;
  auto it = Drives().find(drive);
  return it == Drives().end() ? std::string() : it->second;
}
// Reads all drives at once. The slot is the letter's distance from 'A', so D fills slot 3 and E
// slot 4; keys must be upper-case, since 'd' would land on 35.
qz::DriveRoots TableRoots() {
  ++g_allReads;
  qz::DriveRoots roots;
  for (const auto& [drive, root] : Drives()) roots[drive - u'A'] = root;
  return roots;
}
// SetDriveRootReader is given the address of this object, so it has static storage and outlasts
// every test that installs it.
constexpr qz::DriveRootReader kTableReader{&TableRoot, &TableRoots};

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = qz::testing::SandboxDir() + "/paths";
    // Clears what a run that ended before TearDown left behind; the symlink calls below throw when
    // their name already exists.
    fs::remove_all(base_);
    d_ = base_ + "/d";
    fs::create_directories(d_ + "/media/img");
    fs::create_directories(d_ + "/Data");
    fs::create_directories(base_ + "/outside");
    Touch(d_ + "/media/img/logo.png");
    // Two names that differ only in case, so the file system under the sandbox must be
    // case-sensitive. In name order "Exact.txt" comes first, because 'E' sorts before 'e'.
    Touch(d_ + "/Data/Exact.txt");
    Touch(d_ + "/Data/exact.txt");
    Touch(base_ + "/outside/secret.png");
    // Three links for three questions: a directory link out of D, a file link out of D, and a file
    // link that stays inside. The last one tells ResolveUnder, which accepts it, from
    // OpenDataFile, which refuses any link.
    fs::create_directory_symlink(base_ + "/outside", d_ + "/media/escape");
    fs::create_symlink(base_ + "/outside/secret.png", d_ + "/media/img/link.png");
    fs::create_symlink(d_ + "/media/img/logo.png", d_ + "/media/img/inside.png");
    // E's directory is not created, so the table also holds a root that does not exist on disk.
    Drives() = {{u'D', d_}, {u'E', base_ + "/e"}};
    // The setter returns the reader it replaces, which TearDown needs in order to put it back.
    previous_ = qz::SetDriveRootReader(&kTableReader);
  }
  void TearDown() override {
    qz::SetDriveRootReader(previous_);
    fs::remove_all(base_);
  }
  // The temporary stream is closed at the end of the statement, so the single byte is in the file
  // before the call returns.
  static void Touch(const std::string& path) { std::ofstream(path) << "x"; }

  std::string base_, d_;
  const qz::DriveRootReader* previous_ = nullptr;
};

// Components that exist take their spelling from the disk, while those that do not keep the
// caller's: "D:\NoDir\X.png" becomes "/d/NoDir/X.png". Repeated separators and "." drop out.
TEST_F(PathsTest, MapPathMapsDrivesAndMatchesComponents) {
  struct Case {
    std::u16string in;
    std::string out;  // relative to the sandbox base
  } cases[] = {
      {u"D:\\MEDIA\\IMG\\LOGO.PNG", "/d/media/img/logo.png"},
      {u"d:/media/img/logo.png", "/d/media/img/logo.png"},
      {u"D:\\media\\\\.\\img\\logo.png", "/d/media/img/logo.png"},
      {u"D:\\Data\\exact.txt", "/d/Data/exact.txt"},          // the exact name wins over a case-folded one
      {u"D:\\DATA\\EXACT.TXT", "/d/Data/Exact.txt"},          // else the first in name order
      {u"D:\\media\\img\\New File.png", "/d/media/img/New File.png"},  // a file about to be made
      {u"D:\\NoDir\\X.png", "/d/NoDir/X.png"},
      {u"D:\\", "/d"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(S_OK, qz::MapPath(c.in, &out)) << qz::ToUtf8(c.in);
    EXPECT_EQ(base_ + c.out, out) << qz::ToUtf8(c.in);
  }
  // A path that starts with a single slash is taken as a POSIX path and comes back untouched, even
  // with ".." in it. The same ".." in a drive path is refused in the next test.
  std::string posix;
  ASSERT_EQ(S_OK, qz::MapPath(u"/var/lib/x/../y", &posix));
  EXPECT_EQ("/var/lib/x/../y", posix);
}

// Refused here are "..", network names, names without a drive or without a root after it, a drive
// missing from the table, a second colon, an embedded NUL and the empty name. The NUL case gives
// its length, 10, because a plain literal would end at the NUL and pass as "D:\media".
TEST_F(PathsTest, MapPathRefusesUnsafeAndUnknownNames) {
  const std::u16string refused[] = {
      u"D:\\media\\..\\..\\outside\\secret.png",
      u"\\\\server\\share\\x.png",
      u"//server/share/x.png",
      u"media\\img\\logo.png",
      u"\\media\\img\\logo.png",
      u"D:media\\logo.png",
      u"Q:\\x.png",
      u"D:\\a:b",
      std::u16string(u"D:\\media\0x", 10),
      u"",
  };
  for (const std::u16string& in : refused) {
    // Starts non-empty so that the check below proves a refusal clears the output.
    std::string out = "unchanged";
    EXPECT_EQ(E_ACCESSDENIED, qz::MapPath(in, &out)) << qz::ToUtf8(in);
    EXPECT_TRUE(out.empty());
  }
}

// The directory is a POSIX path and the name is relative to it, with either separator. A link that
// stays inside is accepted and the result names the link itself, not its target; an absent last
// component is accepted too.
TEST_F(PathsTest, ResolveUnderKeepsNamesInsideTheDirectory) {
  const std::string media = d_ + "/media";
  std::string out;
  ASSERT_EQ(S_OK, qz::ResolveUnder(media, u"IMG\\Logo.PNG", &out));
  EXPECT_EQ(media + "/img/logo.png", out);
  ASSERT_EQ(S_OK, qz::ResolveUnder(media, u"img//./inside.png", &out));
  EXPECT_EQ(media + "/img/inside.png", out);
  ASSERT_EQ(S_OK, qz::ResolveUnder(media, u"img/absent.png", &out));
  EXPECT_EQ(media + "/img/absent.png", out);

  // Names that climb out, start at a root or a drive, or pass through a link leading outside. The
  // empty name and "." are refused as well, since they name the directory itself and nothing in
  // it.
  const std::u16string refused[] = {
      u"..\\outside\\secret.png", u"img\\..\\..\\outside\\secret.png", u"\\img\\logo.png", u"/etc/passwd",
      u"D:\\media\\img\\logo.png", u"escape\\secret.png", u"img\\link.png", u"", u".",
      std::u16string(u"img\0.png", 8),
  };
  for (const std::u16string& in : refused) {
    EXPECT_EQ(E_ACCESSDENIED, qz::ResolveUnder(media, in, &out)) << qz::ToUtf8(in);
  }
}

// The file need not exist: not-yet.png counts as inside because its directory is. The path through
// "escape" begins with D's root as text, yet is outside once the link is followed.
TEST_F(PathsTest, DriveRootMembershipFollowsLinks) {
  EXPECT_TRUE(qz::IsUnderDriveRoot(d_ + "/media/img/logo.png"));
  EXPECT_TRUE(qz::IsUnderDriveRoot(d_ + "/media/img/not-yet.png"));
  EXPECT_FALSE(qz::IsUnderDriveRoot(d_ + "/media/escape/secret.png"));
  EXPECT_FALSE(qz::IsUnderDriveRoot(base_ + "/outside/secret.png"));
  EXPECT_FALSE(qz::IsUnderDriveRoot(base_ + "/dd/x.png"));  // a sibling sharing the root's prefix
  // ".." in the part that does not exist yet counts as the system will count it once it is made.
  EXPECT_FALSE(qz::IsUnderDriveRoot(d_ + "/nope/../../outside"));
  // "nope" and the first ".." cancel out, the second ".." rises from D's root to the sandbox base,
  // and the rest leads into "outside".
  EXPECT_FALSE(qz::IsUnderDriveRoot(d_ + "/nope/../../outside/new.png"));
  // Two names against five "..": the path ends three levels above D's root.
  EXPECT_FALSE(qz::IsUnderDriveRoot(d_ + "/nope/deeper/../../../../.."));
  EXPECT_TRUE(qz::IsUnderDriveRoot(d_ + "/nope/../media/./new.png"));
  EXPECT_TRUE(qz::IsUnderDriveRoot(d_ + "/media/nope/.."));
}

// A question about every root reads the roots once, in one read, not once for each drive letter; a mapping
// reads only its own drive.
TEST_F(PathsTest, EachCallReadsTheDriveRootsOnce) {
  const std::string logo = d_ + "/media/img/logo.png";
  struct Case {
    const char* call;
    std::function<void()> run;
    // Expected number of single-drive reads and of whole-table reads during one call.
    int one, all;
  } cases[] = {
      {"IsUnderDriveRoot", [&] { EXPECT_TRUE(qz::IsUnderDriveRoot(logo)); }, 0, 1},
      {"IsUnderDriveRoot outside", [&] { EXPECT_FALSE(qz::IsUnderDriveRoot(base_ + "/outside")); }, 0, 1},
      {"OpenDirectoryUnderDriveRoot",
       [&] {
         int fd = -1;
         EXPECT_EQ(S_OK, qz::OpenDirectoryUnderDriveRoot(d_ + "/media", &fd));
         ::close(fd);
       },
       0, 1},
      {"OpenDataFile",
       [&] {
         int fd = -1;
         EXPECT_EQ(S_OK, qz::OpenDataFile(logo, O_RDONLY, 0, &fd));
         ::close(fd);
       },
       0, 1},
      {"MapPath",
       [&] {
         std::string out;
         EXPECT_EQ(S_OK, qz::MapPath(u"D:\\media", &out));
       },
       1, 0},
  };
  for (const Case& c : cases) {
    // The counters are reset right before each call, so reads made by earlier cases do not count.
    g_oneReads = g_allReads = 0;
    c.run();
    EXPECT_EQ(c.one, g_oneReads) << c.call;
    EXPECT_EQ(c.all, g_allReads) << c.call;
  }
}

// The walk down from the root that file receivers place their files through.
TEST_F(PathsTest, DirectoryOpensOnlyOnAWayWithoutLinks) {
  fs::create_directory_symlink(d_ + "/media/img", d_ + "/media/inner");  // a link that stays inside
  // Doubled slashes, "." and a trailing slash are harmless, but ".." is refused even where it
  // would stay inside, and so is a link that stays inside. For the absent directory, ENOENT and
  // ERROR_FILE_NOT_FOUND are both 2, so the result is 0x80070002.
  struct Case {
    std::string path;
    HRESULT hr;
  } cases[] = {
      {d_, S_OK},
      {d_ + "/media/img", S_OK},
      {d_ + "//media/./img/", S_OK},
      {d_ + "/media/escape", E_ACCESSDENIED},
      {d_ + "/media/inner", E_ACCESSDENIED},
      {d_ + "/media/img/logo.png", E_ACCESSDENIED},
      {d_ + "/media/../media", E_ACCESSDENIED},
      {d_ + "/media/absent", HRESULT_FROM_WIN32(ENOENT)},
      {base_ + "/outside", E_ACCESSDENIED},
      {base_ + "/dd", E_ACCESSDENIED},
      {d_ + std::string("/media\0x", 8), E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    // A value the call would not plausibly return, so finding -1 after a failure shows that the
    // call itself set it.
    int fd = 7777;
    EXPECT_EQ(c.hr, qz::OpenDirectoryUnderDriveRoot(c.path, &fd)) << c.path;
    if (c.hr != S_OK) {
      EXPECT_EQ(-1, fd) << c.path;
      continue;
    }
    ASSERT_GE(fd, 0);
    struct stat opened {}, named {};
    EXPECT_EQ(0, ::fstat(fd, &opened));
    // Comparing inode numbers shows that the descriptor is of the directory the path names and not
    // of one met on the way.
    EXPECT_EQ(0, ::stat(c.path.c_str(), &named));
    EXPECT_EQ(opened.st_ino, named.st_ino) << c.path;
    // Close-on-exec keeps the descriptor from leaking into programs the process starts.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
  }
}

// What lies under a directory, links not followed: each entry's kind and, for a regular file, its content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  // By default this iterator does not enter directory links, so "escape" is listed as a link and
  // what lies behind it is not listed through it.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status st = e.symlink_status();
    std::string what = std::to_string(static_cast<int>(st.type()));
    // Only regular files are read: opening a FIFO that has no writer would block here.
    if (st.type() == fs::file_type::regular) {
      std::ifstream in(e.path(), std::ios::binary);
      what += ":" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    entries[e.path().string()] = what;
  }
  return entries;
}

// Names from data that must neither hang the caller nor lead it to another file.
TEST_F(PathsTest, DataFilesOpenOnlyAsRegularFilesOnAWayWithoutLinks) {
  const std::string media = d_ + "/media";
  ASSERT_EQ(0, ::mkfifo((media + "/planted.mpg").c_str(), 0600));
  fs::create_symlink("/dev/null", media + "/null.mpg");
  fs::create_symlink(base_ + "/outside/secret.png", media + "/status.txt");
  // Binding alone creates the socket's name in the file system, so there is no call to listen.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zeroed first, because the path is copied without its terminator. The strict size check below
  // leaves at least one zero byte after it.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = media + "/socket.mpg";
  ASSERT_LT(socket_path.size(), sizeof(addr.sun_path));
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));

  const HRESULT kLink = E_ACCESSDENIED;
  // Kinds of refusal are kept apart: a link at any component gives E_ACCESSDENIED, while a FIFO,
  // socket, device or directory reached without one gives kNotARegularFile. A missing file gives
  // ERROR_FILE_NOT_FOUND, but a missing directory on the way gives ERROR_PATH_NOT_FOUND, even with
  // O_CREAT.
  struct Case {
    std::string path;
    int flags;
    HRESULT hr;
  } cases[] = {
      {media + "/img/logo.png", O_RDONLY, S_OK},
      {media + "//./img/logo.png", O_RDWR, S_OK},
      {media + "/planted.mpg", O_RDONLY, qz::kNotARegularFile},  // a FIFO with no writer
      {media + "/planted.mpg", O_WRONLY | O_TRUNC, qz::kNotARegularFile},
      {media + "/null.mpg", O_RDONLY, kLink},
      {"/dev/null", O_RDONLY, qz::kNotARegularFile},
      {"/dev/null", O_WRONLY | O_CREAT | O_TRUNC, qz::kNotARegularFile},
      {socket_path, O_RDONLY, qz::kNotARegularFile},
      {media + "/img", O_RDONLY, qz::kNotARegularFile},
      {d_, O_RDONLY, qz::kNotARegularFile},
      {media + "/img/link.png", O_RDONLY, kLink},    // a link at the last component, leading out
      {media + "/img/inside.png", O_RDONLY, kLink},  // one that stays inside is refused all the same
      {media + "/status.txt", O_WRONLY | O_CREAT | O_TRUNC, kLink},
      {media + "/escape/secret.png", O_RDONLY, kLink},  // a link at a component on the way
      {media + "/img/logo.png/x", O_RDONLY, E_ACCESSDENIED},
      {media + "/img/../img/logo.png", O_RDONLY, E_ACCESSDENIED},
      {"media/img/logo.png", O_RDONLY, E_ACCESSDENIED},
      {media + std::string("/img\0/logo.png", 14), O_RDONLY, E_ACCESSDENIED},
      {media + "/img/absent.png", O_RDONLY, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {media + "/absent/x.png", O_WRONLY | O_CREAT, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {media + "/img/logo.png", O_WRONLY | O_CREAT | O_EXCL, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)},
  };
  for (const Case& c : cases) {
    // Taken before the call so that a refused open can be shown to have created, truncated or
    // replaced nothing, also where the flags asked for O_CREAT or O_TRUNC.
    const auto before = Snapshot(base_);
    int fd = 7777;
    std::u16string why;
    EXPECT_EQ(c.hr, qz::OpenDataFile(c.path, c.flags, 0600, &fd, &why)) << c.path;
    if (c.hr != S_OK) {
      EXPECT_EQ(-1, fd) << c.path;
      EXPECT_FALSE(why.empty()) << c.path;
      EXPECT_EQ(before, Snapshot(base_)) << c.path;
      continue;
    }
    ASSERT_GE(fd, 0) << c.path;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // The descriptor must come back in blocking mode, since O_NONBLOCK left on it would change how
    // the caller's later reads and writes behave.
    EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    ::close(fd);
  }
  ::close(listener);
}

// Follows one file through its life: created with O_EXCL, filled with 4 bytes, then opened with
// O_TRUNC, after which its size is 0.
TEST_F(PathsTest, DataFilesAreMadeAndTruncatedOnlyOnceAllowed) {
  const std::string made = d_ + "/media/img/new.txt";
  int fd = -1;
  ASSERT_EQ(S_OK, qz::OpenDataFile(made, O_WRONLY | O_CREAT | O_EXCL, 0640, &fd));
  ASSERT_EQ(4, ::write(fd, "abcd", 4));
  ::close(fd);
  struct stat st {};
  // lstat does not follow links, so S_ISREG holds for the name itself.
  ASSERT_EQ(0, ::lstat(made.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(4, st.st_size);
  ASSERT_EQ(S_OK, qz::OpenDataFile(made, O_WRONLY | O_TRUNC, 0, &fd));
  ::close(fd);
  ASSERT_EQ(0, ::lstat(made.c_str(), &st));
  EXPECT_EQ(0, st.st_size);
  // A file under no drive root is reached from "/", links refused all the same.
  ASSERT_EQ(S_OK, qz::OpenDataFile(base_ + "/outside/secret.png", O_RDONLY, 0, &fd));
  ::close(fd);
  // The same file that was just opened by its plain path is refused when the way to it runs
  // through the link "escape".
  EXPECT_EQ(E_ACCESSDENIED, qz::OpenDataFile(d_ + "/media/escape/secret.png", O_RDONLY, 0, &fd));

  // Within a directory already opened: one entry name, checked as the last component is.
  int dir = -1;
  ASSERT_EQ(S_OK, qz::OpenDirectoryUnderDriveRoot(d_ + "/media/img", &dir));
  ASSERT_EQ(0, ::mkfifo((d_ + "/media/img/planted.png").c_str(), 0600));
  // Only a bare entry name is taken: a separator, ".." or an empty name is refused, so the name
  // cannot lead out of the open directory.
  const struct {
    std::string name;
    HRESULT hr;
  } entries[] = {
      {"logo.png", S_OK},
      {"link.png", E_ACCESSDENIED},
      {"planted.png", qz::kNotARegularFile},
      {"../img/logo.png", E_ACCESSDENIED},
      {"..", E_ACCESSDENIED},
      {"", E_ACCESSDENIED},
      {"absent.png", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(e.hr, qz::OpenDataFileAt(dir, e.name, O_RDONLY, 0, &fd)) << e.name;
    if (e.hr == S_OK) {
      ::close(fd);
    } else {
      // After logo.png, fd still holds the number of a closed descriptor, so -1 shows that the
      // refusal overwrote it.
      EXPECT_EQ(-1, fd) << e.name;
    }
  }
  ::close(dir);
}

// A name a caller gives, absolute or from the working directory: read whole as OpenDataFile opens it, and
// refused the same way (a pipe at once, a link on the way).
TEST_F(PathsTest, NamedFilesAreTakenFromTheWorkingDirectoryAndOpenedAsDataFiles) {
  ASSERT_EQ(0, ::mkfifo((base_ + "/outside/planted").c_str(), 0600));
  std::ofstream(d_ + "/media/img/text.txt") << "two\nlines\n";
  // The working directory belongs to the whole process; it is saved here and restored at the end,
  // before TearDown removes the tree the test has moved into.
  char previous[4096];
  ASSERT_NE(nullptr, ::getcwd(previous, sizeof previous));
  ASSERT_EQ(0, ::chdir(d_.c_str()));
  struct Case {
    std::string name;
    HRESULT hr;
    std::string content;
  } cases[] = {
      {"media/img/text.txt", S_OK, "two\nlines\n"},
      {"./media//img/text.txt", S_OK, "two\nlines\n"},
      {d_ + "/media/img/text.txt", S_OK, "two\nlines\n"},
      {"media/img/logo.png", S_OK, "x"},
      {"media/escape/secret.png", E_ACCESSDENIED, ""},
      {"media/img/link.png", E_ACCESSDENIED, ""},
      {base_ + "/outside/planted", qz::kNotARegularFile, ""},
      {"media/img", qz::kNotARegularFile, ""},
      {"media/img/absent.txt", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ""},
      {"", E_ACCESSDENIED, ""},
  };
  for (const Case& c : cases) {
    // Starts non-empty: success must replace the text, not append to it, and failure must clear
    // it.
    std::string content = "left over";
    std::u16string why;
    EXPECT_EQ(c.hr, qz::ReadNamedFile(c.name, &content, &why)) << c.name;
    EXPECT_EQ(c.content, content) << c.name;
    // A reason is given exactly when the call fails.
    EXPECT_EQ(c.hr == S_OK, why.empty()) << c.name;
  }
  int fd = -1;
  ASSERT_EQ(S_OK, qz::OpenNamedFile("media/img/made.txt", O_WRONLY | O_CREAT | O_EXCL, 0600, &fd));
  ::close(fd);
  EXPECT_TRUE(fs::is_regular_file(d_ + "/media/img/made.txt"));
  ASSERT_EQ(0, ::chdir(previous));
}

TEST_F(PathsTest, LastWriteTimeIsTheModificationTimeInTicks) {
  const std::string file = d_ + "/media/img/logo.png";
  // The first entry, the access time, is left as it is; the second sets the modification time,
  // with nanoseconds that are a whole number of 100 ns ticks.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456700}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
  FILETIME ft{};
  ASSERT_TRUE(qz::FileLastWriteTime(file, &ft));
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // A FILETIME counts 100 ns ticks from 1601. The first term is the distance from there to 1970,
  // each second adds 10,000,000 ticks, and 123456700 ns makes 1234567 more.
  EXPECT_EQ(116444736000000000ull + 1700000000ull * 10000000ull + 1234567ull, ticks);
  // A directory gives no time, just like a name that does not exist.
  EXPECT_FALSE(qz::FileLastWriteTime(d_ + "/media/img", &ft));
  EXPECT_FALSE(qz::FileLastWriteTime(d_ + "/absent", &ft));
}

}  // namespace
