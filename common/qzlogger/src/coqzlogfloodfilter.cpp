// CoQZLogFloodFilter: the repeat-suppressing filter; see coqzlogfloodfilter.h.
#include "coqzlogfloodfilter.h"

#include "base/clock.h"
#include "com/bstr.h"
#include "framework/qzmethodframe.h"
#include "framework/qzplugin.h"
#include "registry/regvalue.h"

namespace {

// Decides whether a log item passes or is dropped as a repeat of one let through earlier.
// FilterItem copies the incoming item into a Snapshot, then searches the remembered ones under
// lock_ and appends the copy only when none matches. OnServiceCreate sets the interval under the
// same lock. Texts are optional strings, so a null BSTR and an empty one compare as different.
std::optional<std::u16string> TextOf(const qz::Bstr& b) {
  if (b.IsNull()) return std::nullopt;
  return b.ToU16();
}

}  // namespace

HRESULT CoQZLogFloodFilter::OnServiceCreate(IQZServiceManager*, LPCWSTR pwszRegKey) {
  CQZMethodContext ctx(CLSID_QZLogFloodFilter, u"OnServiceCreate");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, pwszRegKey) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Filter Key").Param(u"REGKEY", pwszRegKey).Throw();
    }
    DWORD interval = 0;
    if (qz::RegReadDword(key.Get(), u"FloodInterval", &interval) != ERROR_SUCCESS) {
      interval = static_cast<DWORD>(kDefaultInterval);
      // Logged, not thrown: creation goes on with the default.
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, S_OK, u"Open FloodFilter Interval Key")
          .Param(u"REGKEY", pwszRegKey)
          .Param(u"VALUE", u"FloodInterval")
          .Log();
    }
    std::lock_guard guard(lock_);
    // Values above 0x7FFFFFFF turn negative: 0xFFFFFFFF becomes -1, and then only an item stamped
    // at least 1 ms before the remembered one matches.
    interval_ = static_cast<LONG>(interval);
  });
}

CoQZLogFloodFilter::Snapshot CoQZLogFloodFilter::Take(const CQZMethodContext& ctx, IQZLogItem* item) {
  Snapshot s;
  FILETIME time{};
  qz::ChainIfFailed(item->GetInfo(&time, &s.category, &s.code, &s.hr), item, ctx, u"GetInfo");
  s.time = qz::FileTimeToTicks(time);
  for (LONG i = 0; i < kComparedParams; ++i) {
    qz::Bstr name, value;
    HRESULT hr = item->GetParam(i, &name, &value);
    // Anything but S_OK ends the list, other success codes included; the code is kept for Matches.
    if (hr != S_OK) {
      s.params_end = hr;
      break;
    }
    s.params.push_back({TextOf(name), TextOf(value)});
  }
  for (LONG i = 0;; ++i) {
    CLSID clsid{};
    IID iid{};
    qz::Bstr function, file, description;
    LONG line = 0;
    HRESULT hr = item->GetContext(i, &clsid, &iid, &function, &file, &line, &description);
    if (hr != S_OK) {
      s.contexts_end = hr;
      break;
    }
    s.contexts.push_back({TextOf(file), line});
  }
  return s;
}

bool CoQZLogFloodFilter::Matches(const Snapshot& fresh, const Snapshot& remembered) const {
  if (fresh.category != remembered.category || fresh.code != remembered.code || fresh.hr != remembered.hr) return false;

  if (fresh.params.size() != remembered.params.size()) return false;
  for (size_t i = 0; i < fresh.params.size(); ++i) {
    if (fresh.params[i].name != remembered.params[i].name || fresh.params[i].value != remembered.params[i].value) {
      return false;
    }
  }
  // With eight parameters on both sides Take never asked for a ninth, so there is no end code to
  // compare.
  if (fresh.params.size() < static_cast<size_t>(kComparedParams) && fresh.params_end != remembered.params_end) {
    return false;
  }

  if (fresh.contexts.size() != remembered.contexts.size() || fresh.contexts_end != remembered.contexts_end) return false;
  for (size_t i = 0; i < fresh.contexts.size(); ++i) {
    if (fresh.contexts[i].line != remembered.contexts[i].line || fresh.contexts[i].file != remembered.contexts[i].file) {
      return false;
    }
  }

  // The unsigned difference wraps and the cast restores its sign: an item 20000 ticks older gives
  // -20000, hence -2 ms.
  const int64_t ticks = static_cast<int64_t>(fresh.time - remembered.time);
  // At an interval of 30000, 300009999 ticks still match and 300010000 do not.
  const int64_t milliseconds = ticks / 10000;  // truncated toward zero
  return milliseconds <= interval_;
}

HRESULT CoQZLogFloodFilter::FilterItem(IQZLogItem* pIQZLogItem, LONG) {
  return Method(u"FilterItem", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    // Read before locking, so calls into the item hold up no other caller and a failure leaves the
    // cache untouched.
    Snapshot fresh = Take(ctx, pIQZLogItem);
    std::lock_guard guard(lock_);
    for (const Snapshot& remembered : cache_) {
      if (Matches(fresh, remembered)) return S_FALSE;
    }
    // Evicting first keeps the size within the limit.
    if (cache_.size() >= kCacheLimit) cache_.pop_front();
    cache_.push_back(std::move(fresh));
    return S_OK;
  });
}
