// CoQZGridScene: a listing row (a left-to-right vector with its channel box) and its program cells, one per
// program, as wide as the slots the program covers. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "actorframework/qzlanguage.h"

#include <string>

namespace {

// Text numbers for QZLanguage::GetTranslation, shown in a slot without a program; the second is
// for shared channels.
constexpr UINT kTextEmptySlot = 13;
constexpr UINT kTextEmptySharedSlot = 14;

// Throws instead of returning null, so callers can use the result without a test. The object
// passed in must not be null.
qz::ComPtr<IQZActor> ActorOf(const CQZMethodContext& ctx, IUnknown* object) {
  qz::ComPtr<IQZActor> actor;
  const HRESULT queried = object->QueryInterface(&actor);
  if (FAILED(queried)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZActor interface of CompoundText")
        .Param(u"IID", IID_IQZActor)
        .Throw();
  }
  return actor;
}

}  // namespace

// Names the bitmap by slots and text lines: a span of 2 with one text line gives 2x1, and a span
// of 5 with two lines gives 3x2. Any line count other than 1 is treated as two.
std::u16string CoQZGridScene::ProgramBitmapSuffix(LONG lSpan) const {
  // Bitmaps exist for one to three slots; a wider cell uses the three-slot one.
  const LONG span = lSpan < 1 ? 1 : lSpan > 3 ? 3 : lSpan;
  // The clamp above keeps the span to one digit, which this character arithmetic relies on.
  std::u16string suffix(1, static_cast<char16_t>(u'0' + span));
  suffix += m_lTextLines == 1 ? u"x1" : u"x2";
  return suffix;
}

// Creates the row, adds it to the set and puts the channel box in as its first cell. If a step
// after the creation fails, the out pointers stay set, and the caller uses them to remove and
// destroy the half-built row.
HRESULT CoQZGridScene::InitializeRowActor(IQZGridScene* pIQZThisScene, LONG lTelePrompterRow, IQZActor* pIQZSetActor,
                                          IQZActorContainer* pIQZSetContainer, IQZActor** ppIQZRowActor,
                                          IQZActorContainer** ppIQZRowContainer, RECT* pRowRect, LONG lSeqOrder,
                                          LONG lDisplayType) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"InitializeRowActor");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZThisScene != nullptr, u"pIQZThisScene");
    qz::CheckParameter(ctx, pIQZSetActor != nullptr, u"pIQZSetActor");
    qz::CheckParameter(ctx, pIQZSetContainer != nullptr, u"pIQZSetContainer");
    qz::CheckParameter(ctx, ppIQZRowActor != nullptr, u"ppIQZRowActor");
    qz::CheckParameter(ctx, ppIQZRowContainer != nullptr, u"ppIQZRowContainer");
    qz::CheckPrecondition(ctx, lTelePrompterRow >= 0, u"lTelePrompterRow");
    *ppIQZRowActor = nullptr;
    *ppIQZRowContainer = nullptr;
    // Works on a copy, so the caller's rectangle is not changed; without one the row starts as an
    // empty rectangle at the origin.
    RECT row = pRowRect ? *pRowRect : RECT{0, 0, 0, 0};
    qz::ChainIfFailed(CreateContainerSet(pIQZThisScene, ppIQZRowActor, ppIQZRowContainer, pIQZSetActor, &row,
                                         u"Row Vector", VO_LeftToRight_e, VA_AlignNone_e, lSeqOrder),
                      ctx, u"CreateContainerSet");
    qz::ChainIfFailed(pIQZSetContainer->AddActor(*ppIQZRowActor), pIQZSetContainer, ctx,
                      u"Add Row Actor to Set Container");
    if (lDisplayType == 2) return;  // a message channel has no channel box

    // Measured from the row's own corner, hence the left and top of 0 and only the height taken
    // from the row.
    RECT box{0, 0, m_lChannelBoxWidth, row.bottom - row.top};
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(TT_ChannelBox_e, 0, ST_Normal_e, u"TT_ChannelBox_e", &templ), ctx,
                      u"Finding correct template");
    LONG fixed = 0;
    qz::ChainIfFailed(templ->GetFixedBitmapOption(&fixed), templ, ctx, FormatLogMessage(u"Setting fixed bitmap"));
    // The bitmap is chosen on the template, so this must come before the actor is created from it.
    if (fixed == 1) {
      qz::Bstr file;
      qz::ChainIfFailed(templ->SetProperBitmap(const_cast<LPWSTR>(u"fixed"), &file), templ, ctx,
                        u"Setting fixed bitmap");
    }
    qz::ComPtr<IQZACompoundText> text;
    qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(pIQZThisScene, &text, *ppIQZRowActor, &box, 0,
                                                          u"Channel Box", templ, true, lTelePrompterRow, 1),
                      ctx, u"Create channel box actor for row");
    qz::ComPtr<IQZActor> actor = ActorOf(ctx, text);
    qz::ChainIfFailed((*ppIQZRowContainer)->AddActor(actor), *ppIQZRowContainer, ctx, u"Adding text");
  });
}

// Walks the time slots from left to right and adds one cell per program, or one per empty slot.
// Each cell starts where the last one ended, so the cells join without gaps.
HRESULT CoQZGridScene::BuildPrograms(IQZSource* pIQZSource, IQZGridScene* pIQZParentScene, IQZActor* pIQZRowActor,
                                     IQZActorContainer* pIQZRowContainer, LONG lRowHeight) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BuildPrograms");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZSource != nullptr, u"pIQZSource");
    qz::CheckParameter(ctx, pIQZRowActor != nullptr, u"pIQZRowActor");
    qz::CheckParameter(ctx, pIQZRowContainer != nullptr, u"pIQZRowContainer");
    qz::CheckParameter(ctx, pIQZParentScene != nullptr, u"pIQZParentScene");
    // Starts out as the channel box's rectangle: its right edge becomes the left edge of the first
    // program cell.
    RECT cell{0, 0, m_lChannelBoxWidth, lRowHeight};
    qz::ChainIfFailed(pIQZSource->ResetProgramIterator(), pIQZSource, ctx,
                      u"Building programs calling ResetProgramIterator");
    LONG sequence = 0;
    for (LONG i = 0; i < m_lNumberTimeslots; ++i) {
      std::u16string cell_text;
      CQZDateTime slot_begin, slot_end;
      GetTimeSlotTimes(i, slot_begin, slot_end);
      tagQZSourceProgramData data{};
      const HRESULT best = pIQZSource->GetBestProgramData(slot_begin.GetValue(), slot_end.GetValue(),
                                                          m_dtBuildTime.GetValue(), &data);
      qz::ChainIfFailed(best, pIQZSource, ctx, u"Requesting Best Program from source");
      CQZDateTime program_begin = slot_begin, program_end = slot_end;
      LONG advance = 0;
      // S_FALSE means that the source has nothing for this slot. The cell then keeps the slot's
      // own times, covers one slot and shows a translated text.
      if (best == S_FALSE) {
        LONG shared = 0;
        qz::ChainIfFailed(pIQZSource->IsSharedChannel(&shared), pIQZSource, ctx, u"Requesting shared channel status.");
        cell_text = QZLanguage::GetTranslation(shared == 1 ? kTextEmptySharedSlot : kTextEmptySlot);
        data = tagQZSourceProgramData{};
        // The row of -1 marks the cell as having no program; the override lookup and the choice of
        // actor below both test for it.
        data.lTelePrompterRow = -1;
      } else {
        program_begin = CQZDateTime(data.ftProgramBegin);
        program_end = CQZDateTime(data.ftProgramEnd);
        // Counts the slots the program covers beyond its first, so 0 means it ends within this
        // slot.
        advance = CalcSlotSpan(slot_end, program_end);
      }
      LONG span = advance + 1;
      // Cuts the cell off at the grid's edge: in slot 3 of 4 (counted from 0) a span of 3 becomes
      // 1. The sum is taken in 64 bits so that a very large span cannot overflow. The test needs i
      // before it is advanced.
      if (static_cast<int64_t>(i) + span > m_lNumberTimeslots) span = m_lNumberTimeslots - i;
      // Skips the slots the cell already covers: from slot 1 with an advance of 1, i becomes 2 and
      // the loop goes on at 3.
      i += advance;
      cell.left = cell.right;
      // With a channel box of 120 and slots of 150, a first cell of one slot runs from 120 to 270
      // and a following one of two slots from 270 to 570.
      cell.right = cell.left + m_lGridBoxWidth * span;
      const LONG start_code = CompareWithGridStart(program_begin);
      const LONG end_code = CompareWithGridEnd(program_end);

      tagQZSourceType source_type = ST_Normal_e;
      qz::ChainIfFailed(pIQZSource->GetSourceType(&source_type), pIQZSource, ctx, u"Getting source type.");
      qz::ComPtr<IQZATemplate2> templ;
      // An empty slot asks with genre 0, since its data was cleared above.
      qz::ChainIfFailed(FindCorrectTemplate(TT_GridProgram_e, data.lGenre, source_type, u"TT_GridProgram_e", &templ),
                        ctx, u"Finding template actor.");
      LONG fixed = 0;
      qz::ChainIfFailed(templ->GetFixedBitmapOption(&fixed), templ, ctx, FormatLogMessage(u"Setting fixed bitmap"));
      {
        qz::Bstr override_name;
        if (!m_pIQZTelePrompter || data.lTelePrompterRow < 0 ||
            FAILED(m_pIQZTelePrompter->GetBSTRValue(u"file_override", data.lTelePrompterRow, &override_name))) {
          qz::DiscardErrorInfo();
          override_name = qz::Bstr();
        }
        std::u16string name = override_name ? override_name.ToU16() : std::u16string();
        if (!name.empty() && !IsPlainFileName(name)) name.clear();  // reported when the cell reads it again
        // Called for each cell, also without a name, because cells can share a template and an
        // earlier program's override would otherwise remain on it.
        qz::ChainIfFailed(templ->SetFileOverride(name.empty() ? nullptr : name.data()), templ, ctx,
                          FormatLogMessage(u"SetFileOverride"));
      }
      if (fixed == 1) {
        // Uses the span after the cut at the grid's edge, so the bitmap matches the width that is
        // drawn.
        std::u16string suffix = ProgramBitmapSuffix(span);
        qz::Bstr file;
        qz::ChainIfFailed(templ->SetProperBitmap(suffix.data(), &file), templ, ctx, u"Setting fixed bitmap");
      }
      // The creating calls get a pointer to this copy, so that cell keeps the edges the next cell
      // is placed from.
      RECT rect = cell;
      // A program that has codes of 0 at both ends and a row to read from becomes a compound text.
      if (start_code == 0 && end_code == 0 && data.lTelePrompterRow >= 0) {
        qz::ComPtr<IQZACompoundText> text;
        qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(pIQZParentScene, &text, pIQZRowActor, &rect, sequence,
                                                              u"Program Actor", templ, true, data.lTelePrompterRow, 1),
                          ctx, u"Create CompoundText Actor From Template");
        qz::ComPtr<IQZActor> actor = ActorOf(ctx, text);
        qz::ChainIfFailed(pIQZRowContainer->AddActor(actor), pIQZRowContainer, ctx,
                          u"Add CompoundText to Row Container");
        ++sequence;
      } else if (start_code == 0 && end_code == 0) {
        // An empty slot has no row to read from, so it gets a simple text actor with the
        // translated text.
        qz::ComPtr<IQZActor> actor;
        qz::ChainIfFailed(CreateActorFromTemplate(CLSID_QZAText, pIQZParentScene, &actor, pIQZRowActor,
                                                  cell_text.c_str(), &rect, sequence, u"Actor from template", templ,
                                                  true),
                          ctx, u"Creating actor from template.");
        qz::ChainIfFailed(pIQZRowContainer->AddActor(actor), pIQZRowContainer, ctx, u"Add simple actor to Row Container");
        ++sequence;
      } else {
        // A code other than 0 at either end of the grid leads here; the container is given both
        // codes along with the template.
        qz::ComPtr<IQZActor> container;
        qz::ChainIfFailed(CreateActorContainerFromTemplate(pIQZParentScene, &container, pIQZRowActor, &rect,
                                                           start_code, end_code, templ, 0, data.lTelePrompterRow),
                          ctx, u"Create Program Container From Template");
        qz::ChainIfFailed(pIQZRowContainer->AddActor(container), pIQZRowContainer, ctx, u"Add program to Row Container");
      }
    }
  });
}
