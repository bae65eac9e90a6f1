// CoQZTake: the take's values.
#include "coqztake.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"

#include <algorithm>
#include <cstdint>

namespace {

// Packs both halves into one 64-bit number so the time fits a single atomic. The cast comes before
// the shift because shifting a 32-bit DWORD by 32 is undefined; high 1 and low 5 give 0x100000005.
uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

template <class T, class V>
HRESULT Give(const CQZMethodContext& ctx, T* out, const V& value, const char16_t* name) {
  // The check has to leave by exception on a null pointer: its result is not looked at, and the
  // next line writes through out.
  qz::CheckPointer(ctx, out, name);
  *out = value;
  return S_OK;
}

}  // namespace

LONG CoQZTake::DurationToMilliseconds(LONG thirtieths) {
  if (thirtieths <= 0) return thirtieths;
  // The first division gives tenths of a millisecond, and adding 5 before dividing by 10 rounds: 1
  // goes 333, 338, 33 ms, and 20 goes 6666, 6671, 667 ms.
  const int64_t ms = (static_cast<int64_t>(thirtieths) * 1000 / 3 + 5) / 10;
  return static_cast<LONG>(std::min<int64_t>(ms, 0x7FFFFFFF));
}

std::u16string CoQZTake::TrimSpacesAndTabs(std::u16string_view text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  // Stopping at first matters for text that is blank throughout: first is then the size, this loop
  // ends at once and the result is empty.
  size_t last = text.size();
  while (last > first && blank(text[last - 1])) --last;
  return std::u16string(text.substr(first, last - first));
}

// Leaves paging_ alone, so a flag set earlier outlives a second Create.
HRESULT CoQZTake::Create(LONG nTrack, LONG nActID, LONG nPriority, FILETIME ftPromoTime, LONG dwDuration,
                         LPCWSTR wszSP) {
  return Method(u"Create", [&](const CQZMethodContext&) {
    // Built before the first field is stored, so a failed allocation leaves the take as it was. A
    // null pointer counts as empty text.
    std::u16string text = wszSP ? TrimSpacesAndTabs(wszSP) : std::u16string();
    act_id_ = nActID;
    track_ = nTrack;
    priority_ = nPriority;
    promo_time_ = Ticks(ftPromoTime);
    duration_ = DurationToMilliseconds(dwDuration);
    std::lock_guard lock(text_lock_);
    stored_procedure_ = std::move(text);
  });
}

// Drops the text but keeps the numbers; the getters still answer with them afterwards.
HRESULT CoQZTake::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) {
    std::lock_guard lock(text_lock_);
    stored_procedure_.clear();
  });
}

HRESULT CoQZTake::GetTrack(LONG* pnTrack) {
  return Method(u"GetTrack", [&](const CQZMethodContext& ctx) { return Give(ctx, pnTrack, track_.load(), u"pnTrack"); });
}

HRESULT CoQZTake::GetActID(LONG* pnActID) {
  return Method(u"GetActID", [&](const CQZMethodContext& ctx) { return Give(ctx, pnActID, act_id_.load(), u"pnActID"); });
}

HRESULT CoQZTake::GetPriority(LONG* pnPriority) {
  return Method(u"GetPriority",
                [&](const CQZMethodContext& ctx) { return Give(ctx, pnPriority, priority_.load(), u"pnPriority"); });
}

HRESULT CoQZTake::GetPromoTime(FILETIME* pftPromoTime) {
  return Method(u"GetPromoTime", [&](const CQZMethodContext& ctx) {
    // One load serves both halves; two loads could join the halves of different times if
    // SetPromoTime ran in between.
    const uint64_t t = promo_time_;
    return Give(ctx, pftPromoTime, FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}, u"pftPromoTime");
  });
}

HRESULT CoQZTake::SetPromoTime(FILETIME ftPromoTime) {
  return Method(u"SetPromoTime", [&](const CQZMethodContext&) { promo_time_ = Ticks(ftPromoTime); });
}

HRESULT CoQZTake::GetDuration(LONG* plDuration) {
  return Method(u"GetDuration",
                [&](const CQZMethodContext& ctx) { return Give(ctx, plDuration, duration_.load(), u"plDuration"); });
}

HRESULT CoQZTake::SetDuration(LONG lDuration) {
  // Stored without conversion, so the caller passes milliseconds: 30 means 30 ms here but 1000 ms
  // in Create, which takes thirtieths.
  return Method(u"SetDuration", [&](const CQZMethodContext&) { duration_ = lDuration; });
}

HRESULT CoQZTake::GetStoredProcedure(BSTR* pbstrSP) {
  return Method(u"GetStoredProcedure", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrSP, u"pbstrSP");
    std::lock_guard lock(text_lock_);
    // Copied while the lock is held, since Create or Destroy on another thread may replace the
    // buffer being read.
    qz::ReplaceBstr(pbstrSP, qz::Bstr(stored_procedure_.data(), static_cast<UINT>(stored_procedure_.size())));
    // A null string at this point is taken as a failed allocation.
    if (!*pbstrSP) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
  });
}

HRESULT CoQZTake::SetPaging(LONG fPaging) {
  return Method(u"SetPaging", [&](const CQZMethodContext&) { paging_ = fPaging; });
}

HRESULT CoQZTake::GetPaging(LONG* pfPaging) {
  return Method(u"GetPaging",
                [&](const CQZMethodContext& ctx) { return Give(ctx, pfPaging, paging_.load(), u"pfPaging"); });
}
