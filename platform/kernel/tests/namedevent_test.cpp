// Named events: one object per name within the process, the name's lifetime, names and their files, and
// the cases across processes (a set from another process wakes every waiter of a manual-reset event here;
// one set of an auto-reset event wakes exactly one of two waiting processes).
#include "testing/siteaccounts.h"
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
#include <cstdlib>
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
// Where this process (root's, one of the site's) makes its names: the site's accounts' directory.
std::string ObjectDirectory() { return qz::SiteAccountsDirectory(SharedObjectDirectory()); }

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
  EXPECT_EQ(1u, ObjectFiles().size());
  CloseHandle(opened.get());
  // No handle is left: the name is gone with its file, and creating it again starts from the initial state.
  EXPECT_TRUE(ObjectFiles().empty()) << "the last holder removed the file";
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
  std::vector<std::unique_ptr<Handle>> kept;  // the names live on, and their files with them
  for (const Case& c : cases) {
    SetLastError(0);
    Handle& created = *kept.emplace_back(std::make_unique<Handle>(CreateEventW(nullptr, TRUE, FALSE, c.name)));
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

  // Every name of a site process is one file in the site's accounts' directory of the object directory, which
  // only they enter, written by each of them.
  struct stat st {};
  ASSERT_EQ(0, stat(SharedObjectDirectory().c_str(), &st));
  EXPECT_EQ(static_cast<mode_t>(S_ISVTX | 0770), st.st_mode & 07777);  // sticky: each account keeps its entries
  ASSERT_EQ(0, lstat(ObjectDirectory().c_str(), &st));
  EXPECT_EQ(static_cast<mode_t>(S_ISGID | 0770), st.st_mode & 07777) << "only the site's accounts make files there";
  const std::vector<std::string> files = ObjectFiles();
  EXPECT_EQ(6u, files.size());
  for (const std::string& f : files) {
    EXPECT_EQ(std::string::npos, f.find('/'));
    ASSERT_EQ(0, stat((ObjectDirectory() + "/" + f).c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 07777) << f;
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
  ASSERT_EQ(0, qz::MakeSiteAccountsDirectory(SharedObjectDirectory()));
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

// The accounts of a site (testing/siteaccounts.h; the test is root): the service account, the rendering
// service's account (both site accounts, members of the service group and of the site-account group), an
// operator, a member of the service group only, and a local user outside the group.
using namespace qz::testing::site_accounts;

// The helper run as `uid` (root: this process's account) as SiteRunAs has it, with the site's accounts and group
// known to it as to this process (the fixture's ScopedSiteAccounts). Prepared before fork: the child makes system
// calls only.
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
    std::string tsan_options = "TSAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (entry.rfind("TSAN_OPTIONS=", 0) == 0)
        tsan_options = std::string(entry) + ":";
      else if (entry.rfind("ASAN_OPTIONS=", 0) != 0)
        env_text.emplace_back(entry);
    }
    env_text.emplace_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot inspect a changed account
    // ThreadSanitizer's runtime sleeps a second before a process exits (atexit_sleep_ms), for threads still at
    // work to race the exit. A helper's other threads are asleep by then (its request socket's listener among
    // them), so that second would only come on top of every helper's end, which the tests wait for (twice a
    // round in the races).
    env_text.push_back(tsan_options + "atexit_sleep_ms=0");
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const qz::testing::RunAs as = qz::testing::SiteRunAs(uid);
    int out[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (own_network && unshare(CLONE_NEWNET) != 0) _exit(72);
      if (uid != 0 && !as.Take()) _exit(70);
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

  pid_t pid() const { return pid_; }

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
    ASSERT_EQ(0, chmod(qz::testing::SandboxDir().c_str(), 0711));
    ASSERT_EQ(0, qz::MakeSharedDirectory(SharedObjectDirectory()));
    ASSERT_EQ(0, chown(SharedObjectDirectory().c_str(), kServiceAccount, kSiteGroup));
  }
  const qz::testing::ScopedSiteAccounts site_;

  // Whether `uid` made the name's file: in the site's directory for a site account, in its own for an operator.
  static bool MadeBy(uid_t uid, const std::string& name) {
    struct stat st {};
    const std::string dir = uid == kOperator ? qz::AccountDirectory(SharedObjectDirectory(), uid)
                                             : qz::SiteAccountsDirectory(SharedObjectDirectory());
    return lstat((dir + "/event-" + name).c_str(), &st) == 0 && st.st_uid == uid;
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
// service account's name and one at the site's accounts' directory's name, an event of its own of the
// service's name, a look-up of a missing event) keeps the service account from nothing: what stands at the
// service's names is set aside, the receive service makes its start event afresh in the site's directory, and
// the operator's set then reaches the service's event, not its own.
TEST_F(SiteObjects, WhatAnOperatorMadeFirstKeepsTheServiceFromNothing) {
  {
    HelperAs lookup(kOperator, {"set", "CatchbayNewConfiguration"});
    EXPECT_EQ(2, lookup.Wait()) << "nobody holds the name yet";
  }
  const std::string objects = SharedObjectDirectory();
  const std::string lock = objects + "/.lock";
  const std::string service_dir = qz::AccountDirectory(objects, kServiceAccount);
  const std::string site_dir = qz::SiteAccountsDirectory(objects);
  {
    FILE* f = fopen(lock.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    ASSERT_EQ(0, chown(lock.c_str(), kOperator, kSiteGroup));
    for (const std::string& dir : {service_dir, site_dir}) {
      ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
      ASSERT_EQ(0, chmod(dir.c_str(), 02777));
      ASSERT_EQ(0, chown(dir.c_str(), kOperator, kSiteGroup));
    }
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
  struct stat site_st {};
  ASSERT_EQ(0, lstat(site_dir.c_str(), &site_st));
  EXPECT_NE(kOperator, site_st.st_uid) << "a site process (this one, root's, came first) put the site's in place";
  EXPECT_EQ(kSiteAccountGroup, site_st.st_gid);
  EXPECT_EQ(static_cast<mode_t>(S_ISGID | 0770), site_st.st_mode & 07777);
  // The operator's directories at the service's names are kept aside, as they were.
  int kept = 0;
  if (DIR* d = opendir(objects.c_str())) {
    while (dirent* e = readdir(d)) {
      struct stat st {};
      kept += std::string(e->d_name).rfind(".set-aside-", 0) == 0 &&
              lstat((objects + "/" + e->d_name).c_str(), &st) == 0 && st.st_uid == kOperator;
    }
    closedir(d);
  }
  EXPECT_EQ(2, kept);

  EXPECT_EQ(-1, service.Wait(std::chrono::milliseconds(300))) << "the operator's event, signalled, is not the service's";
  HelperAs setter(kOperator, {"set", "CatchbayNewConfiguration"});
  EXPECT_EQ(0, setter.Wait());
  EXPECT_EQ(0, service.Wait()) << "the operator's set reached the service's event";
}


namespace {

std::string AccountObjects(uid_t uid) { return qz::AccountDirectory(SharedObjectDirectory(), uid); }
std::string SiteObjectsDir() { return qz::SiteAccountsDirectory(SharedObjectDirectory()); }
std::string EventFile(const std::string& name) { return SiteObjectsDir() + "/event-" + name; }

// The request sockets in uid's account directory.
std::vector<std::string> Listeners(uid_t uid) {
  std::vector<std::string> names;
  if (DIR* d = opendir(AccountObjects(uid).c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(".events-", 0) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

// The rendering service's property manager waits on the agent's reload event while the agent is killed and
// starts again: the agent finds the same object (it existed), the waiter is still reached by its set, and
// every site account opens the name meanwhile, mapping it for writing.
TEST_F(SiteObjects, AWaiterOfAnotherAccountKeepsTheNameAcrossTheMakersRestart) {
  Handle made(CreateEventW(nullptr, TRUE, FALSE, u"maker-ready"));
  auto maker = std::make_unique<HelperAs>(kServiceAccount, std::vector<std::string>{"make", "cfg_reload", "maker-ready"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(made, 20000)) << "exit " << maker->Wait();
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"waiter-ready"));
  HelperAs waiter(kRenderingAccount, {"wait", "cfg_reload", "waiter-ready", "20000"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter.Wait();
  maker->Kill();
  maker.reset();
  for (uid_t account : {kServiceAccount, kRenderingAccount}) {
    HelperAs mapping(account, {"mapping", "cfg_reload"});
    EXPECT_EQ(0, mapping.Wait()) << account << ": the waiter holds the name";
    EXPECT_EQ("rw-s\n", mapping.Output()) << account;
  }
  EXPECT_EQ(-1, waiter.Wait(std::chrono::milliseconds(100))) << "nothing set it yet";
  HelperAs restarted(kServiceAccount, {"make-set", "cfg_reload"});
  EXPECT_EQ(4, restarted.Wait()) << "the restarted maker found the object its waiter holds";
  EXPECT_EQ(0, waiter.Wait()) << "its set woke the waiter";
}

// Starts a process of the service account and one of halvora's account that each make the event `name` at one
// signal (round r's events), and waits until both did; *racers holds them, to be waited for.
void RaceToMake(const std::string& name, const std::string& r, std::vector<std::unique_ptr<HelperAs>>* racers) {
  Handle go(CreateEventW(nullptr, TRUE, FALSE, qz::ToUtf16("go-" + r).c_str()));
  std::vector<std::unique_ptr<Handle>> armed, created;
  for (uid_t account : {kServiceAccount, kRenderingAccount}) {
    const std::string a = std::to_string(account) + "-" + r;
    armed.push_back(std::make_unique<Handle>(CreateEventW(nullptr, TRUE, FALSE, qz::ToUtf16("armed-" + a).c_str())));
    created.push_back(std::make_unique<Handle>(CreateEventW(nullptr, TRUE, FALSE, qz::ToUtf16("created-" + a).c_str())));
    racers->push_back(std::make_unique<HelperAs>(
        account, std::vector<std::string>{"race", name, "go-" + r, "armed-" + a, "created-" + a}));
  }
  const HANDLE armed_both[] = {*armed[0], *armed[1]};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, armed_both, TRUE, 20000));
  ASSERT_TRUE(SetEvent(go));
  const HANDLE created_both[] = {*created[0], *created[1]};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, created_both, TRUE, 20000))
      << "exits " << (*racers)[0]->Wait(std::chrono::milliseconds(0)) << " "
      << (*racers)[1]->Wait(std::chrono::milliseconds(0));
}

// Two site accounts make one name at the same moment, round after round: one makes it, the other finds it, and
// the one set wakes both.
TEST_F(SiteObjects, TwoAccountsMakingOneNameAtOnceMakeOneObject) {
  for (int round = 0; round < 48; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string r = std::to_string(round);
    const std::string name = "race-" + r;
    std::vector<std::unique_ptr<HelperAs>> racers;
    RaceToMake(name, r, &racers);
    if (HasFatalFailure()) return;
    Handle e(OpenEventW(EVENT_ALL_ACCESS, FALSE, qz::ToUtf16(name).c_str()));
    ASSERT_NE(nullptr, e.get());
    EXPECT_TRUE(SetEvent(e));
    const int first = racers[0]->Wait(), second = racers[1]->Wait();
    EXPECT_EQ(4, first + second) << "one made it (0), the other found it (4), both woke: " << first << " " << second;
    EXPECT_TRUE((first == 0 && second == 4) || (first == 4 && second == 0)) << first << " " << second;
  }
}

// The same over the file a killed maker left at the name: one of the two replaces it, the other shares the new
// object (the open of a held name takes no creation lock, so it must never find the file being replaced).
TEST_F(SiteObjects, TwoAccountsMakingANameOverAStaleFileMakeOneObject) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string r = std::to_string(round);
    const std::string name = "stale-" + r;
    {
      Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"maker-ready"));
      HelperAs maker(kServiceAccount, {"make", name, "maker-ready"});
      ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << maker.Wait();
      maker.Kill();
    }
    struct stat stale {};
    ASSERT_EQ(0, lstat(EventFile(name).c_str(), &stale)) << "the killed maker's file stays";
    std::vector<std::unique_ptr<HelperAs>> racers;
    RaceToMake(name, r, &racers);
    if (HasFatalFailure()) return;
    struct stat now {};
    ASSERT_EQ(0, lstat(EventFile(name).c_str(), &now));
    EXPECT_NE(stale.st_ino, now.st_ino) << "the stale file was replaced";
    Handle e(OpenEventW(EVENT_ALL_ACCESS, FALSE, qz::ToUtf16(name).c_str()));
    ASSERT_NE(nullptr, e.get());
    EXPECT_TRUE(SetEvent(e));
    const int first = racers[0]->Wait(), second = racers[1]->Wait();
    EXPECT_TRUE((first == 0 && second == 4) || (first == 4 && second == 0)) << first << " " << second;
  }
}

// Two site accounts make their first events at the same moment in a named-object directory that has no site's
// directory yet, under the umask a login gives (022): each finds whatever the other made (the directory, its lock
// file) with its mode and group already, so both events are made, round after round.
TEST_F(SiteObjects, TwoAccountsFirstEventsAtOnceUnderALoginsUmask) {
  const std::string signals = qz::testing::SandboxDir() + "/signals";
  ASSERT_EQ(0, mkdir(signals.c_str(), 0700));
  ASSERT_EQ(0, chmod(signals.c_str(), 0777));
  const mode_t umask_before = umask(022);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string r = std::to_string(round);
    ASSERT_EQ(0, std::system(("rm -rf '" + SiteObjectsDir() + "'").c_str()));
    std::vector<std::unique_ptr<HelperAs>> racers;
    std::vector<std::string> armed;
    for (uid_t account : {kServiceAccount, kRenderingAccount}) {
      armed.push_back(signals + "/armed-" + std::to_string(account) + "-" + r);
      racers.push_back(std::make_unique<HelperAs>(
          account, std::vector<std::string>{"first", "first_" + std::to_string(account), armed.back(),
                                            signals + "/go-" + r}));
    }
    ASSERT_TRUE(qz::testing::WaitUntil([&] {
      struct stat st {};
      return stat(armed[0].c_str(), &st) == 0 && stat(armed[1].c_str(), &st) == 0;
    }, std::chrono::seconds(20)));
    const int go = open((signals + "/go-" + r).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(go, 0);
    close(go);
    for (auto& racer : racers) {
      const int exit = racer->Wait();
      EXPECT_EQ(0, exit) << "error " << racer->Output();
    }
    struct stat st {};
    ASSERT_EQ(0, lstat((SiteObjectsDir() + "/.lock").c_str(), &st));
    EXPECT_EQ(static_cast<mode_t>(0660), st.st_mode & 07777);
    EXPECT_EQ(kSiteAccountGroup, st.st_gid);
    ASSERT_EQ(0, lstat(SiteObjectsDir().c_str(), &st));
    EXPECT_EQ(static_cast<mode_t>(S_ISGID | 0770), st.st_mode & 07777);
    EXPECT_EQ(kSiteAccountGroup, st.st_gid);
    if (HasFailure()) break;
  }
  umask(umask_before);
}

// Processes of two site accounts open and close a name over and over while a waiter of a third process holds
// it: none of them is its last holder, so none makes it afresh or removes its file, and a set after them all
// still wakes the waiter. Without a holder, the last one out removes the file.
TEST_F(SiteObjects, OpensAndClosesAroundAHolderNeverReplaceTheObject) {
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"waiter-ready"));
  HelperAs waiter(kRenderingAccount, {"make-wait", "cfg_reload", "waiter-ready", "60000"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter.Wait();
  {
    HelperAs first(kServiceAccount, {"churn", "cfg_reload", "400"});
    HelperAs second(kRenderingAccount, {"churn", "cfg_reload", "400"});
    EXPECT_EQ(0, first.Wait(std::chrono::seconds(60))) << "times it made the name afresh";
    EXPECT_EQ(0, second.Wait(std::chrono::seconds(60))) << "times it made the name afresh";
  }
  HelperAs setter(kServiceAccount, {"set", "cfg_reload"});
  EXPECT_EQ(0, setter.Wait());
  EXPECT_EQ(0, waiter.Wait()) << "the set reached the waiter";
  struct stat st {};
  EXPECT_NE(0, lstat(EventFile("cfg_reload").c_str(), &st)) << "the last holder removed the file";
  {
    HelperAs first(kServiceAccount, {"churn", "cfg_reload", "200"});
    HelperAs second(kRenderingAccount, {"churn", "cfg_reload", "200"});
    EXPECT_GE(first.Wait(std::chrono::seconds(60)) + second.Wait(std::chrono::seconds(60)), 1);
  }
  EXPECT_NE(0, lstat(EventFile("cfg_reload").c_str(), &st)) << "the last holder removed the file";
}

// The site's event files and their directory are the site's accounts' alone: an operator or a stranger cannot
// open, truncate or lock them (a holder touching a page a truncated file no longer has would end with SIGBUS),
// and an operator's set still reaches the waiter, which never saw the attempts.
TEST_F(SiteObjects, NobodyButTheSitesAccountsTouchesItsEventFiles) {
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"waiter-ready"));
  HelperAs waiter(kRenderingAccount, {"make-wait", "x52_reload", "waiter-ready", "20000"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter.Wait();
  const std::string file = EventFile("x52_reload");
  struct stat st {};
  ASSERT_EQ(0, lstat(file.c_str(), &st));
  EXPECT_EQ(0660u, st.st_mode & 07777);
  EXPECT_EQ(kRenderingAccount, st.st_uid);
  EXPECT_EQ(kSiteAccountGroup, st.st_gid);
  ASSERT_EQ(0, lstat(SiteObjectsDir().c_str(), &st));
  EXPECT_EQ(static_cast<mode_t>(S_ISGID | 0770), st.st_mode & 07777);
  EXPECT_EQ(kSiteAccountGroup, st.st_gid);

  for (uid_t account : {kOperator, kStranger}) {
    {
      HelperAs truncate(account, {"truncate", file});
      EXPECT_EQ(1, truncate.Wait()) << account;
    }
    Handle locked(CreateEventW(nullptr, TRUE, FALSE, u"locked"));
    HelperAs locker(account, {"lock", file, "locked"});
    EXPECT_EQ(5, locker.Wait()) << account << ": it took a lock";
    HelperAs lock_file(account, {"lock", SiteObjectsDir() + "/.lock", "locked"});
    EXPECT_EQ(5, lock_file.Wait()) << account << ": it took a lock of the lock file";
  }
  ASSERT_EQ(0, lstat(file.c_str(), &st));
  EXPECT_EQ(4096, st.st_size);
  EXPECT_EQ(-1, waiter.Wait(std::chrono::milliseconds(100))) << "the waiter keeps waiting";
  HelperAs setter(kOperator, {"set", "x52_reload"});
  EXPECT_EQ(0, setter.Wait());
  EXPECT_EQ(0, waiter.Wait()) << "the waiter woke (a SIGBUS would end it with 135)";
}

// A site account's lock on the event file itself (open-file and process locks, exclusive ones: it may write
// it) holds nothing: only a holder's lock of its byte of the directory's lock file does. The name nobody holds
// is not found, and is made afresh, at once and in its initial state, replacing the file.
TEST_F(SiteObjects, ALockOnAnEventFileHoldsNothingUp) {
  struct Case {
    uid_t maker;
    uid_t other;  // a site account that locks the file and opens the name
    const char* name;
  } cases[] = {
      {kRenderingAccount, kServiceAccount, "x52_reload"},
      {kServiceAccount, kRenderingAccount, "CatchbayNewConfiguration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = EventFile(c.name);
    {
      Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"maker-ready"));
      HelperAs maker(c.maker, {"make", c.name, "maker-ready"});
      ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << maker.Wait();
      maker.Kill();
    }
    const ino_t old_inode = [&] {
      struct stat st {};
      return lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    }();
    ASSERT_NE(0u, old_inode) << "the killed maker's file stays";
    Handle locked(CreateEventW(nullptr, TRUE, FALSE, u"locked"));
    HelperAs locker(c.other, {"lock", file, "locked"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(locked, 20000)) << "exit " << locker.Wait();

    const auto start = std::chrono::steady_clock::now();
    SetLastError(0);
    EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, qz::ToUtf16(c.name).c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << "not busy: nobody holds the name";
    {
      HelperAs open(c.other, {"set", c.name});
      EXPECT_EQ(2, open.Wait());
    }
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"waiter-ready"));
    HelperAs waiter(c.maker, {"make-wait", c.name, "waiter-ready", "20000"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter.Wait() << " (4: it existed)";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "an open waited for the lock";
    struct stat st {};
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_NE(old_inode, st.st_ino) << "the stale file was replaced, not reused";
    EXPECT_EQ(-1, waiter.Wait(std::chrono::milliseconds(100))) << "made in its initial state, not signalled";
    HelperAs setter(kOperator, {"set", c.name});
    EXPECT_EQ(0, setter.Wait());
    EXPECT_EQ(0, waiter.Wait());
    locker.Kill();
  }
}

// Every site account's process (and root's) maps a site's event for writing and waits on it, for a
// manual-reset event (every waiter wakes) as for an auto-reset one (one set releases one waiter in all
// processes together); an operator's process maps nothing of it, and its wait fails at once.
TEST_F(SiteObjects, SiteAccountsMapAnEventForWritingAndOperatorsCannotWaitOnIt) {
  Handle held(CreateEventW(nullptr, TRUE, FALSE, u"holder-ready"));
  HelperAs holder(kRenderingAccount, {"hold", "x52_reload", "holder-ready"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 20000)) << "exit " << holder.Wait();
  struct Case {
    uid_t account;
    const char* access;
  } cases[] = {{kRenderingAccount, "rw-s"}, {0, "rw-s"}, {kServiceAccount, "rw-s"}, {kOperator, ""}};
  for (const Case& c : cases) {
    HelperAs mapping(c.account, {"mapping", "x52_reload"});
    EXPECT_EQ(0, mapping.Wait()) << c.account;
    EXPECT_EQ(std::string(c.access) + "\n", mapping.Output()) << c.account;
  }
  {
    HelperAs stranger(kStranger, {"mapping", "x52_reload"});
    EXPECT_EQ(2, stranger.Wait()) << "a stranger cannot open it";
  }
  {
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"operator-ready"));
    HelperAs operator_wait(kOperator, {"wait", "x52_reload", "operator-ready", "20000"});
    EXPECT_EQ(6, operator_wait.Wait(std::chrono::seconds(5))) << "the operator's wait failed at once";
  }

  // An auto-reset event root's process makes and holds, that a process of each site account waits on: each
  // set releases exactly one of them.
  Handle e(CreateEventW(nullptr, FALSE, FALSE, u"qz_backhaul_trigger"));
  ASSERT_NE(nullptr, e.get());
  std::vector<std::unique_ptr<HelperAs>> waiters;
  for (uid_t account : {kServiceAccount, kRenderingAccount, kServiceAccount, uid_t{0}}) {
    const std::string ready_name = "ready-" + std::to_string(waiters.size());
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

// A site process in a network namespace of its own still hears an operator's requests and answers them: the
// answer goes back on a socket the request carried, not to an address of the asker's namespace.
TEST_F(SiteObjects, RequestsReachAnOwnerInAnotherNetworkNamespace) {
  Handle held(CreateEventW(nullptr, TRUE, FALSE, u"holder-ready"));
  HelperAs holder(kServiceAccount, {"hold", "CatchbayNewConfiguration", "holder-ready"}, true);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 20000)) << "exit " << holder.Wait();
  // This process (root's, a site process) holds the name too: the operator's request must reach the holder
  // in the other namespace, so this one's listener is kept out of the way.
  Handle e(OpenEventW(SYNCHRONIZE, FALSE, u"CatchbayNewConfiguration"));
  ASSERT_NE(nullptr, e.get());
  for (const std::string& name : Listeners(0)) unlink((AccountObjects(0) + "/" + name).c_str());
  // Reset here (a site process changes the segment itself), then set by the operator through the holder; the
  // operator's reset is answered, refused, and leaves the set as it was.
  ASSERT_TRUE(ResetEvent(e));
  for (const char* op : {"set", "reset"}) {
    HelperAs change(kOperator, {"change", op, "CatchbayNewConfiguration"});
    EXPECT_EQ(std::string(op) == "set" ? 0 : 3, change.Wait()) << op;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0)) << op;
  }
}

// An operator's set and pulse of a site's event are applied by a site process, and its reset is refused (it
// would take a set from its waiter); a site account changes it itself; a stranger cannot reach the event at
// all, and a request that reaches a listener anyway (the directories opened to it) is refused and changes
// nothing, as a malformed one does.
TEST_F(SiteObjects, AnOperatorsChangesAreRequestsASiteProcessChecks) {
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
      {kOperator, "reset", 3, WAIT_OBJECT_0},
      {kServiceAccount, "reset", 0, WAIT_TIMEOUT},
      {kServiceAccount, "set", 0, WAIT_OBJECT_0},
      {kOperator, "reset", 3, WAIT_OBJECT_0},
      {kOperator, "pulse", 0, WAIT_OBJECT_0},
      {kServiceAccount, "reset", 0, WAIT_TIMEOUT},
      {kOperator, "set", 0, WAIT_OBJECT_0},
      {kServiceAccount, "reset", 0, WAIT_TIMEOUT},
      {kOperator, "pulse", 0, WAIT_TIMEOUT},
      {kStranger, "set", 2, WAIT_TIMEOUT},
  };
  for (const Step& s : steps) {
    HelperAs change(s.account, {"change", s.op, "x52_reload"});
    EXPECT_EQ(s.exit, change.Wait()) << s.account << " " << s.op;
    EXPECT_EQ(s.after, WaitForSingleObject(e, 0)) << s.account << " " << s.op;
  }

  // The way through opened to the stranger: its request is refused (2) and the event stays as it was; an
  // operator's request for a name the listener does not hold is answered as such (1).
  const std::string dir = AccountObjects(kRenderingAccount);
  ASSERT_EQ(0, chmod(SharedObjectDirectory().c_str(), 01771));
  ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  bool opened = false;
  for (const std::string& name : Listeners(kRenderingAccount))
    opened |= chmod((dir + "/" + name).c_str(), 0666) == 0;
  ASSERT_TRUE(opened) << "the rendering service listens in its directory";
  {
    HelperAs ask(kStranger, {"ask", dir, "event-x52_reload", "2"});
    EXPECT_EQ(2, ask.Wait());
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(e, 0));
  {
    HelperAs ask(kOperator, {"ask", dir, "event-not_held", "2"});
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

// A set a site account made stays its waiter's whatever an operator sends meanwhile: the operator's reset is
// refused and its pulse clears nothing, for an auto-reset event as for a manual-reset one; a waiter that sleeps
// on the event is still woken by the operator's pulse.
TEST_F(SiteObjects, AnOperatorTakesNoSetFromItsWaiter) {
  struct Case {
    BOOL manual;
    const char* op;
    int exit;  // the operator's change
  } cases[] = {{FALSE, "reset", 3}, {FALSE, "pulse", 0}, {TRUE, "reset", 3}, {TRUE, "pulse", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manual ? "manual" : "auto") + ", the operator's " + c.op);
    Handle e(CreateEventW(nullptr, c.manual, FALSE, u"x52_reload"));
    ASSERT_NE(nullptr, e.get());
    {
      HelperAs set(kRenderingAccount, {"set", "x52_reload"});
      ASSERT_EQ(0, set.Wait());
    }
    HelperAs change(kOperator, {"change", c.op, "x52_reload"});
    EXPECT_EQ(c.exit, change.Wait());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0)) << "the set is still there for its waiter";
    EXPECT_EQ(c.manual ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(e, 0))
        << "an auto-reset event's set is taken once";
  }
  Handle e(CreateEventW(nullptr, TRUE, FALSE, u"cfg_reload"));
  ASSERT_NE(nullptr, e.get());
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"waiter-ready"));
  HelperAs waiter(kServiceAccount, {"wait", "cfg_reload", "waiter-ready", "20000"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter.Wait();
  // A pulse releases only a waiter asleep when it comes: pulsed until the waiter wakes.
  EXPECT_TRUE(qz::testing::WaitUntil(
      [&] {
        HelperAs pulse(kOperator, {"change", "pulse", "cfg_reload"});
        return pulse.Wait() == 0 && waiter.Wait(std::chrono::milliseconds(20)) == 0;
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(e, 0)) << "the pulse left it unsignalled";
}

// Processes of an operator reset and pulse a site's event over and over while halvora's account sets it for a
// worker of the service account, set after set, each acknowledged before the next: every set reaches the
// worker.
TEST_F(SiteObjects, AnOperatorsResetsAndPulsesInALoopLoseNoSet) {
  for (const char* kind : {"auto", "manual"}) {
    SCOPED_TRACE(kind);
    Handle ack(CreateEventW(nullptr, FALSE, FALSE, u"worker-ack"));
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"worker-ready"));
    HelperAs worker(kServiceAccount, {"take-each", kind, "stb_reload", "worker-ready", "worker-ack", "100"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << worker.Wait();
    std::vector<std::unique_ptr<HelperAs>> operators;
    for (int i = 0; i < 4; ++i) {
      const std::string started = "operator-ready-" + std::to_string(i);
      Handle operator_ready(CreateEventW(nullptr, TRUE, FALSE, qz::ToUtf16(started).c_str()));
      operators.push_back(
          std::make_unique<HelperAs>(kOperator, std::vector<std::string>{"reset-pulse", "stb_reload", started}));
      ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(operator_ready, 20000)) << "exit " << operators.back()->Wait();
    }
    HelperAs setter(kRenderingAccount, {"set-each", "stb_reload", "worker-ack", "100"});
    EXPECT_EQ(0, setter.Wait(std::chrono::seconds(120))) << "every set was acknowledged";
    EXPECT_EQ(0, worker.Wait(std::chrono::seconds(20))) << "every set reached the worker";
    // The operators' requests still queued at this process's listener (it is asked first) are answered before
    // one sent after the operators ended: nothing is left to answer once the test lets go of its accounts.
    operators.clear();
    HelperAs drain(kOperator, {"ask", AccountObjects(0), "event-stb_reload", "2"});
    EXPECT_EQ(1, drain.Wait()) << "this process does not hold the name";
  }
}

// An operator may ask for the look-up, set, reset and pulse of a site's name and nothing else: a sleeper's
// count taken away, a take or a give-back, from an operator or from the site's own accounts, is refused and
// changes nothing, so every later set still wakes the waiters of the held event.
TEST_F(SiteObjects, RequestsBeyondSetResetAndPulseAreRefused) {
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"waiter-ready"));
  auto waiter = std::make_unique<HelperAs>(kRenderingAccount,
                                           std::vector<std::string>{"make-wait", "cfg_reload", "waiter-ready", "20000"});
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter->Wait();
  ASSERT_FALSE(Listeners(kRenderingAccount).empty());
  const std::string dir = AccountObjects(kRenderingAccount);
  struct Request {
    uid_t account;
    const char* op;  // kCount 5, kUncount 6, kTake 7, kGiveBack 8
  } requests[] = {{kOperator, "6"}, {kOperator, "6"}, {kOperator, "7"}, {kOperator, "5"},
                  {kOperator, "8"}, {kServiceAccount, "6"}, {kServiceAccount, "7"}};
  for (const Request& r : requests) {
    HelperAs ask(r.account, {"ask", dir, "event-cfg_reload", r.op});
    EXPECT_EQ(2, ask.Wait()) << r.account << " op " << r.op;
  }
  EXPECT_EQ(-1, waiter->Wait(std::chrono::milliseconds(100))) << "nothing was taken";
  // Sets from an operator (a request) and from a site account (on the segment) both wake it, round after round.
  for (uid_t setter : {kOperator, kServiceAccount, kOperator}) {
    HelperAs set(setter, {"set", "cfg_reload"});
    EXPECT_EQ(0, set.Wait()) << setter;
    EXPECT_EQ(0, waiter->Wait()) << setter << ": the set woke the waiter";
    ResetEvent(ready);
    waiter = std::make_unique<HelperAs>(kRenderingAccount,
                                        std::vector<std::string>{"make-wait", "cfg_reload", "waiter-ready", "20000"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << waiter->Wait();
    for (const Request& r : requests) {
      HelperAs ask(r.account, {"ask", dir, "event-cfg_reload", r.op});
      EXPECT_EQ(2, ask.Wait());
    }
  }
}

namespace {

// How many descriptors process pid has open.
int OpenDescriptors(pid_t pid) {
  int count = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
  }
  return count;
}

}  // namespace

// An operator that floods a site process's request socket (requests for names it does not hold and datagrams
// of no request's form, each with descriptors it did not ask for) leaves it answering the next request at once,
// with every descriptor it was sent closed.
TEST_F(SiteObjects, AListenerStaysResponsiveUnderAFloodAndClosesWhatItIsSent) {
  Handle held(CreateEventW(nullptr, TRUE, FALSE, u"holder-ready"));
  HelperAs holder(kRenderingAccount, {"hold", "x52_reload", "holder-ready"});  // manual, made signalled
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 20000)) << "exit " << holder.Wait();
  const std::string dir = AccountObjects(kRenderingAccount);
  const int before = OpenDescriptors(holder.pid());
  ASSERT_GT(before, 0);
  {
    HelperAs flood(kOperator, {"flood", dir, "3000"});
    EXPECT_EQ(0, flood.Wait(std::chrono::seconds(60)));
  }
  const auto start = std::chrono::steady_clock::now();
  Handle e(OpenEventW(SYNCHRONIZE, FALSE, u"x52_reload"));
  ASSERT_NE(nullptr, e.get());
  ASSERT_TRUE(ResetEvent(e));
  {
    HelperAs ask(kOperator, {"ask", dir, "event-x52_reload", "2"});  // a set
    EXPECT_EQ(0, ask.Wait());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(e, 0)) << "the holder applied the set";
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return OpenDescriptors(holder.pid()) <= before; }, std::chrono::seconds(5)))
      << OpenDescriptors(holder.pid()) << " open, " << before << " before";
}

// A site process that ends by its normal path removes its request socket; one killed leaves its socket, which
// the account's next process to listen removes.
TEST_F(SiteObjects, ACleanlyEndedProcessLeavesNoRequestSocket) {
  {
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"ready"));
    HelperAs maker(kServiceAccount, {"make-wait", "stb_reload", "ready", "50"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << maker.Wait();
    EXPECT_EQ(1, maker.Wait()) << "its wait timed out and it returned from main";
  }
  EXPECT_TRUE(Listeners(kServiceAccount).empty());
  {
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"holder-ready"));
    HelperAs holder(kServiceAccount, {"hold", "stb_reload", "holder-ready"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << holder.Wait();
    EXPECT_EQ(1u, Listeners(kServiceAccount).size());
    holder.Kill();
  }
  EXPECT_EQ(1u, Listeners(kServiceAccount).size()) << "a killed process leaves its socket";
  {
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"ready-again"));
    HelperAs maker(kServiceAccount, {"make-wait", "stb_reload", "ready-again", "50"});
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << "exit " << maker.Wait();
    EXPECT_EQ(1u, Listeners(kServiceAccount).size()) << "the ended one's socket went, its own is there";
    EXPECT_EQ(1, maker.Wait());
  }
  EXPECT_TRUE(Listeners(kServiceAccount).empty());
}

// The requests go to whichever site process holds the name: the name outlives the process that made it while
// another holds it, is gone with the last, and is reached again once it is made anew. What an operator does in
// a site account's directory (a file or a socket planted, one removed or renamed) is refused.
TEST_F(SiteObjects, RequestsReachTheSiteProcessesThatHoldTheName) {
  auto member_set = [] {
    HelperAs setter(kOperator, {"change", "set", "x52_reload"});
    return setter.Wait();
  };
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"ready"));
  // A process of a site account that makes the name or opens it, then waits on it.
  auto start = [&](uid_t account, const char* command) {
    ResetEvent(ready);
    auto helper = std::make_unique<HelperAs>(account, std::vector<std::string>{command, "x52_reload", "ready", "20000"});
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000)) << command << " exit " << helper->Wait();
    return helper;
  };
  auto maker = start(kRenderingAccount, "make-wait");
  auto second = start(kServiceAccount, "wait");
  {
    HelperAs plant(kOperator, {"plant", AccountObjects(kRenderingAccount)});
    EXPECT_EQ(0, plant.Wait()) << "the operator changed the account's directory";
  }
  maker->Kill();
  EXPECT_EQ(0, member_set()) << "the second holder, of another account, applies it";
  EXPECT_EQ(0, second->Wait());
  EXPECT_EQ(2, member_set()) << "nobody holds the name any more";
  auto again = start(kRenderingAccount, "make-wait");
  EXPECT_EQ(0, member_set());
  EXPECT_EQ(0, again->Wait());
}
