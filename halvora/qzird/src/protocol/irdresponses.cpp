// The receiver response classes; see irdresponses.h.
#include "irdresponses.h"

#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "kernel/waitabletimer.h"

void CIRDResponse::ClearLeftValue(VARIANT* v) { VariantClear(v); }

HRESULT CIRDResponse::StatusFailed(CIRDCommand* command, const char16_t* method, IQZIRDCommand* caller, HRESULT hr) {
  CQZMethodContext ctx(CLSID_QZIRD, method, command->m_strName.c_str());
  return qz::FunctionFrame(ctx, [&] { qz::ChainIfFailed(hr, caller, ctx, u"Returning Status to the caller"); });
}

CIRDRespResyncSeqAndAck::CIRDRespResyncSeqAndAck(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDResponse(std::move(h), c) {}
CIRDRespSetAudioMode::CIRDRespSetAudioMode(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDResponse(std::move(h), c) {
  reported_ = 0;
}
CIRDRespSetAudioConnection::CIRDRespSetAudioConnection(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDResponse(std::move(h), c) {
  reported_ = 0;
}
CIRDRespAudioMute::CIRDRespAudioMute(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDResponse(std::move(h), c) {
  reported_ = -1;
}
CIRDRespVideoMute::CIRDRespVideoMute(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDResponse(std::move(h), c) {
  reported_ = -1;
}
CIRDRespSetAudioLevel::CIRDRespSetAudioLevel(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDResponse(std::move(h), c) {
  reported_ = 0;
}
CIRDRespResetAuthorization::CIRDRespResetAuthorization(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDResponse(std::move(h), c) {}
CIRDRespSetFrequency::CIRDRespSetFrequency(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CRespWithAResult(std::move(h), c) {}
CIRDRespSetAudioChannel::CIRDRespSetAudioChannel(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CRespWithAResult(std::move(h), c) {
  reported_ = 0;
}
CIRDRespSetRAMClear::CIRDRespSetRAMClear(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CRespWithAResult(std::move(h), c) {
  reported_ = 1;
}
CIRDRespSetDataPort::CIRDRespSetDataPort(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CRespWithAResult(std::move(h), c) {
  reported_ = 1;
}
CIRDRespSetAudioChannelFromObject::CIRDRespSetAudioChannelFromObject(std::unique_ptr<CIRDResponseHeader> h,
                                                                     CIRDCommand* c)
    : CRespWithAResult(std::move(h), c) {}

CIRDRespSetVideoChannel::CIRDRespSetVideoChannel(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CRespWithAResult(std::move(h), c) {}

HRESULT CIRDRespSetVideoChannel::ProcessResponse() {
  CQZMethodContext ctx(CLSID_QZIRD, u"CIRDRespSetVideoChannel::ProcessResponse", Name().c_str());
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (m_mpResult.GetLongValue() != 0) return S_OK;  // the set-channel timer keeps running
    CIRDProtocolHost* device = m_pCommand->m_pMessageMaker->m_pCoQZIRD;
    if (device && device->m_heSetChannelMaxTimer && !CancelWaitableTimer(device->m_heSetChannelMaxTimer))
      qz::ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"CancelWaitableTimer").Throw();
    qz::ChainIfFailed(ReportStatus(u"CIRDRespSetVideoChannel::ProcessResponse", std::nullopt), ctx,
                      u"ProcessResponse");
    return S_OK;
  });
}

CIRDRespCreateAudioObject::CIRDRespCreateAudioObject(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CRespWithAResult(std::move(h), c) {
  m_mpAudioObject = m_mpResult;
  reported_ = 0;
}

CIRDRespGetVideoChannel::CIRDRespGetVideoChannel(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c, 2) {}

CIRDRespGetAudioConnection::CIRDRespGetAudioConnection(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c, 1) {}

CIRDRespGetStatus::CIRDRespGetStatus(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c, 4) {}

CIRDRespGetFirmwareVersion::CIRDRespGetFirmwareVersion(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c, 4) {}

CIRDRespGetVideoChannelMapID::CIRDRespGetVideoChannelMapID(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c, 2) {}

// The level is a signed 16-bit value: FF F6 is -10, 00 0A is 10.
CIRDRespGetAudioLevel::CIRDRespGetAudioLevel(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c) {
  const BYTE flag = NextByte();
  if (flag != 0) {
    NextByte();
    ReadBytes(m_mpGetField, 2);
    m_lValue = static_cast<int16_t>(static_cast<uint16_t>(m_mpGetField.GetLongValue()));
  }
  reported_ = m_lValue;
}

CIRDRespGetUnitAddress::CIRDRespGetUnitAddress(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c) {
  CMessagePhrase address;
  ReadBytes(address, 5);
  m_mpGetField = CMessagePhrase(address.Bytes().data() + 1, 4);
  m_lValue = m_mpGetField.GetLongValue();
  reported_ = m_lValue;
}

CIRDRespGetSignalQualityMetric::CIRDRespGetSignalQualityMetric(std::unique_ptr<CIRDResponseHeader> h,
                                                               CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c, c->m_iCommand == QZ_SIGNAL_QUALITY ? 1 : 4), m_iCommand(c->m_iCommand) {}

namespace {
// state (1), three bytes dropped, code (2)
void ReadAuthorization(const CMessagePhrase& bytes, LONG* state, LONG* code) {
  const CPhraseBytes& b = bytes.Bytes();
  *state = b[0];
  *code = (b[4] << 8) | b[5];
}
}  // namespace

CIRDRespGetAuthorizationInfo::CIRDRespGetAuthorizationInfo(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c) {
  CMessagePhrase bytes;
  ReadBytes(bytes, 6);
  ReadAuthorization(bytes, &m_lState, &m_lCode);
  m_lValue = (m_lState << 16) | m_lCode;
  reported_ = m_lValue;
}

CIRDRespGetSignalPresent::CIRDRespGetSignalPresent(std::unique_ptr<CIRDResponseHeader> h, CIRDCommand* c)
    : CIRDRespWithValue(std::move(h), c) {
  CMessagePhrase bytes;
  ReadBytes(bytes, 6);
  ReadAuthorization(bytes, &m_lState, &m_lCode);
  m_lValue = m_lState == 2 ? 1 : 0;
  reported_ = m_lValue;
}
