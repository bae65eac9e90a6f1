// The receive scan; see irdframescanner.h.
#include "irdframescanner.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "idl/halvora/ird.h"
#include "irdcodes.h"
#include "irdmessagemaker.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void Warn(const std::u16string& name, std::u16string_view text, const std::vector<BYTE>& bytes) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CheckAndProcessResponse", name.c_str());
  qz::ErrorItem(ctx, qz::ird::kMsgGeneralWarning, E_FAIL, u"IRD General Warning")
      .Param(u"Warning context information", std::u16string(text))
      .Param(u"Data", CMessagePhrase(bytes.data(), bytes.size()).GetHexString())
      .Log();
}

}  // namespace

void CIRDFrameScanner::DropLog::Add(const BYTE* bytes, size_t n) {
  count += n;
  const size_t room = kLoggedBytes - first.size();
  first.insert(first.end(), bytes, bytes + std::min(room, n));
}

void CIRDFrameScanner::ReportDropped(DropLog& log, const char16_t* text) {
  const uint64_t now = qz::MonotonicNanos();
  if (now < log.next_ns) return;
  CQZMethodContext ctx(CLSID_QZIRD, u"CheckAndProcessResponse", name_.c_str());
  qz::ErrorItem(ctx, qz::ird::kMsgGeneralWarning, E_FAIL, u"IRD General Warning")
      .Param(u"Warning context information", std::u16string(text))
      .Param(u"Data", CMessagePhrase(log.first.data(), log.first.size()).GetHexString())
      .Param(u"Dropped", log.count)
      .Log();
  log.count = 0;
  log.first.clear();
  log.next_ns = now + static_cast<uint64_t>(std::chrono::nanoseconds(kDropLogPeriod).count());
}

namespace {

// Eight stuffed bytes a step from b[at] into out[got] while eight are there and the payload wants more: the first
// DLE of each pair among the bytes still wanted is dropped from the word (a pair whose second byte lies past the
// eight waits for the next step). The bytes kept go into the CRC register `crc` from the word as it stands, so
// the CRC never waits on the stores. False at a DLE that another one does not follow (noise). The stores may run
// up to eight bytes past what is kept.
inline bool UnstuffSteps(const BYTE* b, size_t size, BYTE* out, size_t& at, size_t& got, size_t need,
                         uint16_t& crc) {
  while (got < need && size - at >= 8) {
    uint64_t eight = qz::ird::Load8(b + at);
    uint64_t dles = qz::ird::DleBits(eight);
    const size_t want = need - got;
    size_t kept = 8;  // of the eight, those not dropped
    size_t take = 8;  // of those, how many this step keeps at most
    while (dles != 0) {
      const unsigned k = static_cast<unsigned>(std::countr_zero(dles)) / 8;  // the DLE's place among the kept
      if (k >= want) break;                                                  // past the payload: a CRC byte
      if (k + 1 == kept) {
        take = k;
        break;
      }
      if (((dles >> (8 * k + 15)) & 1) == 0) return false;
      const uint64_t below = (uint64_t{1} << (8 * k)) - 1;
      eight = (eight & below) | ((eight >> 8) & ~below);
      dles = ((dles & below) | ((dles >> 8) & ~below)) & ~(uint64_t{0x80} << (8 * k));
      take = --kept;
    }
    const size_t n = std::min(take, want);
    qz::ird::Store8(out + got, eight);
    crc = qz::ird::Crc16KermitSome(crc, eight, static_cast<unsigned>(n));
    got += n;
    at += n + (8 - kept);
  }
  return true;
}

// Whether a DLE stands among the bytes of b from `at` to `size` that another does not follow (the pairs read
// from `at`; a DLE at the end waits for what follows it).
inline bool LoneDle(const BYTE* b, size_t size, size_t at) {
  if (size - at < 2) return false;
  if (size >= 8 && size - at < 8) {
    // Fewer than eight, read from the word that ends with them and walked in eight fixed steps (no branch): a run
    // of DLEs of odd length that a byte of the bytes ends.
    const unsigned n = static_cast<unsigned>(size - at);
    const uint64_t dles = qz::ird::DleBits(qz::ird::Load8(b + size - 8) >> (8 * (8 - n)));
    bool odd = false;
    bool lone = false;
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
      const bool dle = ((dles >> (8 * k + 7)) & 1) != 0;
      lone |= (k < n) & !dle & odd;
      odd = dle & !odd;
    }
    return lone;
  }
  for (size_t i = at; i + 1 < size; ++i) {
    if (b[i] != qz::ird::kDLE) continue;
    if (b[i + 1] != qz::ird::kDLE) return true;
    ++i;
  }
  return false;
}

}  // namespace

[[gnu::noinline]] CIRDFrameScanner::Cut CIRDFrameScanner::ReadRest(const BYTE* b, size_t size, FrameScan& st) {
  BYTE* out = unstuffed_.data();
  for (;;) {
    while (st.got < st.need) {
      if (size - st.at >= 8) {
        if (!UnstuffSteps(b, size, out, st.at, st.got, st.need, st.crc)) return Cut::kNoise;
        continue;
      }
      if (st.sized && size - st.at <= st.need - st.got) {
        // The frame cannot end in these bytes, all of them its payload: they are read with the rest in the next
        // steps, once the next read brings what follows; only a lone DLE among them is looked for now.
        if (LoneDle(b, size, st.at)) return Cut::kNoise;
        break;
      }
      // One byte, undoing the stuffing; a lone DLE here is no frame's byte (a payload doubles each of its DLEs,
      // so it may open the real frame).
      if (st.at >= size) break;
      if (b[st.at] == qz::ird::kDLE) {
        if (st.at + 1 >= size) break;
        if (b[st.at + 1] != qz::ird::kDLE) return Cut::kNoise;
        ++st.at;
      }
      st.crc = qz::ird::Crc16KermitStep(st.crc, b[st.at]);
      out[st.got++] = b[st.at++];
    }
    if (st.got < st.need) {
      scan_ = st;
      return Cut::kIncomplete;
    }
    if (st.sized) return Cut::kFrame;
    const size_t length = (size_t{out[1]} << 8) | out[2];
    if (length > kMaxPayload) return Cut::kNoise;
    st.need += length;
    st.sized = true;
  }
}

inline CIRDFrameScanner::Cut CIRDFrameScanner::TryFrame(const BYTE* b, size_t size, FrameScan st, size_t* end,
                                                         size_t* payload) {
  BYTE* out = unstuffed_.data();
  // Where no DLE stands among the length bytes, the length is read from the line at once. (The type is no DLE:
  // the scan starts no frame at 10 10.)
  if (!st.sized && st.got == 0 && size >= 4 && b[2] != qz::ird::kDLE && b[3] != qz::ird::kDLE) {
    const size_t length = (size_t{b[2]} << 8) | b[3];
    if (length > kMaxPayload) return Cut::kNoise;
    st.need += length;
    st.sized = true;
  }
  if (!UnstuffSteps(b, size, out, st.at, st.got, st.need, st.crc)) return Cut::kNoise;
  if (st.got < st.need || !st.sized) {
    const Cut cut = ReadRest(b, size, st);
    if (cut != Cut::kFrame) return cut;
  }
  if (st.at + 4 > size) {
    scan_ = st;
    return Cut::kIncomplete;
  }
  const size_t at = st.at;
  if (b[at + 2] != qz::ird::kDLE || b[at + 3] != qz::ird::kETX) return Cut::kNoise;
  *end = at + 4;
  *payload = st.got;
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]) == st.crc ? Cut::kFrame : Cut::kBadCrc;
}

namespace {

// The DLE bits of the 64 bytes at `b`, bit i for b[i].
inline uint64_t DleBits64(const BYTE* b) {
#if defined(__SSE2__)
  const __m128i dle = _mm_set1_epi8(static_cast<char>(qz::ird::kDLE));
  uint64_t bits = 0;
  for (unsigned i = 0; i < 64; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    bits |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, dle)))} << i;
  }
  return bits;
#else
  uint64_t bits = 0;
  for (unsigned i = 0; i < 64; i += 8) {
    const uint64_t dles = qz::ird::DleBits(qz::ird::Load8(b + i));
    for (unsigned k = 0; k < 8; ++k) bits |= ((dles >> (8 * k + 7)) & 1) << (i + k);
  }
  return bits;
#endif
}

}  // namespace

[[gnu::always_inline]] inline CIRDFrameScanner::Cut CIRDFrameScanner::ShortFrame(
    const BYTE* b, size_t size, size_t* end, const BYTE** payload_at, size_t* payload) {
  const size_t n = std::min(size, kWindow);
  const uint64_t dles = DleBits64(b) & (n == kWindow ? ~uint64_t{0} : (uint64_t{1} << n) - 1);
  if (n < 4) return Cut::kIncomplete;      // the length not all there
  if ((dles & 0xC) != 0) return Cut::kLong;  // a stuffed length
  const size_t length = (size_t{b[2]} << 8) | b[3];
  if (length > kMaxPayload) return Cut::kNoise;
  // One past the payload's last stuffed byte, pushed on by each stuffed pair before it; the CRC and DLE ETX
  // follow it.
  size_t stop = 4 + length;
  if (stop + 4 > kWindow) return Cut::kLong;
  // Each stuffed pair's first DLE dropped as it is met: the piece before it moved to unstuffed_, sixteen bytes a
  // move (the moves may run past the piece; the next piece, or nothing, follows). Of a frame the bytes cut short
  // only a lone DLE is looked for.
  const bool whole = stop + 4 <= n;
  BYTE* out = unstuffed_.data();
  size_t from = 1;  // where the piece being read starts
  size_t got = 0;   // the bytes moved so far
  uint64_t rest = dles & ~uint64_t{0xF};
  while (rest != 0) {
    const auto j = static_cast<unsigned>(std::countr_zero(rest));
    if (j >= stop) break;
    // A DLE that another does not follow is no payload byte; one at the end of the bytes waits for the next.
    if (((rest >> (j + 1)) & 1) == 0) return j + 1 < n ? Cut::kNoise : Cut::kIncomplete;
    rest &= ~(uint64_t{3} << j);
    if (++stop + 4 > kWindow) return Cut::kLong;
    if (whole) {
      for (size_t k = 0; k < j - from; k += 16) std::memcpy(out + got + k, b + from + k, 16);
      got += j - from;
      from = j + 1;
    }
  }
  if (stop + 4 > n) return Cut::kIncomplete;
  if (b[stop + 2] != qz::ird::kDLE || b[stop + 3] != qz::ird::kETX) return Cut::kNoise;
  const size_t need = 3 + length;
  const BYTE* unstuffed = b + 1;
  if (got != 0) {
    for (size_t k = 0; k < stop - from; k += 16) std::memcpy(out + got + k, b + from + k, 16);
    unstuffed = out;
  }
  uint16_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= need; i += 8) crc = qz::ird::Crc16KermitWord(crc, qz::ird::Load8(unstuffed + i), 8);
  crc = qz::ird::Crc16KermitSome(crc, qz::ird::Load8(unstuffed + i), static_cast<unsigned>(need - i));
  *end = stop + 4;
  *payload_at = unstuffed;
  *payload = need;
  return static_cast<uint16_t>((b[stop] << 8) | b[stop + 1]) == crc ? Cut::kFrame : Cut::kBadCrc;
}

size_t CIRDFrameScanner::SkipNoise(const BYTE* b, size_t size, size_t pos) {
  while (pos < size) {
    const BYTE c = b[pos];
    if (c != qz::ird::kDLE) {
      noise_.Add(&c, 1);
      ++pos;
      continue;
    }
    if (pos + 1 >= size) break;  // wait for what follows the DLE
    const BYTE n = b[pos + 1];
    if (n != qz::ird::kDLE && n != qz::ird::kETX) break;
    noise_.Add(b + pos, 2);
    pos += 2;
  }
  return pos;
}

CIRDFrameScanner::Cut CIRDFrameScanner::Resume(const BYTE* b, size_t size, size_t* end, size_t* payload) {
  const Cut cut = TryFrame(b, size, scan_, end, payload);
  if (cut != Cut::kIncomplete) scan_.at = 0;
  return cut;
}

size_t CIRDFrameScanner::ResumeCarried(const FrameHandler& on_frame) {
  size_t end = 0;
  size_t payload = 0;
  const BYTE* b = carry_.data() + head_;
  const Cut cut = Resume(b, carried_ - head_, &end, &payload);
  if (cut == Cut::kIncomplete) return head_;
  if (cut != Cut::kFrame) return head_ + Drop(b, cut, end);
  on_frame(CIRDFrame{b, end, unstuffed_.data(), payload});
  return head_ + end;
}

size_t CIRDFrameScanner::Drop(const BYTE* b, Cut cut, size_t end) {
  if (cut == Cut::kNoise) {
    noise_.Add(b, 1);
    return 1;
  }
  ++dropped_frames_;
  Warn(name_, u"A frame from the IRD failed its CRC check and was dropped.", std::vector<BYTE>(b, b + end));
  return end;
}

size_t CIRDFrameScanner::ScanCarried(size_t pos, const FrameHandler& on_frame) {
  const BYTE* b = carry_.data();
  const size_t size = carried_;
  while (pos < size) {
    // A frame starts at a DLE that is not the first of 10 10 or 10 03.
    if (b[pos] != qz::ird::kDLE || pos + 1 >= size || b[pos + 1] == qz::ird::kDLE || b[pos + 1] == qz::ird::kETX) {
      pos = SkipNoise(b, size, pos);
      if (pos + 1 >= size) break;
    }
    size_t end = 0;
    size_t payload = 0;
    const BYTE* payload_at = unstuffed_.data();
    Cut cut = ShortFrame(b + pos, size - pos, &end, &payload_at, &payload);
    if (cut == Cut::kLong) cut = TryFrame(b + pos, size - pos, FrameScan{1, 0, 3, false}, &end, &payload);
    if (cut == Cut::kFrame) [[likely]] {
      on_frame(CIRDFrame{b + pos, end, payload_at, payload});
      pos += end;
      continue;
    }
    if (cut == Cut::kIncomplete) break;  // kept: the next read reads it again, or resumes TryFrame's reading
    pos += Drop(b + pos, cut, end);
  }
  return pos;
}

namespace {

// `n` bytes from `from` to `to` (apart) in sixteen- or eight-byte moves, the last overlapping the one before: no
// library call and no wider moves whose branches follow the count.
inline void CopyBytes(BYTE* __restrict to, const BYTE* __restrict from, size_t n) {
  if (n >= 16) {
#pragma GCC unroll 1
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
    return;
  }
  if (n >= 8) {
#pragma GCC unroll 1
    for (size_t i = 0; i + 8 < n; i += 8) qz::ird::Store8(to + i, qz::ird::Load8(from + i));
    qz::ird::Store8(to + n - 8, qz::ird::Load8(from + n - 8));
    return;
  }
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

void CIRDFrameScanner::DropOldest() {
  const size_t excess = carried_ - head_ - kMaxRemainder;
  incomplete_.Add(carry_.data() + head_, excess);
  scan_.at = 0;  // the frame begun, if any, lost its start
  head_ += excess;
}

void CIRDFrameScanner::Scan(const BYTE* data, size_t count, const FrameHandler& on_frame) {
  // Each chunk behind the remainder, which holds at most kMaxRemainder bytes (a frame left incomplete spans
  // fewer than kMaxFrame): a frame begun in TryFrame's reading first, then the frames after it.
  size_t taken = 0;
  do {
    const size_t take = std::min(count - taken, kChunk);
    if (carried_ + take > kMaxRemainder + kChunk) {
      std::memmove(carry_.data(), carry_.data() + head_, carried_ - head_);
      carried_ -= head_;
      head_ = 0;
    }
    CopyBytes(carry_.data() + carried_, data + taken, take);
    carried_ += take;
    taken += take;
    size_t at = head_;
    if (scan_.at != 0) at = ResumeCarried(on_frame);
    if (scan_.at == 0) at = ScanCarried(at, on_frame);
    head_ = at;
  } while (taken < count);
  Report(noise_, u"Bytes from the IRD that are not part of a frame were dropped.");
  Trim();
}
