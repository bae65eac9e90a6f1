// The tests' FTP server process.
#include "testing/ftpserver.h"

#include "testing/program.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs a real FTP server as a child process for a test, either a Python script set up by a JSON
// file or vsftpd started through a shell script in its own mount namespace. The constructor makes
// a fresh directory, an optional certificate and the child, then waits until the server is ready;
// on failure it leaves the reason in why_ instead of throwing one of its own. pid_ is positive
// only while there is a child to stop, which the destructor relies on. The command queries read
// the server's log file anew at each call.
extern char** environ;

namespace qz::testing {
namespace {

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A file that cannot be opened reads as empty, so a log that does not exist yet simply has no
// commands.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::pair<std::string, std::string> FtpServer::MakeCertificate(const std::string& dir, const std::string& host) {
  const std::string cert = dir + "/cert-" + host + ".pem";
  const std::string key = dir + "/key-" + host + ".pem";
  // The name type has to fit the host, since TLS clients check an IP address against IP entries
  // and a name against DNS entries.
  const std::string san = (IsIpAddress(host) ? "subjectAltName=IP:" : "subjectAltName=DNS:") + host;
  const ProgramResult made = RunTool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                                                 cert, "-days", "2", "-subj", "/CN=" + host, "-addext", san});
  // A pair of empty paths tells the caller that openssl failed.
  if (made.status != 0) return {};
  return {cert, key};
}

FtpServer::FtpServer(FtpServerOptions options) : options_(std::move(options)) {
  // The counter gives each server of this process its own directory, so logs and ready files do
  // not mix.
  static std::atomic<int> serial{0};
  dir_ = SandboxDir() + "/ftpserver-" + std::to_string(serial++);
  root_ = dir_ + "/root";
  log_ = dir_ + "/commands.log";
  std::filesystem::create_directories(root_);
  std::string tls;
  if (options_.vsftpd && options_.certificate_host.empty()) {
    StartVsftpd("", "");
    return;
  }
  if (!options_.certificate_host.empty()) {
    auto [cert, key] = MakeCertificate(dir_, options_.certificate_host);
    if (cert.empty()) {
      why_ = "openssl could not make the server's certificate";
      return;
    }
    // The certificate is self-signed, so it is also the CA file a client needs to verify it.
    ca_file_ = cert;
    if (options_.vsftpd) {
      StartVsftpd(cert, key);
      return;
    }
    tls = ", \"certfile\": " + JsonText(cert) + ", \"keyfile\": " + JsonText(key);
  }
  const std::string ready = dir_ + "/ready";
  const std::string config = dir_ + "/config.json";
  {
    // The inner block closes the stream, so the whole file is on disk before the child starts to
    // read it.
    std::ofstream out(config);
    out << "{\"host\": " << JsonText(options_.address) << ", \"port\": " << options_.port
        << ", \"root\": " << JsonText(root_) << ", \"user\": " << JsonText(options_.user)
        << ", \"password\": " << JsonText(options_.password) << ", \"log\": " << JsonText(log_)
        << ", \"ready\": " << JsonText(ready) << tls << "}\n";
  }
  std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The distribution's interpreter, which has pyftpdlib and pyOpenSSL.
  std::string python = "/usr/bin/python3";
  std::string script = QZ_FTP_SERVER_SCRIPT;
  // The pointers refer to the local strings, which must live until posix_spawn returns.
  std::vector<char*> argv{python.data(), script.data(), const_cast<char*>(config.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    why_ = "python3 could not be started";
    return;
  }
  pid_ = pid;
  const bool up = WaitUntil([&] {
    if (std::filesystem::exists(ready)) return true;
    int status = 0;
    // An ended child is reaped here and pid_ set to -1, so the destructor cannot signal a process
    // that later gets the same number. The true only ends the wait, which is why pid_ is tested
    // again below.
    return waitpid(pid_, &status, WNOHANG) == pid_ ? (pid_ = -1, true) : false;
  });
  if (!up || pid_ < 0) {
    why_ = pid_ < 0 ? "the FTP server ended at start-up (is python3-pyftpdlib installed?)"
                    : "the FTP server did not start listening";
    return;
  }
  port_ = std::stoi(ReadAll(ready));
}

void FtpServer::StartVsftpd(const std::string& cert, const std::string& key) {
  if (access("/usr/sbin/vsftpd", X_OK) != 0) {
    // Marks a missing precondition of the machine, unlike the later failures, which set only why_.
    missing_ = true;
    why_ = "vsftpd is not installed";
    return;
  }
  if (geteuid() != 0) {
    missing_ = true;
    why_ = "vsftpd needs root";
    return;
  }
  std::filesystem::remove_all(root_);  // the script makes it, owned by the server's user
  log_ = dir_ + "/vsftpd.log";
  const std::string password = dir_ + "/password";
  {
    std::ofstream out(password);
    // The permissions are narrowed while the file is still empty, before the password is written.
    std::filesystem::permissions(password, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    out << options_.password << "\n";
  }
  const int port = options_.port > 0 ? options_.port : 21;
  std::vector<std::string> args{"/usr/bin/unshare", "--mount", "/bin/sh", QZ_VSFTPD_SCRIPT, dir_, options_.address,
                                std::to_string(port), options_.user, cert, key};
  if (!options_.vsftpd_root_size.empty()) {
    args.push_back("--root-size");
    args.push_back(options_.vsftpd_root_size);
  }
  if (cert.empty()) args.push_back("ssl_enable=NO");
  for (const auto& setting : options_.vsftpd_settings) args.push_back(setting);
  std::vector<char*> argv;
  // Pointers are taken only after the last push_back, as a growing vector would move the strings
  // and leave them dangling.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    why_ = "unshare could not be started";
    return;
  }
  pid_ = pid;
  // Listening once a connection to its port is taken.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The probe speaks IPv4 only, so the address must be a dotted one here.
  inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr);
  const bool up = WaitUntil([&] {
    int status = 0;
    // The child is checked before connecting, so that once it has ended, another listener on the
    // port is not taken for it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) return pid_ = -1, true;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool taken = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return taken;
  });
  if (!up || pid_ < 0) {
    why_ = pid_ < 0 ? "vsftpd ended at start-up" : "vsftpd did not start listening";
    return;
  }
  port_ = port;
  // A sized root is a mount of the server's own namespace, reached through its process.
  if (!options_.vsftpd_root_size.empty()) root_ = "/proc/" + std::to_string(pid_) + "/root" + root_;
}

FtpServer::~FtpServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits again when a signal interrupts the call, so the child is reaped and its port released
    // before the destructor returns.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::vector<std::string> FtpServer::Commands() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(log_));
  for (std::string line; std::getline(in, line);) {
    if (!options_.vsftpd) {
      lines.push_back(line);
      continue;
    }
    // <time> [pid N] [user] FTP command: Client "<address>", "<command>"
    const auto pid = line.find("[pid ");
    const auto command = line.find("FTP command: Client \"");
    if (pid == std::string::npos || command == std::string::npos) continue;
    const auto open = line.find(", \"", command);
    if (open == std::string::npos || line.back() != '"') continue;
    // The 5 skips "[pid ", and below, 3 skips the comma, space and quote while 4 also leaves out
    // the closing quote. A line with [pid 12] and "RETR a" becomes "12 RETR a".
    const std::string id = line.substr(pid + 5, line.find(']', pid) - pid - 5);
    lines.push_back(id + " " + line.substr(open + 3, line.size() - open - 4));
  }
  return lines;
}

std::string FtpServer::Log() const { return ReadAll(log_); }

int FtpServer::CountCommand(const std::string& verb) const {
  int count = 0;
  for (const auto& line : Commands()) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    // The first word is not part of the command. The space after the verb keeps a longer verb from
    // matching: "12 RETR a" counts for RETR but not for RET.
    const std::string command = line.substr(space + 1);
    if (command == verb || command.rfind(verb + " ", 0) == 0) ++count;
  }
  return count;
}

}  // namespace qz::testing
