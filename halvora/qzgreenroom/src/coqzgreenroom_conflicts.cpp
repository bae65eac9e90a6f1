// CoQZGreenRoom: the rules between related tracks. When an act is cued (or examined again) it is compared with
// every running act (the success check); when a running act fails, is hidden or flushed, every running act is
// compared with it (the failure check). Each comparison classifies how the two lie in time, looks the rule up
// under the ordered pair of their tracks and carries out its action with the act controls.
//
// <green room key>\TrackRelationshipInfo\<first track>\<second track>: values named by a condition word whose
// data is an action word.
#include "coqzgreenroom.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"

#include <deque>
#include <string_view>

namespace {

constexpr std::u16string_view kConditions[] = {u"", u"successfulstartingatsametime", u"successfulstartingafter",
                                               u"successfulstartingbefore", u"failedbeforestartandstartafternow",
                                               u"failedduring"};
constexpr std::u16string_view kActions[] = {u"nothing",    u"hidefirst",   u"hidesecond", u"showfirst",
                                            u"showsecond", u"resizefirst", u"resizesecond"};

// The word's number in the table after ASCII capitals are lowered; 0 when it is none of them.
template <size_t N>
LONG WordNumber(std::u16string_view word, const std::u16string_view (&table)[N]) {
  std::u16string lowered(word);
  for (char16_t& c : lowered)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  for (size_t i = 0; i < N; ++i)
    if (!table[i].empty() && lowered == table[i]) return static_cast<LONG>(i);
  return 0;
}

// The track number of a key name: the decimal number at its first digit; false without a digit.
bool TrackOfName(std::u16string_view name, LONG* track) {
  size_t i = 0;
  while (i < name.size() && !(name[i] >= u'0' && name[i] <= u'9')) ++i;
  if (i == name.size()) return false;
  int64_t value = 0;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) value = std::min<int64_t>(value * 10 + (name[i] - u'0'), 0x7FFFFFFF);
  *track = static_cast<LONG>(value);
  return true;
}

std::vector<std::u16string> SubKeys(HKEY key, LONG* rc) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD chars = 256;
    const LONG r = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) {
      *rc = r;
      break;
    }
    names.emplace_back(name, chars);
  }
  return names;
}

}  // namespace

HRESULT CoQZGreenRoom::LoadTrackRelationshipInfo(std::u16string path) {
  if (path.empty() || (path.back() != u'\\' && path.back() != u'/')) path += u'\\';
  path += u"TrackRelationshipInfo";
  qz::ScopedRegKey root;
  LONG rc = root.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  rc = ERROR_SUCCESS;
  for (const std::u16string& firstName : SubKeys(root.Get(), &rc)) {
    LONG first = 0;
    if (!TrackOfName(firstName, &first)) return E_FAIL;
    qz::ScopedRegKey firstKey;
    if ((rc = firstKey.OpenForRead(root.Get(), firstName.c_str())) != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    for (const std::u16string& secondName : SubKeys(firstKey.Get(), &rc)) {
      LONG second = 0;
      if (!TrackOfName(secondName, &second)) return E_FAIL;
      qz::ScopedRegKey secondKey;
      if ((rc = secondKey.OpenForRead(firstKey.Get(), secondName.c_str())) != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
      for (DWORD i = 0;; ++i) {
        char16_t value[256];
        DWORD chars = 256;
        const LONG r = RegEnumValueW(secondKey.Get(), i, value, &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
        const LONG condition = WordNumber(std::u16string_view(value, chars), kConditions);
        if (condition == 0) continue;
        std::u16string data;
        LONG action = 0;
        if (SUCCEEDED(QueryStringFromRegistry(CLSID_QZGreenRoom, secondKey.Get(), path.c_str(), value, &data))) {
          action = WordNumber(data, kActions);
        } else {
          qz::DiscardErrorInfo();
        }
        track_rules_[{first, second}][condition] = action;
      }
    }
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  }
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

bool CoQZGreenRoom::FindRuleAction(LONG first, LONG second, LONG condition, LONG* action) const {
  *action = 0;
  auto set = track_rules_.find({first, second});
  if (set == track_rules_.end()) return false;
  auto rule = set->second.find(condition);
  if (rule == set->second.end()) return false;
  *action = rule->second;
  return true;
}

HRESULT CoQZGreenRoom::ResolveActConflict(const Entry& first, const Entry& second, LONG action) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"ResolveActConflict");
  return qz::FunctionFrame(ctx, [&] {
    switch (action) {
      case 1:
        if (second->IsMarkedVisible()) qz::ChainIfFailed(HideAct(first), ctx, u"Hiding first act");
        break;
      case 2:
        if (first->IsMarkedVisible()) qz::ChainIfFailed(HideAct(second), ctx, u"Hiding second act");
        break;
      case 3:
        if (IsTrackShown(first->Track())) qz::ChainIfFailed(ShowAct(first), ctx, u"Showing first act");
        break;
      case 4:
        if (IsTrackShown(second->Track())) qz::ChainIfFailed(ShowAct(second), ctx, u"Showing second act");
        break;
      case 5:
        qz::ChainIfFailed(ResizeAct(first, second), ctx, u"Resizing first act");
        break;
      case 6:
        qz::ChainIfFailed(ResizeAct(second, first), ctx, u"Resizing second act");
        break;
      default:
        break;
    }
  });
}

HRESULT CoQZGreenRoom::CompareActInfo(const Entry& candidate, const Entry& running) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"CompareActInfo");
  return qz::FunctionFrame(ctx, [&] {
    if (candidate->IsSameAct(*running)) return;
    LONG condition = 0;
    if (candidate->StartsAtSameTime(*running)) {
      condition = 1;
    } else if (candidate->StartsAfter(*running) && candidate->StartsBeforeEndOf(*running)) {
      condition = 2;
    } else if (candidate->StartsBefore(*running) && candidate->EndsAfterStartOf(*running)) {
      condition = 3;
    }
    LONG action = 0;
    if (FindRuleAction(candidate->Track(), running->Track(), condition, &action) && action != 0) {
      qz::ChainIfFailed(ResolveActConflict(candidate, running, action), ctx,
                        u"Performing action to resolve conflicting acts");
    }
  });
}

HRESULT CoQZGreenRoom::CompareFailedActInfo(const Entry& running, const Entry& failed) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"CompareFailedActInfo");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (running->IsSameAct(*failed)) return S_FALSE;
    const uint64_t now = qz::WallTicks();
    LONG condition = 0;
    if (running->StartsWithin(*failed) && running->StartsInFuture()) {
      condition = 4;
    } else if (failed->IsRunningAt(now) && running->IsRunningAt(now)) {
      condition = 5;
    }
    LONG action = 0;
    if (!FindRuleAction(failed->Track(), running->Track(), condition, &action) || action == 0) return S_FALSE;
    qz::ChainIfFailed(ResolveActConflict(failed, running, action), ctx, u"Performing action to resolve conflicting acts");
    return S_OK;
  });
}

HRESULT CoQZGreenRoom::FindConflicts(const Entry& candidate) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"FindConflicts");
  std::lock_guard lock(running_lock_);  // held through the actions, which call into the acts
  // The walk goes over a copy: an act that reports on this thread from inside an action changes the index.
  for (const Entry& running : RunningEntries()) {
    qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(CompareActInfo(candidate, running), ctx, u"Cued"); });
  }
  return S_OK;
}

HRESULT CoQZGreenRoom::RecoverFromFailedAct(const Entry& failed) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"RecoverFromFailedAct");
  std::deque<Entry> touched;
  {
    std::lock_guard lock(running_lock_);
    for (const Entry& running : RunningEntries()) {
      qz::LoggingFrame(ctx, [&] {
        const HRESULT hr = CompareFailedActInfo(running, failed);
        qz::ChainIfFailed(hr, ctx, u"Cued");
        if (hr == S_OK) touched.push_back(running);
      });
    }
  }
  // An act a rule touched is compared again, as a candidate, with the running acts.
  for (const Entry& entry : touched)
    if (FAILED(FindConflicts(entry))) qz::DiscardErrorInfo();
  return S_OK;
}
