// The receiver response classes: one object per answer. The constructor reads the rest of the frame's body
// through the response header (a byte missing from a short body reads as 0); ProcessResponse tells the
// command's caller through IQZIRDCommand::Status. The moderator picks the class and copies the decoded fields
// into the device afterwards (irdmoderator.h).
#pragma once

#include "irdcommands.h"
#include "irdheaders.h"
#include "irdphrase.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class CIRDResponse {
 public:
  // Takes ownership of the header; reads the result byte (not in the answers to a resynchronisation or an
  // audio object's creation).
  CIRDResponse(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command)
      : m_pCommand(command), m_pResponseHeader(std::move(header)) {
    if (command->m_iCommand == QZ_INIT || command->m_iCommand == QZ_CREATE_AUDIO_OBJECT) return;
    m_ucResult = NextByte();
    m_hrResult = m_ucResult != 0 ? E_FAIL : S_OK;
  }
  CIRDResponse(const CIRDResponse&) = delete;
  CIRDResponse& operator=(const CIRDResponse&) = delete;
  virtual ~CIRDResponse() = default;
  // Calls the command's caller (when there is one) with the identifier, S_OK, the cookie and the value.
  virtual HRESULT ProcessResponse() { return Report(m_pCommand, u"CIRDResponse::ProcessResponse", reported_); }

  // Calls the caller of `command` (when there is one) with its identifier, S_OK, its cookie and the value (none:
  // a null VARIANT); a failure the caller returns is chained under `method`.
  static HRESULT Report(CIRDCommand* command, const char16_t* method, std::optional<LONG> value) {
    IQZIRDCommand* caller = command->m_pIQZIRDCommand.Get();
    if (!caller) return S_OK;
    VARIANT v{};
    if (value) {
      v.vt = VT_I4;
      v.lVal = *value;
    }
    const HRESULT hr = caller->Status(command->m_iCommand, S_OK, command->m_lCookie, value ? &v : nullptr);
    if (v.vt != VT_I4 && v.vt != VT_EMPTY) ClearLeftValue(&v);  // a number needs no clearing; what a caller left does
    return SUCCEEDED(hr) ? S_OK : StatusFailed(command, method, caller, hr);
  }

  // The device's trace name, as the command has it (the command outlives its answer).
  const std::u16string& Name() const { return m_pCommand->m_strName; }

  CIRDCommand* m_pCommand;  // not owned
  std::unique_ptr<CIRDResponseHeader> m_pResponseHeader;
  BYTE m_ucResult = 0;
  HRESULT m_hrResult = S_OK;

 protected:
  BYTE NextByte() {
    BYTE b = 0;
    m_pResponseHeader->GetNextByte(&b);
    return b;
  }
  // Reads n bytes into `out` in place of what it held.
  void ReadBytes(CMessagePhrase& out, int n) { m_pResponseHeader->m_mpFrame.ReadNextBytes(out, static_cast<size_t>(n)); }
  HRESULT ReportStatus(const char16_t* method, std::optional<LONG> value) { return Report(m_pCommand, method, value); }

  std::optional<LONG> reported_;  // the value handed to Status; none for a null VARIANT

 private:
  static void ClearLeftValue(VARIANT* v);
  // The failure the caller's Status returned, chained under `method`.
  static HRESULT StatusFailed(CIRDCommand* command, const char16_t* method, IQZIRDCommand* caller, HRESULT hr);
};

class CRespWithAResult : public CIRDResponse {
 public:
  CRespWithAResult(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command)
      : CIRDResponse(std::move(header), command) {
    ReadBytes(m_mpResult, 4);
  }
  CMessagePhrase m_mpResult;

 protected:
  // Leaves the result bytes to the derived class, which reads them with what follows.
  struct ResultLater {};
  CRespWithAResult(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command, ResultLater)
      : CIRDResponse(std::move(header), command) {}
};

#define QZ_IRD_RESPONSE(Class, Base)                                                  \
  class Class : public Base {                                                         \
   public:                                                                            \
    Class(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command);          \
  };

QZ_IRD_RESPONSE(CIRDRespResyncSeqAndAck, CIRDResponse)
QZ_IRD_RESPONSE(CIRDRespSetAudioMode, CIRDResponse)
QZ_IRD_RESPONSE(CIRDRespSetAudioConnection, CIRDResponse)
QZ_IRD_RESPONSE(CIRDRespAudioMute, CIRDResponse)
QZ_IRD_RESPONSE(CIRDRespVideoMute, CIRDResponse)
QZ_IRD_RESPONSE(CIRDRespSetAudioLevel, CIRDResponse)
QZ_IRD_RESPONSE(CIRDRespResetAuthorization, CIRDResponse)
QZ_IRD_RESPONSE(CIRDRespSetFrequency, CRespWithAResult)
QZ_IRD_RESPONSE(CIRDRespSetAudioChannel, CRespWithAResult)
QZ_IRD_RESPONSE(CIRDRespSetRAMClear, CRespWithAResult)
QZ_IRD_RESPONSE(CIRDRespSetDataPort, CRespWithAResult)
QZ_IRD_RESPONSE(CIRDRespSetAudioChannelFromObject, CRespWithAResult)
#undef QZ_IRD_RESPONSE

class CIRDRespSetVideoChannel : public CRespWithAResult {
 public:
  CIRDRespSetVideoChannel(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command);
  // Only a result of 0 stops the device's set-channel timer and tells the caller (without a value).
  HRESULT ProcessResponse() override;
};

class CIRDRespCreateAudioObject : public CRespWithAResult {
 public:
  CIRDRespCreateAudioObject(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command);
  CMessagePhrase m_mpAudioObject;
};

// The answers that carry one number.
class CIRDRespWithValue : public CRespWithAResult {
 public:
  LONG m_lValue = 0;
  CMessagePhrase m_mpGetField;

 protected:
  CIRDRespWithValue(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command)
      : CRespWithAResult(std::move(header), command) {}
  // The result and a field of `field` bytes (1 to 4) read in one step; the value is the field's, reported.
  CIRDRespWithValue(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command, size_t field)
      : CRespWithAResult(std::move(header), command, ResultLater{}) {
    const uint64_t word = m_pResponseHeader->m_mpFrame.ReadNextWord(4 + field);
    m_mpResult.AssignWord(word, 4);
    m_mpGetField.AssignWord(word >> 32, field);
    m_lValue = CMessagePhrase::LongValueOf(word >> 32, field);
    reported_ = m_lValue;
  }
};

#define QZ_IRD_VALUE_RESPONSE(Class)                                         \
  class Class : public CIRDRespWithValue {                                   \
   public:                                                                   \
    Class(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command); \
  };
QZ_IRD_VALUE_RESPONSE(CIRDRespGetVideoChannel)
QZ_IRD_VALUE_RESPONSE(CIRDRespGetAudioConnection)
QZ_IRD_VALUE_RESPONSE(CIRDRespGetFirmwareVersion)
QZ_IRD_VALUE_RESPONSE(CIRDRespGetVideoChannelMapID)
QZ_IRD_VALUE_RESPONSE(CIRDRespGetAudioLevel)
QZ_IRD_VALUE_RESPONSE(CIRDRespGetUnitAddress)
#undef QZ_IRD_VALUE_RESPONSE

class CIRDRespGetStatus : public CIRDRespWithValue {
 public:
  CIRDRespGetStatus(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command);

  // The status word of a whole answer to a status request, read straight from a checked frame's payload: the
  // receiver's answer (type 0x78, link control's response bit set) with code 0x99, its result byte, four result
  // bytes and the four of the word. None for any other frame, which its reader takes through the classes.
  static std::optional<LONG> StatusWord(const CIRDFrame& frame) {
    constexpr size_t kWordAt = 11;  // type, length, link control, routing, code, result byte, result
    const BYTE* p = frame.payload;
    if (frame.payload_size < kWordAt + 4 || p[0] != qz::ird::kTypeCommand || (p[3] & 0x80) == 0 || p[5] != 0x99)
      return std::nullopt;
    uint32_t word = 0;  // four bytes: the load stays within what the scan last stored there
    std::memcpy(&word, p + kWordAt, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    return static_cast<LONG>(word);
  }
};

class CIRDRespGetSignalQualityMetric : public CIRDRespWithValue {
 public:
  CIRDRespGetSignalQualityMetric(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command);
  int m_iCommand;
};

class CIRDRespGetAuthorizationInfo : public CIRDRespWithValue {
 public:
  CIRDRespGetAuthorizationInfo(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command);
  LONG m_lState = 0;
  LONG m_lCode = 0;
};

class CIRDRespGetSignalPresent : public CIRDRespWithValue {
 public:
  CIRDRespGetSignalPresent(std::unique_ptr<CIRDResponseHeader> header, CIRDCommand* command);
  LONG m_lState = 0;
  LONG m_lCode = 0;
};
