// The receiver command classes: one object per request on the link. A command carries its frame type, code and
// body, the caller's completion callback and cookie, its identifier, time-out and transmission limit. Send
// builds the frame the first time and writes it; a resend writes the same bytes again. Queueing, time-outs and
// resending are the moderator's (irdmoderator.h); reading the answer is the response classes' (irdresponses.h).
#pragma once

#include "com/unknown.h"
#include "framework/qzdatetime.h"
#include "idl/halvora/ird.h"
#include "irdheaders.h"
#include "irdmessagemaker.h"
#include "irdphrase.h"

#include <atomic>
#include <string>
#include <vector>

class CIRDCommand {
 public:
  CIRDCommand(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, int command, BYTE type);
  CIRDCommand(const CIRDCommand&) = delete;
  CIRDCommand& operator=(const CIRDCommand&) = delete;
  virtual ~CIRDCommand() = default;
  // Transmits the command once (the moderator passes 0, 1, 0).
  virtual HRESULT Send(LONG send_sequence, LONG ack_sequence, LONG flag) = 0;

  std::u16string m_strName;
  BYTE m_ucType;
  CMessageMaker* m_pMessageMaker;
  CIRDConversationHeader m_IRDCmdHeader;
  LONG m_lSendCount = 0;
  LONG m_lTransmissionLimit = 3;
  qz::ComPtr<IQZIRDCommand> m_pIQZIRDCommand;
  LONG m_lCookie;
  int m_iCommand;
  LONG m_lTimeout = 5000;
  CMessagePhrase m_mpMessage;
  CQZDateTime m_dtSent;
  CQZDateTime m_dtCreated;

  // Command records ever constructed in the process (numbers the trace texts).
  static LONG CommandCounter() { return counter_.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<LONG> counter_{0};
};

// A command with a code byte and a body made of fixed pieces (all but the resynchronisation).
class CIRDPhraseCommand : public CIRDCommand {
 public:
  HRESULT Send(LONG send_sequence, LONG ack_sequence, LONG flag) override;
  // The body as it goes into the frame: the code, then the pieces.
  CMessagePhrase Body() const;

  BYTE m_ucCode = 0;

 protected:
  CIRDPhraseCommand(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, int command, BYTE code);
  CMessagePhrase pieces_;  // the body after the code byte, filled by the constructor
};

// A command that carries the caller's 32-bit value.
class CIRDValueCommand : public CIRDPhraseCommand {
 public:
  LONG m_lValue;
  CMessagePhrase m_mpValue;  // the value as four big-endian bytes

 protected:
  CIRDValueCommand(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, int command, BYTE code, LONG value);
};

class CIRDCmdResyncSeqAndAck : public CIRDCommand {
 public:
  CIRDCmdResyncSeqAndAck(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie);
  // A new frame on every call, link control from sequences 3 and 0 whatever is given.
  HRESULT Send(LONG send_sequence, LONG ack_sequence, LONG flag) override;
};

#define QZ_IRD_PLAIN_COMMAND(Class)                                            \
  class Class : public CIRDPhraseCommand {                                     \
   public:                                                                     \
    Class(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie);         \
  };
#define QZ_IRD_VALUE_COMMAND(Class)                                                \
  class Class : public CIRDValueCommand {                                          \
   public:                                                                         \
    Class(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, LONG value); \
  };

QZ_IRD_VALUE_COMMAND(CIRDCmdSetFrequency)
QZ_IRD_VALUE_COMMAND(CIRDCmdSetVideoChannel)
QZ_IRD_PLAIN_COMMAND(CIRDCmdGetVideoChannel)
QZ_IRD_VALUE_COMMAND(CIRDCmdSetAudioConnection)
QZ_IRD_PLAIN_COMMAND(CIRDCmdGetAudioConnection)
QZ_IRD_VALUE_COMMAND(CIRDCmdSetAudioChannel)
QZ_IRD_VALUE_COMMAND(CIRDCmdAudioMute)
QZ_IRD_VALUE_COMMAND(CIRDCmdSetAudioMode)
QZ_IRD_PLAIN_COMMAND(CIRDCmdGetStatus)
QZ_IRD_PLAIN_COMMAND(CIRDCmdGetFirmwareVersion)
QZ_IRD_PLAIN_COMMAND(CIRDCmdGetUnitAddress)
QZ_IRD_PLAIN_COMMAND(CIRDCmdGetAuthorizationInfo)
QZ_IRD_PLAIN_COMMAND(CIRDCmdGetChannelMapID)
QZ_IRD_VALUE_COMMAND(CIRDCmdVideoMute)
QZ_IRD_PLAIN_COMMAND(CIRDCmdGetSignalPresent)
QZ_IRD_PLAIN_COMMAND(CIRDCmdSetRebootIRD)
QZ_IRD_PLAIN_COMMAND(CIRDCmdSetRAMClear)
QZ_IRD_VALUE_COMMAND(CIRDCmdSetDataPort)
QZ_IRD_PLAIN_COMMAND(CIRDCmdCreateAudioObject)
QZ_IRD_VALUE_COMMAND(CIRDCmdSetAudioLevel)
QZ_IRD_PLAIN_COMMAND(CIRDCmdGetAudioLevel)
QZ_IRD_PLAIN_COMMAND(CIRDCmdResetAuthorization)

#undef QZ_IRD_PLAIN_COMMAND
#undef QZ_IRD_VALUE_COMMAND

// One of the four signal metrics (identifiers 6 to 9).
class CIRDCmdGetSignalQualityMetric : public CIRDPhraseCommand {
 public:
  CIRDCmdGetSignalQualityMetric(int command, CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie);
};

// Routes an audio channel through the audio object the receiver created earlier.
class CIRDCmdSetAudioChannelFromObject : public CIRDValueCommand {
 public:
  CIRDCmdSetAudioChannelFromObject(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie,
                                   const CMessagePhrase& audio_object, LONG value);
  CMessagePhrase m_mpAudioObject;
};

namespace qz::ird {
// The fixed bytes the device writes straight to the line to switch to channel 500, 503 or 600 (a resync frame
// and a set-video-channel frame, bypassing the moderator); empty for any other channel.
std::vector<BYTE> SwitchChannelSequence(LONG channel);
// The four bytes of an audio channel's language (0 "eng", 1 "spa", 2 "fre"); empty for any other value.
CMessagePhrase LanguageCode(LONG value);
}  // namespace qz::ird
