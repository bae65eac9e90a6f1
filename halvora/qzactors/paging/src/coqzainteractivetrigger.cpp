// CoQZAInteractiveTrigger; see coqzainteractivetrigger.h.
#include "coqzainteractivetrigger.h"

#include "base/asciicase.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "framework/qzstringutil.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"
#include "qztriggertext.h"

#include <cctype>
#include <string_view>

namespace {

constexpr char16_t kNotCued[] = u"m_pIQZTake - Object not Cued";

constexpr DWORD kMsgFieldSource = 0xC00021BF;
constexpr DWORD kMsgFieldName = 0xC00021C0;
constexpr DWORD kMsgFieldFormat = 0xC00021C2;

// The costume's text attribute as ANSI text, or false when the costume lacks it.
bool ReadText(IQZCostume* costume, LPCWSTR name, std::string* out) {
  qz::Bstr value;
  if (FAILED(GetCostumeString(costume, name, &value))) return false;
  *out = WideToAnsi(value.View());
  return true;
}

}  // namespace

CoQZAInteractiveTrigger::~CoQZAInteractiveTrigger() {
  if (m_dwStatus != AS_None_e) (void)Reset();
}

void CoQZAInteractiveTrigger::ResetMembers() {
  device_source_handle_ = -1;
  device_source_index_ = 0;
  base_row_ = 0;
}

HRESULT CoQZAInteractiveTrigger::Reset() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_NULL, u"Reset");
  CQZErrorInfoKeeper keep;
  return qz::LoggingFrame(ctx, [&] {
    command_format_.clear();
    checksum_format_.clear();
    trigger_text_.clear();
    act_.Reset();
    stage_manager_.Reset();
    m_pIQZTake.Reset();
    data_source_.Reset();
    ResetMembers();
  });
}

HRESULT CoQZAInteractiveTrigger::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor,
                                        LONG lActorInstanceID, tagQZCoordinateSystem eCoordSys, RECT* pRect,
                                        LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Create");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorImpl::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect,
                                          lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"Call base class Create");
  });
}

HRESULT CoQZAInteractiveTrigger::Destroy() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Destroy");
  // A handle the scene did not give back in OffStage is given back here: the device source is not left
  // allocated to an actor that is gone.
  qz::LoggingFrame(ctx, [&] { ReleaseDeviceSourceHandle(ctx); });
  return DestroyFrame(ctx, [&] { return Reset(); });
}

HRESULT CoQZAInteractiveTrigger::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    ReadText(pIQZCostume, u"command-format", &command_format_);
    ReadText(pIQZCostume, u"checksum-format", &checksum_format_);
    device_source_index_ = GetCostumeLength(pIQZCostume, u"device-source", 0, 0);
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
  });
}

HRESULT CoQZAInteractiveTrigger::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                             FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    InitContentSteps(ctx, pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime);
    data_source_ = pIQZTPDataSource;
    base_row_ = lBaseRow;
    struct Release {
      qz::ComPtr<IQZTelePrompter>& held;
      ~Release() {
        CQZErrorInfoKeeper keep;
        held.Reset();
      }
    } release{data_source_};
    // Built from the kept formats every time: a second call makes the same text, not one with two checksums.
    std::string command = command_format_;
    std::string checksum_format = checksum_format_;
    qz::ChainedStep(ctx, u"Expand command fields", [&] { ExpandFields(ctx, &command); });
    qz::ChainedStep(ctx, u"Expand checksum fields", [&] { ExpandFields(ctx, &checksum_format); });
    std::string checksum;
    if (!qz::triggertext::FormatChecksum(checksum_format, qz::triggertext::Checksum(command), &checksum)) {
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter")
          .Param(u"PARAM", u"checksum-format")
          .Throw();
    }
    trigger_text_ = command + checksum;
  });
}

void CoQZAInteractiveTrigger::ExpandFields(const CQZMethodContext& ctx, std::string* text) {
  size_t at = 0;
  for (;;) {
    const size_t open = text->find('{', at);
    if (open == std::string::npos) return;
    const size_t close = text->find('}', open + 1);
    if (close == std::string::npos) {
      qz::ErrorItem(ctx, kMsgFieldFormat, E_FAIL, u"Expand fields").Param(u"Format", AnsiToWide(*text)).Throw();
    }
    std::string value;
    qz::ChainedStep(ctx, u"Get field's value", [&] { value = GetFieldValue(ctx, text->substr(open + 1, close - open - 1)); });
    // The value goes in as text: braces in a data row's value are the row's, not fields.
    text->replace(open, close - open + 1, value);
    at = open + value.size();
  }
}

std::string CoQZAInteractiveTrigger::GetFieldValue(const CQZMethodContext& ctx, const std::string& field) {
  const size_t dot = field.find('.');
  const std::string source = dot == std::string::npos ? "this" : field.substr(0, dot);
  const std::string name = dot == std::string::npos ? field : field.substr(dot + 1);
  if (qz::EqualsIgnoringAsciiCase(source, "this")) {
    static constexpr std::string_view kEdges[] = {"left", "right", "top", "bottom", "width", "height"};
    for (size_t i = 0; i < std::size(kEdges); ++i) {
      if (!qz::EqualsIgnoringAsciiCase(name, kEdges[i])) continue;
      RECT rc{};
      qz::ChainIfFailed(QZActorImpl::GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &rc), ctx,
                        u" Get bounding rectangle.");
      const LONG values[] = {rc.left, rc.right, rc.top, rc.bottom, rc.right - rc.left, rc.bottom - rc.top};
      return std::to_string(values[i]);
    }
    if (qz::EqualsIgnoringAsciiCase(name, "duration")) {
      LONG duration = 0;
      qz::CheckPointer(ctx, m_pIQZSParentScene.Get(), u"m_pIQZSParentScene");
      qz::ChainIfFailed(m_pIQZSParentScene->GetDuration(&duration), m_pIQZSParentScene, ctx, u"Get scene duration");
      return std::to_string(duration);
    }
    qz::ErrorItem(ctx, kMsgFieldName, E_FAIL, u"Evaluate field name").Param(u"Name", AnsiToWide(name)).Throw();
  }
  if (source == "tele") {
    qz::CheckPointer(ctx, data_source_.Get(), u"pIQZTPDataSource");
    qz::Bstr value;
    const std::u16string column = AnsiToWide(name);
    qz::ChainIfFailed(data_source_->GetBSTRValue(column.c_str(), base_row_, &value),
                      data_source_, ctx, u"Get field value from teleprompter");
    return WideToAnsi(value.View());  // a NULL cell gives empty text
  }
  qz::ErrorItem(ctx, kMsgFieldSource, E_FAIL, u"Evaluate field source").Param(u"Source", AnsiToWide(source)).Throw();
}

HRESULT CoQZAInteractiveTrigger::Cue(IUnknown* pIUnkStageManager, FILETIME) {
  return Method(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, pIUnkStageManager != nullptr, u"pIUnkStageManager");
    qz::ComPtr<IQZStageManager> stage;
    HRESULT hr = pIUnkStageManager->QueryInterface(&stage);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZStageManager interface")
          .Param(u"IID", IID_IQZStageManager)
          .Throw();
    }
    qz::CheckPointer(ctx, m_pIQZSParentScene.Get(), u"m_pIQZSParentScene");
    qz::ComPtr<IQZAct> act;
    qz::ChainIfFailed(m_pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&act)),
                      m_pIQZSParentScene, ctx, u"Get parent IQZAct");
    qz::ComPtr<IQZTake> take;
    qz::ChainIfFailed(act->GetTake(take.ReleaseAndGetAddressOf()), act, ctx, u"Get IQZTake from Act");
    qz::CheckPointer(ctx, take.Get(), u"m_pIQZTake");
    stage_manager_ = stage;
    act_ = act;
    m_pIQZTake = take;
  });
}

HRESULT CoQZAInteractiveTrigger::Build(IQZGraphic* pIQZGraphic, FILETIME) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    m_dwStatus = AS_Built_e;
  });
}

HRESULT CoQZAInteractiveTrigger::Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuilt);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(QZActorImpl::Render(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Render");
  });
}

HRESULT CoQZAInteractiveTrigger::OnStage() {
  return Method(u"OnStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuilt);
    if (m_dwStatus >= AS_OnStage_e) return;
    qz::CheckPrecondition(ctx, m_pIQZTake && stage_manager_, kNotCued);
    try {
      qz::ChainedStep(ctx, u"Get device source handle", [&] { RequestDeviceSourceHandle(ctx); });
      if (device_source_handle_ != -1) {
        qz::ChainedStep(ctx, u"Start trigger", [&] { SendTrigger(ctx); });
        m_dwStatus = AS_OnStage_e;
      }
    } catch (...) {
      CQZErrorInfoKeeper keep;
      qz::LoggingFrame(ctx, [&] {
        qz::ChainedStep(ctx, u"Release the device source handle", [&] { ReleaseDeviceSourceHandle(ctx); });
      });
      throw;
    }
  });
}

HRESULT CoQZAInteractiveTrigger::OffStage() {
  return Method(u"OffStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuilt);
    qz::LoggingFrame(ctx, [&] {
      qz::ChainedStep(ctx, u"Release the device source handle", [&] { ReleaseDeviceSourceHandle(ctx); });
    });
    m_dwStatus = AS_OffStage_e;
  });
}

void CoQZAInteractiveTrigger::RequestDeviceSourceHandle(const CQZMethodContext& ctx) {
  LONG track = -1, priority = 0, duration = 0;
  FILETIME time{};
  qz::ChainIfFailed(m_pIQZTake->GetTrack(&track), m_pIQZTake, ctx, u"Get track from Take");
  qz::ChainIfFailed(m_pIQZTake->GetPriority(&priority), m_pIQZTake, ctx, u"Get priority from Take");
  qz::CheckPointer(ctx, m_pIQZSParentScene.Get(), u"m_pIQZSParentScene");
  qz::ChainIfFailed(m_pIQZSParentScene->GetPlayTime(&time), m_pIQZSParentScene, ctx, u"Get promo time from Scene");
  qz::ChainIfFailed(m_pIQZSParentScene->GetDuration(&duration), m_pIQZSParentScene, ctx, u"Get duration from Scene");
  LONG handle = -1;
  HRESULT hr = stage_manager_->RequestDeviceSourceHandle(track, device_source_index_, priority, time, duration, &handle);
  qz::ChainIfFailed(hr, stage_manager_, ctx, u"Get device source handle");
  device_source_handle_ = handle;
}

void CoQZAInteractiveTrigger::ReleaseDeviceSourceHandle(const CQZMethodContext& ctx) {
  if (device_source_handle_ == -1 || !stage_manager_) return;
  qz::ChainIfFailed(stage_manager_->ReleaseDeviceSourceHandle(device_source_handle_), stage_manager_, ctx,
                    u"Release device source handle");
  device_source_handle_ = -1;
}

void CoQZAInteractiveTrigger::SendTrigger(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZInteractiveTrigger> device;
  qz::ChainedStep(ctx, u"Request IQZInteractiveTrigger interface", [&] {
    qz::ChainIfFailed(stage_manager_->RequestDeviceInterface(device_source_handle_, QZ_IID_PPV_ARGS(&device)),
                      stage_manager_, ctx, u"Get device interface");
  });
  qz::CheckPointer(ctx, device.Get(), u"pIQZInteractiveTrigger");
  qz::ChainIfFailed(device->SendTrigger(reinterpret_cast<BYTE*>(trigger_text_.data()),
                                        static_cast<LONG>(trigger_text_.size())),
                    device, ctx, u"Send trigger command");
}

HRESULT CoQZAInteractiveTrigger::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZAInteractiveTrigger", u"Interactive Trigger Actor",
                    u"Handles sending interactive trigger information to trigger device.", OT_Actor_e});
  });
}

HRESULT CoQZAInteractiveTrigger::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    m_attributes.AddAttribute(u"command-format", AT_String_e);
    m_attributes.SetDefaultValue(u"");
    m_attributes.AddAttribute(u"checksum-format", AT_String_e);
    m_attributes.SetDefaultValue(u"[%.4hX]");
    m_attributes.AddAttribute(u"device-source", AT_Integer_e);
    m_attributes.SetDefaultValue(u"0");
    AddFailModeAttribute(m_attributes);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
