// Named events: one object per name within the process, the name's lifetime, names and their files, and
// the cases across processes (a set from another process wakes every waiter of a manual-reset event here;
// one set of an auto-reset event wakes exactly one of two waiting processes).
#include "testing/wait.h"
#include "testsupport.h"

#include "base/statefiles.h"
#include "base/utf.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using kernel_test::ExitCodeOf;
using kernel_test::Handle;
using kernel_test::Helper;

namespace {

std::string SharedObjectDirectory() { return qz::testing::SandboxDir() + "/objects"; }
// Where this account makes its names.
std::string ObjectDirectory() { return qz::AccountDirectory(SharedObjectDirectory(), geteuid()); }

std::vector<std::string> ObjectFiles() {
  std::vector<std::string> names;
  if (DIR* d = opendir(ObjectDirectory().c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("event-", 0) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

TEST(NamedEvent, OneObjectPerName) {
  Handle a(CreateEventW(nullptr, TRUE, FALSE, u"reload"));
  ASSERT_NE(nullptr, a.get());
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  Handle b(CreateEventW(nullptr, FALSE, TRUE, u"reload"));  // flags of an existing event are ignored
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  Handle c(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\reload"));
  ASSERT_NE(nullptr, c.get());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(b, 0));
  SetEvent(c);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(b, 0));  // still manual reset
  ResetEvent(b);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(c, 0));
}

TEST(NamedEvent, TheNameLivesWhileAHandleIsOpen) {
  HANDLE h = CreateEventW(nullptr, TRUE, TRUE, u"cfg_reload");
  ASSERT_NE(nullptr, h);
  Handle opened(OpenEventW(SYNCHRONIZE, FALSE, u"cfg_reload"));
  ASSERT_NE(nullptr, opened.get());
  CloseHandle(h);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 0));  // alive through the other handle
  CloseHandle(opened.get());
  // No handle is left: the name is gone, and creating it again starts from the initial state.
  SetLastError(0);
  EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, u"cfg_reload"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  Handle again(CreateEventW(nullptr, TRUE, FALSE, u"cfg_reload"));
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(again, 0));
}

namespace {

// Whether thread `tid` of this process is asleep (state S in /proc): a waiter blocked on its event.
bool Asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

}  // namespace

// The waiter a set releases may close the process's last handle at once, so the name's mapping goes while
// SetEvent is still running: the set must not touch the event after the step that signals it. Waiters that
// take the event at once (the set races their wait) and waiters asleep on it, many times over; the name is gone
// after each round.
TEST(NamedEvent, TheWaiterASetReleasesMayCloseTheLastHandleAtOnce) {
  for (int round = 0; round < 400; ++round) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, u"closing_waiter");
    ASSERT_NE(nullptr, h);
    std::atomic<pid_t> waiter_tid{0};
    std::thread waiter([&] {
      waiter_tid = gettid();
      waiter_tid.notify_one();
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, INFINITE));
      EXPECT_TRUE(CloseHandle(h));
    });
    waiter_tid.wait(0);
    if (round % 2) {
      // Until the waiter sleeps in its wait (seen from outside; a slow machine may take its time to get it there).
      qz::testing::WaitUntil([&] { return Asleep(waiter_tid); }, std::chrono::seconds(5));
    }
    EXPECT_TRUE(SetEvent(h));
    waiter.join();
    ASSERT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, u"closing_waiter")) << round;
  }
}

TEST(NamedEvent, NamesAndTheirFiles) {
  struct Case {
    const char16_t* name;
    DWORD error;  // of OpenEventW after CreateEventW (ERROR_SUCCESS: it opens)
  } cases[] = {
      {u"plain_name-1", ERROR_SUCCESS},
      {u"../../escape", ERROR_SUCCESS},            // stays a file of the object directory
      {u"with/slash and space", ERROR_SUCCESS},
      {u"\u00e9v\u00e9nement", ERROR_SUCCESS},
      {u"a\\b", ERROR_INVALID_NAME},
      {u"Global\\", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    Handle created(CreateEventW(nullptr, TRUE, FALSE, c.name));
    Handle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, c.name));
    EXPECT_EQ(c.error == ERROR_SUCCESS, created.get() != nullptr);
    EXPECT_EQ(c.error == ERROR_SUCCESS, opened.get() != nullptr);
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(c.error, GetLastError());
    }
  }
  // A long name (up to 260 characters) works and two that differ only at the end are two events.
  const std::u16string base(255, u'n');
  Handle long1(CreateEventW(nullptr, TRUE, FALSE, (base + u"1").c_str()));
  Handle long2(CreateEventW(nullptr, TRUE, FALSE, (base + u"2").c_str()));
  ASSERT_NE(nullptr, long1.get());
  ASSERT_NE(nullptr, long2.get());
  SetEvent(long1);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(long2, 0));
  EXPECT_EQ(nullptr, CreateEventW(nullptr, TRUE, FALSE, std::u16string(261, u'n').c_str()));
  EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
  EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  // Every name is one file in this account's own directory of the object directory, written by the account
  // only and read by the service group (whose other accounts wait on it and ask the account for its changes).
  struct stat st {};
  ASSERT_EQ(0, stat(SharedObjectDirectory().c_str(), &st));
  EXPECT_EQ(static_cast<mode_t>(S_ISVTX | 0770), st.st_mode & 07777);  // sticky: each account keeps its files
  ASSERT_EQ(0, lstat(ObjectDirectory().c_str(), &st));
  EXPECT_EQ(0750u, st.st_mode & 07777) << "nobody but the account makes files there";
  const std::vector<std::string> files = ObjectFiles();
  EXPECT_EQ(6u, files.size());
  for (const std::string& f : files) {
    EXPECT_EQ(std::string::npos, f.find('/'));
    ASSERT_EQ(0, stat((ObjectDirectory() + "/" + f).c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777) << f;
  }
}

TEST(NamedEvent, SetByAnotherProcessWakesEveryWaiterOfAManualEvent) {
  Handle e(CreateEventW(nullptr, TRUE, FALSE, u"x52_reload"));
  Handle local(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, 20000) == WAIT_OBJECT_0) woken.fetch_add(1);
    });
  // One more waits on it together with a local event, behind it in the list.
  DWORD mixed = 0;
  waiters.emplace_back([&] {
    const HANDLE both[] = {local, e};
    mixed = WaitForMultipleObjects(2, both, FALSE, 20000);
  });
  Handle setter(qz::SpawnProcess({Helper(), "set", "x52_reload"}));
  ASSERT_NE(nullptr, setter.get());
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(setter, 20000));
  EXPECT_EQ(0u, ExitCodeOf(setter));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(3, woken.load());
  EXPECT_EQ(WAIT_OBJECT_0 + 1, mixed);
}

TEST(NamedEvent, OneSetOfAnAutoEventWakesExactlyOneOfTwoProcesses) {
  Handle go(CreateEventW(nullptr, FALSE, FALSE, u"qz_backhaul_trigger"));
  Handle ready1(CreateEventW(nullptr, TRUE, FALSE, u"ready-1"));
  Handle ready2(CreateEventW(nullptr, TRUE, FALSE, u"ready-2"));
  Handle p1(qz::SpawnProcess({Helper(), "wait", "qz_backhaul_trigger", "ready-1", "30000"}));
  Handle p2(qz::SpawnProcess({Helper(), "wait", "qz_backhaul_trigger", "ready-2", "30000"}));
  ASSERT_NE(nullptr, p1.get());
  ASSERT_NE(nullptr, p2.get());
  const HANDLE ready[] = {ready1, ready2};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, ready, TRUE, 20000));

  SetEvent(go);
  const HANDLE processes[] = {p1, p2};
  const DWORD first = WaitForMultipleObjects(2, processes, FALSE, 20000);
  ASSERT_LT(first, 2u);
  EXPECT_EQ(0u, ExitCodeOf(processes[first]));
  // The other one keeps waiting: the set was taken.
  const HANDLE other = processes[1 - first];
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(other, 300));
  SetEvent(go);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other, 20000));
  EXPECT_EQ(0u, ExitCodeOf(other));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(go, 0));
}

// Setting a signalled event changes nothing, whichever process sets it: two sets release one wait of an
// auto-reset event, and one reset undoes both for a manual-reset event.
TEST(NamedEvent, SetsOfASignalledEventMerge) {
  struct Case {
    BOOL manual;
    bool from_another_process;
    const char16_t* name;
    const char* utf8;
  } cases[] = {
      {FALSE, false, u"merge-auto-here", "merge-auto-here"},
      {FALSE, true, u"merge-auto-there", "merge-auto-there"},
      {TRUE, false, u"merge-manual-here", "merge-manual-here"},
      {TRUE, true, u"merge-manual-there", "merge-manual-there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    Handle e(CreateEventW(nullptr, c.manual, FALSE, c.name));
    ASSERT_NE(nullptr, e.get());
    for (int i = 0; i < 2; ++i) {
      if (c.from_another_process) {
        Handle setter(qz::SpawnProcess({Helper(), "set", c.utf8}));
        ASSERT_NE(nullptr, setter.get());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(setter, 20000));
        EXPECT_EQ(0u, ExitCodeOf(setter));
      } else {
        EXPECT_TRUE(SetEvent(e));
      }
    }
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
    if (c.manual) {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
      EXPECT_TRUE(ResetEvent(e));
    }
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
  }
}

TEST(NamedEvent, ANameLeftByAnEndedProcessIsGone) {
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"holder-ready"));
  Handle holder(qz::SpawnProcess({Helper(), "hold", "stb_reload", "holder-ready"}));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000));
  {
    Handle e(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"stb_reload"));
    ASSERT_NE(nullptr, e.get());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));  // made signalled by the holder
    TerminateProcess(holder, 1);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(holder, 20000));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));  // this process still holds it
  }
  // The holder died without closing anything; once this process lets go, nobody holds the name.
  SetLastError(0);
  EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, u"stb_reload"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  Handle fresh(CreateEventW(nullptr, TRUE, FALSE, u"stb_reload"));
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(fresh, 0));
}

TEST(NamedEvent, OpenFromAnotherProcessFailsWhenNobodyHoldsTheName) {
  Handle setter(qz::SpawnProcess({Helper(), "set", "OVNChangeIRDSignal"}));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(setter, 20000));
  EXPECT_EQ(2u, ExitCodeOf(setter));
}

namespace {

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  return text;
}

}  // namespace

// Links planted in the object directory (or in its place) are never followed, truncated or re-moded: the
// named event cannot be made, and the file they point at stays as it was.
TEST(NamedEvent, PlantedLinksAreRefusedAndTheirTargetsLeftAlone) {
  const std::string victim = qz::testing::SandboxDir() + "/victim";
  {
    FILE* f = fopen(victim.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("root:x:0:0:root:/root:/bin/sh\n", f);
    fclose(f);
  }
  ASSERT_EQ(0, chmod(victim.c_str(), 0644));
  ASSERT_EQ(0, qz::MakeOwnAccountDirectory(SharedObjectDirectory(), nullptr));
  ASSERT_EQ(0, symlink(victim.c_str(), (ObjectDirectory() + "/event-soft").c_str()));
  ASSERT_EQ(0, link(victim.c_str(), (ObjectDirectory() + "/event-hard").c_str()));
  for (const char16_t* name : {u"soft", u"hard"}) {
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateEventW(nullptr, TRUE, FALSE, name));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  }
  EXPECT_EQ("root:x:0:0:root:/root:/bin/sh\n", ReadAll(victim));
  struct stat st {};
  ASSERT_EQ(0, stat(victim.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);

  // The object directory itself as a link to another directory.
  const std::string elsewhere = qz::testing::SandboxDir() + "/elsewhere";
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  ASSERT_EQ(0, rename(SharedObjectDirectory().c_str(), (qz::testing::SandboxDir() + "/old-objects").c_str()));
  ASSERT_EQ(0, symlink(elsewhere.c_str(), SharedObjectDirectory().c_str()));
  EXPECT_EQ(nullptr, CreateEventW(nullptr, TRUE, FALSE, u"through-a-link"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  DIR* d = opendir(elsewhere.c_str());
  ASSERT_NE(nullptr, d);
  int entries = 0;
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(0, entries) << "nothing was made in the directory the link points at";
}

namespace {

// The accounts of a site, as bare ids (the test is root): the service account, the rendering service's account
// (both site accounts, members of the service group) and an operator, a member of the group that may not serve.
constexpr gid_t kSiteGroup = 47400;
constexpr uid_t kServiceAccount = 47401;
constexpr uid_t kRenderingAccount = 47402;
constexpr uid_t kOperator = 47403;
constexpr uid_t kStranger = 47404;  // a local user outside the group

std::vector<uid_t> SiteAccountsOfTest() { return {kServiceAccount, kRenderingAccount}; }
gid_t SiteGroupOfTest() { return kSiteGroup; }

// The helper run as `uid` (root: this process's account), a member of the service group, with the site's
// accounts and group known to it as to this process. Prepared before fork: the child makes system calls only.
class HelperAs {
 public:
  // own_network: the helper runs in a network namespace of its own, as a service a unit confines may.
  HelperAs(uid_t uid, const std::vector<std::string>& args, bool own_network = false) {
    std::vector<std::string> all = {Helper()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) env_text.emplace_back(*e);
    env_text.emplace_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot inspect a changed account
    env_text.emplace_back("QZ_TEST_SITE_ACCOUNTS=" + std::to_string(kServiceAccount) + "," +
                          std::to_string(kRenderingAccount));
    env_text.emplace_back("QZ_TEST_SITE_GROUP=" + std::to_string(kSiteGroup));
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The operator's own group is its primary one; the site's accounts have the service group's; a stranger
    // has only its own.
    const gid_t primary = uid == kOperator || uid == kStranger ? static_cast<gid_t>(uid) : kSiteGroup;
    const gid_t groups[] = {kSiteGroup};
    const size_t group_count = uid == kStranger ? 0 : 1;
    int out[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (own_network && unshare(CLONE_NEWNET) != 0) _exit(72);
      if (uid != 0 && (setgroups(group_count, groups) != 0 || setresgid(primary, primary, primary) != 0 ||
                       setresuid(uid, uid, uid) != 0))
        _exit(70);
      execve(argv[0], argv.data(), envp.data());
      _exit(71);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~HelperAs() {
    Kill();
    if (out_ >= 0) close(out_);
  }
  void Kill() {
    if (pid_ > 0 && code_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      code_ = 128 + SIGKILL;
    }
  }
  HelperAs(const HelperAs&) = delete;
  HelperAs& operator=(const HelperAs&) = delete;

  // What it wrote on standard output, once it ended (Wait first).
  std::string Output() {
    std::string text;
    if (out_ >= 0) {
      char buf[256];
      ssize_t n;
      while ((n = read(out_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }

  // Its exit code once it ended (within `within`); -1 when it is still running.
  int Wait(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    if (code_ >= 0 || pid_ <= 0) return code_;
    int status = 0;
    if (!qz::testing::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, within)) return -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
  int out_ = -1;
};

// The state directory as the package leaves it: the site's accounts get through to it, and the named-object
// directory is the service account's and its group's.
class SiteObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as the site's accounts";
    qz::SetSiteAccountsResolver(&SiteAccountsOfTest);
    qz::SetSiteGroupResolver(&SiteGroupOfTest);
    ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0711));
    ASSERT_EQ(0, qz::MakeSharedDirectory(SharedObjectDirectory()));
    ASSERT_EQ(0, chown(SharedObjectDirectory().c_str(), kServiceAccount, kSiteGroup));
  }
  void TearDown() override {
    qz::SetSiteAccountsResolver(nullptr);
    qz::SetSiteGroupResolver(nullptr);
  }

  // Whether `uid` owns the name's file in its own directory.
  static bool MadeBy(uid_t uid, const std::string& name) {
    struct stat st {};
    const std::string path = qz::AccountDirectory(SharedObjectDirectory(), uid) + "/event-" + name;
    return lstat(path.c_str(), &st) == 0 && st.st_uid == uid;
  }
};

}  // namespace

// An event one site account makes is set by every other site account and by an operator of the group, and its
// waiter wakes: the rendering service's reload event and the receive service's configuration event.
TEST_F(SiteObjects, AnEventOfOneAccountIsSetByEveryAccountOfTheGroup) {
  struct Case {
    uid_t maker;
    uid_t setter;
    const char* name;
  } cases[] = {
      {kRenderingAccount, kServiceAccount, "x52_reload"},
      {kRenderingAccount, 0, "x52_reload"},
      {kRenderingAccount, kOperator, "x52_reload"},
      {kServiceAccount, kRenderingAccount, "CatchbayNewConfiguration"},
      {kServiceAccount, kOperator, "CatchbayNewConfiguration"},
      {0, kServiceAccount, "stb_reload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " made by " + std::to_string(c.maker) + ", set by " + std::to_string(c.setter));
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"waiter-ready"));
    ASSERT_NE(nullptr, ready.get());
    HelperAs waiter(c.maker, {"make-wait", c.name, "waiter-ready", "20000"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter.Wait();
    EXPECT_TRUE(MadeBy(c.maker, c.name));
    if (c.setter == 0) {
      Handle e(OpenEventW(EVENT_ALL_ACCESS, FALSE, qz::ToUtf16(c.name).c_str()));
      ASSERT_NE(nullptr, e.get());
      EXPECT_TRUE(SetEvent(e));
    } else {
      HelperAs setter(c.setter, {"set", c.name});
      EXPECT_EQ(0, setter.Wait());
    }
    EXPECT_EQ(0, waiter.Wait()) << "the waiter woke";
  }
}

// What an operator makes first in the named-object directory (the old directory-wide lock, a directory at the
// service account's name, an event of its own of the service's name, a look-up of a missing event) keeps the
// service account from nothing: the receive service makes its start event afresh, in its own directory, and
// the operator's set then reaches the service's event, not its own.
TEST_F(SiteObjects, WhatAnOperatorMadeFirstKeepsTheServiceFromNothing) {
  {
    HelperAs lookup(kOperator, {"set", "CatchbayNewConfiguration"});
    EXPECT_EQ(2, lookup.Wait()) << "nobody holds the name yet";
  }
  const std::string objects = SharedObjectDirectory();
  const std::string lock = objects + "/.lock";
  const std::string service_dir = qz::AccountDirectory(objects, kServiceAccount);
  {
    FILE* f = fopen(lock.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    ASSERT_EQ(0, mkdir(service_dir.c_str(), 0777));
    ASSERT_EQ(0, chmod(service_dir.c_str(), 0777));
    ASSERT_EQ(0, chown(lock.c_str(), kOperator, kSiteGroup));
    ASSERT_EQ(0, chown(service_dir.c_str(), kOperator, kSiteGroup));
  }
  Handle operator_ready(CreateEventW(nullptr, TRUE, FALSE, u"operator-ready"));
  HelperAs holder(kOperator, {"hold", "CatchbayNewConfiguration", "operator-ready"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(operator_ready, 20000)) << "exit " << holder.Wait();
  EXPECT_TRUE(MadeBy(kOperator, "CatchbayNewConfiguration"));

  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"service-ready"));
  HelperAs service(kServiceAccount, {"make-wait", "CatchbayNewConfiguration", "service-ready", "20000"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << service.Wait() << " (4: it existed)";
  EXPECT_TRUE(MadeBy(kServiceAccount, "CatchbayNewConfiguration"));
  EXPECT_TRUE(qz::IsAccountDirectory(service_dir, kServiceAccount));
  // The operator's directory at the service's name is kept aside, as it was.
  bool kept = false;
  if (DIR* d = opendir(objects.c_str())) {
    while (dirent* e = readdir(d)) {
      struct stat st {};
      kept |= std::string(e->d_name).rfind(".set-aside-", 0) == 0 &&
              lstat((objects + "/" + e->d_name).c_str(), &st) == 0 && st.st_uid == kOperator;
    }
    closedir(d);
  }
  EXPECT_TRUE(kept);

  EXPECT_EQ(-1, service.Wait(std::chrono::milliseconds(300))) << "the operator's event, signalled, is not the service's";
  HelperAs setter(kOperator, {"set", "CatchbayNewConfiguration"});
  EXPECT_EQ(0, setter.Wait());
  EXPECT_EQ(0, service.Wait()) << "the operator's set reached the service's event";
}


namespace {

std::string AccountObjects(uid_t uid) { return qz::AccountDirectory(SharedObjectDirectory(), uid); }
std::string EventFile(uid_t uid, const std::string& name) { return AccountObjects(uid) + "/event-" + name; }

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A file at the name in `uid`'s directory as an earlier version left it: the group's (0660), `uid`'s, with
// text that is no segment.
void PlantOldFile(uid_t uid, const std::string& name) {
  ASSERT_EQ(0, qz::MakeSharedDirectory(SharedObjectDirectory()));
  const std::string dir = AccountObjects(uid);
  mkdir(dir.c_str(), 0750);
  ASSERT_EQ(0, chown(dir.c_str(), uid, kSiteGroup));
  ASSERT_EQ(0, chmod(dir.c_str(), 0750));
  const std::string file = EventFile(uid, name);
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("left by an earlier version", f);
  fclose(f);
  ASSERT_EQ(0, chown(file.c_str(), uid, kSiteGroup));
  ASSERT_EQ(0, chmod(file.c_str(), 0660));
}

}  // namespace

// Every holder maps a site account's event file, and a holder touching a page the file no longer has ends
// with SIGBUS: a member of the group must not be able to truncate it. Its own file is the account's to write
// (0640), and one an earlier version left the group's (0660) is replaced when the account makes the name.
// The member's set still reaches the waiter, which never saw the attempt.
TEST_F(SiteObjects, AMembersTruncateOfASiteAccountsEventFileIsRefused) {
  PlantOldFile(kRenderingAccount, "x52_reload");
  const ino_t old_inode = InodeOf(EventFile(kRenderingAccount, "x52_reload"));
  {
    HelperAs truncate(kOperator, {"truncate", EventFile(kRenderingAccount, "x52_reload")});
    EXPECT_EQ(0, truncate.Wait()) << "what an earlier version left was the group's to truncate";
  }
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"waiter-ready"));
  HelperAs waiter(kRenderingAccount, {"make-wait", "x52_reload", "waiter-ready", "20000"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter.Wait();
  const std::string file = EventFile(kRenderingAccount, "x52_reload");
  struct stat st {};
  ASSERT_EQ(0, lstat(file.c_str(), &st));
  EXPECT_NE(old_inode, st.st_ino) << "the old file was replaced, not reused";
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(kRenderingAccount, st.st_uid);
  EXPECT_EQ(kSiteGroup, st.st_gid);

  for (uid_t account : {kOperator, kServiceAccount, kStranger}) {
    HelperAs truncate(account, {"truncate", file});
    EXPECT_EQ(1, truncate.Wait()) << account;
  }
  ASSERT_EQ(0, lstat(file.c_str(), &st));
  EXPECT_EQ(4096, st.st_size);
  EXPECT_EQ(-1, waiter.Wait(std::chrono::milliseconds(100))) << "the waiter keeps waiting";
  HelperAs setter(kOperator, {"set", "x52_reload"});
  EXPECT_EQ(0, setter.Wait());
  EXPECT_EQ(0, waiter.Wait()) << "the waiter woke (a SIGBUS would end it with 135)";
}

// A member of the group may read a site account's event file and so take shared locks on it (open-file and
// process locks), or, on a file an earlier version left the group's, exclusive ones. None of them holds the
// name, nor keeps the account from making it afresh, at once and in its initial state, replacing the file
// whatever it holds; another account's open of the name that nobody holds fails at once as not found.
TEST_F(SiteObjects, AMembersLockOnASiteAccountsOwnEventFileHoldsNothingUp) {
  struct Case {
    uid_t owner;
    uid_t other;  // a site account that opens the owner's name
    const char* name;
    bool old_file;  // an earlier version's file, which the member could open for writing
  } cases[] = {
      {kRenderingAccount, kServiceAccount, "x52_reload", false},
      {kRenderingAccount, kServiceAccount, "x52_reload", true},
      {kServiceAccount, kRenderingAccount, "CatchbayNewConfiguration", false},
      {kServiceAccount, kRenderingAccount, "CatchbayNewConfiguration", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.old_file ? ": exclusive locks on an old file" : ": shared locks"));
    const std::string file = EventFile(c.owner, c.name);
    if (c.old_file) {
      PlantOldFile(c.owner, c.name);
    } else {
      Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"maker-ready"));
      HelperAs maker(c.owner, {"make-wait", c.name, "maker-ready", "100"});
      ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << maker.Wait();
      maker.Wait();
      struct stat st {};
      ASSERT_EQ(0, lstat(file.c_str(), &st)) << "the ended maker's file stays";
    }
    Handle locked(CreateEventW(nullptr, TRUE, FALSE, u"locked"));
    HelperAs locker(kOperator, {"lock", file, "locked"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(locked, 20000)) << "exit " << locker.Wait();

    const auto start = std::chrono::steady_clock::now();
    SetLastError(0);
    EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, qz::ToUtf16(c.name).c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << "not busy: nobody holds the name";
    {
      HelperAs open(c.other, {"set", c.name});
      EXPECT_EQ(2, open.Wait());
    }
    // The owner's own make of the name: made afresh (4 would say it existed, 2 that it failed).
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"waiter-ready"));
    HelperAs waiter(c.owner, {"make-wait", c.name, "waiter-ready", "20000"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "an open waited for the member";
    EXPECT_EQ(-1, waiter.Wait(std::chrono::milliseconds(100))) << "made in its initial state, not signalled";
    HelperAs setter(kOperator, {"set", c.name});
    EXPECT_EQ(0, setter.Wait());
    EXPECT_EQ(0, waiter.Wait());
    locker.Kill();
  }
}

// Every account's process maps an event for writing only where it may write the file: the owner's and root's;
// a member's and another site account's map it read-only, and still wait on it, for a manual-reset event (every
// waiter wakes) as for an auto-reset one (one set releases one waiter in all processes together).
TEST_F(SiteObjects, OtherAccountsMapAnEventReadOnlyAndWaitOnIt) {
  Handle held(CreateEventW(nullptr, TRUE, FALSE, u"holder-ready"));
  HelperAs holder(kRenderingAccount, {"hold", "x52_reload", "holder-ready"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 20000)) << "exit " << holder.Wait();
  struct Case {
    uid_t account;
    const char* access;
  } cases[] = {{kRenderingAccount, "rw-s"}, {0, "rw-s"}, {kServiceAccount, "r--s"}, {kOperator, "r--s"}};
  for (const Case& c : cases) {
    HelperAs mapping(c.account, {"mapping", "x52_reload"});
    EXPECT_EQ(0, mapping.Wait()) << c.account;
    EXPECT_EQ(std::string(c.access) + "\n", mapping.Output()) << c.account;
  }
  {
    HelperAs stranger(kStranger, {"mapping", "x52_reload"});
    EXPECT_EQ(2, stranger.Wait()) << "a stranger cannot open it";
  }

  // An auto-reset event root's process makes and holds, that a process of every account of the site waits on
  // (root's own maps it for writing, the others read-only): each set releases exactly one of them.
  Handle e(CreateEventW(nullptr, FALSE, FALSE, u"qz_backhaul_trigger"));
  ASSERT_NE(nullptr, e.get());
  std::vector<std::unique_ptr<HelperAs>> waiters;
  for (uid_t account : {kServiceAccount, kOperator, kRenderingAccount, uid_t{0}}) {
    const std::string ready_name = "ready-" + std::to_string(account);
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, qz::ToUtf16(ready_name).c_str()));
    waiters.push_back(std::make_unique<HelperAs>(
        account, std::vector<std::string>{"wait", "qz_backhaul_trigger", ready_name, "20000"}));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << account << " exit " << waiters.back()->Wait();
  }
  for (int round = 1; round <= 4; ++round) {
    EXPECT_TRUE(SetEvent(e));
    ASSERT_TRUE(qz::testing::WaitUntil(
        [&] {
          int ended = 0;
          for (auto& w : waiters) ended += w->Wait(std::chrono::milliseconds(0)) == 0;
          return ended == round;
        },
        std::chrono::seconds(20)))
        << "round " << round;
    // The set was taken: nobody else wakes on it.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
  }
}

// A member's reset and pulse of a site account's event are applied by the account's process as its set is;
// a stranger cannot reach the event at all, and a request that reaches a listener anyway (the directories
// opened to it) is refused and changes nothing, as a malformed one does.
// The owner's process in a network namespace of its own still hears a member's requests and answers them: the
// answer goes back on a socket the request carried, not to an address of the asker's namespace.
TEST_F(SiteObjects, RequestsReachAnOwnerInAnotherNetworkNamespace) {
  Handle held(CreateEventW(nullptr, TRUE, FALSE, u"holder-ready"));
  HelperAs holder(kServiceAccount, {"hold", "CatchbayNewConfiguration", "holder-ready"}, true);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 20000)) << "exit " << holder.Wait();
  Handle e(OpenEventW(SYNCHRONIZE, FALSE, u"CatchbayNewConfiguration"));
  ASSERT_NE(nullptr, e.get());
  for (const char* op : {"reset", "set"}) {
    HelperAs change(kOperator, {"change", op, "CatchbayNewConfiguration"});
    EXPECT_EQ(0, change.Wait()) << op;
    EXPECT_EQ(std::string(op) == "set" ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT),
              WaitForSingleObject(e, 0)) << op;
  }
}

TEST_F(SiteObjects, AMembersChangesAreRequestsTheOwnerChecks) {
  Handle held(CreateEventW(nullptr, TRUE, FALSE, u"holder-ready"));
  HelperAs holder(kRenderingAccount, {"hold", "x52_reload", "holder-ready"});  // manual, made signalled
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 20000)) << "exit " << holder.Wait();
  Handle e(OpenEventW(SYNCHRONIZE, FALSE, u"x52_reload"));
  ASSERT_NE(nullptr, e.get());
  struct Step {
    uid_t account;
    const char* op;
    int exit;
    DWORD after;  // the event's state afterwards
  } steps[] = {
      {kOperator, "reset", 0, WAIT_TIMEOUT},
      {kServiceAccount, "set", 0, WAIT_OBJECT_0},
      {kOperator, "reset", 0, WAIT_TIMEOUT},
      {kOperator, "pulse", 0, WAIT_TIMEOUT},
      {kStranger, "set", 2, WAIT_TIMEOUT},
  };
  for (const Step& s : steps) {
    HelperAs change(s.account, {"change", s.op, "x52_reload"});
    EXPECT_EQ(s.exit, change.Wait()) << s.account << " " << s.op;
    EXPECT_EQ(s.after, WaitForSingleObject(e, 0)) << s.account << " " << s.op;
  }

  // The way through opened to the stranger: its request is refused (2) and the event stays as it was; a
  // member's request for a file the listener does not hold is answered as such (1).
  const std::string dir = AccountObjects(kRenderingAccount);
  ASSERT_EQ(0, chmod(SharedObjectDirectory().c_str(), 01771));
  ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  bool opened = false;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (std::string(entry->d_name).rfind(".events-", 0) == 0)
        opened |= chmod((dir + "/" + entry->d_name).c_str(), 0666) == 0;
    closedir(d);
  }
  ASSERT_TRUE(opened) << "the rendering service listens in its directory";
  {
    HelperAs ask(kStranger, {"ask", dir, "event-x52_reload", "2"});
    EXPECT_EQ(2, ask.Wait());
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(e, 0));
  {
    HelperAs ask(kOperator, {"ask", dir, ".lock", "2"});
    EXPECT_EQ(1, ask.Wait());
  }
  // A request of no known op is answered as malformed (3), and the listener serves on.
  {
    HelperAs ask(kOperator, {"ask", dir, "event-x52_reload", "99"});
    EXPECT_EQ(3, ask.Wait());
  }
  HelperAs set(kOperator, {"change", "set", "x52_reload"});
  EXPECT_EQ(0, set.Wait());
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(e, 0));
}

// The requests go to whichever of the owner's processes holds the name: the name outlives the process that
// made it while another of the account holds it, is gone with the last, and is reached again once the account
// makes it anew. What a member does in the account's directory (a file or a socket planted, one removed or
// renamed) is refused.
TEST_F(SiteObjects, RequestsReachTheOwnersProcessesThatHoldTheName) {
  auto member_set = [] {
    HelperAs setter(kOperator, {"change", "set", "x52_reload"});
    return setter.Wait();
  };
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"ready"));
  // A process of the rendering service that makes the name or opens it, then waits on it.
  auto start = [&](const char* command) {
    ResetEvent(ready);
    auto helper = std::make_unique<HelperAs>(kRenderingAccount,
                                             std::vector<std::string>{command, "x52_reload", "ready", "20000"});
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << command << " exit " << helper->Wait();
    return helper;
  };
  auto maker = start("make-wait");
  auto second = start("wait");
  {
    HelperAs plant(kOperator, {"plant", AccountObjects(kRenderingAccount)});
    EXPECT_EQ(0, plant.Wait()) << "the member changed the account's directory";
  }
  maker->Kill();
  EXPECT_EQ(0, member_set()) << "the second holder applies it";
  EXPECT_EQ(0, second->Wait());
  EXPECT_EQ(2, member_set()) << "nobody holds the name any more";
  auto again = start("make-wait");
  EXPECT_EQ(0, member_set());
  EXPECT_EQ(0, again->Wait());
}
