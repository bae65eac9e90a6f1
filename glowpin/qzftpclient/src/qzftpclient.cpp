// CQZFtpClient over libcurl: one easy handle per login, whose connection cache keeps the logged-in control
// connection for the transfers that follow.
//
// A server may require every TLS data connection to resume the control connection's TLS session (vsftpd's
// default). libcurl hands each new connection the session it cached last, and with TLS 1.3 OpenSSL marks a
// session spent once a handshake has resumed it, so from the second data connection on the handshake is a full
// one and the server refuses the transfer. The client therefore keeps a copy of the control connection's own
// session and gives every data connection a fresh duplicate of it; data connections' sessions are not kept.
//
// When the server ends an upload early (a full disk: "451 Failure writing to local file."), it closes the data
// connection and answers on the control connection; the client's next send fails, and libcurl then closes
// the session without reading that answer. The client reads it itself: a TLS data connection whose write
// fails once the server has answered drops the rest of the upload, so that libcurl ends the transfer as usual
// and reads the reply; a plain control connection that libcurl closes keeps what the server still sent.
#include "qzftpclient/qzftpclient.h"

#include "base/asciicase.h"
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
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qz::ftp {

namespace {

constexpr LONG kCategoryWarning = 2;
constexpr long kTimeoutSeconds = 60;  // connect, server replies, the server's data connection, a stalled transfer
constexpr int kAnswerWaitMs = 5000;   // how long a failed send waits for the server's answer
constexpr size_t kLeftoverBytes = 4096;  // what is kept of a closed plain control connection's unread text

std::once_flag curl_started;

std::mutex sink_lock;
std::shared_ptr<const DebugSink> debug_sink;  // guarded by sink_lock

std::shared_ptr<const DebugSink> CurrentSink() {
  std::lock_guard<std::mutex> guard(sink_lock);
  return debug_sink;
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
      if (qz::StartsWithIgnoringAsciiCase(text, "PASS")) {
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

// A directory listing into the string given as the handle's write data; with none, what comes is dropped.
size_t KeepListing(char* data, size_t size, size_t count, void* user) {
  if (user) static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

bool IsFailureReply(std::string_view line) {
  return line.size() >= 3 && (line[0] == '4' || line[0] == '5') && line[1] >= '0' && line[1] <= '9' &&
         line[2] >= '0' && line[2] <= '9';
}

// The last failure reply (4xx, 5xx) among the lines of text a control connection left unread; only lines of
// printable ASCII are taken. Empty when there is none.
std::string LastFailureReply(std::string_view text) {
  std::string found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (printable && IsFailureReply(line)) found.assign(line);
  }
  return found;
}

// A failure's text: the server's own reply first when it answered with a failure (4xx, 5xx), then libcurl's.
std::string FailureText(const std::string& libcurl, const std::string& reply) {
  if (IsFailureReply(reply)) return reply + " (" + libcurl + ")";
  return libcurl;
}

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

enum class PathForm { kNamesFile, kNamesDirectory, kControlCharacter };

// The components of a remote path ("\" and "/" separate, empty components are dropped): whether its last
// character ends a name (a file's path) or a separator (or nothing) ends it.
PathForm SplitRemotePath(const std::string& remotePath, std::vector<std::string>* components) {
  components->clear();
  std::string component;
  for (char c : remotePath) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return PathForm::kControlCharacter;
    if (c == '\\' || c == '/') {
      if (!component.empty()) components->push_back(std::move(component));
      component.clear();
    } else {
      component += c;
    }
  }
  if (component.empty()) return PathForm::kNamesDirectory;
  components->push_back(std::move(component));
  return PathForm::kNamesFile;
}

}  // namespace

struct CQZFtpClient::Session {
  CURL* handle = nullptr;
  std::string server;                      // the server the session logged in to
  std::string base_url;                    // "ftp://<server>:21/"
  bool tls = false;                        // whether the login asked for TLS
  std::shared_ptr<const DebugSink> sink;   // kept for the life of the handle that calls it
  // libcurl keeps the first failure it meets in a request here, also one it gets past (a step it tries
  // another way), so the text tells of the request's end only when the server said nothing after it.
  char error[CURL_ERROR_SIZE] = {};
  bool error_passed = false;  // a reply of the server came after the error text was written
  // The handle's transfers run on the caller's thread, one at a time, and so do these callbacks.
  bool next_is_control = true;             // whether the socket libcurl opened last goes to the control port
  SSL_SESSION* control_session = nullptr;  // a copy of the control connection's newest TLS session, or null
  int (*library_new_session)(SSL*, SSL_SESSION*) = nullptr;  // libcurl's own handler of new sessions
  std::string last_reply;  // the server's last reply line of the request under way
  curl_socket_t control_socket = CURL_SOCKET_BAD;  // the open control connection's socket, if any
  std::string control_leftover;  // what a plain control connection closed during the request left unread
  bool data_dropped = false;     // the server ended the upload under way: the rest of it goes nowhere

  ~Session() {
    if (handle) curl_easy_cleanup(handle);
    if (control_session) SSL_SESSION_free(control_session);
  }
};

namespace {

// Every reply line of the server (libcurl hands FTP replies to the header callback): the last one is kept.
size_t KeepReply(char* data, size_t size, size_t count, void* user) {
  auto* session = static_cast<CQZFtpClient::Session*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return size * count;
  session->last_reply.assign(line);
  if (session->error[0] != '\0') session->error_passed = true;
  return size * count;
}

// One request on the logged-in handle, with what the last one left cleared.
CURLcode Perform(CQZFtpClient::Session& session) {
  session.error[0] = '\0';
  session.error_passed = false;
  session.last_reply.clear();
  session.control_leftover.clear();
  return curl_easy_perform(session.handle);
}

// A failed request's text, with the server's reply: the last one libcurl read, or the one it left unread on
// a plain control connection it closed. libcurl's own text is the one it kept when it belongs to the request's
// end, else the one of the result.
std::string FailureText(const CQZFtpClient::Session& session, CURLcode code) {
  std::string reply = session.last_reply;
  if (!IsFailureReply(reply)) {
    if (std::string unread = LastFailureReply(session.control_leftover); !unread.empty()) reply = std::move(unread);
  }
  const bool own = session.error[0] != '\0' && !session.error_passed;
  return FailureText(own ? std::string(session.error) : std::string(curl_easy_strerror(code)), reply);
}

// A remote path component as it stands in a URL; empty when there is no memory for it.
std::string Escaped(CURL* handle, const std::string& text) {
  char* escaped = curl_easy_escape(handle, text.c_str(), static_cast<int>(text.size()));
  if (!escaped) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

int SessionIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

CQZFtpClient::Session* SessionOf(const SSL* ssl) {
  return static_cast<CQZFtpClient::Session*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SessionIndex()));
}

// Every socket libcurl opens: a connection to the control port is the control connection (and carries its
// TLS), any other (a passive data connection, or the listening socket of an active one) a data connection.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* session = static_cast<CQZFtpClient::Session*>(user);
  long port = -1;
  if (address->family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port);
  if (address->family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_port);
  session->next_is_control = port == kFtpPort;
  const curl_socket_t opened = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (session->next_is_control) session->control_socket = opened;
  return opened;
}

// Every socket libcurl closes: the sending side is shut first and what the peer still sends (TLS 1.3 session
// tickets on a data connection that only uploads, its close alert) is read away until it closes too, five
// seconds at most. A socket closed while unread data waits in it is reset, and the reset throws away what the
// server has not yet read of an upload: vsftpd then fails the transfer ("426 Failure reading network stream").
// What a plain control connection still brought is kept: the server's reply that libcurl left unread. The
// listening socket of an active transfer is closed at once (a shutdown of it succeeds, and nothing would come).
int CloseSocket(void* user, curl_socket_t socket) {
  auto* session = static_cast<CQZFtpClient::Session*>(user);
  const bool control = socket == session->control_socket;
  if (control) session->control_socket = CURL_SOCKET_BAD;
  int listening = 0;
  socklen_t length = sizeof listening;
  if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) return close(socket);
  if (shutdown(socket, SHUT_WR) == 0) {
    char buffer[4096];
    for (int polls = 0; polls < 50; ++polls) {
      pollfd ready{socket, POLLIN, 0};
      if (poll(&ready, 1, 100) < 0) break;
      if (!(ready.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) break;
      if (control && !session->tls) {
        const size_t room = kLeftoverBytes - std::min(kLeftoverBytes, session->control_leftover.size());
        session->control_leftover.append(buffer, std::min(room, static_cast<size_t>(got)));
      }
    }
  }
  return close(socket);
}

// Whether the server has said something on the control connection (within a few seconds): during an upload
// it speaks only to end the transfer.
bool ServerAnswered(curl_socket_t control) {
  if (control == CURL_SOCKET_BAD) return false;
  pollfd ready{control, POLLIN, 0};
  if (poll(&ready, 1, kAnswerWaitMs) <= 0 || !(ready.revents & POLLIN)) return false;
  char byte = 0;
  return recv(control, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;  // 0: the server closed the session
}

// The write side of a TLS data connection: a filter over the connection's own. A write that fails once the
// server has answered on the control connection drops the rest of the upload (see the top of the file).
int DataWrite(BIO* bio, const char* data, int length) {
  auto* session = static_cast<CQZFtpClient::Session*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (session->data_dropped) return length;
  BIO* next = BIO_next(bio);
  const int written = BIO_write(next, data, length);
  if (written <= 0 && !BIO_should_retry(next) && ServerAnswered(session->control_socket)) {
    session->data_dropped = true;
    return length;
  }
  BIO_copy_next_retry(bio);
  return written;
}

long DataControl(BIO* bio, int command, long number, void* pointer) {
  const auto* session = static_cast<const CQZFtpClient::Session*>(BIO_get_data(bio));
  if (session->data_dropped && command == BIO_CTRL_FLUSH) return 1;
  return BIO_ctrl(BIO_next(bio), command, number, pointer);
}

int DataFilterCreated(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int DataWriteType() {
  static const int type = BIO_get_new_index() | BIO_TYPE_FILTER;
  return type;
}

const BIO_METHOD* DataWriteMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(DataWriteType(), "qzftp data write");
    if (made) {
      BIO_meth_set_write(made, DataWrite);
      BIO_meth_set_ctrl(made, DataControl);
      BIO_meth_set_create(made, DataFilterCreated);
    }
    return made;
  }();
  return method;
}

// Puts the filter over a data connection's write side (once: a renegotiation starts another handshake).
void FilterDataWrites(SSL* ssl, CQZFtpClient::Session* session) {
  const BIO_METHOD* method = DataWriteMethod();
  BIO* own = SSL_get_wbio(ssl);
  if (!method || !own || BIO_method_type(own) == DataWriteType()) return;
  BIO* filter = BIO_new(method);
  if (!filter) return;
  BIO_set_data(filter, session);
  BIO_up_ref(own);  // the filter's chain holds the connection's own write side from now on
  BIO_push(filter, own);
  SSL_set0_wbio(ssl, filter);
  session->data_dropped = false;
}

// A new session on the control connection: a copy is kept for the data connections, and libcurl gets it as
// well (it resumes the control connection after a reconnect).
int ControlSessionArrived(SSL* ssl, SSL_SESSION* tls) {
  auto* session = SessionOf(ssl);
  if (!session) return 0;
  if (SSL_SESSION* copy = SSL_SESSION_dup(tls)) {
    if (session->control_session) SSL_SESSION_free(session->control_session);
    session->control_session = copy;
  }
  return session->library_new_session ? session->library_new_session(ssl, tls) : 0;
}

// As a data connection's handshake starts: its writes go through the filter, and it resumes a fresh
// duplicate of the control connection's session.
void DataConnectionState(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_START)) return;
  auto* session = SessionOf(ssl);
  if (!session) return;
  FilterDataWrites(const_cast<SSL*>(ssl), session);
  if (!session->control_session) return;
  if (SSL_SESSION* copy = SSL_SESSION_dup(session->control_session)) {
    SSL_set_session(const_cast<SSL*>(ssl), copy);
    SSL_SESSION_free(copy);
  }
}

// libcurl's set-up of each TLS connection (one OpenSSL context per connection).
CURLcode SetUpTls(CURL*, void* context, void* user) {
  auto* session = static_cast<CQZFtpClient::Session*>(user);
  auto* ctx = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_ex_data(ctx, SessionIndex(), session);
  if (session->next_is_control) {
    session->library_new_session = SSL_CTX_sess_get_new_cb(ctx);
    SSL_CTX_sess_set_new_cb(ctx, ControlSessionArrived);
  } else {
    // Nothing of a data connection's session is cached: the control connection's copy stays the one resumed.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_info_callback(ctx, DataConnectionState);
  }
  return CURLE_OK;
}

}  // namespace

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
    session->server = server_;
    session->tls = !plain;
    session->base_url = "ftp://" + UrlHost(server_) + ":" + std::to_string(kFtpPort) + "/";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, session->error);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, KeepReply);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, session.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, KeepListing);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, session.get());
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, session.get());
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
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, SetUpTls);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, session.get());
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
    std::string text = FailureText(*session, code);
    if (attempt + 1 == login_attempts_) {
      const HRESULT hr = HResultOf(code, text);
      Fail(hr, std::move(text));
    }
  }
}

std::string CQZFtpClient::DirectoryUrl(const std::vector<std::string>& components, size_t count) {
  std::string url = session_->base_url;
  for (size_t i = 0; i < count; ++i) {
    const std::string escaped = Escaped(session_->handle, components[i]);
    if (escaped.empty()) Fail(E_OUTOFMEMORY, "no memory for the remote path");
    url += escaped + "/";
  }
  return url;
}

void CQZFtpClient::Transfer(const std::string& remotePath, const std::string* localPath) {
  last_error_text_.clear();
  if (!session_) Fail(FromWinInet(ERROR_INTERNET_INCORRECT_HANDLE_STATE), "not logged in");
  std::vector<std::string> components;
  const PathForm form = SplitRemotePath(remotePath, &components);
  if (form == PathForm::kControlCharacter) Fail(E_INVALIDARG, "the remote path holds a control character");
  if (form != PathForm::kNamesFile) Fail(E_INVALIDARG, "the remote path names no file");
  const std::string directory = DirectoryUrl(components, components.size() - 1);
  const std::string& name = components.back();
  // A file is stored under a temporary name and renamed once the server has all of it, so a transfer cut
  // short never leaves a partial file under the real name; a partial file left by a cut is removed by the
  // next transfer into its directory. A server that refuses renames gets its files under their own names.
  const bool renamed = localPath && refuses_rename_ != session_->server;
  const std::string stored = renamed ? name + kPartialSuffix : name;
  const std::string escaped = Escaped(session_->handle, stored);
  if (escaped.empty()) Fail(E_OUTOFMEMORY, "no memory for the remote path");
  const std::string url = directory + escaped;

  FILE* file = nullptr;
  curl_off_t size = 0;
  if (localPath) {
    // The name comes from the agent's settings and listing: no link is followed, only a regular file is sent
    // (a named pipe there is refused at once).
    int fd = -1;
    std::u16string why;
    const HRESULT opened = OpenNamedFile(*localPath, O_RDONLY, 0, &fd, &why);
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
  curl_slist* before = nullptr;
  curl_slist* after = nullptr;
  for (const auto& [dir, partial] : partial_files_) {
    if (dir == directory) before = curl_slist_append(before, ("*DELE " + partial).c_str());  // "*": may fail
  }
  if (renamed) {
    after = curl_slist_append(after, ("RNFR " + stored).c_str());
    after = curl_slist_append(after, ("RNTO " + name).c_str());
  }
  CURL* h = session_->handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
  curl_easy_setopt(h, CURLOPT_PREQUOTE, before);
  curl_easy_setopt(h, CURLOPT_POSTQUOTE, after);
  if (file) {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadFromFile);
    curl_easy_setopt(h, CURLOPT_READDATA, file);
  } else {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadNothing);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  }
  const CURLcode code = Perform(*session_);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_PREQUOTE, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTQUOTE, nullptr);
  curl_slist_free_all(before);
  curl_slist_free_all(after);
  if (file) std::fclose(file);
  if (before) {
    std::erase_if(partial_files_, [&](const auto& entry) { return entry.first == directory; });
  }
  if (code == CURLE_QUOTE_ERROR && renamed) {
    // The server has all of the file under the temporary name but refused to rename it (the only commands
    // after the transfer). The file goes again under its own name, the temporary one removed first.
    refuses_rename_ = session_->server;
    rename_refusal_ = session_->last_reply;
    partial_files_.emplace_back(directory, stored);
    Transfer(remotePath, localPath);
    return;
  }
  if (code != CURLE_OK) {
    if (renamed) partial_files_.emplace_back(directory, stored);
    std::string text = FailureText(*session_, code);
    const HRESULT hr = HResultOf(code, text);
    Fail(hr, std::move(text));
  }
  if (localPath && !renamed) {
    CQZMethodContext ctx(owner_, u"PutFile");
    ErrorItem(ctx, kMsgRenameRefused, S_OK, u"Stored without a temporary name", kCategoryWarning)
        .Param(u"File", ToUtf16(remotePath))
        .Param(u"Rename refused", ToUtf16(rename_refusal_))
        .Log();
  }
}

void CQZFtpClient::ClaimPartialFiles(const std::string& remoteDirectory,
                                     const std::function<bool(std::string_view name)>& ours) {
  last_error_text_.clear();
  if (!session_) Fail(FromWinInet(ERROR_INTERNET_INCORRECT_HANDLE_STATE), "not logged in");
  std::vector<std::string> components;
  if (SplitRemotePath(remoteDirectory, &components) == PathForm::kControlCharacter) {
    Fail(E_INVALIDARG, "the remote path holds a control character");
  }
  const std::string directory = DirectoryUrl(components, components.size());
  std::string listing;
  CURL* h = session_->handle;
  curl_easy_setopt(h, CURLOPT_URL, directory.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &listing);
  const CURLcode code = Perform(*session_);
  curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  if (code != CURLE_OK) {
    std::string text = FailureText(*session_, code);
    const HRESULT hr = HResultOf(code, text);
    Fail(hr, std::move(text));
  }
  // One name a line; a server that names the directory too has it cut off.
  std::string_view rest = listing;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const size_t slash = line.find_last_of('/'); slash != std::string_view::npos) line.remove_prefix(slash + 1);
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      continue;  // no name of a command line
    if (!line.ends_with(kPartialSuffix) || line.size() == sizeof kPartialSuffix - 1) continue;
    if (!ours(line.substr(0, line.size() - (sizeof kPartialSuffix - 1)))) continue;
    const std::pair<std::string, std::string> entry(directory, std::string(line));
    if (std::find(partial_files_.begin(), partial_files_.end(), entry) == partial_files_.end()) {
      partial_files_.push_back(entry);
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
