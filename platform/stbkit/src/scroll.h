// The hardware scroll of the kit's overlays and its flicker filter: how an extension record moves an overlay's
// view, when the record's notification event is set, and the filter band run over a surface's pixels.
#pragma once

#include "kitstate.h"

#include <cstdint>

namespace qz::stbkit::detail {

// A notification that a record asks for: set `event` at the monotonic time `deadline`.
struct NotificationRequest {
  uint64_t surface = 0;
  uint64_t generation = 0;
  uint64_t deadline = kNoDeadlineNanos;
  HANDLE event = nullptr;  // the record's handle (not owned)
  static constexpr uint64_t kNoDeadlineNanos = UINT64_MAX;
};

// Takes a record into the surface's scroll (board mutex held): a record with an axis bit alone (1 or 2) sets
// the axis and stands; one with bit 3 (8) starts the motion the record describes; a record without an axis
// (0) ends the scroll and leaves a plain overlay. DDERR_INVALIDPARAMS for both axis bits, or bit 3 without one.
// *request is what to arm once the board's mutex is left.
HRESULT TakeScrollRecord(SurfaceState& s, const SurfaceExtDesc& record, uint64_t now, NotificationRequest* request);

// The record as the surface reports it (board mutex held): the current line, and an interval of 0 while the
// scroll stands or once it has halted.
void ReportScrollRecord(const SurfaceState& s, uint64_t now, SurfaceExtDesc* out);

// Arms (or, with no deadline, disarms) the surface's notification; the kit keeps its own duplicate of the
// event until it is set or replaced. No kit lock may be held.
void ArmNotification(const NotificationRequest& request);
// Registers the notifications with the clock; called where no kit lock is held, before the first record.
void PrepareNotifications();

// Runs the flicker kernel (stbkit/flicker.h) over rows [top, top + height) and columns [left, left + width)
// of the front buffer in place; the rows outside the band (or the band's own edge rows at the surface's edge)
// are the neighbours. Takes the surface's mutex.
void FilterBand(SurfaceState& s, LONG left, LONG top, LONG width, LONG height);

}  // namespace qz::stbkit::detail
