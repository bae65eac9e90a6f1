// The FTP client against a real FTP server (pyftpdlib) on port 21 of the test's own network namespace.
#include "qzftpclient/qzftpclient.h"
#include "base/paths.h"

#include "base/hresult.h"
#include "base/utf.h"
#include "framework/qzexceptions.h"
#include "testing/fakelogger.h"
#include "testing/ftpserver.h"
#include "testing/itemreader.h"
#include "testing/privatenetwork.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using qz::ftp::CQZFtpClient;

#define REQUIRE_PRIVATE_NETWORK()                                                              \
  do {                                                                                         \
    const std::string why = qz::testing::EnterPrivateNetwork();                                \
    if (!why.empty()) GTEST_SKIP() << "the FTP server needs a private network namespace: " << why; \
  } while (0)

// Runs step and gives the HRESULT it threw (S_OK when it did not throw).
template <class Step>
HRESULT Thrown(Step&& step) {
  try {
    step();
  } catch (const qz::ComError& e) {
    return e.Error();
  }
  return S_OK;
}

// Runs a step that must succeed; a failure fails the test with the client's account of it.
template <class Step>
void MustSucceed(const CQZFtpClient& client, Step&& step) {
  try {
    step();
  } catch (const qz::ComError& e) {
    FAIL() << "HRESULT " << std::hex << e.Error() << ": " << client.LastErrorText();
  }
}

std::string ReadAll(const std::string& path) { return qz::testing::ReadWholeFile(path); }

std::string WriteRandomFile(const std::string& path, size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << bytes;
  return bytes;
}

// Every trace line libcurl made while the object lived.
class TraceRecorder {
 public:
  TraceRecorder() {
    qz::ftp::SetDebugSink([this](std::string_view line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.emplace_back(line);
    });
  }
  ~TraceRecorder() { qz::ftp::SetDebugSink(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
};

// Asserts that no trace line and no logged item (description, contexts, parameters) holds the password.
void ExpectNoPassword(const std::string& password, TraceRecorder& trace, qz::testing::ScopedFakeLogger& logger) {
  ASSERT_FALSE(trace.Lines().empty()) << "libcurl traced nothing";
  for (const auto& line : trace.Lines()) EXPECT_EQ(std::string::npos, line.find(password)) << line;
  const std::u16string secret = qz::ToUtf16(password);
  for (const auto& logged : logger.Items()) {
    const qz::testing::ItemRecord item = qz::testing::ReadItem(logged.As<IQZErrorInfo>());
    for (const auto& c : item.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(secret));
    for (const auto& [name, value] : item.params) EXPECT_EQ(std::u16string::npos, value.find(secret));
  }
}

class FtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }

  qz::testing::ScopedFakeLogger logger_;
};

TEST_F(FtpClientTest, OneLoginCarriesZipAnnouncementAndTrigger) {
  qz::testing::FtpServer server({.port = 21, .certificate_host = "localhost"});
  ASSERT_TRUE(server.Started()) << server.Why();
  std::filesystem::create_directories(server.root() + "/backhaul");
  const std::string local = qz::testing::SandboxDir() + "/site.zip";
  const std::string zip = WriteRandomFile(local, 300000, 7);
  const std::string anc = qz::testing::SandboxDir() + "/site.anc";
  std::ofstream(anc) << "site.zip 300000\r\n";
  // An older file of the zip's name on the server is replaced.
  std::ofstream(server.root() + "/backhaul/site.zip") << "an older, longer upload of the same name ...........";

  TraceRecorder trace;
  CQZFtpClient client;
  client.SetTransportSecurity({.ca_file = server.CaFile()});
  MustSucceed(client, [&] {
    client.SetConnectionInfo("GlowpinAgent", "localhost", server.user(), server.password());
    client.PutFile(local, "backhaul\\site.zip");
    client.PutFile(anc, "backhaul\\site.anc");
    client.CreateRemoteFile("\\backhaul\\site.trg");
  });
  client.Close();

  EXPECT_TRUE(zip == ReadAll(server.root() + "/backhaul/site.zip")) << "the zip arrived changed";
  EXPECT_EQ("site.zip 300000\r\n", ReadAll(server.root() + "/backhaul/site.anc"));
  ASSERT_TRUE(std::filesystem::exists(server.root() + "/backhaul/site.trg"));
  EXPECT_EQ(0u, std::filesystem::file_size(server.root() + "/backhaul/site.trg"));
  EXPECT_EQ(1, server.CountCommand("USER"));
  EXPECT_EQ(3, server.CountCommand("STOR"));
  EXPECT_EQ(1, server.CountCommand("AUTH TLS"));
  EXPECT_EQ(1, server.CountCommand("PROT P"));
  ExpectNoPassword(server.password(), trace, logger_);
  EXPECT_TRUE(logger_.Items().empty()) << "a TLS login logs nothing";
}

// A local name where a named pipe, a device or a link to a root-only file lies by the time of the upload:
// refused at once, and nothing reaches the server.
TEST_F(FtpClientTest, LocalNamesThatAreNoPlainFileUploadNothing) {
  qz::testing::FtpServer server({.port = 21, .certificate_host = "localhost"});
  ASSERT_TRUE(server.Started()) << server.Why();
  std::filesystem::create_directories(server.root() + "/backhaul");
  const std::string dir = qz::testing::SandboxDir();
  std::ofstream(dir + "/shadow") << "root only";
  ASSERT_EQ(0, ::chmod((dir + "/shadow").c_str(), 0600));
  std::filesystem::create_symlink(dir + "/shadow", dir + "/status.zip");
  ASSERT_EQ(0, ::mkfifo((dir + "/planted.zip").c_str(), 0600));
  CQZFtpClient client;
  client.SetTransportSecurity({.ca_file = server.CaFile()});
  MustSucceed(client, [&] { client.SetConnectionInfo("GlowpinAgent", "localhost", server.user(), server.password()); });
  const struct {
    std::string local;
    HRESULT hr;
  } cases[] = {
      {dir + "/status.zip", E_ACCESSDENIED},
      {dir + "/planted.zip", qz::kNotARegularFile},
      {"/dev/zero", qz::kNotARegularFile},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.hr, Thrown([&] { client.PutFile(c.local, "backhaul\\site.zip"); })) << c.local;
    EXPECT_NE(std::string::npos, client.LastErrorText().find(c.local)) << client.LastErrorText();
  }
  client.Close();
  EXPECT_EQ(0, server.CountCommand("STOR"));
  EXPECT_TRUE(std::filesystem::is_empty(server.root() + "/backhaul"));
}

TEST_F(FtpClientTest, MissingOrMalformedLoginValuesAreRefusedWithoutNetworkTraffic) {
  qz::testing::FtpServer server({.port = 21, .certificate_host = "localhost"});
  ASSERT_TRUE(server.Started()) << server.Why();
  struct Case {
    const char* agent;
    const char* server;
    const char* user;
    const char* password;
  };
  const std::string user = server.user(), password = server.password();
  const Case cases[] = {
      {"GlowpinAgent", "localhost", user.c_str(), ""},
      {"GlowpinAgent", "localhost", "", password.c_str()},
      {"GlowpinAgent", "", user.c_str(), password.c_str()},
      {"", "localhost", user.c_str(), password.c_str()},
      {"GlowpinAgent", "someone@localhost", user.c_str(), password.c_str()},
      {"GlowpinAgent", "localhost:21", user.c_str(), password.c_str()},
      {"GlowpinAgent", "localhost/backhaul", user.c_str(), password.c_str()},
      {"GlowpinAgent", "local\r\nhost", user.c_str(), password.c_str()},
  };
  for (const auto& c : cases) {
    CQZFtpClient client;
    client.SetTransportSecurity({.ca_file = server.CaFile()});
    EXPECT_EQ(E_INVALIDARG, Thrown([&] { client.SetConnectionInfo(c.agent, c.server, c.user, c.password); }))
        << c.server << " / " << c.user;
    EXPECT_FALSE(client.Connected());
  }
  EXPECT_TRUE(server.Commands().empty()) << server.Commands().front();
}

TEST_F(FtpClientTest, TlsIsRequiredUnlessTheHostIsListedForPlainFtp) {
  qz::testing::FtpServer plain({.port = 21});
  ASSERT_TRUE(plain.Started()) << plain.Why();
  TraceRecorder trace;

  CQZFtpClient refused;
  const HRESULT hr = Thrown([&] {
    refused.SetConnectionInfo("GlowpinAgent", "localhost", plain.user(), plain.password());
  });
  EXPECT_EQ(HRESULT_FROM_WIN32(qz::ftp::ERROR_INTERNET_SECURITY_CHANNEL_ERROR), hr) << refused.LastErrorText();
  EXPECT_EQ(0, plain.CountCommand("USER")) << "the login went out without TLS";
  EXPECT_TRUE(logger_.Items().empty());

  // Listed (in any case): the login goes through, with a warning each time.
  CQZFtpClient listed;
  listed.SetTransportSecurity({.plain_hosts = {"LocalHost"}});
  for (int login = 0; login < 2; ++login) {
    MustSucceed(listed, [&] {
      listed.SetConnectionInfo("GlowpinAgent", "localhost", plain.user(), plain.password());
      listed.CreateRemoteFile("plain.trg");
    });
    listed.Close();
  }
  EXPECT_TRUE(std::filesystem::exists(plain.root() + "/plain.trg"));
  EXPECT_EQ(2, plain.CountCommand("USER"));
  const auto items = logger_.Items();
  ASSERT_EQ(2u, items.size());
  for (const auto& logged : items) {
    const qz::testing::ItemRecord item = qz::testing::ReadItem(logged.As<IQZErrorInfo>());
    EXPECT_EQ(qz::ftp::kMsgPlainFtp, item.code);
    EXPECT_EQ(u"Plain FTP", item.contexts.at(0).description);
    EXPECT_EQ(u"localhost", item.Param(u"Host"));
  }
  ExpectNoPassword(plain.password(), trace, logger_);
}

TEST_F(FtpClientTest, ServersWhoseCertificateCannotBeTrustedAreRefused) {
  struct Case {
    const char* name;
    const char* certificate_host;
    const char* server;
    bool trust_certificate;  // the server's certificate as the CA file; else the system's store
    DWORD error;
  };
  const Case cases[] = {
      {"certificate for another host", "upload.example.net", "localhost", true,
       qz::ftp::ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"certificate for the name, reached by address", "localhost", "127.0.0.1", true,
       qz::ftp::ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"self-signed, not in the system's store", "localhost", "localhost", false, qz::ftp::ERROR_INTERNET_INVALID_CA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qz::testing::FtpServer server({.port = 21, .certificate_host = c.certificate_host});
    ASSERT_TRUE(server.Started()) << server.Why();
    CQZFtpClient client(CLSID_NULL, 1);
    if (c.trust_certificate) client.SetTransportSecurity({.ca_file = server.CaFile()});
    EXPECT_EQ(HRESULT_FROM_WIN32(c.error),
              Thrown([&] { client.SetConnectionInfo("GlowpinAgent", c.server, server.user(), server.password()); }))
        << client.LastErrorText();
    EXPECT_EQ(0, server.CountCommand("USER"));
  }
}

TEST_F(FtpClientTest, WrongPasswordFailsTheLoginOnBothAttempts) {
  qz::testing::FtpServer server({.port = 21, .certificate_host = "localhost"});
  ASSERT_TRUE(server.Started()) << server.Why();
  CQZFtpClient client;
  client.SetTransportSecurity({.ca_file = server.CaFile()});
  EXPECT_EQ(HRESULT_FROM_WIN32(qz::ftp::ERROR_INTERNET_LOGIN_FAILURE),
            Thrown([&] { client.SetConnectionInfo("GlowpinAgent", "localhost", server.user(), "not-the-password"); }));
  // The server's refusal first, then libcurl's own text of it: the login met no other failure before it.
  const std::string text = client.LastErrorText();
  EXPECT_EQ(0u, text.rfind("530 ", 0)) << text;
  EXPECT_NE(std::string::npos, text.find("(Access denied: 530)")) << text;
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(2, server.CountCommand("USER"));
  // Without a login a transfer is refused at once.
  EXPECT_EQ(HRESULT_FROM_WIN32(qz::ftp::ERROR_INTERNET_INCORRECT_HANDLE_STATE),
            Thrown([&] { client.CreateRemoteFile("x.trg"); }));
}

TEST_F(FtpClientTest, CloseEndsTheSessionAndForgetsThePassword) {
  qz::testing::FtpServer server({.port = 21, .certificate_host = "localhost"});
  ASSERT_TRUE(server.Started()) << server.Why();
  CQZFtpClient client;
  client.SetTransportSecurity({.ca_file = server.CaFile()});
  client.Close();  // closing a closed client does nothing
  MustSucceed(client, [&] { client.SetConnectionInfo("GlowpinAgent", "localhost", server.user(), server.password()); });
  // New values while connected wait for the next login: the open session goes on.
  EXPECT_EQ(S_OK, Thrown([&] {
              client.SetConnectionInfo("GlowpinAgent", "other.invalid", server.user(), server.password());
            }));
  MustSucceed(client, [&] { client.CreateRemoteFile("first.trg"); });
  EXPECT_EQ(1, server.CountCommand("USER"));
  client.Close();
  client.Close();
  EXPECT_FALSE(client.Connected());
  // The password went with the session: a new login needs it again.
  EXPECT_EQ(E_INVALIDARG, Thrown([&] { client.Connect(); }));
  EXPECT_TRUE(std::filesystem::exists(server.root() + "/first.trg"));
  EXPECT_EQ(1, server.CountCommand("USER"));
}

// The distribution's vsftpd (the tests' wrapper) on port 21 of the test's namespace, with TLS unless plain.
qz::testing::FtpServerOptions Vsftpd(bool tls = true, std::string rootSize = {}) {
  return {.address = "127.0.0.1", .port = 21, .certificate_host = tls ? "127.0.0.1" : "", .vsftpd = true,
          .vsftpd_root_size = std::move(rootSize)};
}

// The tests' vsftpd reads its account from a copy of /etc of its own: a new shadow file renamed into place
// there (as passwd and useradd write it) after the server started leaves the login working.
TEST_F(FtpClientTest, TheTestsVsftpdKeepsItsAccountWhenItsShadowFileIsReplaced) {
  qz::testing::FtpServer server(Vsftpd());
  if (server.Missing()) GTEST_SKIP() << server.Why();
  ASSERT_TRUE(server.Started()) << server.Why();
  const std::string etc = "/proc/" + std::to_string(server.pid()) + "/root/etc";
  // Nothing is replaced unless the server's /etc is its own: never the machine's.
  struct stat own{}, machine{};
  ASSERT_EQ(0, ::stat(etc.c_str(), &own));
  ASSERT_EQ(0, ::stat("/etc", &machine));
  ASSERT_FALSE(own.st_dev == machine.st_dev && own.st_ino == machine.st_ino) << "the server reads the machine's /etc";
  const std::string shadow = ReadAll(etc + "/shadow");
  ASSERT_NE(std::string::npos, shadow.find("\n" + server.user() + ":$")) << "the user is not in the server's shadow";
  std::ofstream(etc + "/nshadow") << shadow;
  ASSERT_EQ(0, ::chmod((etc + "/nshadow").c_str(), 0640));
  ASSERT_EQ(0, std::rename((etc + "/nshadow").c_str(), (etc + "/shadow").c_str()));

  CQZFtpClient client(CLSID_NULL, 1);
  client.SetTransportSecurity({.ca_file = server.CaFile()});
  MustSucceed(client, [&] {
    client.SetConnectionInfo("GlowpinAgent", "127.0.0.1", server.user(), server.password());
    client.CreateRemoteFile("after-rename.trg");
  });
  client.Close();
  EXPECT_TRUE(std::filesystem::exists(server.root() + "/after-rename.trg")) << server.Log();
}

// The server's disk fills during an upload larger than the socket buffers hold: the server closes the data
// connection (the client's next send fails) and answers on the control connection. The failure's text leads
// with that answer, over TLS as over a plain login, followed by libcurl's account of the failure itself, not of
// a step of the request it got past (libcurl keeps the first it meets: setting up the active data connection
// meets one), and nothing stays under the file's name.
TEST_F(FtpClientTest, AFullDiskDuringALargeUploadFailsWithTheServersReply) {
  const std::string local = qz::testing::SandboxDir() + "/large.zip";
  WriteRandomFile(local, 3 << 20, 11);
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS" : "plain FTP");
    qz::testing::FtpServer server(Vsftpd(tls, "64k"));
    if (server.Missing()) GTEST_SKIP() << server.Why();
    ASSERT_TRUE(server.Started()) << server.Why();
    CQZFtpClient client;
    client.SetTransportSecurity({.ca_file = server.CaFile()});
    if (!tls) client.SetTransportSecurity({.plain_hosts = {"127.0.0.1"}});
    MustSucceed(client, [&] { client.SetConnectionInfo("GlowpinAgent", "127.0.0.1", server.user(), server.password()); });
    EXPECT_EQ(HRESULT_FROM_WIN32(qz::ftp::ERROR_INTERNET_CONNECTION_ABORTED),
              Thrown([&] { client.PutFile(local, "large.zip"); }))
        << client.LastErrorText();
    const std::string text = client.LastErrorText();
    EXPECT_EQ(0u, text.rfind("451 Failure writing to local file. (", 0)) << text;
    EXPECT_EQ(std::string::npos, text.find("inet_ntop")) << text;
    client.Close();
    EXPECT_FALSE(std::filesystem::exists(server.root() + "/large.zip"));
  }
}

TEST(FtpTransportSecurity, ComesFromTheAgentKeyWithTheCaFileMapped) {
  const std::string drive = qz::testing::SandboxDir() + "/d";
  std::filesystem::create_directories(drive + "/certs");
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n"
      "\"D\"=\"" + drive + "\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\GlowpinAgent]\n"
      "\"FTP CA File\"=\"D:\\\\Certs\\\\upload-ca.pem\"\n"
      "\"Plain FTP Hosts\"=hex(7):6c,00,61,00,62,00,00,00,00,00\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Other]\n"
      "\"FTP CA File\"=\"..\\\\upload-ca.pem\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Empty]\n");
  qz::ftp::TransportSecurity security;
  ASSERT_EQ(S_OK, qz::ftp::ReadTransportSecurity(u"Software\\Ventry Networks\\GlowpinAgent", &security));
  EXPECT_EQ(drive + "/certs/upload-ca.pem", security.ca_file);
  EXPECT_EQ(std::vector<std::string>{"lab"}, security.plain_hosts);
  ASSERT_EQ(S_OK, qz::ftp::ReadTransportSecurity(u"Software\\Ventry Networks\\Empty", &security));
  EXPECT_TRUE(security.ca_file.empty());
  EXPECT_TRUE(security.plain_hosts.empty());
  EXPECT_EQ(E_ACCESSDENIED, qz::ftp::ReadTransportSecurity(u"Software\\Ventry Networks\\Other", &security));
}

TEST(FtpServerName, DnsNamesAndAddressLiteralsOnly) {
  for (const char* good : {"localhost", "upload.example.net", "ftp-1.site", "10.1.2.3", "::1", "fe80::1"}) {
    EXPECT_TRUE(qz::ftp::IsValidServerName(good)) << good;
  }
  for (const char* bad : {"", "user@host", "host:21", "host/dir", "ho st", "-host", "host-.net", "a..b", "h\tx",
                          "[::1]", "host\\share"}) {
    EXPECT_FALSE(qz::ftp::IsValidServerName(bad)) << bad;
  }
}

}  // namespace
