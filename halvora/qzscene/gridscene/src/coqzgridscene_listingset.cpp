// CoQZGridScene: one set of the program listing: the opening rows of a build's first set, as many channel rows
// as fit (fewer when a row holds or pauses), the filler and the footer, cut into strips when scrolling. See
// coqzgridscene.h.
#include "coqzgridscene.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"

#include <mutex>

// The set being built and what the channel loop holds; released by the failure path.
struct CoQZGridScene::ListingBuild {
  IQZGraphic* graphic = nullptr;
  // The scene's own interface, fetched once by BuildOneSet and passed on to each step that creates
  // actors.
  qz::ComPtr<IQZGridScene> self;
  QZSetFill fill;
  qz::ComPtr<IQZActor> content;  // an expanded or message actor not yet placed
  LONG sequence = 0;             // the next row's place in the set
  LONG first_row = -1;           // the first channel's TelePrompter row, for the header and footer text
  LONG last_height = 0;          // the height of the last channel row placed
};

// What one channel's row came to: its scroll action, whether it was placed or the set ran out of room, and
// the row while it is being built.
struct CoQZGridScene::ListingChannelRow {
  // Set back to 0 when the channel fails, so that a failed channel cannot end the set.
  LONG action = 0;
  bool placed = false;
  // When this is set the source stays in the list and becomes the first channel of the next set.
  bool out_of_room = false;
  // Non-null while placed is still false marks a half-built row, which the channel loop has to
  // remove from the set and destroy.
  qz::ComPtr<IQZActor> actor;
  qz::ComPtr<IQZActorContainer> container;
};

// m_itCurrentSource is an index that stays put while the list shrinks under it. With sources A, B,
// C and index 0, dropping A leaves B at index 0, so a drop is also the step to the next channel.
// Past the end of the list the call does nothing.
void CoQZGridScene::DropCurrentSource(const CQZMethodContext& ctx, bool log_failure) {
  if (m_itCurrentSource >= m_vecSources.size()) return;
  qz::ComPtr<IQZSource> source = std::move(m_vecSources[m_itCurrentSource]);
  // The entry is erased before Destroy is called, so the list has already moved on even when a
  // failing Destroy throws.
  m_vecSources.erase(m_vecSources.begin() + static_cast<std::ptrdiff_t>(m_itCurrentSource));
  if (!source) return;
  const HRESULT destroyed = source->Destroy();
  // Failure paths pass true, because a throw there would escape the cleanup; the normal path
  // passes false and lets the error end the build.
  if (log_failure) {
    qz::LogIfFailed(destroyed, source, ctx, u"Destroy on source");
  } else {
    qz::ChainIfFailed(destroyed, source, ctx, u"Destroy on source");
  }
}

// Builds one set in three steps that share the ListingBuild: the opening rows, the channels, then
// the filler, footer and hand-over. Sources are used up as their rows are placed, so the next call
// carries on at the channel where this one stopped. Calling it with no source left is a
// precondition failure.
HRESULT CoQZGridScene::BuildOneSet(IQZGraphic* pIQZGraphic, LONG lRoom) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BuildOneSet");
  qz::ObjectLockGuard scene_lock(this);
  ListingBuild build;
  build.graphic = pIQZGraphic;
  bool dropped = false;  // the set's first channel was dropped for having nothing to show
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    build.self = SelfForBuild(ctx);
    qz::CheckPrecondition(ctx, m_itCurrentSource < m_vecSources.size(), u"m_itCurrentSource");
    CheckListingFirstSource(ctx, &dropped);
    m_vecSources[m_itCurrentSource]->GetFirstTelePrompterRow(&build.first_row);
    QZSetFill& fill = build.fill;
    qz::ChainIfFailed(InitializeSetActor(pIQZGraphic, build.self, &fill.set_actor, &fill.set_container), ctx,
                      u"Initialize set actor and container for program listing build.");
    fill.new_set_height = lRoom;
    fill.remaining = lRoom;
    fill.set_rect = RECT{0, 0, m_lRowWidth, 0};
    // Only a scrolling set has descriptors. In paging mode the pointer stays null, which is why
    // each call that cuts a strip is guarded by !m_boPaging.
    if (!m_boPaging) fill.descriptors = std::make_unique<QZBufferDescriptorVector>();
    // The header row, dateline and header text belong to set 0 only; later sets begin directly
    // with a channel.
    if (m_ulSetNumber == 0) BuildListingOpening(ctx, build, lRoom);
    BuildListingChannels(ctx, build);
    FinishListingSet(ctx, build);
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    // Takes out the current source unless the first check already did so. Without the flag a
    // second channel would be lost for the fault of the first.
    if (!dropped) DropCurrentSource(ctx, true);
    ReleaseFailedListingSet(ctx, build);
  }
  return hr;
}

// Runs before any actor exists, so a first channel without programs or without a TelePrompter row
// fails the build with nothing to take down but the source itself.
void CoQZGridScene::CheckListingFirstSource(const CQZMethodContext& ctx, bool* dropped) {
  IQZSource* first = m_vecSources[m_itCurrentSource].Get();
  LONG count = 0, row = -1;
  qz::ChainIfFailed(first->GetProgramCount(&count), first, ctx, u"GetProgramCount");
  qz::ChainIfFailed(first->GetFirstTelePrompterRow(&row), first, ctx, u"TelePrompter row");
  if (count < 1 || row == -1) {
    LONG id = 0;
    first->GetSourceID(&id);
    qz::DiscardErrorInfo();
    *dropped = true;  // the channel after it did nothing wrong: the failure path leaves it
    // The flag above is set first because this call can throw, and by then the source has already
    // left the list.
    DropCurrentSource(ctx, false);
    qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Source with no programs found.", qz::halvora::kCategoryGrid)
        .Throw();
  }
}

void CoQZGridScene::CutListingStrip(const CQZMethodContext& ctx, QZSetFill& fill, DWORD action) {
  qz::ChainIfFailed(
      CreateBufferDescriptor(fill.descriptors.get(), &fill.set_rect, BT_Body_e, action, m_lRowWidth, nullptr), ctx,
      u"Creating descriptor.");
}

void CoQZGridScene::BuildListingOpening(const CQZMethodContext& ctx, ListingBuild& build, LONG lRoom) {
  QZSetFill& fill = build.fill;
  // The listing header row, scrolling only, and only with a grid header of some height.
  RECT header = m_rcHeader;
  const HRESULT found = FindHeaderRect(CS_ParentRelative_e, &header);
  // A success code other than S_OK means no header was found; it is passed on as S_OK here and
  // skips the header row below.
  qz::ChainIfFailed(FAILED(found) ? found : S_OK, ctx, u"Getting header height during scrolling.");
  const LONG header_height = header.bottom - header.top;
  if (!m_boPaging && found == S_OK && header_height > 0) {
    RECT row{0, 0, m_lRowWidth, header_height};
    qz::ChainIfFailed(CreateRowForListingHeader(build.self, fill.set_actor, fill.set_container, &row), ctx,
                      u"Creating a row for the listing header");
    // The header row was created with order 0, so the next row takes 1.
    build.sequence = 1;
    // With room for 600 and a header of 40, top becomes 40 and remaining 560. The header has a
    // strip of its own, so set_rect, which measures the body strip, is not extended, and rows
    // stays 0.
    fill.top = header_height;
    fill.remaining = lRoom - header_height;
    fill.header_changed = 1;
    RECT strip = header;
    qz::ChainIfFailed(CreateBufferDescriptor(fill.descriptors.get(), &strip, BT_Header_e, 0, m_lRowWidth, nullptr),
                      ctx, u"Creating descriptor.");
  }
  if (m_boDateline) {
    LONG height = 0;
    const HRESULT dated =
        HandleDateline(build.self, fill.set_actor, fill.set_container, build.sequence, fill.top, &height);
    if (FAILED(dated)) {
      // A dateline that cannot be built is logged and left out; the set goes on, with height 0
      // passed to the scroll action.
      qz::LogIfFailed(dated, ctx, u"Building date line.");
      height = 0;
    } else {
      ++build.sequence;
      // The dateline counts as a row, so the first channel after it must pass the room test. The
      // header row does not count.
      ++fill.rows;
      fill.remaining -= height;
      fill.top += height;
      fill.set_rect.bottom = height;
      m_lHeightSinceHold += height;
    }
    // An action of 1 closes the strip right after the dateline and holds there.
    const LONG action = GetRowScrollAction(-1, -1, 0, height);
    if (!m_boPaging && action == 1 && fill.set_rect.bottom > 0) CutListingStrip(ctx, fill, kHoldAction);
  }
  if (HasTemplate(TT_HeaderText_e)) {
    LONG text_height = 0;
    const HRESULT added = HandleHeaderFooterText(build.graphic, build.self, build.first_row, TT_HeaderText_e,
                                                 nullptr, &fill, &text_height);
    qz::ChainIfFailed(FAILED(added) ? added : S_OK, ctx, FormatLogMessage(u"Adding header text."));
    // Only S_OK means that a text row was added and took a place in the order.
    if (added == S_OK) ++build.sequence;
  }
}

// Each channel is built in a frame of its own, so a failure costs that channel and not the set.
// The loop ends when the sources run out, when a row finds no room, or after a placed row whose
// action is 1 or 2.
void CoQZGridScene::BuildListingChannels(const CQZMethodContext& ctx, ListingBuild& build) {
  // A starting value for the filler test in FinishListingSet, in case no channel is placed.
  build.last_height = m_lRowHeight;
  while (m_itCurrentSource < m_vecSources.size()) {
    // A plain pointer, valid only until DropCurrentSource destroys the source at the end of this
    // pass.
    IQZSource* source = m_vecSources[m_itCurrentSource].Get();
    ListingChannelRow row;
    const HRESULT channel = qz::FunctionFrame(ctx, [&] { BuildListingChannelRow(ctx, build, source, row); });
    if (FAILED(channel)) {
      // The channel is dropped: its half-built row and content go, the next channel takes its place.
      qz::LogIfFailed(channel, ctx, FormatLogMessage(u"Channel row failed; the channel is left out."));
      if (build.content) {
        qz::LogIfFailed(build.content->Destroy(), build.content, ctx, u"Destroy on expanded actor after error.");
        build.content = nullptr;
      }
      // A row already marked as placed stays in the set even if a later step failed, because its
      // height is part of the totals.
      if (row.actor && !row.placed) {
        qz::LogIfFailed(build.fill.set_container->RemoveActor(row.actor), build.fill.set_container, ctx,
                        u"Remove Row Actor from Set Container");
        qz::LogIfFailed(row.actor->Destroy(), row.actor, ctx, u"Destroy on Row Actor.");
        --build.sequence;
      }
      row.action = 0;
    }
    row.actor = nullptr;
    row.container = nullptr;
    // Leaves before the drop, so the channel that did not fit is still current when the next set
    // begins.
    if (row.out_of_room) break;
    qz::DiscardErrorInfo();
    DropCurrentSource(ctx, false);
    if (row.placed && (row.action == 1 || row.action == 2)) break;
  }
}

// The content of an expanded or message channel is built before the row, because its height
// decides whether the row fits. Until it is handed to a row it is held in build.content, where the
// caller finds and destroys it after a failure.
void CoQZGridScene::BuildListingChannelRow(const CQZMethodContext& ctx, ListingBuild& build, IQZSource* source,
                                           ListingChannelRow& row) {
  QZSetFill& fill = build.fill;
  LONG count = 0;
  qz::ChainIfFailed(source->GetProgramCount(&count), source, ctx, u"Program count");
  if (count < 1) {
    qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Source with no programs found.", qz::halvora::kCategoryGrid)
        .Throw();
  }
  tagQZSourceType type = ST_Normal_e;
  qz::ChainIfFailed(source->GetSourceType(&type), source, ctx, u"Source type");
  tagQZSourceProgramData data{};
  LONG display = 0;
  qz::ChainIfFailed(GetDisplayType(source, &data, &display), ctx, u"Testing for expanded program");
  // The display test may leave the row at -1; the source's first row then stands in for it.
  if (data.lTelePrompterRow == -1) {
    qz::ChainIfFailed(source->GetFirstTelePrompterRow(&data.lTelePrompterRow), source, ctx, u"TelePrompter row");
  }
  if (data.lTelePrompterRow < 0) {
    // Programs but no row to show them from: dropped like a channel that failed.
    qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Source with no programs found.", qz::halvora::kCategoryGrid)
        .Throw();
  }
  // The standard height, which the expanded and message builders may replace through the pointer.
  LONG height = m_lRowHeight;
  if (display == 1) {
    qz::ChainIfFailed(HandleExpandedProgramActor(&build.content, build.self, &data, &height), ctx,
                      u"Handle fixed expanded program");
  } else if (display == 2) {
    qz::ChainIfFailed(BuildMessageChannel(&build.content, build.self, data.lTelePrompterRow, &height), ctx,
                      u"Handle message channel");
  }
  const auto drop_content = [&](std::u16string_view step) {
    if (!build.content) return;
    // The pointer is moved out first, so that if Destroy fails and throws, the caller's cleanup
    // does not destroy the same actor again.
    qz::ComPtr<IQZActor> content = std::move(build.content);
    qz::ChainIfFailed(content->Destroy(), content, ctx, step);
  };
  // With 100 left, a row of 62 fits and leaves 38; the next row of 62 would give -24 and waits for
  // the next set. An exact fit is accepted. The first row is placed even when it is too tall,
  // since otherwise it would be put off from set to set without end.
  if (fill.rows > 0 && fill.remaining - height < 0) {
    drop_content(u"Destroy on expanded actor after running out of room.");
    row.out_of_room = true;
    return;
  }
  row.action = GetRowScrollAction(data.eSourceType, display, data.lGenre, height);
  // A row with action 2 must start a strip of its own. What has been gathered so far is cut off
  // without a hold and the channel waits for the next set, whose rectangle starts empty, so it is
  // placed there.
  if (!m_boPaging && fill.set_rect.bottom > 0 && row.action == 2) {
    CutListingStrip(ctx, fill, 0);
    drop_content(u"Destroy on expanded actor after running out of room.");
    row.out_of_room = true;
    return;
  }
  RECT rect{0, fill.top, m_lRowWidth, fill.top + height};
  const HRESULT made = InitializeRowActor(build.self, data.lTelePrompterRow, fill.set_actor, fill.set_container,
                                          &row.actor, &row.container, &rect, build.sequence, display);
  if (FAILED(made)) {
    qz::ChainIfFailed(made, ctx, u"Initialize row actor and container for program listing build.");
  }
  // Counted as soon as the row actor exists, before its contents are built; the caller takes the
  // number back if they fail.
  ++build.sequence;
  if (build.content) {
    qz::ComPtr<IQZActor> content = std::move(build.content);
    qz::ChainIfFailed(row.container->AddActor(content), row.container, ctx, u"Add compound text to row container");
    qz::ChainIfFailed(content->SetParentActor(row.actor), content, ctx, u"Set parent");
  } else {
    // Without ready-made content the row is filled with one cell per program.
    qz::ChainIfFailed(BuildPrograms(source, build.self, row.actor, row.container, height), ctx,
                      u"Build programs from Build Program Listing.");
  }
  ++fill.rows;
  // These totals move together: remaining falls by what top, set_rect and the height since the
  // last hold gain. The next row's position and room test depend on them.
  fill.remaining -= height;
  fill.top += height;
  fill.set_rect.bottom += height;
  m_lHeightSinceHold += height;
  build.last_height = height;
  // Set before the strip is cut, so a failure in the cut does not remove a row that is already in
  // the totals.
  row.placed = true;
  if (!m_boPaging && (row.action == 1 || row.action == 2)) CutListingStrip(ctx, fill, kHoldAction);
}

// Closes the set once the channels are done. The filler comes first, then the footer, because each
// takes the space below what is already there, and the hand-over comes last.
void CoQZGridScene::FinishListingSet(const CQZMethodContext& ctx, ListingBuild& build) {
  QZSetFill& fill = build.fill;
  // Filler is for pages only, and only when at least one more row of the last height would fit: 62
  // left after rows of 62 is filled, 61 is not.
  if (m_boPaging && m_boFillBlankSpace && fill.remaining >= build.last_height) {
    // Goes in as the wanted row height and is read back as the height that was filled; 0 means no
    // row was added.
    LONG height = build.last_height;
    const HRESULT filled = BlankFillPaging(this, fill.set_actor, fill.set_container, fill.remaining, build.sequence,
                                           fill.top, &height);
    if (FAILED(filled)) {
      qz::LogIfFailed(filled, ctx, u"Building filler row.");
    } else if (height > 0) {
      ++build.sequence;
      ++fill.rows;
      fill.remaining -= height;
      fill.top += height;
      fill.set_rect.bottom += height;
      m_lHeightSinceHold += height;
    }
  }
  // The footer text waits until the last source has been used, so earlier sets end without it.
  if (m_itCurrentSource >= m_vecSources.size() && HasTemplate(TT_FooterText_e)) {
    LONG text_height = 0;
    const HRESULT added = HandleHeaderFooterText(build.graphic, build.self, build.first_row, TT_FooterText_e,
                                                 nullptr, &fill, &text_height);
    qz::ChainIfFailed(FAILED(added) ? added : S_OK, ctx, FormatLogMessage(u"Adding footer text."));
  }
  if (fill.set_actor) {
    // Cuts whatever rows have gathered since the last strip, so that no part of the body is left
    // without a descriptor.
    if (!m_boPaging && fill.set_rect.bottom > 0) {
      CutListingStrip(ctx, fill, GetRowScrollAction(-1, -1, -1, 0) == 1 ? kHoldAction : 0);
    }
    // Moved out of fill before the call, so that if CompleteSetBuild fails,
    // ReleaseFailedListingSet finds no set actor and leaves the handed-over set alone.
    qz::ComPtr<IQZActor> set_actor = std::move(fill.set_actor);
    fill.set_container = nullptr;
    qz::ChainIfFailed(CompleteSetBuild(build.graphic, set_actor, nullptr, fill.top, std::move(fill.descriptors)),
                      ctx, u"Completing the build step.");
  }
}

// Copes with a set stopped at any step by testing each pointer first. Failures here are only
// logged, so one failed call does not stop the rest of the cleanup.
void CoQZGridScene::ReleaseFailedListingSet(const CQZMethodContext& ctx, ListingBuild& build) {
  QZSetFill& fill = build.fill;
  if (build.content) {
    qz::LogIfFailed(build.content->Destroy(), build.content, ctx, u"Destroy on expanded actor after error.");
    build.content = nullptr;
  }
  if (fill.set_actor) {
    qz::LogIfFailed(fill.set_actor->Destroy(), fill.set_actor, ctx, u"Destroy set actor after error");
    if (fill.set_container) {
      qz::LogIfFailed(fill.set_container->RemoveAll(), fill.set_container, ctx, u"Removing all actors.");
    }
    fill.set_actor = nullptr;
    fill.set_container = nullptr;
  }
  fill.descriptors.reset();
}
