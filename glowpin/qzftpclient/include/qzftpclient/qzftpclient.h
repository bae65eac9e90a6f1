// CQZFtpClient: the agent's FTP client. One login (made by Connect) carries every later transfer, so the zip,
// the announcement file and the trigger file of one upload go over one session. Built on libcurl: every login
// asks for TLS (explicit FTPS, the server's certificate and host name verified) unless the server is one of
// the hosts the agent's key lists for plain FTP. Data connections are active ("PORT"/"EPRT"), except for TLS
// logins through a libcurl older than 8.0, which cannot secure an active data connection (passive there).
//
// Every operation either succeeds or throws qz::ComError with the failure's HRESULT (the WinINet error codes
// the agent has always reported, as HRESULTs); LastErrorText() then says what went wrong in words. The login
// password is never handed to a log item or a debug line, and is wiped when the client closes.
#pragma once

#include "base/types.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::ftp {

// WinINet error codes, the forms in which FTP failures have always been reported (as HRESULT_FROM_WIN32).
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_LOGIN_FAILURE = 12015;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

// Message code of the warning logged for each login made without TLS.
inline constexpr DWORD kMsgPlainFtp = 0x80046239;
// Message code of the warning logged for each file stored under its own name because the server refuses to
// rename files.
inline constexpr DWORD kMsgRenameRefused = 0x8004623B;

// What a file being stored is called on the server until all of it has arrived.
inline constexpr char kPartialSuffix[] = ".part";

// The FTP control port.
inline constexpr long kFtpPort = 21;

// How logins are protected, from the agent's key: `FTP CA File` (the certificate authorities a server's
// certificate must chain to; empty: the system's store) and `Plain FTP Hosts` (servers reached without TLS).
struct TransportSecurity {
  std::string ca_file;                   // a POSIX path (already mapped), or empty
  std::vector<std::string> plain_hosts;  // compared with the server name ignoring ASCII case
};

// Reads the two values under HKEY_LOCAL_MACHINE\<agentKey>. Missing values give the defaults (system store, no
// plain host); a `FTP CA File` the path mapper refuses fails with its HRESULT, as does an unreadable key.
HRESULT ReadTransportSecurity(std::u16string_view agentKey, TransportSecurity* out);

// True for a server name a login may go to: a DNS name (letters, digits, "-" and "." in labels of 1 to 63
// characters, at most 253 in all) or an IPv4 or IPv6 literal. No user part, port, path or control character.
bool IsValidServerName(std::string_view server);

// Overwrites a secret's characters before the text is let go.
void WipeText(std::string& text) noexcept;
void WipeText(std::u16string& text) noexcept;

// Receives every line of libcurl's protocol trace (with the password masked) while installed; null removes
// it. Without a sink no trace is made. For diagnosing a site's FTP server by hand, and for tests.
using DebugSink = std::function<void(std::string_view line)>;
void SetDebugSink(DebugSink sink);

class CQZFtpClient {
 public:
  // owner: the CLSID of the component the client works for, named in the items it logs. loginAttempts: how
  // many times Connect tries the login before it gives up (the upload tries twice, the login check once).
  explicit CQZFtpClient(const CLSID& owner = CLSID_NULL, int loginAttempts = 2);
  ~CQZFtpClient();
  CQZFtpClient(const CQZFtpClient&) = delete;
  CQZFtpClient& operator=(const CQZFtpClient&) = delete;

  // Used by the next login (the open one keeps what it was made with).
  void SetTransportSecurity(TransportSecurity security);

  // Stores the four values and calls Connect. While connected, the new values wait for the next login.
  void SetConnectionInfo(std::string agent, std::string server, std::string user, std::string password);

  // Logs in unless already logged in. Empty agent name, server, user or password: E_INVALIDARG before any
  // network traffic; a server name that IsValidServerName refuses: E_INVALIDARG as well.
  void Connect();

  // Stores a local file on the server under the remote path, taken relative to the login directory ("\"
  // separates as "/" does; an existing file is replaced). Needs a login. The file is sent as
  // "<name>.part" and renamed when complete; a partial file a failed transfer left is removed by the next
  // transfer into the same directory (of this client, whatever login carries it).
  // A server that refuses the rename (RNFR or RNTO) gets the file again under its own name, with a warning
  // (kMsgRenameRefused) naming the file and the server's reply; from then on the client stores every file
  // on that server under its own name at once, each with the warning, so that no upload is sent twice.
  void PutFile(const std::string& localPath, const std::string& remotePath);

  // Lists a directory on the server (relative to the login directory as remote paths are; empty: the login
  // directory) and has every partial file there ("<name>.part") whose name `ours` accepts removed by the
  // next transfer into that directory, as partial files of this client's own failed transfers are: the
  // ones a transfer cut short before this client's time left (the program ended during an upload). Nothing
  // else in the directory is touched. Needs a login.
  void ClaimPartialFiles(const std::string& remoteDirectory, const std::function<bool(std::string_view name)>& ours);

  // Makes an empty file on the server under the remote path. Needs a login.
  void CreateRemoteFile(const std::string& remotePath);

  // Ends the session and wipes the stored password. Closing a closed client does nothing.
  void Close();

  bool Connected() const;
  // What the last failure was, in words (never holding the password); empty after a success.
  const std::string& LastErrorText() const { return last_error_text_; }

 public:
  struct Session;  // the logged-in handle and its TLS sessions (named by the library's callbacks)

 private:
  [[noreturn]] void Fail(HRESULT hr, std::string text);
  // The URL of the directory that the first `count` components of a remote path name (ending in "/").
  std::string DirectoryUrl(const std::vector<std::string>& components, size_t count);
  void Transfer(const std::string& remotePath, const std::string* localPath);

  CLSID owner_;
  int login_attempts_;
  std::string agent_;
  std::string server_;
  std::string user_;
  std::string password_;  // wiped by Close and the destructor
  bool binary_ = true;    // image transfers; nothing turns this off
  TransportSecurity security_;
  std::unique_ptr<Session> session_;  // the logged-in curl handle, or null
  std::string last_error_text_;
  std::vector<std::pair<std::string, std::string>> partial_files_;  // (directory URL, name) a cut may have left
  std::string refuses_rename_;  // the server that refused a rename: files go there under their own names
  std::string rename_refusal_;  // its reply to the refused rename
};

}  // namespace qz::ftp
