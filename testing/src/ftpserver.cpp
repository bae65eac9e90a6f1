// The tests' FTP server process.
#include "testing/ftpserver.h"

#include "testing/program.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <arpa/inet.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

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
  const std::string san = (IsIpAddress(host) ? "subjectAltName=IP:" : "subjectAltName=DNS:") + host;
  const ProgramResult made = RunTool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                                                 cert, "-days", "2", "-subj", "/CN=" + host, "-addext", san});
  if (made.status != 0) return {};
  return {cert, key};
}

FtpServer::FtpServer(FtpServerOptions options) : options_(std::move(options)) {
  static std::atomic<int> serial{0};
  dir_ = SandboxDir() + "/ftpserver-" + std::to_string(serial++);
  root_ = dir_ + "/root";
  log_ = dir_ + "/commands.log";
  std::filesystem::create_directories(root_);
  std::string tls;
  if (!options_.certificate_host.empty()) {
    auto [cert, key] = MakeCertificate(dir_, options_.certificate_host);
    if (cert.empty()) {
      why_ = "openssl could not make the server's certificate";
      return;
    }
    ca_file_ = cert;
    tls = ", \"certfile\": " + JsonText(cert) + ", \"keyfile\": " + JsonText(key);
  }
  const std::string ready = dir_ + "/ready";
  const std::string config = dir_ + "/config.json";
  {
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
    return waitpid(pid_, &status, WNOHANG) == pid_ ? (pid_ = -1, true) : false;
  });
  if (!up || pid_ < 0) {
    why_ = pid_ < 0 ? "the FTP server ended at start-up (is python3-pyftpdlib installed?)"
                    : "the FTP server did not start listening";
    return;
  }
  port_ = std::stoi(ReadAll(ready));
}

FtpServer::~FtpServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::vector<std::string> FtpServer::Commands() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(log_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int FtpServer::CountCommand(const std::string& verb) const {
  int count = 0;
  for (const auto& line : Commands()) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string command = line.substr(space + 1);
    if (command == verb || command.rfind(verb + " ", 0) == 0) ++count;
  }
  return count;
}

}  // namespace qz::testing
