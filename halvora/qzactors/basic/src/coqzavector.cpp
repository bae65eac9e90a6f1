// The vector actor; see coqzavector.h.
#include "coqzavector.h"

#include "base/asciicase.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>

namespace {

// The position of each word is cast straight to tagQZVectorAlign in SetCostume, so the order here
// has to follow the enum's values. Inserting or moving a word changes what existing costumes mean.
constexpr const char16_t* kAlignWords[] = {u"none",      u"head",      u"center",   u"tail",
                                           u"justifyFL", u"justifyHL", u"justifyZL"};
// Ordered like tagQZVectorOrientation for the same reason. The kWays table in DistributeElements
// is indexed by that enum too, so the two tables have to stay in step.
constexpr const char16_t* kOrientWords[] = {u"left-to-right", u"right-to-left", u"top-to-bottom", u"bottom-to-top"};

// The index of the word among words, or 0 (the first) when it is none of them.
template <size_t N>
int WordIndex(const char16_t* const (&words)[N], std::u16string_view word) {
  for (size_t i = 0; i < N; ++i)
    if (qz::EqualsIgnoringAsciiCase(words[i], word)) return static_cast<int>(i);
  // An unknown word can't be told apart from the first one. A misspelt "vector-align" therefore
  // selects "none", not the "tail" default and not the value held before.
  return 0;
}

// Sums are formed in 64 bits and narrowed here through uint32_t, which wraps instead of running
// into signed overflow: 2147483647 + 1 becomes -2147483648.
LONG To32(int64_t v) { return static_cast<LONG>(static_cast<uint32_t>(v)); }
// Integer halving toward zero.
LONG Half(int64_t v) { return To32(v / 2); }

}  // namespace

// These defaults are repeated as words in EnumAttributes ("tail", "left-to-right", "0"), so a
// change to one needs the same change in the other.
void CoQZAVector::ResetMembers() {
  m_vaAlignment = VA_AlignTail_e;
  m_voOrientation = VO_LeftToRight_e;
  m_lSpacing = 0;
}

HRESULT CoQZAVector::Reset() {
  ResetMembers();
  return S_OK;
}

// ---- lifecycle ---------------------------------------------------------------------------------------------------

HRESULT CoQZAVector::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                            tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Create");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorContainerBase::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys,
                                                   pRect, lSeqOrder, lpwsName),
                      Self(), ctx, u"Call base class Create");
  });
}

HRESULT CoQZAVector::Destroy() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Destroy");
  // Base teardown and the member reset run in separate frames, and the result of neither is read.
  // The method goes on to AS_None_e and returns S_OK whatever the frames report.
  qz::LoggingFrame(ctx, [&] {
    qz::ChainIfFailed(QZActorResizeSiteBase::Destroy(), Self(), ctx, u"Call QZActorResizeSiteBase Destroy");
  });
  qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(Reset(), ctx, u"Reset all member variables"); });
  m_dwStatus = AS_None_e;
  return S_OK;
}

HRESULT CoQZAVector::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    // Build is where alignment and orientation are turned into child positions, so a costume put
    // on after it would change the members without moving any child.
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    qz::ChainIfFailed(QZActorImpl::SetCostume(pIQZCostume), Self(), ctx, u"Call base class SetCostume");
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");

    qz::Bstr word;
    // A costume without the attribute leaves the current value alone; one that has it overwrites
    // the value, even when the word is unknown and falls back to index 0.
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"vector-align", word.GetAddress())))
      m_vaAlignment = static_cast<tagQZVectorAlign>(WordIndex(kAlignWords, word.View()));
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"vector-orient", word.GetAddress())))
      m_voOrientation = static_cast<tagQZVectorOrientation>(WordIndex(kOrientWords, word.View()));
    m_lSpacing = GetCostumeLength(pIQZCostume, u"vector-spacing", m_lSpacing, m_lSpacing);
  });
}

// ---- attributes --------------------------------------------------------------------------------------------------

HRESULT CoQZAVector::GetAttributes(tagQZAVectorStruct* psAttrib) {
  return MethodOf<IQZAVector>(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    // dwValidFields is the caller's request mask and must be set before the call. Fields whose bit
    // is clear are left untouched, and the mask itself isn't changed.
    if (psAttrib->dwValidFields & QZAV_Alignment) psAttrib->vaAlignment = m_vaAlignment;
    if (psAttrib->dwValidFields & QZAV_Orientation) psAttrib->voOrientation = m_voOrientation;
    if (psAttrib->dwValidFields & QZAV_Spacing) psAttrib->lSpacing = m_lSpacing;
  });
}

// Fields are judged one by one, not as a unit. Given an alignment outside the enum and a spacing
// of 4, the spacing is stored, the QZAV_Alignment bit is cleared in the caller's structure, and
// the call then fails. The caller can read from the remaining bits which fields were taken.
HRESULT CoQZAVector::SetAttributes(tagQZAVectorStruct* psAttrib) {
  return MethodOf<IQZAVector>(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    bool refused = false;
    if (psAttrib->dwValidFields & QZAV_Alignment) {
      // Compared as a plain integer because the caller can put any bit pattern into the enum
      // field.
      const int32_t a = psAttrib->vaAlignment;
      if (a >= VA_AlignNone_e && a <= VA_JustifyZL_e) {
        m_vaAlignment = psAttrib->vaAlignment;
      } else {
        psAttrib->dwValidFields &= ~QZAV_Alignment;
        refused = true;
      }
    }
    if (psAttrib->dwValidFields & QZAV_Orientation) {
      const int32_t o = psAttrib->voOrientation;
      if (o >= VO_LeftToRight_e && o <= VO_BottomToTop_e) {
        m_voOrientation = psAttrib->voOrientation;
      } else {
        psAttrib->dwValidFields &= ~QZAV_Orientation;
        refused = true;
      }
    }
    if (psAttrib->dwValidFields & QZAV_Spacing) m_lSpacing = psAttrib->lSpacing;
    // Raised only after all fields have been handled, so one refused field doesn't keep the others
    // from being stored.
    qz::CheckParameter(ctx, !refused, u"psAttrib");
  });
}

// ---- layout --------------------------------------------------------------------------------------------------------

HRESULT CoQZAVector::GetExtentParameters(LONG* lTangentLength, LONG* lNormalMin, LONG* lNormalMax) {
  CQZMethodContext ctx(kClassInfo.clsid, u"GetExtentParameters");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, lTangentLength, u"lTangentLength");
    qz::CheckPointer(ctx, lNormalMin, u"lNormalMin");
    qz::CheckPointer(ctx, lNormalMax, u"lNormalMax");
    *lTangentLength = *lNormalMin = *lNormalMax = 0;
    const bool row = IsRow();
    // Held for the whole walk, including the calls into the children, so that code taking the same
    // lock can't change the set during the iteration. Normalize and GetDisplayExtents take it
    // themselves only after this method has returned.
    std::lock_guard lock(m_csActors);
    for (const auto& [order, child] : m_setActors) {
      RECT r{};
      qz::ChainIfFailed(child->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &r), child, ctx,
                        u"Get element's bounding rectangle");
      // The normal range starts at 0 and only widens, so it always includes the parent's origin.
      // Children spanning 10 to 30 across give min 0 and max 30, not 10 and 30.
      const LONG width = r.right - r.left, height = r.bottom - r.top;
      // Whether spacing goes in front of a child depends on its height, in a row as in a column.
      if (*lTangentLength != 0 && height != 0) *lTangentLength = To32(int64_t{*lTangentLength} + m_lSpacing);
      *lTangentLength = To32(int64_t{*lTangentLength} + (row ? width : height));
      *lNormalMin = std::min(*lNormalMin, row ? r.top : r.left);
      *lNormalMax = std::max(*lNormalMax, row ? r.bottom : r.right);
    }
  });
}

// Shared body of GetSumWidth and GetSumHeight; the method name is passed in so that the context
// carries the name of the wrapper that was called. The total is written to the caller only once
// every child has answered.
HRESULT CoQZAVector::GetSum(LPCWSTR method, bool widths, LONG* sum, LONG spacing) {
  CQZMethodContext ctx(kClassInfo.clsid, method);
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, sum, u"sum");
    LONG total = 0;
    std::lock_guard lock(m_csActors);
    for (const auto& [order, child] : m_setActors) {
      LONG size = 0;
      if (widths) {
        qz::ChainIfFailed(child->GetBoundsWidth(RT_Bounding_e, &size), child, ctx, u"Get width of element");
      } else {
        qz::ChainIfFailed(child->GetBoundsHeight(RT_Bounding_e, &size), child, ctx, u"Get height of element");
      }
      // Spacing goes between children that take up room, not around empty ones. Sizes 40, 0 and 30
      // with spacing 5 run 40, 40, 75.
      if (total != 0 && size != 0) total = To32(int64_t{total} + spacing);
      total = To32(int64_t{total} + size);
    }
    *sum = total;
  });
}

HRESULT CoQZAVector::GetSumHeight(LONG* sum, LONG spacing) { return GetSum(u"GetSumHeight", false, sum, spacing); }
HRESULT CoQZAVector::GetSumWidth(LONG* sum, LONG spacing) { return GetSum(u"GetSumWidth", true, sum, spacing); }

// Walks the children in set order and puts each at a running cursor. Running right to left from
// 100 with sizes 30 and 20 and a step of 5, the first lands at 100 and the second at 65.
HRESULT CoQZAVector::DistributeElements(LONG start, LONG stepSpacing) {
  CQZMethodContext ctx(kClassInfo.clsid, u"DistributeElements");
  return qz::FunctionFrame(ctx, [&] {
    struct Way {
      DWORD corner;
      bool horizontal;
      int direction;
    };
    // One row per orientation value: the corner code used to address a child, the axis the cursor
    // moves on, and the sign of its steps.
    static constexpr Way kWays[4] = {{0x00, true, 1}, {0x02, true, -1}, {0x00, false, 1}, {0x30, false, -1}};
    const Way way = kWays[m_voOrientation & 3];
    int64_t cursor = start;
    std::lock_guard lock(m_csActors);
    for (const auto& [order, child] : m_setActors) {
      // The position is read and written back with the same corner code, and only the coordinate
      // along the vector is replaced. The child's place across the vector is therefore kept.
      POINT at{};
      qz::ChainIfFailed(child->GetBoundsPosition(RT_Bounding_e, CS_ParentRelative_e, way.corner, &at), child, ctx,
                        u"Get position of element");
      LONG size = 0;
      if (way.horizontal) {
        qz::ChainIfFailed(child->GetBoundsWidth(RT_Bounding_e, &size), child, ctx, u"Get width of element");
        at.x = To32(cursor);
      } else {
        qz::ChainIfFailed(child->GetBoundsHeight(RT_Bounding_e, &size), child, ctx, u"Get height of element");
        at.y = To32(cursor);
      }
      qz::ChainIfFailed(child->SetBoundsPosition(RT_Bounding_e, CS_ParentRelative_e, way.corner, at), child, ctx,
                        u"Set new position of element");
      // Kept in 64 bits and narrowed only when a position is written, so the running sum itself
      // doesn't wrap.
      cursor += way.direction * (int64_t{size} + stepSpacing);
    }
  });
}

// Fits the padding rectangle to the children across the vector and shifts them so that none starts
// before 0. In a row whose children span -5 to 20, the height becomes 25 and each child moves down
// by 5. As min is at most 0, children that already start at or beyond the origin aren't pulled
// back.
HRESULT CoQZAVector::Normalize() {
  return MethodOf<IQZAVector>(u"Normalize", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    LONG length = 0, min = 0, max = 0;
    qz::ChainIfFailed(GetExtentParameters(&length, &min, &max), ctx, u"");
    const LONG extent = To32(int64_t{max} - min);
    LONG dx = 0, dy = 0;
    if (IsRow()) {
      qz::ChainIfFailed(SetBoundsHeight(RT_Padding_e, extent), Self(), ctx, u"");
      dy = To32(-int64_t{min});
    } else {
      qz::ChainIfFailed(SetBoundsWidth(RT_Padding_e, extent), Self(), ctx, u"");
      dx = To32(-int64_t{min});
    }
    std::lock_guard lock(m_csActors);
    for (const auto& [order, child] : m_setActors)
      qz::ChainIfFailed(child->OffsetBoundsRect(dx, dy), child, ctx, u"");
  });
}

HRESULT CoQZAVector::GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) {
  return Method(u"GetDisplayExtents", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pdeExtents, u"pdeExtents");
    LONG length = 0, min = 0, max = 0;
    qz::ChainIfFailed(GetExtentParameters(&length, &min, &max), ctx, u"");
    LONG count = 0;
    {
      std::lock_guard lock(m_csActors);
      count = static_cast<LONG>(m_setActors.size());
    }
    // Length and across are mapped to width and height by orientation. The segment count follows
    // the same rule: the number of children along the vector, 1 across it. An empty row reports a
    // width of 0 and 0 segments.
    const LONG across = To32(int64_t{max} - min);
    if (IsRow()) {
      pdeExtents->lContentWidth = length;
      pdeExtents->lContentHeight = across;
      pdeExtents->lContentWidthSegments = count;
      pdeExtents->lContentHeightSegments = 1;
    } else {
      pdeExtents->lContentWidth = across;
      pdeExtents->lContentHeight = length;
      pdeExtents->lContentWidthSegments = 1;
      pdeExtents->lContentHeightSegments = count;
    }
    qz::ChainIfFailed(QZActorImpl::GetDisplayExtents(pIQZGraphic, ftPlayTime, pdeExtents), Self(), ctx,
                      u"Call base GetDisplayExtents");
  });
}

HRESULT CoQZAVector::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    // An exact match, not a lower bound, so a second Build is refused once the status has moved to
    // AS_Built_e.
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    // Runs before anything is measured, so the layout below works from the bounds as the base
    // build leaves them.
    qz::ChainIfFailed(QZActorContainerBase::Build(pIQZGraphic, ftPlayTime), Self(), ctx, u"Call base class Build");

    tagQZDisplayExtents extents{};
    qz::ChainIfFailed(Self()->GetDisplayExtents(pIQZGraphic, ftPlayTime, &extents), Self(), ctx,
                      u"Get initial display extents");
    const bool row = IsRow();
    const int64_t cw = extents.lContentWidth, ch = extents.lContentHeight;
    RECT padding{};
    qz::ChainIfFailed(GetBoundsRect(RT_Padding_e, CS_SelfRelative_e, &padding), Self(), ctx, u"Get bounding rectangle");
    const int64_t w = int64_t{padding.right} - padding.left, h = int64_t{padding.bottom} - padding.top;
    LONG n = 0;
    qz::ChainIfFailed(GetActorCount(&n), ctx, u"Get Actor count");

    const int64_t length = row ? w : h;  // along the vector
    const int64_t content = row ? cw : ch;
    const bool forward = m_voOrientation == VO_LeftToRight_e || m_voOrientation == VO_TopToBottom_e;
    int64_t gap = 0;
    if (m_vaAlignment >= VA_JustifyFL_e && m_vaAlignment <= VA_JustifyZL_e) {
      // Summed with spacing 0, because justified modes work out their own gap and ignore
      // m_lSpacing. The content extent used by the other alignments does include the spacing.
      LONG sum = 0;
      if (row) {
        qz::ChainIfFailed(GetSumWidth(&sum, 0), ctx, u"Get sum width of elements.");
      } else {
        qz::ChainIfFailed(GetSumHeight(&sum, 0), ctx, u"Get sum height of elements.");
      }
      // With length 100 and three children of 20, 40 is free. FL divides by 4: gap 10, children at
      // 10, 40, 70. HL divides by 3: gap 13, starting at half of it, so 6, 39, 72. ZL divides by
      // 2: gap 20, children at 0, 40, 80. If the children exceed the length, the gap turns
      // negative and they overlap.
      const int64_t free = length - sum;
      if (m_vaAlignment == VA_JustifyFL_e) gap = free / (int64_t{n} + 1);
      if (m_vaAlignment == VA_JustifyHL_e) gap = n > 0 ? free / n : 0;
      // The guard covers an empty vector and a single child, where there is no space between
      // children to divide by.
      if (m_vaAlignment == VA_JustifyZL_e) gap = n - 1 > 0 ? free / (int64_t{n} - 1) : 0;
    }
    int64_t start = 0, step = m_lSpacing;
    // The start is where the cursor begins, so reversed orientations count down from the far side.
    // With length 100 and content 75, head starts at 25 forward or 75 reversed, and center at 12
    // or 87; the reversed center run ends at 12 as well.
    switch (m_vaAlignment) {
      case VA_AlignTail_e:
        start = forward ? 0 : length;
        break;
      case VA_AlignHead_e:
        start = forward ? length - content : content;
        break;
      case VA_AlignCenter_e:
        start = forward ? Half(length - content) : Half(length + content);
        break;
      case VA_JustifyFL_e:
        start = forward ? gap : length - gap;
        step = gap;
        break;
      case VA_JustifyHL_e:
        start = forward ? Half(gap) : length - Half(gap);
        step = gap;
        break;
      case VA_JustifyZL_e:
        start = forward ? 0 : length;
        step = gap;
        break;
      // Without an alignment the children keep the positions they have, but the actor still counts
      // as built.
      default:
        m_dwStatus = AS_Built_e;
        return;
    }
    qz::ChainIfFailed(DistributeElements(To32(start), To32(step)), ctx, u"Align elements");
    // Set last, so a failure in an earlier step doesn't mark the actor as built here.
    m_dwStatus = AS_Built_e;
  });
}

// ---- registration and cloning --------------------------------------------------------------------------------------

HRESULT CoQZAVector::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo, {u"QZAVector", u"Vector Actor",
                                u"Basic vector element. Handles alignment of other Actor's.", OT_Actor_e});
  });
}

HRESULT CoQZAVector::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    m_attributes.AddAttribute(u"vector-align", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"tail");
    // The valid words come from the same tables SetCostume parses with, so a word added there is
    // listed here without further change.
    for (const char16_t* w : kAlignWords) m_attributes.AddValidValue(w);
    m_attributes.AddAttribute(u"vector-orient", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"left-to-right");
    for (const char16_t* w : kOrientWords) m_attributes.AddValidValue(w);
    m_attributes.AddAttribute(u"vector-spacing", AT_Integer_e);
    m_attributes.SetDefaultValue(u"0");
    m_attributes.AddValidValue(u"-10");
    m_attributes.AddValidValue(u"200");
    AddFailModeAttribute(m_attributes);
    m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}

HRESULT CoQZAVector::Clone(REFIID riid, void** ppInterface) {
  return MethodOf<IQZCloneableObject>(u"Clone", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, u"Actor not Created");
    qz::ChainIfFailed(QZCloneableObjectImpl<CoQZAVector>::Clone(riid, ppInterface), ctx, u"Call base class Clone");
  });
}

// Base members and fail mode are copied first, then the vector's own three settings. A new setting
// needs a line here as well as in ResetMembers, or clones would silently fall back to its default.
HRESULT CoQZAVector::InitClone(CoQZAVector* pOriginal) {
  CQZMethodContext ctx(kClassInfo.clsid, u"InitClone");
  return InitCloneFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    qz::ChainIfFailed(QZActorContainerBase::InitClone(pOriginal), ctx, u"Initialize base class members");
    qz::ChainIfFailed(QZFailModeImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    m_voOrientation = pOriginal->m_voOrientation;
    m_vaAlignment = pOriginal->m_vaAlignment;
    m_lSpacing = pOriginal->m_lSpacing;
  });
}
