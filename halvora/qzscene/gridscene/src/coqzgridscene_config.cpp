// CoQZGridScene: configuration from the costume and the property manager, and the basic sizes. See
// coqzgridscene.h.
#include "base/asciicase.h"
#include "coqzgridscene.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "actorframework/qzcostumereaders.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"

#include <algorithm>
#include <cwctype>
#include <memory>

namespace {

constexpr DWORD kMsgNoConfigKey = 0x8000206E;
constexpr DWORD kMsgOutOfRange = 0x8000206F;

}  // namespace

HRESULT CoQZGridScene::SetCostume(IQZCostume* ACostume) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"SetCostume");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, ACostume != nullptr, u"ACostume");
    qz::Bstr token;
    LONG count = 1;
    if (SUCCEEDED(GetCostumeTokens(ACostume, u"scene-type", std::addressof(token), &count)) && count == 1) {
      const std::u16string type = token.ToU16();
      const std::pair<const char16_t*, tagQZSceneType> types[] = {{u"program_listing", ST_ProgramListing_e},
                                                                  {u"summary", ST_Summary_e},
                                                                  {u"banner", ST_Banner_e},
                                                                  {u"other", ST_Other_e},
                                                                  {u"logo", ST_Logo_e}};
      for (const auto& [word, value] : types) {
        if (qz::EqualsIgnoringAsciiCase(type, word)) m_eSceneType = value;
      }
    }
    count = 1;
    if (SUCCEEDED(GetCostumeTokens(ACostume, u"config-key", std::addressof(token), &count)) && count == 1) {
      m_wsConfigKey = token.ToU16();
    }
    while (!m_wsConfigKey.empty() && (m_wsConfigKey.back() == u' ' || m_wsConfigKey.back() == u'\t')) {
      m_wsConfigKey.pop_back();
    }
    const LONG lines = GetCostumeLength(ACostume, u"min-text-lines", 2, 2);
    m_lTextLines = lines < 1 ? m_lMinTextLines : lines;
    const RECT none{0, 0, 0, 0};
    GetCostumeRect(ACostume, u"grid-body-rect", &m_rcBody, &none);
    count = 1;
    if (SUCCEEDED(GetCostumeTokens(ACostume, u"scene-header", std::addressof(token), &count)) && count == 1) {
      if (qz::EqualsIgnoringAsciiCase(token.ToU16(), u"single")) m_boCheckHeaderInfo = 0;
      if (qz::EqualsIgnoringAsciiCase(token.ToU16(), u"auto")) m_boCheckHeaderInfo = 1;
    }
    qz::DiscardErrorInfo();
  });
}

qz::ComPtr<IQZPropertyManager> CoQZGridScene::PropertyManager(const CQZMethodContext& ctx) {
  qz::CheckPointer(ctx, m_pIQZProducer.Get(), u"m_pIQZProducer");
  qz::ComPtr<IQZPropertyManager> pm;
  qz::ChainIfFailed(m_pIQZProducer->GetPropertyManager(&pm), m_pIQZProducer, ctx,
                    u"Getting PropertyManager from producer");
  return pm;
}

void CoQZGridScene::ReadLong(const CQZMethodContext& ctx, IQZPropertyManager* pm, const std::u16string& key,
                             LONG* member, bool stops, std::u16string_view step) {
  const HRESULT hr = pm->GetLongValue(key.c_str(), member);
  if (SUCCEEDED(hr)) return;
  if (stops) qz::ChainIfFailed(hr, pm, ctx, step);
  qz::LogIfFailed(hr, pm, ctx, step);
}

void CoQZGridScene::ReadFlag(const CQZMethodContext& ctx, IQZPropertyManager* pm, const std::u16string& key,
                             bool* member, bool stops, std::u16string_view step, bool unless_false) {
  qz::Bstr text;
  const HRESULT hr = pm->GetStringValue(key.c_str(), &text);
  if (FAILED(hr)) {
    if (stops) qz::ChainIfFailed(hr, pm, ctx, step);
    qz::LogIfFailed(hr, pm, ctx, step);
    return;
  }
  const std::u16string value = hr == S_OK ? text.ToU16() : std::u16string();
  *member = unless_false ? !qz::EqualsIgnoringAsciiCase(value, u"false") : qz::EqualsIgnoringAsciiCase(value, u"true");
}

void CoQZGridScene::NoConfigKey(const CQZMethodContext& ctx, std::u16string_view type) {
  qz::ErrorItem(ctx, kMsgNoConfigKey, S_OK, u"No config key found.", qz::halvora::kCategoryGrid)
      .Param(u"Scene Name", m_wsName)
      .Param(u"Scene Instance ID", m_lSceneInstanceID)
      .Param(u"Scene Type", type)
      .Log();
}

void CoQZGridScene::KeepWithin(const CQZMethodContext& ctx, const std::u16string& key, LONG read, LONG* member,
                               LONG low, LONG high) {
  if (read >= low && read <= high) {
    *member = read;
    return;
  }
  qz::ErrorItem(ctx, kMsgOutOfRange, S_OK, u"Setting out of range; the default is kept.", qz::halvora::kCategoryGrid)
      .Param(u"Key", key)
      .Param(u"Value", read)
      .Log();
}

HRESULT CoQZGridScene::GetListingConfigurationData() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetListingConfigurationData");
  return qz::FunctionFrame(ctx, [&] {
    auto pm = PropertyManager(ctx);
    ReadLong(ctx, pm, u"grd_vw_list_advance_minutes", &m_lAdvanceMinutes, true, u"Getting advance minutes");
    LONG minutes = m_lMinutesPerSlot;
    ReadLong(ctx, pm, u"grd_vw_list_minutes_per_slot", &minutes, true, u"Getting minutes per slot");
    KeepWithin(ctx, u"grd_vw_list_minutes_per_slot", minutes, &m_lMinutesPerSlot, 1, 1440);
    LONG slots = m_lNumberTimeslots;
    ReadLong(ctx, pm, u"grd_vw_list_number_timeslots", &slots, true, u"Getting number of timeslots");
    KeepWithin(ctx, u"grd_vw_list_number_timeslots", slots, &m_lNumberTimeslots, 1, kMaxTimeslots);
    if (m_wsConfigKey.empty()) {
      NoConfigKey(ctx, u"Listing");
      m_boExpandPrograms = true;
      m_lPauseTime = 3;
      m_lPagePause = 7;
      m_lFrequency = 1;
      m_boHonorCycle = false;
      return;
    }
    const std::u16string k = u"grd_vw_list_" + m_wsConfigKey;
    ReadFlag(ctx, pm, k + u"_expand_prog", &m_boExpandPrograms, true, u"Getting expanded grid boxes");
    ReadLong(ctx, pm, k + u"_frequency", &m_lFrequency, true, u"Getting frequency");
    ReadFlag(ctx, pm, k + u"_honor_cycle", &m_boHonorCycle, true, u"Getting honor cycle summary");
    ReadLong(ctx, pm, k + u"_pause_time", &m_lPauseTime, false, u"Getting pause time");
    ReadFlag(ctx, pm, k + u"_hold_full_set", &m_boHoldFullSet, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_hold_each_row", &m_boHoldEachRow, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_hold_exp_prog", &m_boHoldExpandedProgram, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_hold_exp_movie", &m_boHoldExpandedMovie, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_hold_exp_ppv", &m_boHoldExpandedPPV, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_hold_msg", &m_boHoldMessage, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_dateline", &m_boDateline, false, u"Getting dateline");
  });
}

HRESULT CoQZGridScene::GetSummaryConfigurationData() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetSummaryConfigurationData");
  return qz::FunctionFrame(ctx, [&] {
    if (m_wsConfigKey.empty()) {
      NoConfigKey(ctx, u"Summary");
      m_lLookahead = 60;
      m_lAdditionalShowings = 0;
      m_lFrequency = 1;
      m_boHonorCycle = true;
      return;
    }
    auto pm = PropertyManager(ctx);
    const std::u16string k = u"grd_vw_sum_" + m_wsConfigKey;
    ReadLong(ctx, pm, k + u"_lookahead", &m_lLookahead, true, u"Getting lookahead");
    ReadLong(ctx, pm, k + u"_addl_showings", &m_lAdditionalShowings, true, u"Getting additional showings timespan");
    ReadLong(ctx, pm, k + u"_frequency", &m_lFrequency, true, u"Getting frequency.");
    ReadFlag(ctx, pm, k + u"_honor_cycle", &m_boHonorCycle, true, u"Getting honor cycle summary");
    ReadLong(ctx, pm, k + u"_pause_time", &m_lPauseTime, false, u"Getting pause time");
    ReadFlag(ctx, pm, k + u"_hold_full_set", &m_boHoldFullSet, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_hold_each_row", &m_boHoldEachRow, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_hold_hdr_chg", &m_boHoldHeaderChange, false, u"Getting hold");
  });
}

HRESULT CoQZGridScene::GetBannerConfigurationData() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetBannerConfigurationData");
  return qz::FunctionFrame(ctx, [&] {
    if (m_wsConfigKey.empty()) {
      NoConfigKey(ctx, u"Summary");
      m_lLookahead = 60;
      m_lAdditionalShowings = 0;
      m_lFrequency = 1;
      m_boHonorCycle = true;
      return;
    }
    auto pm = PropertyManager(ctx);
    const std::u16string k = u"grd_vw_ban_" + m_wsConfigKey;
    ReadLong(ctx, pm, k + u"_lookahead", &m_lLookahead, true, u"Getting lookahead");
    ReadLong(ctx, pm, k + u"_addl_showings", &m_lAdditionalShowings, true, u"Getting additional showings timespan");
    ReadLong(ctx, pm, k + u"_frequency", &m_lFrequency, true, u"Getting frequency.");
    ReadFlag(ctx, pm, k + u"_honor_cycle", &m_boHonorCycle, true, u"Getting honor cycle summary");
    ReadLong(ctx, pm, k + u"_pause_time", &m_lPauseTime, false, u"Getting pause time");
    ReadFlag(ctx, pm, k + u"_hold_full_set", &m_boHoldFullSet, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_hold_hdr_chg", &m_boHoldHeaderChange, false, u"Getting hold");
  });
}

HRESULT CoQZGridScene::GetOtherConfigurationData() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetOtherConfigurationData");
  return qz::FunctionFrame(ctx, [&] {
    if (m_wsConfigKey.empty()) {
      NoConfigKey(ctx, u"Summary");
      m_lLookahead = 0;
      m_lAdditionalShowings = 0;
      m_lFrequency = 1;
      m_boHonorCycle = true;
      return;
    }
    auto pm = PropertyManager(ctx);
    const std::u16string k = u"grd_vw_oth_" + m_wsConfigKey;
    ReadLong(ctx, pm, k + u"_frequency", &m_lFrequency, false, u"Getting frequency.");
    ReadLong(ctx, pm, k + u"_pause_time", &m_lPauseTime, false, u"Getting pause time");
    ReadFlag(ctx, pm, k + u"_hold", &m_boHoldFullSet, false, u"Getting hold");
    ReadFlag(ctx, pm, k + u"_honor_cycle", &m_boHonorCycle, false, u"Getting honor cycle summary", true);
  });
}

HRESULT CoQZGridScene::GetLogoConfigurationData() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetLogoConfigurationData");
  return qz::FunctionFrame(ctx, [&] {
    auto pm = PropertyManager(ctx);
    const std::u16string prefix =
        m_wsConfigKey.empty() ? std::u16string(u"grd_vw_logo_") : u"grd_vw_logo_" + m_wsConfigKey + u"_";
    ReadLong(ctx, pm, prefix + u"pause_time", &m_lPauseTime, true, u"Getting pause time");
    ReadFlag(ctx, pm, prefix + u"hold", &m_boHoldFullSet, false, u"Getting hold");
  });
}

HRESULT CoQZGridScene::CalcBasicSizes() {
  m_lActWidth = m_rcAct.right - m_rcAct.left;
  const LONG top = std::max(m_lSafeTextAreaTop, m_rcAct.top);
  const LONG bottom = m_boPaging ? std::min(m_lSafeTextAreaBottom, m_rcAct.bottom) : m_rcAct.bottom;
  const LONG header = m_rcHeader.bottom - m_rcHeader.top;
  m_lBodyHeight = bottom - top - header;
  if (!m_boPaging && m_lBodyHeight > 144) m_lBodyHeight = 144;
  m_rcSetVector = RECT{m_rcAct.left, header, m_rcAct.left + m_lActWidth, header + m_lBodyHeight};
  m_rcSetBounds = RECT{m_rcAct.left, 0, m_rcAct.right, m_lBodyHeight};
  return S_OK;
}

HRESULT CoQZGridScene::LoadRegistryValues(LPCWSTR ARegistryKey) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"LoadRegistryValues");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, ARegistryKey != nullptr, u"ARegistryKey");
    const std::u16string path = std::u16string(ARegistryKey) + u"\\Ventry Grid\\Database";
    qz::ScopedRegKey key;
    const LONG opened = key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
    if (opened != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(opened)),
                    u"Open Ventry Grid Database Key")
          .Param(u"RegKey", path)
          .Throw();
    }
    const std::pair<const char16_t*, std::u16string*> values[] = {
        {u"DSN", &m_wsDSN}, {u"UserId", &m_wsUserID}, {u"Password", &m_wsPassword}};
    for (const auto& [name, member] : values) {
      std::u16string read;
      qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZGridScene, key.Get(), path.c_str(), name, &read), ctx,
                        u"Query registry value");
      *member = read;
    }
  });
}
