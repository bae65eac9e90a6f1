// CoQZGreenRoom: the automation commands of its tracks ("ShowTrack", "HideTrack", "FlushTrack") and the track
// visibility they keep. Method names compare without regard to case.
#include "coqzgreenroom.h"

#include "com/variant.h"
#include "framework/qzerrors.h"
#include "halvora/qzmessagecodes.h"

#include <string_view>

namespace {

// Carries out automation calls by method name. Execute matches the name through SameName, which
// folds ASCII capitals, and hands the track methods to ShowOrHideTrack or FlushTrack, which take
// the track number from the VARIANT. Showing and hiding record the new state in track_shown_ and
// then work on the running acts; flushing empties the track's queue and then aborts what runs.
// Both walks hold running_lock_, go over a copy from RunningEntries and end each step in the
// conflict rules, so acts on related tracks can react.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Takes running_lock_ although callers such as FlushTrack already hold it, so the lock has to
// allow re-entry by the same thread. The copy keeps a caller's loop valid when the index changes
// during the walk.
std::vector<CoQZGreenRoom::Entry> CoQZGreenRoom::RunningEntries() const {
  std::lock_guard lock(running_lock_);
  std::vector<Entry> entries;
  for (const auto& [act, entry] : running_index_) entries.push_back(entry);
  return entries;
}

bool CoQZGreenRoom::IsTrackShown(LONG track) const {
  std::lock_guard lock(visibility_lock_);
  auto it = track_shown_.find(track);
  // A track without a record counts as shown, and asking does not add one.
  return it == track_shown_.end() || it->second;
}

bool CoQZGreenRoom::SetTrackShown(LONG track, bool shown) {
  std::lock_guard lock(visibility_lock_);
  // An existing record is left alone; a new one starts as shown, in line with IsTrackShown. A
  // first HideTrack for track 3 therefore changes true to false and returns true, while a first
  // ShowTrack returns false and the caller leaves the acts alone.
  auto [it, added] = track_shown_.emplace(track, true);
  const bool changed = it->second != shown;
  it->second = shown;
  return changed;
}

LONG CoQZGreenRoom::TrackArgument(const CQZMethodContext& ctx, VARIANT* pvarArgs) {
  // The type must be exactly VT_I4: a number held as VT_I2 or as a string is refused, not
  // converted.
  qz::CheckParameter(ctx, pvarArgs != nullptr && pvarArgs->vt == VT_I4, u"pvarArgs");
  return pvarArgs->lVal;
}

void CoQZGreenRoom::ShowOrHideTrack(const CQZMethodContext& ctx, VARIANT* pvarArgs, bool shown) {
  const LONG track = TrackArgument(ctx, pvarArgs);
  // The state is stored before an act is touched because ResolveActConflict asks IsTrackShown: a
  // rule set off by this hide cannot show an act of the hidden track again.
  if (!SetTrackShown(track, shown)) return;
  std::lock_guard lock(running_lock_);
  for (const Entry& entry : RunningEntries()) {
    if (entry->Track() != track) continue;
    if (shown) {
      qz::ChainIfFailed(ShowAct(entry), ctx, u"Show cued act");
      qz::ChainIfFailed(FindConflicts(entry), ctx, u"Find conflicts");
    } else {
      qz::ChainIfFailed(HideAct(entry), ctx, u"Hide cued act");
      // To the rules a hidden act counts as a failed one, so an act on a related track can be
      // shown in its place.
      qz::ChainIfFailed(RecoverFromFailedAct(entry), ctx, u"Recover from failed act");
    }
  }
}

void CoQZGreenRoom::FlushTrack(const CQZMethodContext& ctx, VARIANT* pvarArgs) {
  const LONG track = TrackArgument(ctx, pvarArgs);
  std::map<uint64_t, Entry> flushed;
  {
    std::lock_guard lock(act_map_lock_);
    auto it = act_map_.find(track);  // a track without queue is not added here
    // Swapped out so that DestroyEntry runs without act_map_lock_ held.
    if (it != act_map_.end()) flushed.swap(it->second);
  }
  for (const auto& [start, entry] : flushed) DestroyEntry(entry);
  // Each aborted act reports its failure from its own thread; its entry goes with its end event.
  std::lock_guard lock(running_lock_);
  for (const Entry& entry : RunningEntries()) {
    if (entry->Track() != track) continue;
    qz::ChainIfFailed(AbortAct(entry), ctx, u"Abort cued act");
    qz::ChainIfFailed(RecoverFromFailedAct(entry), ctx, u"Recover from failed act");
  }
}

HRESULT CoQZGreenRoom::Execute(LPWSTR method, VARIANT* pvarArgs) {
  return MethodOf<IQZAutomationDispatch>(u"Execute", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, method != nullptr, u"method");
    const std::u16string_view name(method);
    if (SameName(name, u"ShowTrack")) return ShowOrHideTrack(ctx, pvarArgs, true);
    if (SameName(name, u"HideTrack")) return ShowOrHideTrack(ctx, pvarArgs, false);
    if (SameName(name, u"FlushTrack")) return FlushTrack(ctx, pvarArgs);
    if (SameName(name, u"Refresh")) {
      qz::CheckParameter(ctx, pvarArgs == nullptr || pvarArgs->vt == VT_EMPTY, u"pvarArgs");
      return qz::ChainIfFailed(CleanUpVideoWindows(0x7FFFFFFF), ctx, u"Refresh the stage");
    }
    if (SameName(name, u"SetDefVidFmt")) {
      qz::CheckParameter(ctx, pvarArgs != nullptr, u"pvarArgs");
      // By COM convention a null BSTR is an empty string, and it is passed on as one.
      if (pvarArgs->vt == VT_BSTR) {
        const std::u16string format = pvarArgs->bstrVal ? std::u16string(pvarArgs->bstrVal) : std::u16string();
        return qz::ChainIfFailed(SetDefaultVideoFormat(format), ctx, u"Set default video format");
      }
      qz::CheckParameter(ctx, pvarArgs->vt == (VT_ARRAY | VT_VARIANT), u"pvarArgs");
      return qz::ChainIfFailed(SetCustomDefaultVideoFormat(pvarArgs), ctx, u"Set custom default video format");
    }
    qz::ErrorItem(ctx, qz::halvora::kMsgUnknownMethod, E_NOTIMPL, u"Unknown method", qz::kCategoryStatus)
        .Param(u"Method", std::u16string(name))
        .Param(u"Target", u"QZGreenRoom")
        .Throw();
  });
}
