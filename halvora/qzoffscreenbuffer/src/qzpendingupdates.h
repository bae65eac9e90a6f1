// QZPendingUpdates: the off-screen buffer's store of updates waiting for their play time. One pending update per
// play time, each known under its play time and under the cookie of its scheduler event; both look-ups change
// together. The store does no locking of its own: the buffer guards it with its object lock.
#pragma once

#include "base/types.h"
#include "idl/halvora.h"

#include <map>
#include <memory>
#include <vector>

// One rectangle to copy (stage coordinates, right and bottom exclusive) with the owner's transition.
struct QZUpdateEntry {
  RECT rect{};
  tagOSBTransition transition{};
};

// Everything that reaches the stage at one play time.
struct QZPendingUpdate {
  std::vector<QZUpdateEntry> entries;  // in the order they were added; empty for a double-buffered stage surface
  FILETIME playTime{};
  LONG cookie = 0;
};

class QZPendingUpdates {
 public:
  // The pending update for exactly this play time, or null.
  QZPendingUpdate* FindByTime(FILETIME playTime) const;
  // The pending update of this cookie, or null.
  QZPendingUpdate* FindByCookie(LONG cookie) const;
  bool Empty() const { return by_time_.empty(); }

  enum class InsertResult { kInserted, kTimeTaken, kCookieTaken };
  // Stores a new pending update under its play time and cookie; on kTimeTaken or kCookieTaken nothing is stored
  // and the update is dropped.
  InsertResult Insert(std::unique_ptr<QZPendingUpdate> update);
  // Takes the pending update of this cookie out of the store (null when there is none); the caller owns it.
  std::unique_ptr<QZPendingUpdate> Remove(LONG cookie);
  // Takes every pending update out of the store, in cookie order.
  std::vector<std::unique_ptr<QZPendingUpdate>> RemoveAll();

  // Adds the rectangle to an update's entries, merging by containment among the entries of the same transition
  // type (edges count as inside): an entry that holds the rectangle already covers it, and entries that the
  // rectangle holds give way to it. Overlapping rectangles are both kept.
  static void Merge(QZPendingUpdate& update, const RECT& rect, const tagOSBTransition& transition);

 private:
  static uint64_t Key(FILETIME t);

  std::map<uint64_t, std::unique_ptr<QZPendingUpdate>> by_time_;  // owns the updates
  std::map<LONG, QZPendingUpdate*> by_cookie_;                    // the same updates by cookie
};
