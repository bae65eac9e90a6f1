// The dial-up layer: phone-book entries, an asynchronous dial with a progress notifier, the status of a line,
// hang-up and the machine's list of lines, and the texts of the dial errors.
//
// No modem or dial-up service exists on the site's machines: the layer simulates one. What it answers is set
// by the registry under HKLM\SOFTWARE\Ventry Networks\Platform\RAS:
//   Devices              REG_MULTI_SZ, one dial device per entry as "TYPE|name" ("MODEM|Test Modem")
//   Numbers\<number>     how a dial of that phone number goes:
//     States             REG_MULTI_SZ, the states the dial passes through in order, each "state" or
//                        "state:error" (numbers decimal or 0x hex); the dial ends at a state with an error
//     StepMs             time between two states (200)
//     User, Password     the credentials the far end accepts; a dial with others ends with state 6, error 691
//                        once authentication begins (no value: any credentials pass)
//     DropAfterMs        the line drops (state 0x2001) this long after it connected (0: it stays up)
//     HangUpPolls        after a hang-up, the status poll that first answers ERROR_INVALID_HANDLE (1)
// A number without a key rings unanswered: states 0, 1 and 2, then nothing more.
//
// Phone-book entries and the list of lines live in one store of the layer under the state directory
// ($QZ_STATE_DIR/ras/), shared by every process of the machine: a process sees and hangs up the lines
// another one dialled, and a line whose process has ended is gone. Nothing is dialled and no network changes.
//
// RasDialA returns at once with the line's handle; a thread of the layer walks the states on the platform's
// clock, keeps the line's status and calls the notifier (type 1) with WM_RASDIALEVENT for every state.
// Structures carry a dwSize that the caller sets to the structure's size (another size gives
// ERROR_INVALID_SIZE). Passwords are never written to the store.
#pragma once

#include "base/types.h"

#include <string>
#include <vector>

// A line, as the layer hands it out: unique on the machine, never 0 for a line.
struct HRASCONN__;
using HRASCONN = HRASCONN__*;
using LPHRASCONN = HRASCONN*;

using RASCONNSTATE = DWORD;
constexpr RASCONNSTATE RASCS_OpenPort = 0;
constexpr RASCONNSTATE RASCS_PortOpened = 1;
constexpr RASCONNSTATE RASCS_ConnectDevice = 2;
constexpr RASCONNSTATE RASCS_DeviceConnected = 3;
constexpr RASCONNSTATE RASCS_AllDevicesConnected = 4;
constexpr RASCONNSTATE RASCS_Authenticate = 5;
constexpr RASCONNSTATE RASCS_AuthNotify = 6;
constexpr RASCONNSTATE RASCS_AuthRetry = 7;
constexpr RASCONNSTATE RASCS_AuthCallback = 8;
constexpr RASCONNSTATE RASCS_AuthChangePassword = 9;
constexpr RASCONNSTATE RASCS_AuthProject = 10;
constexpr RASCONNSTATE RASCS_AuthLinkSpeed = 11;
constexpr RASCONNSTATE RASCS_AuthAck = 12;
constexpr RASCONNSTATE RASCS_ReAuthenticate = 13;
constexpr RASCONNSTATE RASCS_Authenticated = 14;
constexpr RASCONNSTATE RASCS_PrepareForCallback = 15;
constexpr RASCONNSTATE RASCS_WaitForModemReset = 16;
constexpr RASCONNSTATE RASCS_WaitForCallback = 17;
constexpr RASCONNSTATE RASCS_Projected = 18;
constexpr RASCONNSTATE RASCS_StartAuthentication = 19;
constexpr RASCONNSTATE RASCS_CallbackComplete = 20;
constexpr RASCONNSTATE RASCS_LogonNetwork = 21;
constexpr RASCONNSTATE RASCS_SubEntryConnected = 22;
constexpr RASCONNSTATE RASCS_SubEntryDisconnected = 23;
constexpr RASCONNSTATE RASCS_Interactive = 0x1000;
constexpr RASCONNSTATE RASCS_RetryAuthentication = 0x1001;
constexpr RASCONNSTATE RASCS_CallbackSetByCaller = 0x1002;
constexpr RASCONNSTATE RASCS_PasswordExpired = 0x1003;
constexpr RASCONNSTATE RASCS_Connected = 0x2000;
constexpr RASCONNSTATE RASCS_Disconnected = 0x2001;

// The message of every progress notification.
constexpr UINT WM_RASDIALEVENT = 0xCCCD;

// Error numbers of the layer (besides ERROR_INVALID_HANDLE, 6, for a line that is gone).
constexpr DWORD RASBASE = 600;
constexpr DWORD ERROR_BUFFER_TOO_SMALL = 603;
constexpr DWORD ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
constexpr DWORD ERROR_INVALID_SIZE = 632;
constexpr DWORD ERROR_LINE_BUSY = 676;
constexpr DWORD ERROR_NO_ANSWER = 678;
constexpr DWORD ERROR_NO_DIALTONE = 680;
constexpr DWORD ERROR_AUTHENTICATION_FAILURE = 691;
constexpr DWORD ERROR_PPP_TIMEOUT = 718;

constexpr int RAS_MaxDeviceType = 16;
constexpr int RAS_MaxDeviceName = 128;
constexpr int RAS_MaxPhoneNumber = 128;
constexpr int RAS_MaxEntryName = 256;
constexpr int RAS_MaxAreaCode = 10;
constexpr int RAS_MaxCallbackNumber = 128;
constexpr int UNLEN = 256;
constexpr int PWLEN = 256;
constexpr int DNLEN = 15;
constexpr int RAS_MaxPath = 260;

// Entry options and protocols.
constexpr DWORD RASEO_SpecificIpAddr = 0x00000002;
constexpr DWORD RASEO_SpecificNameServers = 0x00000004;
constexpr DWORD RASEO_IpHeaderCompression = 0x00000008;
constexpr DWORD RASEO_RemoteDefaultGateway = 0x00000010;
constexpr DWORD RASEO_SwCompression = 0x00000200;
constexpr DWORD RASNP_Ip = 0x00000004;
constexpr DWORD RASFP_Ppp = 0x00000001;

// An IPv4 address, octet a first.
struct RASIPADDR {
  BYTE a, b, c, d;
};

struct RASDEVINFOA {
  DWORD dwSize;
  CHAR szDeviceType[RAS_MaxDeviceType + 1];
  CHAR szDeviceName[RAS_MaxDeviceName + 1];
};
using LPRASDEVINFOA = RASDEVINFOA*;

// A phone-book entry: the fields the layer keeps (everything a connection writes).
struct RASENTRYA {
  DWORD dwSize;
  DWORD dwfOptions;
  DWORD dwCountryID;
  DWORD dwCountryCode;
  CHAR szAreaCode[RAS_MaxAreaCode + 1];
  CHAR szLocalPhoneNumber[RAS_MaxPhoneNumber + 1];
  DWORD dwAlternateOffset;
  RASIPADDR ipaddr;
  RASIPADDR ipaddrDns;
  RASIPADDR ipaddrDnsAlt;
  RASIPADDR ipaddrWins;
  RASIPADDR ipaddrWinsAlt;
  DWORD dwFrameSize;
  DWORD dwfNetProtocols;
  DWORD dwFramingProtocol;
  CHAR szScript[RAS_MaxPath];
  CHAR szDeviceType[RAS_MaxDeviceType + 1];
  CHAR szDeviceName[RAS_MaxDeviceName + 1];
};
using LPRASENTRYA = RASENTRYA*;

struct RASDIALPARAMSA {
  DWORD dwSize;
  CHAR szEntryName[RAS_MaxEntryName + 1];
  CHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
  CHAR szCallbackNumber[RAS_MaxCallbackNumber + 1];
  CHAR szUserName[UNLEN + 1];
  CHAR szPassword[PWLEN + 1];
  CHAR szDomain[DNLEN + 1];
};
using LPRASDIALPARAMSA = RASDIALPARAMSA*;

// Dial extensions are not supported: pass null.
struct RASDIALEXTENSIONS;
using LPRASDIALEXTENSIONS = RASDIALEXTENSIONS*;

struct RASCONNW {
  DWORD dwSize;
  HRASCONN hrasconn;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
};
using LPRASCONNW = RASCONNW*;

struct RASCONNSTATUSW {
  DWORD dwSize;
  RASCONNSTATE rasconnstate;
  DWORD dwError;
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
};
using LPRASCONNSTATUSW = RASCONNSTATUSW*;

// Notifier type 1: called on a thread of the layer for every state of the dial.
using RASDIALFUNC1 = void (*)(HRASCONN hrasconn, UINT unMsg, RASCONNSTATE rascs, DWORD dwError,
                              DWORD dwExtendedError);

// The dial devices. With a null buffer or one too small: ERROR_BUFFER_TOO_SMALL, *lpcb the size needed and
// *lpcDevices the number of devices, whenever a device exists. No device: 0, *lpcb 0 and *lpcDevices 0.
DWORD RasEnumDevicesA(LPRASDEVINFOA lpRasDevInfo, LPDWORD lpcb, LPDWORD lpcDevices);

// Writes (or replaces) the entry of that name. lpszPhonebook must be null (the default phone book); the
// device-specific configuration is not supported (null, 0). 0 or an error number.
DWORD RasSetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, LPRASENTRYA lpRasEntry, DWORD dwEntryInfoSize,
                             LPBYTE lpbDeviceInfo, DWORD dwDeviceInfoSize);

// Reads the entry of that name back (ERROR_CANNOT_FIND_PHONEBOOK_ENTRY when there is none).
DWORD RasGetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, LPRASENTRYA lpRasEntry,
                             LPDWORD lpdwEntryInfoSize, LPBYTE lpbDeviceInfo, LPDWORD lpdwDeviceInfoSize);

// Removes the entry of that name (ERROR_CANNOT_FIND_PHONEBOOK_ENTRY when there is none).
DWORD RasDeleteEntryA(LPCSTR lpszPhonebook, LPCSTR lpszEntry);

// Starts dialling the entry named in the parameters (its number unless szPhoneNumber is set). Only notifier
// type 1 is supported. Returns 0 at once with *lphRasConn set; the dial goes on on the layer's thread.
DWORD RasDialA(LPRASDIALEXTENSIONS lpRasDialExtensions, LPCSTR lpszPhonebook, LPRASDIALPARAMSA lpRasDialParams,
               DWORD dwNotifierType, LPVOID lpvNotifier, LPHRASCONN lphRasConn);

// The state of a line, its dial error (0 when none) and its device. ERROR_INVALID_HANDLE once the line is gone.
DWORD RasGetConnectStatusW(HRASCONN hrasconn, LPRASCONNSTATUSW lprasconnstatus);

// Starts hanging the line up (of any process); the status answers ERROR_INVALID_HANDLE once it is gone.
DWORD RasHangUpW(HRASCONN hrasconn);

// Every line of the machine, in the order they were dialled. The buffer's first record carries dwSize.
// Too small: ERROR_BUFFER_TOO_SMALL with *lpcb the size needed and *lpcConnections the number of lines.
DWORD RasEnumConnectionsW(LPRASCONNW lprasconn, LPDWORD lpcb, LPDWORD lpcConnections);

// The text of a dial error into a buffer of cBufSize characters. ERROR_INVALID_PARAMETER for a number the
// layer has no text for; ERROR_BUFFER_TOO_SMALL when the text does not fit.
DWORD RasGetErrorStringW(UINT uErrorValue, LPWSTR lpszErrorString, DWORD cBufSize);

// For tests: the same settings as the registry, written from code, and a record of the calls made in this
// process.
namespace qz::ras::testing {

// Replaces the device list ("TYPE|name" entries).
void SetDevices(const std::vector<std::u16string>& devices);

// How a dial of one number goes (written under Numbers\<number>, replacing what was there).
struct Outcome {
  std::vector<std::u16string> states;  // "state" or "state:error"
  DWORD step_ms = 200;
  std::u16string user, password;  // empty: not written
  DWORD drop_after_ms = 0;
  DWORD hang_up_polls = 1;
};
void SetNumber(const std::u16string& number, const Outcome& outcome);
// Removes the number's outcome: it rings unanswered again.
void RemoveNumber(const std::u16string& number);

// One call of the layer made in this process: its name and what it was given (never a password).
struct Call {
  std::string function;  // "RasDialA", "RasHangUpW", ...
  std::string detail;    // e.g. the entry name dialled, the handle hung up
};
std::vector<Call> Calls();
void ClearCalls();

// Hangs up every line this process dialled and waits for the layer's threads to end (a test's tear-down).
void HangUpOwnLines();

// Waits until every dial of this process has walked all its states (a dial whose line stays up waits no
// longer once connected; one that drops later is waited for until it has dropped).
void WaitForOwnWalks();

}  // namespace qz::ras::testing
