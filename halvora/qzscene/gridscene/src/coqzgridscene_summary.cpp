// CoQZGridScene: summary and banner sets: a header over one cell (summary) or one copy of the body actors
// (banner) per program of the channels, a new set where the header no longer fits the program, and header and
// footer texts; cut into strips when scrolling, laid out as pages when paging. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "base/lasterror.h"
#include "base/rect.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"

#include <memory>
#include <mutex>

// What a summary or banner call holds besides the set it fills; the failure path lets go of it.
struct CoQZGridScene::SummaryBuild {
  // Borrowed from the caller for the length of the call, like header_fields below; neither is
  // released here.
  IQZGraphic* graphic = nullptr;
  qz::ComPtr<IQZGridScene> self;
  qz::ComPtr<IQZScene> scene;   // paging: the scene the header actors are built for
  bool banner = false;          // a banner (one set a program) rather than a summary
  // Holds the header values of the current set: LoadHeaderInfo fills it and HeaderInfoChanged
  // compares later rows with it.
  std::vector<QZHeaderFieldInfo>* header_fields = nullptr;
  // The open set with its container, strips and running heights.
  QZSetFill fill;
  qz::ComPtr<IQZActor> header;  // paging: the page's header actor
  qz::ComPtr<IQZActor> cell;    // the cell, text or banner row not placed yet
  bool source_dropped = false;  // the source that failed the call is already gone
};

// Starts from false and goes back to false after a failed lookup, whatever the call had written by
// then. A caller therefore cannot tell a missing template from a failed lookup.
bool CoQZGridScene::HasTemplate(tagQZATemplateType eType) {
  bool available = false;
  if (FAILED(SetFlagIfTemplateAvailable(&available, eType))) {
    qz::DiscardErrorInfo();  // a failed lookup counts as a missing template
    available = false;
  }
  return available;
}

// Makes one horizontal row out of copies of the body actors, filled from row lRow of the listing.
// The originals in m_vecBodyActors only serve as patterns. The height returned is that of the area
// the copies cover together; it is 0 when no copy was added.
HRESULT CoQZGridScene::MakeBannerRow(const CQZMethodContext& ctx, IQZGraphic* pIQZGraphic,
                                     IQZGridScene* pIQZThisScene, LONG lRow, LONG lSeqOrder, bool fPaging,
                                     bool fMoveUp, IQZActor** ppRow, LONG* plHeight) {
  *ppRow = nullptr;
  *plHeight = 0;
  qz::CheckPointer(ctx, m_pIQZTelePrompter.Get(), u"m_pIQZTelePrompter");
  LONG row_count = 0;
  qz::ChainIfFailed(m_pIQZTelePrompter->GetRowCount(&row_count), m_pIQZTelePrompter, ctx, u"GetRowCount");
  qz::ComPtr<IQZActor> row;
  qz::ComPtr<IQZActorContainer> row_container;
  // The row starts without height and without a parent. The caller sets both once it knows which
  // set the row goes into.
  RECT rect{0, 0, m_lActWidth, 0};
  qz::ChainIfFailed(CreateContainerSet(pIQZThisScene, &row, &row_container, nullptr, &rect, nullptr,
                                       VO_LeftToRight_e, VA_AlignNone_e, lSeqOrder),
                    ctx, u"Create a row vector");
  RECT header{}, body{};
  qz::ChainIfFailed(pIQZThisScene->GetRects(CS_SelfRelative_e, &header, &body), pIQZThisScene, ctx,
                    u"Get our header and body rectangles.");
  RECT united{0, 0, 0, 0};
  try {
    // Actors that cannot be cloned are left out of the banner without an error.
    for (const auto& actor : m_vecBodyActors) {
      qz::ComPtr<IQZCloneableObject> cloneable;
      if (FAILED(actor->QueryInterface(&cloneable)) || !cloneable) {
        qz::DiscardErrorInfo();
        continue;
      }
      qz::ComPtr<IQZActor> copy;
      qz::ChainIfFailed(cloneable->Clone(QZ_IID_PPV_ARGS(&copy)), actor, ctx,
                        u"Clone actor for insertion into set");
      try {
        // Moves the copy up by the height of the header: with a header from 0 to 60 the offset is
        // -60. Pages always need this because their header is an actor of its own; a scrolling
        // build asks for it when its set already has rows.
        if (fPaging || fMoveUp) {
          qz::ChainIfFailed(copy->OffsetBoundsRect(0, header.top - header.bottom), copy, ctx, u"Offset actor");
        }
        // The parent is set before the content is filled and built, while the copy joins the
        // container only after a successful build.
        qz::ChainIfFailed(copy->SetParentActor(row), copy, ctx, u"Set the cloned actor's parent.");
        qz::ChainIfFailed(copy->InitContent(m_pIQZTelePrompter, lRow, row_count, m_dtBuildTime.GetValue()), copy, ctx,
                          u"Initialize the cloned actor's content.");
        const HRESULT built = copy->Build(pIQZGraphic, m_dtBuildTime.GetValue());
        if (FAILED(built)) {
          // Throwing is the default, so an actor without IQZFailMode, or one whose mode cannot be
          // read, fails the whole row.
          tagQZFailMode mode = FM_Throw_e;
          qz::ComPtr<IQZFailMode> fail_mode;
          bool known = false;
          {
            CQZErrorInfoKeeper keep;  // the build's own error info stays for the chain below
            known = SUCCEEDED(copy->QueryInterface(&fail_mode)) &&
                    fail_mode && SUCCEEDED(fail_mode->GetFailMode(&mode));
          }
          // Three modes let the row go on without this copy. Log writes the failure down, Ignore
          // and Alt discard it, and any other mode raises it.
          if (!known || (mode != FM_Ignore_e && mode != FM_Alt_e && mode != FM_Log_e)) {
            qz::ChainIfFailed(built, copy, ctx, u"Build the cloned actor");
          }
          if (mode == FM_Log_e) {
            qz::LogIfFailed(built, copy, ctx, u"Build the cloned actor");
          } else {
            qz::DiscardErrorInfo();
          }
          qz::LogIfFailed(copy->Destroy(), copy, ctx, u"Destroy the cloned actor");
          continue;
        }
        qz::ChainIfFailed(row_container->AddActor(copy), row_container, ctx,
                          u"Add the cloned actor to the row container.");
      } catch (...) {
        // The copy was not taken into the row yet, so destroying the row would not reach it. The
        // error goes on to the outer handler, which removes the row.
        CQZErrorInfoKeeper keep;  // a copy that is not part of the row goes
        qz::LogIfFailed(copy->Destroy(), copy, ctx, u"Destroy the cloned actor");
        throw;
      }
      // From here on the copy is part of the row. A failure is left to the outer handler, which
      // destroys only the row.
      RECT bounds{};
      qz::ChainIfFailed(copy->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &bounds), copy, ctx,
                        u"Get bounding rect of element");
      // A copy keeps source and target of UnionRect apart. The call ignores empty rectangles, so
      // the zero start value does not count: copies from 0 to 40 and from 10 to 60 give a height
      // of 60.
      const RECT so_far = united;
      if (!UnionRect(&united, &so_far, &bounds)) {
        // An empty union is no failure: only a call that set an error is reported.
        if (GetLastError() != ERROR_SUCCESS)
          qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"UnionRect call failed").Throw();
      }
    }
  } catch (...) {
    // Keeps the error being raised from being replaced by one from Destroy.
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed(row->Destroy(), row, ctx, u"Destroy the row vector");
    throw;
  }
  *plHeight = united.bottom - united.top;
  *ppRow = row.Detach();
  return S_OK;
}

// Fills scrolling sets with one program from each remaining source and files every finished set
// through CompleteSetBuild. The call ends when the sources are used up or the header no longer
// fits the next program; in that case m_itCurrentSource stays on the source concerned and the next
// call carries on there.
HRESULT CoQZGridScene::BuildSummaryScrolling(LPCWSTR method, bool fBanner, IQZGraphic* pIQZGraphic,
                                             std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRoom) {
  CQZMethodContext ctx(CLSID_QZGridScene, method);
  qz::ObjectLockGuard scene_lock(this);
  SummaryBuild build;
  build.graphic = pIQZGraphic;
  build.banner = fBanner;
  build.header_fields = pHeaderFields;
  QZSetFill& fill = build.fill;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    build.self = SelfForBuild(ctx);
    // Tells the source whether showings beyond the lookahead are wanted; it is passed as 1 or 0.
    const LONG additional = m_lAdditionalShowings > m_lLookahead ? 1 : 0;
    const LONG row = OpenSummaryScrollingSet(ctx, build, lRoom);
    bool header_changed = false;
    LONG last_row = row;
    LONG sequence = 0;
    while (m_itCurrentSource < m_vecSources.size()) {
      IQZSource* source = m_vecSources[m_itCurrentSource].Get();
      tagQZSourceProgramData data{};
      LONG folded = 0;
      const HRESULT next = source->GetNextProgramData(&data, additional, &folded);
      qz::ChainIfFailed(next, source, ctx, u"Get next program data");
      // A source without a further program is dropped and the loop tests m_itCurrentSource again,
      // without stepping on itself.
      if (next == S_FALSE || data.lTelePrompterRow < 0) {
        DropCurrentSource(ctx, false);
        continue;
      }
      last_row = data.lTelePrompterRow;
      if (m_boCheckHeaderInfo) {
        const HRESULT changed = HeaderInfoChanged(pHeaderFields, data.lTelePrompterRow);
        qz::ChainIfFailed(changed, ctx, FormatLogMessage(u"Testing header info change."));
        // S_OK means the header differs; other success codes mean it still fits.
        if (changed == S_OK) {
          if (fill.top > 0) CompleteSummaryScrollingSet(ctx, build);
          fill.remaining = fill.new_set_height;
          fill.top = 0;
          fill.rows = 0;
          // The program and its folded showings are read again by the next call, under a new header.
          for (LONG i = 0; i <= folded; ++i) {
            // With folded at 2 this runs three times, once for the program itself and once for
            // each of its two folded showings.
            qz::ChainIfFailed(source->DecrementProgramIterator(), source, ctx,
                              u"Decrementing program iterator in source.");
          }
          header_changed = true;
          break;
        }
      }
      PlaceSummaryScrollingProgram(ctx, build, source, data, folded, &sequence);
      ++m_itCurrentSource;
    }
    // After a header change the listing goes on in the next call, so the footer waits until the
    // sources are really used up.
    if (!header_changed && HasTemplate(TT_FooterText_e)) {
      LONG height = 0;
      const HRESULT added =
          HandleHeaderFooterText(pIQZGraphic, build.self, last_row, TT_FooterText_e, nullptr, &fill, &height);
      qz::ChainIfFailed(FAILED(added) ? added : S_OK, ctx, FormatLogMessage(u"Adding footer text."));
    }
    if (fill.top > 0) {
      if (!fill.set_actor) StartSummaryScrollingSet(ctx, build);
      CompleteSummaryScrollingSet(ctx, build);
    }
    if (fill.set_actor) {
      // An empty set started after the last one was completed shows nothing: it goes.
      qz::ComPtr<IQZActor> empty = std::move(fill.set_actor);
      fill.set_container = nullptr;
      qz::LogIfFailed(empty->Destroy(), empty, ctx, u"Destroy empty set");
    }
  });
  // addressof is needed because & on a ComPtr yields the slot for an out parameter, as the calls
  // to BuildHeaderActor show, and not the address of the smart pointer itself.
  if (FAILED(hr)) return SummaryCleanUp(ctx, hr, build.source_dropped, std::addressof(build.header), std::addressof(build.cell), &fill);
  return hr;
}

// Prepares the first set of a call: the vector, the header row with its strip, the header values
// to compare with and, before the very first set, the header text. Returns the listing row the
// header was made from, which also serves the footer if no program is read.
LONG CoQZGridScene::OpenSummaryScrollingSet(const CQZMethodContext& ctx, SummaryBuild& build, LONG lRoom) {
  QZSetFill& fill = build.fill;
  qz::CheckPrecondition(ctx, m_itCurrentSource < m_vecSources.size(), u"m_itCurrentSource");
  IQZSource* first = m_vecSources[m_itCurrentSource].Get();
  LONG count = 0;
  qz::ChainIfFailed(first->GetProgramCount(&count), first, ctx, u"GetProgramCount");
  // Keeps the full room for sets started later in the same call. These have no header row, so they
  // do not lose its height.
  fill.new_set_height = lRoom;
  fill.remaining = lRoom;
  fill.set_rect = RECT{0, 0, m_lActWidth, 0};
  fill.descriptors = std::make_unique<QZBufferDescriptorVector>();
  LONG row = -1;
  // The first source starts from its first row, a later one from the row its iterator has reached,
  // because an earlier call may have stopped there.
  if (m_itCurrentSource == 0) {
    qz::ChainIfFailed(first->GetFirstTelePrompterRow(&row), first, ctx, u"Getting First TelePrompter Row");
  } else {
    qz::ChainIfFailed(first->GetCurrentTelePrompterRow(&row), first, ctx, u"Getting Current TelePrompter Row");
  }
  if (count < 1 || row == -1) {
    qz::DiscardErrorInfo();
    // Set before the drop, so that SummaryCleanUp does not drop a second source, even if the drop
    // itself fails.
    build.source_dropped = true;
    DropCurrentSource(ctx, false);
    qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Source with no programs found.", qz::halvora::kCategoryGrid).Throw();
  }
  qz::ChainIfFailed(InitializeSetActor(build.graphic, build.self, &fill.set_actor, &fill.set_container), ctx,
                    u"Initialize set actor and container for summary build");
  if (m_rcHeader.bottom - m_rcHeader.top > 0) {
    // Without a header of some height there is no header row and no header strip.
    qz::ChainIfFailed(CreateRowForSummaryHeader(build.self, fill.set_actor, fill.set_container, row,
                                                TT_HeaderSummary_e, &fill.set_rect),
                      ctx, u"Creating a row for the summary header");
    // Read before CreateBufferDescriptor, which sets the rectangle back to zero height. With lRoom
    // 400 and a header of 60, top becomes 60 and remaining 340.
    const LONG header_height = fill.set_rect.bottom - fill.set_rect.top;
    qz::ChainIfFailed(
        CreateBufferDescriptor(fill.descriptors.get(), &fill.set_rect, BT_Header_e, 0, m_lActWidth, nullptr), ctx,
        u"Creating descriptor.");
    fill.top = header_height;
    fill.remaining = lRoom - header_height;
    // Remembered until the next body strip is described, where it takes part in the decision
    // whether that strip is held.
    fill.header_changed = 1;
    if (m_ulRefreshSetNumber != 0) m_lHeightSinceHold += header_height;
  }
  if (m_boCheckHeaderInfo) {
    qz::ChainIfFailed(LoadHeaderInfo(build.header_fields, row), ctx, u"Load header info after building previous set.");
  }
  // Set number 0 means nothing was completed yet, so the header text appears once, ahead of the
  // whole listing.
  if (m_ulSetNumber == 0 && HasTemplate(TT_HeaderText_e)) {
    LONG height = 0;
    const HRESULT added =
        HandleHeaderFooterText(build.graphic, build.self, row, TT_HeaderText_e, nullptr, &fill, &height);
    qz::ChainIfFailed(FAILED(added) ? added : S_OK, ctx, FormatLogMessage(u"Adding header text."));
  }
  return row;
}

// Describes the rows gathered since the last strip and files the set. Afterwards fill has no
// actor, container or descriptors, and StartSummaryScrollingSet has to run before another row can
// be placed.
void CoQZGridScene::CompleteSummaryScrollingSet(const CQZMethodContext& ctx, SummaryBuild& build) {
  QZSetFill& fill = build.fill;
  // The height is 0 when no row was added after the last strip, and CreateBufferDescriptor would
  // reject such a rectangle.
  if (fill.set_rect.bottom != 0) {
    const bool hold =
        build.banner ? IsSummaryHoldRequired(fill.header_changed) : IsHoldRequired(0, fill.header_changed);
    qz::ChainIfFailed(CreateBufferDescriptor(fill.descriptors.get(), &fill.set_rect, BT_Body_e,
                                             hold ? kHoldAction : 0, m_lActWidth, nullptr),
                      ctx, u"Creating descriptor.");
    fill.header_changed = 0;
  }
  // Let go before the call, since CompleteSetBuild destroys the set actor on failure and
  // SummaryCleanUp must not find it again.
  qz::ComPtr<IQZActor> set_actor = std::move(fill.set_actor);
  fill.set_container = nullptr;
  qz::ChainIfFailed(CompleteSetBuild(build.graphic, set_actor, nullptr, fill.top, std::move(fill.descriptors)), ctx,
                    u"Completing the build step");
}

// Opens a set without a header row. The vector of descriptors has to be new because
// CompleteSetBuild took the former one; set_rect is already back at zero height from the last
// strip.
void CoQZGridScene::StartSummaryScrollingSet(const CQZMethodContext& ctx, SummaryBuild& build) {
  QZSetFill& fill = build.fill;
  fill.descriptors = std::make_unique<QZBufferDescriptorVector>();
  qz::ChainIfFailed(InitializeSetActor(build.graphic, build.self, &fill.set_actor, &fill.set_container), ctx,
                    u"Initialize set actor and container for summary build");
  fill.remaining = fill.new_set_height;
  fill.top = 0;
  fill.rows = 0;
}

// The cell not placed yet goes into the set being filled, at its top.
void CoQZGridScene::PlaceCellInSet(const CQZMethodContext& ctx, SummaryBuild& build) {
  QZSetFill& fill = build.fill;
  // The cell was laid out from 0, so moving it by top puts it below the rows already in the set.
  qz::ChainIfFailed(build.cell->OffsetBoundsRect(0, fill.top), build.cell, ctx, u"Offsetting rectangle");
  qz::ChainIfFailed(fill.set_container->AddActor(build.cell), fill.set_container, ctx,
                    u"Add compound text to set container");
  // Once the container has the cell, build.cell is emptied. A failure from here on removes the
  // cell with its set and not separately.
  qz::ComPtr<IQZActor> cell = std::move(build.cell);
  qz::ChainIfFailed(cell->SetParentActor(fill.set_actor), cell, ctx, u"Set parent");
}

// Makes the actor for one program, opens a new set if it needs one, places the actor and adds its
// height to the counters.
void CoQZGridScene::PlaceSummaryScrollingProgram(const CQZMethodContext& ctx, SummaryBuild& build, IQZSource* source,
                                                 const tagQZSourceProgramData& data, LONG folded, LONG* sequence) {
  QZSetFill& fill = build.fill;
  LONG height = 0;
  if (build.banner) {
    qz::ComPtr<IQZActor> banner;
    ++*sequence;
    qz::ChainIfFailed(MakeBannerRow(ctx, build.graphic, build.self, data.lTelePrompterRow, *sequence, false,
                                    fill.rows != 0, &banner, &height),
                      ctx, u"Create a row vector");
    // Kept in build while the previous set is completed, so that a failure there still finds the
    // row and destroys it.
    build.cell = std::move(banner);
    // A set takes one banner, so rows already present mean that set is finished first.
    if (fill.rows > 0) {
      CompleteSummaryScrollingSet(ctx, build);
      StartSummaryScrollingSet(ctx, build);
    }
    RECT bounds{0, 0, m_lActWidth, height};
    qz::ChainIfFailed(build.cell->SetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &bounds), build.cell, ctx,
                      u"Set actor's bounding rect.");
    qz::ChainIfFailed(build.cell->SetParentActor(fill.set_actor), build.cell, ctx, u"Set actor's parent.");
    qz::ChainIfFailed(fill.set_container->AddActor(build.cell), fill.set_container, ctx, u"Add actor to container.");
    build.cell = nullptr;
  } else {
    tagQZSourceType type = ST_Normal_e;
    qz::ChainIfFailed(source->GetSourceType(&type), source, ctx, u"Getting source type.");
    qz::ChainIfFailed(HandleCompoundTextActor(&build.cell, build.self, data.lTelePrompterRow, &height, fill.rows,
                                              folded + 1, TT_Summary_e, type, data.lGenre),
                      ctx, FormatLogMessage(u""));
    // A cell goes to a new set when it does not fit: with 50 remaining and a height of 60 the
    // difference is -10. The first row of a set is placed even if it is too tall, or the loop
    // would open empty sets without end. With m_boHoldFullSet a set also ends once a full body
    // height has passed since the last hold.
    const bool full = (fill.rows != 0 && fill.remaining - height < 0) ||
                      (m_boHoldFullSet && m_lHeightSinceHold >= m_lUsableBodyHeight);
    if (full && fill.rows > 0) {
      CompleteSummaryScrollingSet(ctx, build);
      StartSummaryScrollingSet(ctx, build);
    }
    PlaceCellInSet(ctx, build);
  }
  fill.remaining -= height;
  fill.top += height;
  // top is the height of the whole set, set_rect.bottom that of the strip not described yet. After
  // a header of 60 and cells of 40 and 50 they stand at 150 and 90.
  fill.set_rect.bottom += height;
  m_lHeightSinceHold += height;
  ++fill.rows;
}

// Fills pages with all programs of a source before it goes to the next one. Every turn of the loop
// places at most one cell: a program, the header text, or at the end the footer. The room argument
// is not used, since a page has m_lBodyHeight.
HRESULT CoQZGridScene::BuildSummaryPagingOrBanner(bool fBanner, IQZGraphic* pIQZGraphic,
                                                  std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BuildSummaryPaging");
  qz::ObjectLockGuard scene_lock(this);
  SummaryBuild build;
  build.graphic = pIQZGraphic;
  build.banner = fBanner;
  build.header_fields = pHeaderFields;
  QZSetFill& fill = build.fill;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    build.self = SelfForBuild(ctx);
    build.self->QueryInterface(&build.scene);
    const LONG additional = m_lAdditionalShowings > m_lLookahead ? 1 : 0;
    qz::CheckPrecondition(ctx, m_itCurrentSource < m_vecSources.size(), u"m_itCurrentSource");
    {
      IQZSource* first = m_vecSources[m_itCurrentSource].Get();
      LONG count = 0;
      qz::ChainIfFailed(first->GetProgramCount(&count), first, ctx, u"GetProgramCount");
      if (count < 1) DropSourceWithoutPrograms(ctx, build);
      // Each call begins with the first program of the current source, unlike the scrolling build,
      // which carries on from the iterator.
      qz::ChainIfFailed(first->ResetProgramIterator(), first, ctx, u"Building programs calling reset program iterator");
    }
    fill.remaining = m_lBodyHeight;
    bool header_text_pending = m_ulSetNumber == 0 && HasTemplate(TT_HeaderText_e);
    enum class Pass { kNone, kProgram, kHeaderText, kFooter };
    LONG last_row = -1;
    LONG folded = 0;
    LONG height = 0;
    while (m_itCurrentSource < m_vecSources.size()) {
      Pass pass = Pass::kProgram;
      bool new_set = false;
      IQZSource* source = m_vecSources[m_itCurrentSource].Get();
      tagQZSourceProgramData data{};
      folded = 0;
      const HRESULT next = source->GetNextProgramData(&data, additional, &folded);
      qz::ChainIfFailed(next, source, ctx, u"Get next program data");
      LONG row = data.lTelePrompterRow;
      if (next == S_FALSE || data.lTelePrompterRow < 0) {
        DropCurrentSource(ctx, false);
        if (m_itCurrentSource < m_vecSources.size()) {
          // The next source may need another header, so the page is finished after the loop and
          // the following call starts with that source.
          if (m_boCheckHeaderInfo) break;
          IQZSource* following = m_vecSources[m_itCurrentSource].Get();
          LONG count = 0;
          qz::ChainIfFailed(following->GetProgramCount(&count), following, ctx, u"GetProgramCount");
          if (count < 1) DropSourceWithoutPrograms(ctx, build);
          continue;
        }
        // After the last channel: the footer, then the blank space of the last page.
        row = last_row;
        // No source is left, so this is the last turn. It still goes through the placing below,
        // which puts the footer on the page or on a new one.
        pass = AddSummaryPageFooter(ctx, build, row, folded, &height) ? Pass::kFooter : Pass::kNone;
      } else {
        last_row = row;
      }
      if (row < 0) break;  // nothing was read in this call: no page to finish
      // A page that began by overflow has a row but no header yet. The header is then made in the
      // next turn, and new_set stays false because the page is already open.
      if (fill.rows == 0 || !build.header) {
        MakeSummaryPageHeader(ctx, build, row);
        if (fill.rows == 0) new_set = true;
      } else if (!pHeaderFields->empty() && m_boCheckHeaderInfo) {
        const HRESULT changed = HeaderInfoChanged(pHeaderFields, row);
        qz::ChainIfFailed(changed, ctx, FormatLogMessage(u"Testing header info change."));
        if (changed == S_OK) {
          // The old page is completed with its old header before a new one is made. The program
          // already read is not given back but becomes the first one on the new page.
          if (fill.rows > 0) CompleteSummaryPage(ctx, build);
          fill.set_actor = nullptr;
          fill.set_container = nullptr;
          build.header = nullptr;
          fill.remaining = m_lBodyHeight;
          fill.top = 0;
          fill.rows = 0;
          MakeSummaryPageHeader(ctx, build, row);
          new_set = true;
        }
      }
      // The header text takes the place of the program in this turn. AddSummaryPageHeaderText
      // resets the iterator, so the program read above comes again in the next turn.
      if (header_text_pending) {
        AddSummaryPageHeaderText(ctx, build, source, row, folded, &height);
        header_text_pending = false;
        pass = Pass::kHeaderText;
      }
      if (pass == Pass::kProgram) {
        if (fBanner) {
          qz::ChainIfFailed(MakeBannerRow(ctx, pIQZGraphic, build.self, row, 0, true, true, &build.cell, &height),
                            ctx, u"Create a row vector");
        } else {
          tagQZSourceType type = ST_Normal_e;
          qz::ChainIfFailed(source->GetSourceType(&type), source, ctx, FormatLogMessage(u"Getting source type."));
          qz::ChainIfFailed(HandleCompoundTextActor(&build.cell, build.self, row, &height, fill.rows, folded + 1,
                                                    TT_Summary_e, type, 0),
                            ctx, FormatLogMessage(u"Handling compound text actor."));
        }
      }
      // The same test as when scrolling: a cell taller than an empty page is placed anyway,
      // because rows is 0 there.
      if (fill.rows != 0 && fill.remaining - height < 0) new_set = true;
      PlaceSummaryPageCell(ctx, build, new_set, height);
    }
    FinishSummaryPages(ctx, build, last_row);
  });
  if (FAILED(hr)) return SummaryCleanUp(ctx, hr, build.source_dropped, std::addressof(build.header), std::addressof(build.cell), &fill);
  return hr;
}

// Does not return: it ends in a raised error, and the callers go on as if the count were at least
// 1. The flag is set first so that the cleanup does not drop another source.
void CoQZGridScene::DropSourceWithoutPrograms(const CQZMethodContext& ctx, SummaryBuild& build) {
  qz::DiscardErrorInfo();
  build.source_dropped = true;
  DropCurrentSource(ctx, false);
  qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Source with no programs found.", qz::halvora::kCategoryGrid).Throw();
}

void CoQZGridScene::MakeSummaryPageHeader(const CQZMethodContext& ctx, SummaryBuild& build, LONG row) {
  if (build.header) {
    // Moved out before Destroy, so the pointer is empty should a later step fail and
    // SummaryCleanUp run.
    qz::ComPtr<IQZActor> old = std::move(build.header);
    qz::LogIfFailed(old->Destroy(), old, ctx, u"Destroy header actor");
  }
  qz::ChainIfFailed(BuildHeaderActor(&build.header, build.scene, row, TT_HeaderSummary_e), ctx,
                    u"Building header actor");
  // The values are read from the same row as the header, so later rows are compared with what the
  // page really shows.
  if (m_boCheckHeaderInfo) {
    qz::ChainIfFailed(LoadHeaderInfo(build.header_fields, row), ctx, u"Load header info after building previous set.");
  }
}

// Files the page with its header. Both actors leave build first, because CompleteSetBuild destroys
// them on failure. Pages have no strips, hence the null descriptors; the caller has to reset the
// counters in fill.
void CoQZGridScene::CompleteSummaryPage(const CQZMethodContext& ctx, SummaryBuild& build) {
  QZSetFill& fill = build.fill;
  qz::ComPtr<IQZActor> set_actor = std::move(fill.set_actor);
  qz::ComPtr<IQZActor> header = std::move(build.header);
  fill.set_container = nullptr;
  qz::ChainIfFailed(CompleteSetBuild(build.graphic, set_actor, header, fill.top, nullptr), ctx,
                    u"Completing the build step");
}

// Makes the footer cell, if there is a text for it, and fills the space left on the last page.
// Returns whether build.cell now holds a footer; the cell itself is placed later by
// PlaceSummaryPageCell.
bool CoQZGridScene::AddSummaryPageFooter(const CQZMethodContext& ctx, SummaryBuild& build, LONG row, LONG folded,
                                         LONG* height) {
  QZSetFill& fill = build.fill;
  bool footer = false;
  if (HasTemplate(TT_FooterText_e) && row >= 0) {
    qz::CheckPointer(ctx, m_pIQZTelePrompter.Get(), u"m_pIQZTelePrompter");
    qz::Bstr text;
    const HRESULT read = m_pIQZTelePrompter->GetBSTRValue(u"footer_text", row, &text);
    qz::ChainIfFailed(read, m_pIQZTelePrompter, ctx, FormatLogMessage(u"Getting footer_text"));
    // Another success code than S_OK means the row has no footer text, which is not an error.
    if (read == S_OK) {
      qz::ChainIfFailed(HandleCompoundTextActor(&build.cell, build.self, row, height, fill.rows, folded + 1,
                                                TT_FooterText_e, ST_Normal_e, 0),
                        ctx, FormatLogMessage(u""));
      footer = true;
    }
  }
  // Filler goes in before the footer, and only for summaries. If the footer needs more room than
  // is left, no filler is added and the footer moves to a new page.
  if (!build.banner && m_boFillBlankSpace && fill.set_actor && fill.remaining >= *height) {
    qz::ChainIfFailed(
        BlankFillPaging(this, fill.set_actor, fill.set_container, fill.remaining, fill.rows, fill.top, height), ctx,
        u"Building filler row.");
  }
  return footer;
}

void CoQZGridScene::AddSummaryPageHeaderText(const CQZMethodContext& ctx, SummaryBuild& build, IQZSource* source,
                                             LONG row, LONG folded, LONG* height) {
  qz::CheckPointer(ctx, m_pIQZTelePrompter.Get(), u"m_pIQZTelePrompter");
  qz::Bstr text;
  const HRESULT read = m_pIQZTelePrompter->GetBSTRValue(u"header_text", row, &text);
  qz::ChainIfFailed(read, m_pIQZTelePrompter, ctx, FormatLogMessage(u"Getting header_text"));
  *height = 0;
  // Without a text there is no cell and the height stays 0, so the turn takes no room on the page.
  if (read == S_OK) {
    qz::ChainIfFailed(HandleCompoundTextActor(&build.cell, build.self, row, height, build.fill.rows, folded + 1,
                                              TT_HeaderText_e, ST_Normal_e, 0),
                      ctx, FormatLogMessage(u"Building header text."));
  }
  // The first program follows the header text in the next pass.
  qz::ChainIfFailed(source->ResetProgramIterator(), source, ctx, u"Reset program iterator after header text");
}

// Puts the waiting cell on the page and updates the counters, first closing the current page when
// new_set is set.
void CoQZGridScene::PlaceSummaryPageCell(const CQZMethodContext& ctx, SummaryBuild& build, bool new_set, LONG height) {
  QZSetFill& fill = build.fill;
  if (new_set) {
    // With rows on the page, header and set belong to it and are filed together. With none, the
    // header in build was just made for the page about to start and has to stay.
    if (fill.rows > 0) {
      CompleteSummaryPage(ctx, build);
      build.header = nullptr;
    }
    if (!fill.set_actor) {
      qz::ChainIfFailed(InitializeSetActor(build.graphic, build.self, &fill.set_actor, &fill.set_container), ctx,
                        u"Initialize set actor and container for summary build");
    }
    fill.remaining = m_lBodyHeight;
    fill.top = 0;
    fill.rows = 0;
  }
  // There may be no cell, for instance when the header text is missing. The row is still counted
  // below, so rows can be greater than the number of actors in the set.
  if (build.cell) {
    PlaceCellInSet(ctx, build);
  }
  fill.remaining -= height;
  fill.top += height;
  ++fill.rows;
}

// Files the last page if it has something to show and removes what is left over. It also runs when
// the loop read nothing, in which case there is no page to file.
void CoQZGridScene::FinishSummaryPages(const CQZMethodContext& ctx, SummaryBuild& build, LONG last_row) {
  QZSetFill& fill = build.fill;
  LONG actors = 0;
  // The container is asked for its real count because rows also counts turns that placed no cell.
  if (fill.set_container) {
    qz::ChainIfFailed(fill.set_container->GetActorCount(&actors), fill.set_container, ctx,
                      u"Get count of actors in set");
  }
  if (fill.rows > 0 && actors >= 1) {
    // The last cell may have opened a page by overflow, and no further turn made its header. It is
    // built here from the last row read.
    if (!build.header) {
      qz::ChainIfFailed(BuildHeaderActor(&build.header, build.scene, last_row, TT_HeaderSummary_e), ctx,
                        u"Building header actor");
    }
    CompleteSummaryPage(ctx, build);
  }
  // A set or header left without a page shows nothing: they go.
  if (fill.set_actor) {
    qz::ComPtr<IQZActor> empty = std::move(fill.set_actor);
    fill.set_container = nullptr;
    qz::LogIfFailed(empty->Destroy(), empty, ctx, u"Destroy empty set");
  }
  if (build.header) {
    qz::ComPtr<IQZActor> header = std::move(build.header);
    qz::LogIfFailed(header->Destroy(), header, ctx, u"Destroy header actor");
  }
}

// Gets the scene's own IQZGridScene through the controlling unknown. The reference in the result
// is held by SummaryBuild for the whole build.
qz::ComPtr<IQZGridScene> CoQZGridScene::SelfForBuild(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZGridScene> self;
  const HRESULT own = GetControllingUnknown()->QueryInterface(&self);
  if (FAILED(own)) {
    qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, own, u"_InternalQI failed").Param(u"IID", IID_IQZGridScene).Throw();
  }
  return self;
}

// The common failure path of the scrolling and paging builds. It removes the actors not filed yet
// and returns hrFailure unchanged; sets completed earlier in the call stay.
HRESULT CoQZGridScene::SummaryCleanUp(const CQZMethodContext& ctx, HRESULT hrFailure, bool fSourceDropped,
                                      qz::ComPtr<IQZActor>* pHeader, qz::ComPtr<IQZActor>* pCell, QZSetFill* pFill) {
  // Every step runs and a failing one is logged: the caller receives the first failure.
  CQZErrorInfoKeeper keep;
  qz::LoggingFrame(ctx, [&] {
    // Drops the source that was being read, so that the next call does not run into the same
    // failure. This is skipped when the source is already gone, or a good one would be lost.
    if (!fSourceDropped) DropCurrentSource(ctx, true);
    if (*pHeader) {
      qz::ComPtr<IQZActor> header = std::move(*pHeader);
      qz::LogIfFailed(header->Destroy(), header, ctx, u"Destroy header actor in begin catch cleanup");
    }
    // Filled only while the cell is not part of a set, so it cannot be destroyed here and again
    // with the set below.
    if (*pCell) {
      qz::ComPtr<IQZActor> cell = std::move(*pCell);
      qz::LogIfFailed(cell->Destroy(), cell, ctx, u"Destroy summary actor in begin catch cleanup");
    }
    // The container is another interface of the set actor, so this reference is released before
    // that actor is destroyed.
    pFill->set_container = nullptr;
    if (pFill->set_actor) {
      qz::ComPtr<IQZActor> set_actor = std::move(pFill->set_actor);
      qz::LogIfFailed(set_actor->Destroy(), set_actor, ctx, FormatLogMessage(u"Destroy set in begin catch cleanup."));
    }
    pFill->descriptors.reset();
  });
  return hrFailure;
}

HRESULT CoQZGridScene::BuildSummary(IQZGraphic* pIQZGraphic, std::vector<QZHeaderFieldInfo>* pHeaderFields,
                                    LONG lRoom) {
  // The method name is passed on so that errors from the shared code are reported under the entry
  // point that was called.
  return BuildSummaryScrolling(u"BuildSummary", false, pIQZGraphic, pHeaderFields, lRoom);
}
HRESULT CoQZGridScene::BuildBanner(IQZGraphic* pIQZGraphic, std::vector<QZHeaderFieldInfo>* pHeaderFields,
                                   LONG lRoom) {
  return BuildSummaryScrolling(u"BuildBanner", true, pIQZGraphic, pHeaderFields, lRoom);
}
HRESULT CoQZGridScene::BuildSummaryPaging(IQZGraphic* pIQZGraphic, std::vector<QZHeaderFieldInfo>* pHeaderFields,
                                          LONG lRoom) {
  // lRoom has no effect on pages, whose height is always m_lBodyHeight.
  return BuildSummaryPagingOrBanner(false, pIQZGraphic, pHeaderFields, lRoom);
}
// Its failures read like those of the paging summary, whose course it follows.
HRESULT CoQZGridScene::BuildBannerPaging(IQZGraphic* pIQZGraphic, std::vector<QZHeaderFieldInfo>* pHeaderFields,
                                         LONG lRoom) {
  return BuildSummaryPagingOrBanner(true, pIQZGraphic, pHeaderFields, lRoom);
}
