// CoQZRASConnection (QZConnection.QZRASConnection): the dial-up connection. From the settings under its key
// (HKLM\<key>: Name, Phone Number, User Name, Password, Domain; optional Script and the DNS and WINS
// addresses) it writes a phone-book entry for the first modem, dials it through the dial-up layer, waits for
// the dial's outcome, reports the line's status and hangs up.
//
// The dial's progress arrives at RasDialFunction on a thread of the layer. The callback touches no object: it
// logs each state as a category-6 item and, at an outcome, signals the machine-wide auto-reset event
// "conn_state" that Connect waits on. Connect clears the event before it dials and, after each signal, reads
// its own line's status: only its own outcome ends the wait, so a signal left over from an earlier dial or
// another line's drop does not.
//
// The object keeps one lock for the whole of each call (callers make one call at a time anyway); the
// callback and the layer's thread never touch it.
// In QZConnection's object map: QZ_OBJECT_ENTRY(CoQZRASConnection).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/glowpin.h"
#include "kernel/handle.h"
#include "ras/ras.h"

#include <mutex>
#include <string>

namespace qz::conn {

// The event Connect waits on and every dial's callback signals.
inline constexpr char16_t kConnStateEvent[] = u"conn_state";
// How long Connect waits for the dial's outcome, and the hang-up polls.
inline constexpr DWORD kDialWaitMs = 90000;
inline constexpr DWORD kHangUpPolls = 30;
inline constexpr DWORD kHangUpPollMs = 1000;

// Message codes of the dial-up connection.
inline constexpr DWORD kMsgDialEventBase = 0x40046200;   // + the state's place in the table (0x00 .. 0x1E)
inline constexpr DWORD kMsgOpenPortError = 0xC004621F;
inline constexpr DWORD kMsgPortOpenedError = 0xC0046220;
inline constexpr DWORD kMsgConnectDeviceError = 0x80046222;
inline constexpr DWORD kMsgNotConnected = 0x80046223;    // "Disconnect": the dial did not end connected
inline constexpr DWORD kMsgHangUpSlow = 0x80046028;      // the line was still there at the last poll
inline constexpr LONG kCategoryWarning = 2;
inline constexpr LONG kCategoryDialEvent = 6;

// The HRESULT form of a Win32 or dial error number: positive numbers become 0x8007xxxx, others stay.
constexpr HRESULT HResultOf(LONG code) {
  return code > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(code) & 0xFFFF)) : code;
}

}  // namespace qz::conn

// The dial's progress notifier (type 1); see the file comment.
void RasDialFunction(HRASCONN hrasconn, UINT unMsg, RASCONNSTATE rascs, DWORD dwError, DWORD dwExtendedError);

class CoQZRASConnection : public qz::ComClass<CoQZRASConnection, IQZConnection,
                                              qz::SupportsErrorInfo<IQZConnection>,  // ISupportErrorInfo
                                              qz::FreeThreadedMarshaler>,            // IMarshal
                          public qz::ClassMethods<CoQZRASConnection, IQZConnection> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZRASConnection,
      .progid = u"QZConnection.QZRASConnection.1",
      .version_independent_progid = u"QZConnection.QZRASConnection",
      .description = u"QZRASConnection Class",
      .threading_model = qz::ThreadingModel::kFree,
  };

  CoQZRASConnection() = default;
  // A line the object still holds is hung up: a released object leaves no line up.
  void FinalRelease();

  // ---- IQZConnection -------------------------------------------------------------------------------------
  HRESULT Create(LPCWSTR pwszRegKey) override;
  HRESULT Destroy() override;
  HRESULT Connect() override;
  HRESULT Disconnect() override;
  HRESULT CheckStatusOfConnection() override;
  HRESULT GetConnectionInfo(BSTR* pbstrInfo) override;

  // For tests: the line the object holds (null when none).
  HRASCONN Handle() const;

 private:
  // The settings read from the key at every dial. A value missing from the key leaves its field as it was.
  struct DialSettings {
    std::u16string name, phone_number, user_name, password, domain, script;
    DWORD primary_dns = 0, secondary_dns = 0, primary_wins = 0, secondary_wins = 0;
  };

  // Internal steps: each an HRESULT with the thread's error info on failure (the caller chains to it).
  HRESULT LoadDialSettings();
  HRESULT Dial();
  HRESULT HangUp();
  HRESULT HangUpAll();
  // Hangs up a held line (logged) and closes the event.
  void Reset();
  // RasHangUpW on the line, then polls its status until it is gone; logs the warning `description` when it
  // is still there at the last poll.
  void HangUpAndPoll(const CQZMethodContext& ctx, HRASCONN line, const char16_t* description);
  // Writes the phone-book entry for the device.
  DWORD WriteEntry(const RASDEVINFOA& device);
  // Forgets the password.
  void WipePassword();

  mutable std::mutex lock_;  // held for the whole of each call; guards everything below
  std::u16string reg_key_;
  HRASCONN hconn_ = nullptr;
  HANDLE state_event_ = nullptr;
  DialSettings settings_;
};
