// CoQZBitMask: the bit set; see coqzbitmask.h for its state, limits and forms.
#include "coqzbitmask.h"

#include "com/bstr.h"
#include "com/marshal.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <string>

namespace {

// Stores a bit set as 32-bit words plus a fill word that answers for bits past them. Changes to a
// bit or a range go through Rewrite, which keeps the size and the set-bit count in step, while
// SetAllBits, SetBSTR and Init call Clear and then set the count themselves. Arguments are checked
// before the object lock is taken and before the set is touched. GetFirstBitSet calls
// GetNextBitSet with the lock held, so the lock must allow re-entry by the same thread. The walk
// cursor is part of the object's state and is saved and loaded with it.
constexpr DWORD kNoBit = 0xFFFFFFFF;
constexpr int32_t kMaxWords = CoQZBitMask::kMaxBitCount / 32;

// Refuses a bit number outside the set's range; span is how many bits from it the call touches.
void CheckBitNumber(const CQZMethodContext& ctx, LONG bit, int32_t span = 1) {
  // The span is taken from the limit rather than added to bit, because bit + span could overflow
  // for a bit near 0x7FFFFFFF. With span 32 the last accepted start is 2^26 - 32.
  qz::CheckParameter(ctx, bit >= 0 && bit <= CoQZBitMask::kMaxBitCount - span, u"nBitNumber");
}

// Refuses a value read from a stream.
void CheckLoaded(const CQZMethodContext& ctx, bool ok, std::u16string_view field, int64_t value) {
  if (!ok) {
    qz::ErrorItem(ctx, qz::kMsgCheckingParameter, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), u"Invalid Bit Set Data")
        .Param(u"FIELD", field)
        .Param(u"VALUE", value)
        .Throw();
  }
}

}  // namespace

void CoQZBitMask::FinalRelease() {
  fill_ = 0;
  highest_ = -1;
  count_ = 0;
}

// ---- helpers ----------------------------------------------------------------------------------------------------

void CoQZBitMask::GrowTo(size_t q) {
  // Leaves highest_ alone: storage may reach past the size, and extending the size is the caller's
  // part.
  if (words_.size() <= q) words_.resize(q + 1, fill_);
}

// Works word by word, with low and high as positions inside the word. For bits 4..35, word 0 is
// shifted right by 4 and masked to 28 bits, and word 1 is masked to its low 4. Bits past the
// storage count as the fill value.
int32_t CoQZBitMask::Ones(int64_t first, int64_t last) const {
  if (last < first) return 0;
  int64_t ones = 0;
  for (int64_t q = first >> 5; q <= last >> 5; ++q) {
    uint32_t w = Word(static_cast<size_t>(q));
    const int64_t low = std::max(first, q * 32) - q * 32;
    const int64_t high = std::min(last, q * 32 + 31) - q * 32;
    w >>= low;
    // A whole word skips the mask, since building it would shift a 32-bit value by 32, which is
    // undefined.
    if (high - low < 31) w &= (1u << (high - low + 1)) - 1;
    ones += std::popcount(w);
  }
  return static_cast<int32_t>(ones);
}

// On an empty set with fill 1, SetBit(10, 0) subtracts nothing, adds 0 for bit 10 and adds 10 for
// bits 0..9, which enter the set as ones.
template <class Write>
void CoQZBitMask::Rewrite(int32_t first, int32_t last, Write&& write) {
  const int32_t old_highest = highest_;
  // Must run before write, while the old values can still be counted. Bits above the old size were
  // never in count_, hence the min.
  count_ -= Ones(first, std::min(last, old_highest));
  write();
  highest_ = std::max(old_highest, last);
  // The second term covers the gap between the old size and first; it is an empty range, and so 0,
  // when first is not beyond the old size.
  count_ += Ones(first, last) + Ones(int64_t{old_highest} + 1, int64_t{first} - 1);
  SetDirty();
}

void CoQZBitMask::Clear(bool value) {
  // Swapping with a temporary gives the memory back, which clear() would not do. highest_ and
  // count_ are left for the caller to set.
  std::vector<uint32_t>().swap(words_);
  fill_ = value ? 0xFFFFFFFFu : 0u;
  walk_word_ = -1;
}

// ---- IQZBitMask ---------------------------------------------------------------------------------------------------

HRESULT CoQZBitMask::GetBit(LONG nBitNumber, DWORD* pdwBitValue) {
  return Method(u"GetBit", [&](const CQZMethodContext& ctx) {
    // The pointer is checked before the bit number, so a call with both wrong reports the pointer.
    // A refused bit number still leaves 0 in the output.
    qz::CheckPointer(ctx, pdwBitValue, u"pdwBitValue");
    *pdwBitValue = 0;
    CheckBitNumber(ctx, nBitNumber);
    std::lock_guard lock(ObjectLock());
    *pdwBitValue = Bit(nBitNumber) ? 1 : 0;
  });
}

HRESULT CoQZBitMask::SetBit(LONG nBitNumber, BOOL bValue) {
  return Method(u"SetBit", [&](const CQZMethodContext& ctx) {
    CheckBitNumber(ctx, nBitNumber);
    std::lock_guard lock(ObjectLock());
    // Writing a bit extends the size even if its value stays the same: SetBit(9, 0) on an empty
    // set gives size 10.
    Rewrite(nBitNumber, nBitNumber, [&] {
      const size_t q = static_cast<size_t>(nBitNumber) >> 5;
      const uint32_t mask = 1u << (nBitNumber & 31);
      GrowTo(q);
      words_[q] = bValue ? words_[q] | mask : words_[q] & ~mask;
    });
  });
}

HRESULT CoQZBitMask::GetBitRange(LONG nBitNumber, DWORD* piBitRange) {
  return Method(u"GetBitRange", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, piBitRange, u"piBitRange");
    *piBitRange = 0;
    CheckBitNumber(ctx, nBitNumber, 32);
    std::lock_guard lock(ObjectLock());
    const size_t q = static_cast<size_t>(nBitNumber) >> 5;
    const int r = nBitNumber & 31;
    // Reading may add fill words so that both words can be indexed; size and bit values stay the
    // same. For bit 36, q is 1 and r is 4: word 1 gives the low 28 bits and word 2 the top 4. With
    // r = 0 the second shift would be by 32, so one word is used alone.
    GrowTo(r ? q + 1 : q);
    *piBitRange = r ? (words_[q] >> r) | (words_[q + 1] << (32 - r)) : words_[q];
  });
}

HRESULT CoQZBitMask::SetBitRange(LONG nBitNumber, DWORD dwBits) {
  return Method(u"SetBitRange", [&](const CQZMethodContext& ctx) {
    CheckBitNumber(ctx, nBitNumber, 32);
    std::lock_guard lock(ObjectLock());
    Rewrite(nBitNumber, nBitNumber + 31, [&] {
      const size_t q = static_cast<size_t>(nBitNumber) >> 5;
      const int r = nBitNumber & 31;
      GrowTo(r ? q + 1 : q);
      if (r == 0) {
        words_[q] = dwBits;
      } else {
        const uint32_t low_keep = (1u << r) - 1;  // positions 0..r-1 of word q, r..31 of word q + 1
        // With r = 4 and all ones, word q keeps its low 4 bits and takes 28 new ones, and word q +
        // 1 takes the remaining 4 in its low bits.
        words_[q] = (words_[q] & low_keep) | (dwBits << r);
        words_[q + 1] = (words_[q + 1] & ~low_keep) | (dwBits >> (32 - r));
      }
    });
  });
}

HRESULT CoQZBitMask::SetAllBits(BOOL bValue) {
  return Method(u"SetAllBits", [&](const CQZMethodContext&) {
    std::lock_guard lock(ObjectLock());
    // Only bit 0 of bValue counts, so -1 fills with ones. The size is kept, and with the words
    // gone each bit reads as the fill.
    Clear(bValue & 1);
    count_ = fill_ ? highest_ + 1 : 0;
    SetDirty();
  });
}

HRESULT CoQZBitMask::GetBSTR(BSTR* pbstrValue) {
  return Method(u"GetBSTR", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrValue, u"pbstrValue");
    *pbstrValue = nullptr;
    std::lock_guard lock(ObjectLock());
    // One character for the fill plus highest_ + 1 for the bits, so an empty set gives a single
    // character.
    std::u16string text(static_cast<size_t>(highest_) + 2, u'0');
    text[0] = fill_ ? u'1' : u'0';
    for (int32_t n = 0; n <= highest_; ++n)
      if (Bit(n)) text[static_cast<size_t>(n) + 1] = u'1';
    *pbstrValue = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*pbstrValue) qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_OUTOFMEMORY, u"Allocating return BSTR").Throw();
  });
}

HRESULT CoQZBitMask::SetBSTR(BSTR inbstrValue) {
  return Method(u"SetBSTR", [&](const CQZMethodContext& ctx) {
    // The text runs to its first zero unit; the whole of it is checked before the set changes.
    const std::u16string_view text = inbstrValue ? std::u16string_view(inbstrValue) : std::u16string_view();
    qz::CheckParameter(ctx, !text.empty() && (text[0] == u'0' || text[0] == u'1'), u"inbstrValue");
    const std::u16string_view bits = text.substr(1);
    qz::CheckParameter(ctx, bits.size() <= static_cast<size_t>(kMaxBitCount), u"inbstrValue");
    for (char16_t c : bits) qz::CheckParameter(ctx, c == u'0' || c == u'1', u"pChar");

    std::lock_guard lock(ObjectLock());
    Clear(text[0] == u'1');
    // Rounds up to whole words: 0 bits need none, 32 need one, 33 need two.
    words_.assign((bits.size() + 31) / 32, fill_);  // a partial last word keeps the fill value above the size
    for (size_t n = 0; n < bits.size(); ++n) {
      const uint32_t mask = 1u << (n & 31);
      words_[n >> 5] = bits[n] == u'1' ? words_[n >> 5] | mask : words_[n >> 5] & ~mask;
    }
    highest_ = static_cast<int32_t>(bits.size()) - 1;
    count_ = Ones(0, highest_);
    SetDirty();
  });
}

HRESULT CoQZBitMask::GetFirstBitSet(DWORD* dwValue, DWORD* dwIndex) {
  return Method(u"GetFirstBitSet", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, dwValue, u"dwValue");
    qz::CheckPointer(ctx, dwIndex, u"dwIndex");
    std::lock_guard lock(ObjectLock());
    *dwValue = fill_ ? 0 : 1;
    *dwIndex = kNoBit;
    // The cursor must be set before the call below, which refuses to run while walk_word_ is -1.
    walk_word_ = 0;
    walk_bit_ = 0;
    qz::ChainIfFailed(GetNextBitSet(dwIndex), ctx, u"GetNextBitSet");
  });
}

HRESULT CoQZBitMask::GetNextBitSet(DWORD* pdwIndex) {
  return Method(u"GetNextBitSet", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwIndex, u"pdwIndex");
    std::lock_guard lock(ObjectLock());
    qz::CheckPrecondition(ctx, walk_word_ >= 0, u"m_nBitSetIndex");
    *pdwIndex = kNoBit;
    // The walk covers the stored words below the set's size; bits beyond the stored words hold the fill value
    // and never differ from it.
    const int64_t size = int64_t{highest_} + 1;
    for (size_t w = static_cast<size_t>(walk_word_); w < words_.size() && static_cast<int64_t>(w) * 32 < size; ++w) {
      // Drops positions already passed. After bit 3 was reported walk_bit_ is 4, so the mask is
      // 0xFFFFFFF0.
      uint32_t differs = (words_[w] ^ fill_) & (~0u << walk_bit_);
      const int64_t past_end = size - static_cast<int64_t>(w) * 32;  // bits of this word below the size
      // Stored bits above the size can differ from the fill after a load, so they are masked off.
      // The loop condition keeps past_end at 1 or more.
      if (past_end < 32) differs &= (1u << past_end) - 1;
      walk_bit_ = 0;
      if (differs) {
        const int p = std::countr_zero(differs);
        *pdwIndex = static_cast<DWORD>(w * 32 + static_cast<size_t>(p));
        // After position 31 the cursor moves to the next word, which keeps walk_bit_ below 32 and
        // the shift above defined.
        walk_word_ = static_cast<int32_t>(p == 31 ? w + 1 : w);
        walk_bit_ = p == 31 ? 0 : p + 1;
        return;
      }
      walk_word_ = static_cast<int32_t>(w + 1);
    }
    walk_word_ = static_cast<int32_t>(words_.size());  // the end: every later call gives no bit
    walk_bit_ = 0;
  });
}

HRESULT CoQZBitMask::GetSize(DWORD* pdwSize) {
  return Method(u"GetSize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwSize, u"pdwSize");
    std::lock_guard lock(ObjectLock());
    *pdwSize = static_cast<DWORD>(highest_ + 1);
  });
}

HRESULT CoQZBitMask::Init(DWORD dwSize, BOOL bValue) {
  return Method(u"Init", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, dwSize <= static_cast<DWORD>(kMaxBitCount), u"dwSize");
    std::lock_guard lock(ObjectLock());
    Clear(bValue & 1);
    // Init(40, 1) stores two words, with highest_ 39 and count_ 40; the 24 spare bits of word 1
    // hold the fill.
    words_.assign((dwSize + 31) / 32, fill_);
    highest_ = static_cast<int32_t>(dwSize) - 1;
    count_ = fill_ ? static_cast<int32_t>(dwSize) : 0;
    SetDirty();
  });
}

HRESULT CoQZBitMask::None() {
  return Method(u"None", [&](const CQZMethodContext&) {
    std::lock_guard lock(ObjectLock());
    // Both results are success codes, so callers must compare with S_OK rather than use SUCCEEDED.
    return count_ == 0 ? S_OK : S_FALSE;
  });
}

HRESULT CoQZBitMask::Any() {
  return Method(u"Any", [&](const CQZMethodContext& ctx) {
    HRESULT none = None();
    qz::ChainIfFailed(none, ctx, u"Calling our inverse method, none");
    return none == S_FALSE ? S_OK : S_FALSE;
  });
}

// ---- persistence -------------------------------------------------------------------------------------------------

HRESULT CoQZBitMask::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZBitMask, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    QZPersistStream in(pStm, &ctx);
    uint32_t fill = 0;
    int32_t highest = 0, count = 0, walk_word = 0, walk_bit = 0, n = 0;
    in >> fill >> highest >> count >> walk_word >> walk_bit >> n;
    CheckLoaded(ctx, fill == 0 || fill == 0xFFFFFFFFu, u"Fill", fill);
    CheckLoaded(ctx, highest >= -1 && highest < kMaxBitCount, u"Highest Bit", highest);
    // The word count is bounded before it sizes the vector and before the walk word is compared
    // with it. A walk word equal to n is valid: it is the end of a walk.
    CheckLoaded(ctx, n >= 0 && n <= kMaxWords, u"Word Count", n);
    CheckLoaded(ctx, walk_word >= -1 && walk_word <= n, u"Walk Word", walk_word);
    CheckLoaded(ctx, walk_bit >= 0 && walk_bit < 32, u"Walk Bit", walk_bit);
    std::vector<uint32_t> words(static_cast<size_t>(n));
    for (uint32_t& w : words) in >> w;

    std::lock_guard lock(ObjectLock());
    words_ = std::move(words);
    fill_ = fill;
    highest_ = highest;
    walk_word_ = walk_word;
    walk_bit_ = walk_bit;
    count_ = Ones(0, highest_);  // the stored count is not trusted
  });
}

HRESULT CoQZBitMask::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZBitMask, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    QZPersistStream out(pStm, &ctx);
    std::lock_guard lock(ObjectLock());
    // The field order must match the reads in LoadData.
    out << fill_ << highest_ << count_ << walk_word_ << walk_bit_ << static_cast<int32_t>(words_.size());
    for (uint32_t w : words_) out << w;
  });
}
