// A real FTP server for tests (pyftpdlib, testing/ftpserver/qzftpserver.py), started by the test with a
// generated configuration and a temporary root under the sandbox, and stopped when the object goes away:
//
//   qz::testing::FtpServer server({.certificate_host = "localhost"});
//   ASSERT_TRUE(server.Started()) << server.Why();
//   ... log in as server.user() / server.password() on server.port(), trusting server.CaFile() ...
//   EXPECT_EQ(1, server.CountCommand("USER"));
//
// With a certificate host the server offers explicit TLS and requires it on the control and data connections;
// the certificate is self-signed (made with `openssl req -x509`), so its file is also the CA file a client
// trusts. Without one the server speaks plain FTP only. Every command the server received is in its log, the
// password masked.
//
// With `vsftpd` set the server is the distribution's vsftpd (testing/ftpserver/qzvsftpd.sh) with its default
// settings (TLS data connections must resume the control connection's session), plus the certificate, uploads
// and the one user; it needs root and the package, and Missing() tells a test to skip without it. Its commands
// are named by the vsftpd process that received them (the login and the session after it are two). It runs in
// a mount namespace of its own with a private copy of /etc, which holds the user.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qz::testing {

struct FtpServerOptions {
  std::string address = "127.0.0.1";  // where the server listens (a loopback address, or one of a test's namespace)
  int port = 0;                        // 0: a free port
  std::string certificate_host;        // the certificate's subject (DNS name or IP address); empty: plain FTP
  std::string user = "backhaul";
  std::string password = "Tr4nsfer-Secret!";
  bool vsftpd = false;                          // vsftpd (TLS: give a certificate host) instead of pyftpdlib
  std::vector<std::string> vsftpd_settings;     // more "name=value" lines of its configuration
  std::string vsftpd_root_size;                 // vsftpd serves a tmpfs of this size ("64k"); empty: no limit
};

class FtpServer {
 public:
  explicit FtpServer(FtpServerOptions options = {});
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  bool Started() const { return port_ > 0; }
  bool Missing() const { return missing_; }  // the server program is not installed
  const std::string& Why() const { return why_; }  // why it did not start

  int port() const { return port_; }
  // The server's process: /proc/<pid>/root is the file system as vsftpd sees it in its mount namespace.
  pid_t pid() const { return pid_; }
  const std::string& root() const { return root_; }  // the login directory (as the test process reaches it)
  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  // The certificate (PEM) a client trusts to reach this server; empty for a plain server.
  const std::string& CaFile() const { return ca_file_; }

  // Every command received so far, one per line: "<client port> <command line>".
  std::vector<std::string> Commands() const;
  // How many received commands were `verb` (an FTP verb in upper case).
  int CountCommand(const std::string& verb) const;
  // The server's own log (vsftpd: commands, replies and its notes; pyftpdlib: the commands).
  std::string Log() const;

  // Makes a certificate and key for `host` (self-signed, subject and subjectAltName the host) in dir; the
  // paths of the two PEM files. Empty strings when openssl failed.
  static std::pair<std::string, std::string> MakeCertificate(const std::string& dir, const std::string& host);

 private:
  void StartVsftpd(const std::string& cert, const std::string& key);

  FtpServerOptions options_;
  std::string dir_, root_, log_, ca_file_, why_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool missing_ = false;
};

}  // namespace qz::testing
