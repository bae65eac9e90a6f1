// QZPendingUpdates: the store of pending updates and the merge of rectangles; see qzpendingupdates.h.
#include "qzpendingupdates.h"

#include "base/clock.h"

#include <algorithm>

namespace {

// A holds B when every edge of B lies on or inside A.
bool Contains(const RECT& a, const RECT& b) {
  // Equal rectangles hold each other, so a repeated rectangle counts as covered.
  return a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom;
}

}  // namespace

// FILETIME has no ordering of its own; as one integer it can be a map key, and the map runs in
// time order.
uint64_t QZPendingUpdates::Key(FILETIME t) { return qz::FileTimeToTicks(t); }

QZPendingUpdate* QZPendingUpdates::FindByTime(FILETIME playTime) const {
  auto it = by_time_.find(Key(playTime));
  return it == by_time_.end() ? nullptr : it->second.get();
}

QZPendingUpdate* QZPendingUpdates::FindByCookie(LONG cookie) const {
  auto it = by_cookie_.find(cookie);
  return it == by_cookie_.end() ? nullptr : it->second;
}

QZPendingUpdates::InsertResult QZPendingUpdates::Insert(std::unique_ptr<QZPendingUpdate> update) {
  const uint64_t key = Key(update->playTime);
  // Both keys are checked before either map changes, so a refusal cannot leave an update known
  // under one key only.
  if (by_time_.count(key)) return InsertResult::kTimeTaken;
  if (by_cookie_.count(update->cookie)) return InsertResult::kCookieTaken;
  // The cookie entry goes first, as it reads the update that the next line moves away.
  by_cookie_.emplace(update->cookie, update.get());
  by_time_.emplace(key, std::move(update));
  return InsertResult::kInserted;
}

std::unique_ptr<QZPendingUpdate> QZPendingUpdates::Remove(LONG cookie) {
  auto it = by_cookie_.find(cookie);
  if (it == by_cookie_.end()) return nullptr;
  // Looked up before the erase, which ends the life of the iterator. The result is used unchecked:
  // it relies on both maps holding the same updates and on a stored update keeping its play time.
  auto owner = by_time_.find(Key(it->second->playTime));
  by_cookie_.erase(it);
  std::unique_ptr<QZPendingUpdate> update = std::move(owner->second);
  by_time_.erase(owner);
  return update;
}

std::vector<std::unique_ptr<QZPendingUpdate>> QZPendingUpdates::RemoveAll() {
  std::vector<std::unique_ptr<QZPendingUpdate>> all;
  // Moving leaves null pointers in by_time_, so both maps are cleared right after the loop.
  for (auto& [cookie, update] : by_cookie_) all.push_back(std::move(by_time_[Key(update->playTime)]));
  by_cookie_.clear();
  by_time_.clear();
  return all;
}

void QZPendingUpdates::Merge(QZPendingUpdate& update, const RECT& rect, const tagOSBTransition& transition) {
  auto& entries = update.entries;
  for (auto it = entries.begin(); it != entries.end();) {
    // Only the type is compared. A fade with other steps or interval still merges, and a covering
    // entry keeps its own values.
    if (it->transition.eTransitionType != transition.eTransitionType) {
      ++it;
    } else if (Contains(it->rect, rect)) {
      return;  // already covered
    } else if (Contains(rect, it->rect)) {
      // With {0,0,10,10} and {20,0,30,10} stored, a new {0,0,30,10} removes both and takes their
      // place at the end.
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  entries.push_back({rect, transition});
}
