// CoQZGridScene: the interface part, core state, time slots, holds and log text. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/bstr.h"
#include "com/timeconv.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace {

// Answers callers' questions about the scene's identity, rectangles and timing, refuses the
// operations a grid scene does not offer, and does the slot and hold arithmetic for its rows.
// Interface calls run inside a method frame, where argument checks and thrown error items end the
// call. The time slot helpers, hold tests and log text have no frame and simply return values.
// SetQueryData supplies the query window on which header times and slot comparisons rest, so it
// has to come before them. UpdateNextBuildTime moves the build time that InitContent later hands
// to the children.
BSTR AllocOrRaise(const CQZMethodContext& ctx, std::u16string_view text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  return copy;
}

// Subtracts dx and dy, so it turns stage coordinates into coordinates relative to the point (dx,
// dy): a left edge of 100 with dx 40 becomes 60. Width and height stay the same.
RECT Offset(RECT rc, LONG dx, LONG dy) { return RECT{rc.left - dx, rc.top - dy, rc.right - dx, rc.bottom - dy}; }
RECT AtOrigin(RECT rc) { return RECT{0, 0, rc.right - rc.left, rc.bottom - rc.top}; }

}  // namespace

// The filler iterator starts at end(), which stays valid while images are inserted into the
// multimap. It depends on m_mapFillerImages being declared before m_itNextFiller, because members
// are initialized in declaration order.
CoQZGridScene::CoQZGridScene() : m_dtLastQuery(CQZDateTime::FromTimeT(1)), m_itNextFiller(m_mapFillerImages.end()) {}

void CoQZGridScene::InitializeForTest(const QZGridSceneTestSetup& setup) {
  m_eSceneType = setup.type;
  m_lSceneInstanceID = setup.instance_id;
  m_lSequence = setup.sequence;
  m_wsName = setup.name;
  m_rcAct = setup.act;
  m_rcHeader = setup.header;
  m_rcBody = setup.body;
  m_boPaging = setup.paging;
  // The old parent is dropped first. The result of the query is not examined, so an act without
  // the wanted interface leaves the parent null and GetParentAct then refuses.
  m_pIQZParentAct = nullptr;
  if (setup.parent_act) setup.parent_act->QueryInterface(&m_pIQZParentAct);
  m_eStatus = SS_Created_e;
}

// The copied references keep the children alive after the lock is released, so a caller can call
// into them without holding m_csActors. Children added or removed later do not show in the copy.
std::vector<qz::ComPtr<IQZActor>> CoQZGridScene::Snapshot() {
  std::lock_guard lock(m_csActors);
  std::vector<qz::ComPtr<IQZActor>> actors;
  actors.reserve(m_setActors.size());
  for (auto& [order, actor] : m_setActors) actors.push_back(actor);
  return actors;
}

// The template is defined in this source file, so other source files can use it only for
// interfaces instantiated here.
template <class I>
HRESULT CoQZGridScene::Refuse(LPCWSTR method, std::u16string_view text) {
  return MethodOf<I>(method, [&](const CQZMethodContext& ctx) {
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, text).Throw();
  });
}

// ---- IQZScene -----------------------------------------------------------------------------------------------------


HRESULT CoQZGridScene::GetParentAct(REFIID riid, void** ppInterface) {
  return MethodOf<IQZScene>(u"GetParentAct", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    // This check comes after the output is cleared, so a scene without a parent act fails with a
    // null result rather than a stale pointer.
    qz::CheckPointer(ctx, m_pIQZParentAct.Get(), u"m_pIQZParentAct");
    const HRESULT hr = m_pIQZParentAct->QueryInterface(riid, ppInterface);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Request Parent Act for interface").Param(u"IID", riid).Throw();
    }
  });
}

HRESULT CoQZGridScene::GetInstanceID(LONG* pID) {
  return MethodOf<IQZScene>(u"GetInstanceID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pID, u"pID");
    *pID = m_lSceneInstanceID;
  });
}

HRESULT CoQZGridScene::GetSequence(LONG* pSequence) {
  return MethodOf<IQZScene>(u"GetSequence", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pSequence, u"pSequence");
    *pSequence = m_lSequence;
  });
}

// The caller owns the returned string and releases it with SysFreeString. The output is nulled
// before the allocation, so a failed allocation does not leave an old pointer behind. GetQuery
// follows the same rule.
HRESULT CoQZGridScene::GetName(BSTR* pbstrName) {
  return MethodOf<IQZScene>(u"GetName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    *pbstrName = nullptr;
    *pbstrName = AllocOrRaise(ctx, m_wsName);
  });
}

HRESULT CoQZGridScene::GetQuery(BSTR* pbstrQuery) {
  return MethodOf<IQZScene>(u"GetQuery", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrQuery, u"pbstrQuery");
    *pbstrQuery = nullptr;
    *pbstrQuery = AllocOrRaise(ctx, m_wsQuery);
  });
}

// A null pointer is reported as such before the plain E_FAIL. With a valid pointer the caller's
// FILETIME is left as it was.
HRESULT CoQZGridScene::GetPlayTime(FILETIME* pftPlayTime) {
  return MethodOf<IQZScene>(u"GetPlayTime", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pftPlayTime, u"pftPlayTime");
    return E_FAIL;
  });
}

HRESULT CoQZGridScene::SetPlayTime(FILETIME) {
  return MethodOf<IQZScene>(u"SetPlayTime", [&](const CQZMethodContext&) { return E_FAIL; });
}

HRESULT CoQZGridScene::GetDuration(LONG* plDuration) {
  return MethodOf<IQZScene>(u"GetDuration", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plDuration, u"plDuration");
    *plDuration = m_lDuration;
  });
}

// Any value is stored, zero and negative ones included, and GetDuration hands it back unchanged.
HRESULT CoQZGridScene::SetDuration(LONG lDuration) {
  return MethodOf<IQZScene>(u"SetDuration", [&](const CQZMethodContext&) { m_lDuration = lDuration; });
}

// Hands each unbuilt child its listing row while the container lock is held. The first failing
// child ends the walk, and children before it keep the content they were given.
HRESULT CoQZGridScene::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) {
  return MethodOf<IQZScene>(u"InitContent", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(m_csActors);
    qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
    qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
    // Read once, so that all children of one call get the same play time.
    const FILETIME play = m_dtBuildTime.GetValue();
    // Offset of the next row from lBaseRow. It moves on only after a program, expanded program or
    // summary template; other children get the current row without using it up.
    LONG k = 0;
    for (auto& [order, child] : m_setActors) {
      DWORD status = 0;
      qz::ChainIfFailed(child->GetStatus(&status), child, ctx, u"GetStatus");
      // A child that is already built keeps its content but still goes through the template test
      // below, so its row is counted and the rows of later children do not shift.
      if (status < AS_Built_e) {
        qz::ChainIfFailed(child->InitContent(pIQZTPDataSource, lBaseRow + k, lMaxRows, play), child, ctx,
                          u"Container Actors InitContent");
      }
      qz::ComPtr<IQZATemplate> templ;
      if (FAILED(child->QueryInterface(&templ)) || !templ) continue;
      tagQZATemplateType type = TT_None_e;
      if (FAILED(templ->GetTemplateType(&type))) {
        // The failure is tolerated, so its error info is thrown away; otherwise it could be taken
        // for the cause of a later failure on this thread.
        qz::DiscardErrorInfo();
        continue;
      }
      // With base row 4 and the children program template, clock, summary template, the rows
      // handed out are 4, 5 and 5, and a further child would get row 6.
      if (type == TT_GridProgram_e || type == TT_ExpandedProgram_e || type == TT_Summary_e) ++k;
    }
  });
}

// The argument is checked before the refusal, so a null pointer yields a parameter error and only
// a valid one yields E_NOTIMPL. Build and Refresh behave alike, and their messages name the call
// to use instead.
HRESULT CoQZGridScene::Cue(IUnknown* pIUnkStageManager) {
  return MethodOf<IQZScene>(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIUnkStageManager != nullptr, u"pIUnkStageManager");
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"Invalid for GridScene").Throw();
  });
}

HRESULT CoQZGridScene::Build(IQZGraphic* pIQZGraphic) {
  return MethodOf<IQZScene>(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"Call BuildGridScene for VentryGrid not Build").Throw();
  });
}

HRESULT CoQZGridScene::Refresh(IQZGraphic* pIQZGraphic) {
  return MethodOf<IQZScene>(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"Call RefreshSet for VentryGrid not Refresh").Throw();
  });
}

HRESULT CoQZGridScene::OnStage() { return Refuse<IQZScene>(u"OnStage", u"Invalid for GridScene"); }
HRESULT CoQZGridScene::OffStage() { return Refuse<IQZScene>(u"OffStage", u"Invalid for GridScene"); }

// ---- IQZGridScene -------------------------------------------------------------------------------------------------


HRESULT CoQZGridScene::GetFrequency(LONG* pFrequency) {
  return Method(u"GetFrequency", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pFrequency != nullptr, u"pFrequency");
    *pFrequency = m_lFrequency;
  });
}

HRESULT CoQZGridScene::GetHonorCycleSummary(LONG* pHonorCycle) {
  return Method(u"GetHonorCycleSummary", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pHonorCycle != nullptr, u"pHonorCycle");
    *pHonorCycle = m_boHonorCycle ? 1 : 0;
  });
}

HRESULT CoQZGridScene::GetSceneType(tagQZSceneType* pType) {
  return Method(u"GetSceneType", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pType != nullptr, u"pType");
    *pType = m_eSceneType;
  });
}

HRESULT CoQZGridScene::GetGridBoxWidth(LONG* pWidth) {
  return Method(u"GetGridBoxWidth", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pWidth != nullptr, u"pWidth");
    *pWidth = m_lGridBoxWidth;
  });
}

HRESULT CoQZGridScene::GetNextBuildTime(FILETIME* pBuildTime) {
  return Method(u"GetNextBuildTime", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pBuildTime != nullptr, u"pBuildTime");
    *pBuildTime = m_dtBuildTime.GetValue();
  });
}

// Sets the next build time to the given time plus the pause of the current mode. With the default
// pauses, 12:00:00 becomes 12:00:07 when paging and 12:00:03 when scrolling, so
// SetPagingOrScrolling must come first if the mode changes.
HRESULT CoQZGridScene::UpdateNextBuildTime(FILETIME ftBuildTime) {
  return Method(u"UpdateNextBuildTime", [&](const CQZMethodContext&) {
    m_dtBuildTime = ftBuildTime;
    // The seconds are widened to 64 bits before the multiplication, so a long pause cannot
    // overflow a 32-bit product.
    m_dtBuildTime.AddMilliseconds(int64_t{m_boPaging ? m_lPagePause : m_lPauseTime} * 1000);
  });
}

// The members hold stage coordinates and the other systems are derived from them. With the act at
// left 40, top 20, a body of (40, 100, 680, 460) is (0, 80, 640, 440) relative to the act and (0,
// 0, 640, 360) relative to itself.
HRESULT CoQZGridScene::GetRects(tagQZCoordinateSystem eCoordSys, RECT* pHeaderRect, RECT* pBodyRect) {
  return Method(u"GetRects", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pHeaderRect != nullptr, u"pHeaderRect");
    qz::CheckParameter(ctx, pBodyRect != nullptr, u"pBodyRect");
    switch (eCoordSys) {
      case CS_SelfRelative_e:
        *pHeaderRect = AtOrigin(m_rcHeader);
        *pBodyRect = AtOrigin(m_rcBody);
        break;
      // The scene's parent is the act, so both systems share one origin.
      case CS_ParentRelative_e:
      case CS_ActRelative_e:
        *pHeaderRect = Offset(m_rcHeader, m_rcAct.left, m_rcAct.top);
        *pBodyRect = Offset(m_rcBody, m_rcAct.left, m_rcAct.top);
        break;
      case CS_StageRelative_e:
        *pHeaderRect = m_rcHeader;
        *pBodyRect = m_rcBody;
        break;
      // Both output rectangles keep the caller's values when the system is unknown.
      default:
        qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_FAIL, FormatLogMessage(u"Invalid coordinate system."),
                      qz::halvora::kCategoryGrid)
            .Throw();
    }
  });
}

HRESULT CoQZGridScene::HasMoreSets(LONG* pMoreSets) {
  return Method(u"HasMoreSets", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pMoreSets != nullptr, u"pMoreSets");
    // The scene type is examined only once data is available; before that the answer is 0 even for
    // a type that would be refused below.
    if (m_eStatus != SS_DataAvailable_e) {
      *pMoreSets = 0;
      return;
    }
    // Channel-driven scenes have more sets while the index of the next channel lies inside the
    // list: with three channels, index 2 gives 1 and index 3 gives 0. Other and logo scenes go by
    // the promo times still on file.
    switch (m_eSceneType) {
      case ST_ProgramListing_e:
      case ST_Summary_e:
      case ST_Banner_e:
        *pMoreSets = m_itCurrentSource < m_vecSources.size() ? 1 : 0;
        break;
      case ST_Other_e:
      case ST_Logo_e:
        *pMoreSets = m_mapPromoTimes.empty() ? 0 : 1;
        break;
      default:
        qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_FAIL, u"m_eSceneType was not valid", qz::halvora::kCategoryGrid)
            .Throw();
    }
  });
}

// Only the value 1 selects paging. Any other value selects scrolling, including -1, the usual COM
// true.
HRESULT CoQZGridScene::SetPagingOrScrolling(LONG fPaging) {
  return Method(u"SetPagingOrScrolling", [&](const CQZMethodContext&) { m_boPaging = fPaging == 1; });
}

// Returns the first child in container order that offers the interface, with a reference the
// caller must release. S_FALSE means there are children but none matched; it passes a SUCCEEDED
// test, so the caller has to look at the pointer or compare with S_OK.
HRESULT CoQZGridScene::FindInterface(REFIID riid, void** ppInterface) {
  return Method(u"FindClock", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    // Works on a copy, so the children's QueryInterface runs without the container lock.
    const auto children = Snapshot();
    if (children.empty()) return E_FAIL;
    for (const auto& child : children) {
      if (SUCCEEDED(child->QueryInterface(riid, ppInterface)) && *ppInterface) return S_OK;
      *ppInterface = nullptr;
    }
    return S_FALSE;
  });
}

HRESULT CoQZGridScene::DebugDump() { return S_OK; }

HRESULT CoQZGridScene::SetCurrentRect(RECT rectCurrentBody) {
  return Method(u"SetCurrentRect", [&](const CQZMethodContext&) { m_rcCurrentBody = rectCurrentBody; });
}

HRESULT CoQZGridScene::SetQueryData(IQZTelePrompter* pIQZTelePrompter, FILETIME ftQueryBegin, FILETIME ftQueryEnd) {
  return MethodOf<IQZGridScene2>(u"SetQueryData", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZTelePrompter != nullptr, u"pIQZTelePrompter");
    if (m_pIQZTelePrompter) {
      // The old data is destroyed before anything is replaced. If that fails, the call ends with
      // the old prompter and the old query window still paired.
      qz::ChainIfFailed(m_pIQZTelePrompter->Destroy(), m_pIQZTelePrompter, ctx, u"Destroy existing TelePrompter");
    }
    m_pIQZTelePrompter = pIQZTelePrompter;
    m_dtQueryBegin = ftQueryBegin;
    m_dtQueryEnd = ftQueryEnd;
  });
}

// Snaps the query begin to a slot boundary and steps ATimeSlot slots on from there. Boundaries are
// taken m_lAdvanceMinutes early, so a begin shortly before a boundary already counts as the coming
// slot.
HRESULT CoQZGridScene::RequestHeaderTime(int ATimeSlot, FILETIME* ATime) {
  return MethodOf<IQZGridScene>(u"RequestHeaderTime", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, ATime != nullptr, u"ATime");
    // The slot length is a divisor below, so zero must be stopped here.
    qz::CheckPrecondition(ctx, m_lMinutesPerSlot > 0, u"m_lMinutesPerSlot");
    const int64_t s = m_lMinutesPerSlot;
    const int64_t a = m_lAdvanceMinutes;
    const int64_t m = m_dtQueryBegin.GetSystemTime().wMinute;
    // Slots in an hour. For slots longer than 60 minutes this is 0, the loop does not run, and
    // counting starts from the top of the hour.
    const int64_t k = 60 / s;
    int64_t i = 0;
    for (; i < k; ++i) {
      int64_t begin = i * s - a;
      int64_t end = begin + s;
      // The first slot's early part belongs to the previous hour and is cut off. With 30-minute
      // slots and 10 minutes' advance, slot 0 covers minutes 0 to 19 and slot 1 covers 20 to 49.
      if (begin < 0) {
        begin = 0;
        end = s - a;
      } else if (end > 60) {
        end -= 60;
      }
      // Minutes 50 to 59 in that example match no slot, so i ends at k (2), which stands for the
      // top of the next hour.
      if (m >= begin && m < end) break;
    }
    if (k <= 0) i = 0;
    CQZDateTime t = m_dtQueryBegin;
    // With the same settings, a begin of 19:25 gives i = 1 and a shift of 30 - 25 = +5 minutes to
    // 19:30, so ATimeSlot 2 yields 20:30. A begin of 19:55 gives i = 2 and a shift to 20:00.
    t.AddMilliseconds((i * s - m) * 60000 + int64_t{ATimeSlot} * s * 60000);
    // Only the milliseconds are removed; seconds in the query begin carry through to the result.
    t.SubtractMilliseconds(t.GetSystemTime().wMilliseconds);
    *ATime = t.GetValue();
  });
}

// ---- muppets and registration -----------------------------------------------------------------------------------


HRESULT CoQZGridScene::AddMuppet(IQZMuppet* pIQZMuppet) {
  return MethodOf<IQZMuppetStage>(u"AddMuppet", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZMuppet != nullptr, u"pIQZMuppet");
    { std::lock_guard lock(m_csActors); }  // waits for a container change on another thread
    qz::ComPtr<IQZScene> self;
    // Asks the controlling unknown rather than casting this, so that the muppet is given the
    // scene's own IQZScene interface by the normal COM route.
    HRESULT hr = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get own IQZScene interface").Param(u"IID", IID_IQZScene).Throw();
    qz::ComPtr<IQZActor> actor;
    // Both interfaces are obtained before AddActor, so a muppet that is not an actor is refused
    // with the container unchanged.
    hr = pIQZMuppet->QueryInterface(&actor);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get muppets IQZActor interface").Param(u"IID", IID_IQZActor).Throw();
    }
    qz::ChainIfFailed(AddActor(actor), static_cast<IQZActorContainer*>(this), ctx, u"Add muppet actor to self");
    qz::ChainIfFailed(actor->SetParentScene(self), actor, ctx, u"Set muppet actor's parent scene to this scene");
  });
}


// The caller owns the strings placed in *pInfo. The object's version is a fixed text, while the
// file and product versions both come from the module's version numbers.
HRESULT CoQZGridScene::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    std::ostringstream v;
    v << QZ_MODULE_VERSION_MAJOR << '.' << QZ_MODULE_VERSION_MINOR << '.' << QZ_MODULE_VERSION_BUILD << '.'
      << QZ_MODULE_VERSION_REVISION;
    const std::string narrow = v.str();
    // Copying char by char is enough to widen the text, since it holds only digits and dots.
    const std::u16string version(narrow.begin(), narrow.end());
    pInfo->bstrVersion = AllocOrRaise(ctx, u"1.1");
    pInfo->bstrClassName = AllocOrRaise(ctx, u"QZGridScene");
    pInfo->bstrDisplayName = AllocOrRaise(ctx, u"Scene used by Ventry Grid");
    pInfo->bstrDescription = AllocOrRaise(
        ctx, u"Controls queries, creation and placement of actors and moving rendered set changes to the screen.");
    pInfo->eObjectType = OT_Scene_e;
    pInfo->bstrFileVersion = AllocOrRaise(ctx, version);
    pInfo->bstrProductVersion = AllocOrRaise(ctx, version);
  });
}

// ---- resize site: refused ------------------------------------------------------------------------------------------

#define QZ_GRID_RESIZE_REFUSAL(name, ...)                                                      \
  HRESULT CoQZGridScene::name(__VA_ARGS__) {                                                   \
    return Refuse<IQZActorResizeSite>(u"" #name, u"Resize methods not yet implemented");       \
  }
// Each line expands to one method. Joining u"" with the stringized name gives the UTF-16 name the
// frame needs. The arguments are unnamed, so the limit pointers are neither checked nor written.
QZ_GRID_RESIZE_REFUSAL(GetActorLeftResizeLimit, IQZActor*, DWORD, LONG*)
QZ_GRID_RESIZE_REFUSAL(GetActorRightResizeLimit, IQZActor*, DWORD, LONG*)
QZ_GRID_RESIZE_REFUSAL(GetActorTopResizeLimit, IQZActor*, DWORD, LONG*)
QZ_GRID_RESIZE_REFUSAL(GetActorBottomResizeLimit, IQZActor*, DWORD, LONG*)
QZ_GRID_RESIZE_REFUSAL(ResizeActorLeft, IQZActor*, DWORD, LONG)
QZ_GRID_RESIZE_REFUSAL(ResizeActorRight, IQZActor*, DWORD, LONG)
QZ_GRID_RESIZE_REFUSAL(ResizeActorTop, IQZActor*, DWORD, LONG)
QZ_GRID_RESIZE_REFUSAL(ResizeActorBottom, IQZActor*, DWORD, LONG)
#undef QZ_GRID_RESIZE_REFUSAL

// ---- time slots, holds and log text --------------------------------------------------------------------------------

void CoQZGridScene::GetTimeSlotTimes(LONG n, CQZDateTime& begin, CQZDateTime& end) const {
  const int64_t slot = int64_t{m_lMinutesPerSlot} * 60000;
  begin = m_dtQueryBegin;
  begin.AddMilliseconds(int64_t{n} * slot);
  end = begin;
  end.AddMilliseconds(slot);
}

// Counts slots by size, so a negative span also gives a positive or zero count. Slot lengths of
// zero or less return 0, which keeps the division below valid.
LONG CoQZGridScene::CalcSlotSpan(const CQZDateTime& from, const CQZDateTime& to) const {
  if (m_lMinutesPerSlot <= 0) return 0;
  // Integer division drops seconds, so a remainder of less than a minute does not count.
  const int64_t minutes = to.DiffMilliseconds(from) / 60000;
  const int64_t s = minutes < 0 ? -minutes : minutes;
  const int64_t q = s / m_lMinutesPerSlot;
  const int64_t r = s % m_lMinutesPerSlot;
  // With 30-minute slots and a variance of 20, 80 minutes leave a remainder of 20 and give 2,
  // while 81 minutes give 3. A span of -85 minutes gives 2, since a negative span is not rounded
  // up. The r > 0 test keeps exact multiples unrounded even with a negative variance.
  const int64_t span = (r > 0 && r > m_lPostTimeslotVariance && minutes >= 0) ? q + 1 : q;
  return static_cast<LONG>(std::min<int64_t>(span, std::numeric_limits<LONG>::max()));
}

// With a grid start of 19:00 and 30-minute slots, 18:30 gives 1 and 18:29 gives 2. Times after the
// grid's end also give 0 here, so a full test needs CompareWithGridEnd as well.
LONG CoQZGridScene::CompareWithGridStart(const CQZDateTime& t) const {
  if (t >= m_dtQueryBegin) return 0;
  CQZDateTime earlier = m_dtQueryBegin;
  earlier.SubtractMilliseconds(int64_t{m_lMinutesPerSlot} * 60000);
  return t >= earlier ? 1 : 2;
}

// The end itself counts as inside. With a grid end of 20:30 and 30-minute slots, 21:00 gives 1 and
// 21:01 gives 2.
LONG CoQZGridScene::CompareWithGridEnd(const CQZDateTime& t) const {
  if (t <= m_dtQueryEnd) return 0;
  CQZDateTime later = m_dtQueryEnd;
  later.AddMilliseconds(int64_t{m_lMinutesPerSlot} * 60000);
  return t <= later ? 1 : 2;
}

// The order of the tests decides: a hold after the row (1) wins over holding the row alone (2), so
// a message row that also fills the body gives 1.
LONG CoQZGridScene::GetRowScrollAction(LONG lSourceType, LONG lDisplayType, LONG lGenre, LONG lRowHeight) const {
  // Includes the row about to be placed and is summed in 64 bits. With 250 pixels since the last
  // hold, a row of 50 reaches a usable height of 300 and triggers the full-set hold.
  const int64_t reached = int64_t{m_lHeightSinceHold} + lRowHeight;
  if (m_boHoldEachRow) return 1;
  if (m_boHoldSceneChange && m_ulSetNumber == 0 && reached >= m_lUsableBodyHeight) return 1;
  if (m_boHoldFullSet && reached >= m_lUsableBodyHeight) return 1;
  if (m_boHoldMessage && lDisplayType == 2) return 2;
  // Covers every expanded program, so the movie and PPV flags below matter only when this flag is
  // off.
  if (m_boHoldExpandedProgram && lDisplayType == 1) return 2;
  if (m_boHoldExpandedMovie && lDisplayType == 1 && lGenre == 1) return 2;
  if (m_boHoldExpandedPPV && lDisplayType == 1 && lSourceType == ST_PPV_e) return 2;
  return 0;
}

// Unlike GetRowScrollAction, the height test uses only what is already laid out and applies to
// later sets; the first set holds on either flag whatever its height. The unnamed first argument
// has no effect.
bool CoQZGridScene::IsHoldRequired(LONG, LONG lHeaderChanged) const {
  if (m_boHoldEachRow) return true;
  if (m_ulSetNumber == 0 && (m_boHoldSceneChange || m_boHoldFullSet)) return true;
  if (m_ulSetNumber != 0 && m_boHoldFullSet && m_lHeightSinceHold >= m_lUsableBodyHeight) return true;
  return lHeaderChanged == 1 && m_boHoldHeaderChange;
}

// The full-set flag alone is enough here, with no look at height or set number, and the
// hold-each-row flag is not consulted.
bool CoQZGridScene::IsSummaryHoldRequired(LONG lHeaderChanged) const {
  if (m_ulSetNumber == 0 && m_boHoldSceneChange) return true;
  if (m_boHoldFullSet) return true;
  return lHeaderChanged == 1 && m_boHoldHeaderChange;
}

// Compares the full 100-nanosecond values, so times that differ only by a fraction of a second are
// different.
bool CoQZGridScene::IsSameFileTime(const FILETIME* a, const FILETIME* b) { return CompareFileTime(a, b) == 0; }

std::u16string CoQZGridScene::FormatLogMessage(std::u16string_view text) const {
  const std::string id = std::to_string(m_lSceneInstanceID);
  std::u16string out = u"Message: ";
  out += text;
  out += u"\tScene: ";
  out += m_wsName;
  out += u"\tInstanceID: ";
  // The id is decimal digits with perhaps a minus sign, so widening it char by char is exact.
  out += std::u16string(id.begin(), id.end());
  return out;
}
