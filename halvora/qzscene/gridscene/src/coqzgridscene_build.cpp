// CoQZGridScene: the build protocol the grid director drives: a build for a time (rows, one program source per
// channel), one set at a time into an off-screen graphic, and each built set refreshed into a graphic pair. See
// coqzgridscene.h.
#include "coqzgridscene.h"

#include "base/clock.h"
#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"

#include <algorithm>
#include <cwctype>
#include <memory>

namespace {

// Logged as a warning when a new build finds sets that were never refreshed; the build goes on.
constexpr DWORD kMsgSetsNotRefreshed = 0x80002095;
// Raised by BuildSceneSet when the current source index has reached the end of the source list.
constexpr DWORD kMsgNoSourceLeft = 0xC0002093;
// Raised by BuildSceneSet when sources exist but the status is not SS_DataAvailable_e.
constexpr DWORD kMsgNoData = 0xC0002094;
// The ull suffix makes the whole product 64-bit; 60,000,000,000 does not fit in 32 bits.
constexpr uint64_t kNanosPerMinute = 60ull * 1000 * 1000 * 1000;

// Matches the three letters in any mix of case, so "LEG" and "Leg" pass while "legs" fails on its
// length. BuildGridScene reports data and missing data only for scenes with this key.
bool IsLegKey(const std::u16string& key) {
  if (key.size() != 3) return false;
  return std::towlower(key[0]) == u'l' && std::towlower(key[1]) == u'e' && std::towlower(key[2]) == u'g';
}

}  // namespace

// The usable height is the part of the body inside the safe text area, cut down further if the
// current body starts lower. With a body of 100 to 460, a safe area of 24 to 440 and a current
// body top of 130, bottom is 440 and top is 100, so the result is min(340, 310) = 310.
void CoQZGridScene::CalcUsableBodyHeight() {
  const LONG bottom = std::min(m_rcBody.bottom, m_lSafeTextAreaBottom);
  const LONG top = std::max(m_rcBody.top, m_lSafeTextAreaTop);
  m_lUsableBodyHeight = std::min(bottom - top, bottom - m_rcCurrentBody.top);
}

// Files the actors and works out the sizes for the first build. BuildGridScene raises the status
// to SS_Initialized_e only if this succeeds, so after a failure the next build runs the whole
// sequence again.
HRESULT CoQZGridScene::InitializeBuildSequence() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"InitializeBuildSequence");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    // Must come first: the box measurements look templates up through FindCorrectTemplate, which
    // raises an error while the catalogue is empty.
    qz::ChainIfFailed(SeparateActors(), ctx, u"Separate actors");
    qz::ChainIfFailed(CalcBasicSizes(), ctx, u"Calc basic sizes");
    CalcUsableBodyHeight();
    if (m_eSceneType == ST_ProgramListing_e) {
      qz::ChainIfFailed(CalcProgramListingSizes(), ctx, u"CalcProgramListingSizes");
    }
    // A scrolling scene needs the filler template, and failing to create it fails the sequence. A
    // paging scene instead loads filler images, only for listings and summaries with
    // m_boFillBlankSpace set, and a failure there is merely logged.
    if (!m_boPaging) {
      qz::ChainIfFailed(CreateFillerBackgroundTemplate(), ctx, u"Creating filler background.");
    } else if ((m_eSceneType == ST_ProgramListing_e || m_eSceneType == ST_Summary_e) && m_boFillBlankSpace) {
      qz::LogIfFailed(GetFillerImages(0, 0), ctx, u"Get blank fill images");
    }
  });
  // The cleanup result is only logged, so the caller receives the code of the step that failed.
  // Clearing the lists here also keeps a repeated SeparateActors from filing actors twice.
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed(DestroySelectedActorActors(), ctx, FormatLogMessage(u"Destroying actors in InitializeBuildSequence."));
  }
  return hr;
}

// RefreshSet looks a promo time up by set number, and BuildGridScene restarts the numbers at 0, so
// an entry left behind could give an old time to a new set.
void CoQZGridScene::DropBuildRecords() {
  // Every record of the previous build goes, so the new build files its sets from number 0 again.
  m_mapPromoTimes.clear();
  m_mapSetRects.clear();
}

// Starts a new build: resets the set counters, initializes the scene if needed, drops what the
// last build left, and reads the rows into sources. S_OK means that sets can be built, S_FALSE
// that there is nothing to show. Errors come back as failures, and so does a call inside the
// no-query window.
HRESULT CoQZGridScene::BuildGridScene(FILETIME AFiletime, DWORD dwScrollRate) {
  qz::ObjectLockGuard scene_lock(this);  // Destroy on another thread waits for the build
  return Method(u"BuildGridScene", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, dwScrollRate > 0, u"Scroll rate greater than zero.");
    // Two clocks are read because they serve different ends: the monotonic one measures the
    // window, so a change of the system time cannot stretch or shorten it, while the wall clock
    // time is what m_dtLastQuery records.
    const uint64_t now = qz::MonotonicNanos();
    const FILETIME wall_now = qz::CurrentFileTime();
    m_dtBuildTime = AFiletime;
    m_ulSetNumber = 0;
    m_ulRefreshSetNumber = 0;
    m_lHeightSinceHold = 0;
    m_dwScrollRate = dwScrollRate;
    // Filing and sizing run only until they have succeeded once. Later builds reuse those results
    // and recompute just the usable height.
    if (m_eStatus < SS_Initialized_e) {
      qz::ChainIfFailed(InitializeBuildSequence(), ctx, u"InitializeBuildSequence");
      m_eStatus = SS_Initialized_e;
    } else {
      CalcUsableBodyHeight();
    }
    // No new query within the window after the last one (measured on the monotonic clock; 0 minutes: none).
    if (m_lNoQueryTimespan > 0 && has_last_query_ &&
        now - last_query_nanos_ < static_cast<uint64_t>(m_lNoQueryTimespan) * kNanosPerMinute) {
      // With a timespan of 5, a call 299 seconds after the last query ends here and one at 300
      // seconds goes through. The refusal comes before the query time is updated, so refused calls
      // do not lengthen the window.
      return E_FAIL;
    }
    // Stamped before the rows are read, so a build that fails further on still starts the window.
    last_query_nanos_ = now;
    has_last_query_ = true;
    m_dtLastQuery = wall_now;

    // Sets still queued here are reported but do not stop the build; DestroySets below discards
    // them.
    if (!m_vecBodySetActors.empty()) {
      qz::ErrorItem(ctx, kMsgSetsNotRefreshed, S_OK, u"Not all sets have been refreshed.", qz::halvora::kCategoryGrid)
          .Param(u"Sets remaining", static_cast<LONG>(m_vecBodySetActors.size()))
          .Param(u"Scene name", m_wsName)
          .Param(u"Scene ID", m_lSceneInstanceID)
          .Log();
    }
    qz::LogIfFailed(DestroySets(), ctx, u"Grid Scene Destroy calling Destroy Sets.");
    DropBuildRecords();
    qz::ChainIfFailed(DestroySources(), ctx, u"Build Grid Scene calling Destroy Sources.");
    qz::ChainIfFailed(ClearDescriptors(), ctx, u"Build Grid Scene calling clear descriptors.");
    // Scenes of type other and logo load their actors anew for each build. The order matters: the
    // old actors go and the lists are cleared, the new ones are loaded, and only then is
    // everything filed, including the muppets that survived. The three other types keep the actors
    // filed at initialization.
    switch (m_eSceneType) {
      case ST_Other_e:
      case ST_Logo_e:
        qz::ChainIfFailed(DestroySelectedActorActors(), ctx, FormatLogMessage(u"Destroying actors from load actors."));
        qz::ChainIfFailed(LoadActors(true), ctx, FormatLogMessage(u"Calling load actors for scene of type other."));
        qz::ChainIfFailed(SeparateActors(), ctx, u"Separate actors");
        break;
      case ST_ProgramListing_e:
      case ST_Summary_e:
      case ST_Banner_e:
        break;
      default:
        qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_FAIL, u"m_eSceneType was not valid", qz::halvora::kCategoryGrid)
            .Throw();
    }
    qz::CheckPointer(ctx, m_pIQZTelePrompter.Get(), u"m_pIQZTelePrompter");
    LONG rows = 0;
    qz::ChainIfFailed(m_pIQZTelePrompter->GetRowCount(&rows), m_pIQZTelePrompter, ctx, u"GetRowCount");
    if (rows > 0) {
      // Runs only if missing data was reported before, so a scene that had its rows all along
      // reports nothing.
      if (m_noData.m_boNoDataReported && IsLegKey(m_wsConfigKey)) qz::LogIfFailed(ReportData(rows), ctx, u"ReportData");
      qz::ComPtr<IQZTelePrompterGroup> group;
      const HRESULT queried =
          m_pIQZTelePrompter->QueryInterface(&group);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Get teleprompter group")
            .Param(u"IID", IID_IQZTelePrompterGroup)
            .Throw();
      }
      // Members are numbered from 1. The search looks for the one whose instance_id is this
      // scene's and passes its index as the group's maximum. If no member matches, the maximum is
      // left alone.
      for (LONG index = 1;; ++index) {
        qz::ComPtr<IQZTelePrompter> member;
        if (FAILED(group->GetTelePrompter(index, QZ_IID_PPV_ARGS(&member))) || !member) {
          // Running past the last member is the normal end of the search, so the error it leaves
          // behind is dropped.
          qz::DiscardErrorInfo();
          break;
        }
        LONG instance = 0;
        // A member without an instance_id is skipped and the search goes on with the next index.
        if (member->GetLongValue(u"instance_id", 0, &instance) != S_OK) {
          qz::DiscardErrorInfo();
          continue;
        }
        if (instance == m_lSceneInstanceID) {
          qz::ChainIfFailed(group->SetMaxElements(index), group, ctx, u"Set group's max elements");
          break;
        }
      }
      qz::ChainIfFailed(InitContent(m_pIQZTelePrompter, 0, rows), static_cast<IQZScene*>(this), ctx,
                        FormatLogMessage(u"Calling Init content with query."));
    } else if (IsLegKey(m_wsConfigKey)) {
      qz::LogIfFailed(ReportNoData(), ctx, u"ReportNoData");
    }

    // These two types use no sources, so the build ends here. The row count is read again because
    // InitContent has been handed the teleprompter since the first reading.
    if (m_eSceneType == ST_Other_e || m_eSceneType == ST_Logo_e) {
      qz::ChainIfFailed(m_pIQZTelePrompter->GetRowCount(&rows), m_pIQZTelePrompter, ctx, u"GetRowCount");
      if (rows < 1) return S_FALSE;
      m_eStatus = SS_DataAvailable_e;
      return S_OK;
    }
    // Any result but S_OK skips the loop below, leaves the source list empty and so ends the build
    // with SS_NoData_e and S_FALSE instead of an error.
    const HRESULT scanned = ScanForSource(m_pIQZTelePrompter);
    if (scanned != S_OK) qz::DiscardErrorInfo();
    LONG position = 0;
    std::u16string last_channel;
    // Each new source takes its rows starting at position and moves position past them through the
    // pointer, so the next source starts where the last one stopped.
    while (position < rows && scanned == S_OK) {
      qz::ComPtr<IQZSource> source;
      qz::CreateInstanceOrRaise(ctx, CLSID_QZSource, &source, u"CoCreate QZSource failed");
      const LONG before = position;
      const HRESULT created = source->Create(m_pIQZTelePrompter, &position, rows, m_lPostTimeslotVariance);
      // A source that cannot be created is logged and destroyed, and the others still get their
      // chance as long as position moved forward.
      if (FAILED(created)) {
        qz::LogIfFailed(created, source, ctx, u"QZSource Create");
        qz::LogIfFailed(source->Destroy(), source, ctx, u"QZSource destroy");
        if (position <= before) break;  // a source that did not move on would repeat for ever
        continue;
      }
      // The first source has no predecessor to share a channel with, so it only supplies
      // last_channel, which the later ones are checked against. If its channel number cannot be
      // read, last_channel stays empty.
      if (!m_vecSources.empty()) {
        qz::LogIfFailed(SetSharedChannelStatus(source, &last_channel), ctx, FormatLogMessage(u"Shared channel?"));
      } else {
        qz::Bstr channel;
        if (SUCCEEDED(source->GetChannelNumber(&channel))) {
          last_channel = channel ? channel.ToU16() : std::u16string();
        }
        qz::DiscardErrorInfo();
      }
      m_vecSources.push_back(source);
    }
    if (m_vecSources.empty()) {
      m_eStatus = SS_NoData_e;
      return S_FALSE;
    }
    if (m_eSceneType != ST_ProgramListing_e && m_boCheckHeaderInfo) {
      qz::ChainIfFailed(GetHeaderFieldInfo(&m_vecHeaderFieldInfo), ctx, u"Get header field info.");
    }
    m_itCurrentSource = 0;
    m_eStatus = SS_DataAvailable_e;
    return S_OK;
  });
}

// Builds the next set for the director and reports in dwSetsAvailable how many are waiting. The
// body height is scaled by dwBodySizeFactor / dwSizeConstant, so the constant must not be zero. On
// failure m_lDuration is set to 0.
HRESULT CoQZGridScene::BuildSceneSet(tagQZSceneRefreshInfo* pInfo) {
  qz::ObjectLockGuard scene_lock(this);  // Destroy on another thread waits for the set
  const HRESULT hr = Method(u"BuildSceneSet", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pInfo != nullptr, u"pInfo");
    qz::CheckParameter(ctx, pInfo->dwSizeConstant != 0, u"dwSizeConstant");
    // Paging switches both hold options off in the scene itself, not just for this call.
    if (m_boPaging) {
      m_boHoldFullSet = false;
      m_boHoldEachRow = false;
    }
    if (m_eSceneType < ST_ProgramListing_e || m_eSceneType > ST_Banner_e) {
      qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_FAIL, u"m_eSceneType was not valid", qz::halvora::kCategoryGrid)
          .Throw();
    }
    // Only these three types draw on sources; other and logo scenes skip both checks.
    if (m_eSceneType == ST_ProgramListing_e || m_eSceneType == ST_Summary_e || m_eSceneType == ST_Banner_e) {
      if (m_itCurrentSource >= m_vecSources.size()) {
        qz::ErrorItem(ctx, kMsgNoSourceLeft, E_FAIL, u"New refresh set method.", qz::halvora::kCategoryGrid)
            .Param(u"Scene Name", m_wsName)
            .Param(u"Scene Instance ID", m_lSceneInstanceID)
            .Throw();
      }
      if (m_eStatus != SS_DataAvailable_e) {
        qz::ErrorItem(ctx, kMsgNoData, E_FAIL, u"New refresh set method.", qz::halvora::kCategoryGrid)
            .Param(u"Scene Name", m_wsName)
            .Param(u"Scene Instance ID", m_lSceneInstanceID)
            .Throw();
      }
    }
    qz::ComPtr<IQZGraphic> graphic;
    qz::ChainIfFailed(CreateGraphic(&graphic), ctx, u"Create graphic.");
    // The refresh number stays 0 until the first RefreshSet, so each set built before that goes
    // through this step again.
    if (m_ulRefreshSetNumber == 0) {
      qz::ChainIfFailed(BuildAutonomousActors(), ctx, FormatLogMessage(u"Build Autonomous actors"));
      qz::ChainIfFailed(BuildHeaderActors(graphic), ctx, FormatLogMessage(u"Build header actors"));
    }
    // Multiplies before dividing, to keep the precision. A body height of 361 with factor 3 and
    // constant 2 gives 1083 / 2 = 541.
    DWORD room = static_cast<DWORD>(m_lBodyHeight) * pInfo->dwBodySizeFactor / pInfo->dwSizeConstant;
    // The height is rounded down to an even number, so 541 becomes 540.
    if (room % 2 != 0) --room;
    const LONG lRoom = static_cast<LONG>(room);
    switch (m_eSceneType) {
      case ST_ProgramListing_e:
        qz::ChainIfFailed(BuildAutonomousActors(), ctx, u"BuildAutonomousActors.");
        qz::ChainIfFailed(BuildOneSet(graphic, lRoom), ctx, u"Build One Set.");
        break;
      case ST_Summary_e:
        qz::ChainIfFailed(m_boPaging ? BuildSummaryPaging(graphic, &m_vecHeaderFieldInfo, lRoom)
                                     : BuildSummary(graphic, &m_vecHeaderFieldInfo, lRoom),
                          ctx, FormatLogMessage(u"Build Summary with header fields"));
        break;
      case ST_Banner_e:
        qz::ChainIfFailed(m_boPaging ? BuildBannerPaging(graphic, &m_vecHeaderFieldInfo, lRoom)
                                     : BuildBanner(graphic, &m_vecHeaderFieldInfo, lRoom),
                          ctx,
                          FormatLogMessage(m_boPaging ? u"Build Summary with header fields"
                                                      : u"Build Banner with header fields"));
        break;
      default:
        qz::ChainIfFailed(m_boPaging ? HandleRemainingBuildsPaging(graphic, lRoom)
                                     : HandleRemainingBuildsScrolling(graphic, lRoom),
                          ctx,
                          m_boPaging ? u"Handle Other build paging."
                          : m_eSceneType == ST_Logo_e ? u"Handle Logo build scrolling."
                                                      : u"Handle Other build scrolling.");
    }
    // Other and logo scenes are counted by their pending promo times, the rest by the queued body
    // sets. RefreshSet removes one entry of either kind per set, so the number falls as sets are
    // shown.
    pInfo->dwSetsAvailable = static_cast<DWORD>(
        m_eSceneType == ST_Other_e || m_eSceneType == ST_Logo_e ? m_mapPromoTimes.size() : m_vecBodySetActors.size());
  });
  if (FAILED(hr)) m_lDuration = 0;
  return hr;
}

// Draws the oldest built set into a new graphic pair and hands that to the caller. Past the
// parameter check, a call uses up its set whether it succeeds or fails, and the refresh number
// goes up by one either way, so one bad set cannot block those behind it.
HRESULT CoQZGridScene::RefreshSet(IQZGraphicPair** ppIQZGraphicPair) {
  qz::ObjectLockGuard scene_lock(this);  // Destroy on another thread waits for the refresh
  // A separate context for the cleanup after the lambda, where the lambda's own ctx is out of
  // reach.
  CQZMethodContext clean(CLSID_QZGridScene, IID_IQZGridScene, u"RefreshSet");
  // Stays false if the parameter check fails; the cleanup below then neither touches the null
  // pointer nor uses up a set.
  bool consumed = false;
  // Both sets live outside the lambda so that the cleanup can still destroy them after a failure.
  qz::ComPtr<IQZActor> header_set;
  qz::ComPtr<IQZActor> body_set;
  const HRESULT hr = Method(u"RefreshSet", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, ppIQZGraphicPair != nullptr, u"ppIQZGraphicPair");
    *ppIQZGraphicPair = nullptr;
    consumed = true;  // from here on, this call takes the set with it, whatever happens
    // The set's actors leave the queues now, so a failure below cannot leave them for the next set.
    if (!m_vecHeaderSetActors.empty()) {
      header_set = std::move(m_vecHeaderSetActors.front());
      m_vecHeaderSetActors.erase(m_vecHeaderSetActors.begin());
    }
    if (!m_vecBodySetActors.empty()) {
      body_set = std::move(m_vecBodySetActors.front());
      m_vecBodySetActors.erase(m_vecBodySetActors.begin());
    }
    qz::CheckPrecondition(ctx, m_eStatus == SS_DataAvailable_e,
                          FormatLogMessage(u"Scene Status == SS_DataAvailable_e"));
    qz::ChainIfFailed(CreateGraphicPair(ppIQZGraphicPair, 1), ctx, u"Creating GraphicPair");
    IQZGraphicPair* pair = *ppIQZGraphicPair;
    // The build must have stored a promo time under this set number; without one the set cannot be
    // timed and the refresh fails.
    auto promo = m_mapPromoTimes.find(m_ulRefreshSetNumber);
    if (promo == m_mapPromoTimes.end()) {
      qz::ErrorItem(ctx, qz::halvora::kMsgGridNoRefreshTime, E_FAIL, u"Unable to find the refresh time.",
                    qz::halvora::kCategoryGrid)
          .Param(u"Scene Name", m_wsName)
          .Param(u"Scene Instance ID", m_lSceneInstanceID)
          .Param(u"Scene Type", static_cast<LONG>(m_eSceneType))
          .Param(u"Current Set Number", static_cast<LONG>(m_ulRefreshSetNumber))
          .Throw();
    }
    const FILETIME when = promo->second;
    m_mapPromoTimes.erase(promo);
    qz::LogIfFailed(pair->SetPromoTime(when), pair, ctx, u"Settime promo time");
    qz::LogIfFailed(pair->SetSetNumber(m_ulRefreshSetNumber), pair, ctx, u"SetSetNumber");
    qz::LogIfFailed(pair->SetSceneID(m_lSceneInstanceID), pair, ctx, u"SetSceneID");
    // In paging mode every set redraws the header and autonomous actors. In scrolling mode only
    // set 0 does; later sets bring just their own header and body sets.
    const bool whole_screen = m_boPaging || m_ulRefreshSetNumber == 0;
    if (whole_screen) {
      for (const auto& actor : m_vecAutonomousActors) {
        qz::ChainIfFailed(RefreshAutonomousActor(actor, 0, &when), ctx, FormatLogMessage(u"Refresh Autonomous actors"));
      }
    }
    // The header graphic is requested only if something will be drawn in it.
    if ((whole_screen && !m_vecHeaderActors.empty()) || header_set) {
      qz::ComPtr<IQZGraphic> header_graphic;
      qz::ChainIfFailed(pair->GetGraphic(GP_Header_e, &header_graphic), pair, ctx,
                        u"QZGridScene::RefreshSet:: Unable to obtain Header Graphic");
      if (header_graphic && whole_screen && !m_vecHeaderActors.empty()) {
        qz::ChainIfFailed(RefreshHeaderActors(header_graphic, &when), ctx, FormatLogMessage(u"Refresh header actors"));
      }
      if (header_graphic && header_set) {
        qz::ChainIfFailed(header_set->Refresh(header_graphic, when), header_set, ctx, FormatLogMessage(u"Refresh"));
      }
      if (header_set) {
        // Moving the pointer out first leaves header_set empty, so if Destroy fails, the cleanup
        // does not destroy the same set again. The body set below is handled the same way.
        qz::ComPtr<IQZActor> done = std::move(header_set);
        qz::ChainIfFailed(done->Destroy(), done, ctx, u"Destroy Header Actor");
      }
    }
    if (body_set || !m_vecBodyActors.empty()) {
      qz::ComPtr<IQZGraphic> body_graphic;
      qz::ChainIfFailed(pair->GetGraphic(GP_Body_e, &body_graphic), pair, ctx,
                        FormatLogMessage(u"Unable to obtain Body Graphic"));
      // The fixed body actors are drawn for other and logo scenes only; the remaining types draw
      // nothing but the body set.
      if (body_graphic && (m_eSceneType == ST_Other_e || m_eSceneType == ST_Logo_e) && !m_vecBodyActors.empty()) {
        qz::ChainIfFailed(RefreshBodyActors(body_graphic, &when), ctx, u"Refresh body actors");
      }
      if (body_graphic && body_set) {
        qz::ChainIfFailed(body_set->Refresh(body_graphic, when), body_set, ctx,
                          FormatLogMessage(u"Refreshing the Set container Actor"));
      }
      if (body_set) {
        qz::ComPtr<IQZActor> done = std::move(body_set);
        qz::ChainIfFailed(done->Destroy(), done, ctx, u"Destroy Set Actor Containers");
      }
    }
    if (!m_boPaging) qz::ChainIfFailed(LoadEnumeratorInGraphicPair(pair), ctx, u"Loading enumerator");
    // Must stay the last step: the cleanup relies on the number still being that of the failed
    // set.
    ++m_ulRefreshSetNumber;
  });
  if (FAILED(hr) && consumed) {
    CQZErrorInfoKeeper keep;
    // A non-null pair means that it was created before a later step failed, so it is destroyed
    // here.
    if (*ppIQZGraphicPair) {
      qz::LogIfFailed((*ppIQZGraphicPair)->Destroy(), *ppIQZGraphicPair, clean,
                      FormatLogMessage(u"Destroying GraphicPair after failure in Refresh Sets"));
    }
    // Elsewhere & on a qz::ComPtr is used to receive an interface, so addressof makes sure of the
    // address of the smart pointer itself.
    for (qz::ComPtr<IQZActor>* left : {std::addressof(header_set), std::addressof(body_set)}) {
      if (!*left) continue;
      qz::LogIfFailed((*left)->Destroy(), *left, clean, u"Destroy Set Actor Containers");
      *left = nullptr;
    }
    // Every record of this set goes with it: a set that failed early must not stay due for ever.
    m_mapPromoTimes.erase(m_ulRefreshSetNumber);
    m_mapSetRects.erase(m_ulRefreshSetNumber);
    m_mapBDVectors.erase(m_ulRefreshSetNumber);
    // Comes after the erasures, since all three maps are keyed by the number of the failed set.
    ++m_ulRefreshSetNumber;
  }
  return hr;
}
