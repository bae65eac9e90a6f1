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
};

class FtpServer {
 public:
  explicit FtpServer(FtpServerOptions options = {});
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  bool Started() const { return port_ > 0; }
  const std::string& Why() const { return why_; }  // why it did not start

  int port() const { return port_; }
  const std::string& root() const { return root_; }  // the login directory
  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  // The certificate (PEM) a client trusts to reach this server; empty for a plain server.
  const std::string& CaFile() const { return ca_file_; }

  // Every command received so far, one per line: "<client port> <command line>".
  std::vector<std::string> Commands() const;
  // How many received commands were `verb` (an FTP verb in upper case).
  int CountCommand(const std::string& verb) const;

  // Makes a certificate and key for `host` (self-signed, subject and subjectAltName the host) in dir; the
  // paths of the two PEM files. Empty strings when openssl failed.
  static std::pair<std::string, std::string> MakeCertificate(const std::string& dir, const std::string& host);

 private:
  FtpServerOptions options_;
  std::string dir_, root_, log_, ca_file_, why_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qz::testing
