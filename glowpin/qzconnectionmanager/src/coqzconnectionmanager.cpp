// CoQZConnectionManager: the trial of the configured connections and the FTP login check.
#include "coqzconnectionmanager.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzregistryreaders.h"
#include "qzftpclient/qzftpclient.h"
#include "registry/scopedregkey.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cwctype>
#include <string_view>
#include <type_traits>

namespace {

// Items of the manager.
constexpr DWORD kMsgConnectWhileConnected = 0x80046001;
constexpr DWORD kMsgConnectionObjectGone = 0xC0046002;
constexpr DWORD kMsgConnectionNotShutDown = 0xC0046004;
constexpr DWORD kMsgListNotEmpty = 0xC0046006;
constexpr DWORD kMsgDisconnectWhileDisconnected = 0x80046007;
constexpr DWORD kMsgConnectionStatus = 0xC0046008;
constexpr DWORD kMsgDisconnected = 0x4004602D;
constexpr DWORD kMsgCostPerInterval = 0x8004622C;
constexpr DWORD kMsgConnectionsLoaded = 0x4004622D;
constexpr DWORD kMsgSomeConnectionsSkipped = 0x8004622E;
constexpr DWORD kMsgNoConnectionLoaded = 0xC004622F;
constexpr DWORD kMsgFtpLoginCheck = 0x40046235;
constexpr DWORD kMsgFtpLoginFailed = 0xC0046237;
constexpr DWORD kMsgCloseKey = 0xC000105D;

// Connect's load stops after indexes 0 to 99, so a key beyond the hundredth is neither read nor
// counted in "Num keys".
constexpr DWORD kMaxConnectionKeys = 100;
constexpr DWORD kConnectionNameChars = 256;  // any legal sub-key name (255 characters) and its terminator
constexpr DWORD kConnectionValueChars = 127;
// Starting bound of the search in Connect, which takes only a strictly smaller dial sequence. A
// connection with 10000 or more never wins that search; when no other is left, the first key in
// map order is tried.
constexpr DWORD kLowestBound = 10000;

// The result codes of one connection's trial: failed, connected at the first attempt, at a later one.
struct TrialCodes {
  // TrialCodesOf fills these by position, so the order of the fields must match its initialisers.
  DWORD failed, first, later;
};

// The comparison is exact and case-sensitive. Four names have result codes of their own and every
// other name shares the last set, so renaming a connection in the registry can change the codes it
// reports.
TrialCodes TrialCodesOf(const std::u16string& name) {
  if (name == u"Local VPNS") return {0xC004603D, 0x40046035, 0x80046039};
  if (name == u"800 VPNS") return {0xC004603E, 0x40046036, 0x8004603A};
  if (name == u"OVN Modem Bank") return {0xC004603F, 0x40046037, 0x8004603B};
  if (name == u"Direct Ethernet") return {0xC004603C, 0x40046034, 0x80046038};
  return {0xC0046225, 0x40046233, 0x80046234};
}

// A decimal number at the start of the text (leading blanks allowed); 0 when there is none.
double ParseCost(const std::u16string& text) {
  // std::from_chars ignores the locale, so the decimal separator is a point everywhere. Text after
  // the number is dropped: " +0.0043 x" gives 0.0043.
  std::string narrow = qz::ToUtf8(text);
  size_t start = narrow.find_first_not_of(" \t");
  if (start == std::string::npos) return 0.0;
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over here.
  if (narrow[start] == '+') ++start;
  double value = 0.0;
  const auto [end, error] = std::from_chars(narrow.data() + start, narrow.data() + narrow.size(), value);
  (void)end;
  // A value out of range for a double also gives 0, like text that holds no number.
  return error == std::errc() ? value : 0.0;
}

// True when the first 100 characters of the name, lower-cased, hold "direct".
bool NamesDirectLink(const std::u16string& name) {
  // substr shortens to what is there, so a name under 100 characters is no special case. Only A to
  // Z are folded, which is enough for the ASCII word searched for.
  std::u16string lower = name.substr(0, 100);
  for (auto& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower.find(u"direct") != std::u16string::npos;
}

// The method frame of the operations whose failures nobody receives: the item goes to the process logger,
// the caller's error info is left alone and the operation answers E_FAIL (a plain COM error its own HRESULT).
template <class Body>
HRESULT LoggedMethod(LPCWSTR name, Body&& body, std::source_location loc = std::source_location::current()) {
  CQZMethodContext ctx(CLSID_QZConnectionManager, IID_IQZConnectionManager, name);
  // The two flags live outside the inner lambda because the frame turns the exception into an
  // HRESULT, which alone no longer tells how the body ended.
  bool plain_error = false, raised = false;
  CQZErrorInfoKeeper keep;
  const HRESULT hr = qz::LoggingFrame(
      ctx,
      [&]() -> HRESULT {
        try {
          // A body that returns nothing succeeds by reaching its end; one that returns an HRESULT
          // has that value judged after the frame.
          if constexpr (std::is_void_v<std::invoke_result_t<Body&, const CQZMethodContext&>>) {
            body(static_cast<const CQZMethodContext&>(ctx));
            return S_OK;
          } else {
            return body(static_cast<const CQZMethodContext&>(ctx));
          }
        } catch (const qz::ComError&) {
          // This handler must stand before the catch-all, which would otherwise take the COM error
          // too and reduce its HRESULT to E_FAIL.
          plain_error = true;
          throw;
        } catch (...) {
          raised = true;  // an item, whatever HRESULT it carries (a warning may carry a success code)
          throw;
        }
      },
      loc);
  if (plain_error) return hr;
  // A raised item means failure even when its HRESULT is a success code. Disconnect on an idle
  // manager raises an item carrying S_DISCONNECTED, and the caller still gets E_FAIL. A failure
  // that the body merely returns becomes E_FAIL as well.
  return raised || FAILED(hr) ? E_FAIL : hr;
}

// A function of the manager (no interface) whose failure its caller chains.
template <class Body>
HRESULT Step(LPCWSTR name, Body&& body, std::source_location loc = std::source_location::current()) {
  // The failure comes back as an HRESULT instead of an exception, so Connect can choose: it chains
  // a failed load, which ends the call, but logs a failed dial or login and tries again.
  CQZMethodContext ctx(CLSID_QZConnectionManager, name);
  return qz::FunctionFrame(ctx, [&] { return body(static_cast<const CQZMethodContext&>(ctx)); }, loc);
}

// Registry functions return Win32 codes, not HRESULTs: ERROR_FILE_NOT_FOUND (2) becomes
// 0x80070002, and ERROR_SUCCESS stays S_OK.
HRESULT FromRegistryError(LONG rc) { return HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

}  // namespace

// Covers a manager that is released without a call to Destroy, so the password is wiped in that
// case too.
CoQZConnectionManager::~CoQZConnectionManager() { ForgetCredentials(); }

// The password goes through WipeText while the user name is only cleared. Nothing is lost for a
// later Connect, because LoadRootSettings reads both from the registry again.
void CoQZConnectionManager::ForgetCredentials() {
  qz::ftp::WipeText(nt_password_);
  nt_user_.clear();
}

std::u16string CoQZConnectionManager::HostOfDestination(std::u16string_view path) {
  const size_t start = path.find_first_not_of(u"\\/");
  if (start == std::u16string_view::npos) return {};
  // The search begins at the first character of the name, behind the leading separators. For
  // "/host/dir" start is 1 and end is 5, so four characters are taken; without a further
  // separator, npos as the count takes the rest.
  const size_t end = path.find_first_of(u"\\/", start);
  return std::u16string(path.substr(start, end == std::u16string_view::npos ? end : end - start));
}

// ---- IQZConnectionManager ------------------------------------------------------------------------------------

HRESULT CoQZConnectionManager::Create(LPCWSTR pwszRegKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    // Checked before the assignment, since building a string from a null pointer is undefined
    // behaviour.
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegKey");
    std::lock_guard<std::mutex> guard(lock_);
    // Only the path is stored. The registry is first opened in Connect, so a wrong path shows up
    // there and not here.
    reg_key_ = pwszRegKey;
  });
}

HRESULT CoQZConnectionManager::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    std::lock_guard<std::mutex> guard(lock_);
    // A connection still held is taken down here: the line must not outlive the agent.
    if (m_pConnection) {
      // Destroy does not go through DisconnectHeld, where a failed call would throw and leave the
      // object held. Here both failures are only logged, so the pointer is reset in either case.
      CQZErrorInfoKeeper keep;
      qz::LogIfFailed(m_pConnection->Disconnect(), m_pConnection, ctx, u"Disconnect");
      qz::LogIfFailed(m_pConnection->Destroy(), m_pConnection, ctx, u"Destroy");
      m_pConnection.Reset();
    }
    // With flag and pointer both cleared, CompareConnStatusFlags answers S_DISCONNECTED and
    // GetCost, GetInterval and GetDestinationPath refuse. A second Destroy finds nothing held and
    // succeeds.
    connected_ = 0;
    cost_per_second_ = 0.0;
    ForgetCredentials();
  });
}

// Combines two facts that can drift apart: whether an object is held and whether the flag is set.
// An object with the flag at 0 arises when DisconnectHeld has disconnected it but its Destroy then
// failed.
HRESULT CoQZConnectionManager::CompareConnStatusFlags() const {
  if (m_pConnection) return connected_ == 1 ? S_CONNECTED : E_CONN_NOT_SHUT_DOWN;
  return connected_ == 1 ? E_CONN_OBJ_GONE : S_DISCONNECTED;
}

HRESULT CoQZConnectionManager::Connect() {
  return LoggedMethod(u"Connect", [&](const CQZMethodContext& ctx) -> HRESULT {
    std::lock_guard<std::mutex> guard(lock_);
    // The destructor also runs when something below throws. LoadConnectionInfo refuses a list that
    // is not empty, so entries left over from one call would make the next Connect fail. Declared
    // after the guard, it clears the list before the lock is released.
    struct ListReset {
      std::map<std::u16string, ConnectionRecord>& list;
      ~ListReset() { list.clear(); }  // connections not tried are forgotten, whatever the outcome
    } reset{m_mapConnectionList};

    switch (CompareConnStatusFlags()) {
      case S_CONNECTED:
        // Throw leaves by exception, so this case cannot run on into the next one.
        qz::ErrorItem(ctx, kMsgConnectWhileConnected, E_FAIL, u"Connect").Throw();
      case E_CONN_OBJ_GONE:
        qz::ErrorItem(ctx, kMsgConnectionObjectGone, S_OK, u"Connect").Log();
        // A flag without an object can be repaired: it is reset and the call goes on as if
        // disconnected.
        connected_ = 0;
        break;
      case E_CONN_NOT_SHUT_DOWN:
        // An object still held is refused, because the attempt loop below runs only while
        // m_pConnection is empty and would skip every connection.
        qz::ErrorItem(ctx, kMsgConnectionNotShutDown, E_FAIL, u"Connect").Throw();
      default:
        break;
    }

    // A load that skipped some connections answers S_FALSE, which is no failure, so the remaining
    // ones are still tried.
    qz::ChainIfFailed(LoadConnectionInfo(reg_key_.c_str()), ctx, u"Load Conn Info");

    HRESULT last = E_FAIL;
    // Each pass erases the entry it tried, so the loop ends after one trial per connection at the
    // latest, or earlier once one is up.
    while (!m_mapConnectionList.empty() && connected_ == 0) {
      auto chosen = m_mapConnectionList.begin();
      DWORD bound = kLowestBound;
      for (auto it = m_mapConnectionList.begin(); it != m_mapConnectionList.end(); ++it) {
        // The strict comparison keeps the first key in map order among equals. With A=5, B=2 and
        // C=2 the bound falls from 10000 to 5 and then 2, C does not replace B, and the trials run
        // B, C, A.
        if (it->second.dial_sequence < bound) {
          chosen = it;
          bound = it->second.dial_sequence;
        }
      }
      // Key and record are copied because the map entry is erased before the result item below
      // reads them.
      const std::u16string key = chosen->first;
      const ConnectionRecord connection = chosen->second;
      billing_interval_ = connection.interval;
      // The load replaces an interval of 0 by 1, so this cannot divide by zero. GetCost later
      // multiplies by the same interval again.
      cost_per_second_ = connection.cost / connection.interval;

      // Counted in 64 bits: in a DWORD, a Retries value of 0xFFFFFFFF plus 1 would wrap to 0 and
      // no attempt would be made.
      const uint64_t max_attempts = uint64_t{retries_} + 1;
      uint64_t attempts = 0;
      // The object decides whether to go on. An accepted login leaves it held and ends the loop;
      // so does a refused login whose disconnect could not let the object go.
      while (attempts < max_attempts && !m_pConnection) {
        ++attempts;
        // OpenFTPConnection and GetDestinationPath read the member, so it has to be set before the
        // login check.
        destination_path_ = connection.destination_path;
        last = ExecuteConnection(key.c_str(), connection.clsid.c_str());
        qz::LogIfFailed(last, ctx, u"ExecuteConnection");
        // ExecuteConnection has already dropped its object when it fails, so the next attempt
        // starts from nothing.
        if (last != S_OK) continue;
        // The login is repeated on the open line before that line is given up. With Retries at 2,
        // a login that is always refused costs three connects of three logins each, nine logins in
        // all.
        for (uint64_t check = 0; check < max_attempts; ++check) {
          last = OpenFTPConnection();
          if (last == S_OK) break;
          qz::LogIfFailed(last, ctx, u"OpenFTPConnection");
        }
        // The result is dropped on purpose of the report: last must keep the login's failure,
        // which selects the trial code below.
        if (last != S_OK) (void)DisconnectLogged();
      }
      m_mapConnectionList.erase(key);

      const TrialCodes codes = TrialCodesOf(connection.name);
      const DWORD code = FAILED(last) ? codes.failed : attempts == 1 ? codes.first : codes.later;
      qz::ErrorItem(ctx, code, S_OK, u"Glowpin")
          .Param(u"Connection Name", connection.name)
          .Param(u"Phone Number", connection.phone_number)
          .Param(u"Cost Per Billing Interval", cost_per_second_ * billing_interval_)
          .Param(u"Billing Interval (Seconds)", billing_interval_)
          .Param(u"Attempts", static_cast<int64_t>(attempts))
          .Param(u"Max attempts allowed", static_cast<int64_t>(max_attempts))
          .Log();
    }
    // Reduces any success code of the last step to S_OK, so callers see only two outcomes.
    return SUCCEEDED(last) ? S_OK : E_FAIL;
  });
}

// The settings on the root key itself: the NT account for the connections and the retries.
void CoQZConnectionManager::LoadRootSettings(const CQZMethodContext& ctx, const std::u16string& root) {
  qz::ScopedRegKey key;
  LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, root.c_str());
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, FromRegistryError(rc), u"Open Services Key")
        .Param(u"KEY", root)
        .Throw();
  }
  // Set back before reading, so that a count from an earlier Connect does not live on when the
  // value is missing now.
  retries_ = 1;
  std::u16string user, password;
  HRESULT hr = QueryStringFromRegistry(CLSID_QZConnectionManager, key.Get(), root.c_str(), u"Glowpin NT User",
                                       &user);
  if (SUCCEEDED(hr)) {
    nt_user_ = user;
  } else {
    // A value that cannot be read is logged and does not end the load; the member keeps what it
    // held before.
    qz::LogIfFailed(hr, ctx, u"NT User");
  }
  hr = QueryStringFromRegistry(CLSID_QZConnectionManager, key.Get(), root.c_str(), u"Glowpin NT Password",
                               &password);
  if (SUCCEEDED(hr)) {
    // The old text is wiped first because the assignment may move to a new buffer and leave the
    // old one behind in freed memory.
    qz::ftp::WipeText(nt_password_);
    nt_password_ = password;
  } else {
    qz::LogIfFailed(hr, ctx, u"NT Password");
  }
  // The local copy is wiped on both paths, before anything further down can throw.
  qz::ftp::WipeText(password);
  DWORD retries = 1;
  hr = QueryDWORDFromRegistry(CLSID_QZConnectionManager, key.Get(), root.c_str(), u"Retries", &retries);
  if (SUCCEEDED(hr)) {
    retries_ = retries;
  } else {
    qz::LogIfFailed(hr, ctx, u"Retries");
  }
  // Closed explicitly so that a failure has a code to report.
  rc = key.Close();
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, kMsgCloseKey, FromRegistryError(rc), u"Close Root Key").Param(u"KEY", root).Throw();
  }
}

// Answers S_OK when every key was loaded, S_FALSE when some were skipped, and a failure when none
// was left or a key could not be opened, listed or closed.
HRESULT CoQZConnectionManager::LoadConnectionInfo(LPCWSTR pwszRegistryKey) {
  return Step(u"LoadConnectionInfo", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pwszRegistryKey != nullptr, u"pwszRegistryKey");
    const std::u16string root = pwszRegistryKey;
    LoadRootSettings(ctx, root);

    const std::u16string connections_path = root + u"\\Connections";
    qz::ScopedRegKey connections;
    LONG rc = connections.OpenForRead(HKEY_LOCAL_MACHINE, connections_path.c_str());
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, FromRegistryError(rc), u"Open Services Key")
          .Param(u"KEY", connections_path)
          .Throw();
    }
    if (!m_mapConnectionList.empty()) {
      qz::ErrorItem(ctx, kMsgListNotEmpty, E_FAIL, u"m_mapConnectionList.empty()").Throw();
    }

    LONG keys = 0, loaded = 0;
    std::u16string list_text;
    for (DWORD index = 0; index < kMaxConnectionKeys; ++index) {
      char16_t name[kConnectionNameChars];
      // RegEnumKeyExW overwrites this with the length found, without the terminator, so it must be
      // set again for each key. The returned length then bounds the name below.
      DWORD name_chars = kConnectionNameChars;
      rc = RegEnumKeyExW(connections.Get(), index, name, &name_chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, FromRegistryError(rc), u"Enum Connections")
            .Param(u"KEY", connections_path)
            .Throw();
      }
      // Counted before the key is opened, so an unreadable one leaves loaded below keys and the
      // load answers S_FALSE. Only this connection is lost, whereas a failing enumeration ends the
      // whole load.
      ++keys;
      const std::u16string sub_path = connections_path + u"\\" + std::u16string(name, name_chars);
      qz::ScopedRegKey sub;
      if (sub.OpenForRead(HKEY_LOCAL_MACHINE, sub_path.c_str()) != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, S_OK, u"Open Services Key").Param(u"KEY", sub_path).Log();
        continue;
      }
      ConnectionRecord record;
      bool complete = true;
      // The readers note a missing value and carry on, so one load logs everything a connection
      // lacks instead of just the first gap.
      auto read_text = [&](LPCWSTR value, std::u16string* out) {
        const HRESULT hr =
            QueryStringFromRegistry(CLSID_QZConnectionManager, sub.Get(), sub_path.c_str(), value, out,
                                    kConnectionValueChars);
        if (FAILED(hr)) {
          complete = false;
          qz::LogIfFailed(hr, ctx, value);
        }
      };
      auto read_dword = [&](LPCWSTR value, DWORD* out) {
        const HRESULT hr = QueryDWORDFromRegistry(CLSID_QZConnectionManager, sub.Get(), sub_path.c_str(), value, out);
        if (FAILED(hr)) {
          complete = false;
          qz::LogIfFailed(hr, ctx, value);
        }
      };
      std::u16string cost_text;
      read_text(u"CLSID", &record.clsid);
      read_text(u"Name", &record.name);
      read_text(u"Phone Number", &record.phone_number);
      read_text(u"Cost", &cost_text);
      read_dword(u"Interval", &record.interval);
      read_dword(u"Dial Sequence", &record.dial_sequence);
      read_text(u"Destination Path", &record.destination_path);
      record.cost = ParseCost(cost_text);
      // A zero interval is taken as one second, which keeps the divisions by it defined.
      if (record.interval == 0) record.interval = 1;

      if (complete) {
        const double per_second = record.cost / record.interval;
        // Both bounds are accepted. 700 per 6 seconds is about 116.7 per second and is skipped for
        // "Modem Bank 2", but stays for "Direct Ethernet" because of its name.
        if ((per_second > 100.0 || per_second < 0.0) && !NamesDirectLink(record.name)) {
          qz::ErrorItem(ctx, kMsgCostPerInterval, S_OK, u"Cost per interval")
              .Param(u"Cost", record.cost)
              .Param(u"Interval", record.interval)
              .Param(u"Cost/Second", per_second)
              .Param(u"Acceptable Min", 0L)
              .Param(u"Acceptable Max", 100L)
              .Log();
        } else {
          // The name must be read before the record is moved into the map. The full path serves as
          // the key since ExecuteConnection hands it to the connection's Create.
          list_text += u"\r\n   " + record.name;
          m_mapConnectionList.emplace(sub_path, std::move(record));
          ++loaded;
        }
      }
      rc = sub.Close();
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, kMsgCloseKey, FromRegistryError(rc), u"Close Subconnection Key")
            .Param(u"KEY", sub_path)
            .Throw();
      }
    }
    rc = connections.Close();
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, kMsgCloseKey, FromRegistryError(rc), u"Close Settings Key")
          .Param(u"KEY", connections_path)
          .Throw();
    }

    // Tested first, because with no keys at all loaded and keys are both 0 and the next test would
    // report a complete load.
    if (loaded == 0) {
      qz::ErrorItem(ctx, kMsgNoConnectionLoaded, E_FAIL, u"Load connections")
          .Param(u"Num keys", keys)
          .Param(u"Num connections", loaded)
          .Param(u"Connections", list_text)
          .Throw();
    }
    if (loaded == keys) {
      qz::ErrorItem(ctx, kMsgConnectionsLoaded, S_OK, u"Load connections")
          .Param(u"Num keys", keys)
          .Param(u"Num connections", loaded)
          .Param(u"Connections", list_text)
          .Log();
      return S_OK;
    }
    qz::ErrorItem(ctx, kMsgSomeConnectionsSkipped, S_OK, u"Load connections")
        .Param(u"Num keys", keys)
        .Param(u"Num connections", loaded)
        .Param(u"Connections", list_text)
        .Log();
    return S_FALSE;
  });
}

HRESULT CoQZConnectionManager::ExecuteConnection(LPCWSTR pwszRegistryKey, LPCWSTR pwszClassID) {
  return Step(u"ExecuteConnection", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszRegistryKey != nullptr, u"pwszRegistryKey");
    qz::CheckParameter(ctx, pwszClassID != nullptr, u"pwszClassID");
    try {
      CLSID clsid{};
      HRESULT hr = CLSIDFromString(pwszClassID, &clsid);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgConvertToClsid, hr, u"Convert to CLSID").Param(u"CLSID", pwszClassID).Throw();
      }
      // The class comes from the database: only the two connection classes are ever made, and in process.
      if (clsid != CLSID_QZRASConnection && clsid != CLSID_QZDirectConnection) {
        qz::ErrorItem(ctx, qz::kMsgCreateObject, E_ACCESSDENIED, u"CoCreate classID Object")
            .Param(u"CLSID", clsid)
            .Param(u"IID", IID_IQZConnection)
            .Throw();
      }
      // Fills the member directly, so the handler below can find and destroy the object if a later
      // step fails.
      qz::CreateInstanceOrRaise(ctx, clsid, m_pConnection.ReleaseAndGetAddressOf(), u"CoCreate classID Object");
      qz::ChainIfFailed(m_pConnection->Create(pwszRegistryKey), m_pConnection, ctx, u"Create");
      qz::ChainIfFailed(m_pConnection->Connect(), m_pConnection, ctx, u"Connect");
      // Set only after Connect has succeeded. A failure earlier leaves the flag at 0 and the
      // handler empties the pointer, so together they read as disconnected.
      connected_ = 1;
    } catch (...) {
      // Empty when the failure came before or during creation, and then there is nothing to
      // destroy.
      if (m_pConnection) {
        CQZErrorInfoKeeper keep;
        qz::LogIfFailed(m_pConnection->Destroy(), m_pConnection, ctx, u"Destroy");
        m_pConnection.Reset();
      }
      throw;
    }
  });
}

HRESULT CoQZConnectionManager::OpenFTPConnection() {
  return Step(u"OpenFTPConnection", [&](const CQZMethodContext& ctx) {
    const std::u16string host = HostOfDestination(destination_path_);
    qz::ErrorItem(ctx, kMsgFtpLoginCheck, S_OK, u"").Log();

    // Does not return: it always throws E_FAIL and carries the real code in ERRORCODE. The code
    // after each call therefore runs only when that check has passed.
    auto refuse = [&](HRESULT hr, const std::string& text) {
      qz::ErrorItem(ctx, kMsgFtpLoginFailed, E_FAIL, u"Glowpin")
          .Param(u"ERRORCODE", hr)
          .Param(u"ERRORTEXT", text)
          .Throw();
    };
    // The destination decides where the NT credentials go: a host name or an address, nothing else.
    const std::string server = qz::ToUtf8(host);
    if (!qz::ftp::IsValidServerName(server)) refuse(E_INVALIDARG, "the destination path names no valid FTP host");

    qz::ftp::TransportSecurity security;
    const HRESULT read = qz::ftp::ReadTransportSecurity(reg_key_, &security);
    if (FAILED(read)) refuse(read, "the FTP security settings of the agent key cannot be read");

    qz::ftp::CQZFtpClient client(CLSID_QZConnectionManager, 1);  // one login attempt
    client.SetTransportSecurity(std::move(security));
    std::string password = qz::ToUtf8(nt_password_);
    try {
      client.SetConnectionInfo("GlowpinAgent", server, qz::ToUtf8(nt_user_), password);
    } catch (const qz::ComError& e) {
      // Wiped before refuse, since nothing after refuse runs; the successful path wipes its copy
      // below.
      qz::ftp::WipeText(password);
      refuse(e.Error(), client.LastErrorText());
    }
    qz::ftp::WipeText(password);
    client.Close();  // the check only proves that the server takes the login
  });
}

// Expects lock_ to be held and m_pConnection to be the connection to take down. Failures leave as
// exceptions for the frame in DisconnectLogged.
HRESULT CoQZConnectionManager::DisconnectHeld(const CQZMethodContext& ctx) {
  switch (CompareConnStatusFlags()) {
    case S_DISCONNECTED:
      qz::ErrorItem(ctx, kMsgDisconnectWhileDisconnected, S_DISCONNECTED, u"Disconnect").Throw();
    case E_CONN_OBJ_GONE:
      // Cleared before the throw, so the mismatch is reported once and the next call finds a plain
      // disconnected state.
      connected_ = 0;
      qz::ErrorItem(ctx, kMsgConnectionObjectGone, E_CONN_OBJ_GONE, u"Disconnect").Throw();
    case E_CONN_NOT_SHUT_DOWN:
      // An object left over from an earlier, incomplete disconnect goes through both calls again.
      qz::ErrorItem(ctx, kMsgConnectionNotShutDown, S_OK, u"Disconnect").Log();
      break;
    default:
      break;
  }
  qz::ChainIfFailed(m_pConnection->Disconnect(), m_pConnection, ctx, u"Disconnect");
  // Cleared between the two calls. If Disconnect fails the flag stays 1 and the call can be
  // repeated; if only Destroy fails the state is E_CONN_NOT_SHUT_DOWN, which a later Disconnect
  // accepts.
  connected_ = 0;
  qz::ChainIfFailed(m_pConnection->Destroy(), m_pConnection, ctx, u"Destroy");
  m_pConnection.Reset();
  qz::ErrorItem(ctx, kMsgDisconnected, S_OK, u"Disconnect").Log();
  return S_OK;
}

// Takes no lock because Connect calls it with lock_ already held, and std::mutex must not be
// locked twice by one thread.
HRESULT CoQZConnectionManager::DisconnectLogged() {
  return LoggedMethod(u"Disconnect", [&](const CQZMethodContext& ctx) { return DisconnectHeld(ctx); });
}

HRESULT CoQZConnectionManager::Disconnect() {
  std::lock_guard<std::mutex> guard(lock_);
  return DisconnectLogged();
}

HRESULT CoQZConnectionManager::CheckStatusOfConnection() {
  // The connection's own failure code is the answer (the frame would make any returned failure E_FAIL).
  HRESULT connection_code = S_OK;
  const HRESULT answer = LoggedMethod(u"CheckStatusOfConnection", [&](const CQZMethodContext& ctx) -> HRESULT {
    std::lock_guard<std::mutex> guard(lock_);
    switch (CompareConnStatusFlags()) {
      case S_CONNECTED: {
        const HRESULT hr = m_pConnection->CheckStatusOfConnection();
        // These three answers are passed on without an item; any other code is logged.
        if (hr == S_OK || hr == S_CONNECTED || hr == S_DISCONNECTED) return hr;
        qz::ErrorItem(ctx, kMsgConnectionStatus, hr, u"CheckStatusOfConnection").Log();
        connection_code = hr;
        return hr;
      }
      case E_CONN_OBJ_GONE:
        qz::ErrorItem(ctx, kMsgConnectionObjectGone, S_OK, u"CheckStatusOfConnection").Log();
        return E_CONN_OBJ_GONE;
      case E_CONN_NOT_SHUT_DOWN:
        qz::ErrorItem(ctx, kMsgConnectionNotShutDown, S_OK, u"CheckStatusOfConnection").Log();
        return E_CONN_NOT_SHUT_DOWN;
      default:
        return S_DISCONNECTED;
    }
  });
  // Only a failure of the connection itself replaces the frame's answer. In the two mismatch
  // states connection_code is still S_OK, so the caller gets E_FAIL.
  return FAILED(answer) && FAILED(connection_code) ? connection_code : answer;
}

HRESULT CoQZConnectionManager::GetConnectionInfo(BSTR* pConnInfo) {
  return LoggedMethod(u"GetConnectionInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pConnInfo != nullptr, u"pConnInfo");
    std::lock_guard<std::mutex> guard(lock_);
    // Goes by the object and not the flag: without one the caller gets a fixed text and S_OK,
    // unlike the three queries below.
    if (m_pConnection) {
      qz::ChainIfFailed(m_pConnection->GetConnectionInfo(pConnInfo), m_pConnection, ctx, u"GetConnectionInfo");
    } else {
      *pConnInfo = SysAllocString(u"No connection info available");
    }
  });
}

HRESULT CoQZConnectionManager::GetCost(BSTR* pbstrCost) {
  return LoggedMethod(u"GetCost", [&](const CQZMethodContext&) -> HRESULT {
    std::lock_guard<std::mutex> guard(lock_);
    // Returned rather than thrown, so asking too early adds no item to the log.
    if (connected_ != 1) return E_FAIL;
    char text[64];
    // Sixteen significant digits hide the rounding of dividing and multiplying back, so 700 per 6
    // seconds prints as "700". The longest such number fits the buffer easily.
    std::snprintf(text, sizeof text, "%.16g", cost_per_second_ * static_cast<double>(billing_interval_));
    *pbstrCost = SysAllocString(qz::ToUtf16(text).c_str());
    return S_OK;
  });
}

HRESULT CoQZConnectionManager::GetInterval(DWORD* pdwInterval) {
  return LoggedMethod(u"GetInterval", [&](const CQZMethodContext&) -> HRESULT {
    std::lock_guard<std::mutex> guard(lock_);
    // The flag has to be tested because Connect sets the interval before each trial; after a
    // failed Connect it still belongs to the last connection tried.
    if (connected_ != 1) return E_FAIL;
    *pdwInterval = billing_interval_;
    return S_OK;
  });
}

HRESULT CoQZConnectionManager::GetDestinationPath(BSTR* pbstrPath) {
  return LoggedMethod(u"GetDestinationPath", [&](const CQZMethodContext&) -> HRESULT {
    std::lock_guard<std::mutex> guard(lock_);
    // As with the interval, a failed trial leaves its own path behind, which must not be answered.
    if (connected_ != 1) return E_FAIL;
    *pbstrPath = SysAllocString(destination_path_.c_str());
    return S_OK;
  });
}
