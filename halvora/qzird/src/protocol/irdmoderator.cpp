// The command moderator; see irdmoderator.h.
#include "irdmoderator.h"

#include "base/utf.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "irdcodes.h"
#include "kernel/event.h"
#include "kernel/waitabletimer.h"

namespace {

constexpr const char16_t* kCommandNames[] = {
    u"QZ_FREQUENCY",          u"QZ_VIDEO_CHANNEL",       u"QZ_AUDIO_CONNECTION",
    u"QZ_AUDIO_CHANNEL",      u"QZ_MUTE",                u"QZ_SIGNAL_QUALITY_WORST",
    u"QZ_SIGNAL_QUALITY_NOISE", u"QZ_SIGNAL_QUALITY_LONG_TERM", u"QZ_SIGNAL_QUALITY",
    u"QZ_INIT",               u"QZ_SIGNAL_QUALITY_THRESHOLD", u"QZ_HOMING_CONTROL",
    u"QZ_CARRIER_LOCKED",     u"QZ_AUDIO_MODE",          u"QZ_GET_STATUS",
    u"QZ_FIRM_WARE_VERSION",  u"QZ_UNIT_ADDRESS",        u"QZ_AUTHORIZATION_INFO",
    u"QZ_CHANNEL_MAP_ID",     u"QZ_CHANNEL_LOCKOUT",     u"QZ_VIDEO_MUTE",
    u"QZ_FACTORY_DEFAULTS",   u"QZ_REMOTE_LOCKOUT",      u"QZ_FRONT_PANEL_LOCKOUT",
    u"QZ_SIGNAL_PRESENT",     u"QZ_REBOOT_IRD",          u"QZ_IRD_RAM_CLEAR",
    u"QZ_IRD_DATA_PORT",      u"QZ_CREATE_AUDIO_OBJECT", u"QZ_AUDIO_CHANNEL_FROM_OBJECT",
    u"QZ_AUDIO_LEVEL",        u"QZ_RESET_AUTHORIZATION",
};

void LogCommandItem(const CQZMethodContext& ctx, std::u16string_view type, const std::u16string& text) {
  qz::ErrorItem(ctx, qz::ird::kMsgCommand, S_OK, u"IRD Command", qz::ird::kCategoryCommand)
      .Param(u"Command type", type)
      .Param(u"Command name", text)
      .Log();
}

}  // namespace

CIRDModerator::CIRDModerator(CIRDProtocolHost* device, CMessageMaker* maker)
    : m_pCoQZIRD(device), m_pMessageMaker(maker), m_strName(device ? device->IRDTraceName() : std::u16string()) {}

CIRDModerator::~CIRDModerator() {
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDModerator::~CIRDModerator", m_strName.c_str());
  qz::LogIfFailed(ClearMap(), ctx, u"ClearMap");
  m_pWorkingConversation.reset();
}

void CIRDModerator::SignalCommands() {
  if (m_pCoQZIRD && m_pCoQZIRD->m_hCheckForCommands) SetEvent(m_pCoQZIRD->m_hCheckForCommands);
}

void CIRDModerator::Warn(const CQZMethodContext& ctx, std::u16string_view text) {
  qz::ErrorItem(ctx, qz::ird::kMsgGeneralWarning, E_FAIL, u"IRD General Warning")
      .Param(u"Warning context information", text)
      .Log();
}

HRESULT CIRDModerator::SendCommand(std::unique_ptr<CIRDCommand> command) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDModerator::SendCommand", m_strName.c_str());
  return qz::FunctionFrame(ctx, [&] {
    if (!command) {
      qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Checking Pointer")
          .Param(u"PARAM", u"CIRDModerator::SendCommand pIRDCommand argument failure")
          .Throw();
    }
    if (command->m_lSendCount == 0) {
      auto sync = std::make_unique<CIRDConversation>(
          std::make_unique<CIRDCmdResyncSeqAndAck>(m_pMessageMaker, nullptr, -1));
      auto conversation = std::make_unique<CIRDConversation>(std::move(command));
      std::lock_guard<std::mutex> guard(queue_lock_);
      m_Conversations.push_back(std::move(sync));
      m_Conversations.push_back(std::move(conversation));
    }
    SignalCommands();
  });
}

void CIRDModerator::DropWorking() {
  m_pWorkingConversation.reset();
  ClearMap();
}

HRESULT CIRDModerator::CheckToAndSendNextCommand() {
  CQZMethodContext ctx(CLSID_QZIRD, u"CheckToAndSendNextCommand", m_strName.c_str());
  return qz::FunctionFrame(ctx, [&] {
    if (m_pWorkingConversation) return;
    {
      std::lock_guard<std::mutex> guard(queue_lock_);
      if (m_Conversations.empty()) return;
      m_pWorkingConversation = std::move(m_Conversations.front());
      m_Conversations.pop_front();
    }
    CIRDCommand& command = *m_pWorkingConversation->m_pCommand;
    command.m_dtSent = CQZDateTime::Now();
    const HRESULT sent = command.Send(0, 1, 0);
    if (FAILED(sent)) {
      DropWorking();
      qz::ChainIfFailed(sent, ctx, u"pIRDCommand->Send");
    }
    const HRESULT armed = m_pCoQZIRD->SetTimer(m_pCoQZIRD->m_heCommandTimer, command.m_lTimeout, false, false);
    if (FAILED(armed)) {
      DropWorking();
      qz::ChainIfFailed(armed, ctx, u"m_pCoQZIRD->SetTimer");
    }
  });
}

HRESULT CIRDModerator::ProcessCommandTimeout() {
  CQZMethodContext ctx(CLSID_QZIRD, u"ProcessCommandTimeout", m_strName.c_str());
  return qz::FunctionFrame(ctx, [&] {
    if (!m_pWorkingConversation) return;
    CIRDCommand& command = *m_pWorkingConversation->m_pCommand;
    std::u16string text;
    GetCommandText(command.m_iCommand, &text, CIRDCommand::CommandCounter());
    const bool reboot = command.m_iCommand == QZ_REBOOT_IRD;
    if (reboot || command.m_lSendCount >= command.m_lTransmissionLimit) {
      m_pWorkingConversation.reset();
      qz::ChainIfFailed(ClearMap(), ctx, u"ClearMap");
      SignalCommands();
      if (reboot) return;
      Warn(ctx, u"The command " + text +
                    u" has been sent the transmission limit times and still did not get a response.  The command "
                    u"was deleted.");
      LogCommandItem(ctx, u"Info", text);
      return;
    }
    LogCommandItem(ctx, u"Resent", text);
    qz::ErrorItem(ctx, qz::ird::kMsgCommandResent, S_OK, u"IRD Command Resent")
        .Param(u"Command Name", text)
        .Param(u"Retry Count", command.m_lSendCount)
        .Log();
    const LONG timeout = command.m_lTimeout;
    const HRESULT sent = command.Send(0, 1, 0);
    if (FAILED(sent)) {
      DropWorking();
      qz::ChainIfFailed(sent, ctx, u"pIRDCommand->Send");
    }
    const HRESULT armed = m_pCoQZIRD->SetTimer(m_pCoQZIRD->m_heCommandTimer, timeout, false, false);
    if (FAILED(armed)) {
      DropWorking();
      qz::ChainIfFailed(armed, ctx, u"m_pCoQZIRD->SetTimer");
    }
    SignalCommands();
  });
}

HRESULT CIRDModerator::ProcessResponse(CMessagePhrase frame) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDModerator::ProcessResponse", m_strName.c_str());
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    auto header = std::make_unique<CIRDResponseHeader>(std::move(frame));
    if (header->m_ucResponse != 1) return S_OK;
    if (!m_pWorkingConversation) return S_FALSE;
    if (m_pWorkingConversation->m_pCommand->m_ucType != header->m_ucType) return S_OK;
    const HRESULT hr = ProcessResponseData(*m_pWorkingConversation, std::move(header));
    qz::ChainIfFailed(hr, ctx, u"ProcessResponseData");
    return hr;
  });
}

HRESULT CIRDModerator::ProcessResponse(const CIRDFrame& frame) {
  const CIRDCommand* command = m_pWorkingConversation ? m_pWorkingConversation->m_pCommand.get() : nullptr;
  const std::optional<LONG> word =
      command && command->m_ucType == qz::ird::kTypeCommand && command->m_iCommand == QZ_GET_STATUS
          ? CIRDRespGetStatus::StatusWord(frame)
          : std::nullopt;
  if (!word) return ProcessResponse(frame.Phrase());
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDModerator::ProcessResponse", m_strName.c_str());
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    const HRESULT hr = StatusAnswered(*m_pWorkingConversation, *word);
    qz::ChainIfFailed(hr, ctx, u"ProcessResponseData");
    return hr;
  });
}

HRESULT CIRDModerator::Complete(HRESULT result) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDModerator::ProcessResponseData", m_strName.c_str());
  if (m_pCoQZIRD->m_heCommandTimer) CancelWaitableTimer(m_pCoQZIRD->m_heCommandTimer);
  SignalCommands();
  m_lCompletedConversations.fetch_add(1, std::memory_order_relaxed);
  m_pWorkingConversation.reset();
  if (!m_bCommunicationsEstablished) {
    qz::ErrorItem(ctx, qz::ird::kMsgCommunicationsEstablished, S_OK, u"Communications has been established.").Log();
    m_bCommunicationsEstablished = true;
  }
  return result;
}

// After a status read: a pending tune that has locked is reported to its caller and ends; otherwise a signal
// lost or regained is logged once.
void CIRDModerator::NoteSignalLock(const CQZMethodContext& ctx, CIRDProtocolHost& device, bool locked) {
  if (device.m_bTunePending) {
    if (locked) {
      if (device.m_pTuneCaller) {
        const HRESULT told = device.m_pTuneCaller->Status(QZ_GET_STATUS, S_OK, device.m_lTuneCookie, nullptr);
        qz::LogIfFailed(told, device.m_pTuneCaller.Get(), ctx, u"Returning Status to the caller");
        if (!device.m_bInitFinished && !device.ChangeInProgress())
          qz::ChainIfFailed(device.FinishInit(), ctx, u"FinishInit");
        if (device.m_heTuningMaxTimer && !CancelWaitableTimer(device.m_heTuningMaxTimer))
          qz::ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"CancelWaitableTimer").Throw();
      }
      device.m_bTunePending = false;
    }
  } else if (locked && m_bSignalLost) {
    m_bSignalLost = false;
    qz::ErrorItem(ctx, qz::ird::kMsgRegainedSignal, S_OK, u"IRD Regained signal lock.")
        .Param(u"The IRD lost Signal at ", m_dtSignalLost)
        .Param(u"The IRD reacquired at ", CQZDateTime::Now())
        .Log();
  } else if (!locked && !m_bSignalLost) {
    m_dtSignalLost = CQZDateTime::Now();
    qz::ErrorItem(ctx, qz::ird::kMsgLostSignal, S_OK, u"IRD Lost Signal")
        .Param(u"The IRD lost signal at ", m_dtSignalLost)
        .Log();
    m_bSignalLost = true;
  }
}

// The answer to a resync: the sequence and acknowledgement numbers taken up; the conversation completes.
HRESULT CIRDModerator::ProcessResyncResponse(const CQZMethodContext& ctx, CIRDConversation& conversation,
                                             std::unique_ptr<CIRDResponseHeader> header) {
  conversation.m_pResponse =
      std::make_unique<CIRDRespResyncSeqAndAck>(std::move(header), conversation.m_pCommand.get());
  qz::ChainIfFailed(conversation.m_pResponse->ProcessResponse(), ctx, u"pIRDRespResyncSeqAndAck->ProcessResponse");
  return Complete(S_OK);
}

HRESULT CIRDModerator::ProcessResponseData(CIRDConversation& conversation,
                                           std::unique_ptr<CIRDResponseHeader> header) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDModerator::ProcessResponseData", m_strName.c_str());
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    CIRDCommand* command = conversation.m_pCommand.get();
    CIRDProtocolHost& device = *m_pCoQZIRD;
    if (command->m_ucType == qz::ird::kTypeResync) return ProcessResyncResponse(ctx, conversation, std::move(header));
    if (command->m_ucType != qz::ird::kTypeCommand) {
      Warn(ctx, u"An ZEROrovu command other than 0x70 or 0x78 was sent without a response.");
      return Complete(E_FAIL);
    }
    BYTE code = 0;
    if (FAILED(header->GetNextByte(&code))) qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"").Throw();
    const int id = command->m_iCommand;

    // Builds the class, runs it; a failed run leaves the conversation outstanding.
    auto run = [&](auto response, std::u16string_view step) -> auto* {
      auto* raw = response.get();
      conversation.m_pResponse = std::move(response);
      qz::ChainIfFailed(raw->ProcessResponse(), ctx, step);
      return raw;
    };
    auto make = [&](auto* tag) {
      using R = std::remove_pointer_t<decltype(tag)>;
      return std::make_unique<R>(std::move(header), command);
    };

    switch (code) {
      case 0x84:
        if (id != QZ_CREATE_AUDIO_OBJECT) return Complete(E_FAIL);
        device.SetAudioObject(run(make((CIRDRespCreateAudioObject*)nullptr), u"pIRDRespCreateAudioObject->ProcessResponse")
                                  ->m_mpAudioObject);
        return Complete(S_OK);
      case 0x89:
        switch (id) {
          case QZ_FREQUENCY:
          case QZ_RESET_AUTHORIZATION: {
            CIRDResponse* r =
                id == QZ_FREQUENCY
                    ? static_cast<CIRDResponse*>(run(make((CIRDRespSetFrequency*)nullptr), u"pIRDRespSetFrequency->ProcessResponse"))
                    : static_cast<CIRDResponse*>(run(make((CIRDRespResetAuthorization*)nullptr),
                                                     u"pIRDRespResetAuthorization->ProcessResponse"));
            device.m_bTunePending = r->m_hrResult == S_OK;
            device.m_pTuneCaller = command->m_pIQZIRDCommand;
            return Complete(S_OK);
          }
          case QZ_VIDEO_CHANNEL:
            run(make((CIRDRespSetVideoChannel*)nullptr), u"pIRDRespSetVideoChannel->ProcessResponse");
            return Complete(S_OK);
          case QZ_AUDIO_CHANNEL:
            run(make((CIRDRespSetAudioChannel*)nullptr), u"pIRDRespRespSetAudioChannel->ProcessResponse");
            return Complete(S_OK);
          case QZ_UNIT_ADDRESS:
            device.m_lUnitAddress =
                run(make((CIRDRespGetUnitAddress*)nullptr), u"pIRDRespGetUnitAddress->ProcessResponse")->m_lValue;
            return Complete(S_OK);
          case QZ_AUTHORIZATION_INFO: {
            auto* r = run(make((CIRDRespGetAuthorizationInfo*)nullptr), u"pIRDRespGetAuthorizationInfo->ProcessResponse");
            device.m_lAuthorizationState = r->m_lState;
            device.m_lAuthorizationCode = r->m_lCode;
            return Complete(S_OK);
          }
          case QZ_SIGNAL_PRESENT: {
            auto* r = run(make((CIRDRespGetSignalPresent*)nullptr), u"pIRDRespGetSignalPresent->ProcessResponse");
            device.m_lAuthorizationState = r->m_lState;
            device.m_lAuthorizationCode = r->m_lCode;
            device.m_bSignalPresent = r->m_lState == 4 ? 1 : 0;
            return Complete(S_OK);
          }
          case QZ_IRD_RAM_CLEAR:
            run(make((CIRDRespSetRAMClear*)nullptr), u"pIRDResp->ProcessResponse");
            return Complete(S_OK);
          default:
            Warn(ctx, u"A 0x78 - 0x09 command was sent without a response.");
            return Complete(E_FAIL);
        }
      case 0x94:
        if (id != QZ_AUDIO_CHANNEL_FROM_OBJECT) return Complete(E_FAIL);
        run(make((CIRDRespSetAudioChannelFromObject*)nullptr), u"pIRDSetAudioChannelFromObject->ProcessResponse");
        return Complete(S_OK);
      case 0x95:
        switch (id) {
          case QZ_AUDIO_CONNECTION:
            run(make((CIRDRespSetAudioConnection*)nullptr), u"pIRDRespSetAudioConnection->ProcessResponse");
            break;
          case QZ_AUDIO_CHANNEL:
            run(make((CIRDRespSetAudioChannel*)nullptr), u"pIRDSetAudioChannel->ProcessResponse");
            break;
          case QZ_MUTE: run(make((CIRDRespAudioMute*)nullptr), u"pIRDRespMute->ProcessResponse"); break;
          case QZ_AUDIO_MODE: run(make((CIRDRespSetAudioMode*)nullptr), u"pIRDSetAudioMode->ProcessResponse"); break;
          case QZ_VIDEO_MUTE: run(make((CIRDRespVideoMute*)nullptr), u"pIRDRespMute->ProcessResponse"); break;
          case QZ_IRD_DATA_PORT: run(make((CIRDRespSetDataPort*)nullptr), u"pIRDResp->ProcessResponse"); break;
          case QZ_AUDIO_LEVEL:
            run(make((CIRDRespSetAudioLevel*)nullptr), u"pIRDRespSetAudioLevel->ProcessResponse");
            break;
          default:
            Warn(ctx, u"A 0x15 command was sent without a response.");
            return Complete(E_FAIL);
        }
        return Complete(S_OK);
      case 0x99:
        switch (id) {
          case QZ_VIDEO_CHANNEL:
            device.m_lVideoChannel =
                run(make((CIRDRespGetVideoChannel*)nullptr), u"pIRDRespGetVideoChannel->ProcessResponse")->m_lValue;
            return Complete(S_OK);
          case QZ_AUDIO_CONNECTION:
            device.m_lAudioConnection =
                run(make((CIRDRespGetAudioConnection*)nullptr), u"pIRDRespGetAudioConnection->ProcessResponse")->m_lValue;
            return Complete(S_OK);
          case QZ_SIGNAL_QUALITY_WORST:
          case QZ_SIGNAL_QUALITY_NOISE:
          case QZ_SIGNAL_QUALITY_LONG_TERM:
          case QZ_SIGNAL_QUALITY:
            run(make((CIRDRespGetSignalQualityMetric*)nullptr), u"pIRDRespSignalQualityMetric->ProcessResponse");
            return Complete(S_OK);
          case QZ_GET_STATUS: {
            auto status = make((CIRDRespGetStatus*)nullptr);
            const LONG word = status->m_lValue;
            conversation.m_pResponse = std::move(status);
            return StatusAnswered(conversation, word);
          }
          case QZ_FIRM_WARE_VERSION:
            device.m_lFirmwareVersion =
                run(make((CIRDRespGetFirmwareVersion*)nullptr), u"pIRDRespGetFirmwareVersion->ProcessResponse")->m_lValue;
            return Complete(S_OK);
          case QZ_CHANNEL_MAP_ID:
            device.m_lChannelMapID =
                run(make((CIRDRespGetVideoChannelMapID*)nullptr), u"pIRDRespGetVideoChannel->ProcessResponse")->m_lValue;
            return Complete(S_OK);
          case QZ_AUDIO_LEVEL:
            device.m_lAudioLevel =
                run(make((CIRDRespGetAudioLevel*)nullptr), u"pIRDRespGetAudioLevel->ProcessResponse")->m_lValue;
            return Complete(S_OK);
          default:
            break;
        }
        [[fallthrough]];
      default:
        Warn(ctx, u"A 0x19 command was sent without a response.");
        return Complete(E_FAIL);
    }
  });
}

HRESULT CIRDModerator::StatusAnswered(CIRDConversation& conversation, LONG word) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDModerator::ProcessResponseData", m_strName.c_str());
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    CIRDProtocolHost& device = *m_pCoQZIRD;
    const bool locked = (word & 0x400) != 0;
    device.m_lStatus = word;
    device.m_bSignalLocked = locked;
    qz::ChainIfFailed(CIRDResponse::Report(conversation.m_pCommand.get(), u"CIRDResponse::ProcessResponse", word), ctx,
                      u"pIRDRespGetStatus->ProcessResponse");
    NoteSignalLock(ctx, device, locked);
    return Complete(S_OK);
  });
}

HRESULT CIRDModerator::ClearMap() {
  std::deque<std::unique_ptr<CIRDConversation>> dropped;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    dropped.swap(m_Conversations);
  }
  return S_OK;
}

LONG CIRDModerator::QueuedCount() const {
  std::lock_guard<std::mutex> guard(queue_lock_);
  return static_cast<LONG>(m_Conversations.size());
}

std::vector<std::u16string> CIRDModerator::PendingCommands() const {
  std::lock_guard<std::mutex> guard(queue_lock_);
  std::vector<std::u16string> texts;
  for (const auto& conversation : m_Conversations) texts.push_back(GetCommandInformation(*conversation));
  return texts;
}

HRESULT CIRDModerator::GetCommandNameOnly(int id, std::u16string* text) {
  if (id < 1 || id > 32) return E_FAIL;
  *text = kCommandNames[id - 1];
  return S_OK;
}

HRESULT CIRDModerator::GetCommandText(int id, std::u16string* text, LONG number) {
  const HRESULT hr = GetCommandNameOnly(id, text);
  *text += u" - " + qz::DecimalText(number);
  return hr;
}

std::u16string CIRDModerator::GetCommandInformation(const CIRDConversation& conversation) {
  const CIRDCommand& command = *conversation.m_pCommand;
  std::u16string name;
  GetCommandNameOnly(command.m_iCommand, &name);
  const CQZDateTime now = CQZDateTime::Now();
  const int64_t ms = (static_cast<int64_t>(now.GetTicks()) - static_cast<int64_t>(command.m_dtCreated.GetTicks())) / 10000;
  const uint64_t day_ms = (command.m_dtCreated.GetTicks() / 10000) % 86400000ULL;
  const auto part = [day_ms](uint64_t unit, uint64_t modulus) {
    return qz::DecimalText(static_cast<int64_t>(day_ms / unit % modulus));
  };
  return name + u";  MSTot:" + qz::DecimalText(ms) + u";  Rcvd:" + part(3600000, 24) + u":" + part(60000, 60) + u":" +
         part(1000, 60) + u"." + part(1, 1000) + u"; \r";
}
