// CMessagePhrase; see irdphrase.h.
#include "irdphrase.h"

#include "base/hresult.h"

#include <mutex>

namespace qz::ird {

constinit thread_local LiveShare t_live_share;

namespace {

constinit std::mutex g_shares_lock;
LiveShare* g_shares = nullptr;               // the joined shares; guarded by g_shares_lock
constinit std::atomic<LONG> g_ended[kLiveKinds] = {};  // what ended threads left, and changed while ending

// Made with a thread's first change; at the thread's end it adds the share to the ended sum and leaves the list.
struct ShareKeeper {
  ~ShareKeeper() {
    LiveShare& share = t_live_share;
    std::lock_guard<std::mutex> lock(g_shares_lock);
    for (int k = 0; k < kLiveKinds; ++k)
      g_ended[k].fetch_add(share.counts[k].exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    (share.prev ? share.prev->next : g_shares) = share.next;
    if (share.next) share.next->prev = share.prev;
    share.next = share.prev = nullptr;
    share.joined = false;
    share.ended = true;
  }
};

}  // namespace

void CountLiveSlow(Live kind, LONG n) {
  LiveShare& share = t_live_share;
  if (!share.ended && !share.joined) {
    thread_local ShareKeeper keeper;  // made now, so that the thread's end takes the share off the list
    std::lock_guard<std::mutex> lock(g_shares_lock);
    share.next = g_shares;
    if (g_shares) g_shares->prev = &share;
    g_shares = &share;
    share.joined = true;
  }
  if (share.joined)
    CountLive(kind, n);
  else
    g_ended[static_cast<int>(kind)].fetch_add(n, std::memory_order_relaxed);
}

LONG LiveTotal(Live kind) {
  const int k = static_cast<int>(kind);
  std::lock_guard<std::mutex> lock(g_shares_lock);
  LONG total = g_ended[k].load(std::memory_order_relaxed);
  for (const LiveShare* share = g_shares; share; share = share->next)
    total += share->counts[k].load(std::memory_order_relaxed);
  return total;
}

}  // namespace qz::ird

HRESULT CMessagePhrase::GetDataPointer(BYTE** out) {
  if (bytes_.empty()) return E_FAIL;
  *out = bytes_.data();
  return S_OK;
}

void CMessagePhrase::SetLongValue(LONG value) {
  const uint32_t v = static_cast<uint32_t>(value);
  bytes_ = {static_cast<BYTE>(v >> 24), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
}

std::u16string CMessagePhrase::GetHexString() const {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(bytes_.size() * 3);
  for (BYTE b : bytes_) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
    text.push_back(u' ');
  }
  return text;
}
