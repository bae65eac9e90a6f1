// A throw-away PostgreSQL server for the ODBC tests: a cluster made with initdb in the test's sandbox,
// listening only on a Unix socket there, with a password login, and an ODBC configuration (odbcinst.ini and
// odbc.ini, found through ODBCSYSINI/ODBCINI) whose DSN reaches it through the PostgreSQL ODBC driver. The
// server refuses to run as root, so a test running as root starts it as the system user "postgres". When
// PostgreSQL, its ODBC driver or that user is missing, Available() is false and Reason() says why.
#pragma once

#include "testing/sandbox.h"

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qz::testing {

class PgCluster {
 public:
  static constexpr char kUser[] = "qzsite";
  static constexpr char kPassword[] = "pg-test-only";
  static constexpr char kDsn[] = "PgSite";

  PgCluster() {
    bin_ = FindOne("/usr/lib/postgresql/*/bin/initdb");
    driver_ = FindOne("/usr/lib/*/odbc/psqlodbcw.so");
    if (bin_.empty()) {
      reason_ = "PostgreSQL (initdb) is not installed";
      return;
    }
    if (driver_.empty()) {
      reason_ = "the PostgreSQL ODBC driver (psqlodbcw.so) is not installed";
      return;
    }
    bin_ = std::filesystem::path(bin_).parent_path().string();
    dir_ = qz::testing::SandboxDir() + "/pg";
    std::filesystem::create_directories(dir_);
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("postgres");
      if (!pw) {
        reason_ = "running as root and there is no 'postgres' user to run the server as";
        return;
      }
      // The server's user must reach its directory: the sandbox may be passed through, not listed.
      chmod(qz::testing::SandboxDir().c_str(), 0711);
      if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        reason_ = "cannot hand the cluster directory to the 'postgres' user";
        return;
      }
      runAs_ = "postgres";
    }
    chmod(dir_.c_str(), 0700);
    const std::string pwfile = dir_ + "/pwfile";
    WriteFile(pwfile, std::string(kPassword) + "\n", 0600);
    if (!runAs_.empty() && chown(pwfile.c_str(), getpwnam("postgres")->pw_uid, static_cast<gid_t>(-1)) != 0) {
      reason_ = "cannot hand the password file to the 'postgres' user";
      return;
    }
    if (Run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", kUser, "--auth=scram-sha-256", "--pwfile=" + pwfile, "-N",
             "-E", "UTF8", "--locale=C"},
            dir_ + "/initdb.log") != 0) {
      reason_ = "initdb failed (see " + dir_ + "/initdb.log)";
      return;
    }
    std::filesystem::remove(pwfile);
    if (Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-w", "-t", "60", "-l", dir_ + "/server.log", "-o",
             "-k " + dir_ + " -c listen_addresses='' -c fsync=off", "start"},
            dir_ + "/pg_ctl.log") != 0) {
      reason_ = "the server did not start (see " + dir_ + "/server.log)";
      return;
    }
    started_ = true;
    const std::string odbc = qz::testing::SandboxDir() + "/odbc";
    std::filesystem::create_directories(odbc);
    WriteFile(odbc + "/odbcinst.ini", "[PostgreSQL Unicode]\nDriver=" + driver_ + "\n", 0644);
    WriteFile(odbc + "/odbc.ini",
              std::string("[") + kDsn + "]\nDriver=PostgreSQL Unicode\nServername=" + dir_ +
                  "\nPort=5432\nDatabase=postgres\n",
              0644);
    setenv("ODBCSYSINI", odbc.c_str(), 1);
    setenv("ODBCINI", (odbc + "/odbc.ini").c_str(), 1);
  }

  ~PgCluster() {
    if (started_) Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "stop"}, dir_ + "/pg_ctl.log");
  }

  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool Available() const { return started_; }
  const std::string& Reason() const { return reason_; }

 private:
  static std::string FindOne(const char* pattern) {
    glob_t g{};
    std::string found;
    if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[g.gl_pathc - 1];
    globfree(&g);
    return found;
  }

  static void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
  }

  // Runs a program (as the server's user when running as root), output to the log; returns its exit status.
  int Run(std::vector<std::string> args, const std::string& log) {
    if (!runAs_.empty()) args.insert(args.begin(), {"runuser", "-u", runAs_, "--"});
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string bin_, driver_, dir_, runAs_, reason_;
  bool started_ = false;
};

}  // namespace qz::testing
