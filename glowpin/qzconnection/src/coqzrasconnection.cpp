// CoQZRASConnection and its dial progress callback; see coqzrasconnection.h.
//
// Connect, Dial, LoadDialSettings, HangUp and HangUpAll leave their failure on the thread for the caller to
// chain; Create, Disconnect, CheckStatusOfConnection, GetConnectionInfo and Destroy hand it to the process
// logger and answer E_FAIL (CheckStatusOfConnection the dial error it read). The password is never put into
// an item, and the dial parameters that carry it are wiped once the dial has started.
#include "coqzrasconnection.h"

#include "base/lasterror.h"
#include "base/paths.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzregistryreaders.h"
#include "framework/qzstringutil.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "base/clock.h"
#include "loggedmethod.h"
#include "registry/scopedregkey.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

using qz::ErrorItem;
using namespace qz::conn;

namespace {

constexpr DWORD kEntryOptions = RASEO_IpHeaderCompression | RASEO_RemoteDefaultGateway | RASEO_SwCompression;
// The registry reader's longest text.
constexpr DWORD kMaxSettingChars = 127;
// The longest entry name a phone book takes.
constexpr size_t kMaxEntryName = RAS_MaxEntryName;

template <class Body>
HRESULT RasMethod(LPCWSTR name, Body&& body) {
  return qz::conn::LoggedMethod(CLSID_QZRASConnection, name, std::forward<Body>(body));
}

// An internal step's frame: the class's CLSID, no interface, the step's name.
template <class Body>
HRESULT Step(LPCWSTR name, Body&& body) {
  CQZMethodContext ctx(CLSID_QZRASConnection, name);
  return qz::FunctionFrame(ctx, [&] { body(static_cast<const CQZMethodContext&>(ctx)); });
}

void Wipe(void* data, size_t bytes) { explicit_bzero(data, bytes); }

void Wipe(std::u16string& text) {
  if (!text.empty()) Wipe(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

// Copies text into a fixed field of `size` bytes, cut to fit and always terminated.
template <size_t N>
void CopyField(CHAR (&field)[N], const std::string& text) {
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

RASIPADDR Address(DWORD value) {
  return RASIPADDR{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8),
                   static_cast<BYTE>(value)};
}

bool HasControlCharacter(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

// ---- lifetime ---------------------------------------------------------------------------------------------

void CoQZRASConnection::FinalRelease() {
  CQZErrorInfoKeeper keep;
  std::lock_guard guard(lock_);
  Reset();
  WipePassword();
}

HRASCONN CoQZRASConnection::Handle() const {
  std::lock_guard guard(lock_);
  return hconn_;
}

void CoQZRASConnection::WipePassword() { Wipe(settings_.password); }

// ---- IQZConnection ----------------------------------------------------------------------------------------

HRESULT CoQZRASConnection::Create(LPCWSTR pwszRegKey) {
  return RasMethod(u"Create", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegKey");
    std::lock_guard guard(lock_);
    reg_key_ = pwszRegKey;
    hconn_ = nullptr;
    if (!state_event_) {
      // The named event is reachable by the site's accounts only (the platform's named objects).
      state_event_ = CreateEventW(nullptr, FALSE, FALSE, kConnStateEvent);
      if (!state_event_) {
        ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create State Event")
            .Param(u"NAME", kConnStateEvent)
            .Throw();
      }
    }
    return S_OK;
  });
}

HRESULT CoQZRASConnection::Destroy() {
  return RasMethod(u"Destroy", [&](const CQZMethodContext&) -> HRESULT {
    std::lock_guard guard(lock_);
    Reset();
    WipePassword();
    return S_OK;
  });
}

HRESULT CoQZRASConnection::Connect() {
  return Method(u"Connect", [&](const CQZMethodContext& ctx) {
    std::lock_guard guard(lock_);
    // Whatever is up goes first: this object's line, or with none every connected line of the machine.
    if (hconn_) {
      qz::LogIfFailed(HangUp(), ctx, u"HangUp");
    } else {
      qz::LogIfFailed(HangUpAll(), ctx, u"HangUpAll");
    }
    qz::CheckPrecondition(ctx, state_event_ != nullptr, u"Create");

    // A signal no wait took (an earlier dial's, a dropped line's) must not end this dial's wait.
    ResetEvent(state_event_);
    qz::ChainIfFailed(Dial(), ctx, u"Dial");

    // Every signal is some dial's outcome; only this line's own ends the wait.
    const uint64_t deadline = qz::MonotonicNanos() + uint64_t{kDialWaitMs} * 1000000u;
    for (;;) {
      const DWORD wait = qz::WaitForSingleObjectUntil(state_event_, deadline);
      if (wait != WAIT_OBJECT_0) {
        DWORD code = wait == WAIT_FAILED ? GetLastError() : 0;
        if (code == 0) code = ERROR_INVALID_HANDLE;
        ErrorItem(ctx, kMsgNotConnected, HResultOf(static_cast<LONG>(code)), u"Disconnect").Throw();
      }
      RASCONNSTATUSW status{};
      status.dwSize = sizeof(status);
      const DWORD rc = RasGetConnectStatusW(hconn_, &status);
      if (rc == 0 && status.rasconnstate == RASCS_Connected) return;
      DWORD code = 0;
      if (rc != 0) {
        code = rc;  // the line is gone
      } else if (status.dwError != 0) {
        code = status.dwError;  // the dial failed: its own error
      } else if (status.rasconnstate == RASCS_Disconnected) {
        code = ERROR_INVALID_HANDLE;
      } else {
        continue;  // still dialling: another line's signal
      }
      ErrorItem(ctx, kMsgNotConnected, HResultOf(static_cast<LONG>(code)), u"Disconnect").Throw();
    }
  });
}

HRESULT CoQZRASConnection::Disconnect() {
  return RasMethod(u"Disconnect", [&](const CQZMethodContext& ctx) -> HRESULT {
    std::lock_guard guard(lock_);
    if (hconn_) {
      qz::ChainIfFailed(HangUp(), ctx, u"HangUp");
    } else {
      qz::LogIfFailed(HangUpAll(), ctx, u"HangUpAll");
    }
    return S_OK;
  });
}

HRESULT CoQZRASConnection::CheckStatusOfConnection() {
  return RasMethod(u"CheckStatusOfConnection", [&](const CQZMethodContext& ctx) -> HRESULT {
    std::lock_guard guard(lock_);
    RASCONNSTATUSW status{};
    status.dwSize = sizeof(status);
    const DWORD rc = RasGetConnectStatusW(hconn_, &status);
    if (rc != 0) {
      ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"RasGetConnectStatus").Log();
      // The error's HRESULT form: the bare number would read as a success code.
      return HResultOf(static_cast<LONG>(rc));
    }
    if (status.rasconnstate == RASCS_Connected) return S_CONNECTED;
    if (status.rasconnstate == RASCS_Disconnected) return S_DISCONNECTED;
    ErrorItem(ctx, kMsgNotConnected, S_OK, u"Disconnect").Log();
    return S_OK;
  });
}

HRESULT CoQZRASConnection::GetConnectionInfo(BSTR* pbstrInfo) {
  return RasMethod(u"GetConnectionInfo", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pbstrInfo, u"pbstrInfo");
    std::lock_guard guard(lock_);
    qz::Bstr info(u"This is a RAS connection, dialed into " + settings_.name + u" and using the number " +
                  settings_.phone_number);
    if (!info) throw qz::ComError(E_OUTOFMEMORY);
    *pbstrInfo = info.Detach();
    return S_OK;
  });
}

// ---- internal steps ---------------------------------------------------------------------------------------

HRESULT CoQZRASConnection::LoadDialSettings() {
  return Step(u"LoadDialSettings", [&](const CQZMethodContext& ctx) {
    qz::ScopedRegKey key;
    const LONG opened = key.OpenForRead(HKEY_LOCAL_MACHINE, reg_key_.c_str());
    if (opened != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, HResultOf(opened), u"Open Settings Key")
          .Param(u"KEY", reg_key_)
          .Throw();
    }
    const LPCWSTR path = reg_key_.c_str();
    struct Required {
      const char16_t* value;
      std::u16string* field;
    } required[] = {{u"Name", &settings_.name},
                    {u"Phone Number", &settings_.phone_number},
                    {u"User Name", &settings_.user_name},
                    {u"Password", &settings_.password},
                    {u"Domain", &settings_.domain}};
    for (const Required& r : required) {
      std::u16string text;
      qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZRASConnection, key.Get(), path, r.value, &text,
                                                kMaxSettingChars),
                        ctx, r.value);
      // The entry name comes from the database: a name the phone book cannot hold is refused, not kept.
      if (r.field == &settings_.name &&
          (text.empty() || text.size() > kMaxEntryName || HasControlCharacter(text))) {
        ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter").Param(u"PARAM", u"Name").Throw();
      }
      Wipe(*r.field);
      *r.field = std::move(text);
    }

    std::u16string script;
    if (SUCCEEDED(QueryStringFromRegistry(CLSID_QZRASConnection, key.Get(), path, u"Script", &script,
                                          kMaxSettingChars))) {
      settings_.script = std::move(script);
    }
    struct Optional {
      const char16_t* value;
      DWORD* field;
    } optional[] = {{u"Primary DNS", &settings_.primary_dns},
                    {u"Secondary DNS", &settings_.secondary_dns},
                    {u"Primary WINS", &settings_.primary_wins},
                    {u"Secondary WINS", &settings_.secondary_wins}};
    for (const Optional& o : optional) {
      DWORD value = 0;
      if (SUCCEEDED(QueryDWORDFromRegistry(CLSID_QZRASConnection, key.Get(), path, o.value, &value))) {
        *o.field = value;
      }
    }
    qz::DiscardErrorInfo();  // a missing optional value is no failure

    const LONG closed = key.Close();
    if (closed != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgCloseRegistryKey, HResultOf(closed), u"Close Settings Key")
          .Param(u"KEY", reg_key_)
          .Throw();
    }
  });
}

DWORD CoQZRASConnection::WriteEntry(const RASDEVINFOA& device) {
  RASENTRYA entry{};
  entry.dwSize = sizeof(entry);
  entry.dwfOptions = kEntryOptions | (settings_.primary_dns != 0 ? RASEO_SpecificNameServers : 0);
  entry.dwfNetProtocols = RASNP_Ip;
  entry.dwFramingProtocol = RASFP_Ppp;
  CopyField(entry.szLocalPhoneNumber, WideToAnsi(settings_.phone_number));
  // The script is only recorded in the entry (never run), as the path the site's mapper gives it.
  std::string script;
  if (!settings_.script.empty() && FAILED(qz::MapPath(settings_.script, &script))) script.clear();
  CopyField(entry.szScript, script);
  entry.ipaddrDns = Address(settings_.primary_dns);
  entry.ipaddrDnsAlt = Address(settings_.secondary_dns);
  entry.ipaddrWins = Address(settings_.primary_wins);
  entry.ipaddrWinsAlt = Address(settings_.secondary_wins);
  std::memcpy(entry.szDeviceType, device.szDeviceType, sizeof(entry.szDeviceType));
  std::memcpy(entry.szDeviceName, device.szDeviceName, sizeof(entry.szDeviceName));
  entry.szDeviceType[RAS_MaxDeviceType] = '\0';
  entry.szDeviceName[RAS_MaxDeviceName] = '\0';
  const std::string name = WideToAnsi(settings_.name);
  return RasSetEntryPropertiesA(nullptr, name.c_str(), &entry, sizeof(entry), nullptr, 0);
}

HRESULT CoQZRASConnection::Dial() {
  return Step(u"Dial", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(LoadDialSettings(), ctx, u"Load Dial Settings");

    DWORD size = 0, count = 0;
    DWORD rc = RasEnumDevicesA(nullptr, &size, &count);
    if (rc != ERROR_BUFFER_TOO_SMALL) {
      ErrorItem(ctx, 0, rc == 0 ? E_FAIL : HResultOf(static_cast<LONG>(rc)), u"Buffer Size Check").Throw();
    }
    std::vector<RASDEVINFOA> devices((size + sizeof(RASDEVINFOA) - 1) / sizeof(RASDEVINFOA));
    if (devices.empty()) ErrorItem(ctx, 0, E_FAIL, u"Buffer Size Check").Throw();
    devices[0].dwSize = sizeof(RASDEVINFOA);
    rc = RasEnumDevicesA(devices.data(), &size, &count);
    if (rc != 0) ErrorItem(ctx, 0, HResultOf(static_cast<LONG>(rc)), u"Buffer Retrieval").Throw();

    for (DWORD i = 0; i < count && i < devices.size(); ++i) {
      if (strcasecmp(devices[i].szDeviceType, "MODEM") != 0) continue;
      rc = WriteEntry(devices[i]);
      if (rc != 0) ErrorItem(ctx, 0, HResultOf(static_cast<LONG>(rc)), u"Buffer Retrieval").Throw();
      break;
    }

    RASDIALPARAMSA params{};
    params.dwSize = sizeof(params);
    CopyField(params.szEntryName, WideToAnsi(settings_.name));
    CopyField(params.szUserName, WideToAnsi(settings_.user_name));
    std::string password = WideToAnsi(settings_.password);
    CopyField(params.szPassword, password);
    Wipe(password.data(), password.size());
    CopyField(params.szDomain, WideToAnsi(settings_.domain));
    rc = RasDialA(nullptr, nullptr, &params, 1, reinterpret_cast<LPVOID>(&RasDialFunction), &hconn_);
    Wipe(&params, sizeof(params));
    if (rc != 0) ErrorItem(ctx, 0, HResultOf(static_cast<LONG>(rc)), u"Buffer Retrieval").Throw();
  });
}

void CoQZRASConnection::HangUpAndPoll(const CQZMethodContext& ctx, HRASCONN line, const char16_t* description) {
  RasHangUpW(line);
  for (DWORD poll = 1; poll <= kHangUpPolls; ++poll) {
    if (poll > 1) Sleep(kHangUpPollMs);
    RASCONNSTATUSW status{};
    status.dwSize = sizeof(status);
    if (RasGetConnectStatusW(line, &status) == ERROR_INVALID_HANDLE) return;
  }
  ErrorItem(ctx, kMsgHangUpSlow, S_OK, description, kCategoryWarning).Log();
}

HRESULT CoQZRASConnection::HangUp() {
  return Step(u"HangUp", [&](const CQZMethodContext& ctx) {
    if (hconn_) {
      HangUpAndPoll(ctx, hconn_, u"RasHangUp");
      hconn_ = nullptr;
    } else {
      qz::LogIfFailed(HangUpAll(), ctx, u"HangUpAll");
    }
  });
}

HRESULT CoQZRASConnection::HangUpAll() {
  return Step(u"HangUpAll", [&](const CQZMethodContext& ctx) {
    std::vector<RASCONNW> lines(1);
    lines[0].dwSize = sizeof(RASCONNW);
    DWORD size = sizeof(RASCONNW), count = 0;
    DWORD rc = RasEnumConnectionsW(lines.data(), &size, &count);
    if (size == 0) {
      if (rc != 0) ErrorItem(ctx, qz::kMsgSystemCall, HResultOf(static_cast<LONG>(rc)), u"RasEnumConnections").Throw();
      return;
    }
    if (count == 0) {
      ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter")
          .Param(u"PARAM", u"dwTotalConns")
          .Throw();
    }
    lines.assign((size + sizeof(RASCONNW) - 1) / sizeof(RASCONNW), RASCONNW{});
    lines[0].dwSize = sizeof(RASCONNW);
    rc = RasEnumConnectionsW(lines.data(), &size, &count);
    if (rc != 0) ErrorItem(ctx, qz::kMsgSystemCall, HResultOf(static_cast<LONG>(rc)), u"RasEnumConnections").Throw();
    for (DWORD i = 0; i < count && i < lines.size(); ++i) {
      const HRASCONN line = lines[i].hrasconn;
      if (!line) ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"RasEnumConnections").Throw();
      RASCONNSTATUSW status{};
      status.dwSize = sizeof(status);
      if (RasGetConnectStatusW(line, &status) != 0) {
        ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"RasGetConnectStatus").Throw();
      }
      if (status.rasconnstate == RASCS_Connected) HangUpAndPoll(ctx, line, u"Disconnect");
    }
  });
}

void CoQZRASConnection::Reset() {
  CQZMethodContext ctx(CLSID_QZRASConnection, u"Reset");
  qz::LoggingFrame(ctx, [&] {
    if (hconn_) qz::LogIfFailed(HangUp(), ctx, u"HangUp");
    hconn_ = nullptr;
    if (state_event_) {
      CloseHandle(state_event_);
      state_event_ = nullptr;
    }
  });
}

// ---- the dial progress callback ---------------------------------------------------------------------------

namespace {

// How one state is reported.
struct DialEvent {
  DWORD code;
  HRESULT hr;
  bool error_params;   // ERRORCODE and ERRORTEXT
  bool device_params;  // DEVICETYPE and DEVICENAME
  bool signal;
};

DialEvent DescribeState(RASCONNSTATE state, DWORD error) {
  const HRESULT passed = static_cast<HRESULT>(error);  // as the layer gave it, not converted
  if (state <= RASCS_DeviceConnected && error != 0) {
    static constexpr DWORD kErrorCodes[] = {kMsgOpenPortError, kMsgPortOpenedError, kMsgConnectDeviceError,
                                            kMsgDialEventBase + RASCS_DeviceConnected};
    return {kErrorCodes[state], S_OK, true, false, true};
  }
  if (state <= RASCS_DeviceConnected) {
    const bool device = state == RASCS_ConnectDevice || state == RASCS_DeviceConnected;
    return {kMsgDialEventBase + state, S_OK, false, device, false};
  }
  // Any error ends the dial: Connect must see it now, not at its time-out.
  const bool failed = error != 0;
  if (state <= RASCS_SubEntryDisconnected) return {kMsgDialEventBase + state, passed, false, false, failed};
  if (state >= RASCS_Interactive && state <= RASCS_PasswordExpired) {
    return {kMsgDialEventBase + 0x18 + (state - RASCS_Interactive), passed, false, false, failed};
  }
  if (state == RASCS_Connected) return {kMsgDialEventBase + 0x1C, passed, false, false, true};
  if (state == RASCS_Disconnected) return {kMsgDialEventBase + 0x1D, passed, false, false, true};
  return {kMsgDialEventBase + 0x1E, S_OK, false, false, failed};
}

std::u16string ErrorText(DWORD error) {
  if (error == 0) return u"No Error";
  char16_t text[128] = {};
  if (RasGetErrorStringW(error, text, 128) != 0) return u"Unable to get error information";
  text[127] = u'\0';
  return text;
}

}  // namespace

void RasDialFunction(HRASCONN hrasconn, UINT unMsg, RASCONNSTATE rascs, DWORD dwError, DWORD /*dwExtendedError*/) {
  CQZMethodContext ctx(CLSID_QZRASConnection, u"RasDialFunction");
  CQZErrorInfoKeeper keep;
  qz::LoggingFrame(ctx, [&] {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kConnStateEvent);
    const std::u16string error_text = ErrorText(dwError);
    if (unMsg == WM_RASDIALEVENT) {
      const DialEvent ev = DescribeState(rascs, dwError);
      ErrorItem item(ctx, ev.code, ev.hr, u"", kCategoryDialEvent);
      if (ev.error_params) {
        item.Param(u"ERRORCODE", static_cast<LONG>(dwError)).Param(u"ERRORTEXT", error_text);
      }
      if (ev.device_params) {
        RASCONNSTATUSW status{};
        status.dwSize = sizeof(status);
        std::u16string type, name;
        if (RasGetConnectStatusW(hrasconn, &status) == 0) {
          type = status.szDeviceType;
          name = status.szDeviceName;
        }
        item.Param(u"DEVICETYPE", type).Param(u"DEVICENAME", name);
      }
      if (rascs == RASCS_AuthNotify) item.Param(u"Error Text", error_text);
      if (rascs == RASCS_Projected) item.Param(u"IP", u"Unknown");
      if (ev.code == kMsgDialEventBase + 0x1E) item.Param(u"RASCS", static_cast<LONG>(rascs));
      item.Log();
      if (ev.signal && event) SetEvent(event);
    }
    if (event) CloseHandle(event);
  });
}
