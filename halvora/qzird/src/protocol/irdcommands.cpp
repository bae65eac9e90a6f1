// The receiver command classes; see irdcommands.h. Each constructor lays down its body pieces in the order
// they go out.
#include "irdcommands.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

CIRDCommand::CIRDCommand(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, int command, BYTE type)
    : m_strName(maker ? maker->Name() : std::u16string()), m_ucType(type), m_pMessageMaker(maker),
      m_pIQZIRDCommand(callback), m_lCookie(cookie), m_iCommand(command) {
  counter_.fetch_add(1, std::memory_order_relaxed);
}

CIRDPhraseCommand::CIRDPhraseCommand(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, int command,
                                     BYTE code)
    : CIRDCommand(maker, callback, cookie, command, qz::ird::kTypeCommand), m_ucCode(code) {}

CMessagePhrase CIRDPhraseCommand::Body() const {
  CMessagePhrase body(m_ucCode);
  body.Append(pieces_);
  return body;
}

HRESULT CIRDPhraseCommand::Send(LONG send_sequence, LONG ack_sequence, LONG flag) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDPhraseCommand::Send", m_strName.c_str());
  return qz::FunctionFrame(ctx, [&] {
    if (m_lSendCount == 0) {
      m_mpMessage = Body();
      CMessagePhrase link_control, routing;
      qz::ChainIfFailed(m_IRDCmdHeader.SetLinkControl(link_control, static_cast<BYTE>(send_sequence),
                                                      static_cast<BYTE>(ack_sequence), static_cast<BYTE>(flag)),
                        ctx, u"m_IRDCmdHeader.SetLinkControl");
      qz::ChainIfFailed(m_IRDCmdHeader.SetLinkRouting(routing, 1, 0), ctx, u"m_IRDCmdHeader.SetLinkRouting");
      const HRESULT formatted = m_pMessageMaker->FormatMessage(m_ucType, m_mpMessage, link_control, routing);
      if (FAILED(formatted)) {
        m_mpMessage.Clear();
        qz::ChainIfFailed(formatted, ctx, u"m_pMessageMaker->FormatMessage");
      }
    }
    qz::ChainIfFailed(m_pMessageMaker->Send(m_mpMessage), ctx, u"m_pMessageMaker->Send");
    ++m_lSendCount;
  });
}

CIRDValueCommand::CIRDValueCommand(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, int command,
                                   BYTE code, LONG value)
    : CIRDPhraseCommand(maker, callback, cookie, command, code), m_lValue(value) {
  m_mpValue.SetLongValue(value);
}

CIRDCmdResyncSeqAndAck::CIRDCmdResyncSeqAndAck(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDCommand(maker, callback, cookie, QZ_INIT, qz::ird::kTypeResync) {}

HRESULT CIRDCmdResyncSeqAndAck::Send(LONG, LONG, LONG flag) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDCmdResyncSeqAndAck::Send", m_strName.c_str());
  return qz::FunctionFrame(ctx, [&] {
    CMessagePhrase frame, link_control, routing;
    qz::ChainIfFailed(m_IRDCmdHeader.SetLinkControl(link_control, 3, 0, static_cast<BYTE>(flag)), ctx,
                      u"m_IRDCmdHeader.SetLinkControl");
    qz::ChainIfFailed(m_IRDCmdHeader.SetLinkRouting(routing, 1, 0), ctx, u"m_IRDCmdHeader.SetLinkRouting");
    qz::ChainIfFailed(m_pMessageMaker->FormatMessage(m_ucType, frame, link_control, routing), ctx,
                      u"m_pMessageMaker->FormatMessage");
    qz::ChainIfFailed(m_pMessageMaker->Send(frame), ctx, u"m_pMessageMaker->Send");
    ++m_lSendCount;
  });
}

namespace qz::ird {
std::vector<BYTE> SwitchChannelSequence(LONG channel) {
  BYTE high = 0, low = 0, crc_high = 0, crc_low = 0;
  switch (channel) {
    case 500: high = 0x01, low = 0xF4, crc_high = 0xEC, crc_low = 0x42; break;
    case 503: high = 0x01, low = 0xF7, crc_high = 0xF1, crc_low = 0x8E; break;
    case 600: high = 0x02, low = 0x58, crc_high = 0x7D, crc_low = 0xCB; break;
    default: return {};
  }
  return {0x10, 0x70, 0x00, 0x02, 0x00, 0x10, 0x10, 0xB0, 0xCA, 0x10, 0x03, 0x10, 0x78, 0x00, 0x19, 0x10,
          0x10, 0x10, 0x10, 0x09, 0x47, 0x20, 0x00, 0x01, 0x47, 0x20, 0x2C, 0x20, 0x01, 0x00, 0x47, 0x20,
          0x28, 0x31, 0x00, 0x00, high, low, 0x00, 0x00, 0x00, 0x00, crc_high, crc_low, 0x10, 0x03};
}

CMessagePhrase LanguageCode(LONG value) {
  switch (value) {
    case 0: return CMessagePhrase{0x00, 0x65, 0x6E, 0x67};
    case 1: return CMessagePhrase{0x00, 0x73, 0x70, 0x61};
    case 2: return CMessagePhrase{0x00, 0x66, 0x72, 0x65};
    default: return CMessagePhrase();
  }
}
}  // namespace qz::ird

namespace {
const CMessagePhrase kZ{0, 0, 0, 0};
}  // namespace

CIRDCmdSetFrequency::CIRDCmdSetFrequency(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_FREQUENCY, 0x09, value) {
  CMessagePhrase f;
  f.SetLongValue(value / 125);
  pieces_.Append({0x47, 0x20, 0x00, 0x01, 0x47, 0x20, 0x10, 0x20, 0x02, 0x00, 0x47, 0x20, 0x08, 0x31});
  pieces_.Append(f);
  pieces_.Append({0x47, 0x20, 0xB8, 0x31, 0x00, 0x00, 0x00, 0x07});
  pieces_.Append(kZ);
}

CIRDCmdSetVideoChannel::CIRDCmdSetVideoChannel(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie,
                                               LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_VIDEO_CHANNEL, 0x09, value) {
  pieces_.Append({0x47, 0x20, 0x00, 0x01, 0x47, 0x20, 0x2C, 0x20, 0x01, 0x00, 0x47, 0x20, 0x28, 0x31});
  pieces_.Append(m_mpValue);
  pieces_.Append(kZ);
}

CIRDCmdGetVideoChannel::CIRDCmdGetVideoChannel(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_VIDEO_CHANNEL, 0x19) {
  pieces_.Append({0x44, 0xC0, 0x00, 0x01, 0x01, 0x01, 0x44, 0xC0, 0x30, 0x41, 0x00, 0x00, 0x00, 0x04});
  pieces_.Append(kZ);
}

CIRDCmdSetAudioConnection::CIRDCmdSetAudioConnection(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie,
                                                     LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_AUDIO_CONNECTION, 0x15, value) {
  pieces_.Append({0x46, 0x10, 0x00, 0x01, 0x01, 0x00, 0x46, 0x10, 0x38, 0x31});
  pieces_.Append(m_mpValue);
  pieces_.Append(kZ);
}

CIRDCmdGetAudioConnection::CIRDCmdGetAudioConnection(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_AUDIO_CONNECTION, 0x19) {
  pieces_.Append({0x46, 0x10, 0x00, 0x01, 0x00, 0x46, 0x10, 0x38, 0x41});
  pieces_.Append(kZ);
}

CIRDCmdSetAudioChannel::CIRDCmdSetAudioChannel(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie,
                                               LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_AUDIO_CHANNEL, 0x15, value) {
  pieces_.Append({0x47, 0x20, 0x00, 0x01, 0x01, 0x00, 0x47, 0x20, 0x50, 0x32, 0x00, 0x00, 0x00, 0x01});
  pieces_.Append(qz::ird::LanguageCode(value));
  pieces_.Append(kZ);
}

CIRDCmdAudioMute::CIRDCmdAudioMute(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_MUTE, 0x15, value) {
  pieces_.Append({0x46, 0x10, 0x00, 0x01, 0x01, 0x00, 0x46, 0x10, 0x74, 0x31});
  pieces_.Append(m_mpValue);
  pieces_.Append(kZ);
}

CIRDCmdGetSignalQualityMetric::CIRDCmdGetSignalQualityMetric(int command, CMessageMaker* maker,
                                                             IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, command, 0x19) {
  pieces_.Append({0x46, 0xE0, 0x00, 0x01, 0x01, 0x01});
  switch (command) {
    case QZ_SIGNAL_QUALITY_WORST: pieces_.Append({0x46, 0xE0, 0x10, 0x41}); break;
    case QZ_SIGNAL_QUALITY_NOISE: pieces_.Append({0x46, 0xE0, 0x0C, 0x41}); break;
    case QZ_SIGNAL_QUALITY_LONG_TERM: pieces_.Append({0x46, 0xE0, 0x14, 0x42}); break;
    case QZ_SIGNAL_QUALITY: pieces_.Append({0x46, 0xE0, 0x08, 0x41}); break;
    default: break;
  }
  pieces_.Append({0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
}

CIRDCmdSetAudioMode::CIRDCmdSetAudioMode(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_AUDIO_MODE, 0x15, value) {
  pieces_.Append({0x46, 0x10, 0x00, 0x01, 0x01, 0x00, 0x46, 0x10, 0x10, 0x31});
  pieces_.Append(m_mpValue);
  pieces_.Append(kZ);
}

CIRDCmdGetStatus::CIRDCmdGetStatus(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_GET_STATUS, 0x19) {
  pieces_.Append({0x51, 0x40, 0x00, 0x01, 0x01, 0x01, 0x51, 0x40, 0x08, 0x41, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
}

CIRDCmdGetFirmwareVersion::CIRDCmdGetFirmwareVersion(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_FIRM_WARE_VERSION, 0x19) {
  m_lTimeout = 10000;
  pieces_.Append({0x45, 0x10, 0x00, 0x01, 0x00, 0x45, 0x10, 0x0C, 0x41});
}

CIRDCmdGetUnitAddress::CIRDCmdGetUnitAddress(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_UNIT_ADDRESS, 0x09) {
  pieces_.Append({0x46, 0x50, 0x00, 0x01, 0x46, 0x50, 0x70, 0x20, 0x01, 0x01, 0x46, 0x52, 0x28, 0x51,
                  0x00, 0x00, 0x00, 0x05});
  pieces_.Append(kZ);
}

namespace {
void AuthorizationBody(CMessagePhrase& pieces) {
  pieces.Append({0x46, 0x50, 0x00, 0x01, 0x00, 0x10, 0x08, 0x20, 0x02, 0x03, 0x46, 0x50, 0x94, 0x41,
                 0x00, 0x00, 0x00, 0x04, 0x46, 0x50, 0x98, 0x41, 0x00, 0x00, 0x00, 0x04});
  pieces.Append(kZ);
}
}  // namespace

CIRDCmdGetAuthorizationInfo::CIRDCmdGetAuthorizationInfo(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_AUTHORIZATION_INFO, 0x09) {
  AuthorizationBody(pieces_);
}

CIRDCmdGetChannelMapID::CIRDCmdGetChannelMapID(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_CHANNEL_MAP_ID, 0x19) {
  pieces_.Append({0x47, 0x20, 0x00, 0x01, 0x01, 0x01, 0x47, 0x20, 0xC8, 0x41, 0x00, 0x00, 0x00, 0x04});
  pieces_.Append(kZ);
}

CIRDCmdVideoMute::CIRDCmdVideoMute(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_VIDEO_MUTE, 0x15, value) {
  pieces_.Append({0x46, 0x20, 0x00, 0x01, 0x01, 0x00, 0x46, 0x20, 0x38, 0x31});
  pieces_.Append(m_mpValue);
  pieces_.Append(kZ);
}

CIRDCmdGetSignalPresent::CIRDCmdGetSignalPresent(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_SIGNAL_PRESENT, 0x09) {
  AuthorizationBody(pieces_);
}

CIRDCmdSetRebootIRD::CIRDCmdSetRebootIRD(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_REBOOT_IRD, 0x09) {
  pieces_.Append({0x45, 0x10, 0x00, 0x01, 0x45, 0x10, 0x04, 0x20});
  pieces_.Append(kZ);
}

CIRDCmdSetRAMClear::CIRDCmdSetRAMClear(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_IRD_RAM_CLEAR, 0x09) {
  pieces_.Append({0x4B, 0x20, 0x00, 0x01, 0x4B, 0x20, 0x14, 0x20});
  pieces_.Append(kZ);
}

CIRDCmdSetDataPort::CIRDCmdSetDataPort(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_IRD_DATA_PORT, 0x15, value) {
  pieces_.Append({0x46, 0x30, 0x00, 0x01, 0x01, 0x00, 0x46, 0x30, 0x10, 0x31});
  pieces_.Append(m_mpValue);
  pieces_.Append(kZ);
}

CIRDCmdCreateAudioObject::CIRDCmdCreateAudioObject(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_CREATE_AUDIO_OBJECT, 0x04) {
  pieces_.Append({0x47, 0x20, 0x00, 0x01});
  pieces_.Append(kZ);
}

CIRDCmdSetAudioChannelFromObject::CIRDCmdSetAudioChannelFromObject(CMessageMaker* maker, IQZIRDCommand* callback,
                                                                   LONG cookie, const CMessagePhrase& audio_object,
                                                                   LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_AUDIO_CHANNEL_FROM_OBJECT, 0x14, value),
      m_mpAudioObject(audio_object) {
  pieces_.Append(m_mpAudioObject);
  pieces_.Append({0x47, 0x20, 0x50, 0x32});
  pieces_.Append(qz::ird::LanguageCode(value));
  pieces_.Append(kZ);
}

CIRDCmdSetAudioLevel::CIRDCmdSetAudioLevel(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie, LONG value)
    : CIRDValueCommand(maker, callback, cookie, QZ_AUDIO_LEVEL, 0x15, value) {
  pieces_.Append({0x46, 0x10, 0x00, 0x01, 0x01, 0x00, 0x46, 0x10, 0x4C, 0x31});
  pieces_.Append(m_mpValue);
  pieces_.Append(kZ);
}

CIRDCmdGetAudioLevel::CIRDCmdGetAudioLevel(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_AUDIO_LEVEL, 0x19) {
  pieces_.Append({0x46, 0x10, 0x00, 0x01, 0x01, 0x01, 0x46, 0x10, 0x4C, 0x41, 0x00, 0x00, 0x00, 0x04});
  pieces_.Append(kZ);
}

CIRDCmdResetAuthorization::CIRDCmdResetAuthorization(CMessageMaker* maker, IQZIRDCommand* callback, LONG cookie)
    : CIRDPhraseCommand(maker, callback, cookie, QZ_RESET_AUTHORIZATION, 0x09) {
  pieces_.Append({0x51, 0x10, 0x00, 0x01, 0x51, 0x10, 0x04, 0x2D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
  pieces_.Append(kZ);
}
