// CQZFtpClient over libcurl: one easy handle per login, whose connection cache keeps the logged-in control
// connection for the transfers that follow.
#include "qzftpclient/qzftpclient.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "framework/qzerrors.h"
#include "framework/qzexceptions.h"
#include "framework/qzmethodcontext.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qz::ftp {

namespace {

constexpr LONG kCategoryWarning = 2;
constexpr long kTimeoutSeconds = 60;  // connect, server replies, the server's data connection, a stalled transfer

std::once_flag curl_started;

std::mutex sink_lock;
std::shared_ptr<const DebugSink> debug_sink;  // guarded by sink_lock

std::shared_ptr<const DebugSink> CurrentSink() {
  std::lock_guard<std::mutex> guard(sink_lock);
  return debug_sink;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// libcurl's trace, line by line, to the installed sink. The password goes out only in the PASS command, which
// is replaced; data and TLS records are not traced.
int TraceLine(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  const auto* sink = static_cast<const DebugSink*>(user);
  std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      (*sink)(std::string("* ") + std::string(text));
      break;
    case CURLINFO_HEADER_IN:
      (*sink)(std::string("< ") + std::string(text));
      break;
    case CURLINFO_HEADER_OUT:
      if (StartsWithNoCase(text, "PASS")) {
        (*sink)("> PASS ****\r\n");
      } else {
        (*sink)(std::string("> ") + std::string(text));
      }
      break;
    default:
      break;
  }
  return 0;
}

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* user) {
  return std::fread(buffer, size, count, static_cast<FILE*>(user));
}

size_t ReadNothing(char*, size_t, size_t, void*) { return 0; }

HRESULT FromWinInet(DWORD code) { return HRESULT_FROM_WIN32(code); }

// The WinINet form of a libcurl failure.
HRESULT HResultOf(CURLcode code, std::string_view text) {
  switch (code) {
    case CURLE_OK:
      return S_OK;
    case CURLE_COULDNT_RESOLVE_HOST:
      return FromWinInet(ERROR_INTERNET_NAME_NOT_RESOLVED);
    case CURLE_COULDNT_CONNECT:
      return FromWinInet(ERROR_INTERNET_CANNOT_CONNECT);
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
      return FromWinInet(ERROR_INTERNET_TIMEOUT);
    case CURLE_LOGIN_DENIED:
      return FromWinInet(ERROR_INTERNET_LOGIN_FAILURE);
    case CURLE_PEER_FAILED_VERIFICATION:
      return FromWinInet(text.find("name") != std::string_view::npos ? ERROR_INTERNET_SEC_CERT_CN_INVALID
                                                                     : ERROR_INTERNET_INVALID_CA);
    case CURLE_SSL_CACERT_BADFILE:
      return FromWinInet(ERROR_INTERNET_INVALID_CA);
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return FromWinInet(ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return FromWinInet(ERROR_INTERNET_CONNECTION_ABORTED);
    case CURLE_OUT_OF_MEMORY:
      return E_OUTOFMEMORY;
    case CURLE_READ_ERROR:
      return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_DISK_FULL:
      return FromWinInet(ERROR_INTERNET_EXTENDED_ERROR);
    default:
      return FromWinInet(ERROR_INTERNET_INTERNAL_ERROR);
  }
}

bool IsDnsName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label == 0) return i == name.size() && i > 0 && name[i - 1] == '.' && name.size() > 1;  // "host."
      if (label > 63) return false;
      if (name[i - label] == '-' || name[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
    ++label;
  }
  return true;
}

bool IsIpv6Literal(std::string_view name) {
  if (name.size() >= INET6_ADDRSTRLEN) return false;
  in6_addr address{};
  return inet_pton(AF_INET6, std::string(name).c_str(), &address) == 1;
}

// The server as it stands in a URL: an IPv6 literal in brackets.
std::string UrlHost(const std::string& server) { return IsIpv6Literal(server) ? "[" + server + "]" : server; }

}  // namespace

struct CQZFtpClient::Session {
  CURL* handle = nullptr;
  std::string base_url;                    // "ftp://<server>:21/"
  std::shared_ptr<const DebugSink> sink;   // kept for the life of the handle that calls it
  char error[CURL_ERROR_SIZE] = {};

  ~Session() {
    if (handle) curl_easy_cleanup(handle);
  }
};

void WipeText(std::string& text) noexcept {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

void WipeText(std::u16string& text) noexcept {
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

void SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> guard(sink_lock);
  debug_sink = sink ? std::make_shared<const DebugSink>(std::move(sink)) : nullptr;
}

bool IsValidServerName(std::string_view server) {
  if (server.empty()) return false;
  for (char c : server) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (server.find(':') != std::string_view::npos) return IsIpv6Literal(server);
  return IsDnsName(server);  // IPv4 literals are DNS-shaped names
}

HRESULT ReadTransportSecurity(std::u16string_view agentKey, TransportSecurity* out) {
  *out = TransportSecurity{};
  const std::u16string path(agentKey);
  ScopedRegKey key;
  const LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  std::u16string ca_file;
  if (RegReadString(key.Get(), u"FTP CA File", &ca_file) == ERROR_SUCCESS && !ca_file.empty()) {
    const HRESULT hr = MapPath(ca_file, &out->ca_file);
    if (FAILED(hr)) return hr;
  }
  std::vector<std::u16string> hosts;
  if (RegReadMultiString(key.Get(), u"Plain FTP Hosts", &hosts) == ERROR_SUCCESS) {
    for (const auto& host : hosts) {
      if (!host.empty()) out->plain_hosts.push_back(ToUtf8(host));
    }
  }
  return S_OK;
}

CQZFtpClient::CQZFtpClient(const CLSID& owner, int loginAttempts)
    : owner_(owner), login_attempts_(loginAttempts < 1 ? 1 : loginAttempts) {
  std::call_once(curl_started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CQZFtpClient::~CQZFtpClient() { Close(); }

void CQZFtpClient::SetTransportSecurity(TransportSecurity security) { security_ = std::move(security); }

void CQZFtpClient::SetConnectionInfo(std::string agent, std::string server, std::string user, std::string password) {
  agent_ = std::move(agent);
  server_ = std::move(server);
  user_ = std::move(user);
  // Copied, not moved: a short text moved out of its buffer would leave its characters behind there.
  WipeText(password_);
  password_.assign(password);
  WipeText(password);
  Connect();
}

bool CQZFtpClient::Connected() const { return session_ != nullptr; }

void CQZFtpClient::Fail(HRESULT hr, std::string text) {
  last_error_text_ = std::move(text);
  throw ComError(hr);
}

void CQZFtpClient::Connect() {
  if (session_) return;
  last_error_text_.clear();
  if (agent_.empty() || server_.empty() || user_.empty() || password_.empty()) {
    Fail(E_INVALIDARG, "the agent name, server, user and password must all be given");
  }
  if (!IsValidServerName(server_)) Fail(E_INVALIDARG, "the server is not a host name or an IP address");

  bool plain = false;
  for (const auto& host : security_.plain_hosts) {
    if (host.size() == server_.size() && strncasecmp(host.c_str(), server_.c_str(), host.size()) == 0) plain = true;
  }
  if (plain) {
    CQZMethodContext ctx(owner_, u"Connect");
    ErrorItem(ctx, kMsgPlainFtp, S_OK, u"Plain FTP", kCategoryWarning).Param(u"Host", ToUtf16(server_)).Log();
  }

  for (int attempt = 0; attempt < login_attempts_; ++attempt) {
    auto session = std::make_unique<Session>();
    session->handle = curl_easy_init();
    if (!session->handle) Fail(E_OUTOFMEMORY, "no libcurl handle");
    CURL* h = session->handle;
    session->base_url = "ftp://" + UrlHost(server_) + ":" + std::to_string(kFtpPort) + "/";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, session->error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent_.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Active transfers, as the agent has always made them. libcurl before 8.0 never starts TLS on an active
    // data connection (the server refuses the transfer), so a TLS login there transfers passively.
    if (plain || curl_version_info(CURLVERSION_NOW)->version_num >= 0x080000) {
      curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, kTimeoutSeconds * 1000);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, binary_ ? 0L : 1L);
    if (plain) {
      curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    } else {
      curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!security_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, security_.ca_file.c_str());
    }
    session->sink = CurrentSink();
    if (session->sink) {
      curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, TraceLine);
      curl_easy_setopt(h, CURLOPT_DEBUGDATA, session->sink.get());
      curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }
    // The login: a request without a transfer on the login directory.
    curl_easy_setopt(h, CURLOPT_URL, session->base_url.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
      session_ = std::move(session);
      return;
    }
    std::string text = session->error[0] ? session->error : curl_easy_strerror(code);
    if (attempt + 1 == login_attempts_) {
      const HRESULT hr = HResultOf(code, text);
      Fail(hr, std::move(text));
    }
  }
}

void CQZFtpClient::Transfer(const std::string& remotePath, const std::string* localPath) {
  last_error_text_.clear();
  if (!session_) Fail(FromWinInet(ERROR_INTERNET_INCORRECT_HANDLE_STATE), "not logged in");
  // The remote path relative to the login directory, each component escaped ("\" and "/" separate).
  std::string url = session_->base_url;
  std::string component;
  bool any = false;
  auto flush = [&](bool last) {
    if (component.empty()) return;
    char* escaped = curl_easy_escape(session_->handle, component.c_str(), static_cast<int>(component.size()));
    if (!escaped) Fail(E_OUTOFMEMORY, "no memory for the remote path");
    url += escaped;
    curl_free(escaped);
    if (!last) url += "/";
    component.clear();
    any = true;
  };
  for (char c : remotePath) {
    if (c == '\\' || c == '/') {
      flush(false);
    } else {
      component += c;
    }
  }
  const bool ends_with_name = !component.empty();
  flush(true);
  if (!any || !ends_with_name) Fail(E_INVALIDARG, "the remote path names no file");

  FILE* file = nullptr;
  curl_off_t size = 0;
  if (localPath) {
    // The name comes from the agent's settings and listing: no link is followed, only a regular file is sent
    // (a named pipe there is refused at once).
    std::string full = *localPath;
    if (!full.empty() && full.front() != '/') {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
    }
    int fd = -1;
    std::u16string why;
    const HRESULT opened = OpenDataFile(full, O_RDONLY, 0, &fd, &why);
    if (FAILED(opened)) Fail(opened, "cannot open " + *localPath + ": " + ToUtf8(why));
    file = ::fdopen(fd, "rb");
    if (!file) {
      const int err = errno;
      ::close(fd);
      Fail(HRESULT_FROM_WIN32(Win32ErrorFromErrno(err)), "cannot open " + *localPath + ": " + std::strerror(err));
    }
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
  }
  CURL* h = session_->handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
  if (file) {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadFromFile);
    curl_easy_setopt(h, CURLOPT_READDATA, file);
  } else {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadNothing);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  }
  session_->error[0] = '\0';
  const CURLcode code = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  if (file) std::fclose(file);
  if (code != CURLE_OK) {
    std::string text = session_->error[0] ? session_->error : curl_easy_strerror(code);
    {
      const HRESULT hr = HResultOf(code, text);
      Fail(hr, std::move(text));
    }
  }
}

void CQZFtpClient::PutFile(const std::string& localPath, const std::string& remotePath) {
  Transfer(remotePath, &localPath);
}

void CQZFtpClient::CreateRemoteFile(const std::string& remotePath) { Transfer(remotePath, nullptr); }

void CQZFtpClient::Close() {
  session_.reset();
  WipeText(password_);
}

}  // namespace qz::ftp
