// CoQZGreenRoom: the clean-up of a track's stage surface behind an act that left (hidden, and refilled with a
// colour, an image or stock footage), sparing the rectangles of the acts that take the surface over; and the
// stock footage images of one size shown in turn.
#include "coqzgreenroom.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "qzfillregion.h"

#include <algorithm>

using qz::fillregion::Coalesce;
using qz::fillregion::Intersect;
using qz::fillregion::Subtract;

namespace {

// The record the stage manager fills, with what it owns freed at the end.
struct SurfaceRecord {
  // Zeroed so that the destructor finds null pointers when the record was never filled.
  tagQZGlobalSurfaceInfo info{};
  ~SurfaceRecord() {
    qz::ClearBstr(&info.bstrCleanupFillPath);
    if (info.pIUnknown) info.pIUnknown->Release();
  }
};

// The right and bottom edges lie outside the rectangle: left 100 and right 820 make a width of
// 720.
LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

// ---- stock footage ------------------------------------------------------------------------------------------------

bool CoQZGreenRoom::IsTimeToRotateStock(const RECT& rc) {
  if (!current_stock_) return true;
  LONG width = 0;
  LONG height = 0;
  if (FAILED(current_stock_->GetSize(&width, &height))) qz::DiscardErrorInfo();
  // One current image serves all sizes, so a request for another size rotates at once, whatever
  // the delay.
  if (width != Width(rc) || height != Height(rc)) return true;
  // Ticks are 100 ns, so dividing by 10000 gives milliseconds: 50,000,000 ticks are 5000.
  const int64_t elapsed = static_cast<int32_t>((static_cast<int64_t>(qz::WallTicks()) -
                                                static_cast<int64_t>(current_stock_time_)) / 10000);
  // Compared unsigned, so a clock that went back (a negative time) rotates too.
  return static_cast<uint64_t>(elapsed) >= static_cast<uint64_t>(static_cast<int64_t>(stock_rotation_delay_));
}

qz::ComPtr<IQZGraphic> CoQZGreenRoom::GetStockImage(const RECT& rc) {
  for (StockSet& set : stock_footage_) {
    if (set.width != Width(rc) || set.height != Height(rc)) continue;
    // The first image not yet shown in this round, in list order.
    auto available = std::find_if(set.items.begin(), set.items.end(), [](const StockItem& i) { return i.available; });
    if (available == set.items.end()) {
      if (set.items.empty()) return nullptr;
      // All images have had their turn, so a new round begins with the first. With three images
      // the order is 1, 2, 3, 1.
      for (StockItem& item : set.items) item.available = true;
      available = set.items.begin();
    }
    // Only an image that really becomes current is marked as used. Otherwise the current one is
    // returned again, and its size fits, because a different size would have forced a rotation.
    if (IsTimeToRotateStock(rc)) {
      available->available = false;
      current_stock_ = available->image;
      current_stock_time_ = qz::WallTicks();
    }
    return current_stock_;
  }
  // No set has this size; the caller then uses the default fill.
  return nullptr;
}

// ---- the surface clean-up ------------------------------------------------------------------------------------------

HRESULT CoQZGreenRoom::CleanUpTheStage(const Entry& entry, bool failed) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"CleanUpTheStage");
  return qz::FunctionFrame(ctx, [&] {
    qz::ObjectLockGuard guard(this);  // one surface clean-up at a time; the stock state is used under it
    qz::ComPtr<IQZStageManager3> manager;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&manager);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get Stage Manager").Param(u"IID", IID_IQZStageManager3).Throw();
    SurfaceRecord record;
    qz::ChainIfFailed(manager->GetGlobalSurfaceInfo(entry->Track(), 0, &record.info), manager, ctx,
                      u"Retrieve the Act's surface");
    const tagQZGlobalSurfaceInfo& info = record.info;
    // A fill needs both a scope and a type; with either one missing, only a hideable surface
    // leaves work to do.
    if (info.fIsHideable != 1 && !(info.eCleanupFillScope != CFS_None_e && info.eCleanupFillType != CFT_None_e)) return;
    qz::ChainedStep(ctx, info.fIsBuffered == 1 ? u"Cleanup buffered surface" : u"Cleanup non-buffered surface",
                    [&] { CleanUpSurface(ctx, info, entry, failed); });
  });
}

void CoQZGreenRoom::CleanUpSurface(const CQZMethodContext& ctx, const tagQZGlobalSurfaceInfo& info, const Entry& entry,
                                   bool failed) {
  const bool buffered = info.fIsBuffered == 1;
  if (!buffered && failed && !entry->IsOnStage()) return;  // nothing of a failed act that never showed
  RECT act{};
  entry->GetRect(&act);
  qz::ComPtr<IQZGraphic> front;
  qz::ComPtr<IQZGraphic3> back;
  const IID& asked = buffered ? IID_IQZGraphic3 : IID_IQZGraphic;
  // A record without a surface is reported like a surface that lacks the interface.
  HRESULT hr = !info.pIUnknown ? E_NOINTERFACE
               : buffered       ? info.pIUnknown->QueryInterface(&back)
                                : info.pIUnknown->QueryInterface(&front);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get Stage IQZGraphic interface").Param(u"IID", asked).Throw();
  if (buffered && back) back->QueryInterface(&front);
  LONG width = 0, height = 0, x = 0, y = 0;
  qz::ChainIfFailed(front->GetSize(&width, &height), front, ctx, u"Get stage surface's size");
  qz::ChainIfFailed(front->GetOrigin(&x, &y), front, ctx, u"Get stage surface's origin");
  // In stage coordinates: an origin of (100, 50) and a size of 720 by 480 give {100, 50, 820,
  // 530}.
  const RECT surface{x, y, x + width, y + height};
  RECT clean{0, 0, 0, 0};
  if (info.eCleanupFillScope == CFS_Act_e) clean = Intersect(act, surface);
  if (info.eCleanupFillScope == CFS_Surface_e) clean = surface;
  // Starts as one rectangle; taking others out of it can split it into several or leave none.
  std::vector<RECT> region{clean};
  bool hide = info.fIsHideable == 1;
  // Whether the front buffer may be filled over the full clean rectangle, spared parts included.
  // Used only for a buffered surface.
  bool whole = true;
  const bool onStage = entry->IsOnStage();
  // A rectangle of an act that takes the surface over, at the leaving act's place on a resizeable surface.
  const auto spared = [&](const Entry& other) {
    RECT rc{};
    other->GetRect(&rc);
    // With the leaving act at (100, 50), another act of 300 by 200 is spared as {100, 50, 400,
    // 250}.
    if (info.fIsResizeable == 1) rc = RECT{act.left, act.top, act.left + Width(rc), act.top + Height(rc)};
    return rc;
  };

  if (buffered) {
    Entry successor;
    {
      // Held only while the running entries are compared; hiding and filling happen after it is
      // released.
      std::lock_guard lock(running_lock_);
      for (const Entry& other : RunningEntries()) {
        // Each entry has its own frame, so a failure in one is logged and the loop goes on with
        // the next.
        qz::LoggingFrame(ctx, [&] {
          if (other->IsSameAct(*entry) || !other->SharesStageSurface(*entry) || !other->StartsAfter(*entry)) return;
          // Keeps the earliest start; of two equal starts the first one found stays.
          if (!successor || other->StartsBefore(*successor)) successor = other;
        });
      }
      if (successor) {
        // The successor is already visible as the act ends, so the surface must not be hidden and
        // the front buffer must keep the successor's rectangle.
        if (!failed && successor->CoversEndOf(*entry)) {
          whole = false;
          hide = false;
        }
        // Applies to a failed act and to a successor that starts after a gap too, so the back
        // buffer keeps what lies in the successor's rectangle.
        if (info.eCleanupFillType != CFT_None_e) Subtract(region, spared(successor));
      }
    }
  } else if (!failed) {
    std::lock_guard lock(running_lock_);
    for (const Entry& other : RunningEntries()) {
      qz::LoggingFrame(ctx, [&] {
        // The leaving act never matches itself, since covering needs a strictly later end. Every
        // act that covers is spared here, not just the earliest.
        if (!other->CoversEndOf(*entry)) return;
        hide = false;
        if (info.eCleanupFillType != CFT_None_e) Subtract(region, spared(other));
      });
    }
  }
  if (hide) {
    // A surface without this interface is left showing and is no error.
    if (qz::ComPtr<IQZShowHide> showHide; info.pIUnknown && SUCCEEDED(info.pIUnknown->QueryInterface(&showHide)))
      qz::ChainIfFailed(showHide->Hide(), showHide, ctx, u"Hide the surface");
  }
  // A buffered surface goes on even with an empty region, because its front buffer may still be
  // filled from the clean rectangle.
  if (!buffered && region.empty()) return;
  Coalesce(region);

  // The image and where its pixel (0, 0) lies on the stage.
  qz::ComPtr<IQZGraphic> image;
  POINT at{0, 0};
  if (info.eCleanupFillType == CFT_Image_e) {
    if (info.bstrCleanupFillPath) {
      image = LoadImage(std::u16string(info.bstrCleanupFillPath, SysStringLen(info.bstrCleanupFillPath)));
      // The throw stays inside the logging frame, so a bad image is logged and the default fill
      // takes its place.
      if (!image) qz::LoggingFrame(ctx, [&] { qz::ErrorItem(ctx, qz::kMsgLoadFromFile, E_FAIL, u"Get fill image").Throw(); });
    }
    if (!image) image = default_fill_;
  } else if (info.eCleanupFillType == CFT_Stock_e) {
    // Stock is chosen by size, so the act's own rectangle is used, not the part clipped to the
    // surface.
    const RECT reference = info.eCleanupFillScope == CFS_Act_e ? act : surface;
    if (info.eCleanupFillScope != CFS_None_e) image = GetStockImage(reference);
    if (image) {
      // Only a stock image is pinned to this corner. The default fill keeps (0, 0) and is laid
      // over the stage as a whole.
      at = POINT{reference.left, reference.top};
    } else {
      image = default_fill_;
    }
  }
  const auto fill = [&](const RECT& r, bool toBack) {
    switch (info.eCleanupFillType) {
      case CFT_Solid_e:
        if (toBack) {
          qz::ChainIfFailed(back->BufClear(r.left, r.top, Width(r), Height(r), info.dwCleanupFillColor), back, ctx,
                            u"Fill back buffer with color");
        } else {
          qz::ChainIfFailed(front->Clear(r.left, r.top, Width(r), Height(r), info.dwCleanupFillColor), front, ctx,
                            u"Fill front buffer with color");
        }
        break;
      case CFT_Image_e:
      case CFT_Stock_e:
        if (toBack) {
          // The source position is the distance from the image's corner: with at.x 100, a piece
          // starting at 150 is copied from image column 50.
          qz::ChainIfFailed(back->BufCopyBits(r.left, r.top, Width(r), Height(r), image.Get(), r.left - at.x,
                                              r.top - at.y),
                            back, ctx, info.eCleanupFillType == CFT_Image_e ? u"Copy bits to back buffer" : u"Copy Bits");
        } else {
          qz::ChainIfFailed(front->CopyBits(r.left, r.top, Width(r), Height(r), image.Get(), r.left - at.x, r.top - at.y),
                            front, ctx, u"Copy Bits");
        }
        break;
      default:
        break;
    }
  };
  if (!buffered) {
    for (const RECT& r : region) fill(r, false);
    return;
  }
  for (const RECT& r : region) fill(r, true);
  // Nothing covers the leaving act's end, so the front buffer is filled over the full rectangle,
  // even where the back buffer spared a later act.
  if (!failed && whole) {
    fill(clean, false);
  } else if (failed && onStage) {
    // A failed act touches the front buffer only if it was on stage; otherwise just the back
    // buffer was filled.
    fill(clean, false);
  } else if (!failed) {
    // A successor is already showing, so the front buffer gets only the pieces outside its
    // rectangle.
    for (const RECT& r : region) fill(r, false);
  }
}
