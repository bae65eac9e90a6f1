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
        // steps, once the next read lends what follows; only a lone DLE among them is looked for now.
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

size_t CIRDFrameScanner::SkipNoise(const BYTE* b, size_t size, size_t pos, size_t stop) {
  while (pos < stop) {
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
  const Cut cut = Resume(carry_.data(), carried_, &end, &payload);
  if (cut == Cut::kIncomplete) return 0;
  if (cut != Cut::kFrame) return Drop(carry_.data(), cut, end);
  on_frame(CIRDFrame{carry_.data(), end, unstuffed_.data(), payload});
  return end;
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

size_t CIRDFrameScanner::ScanBytes(const BYTE* b, size_t size, size_t pos, size_t stop, const FrameHandler& on_frame) {
  while (pos < stop) {
    // A frame starts at a DLE that is not the first of 10 10 or 10 03.
    if (b[pos] != qz::ird::kDLE || pos + 1 >= size || b[pos + 1] == qz::ird::kDLE || b[pos + 1] == qz::ird::kETX) {
      pos = SkipNoise(b, size, pos, stop);
      if (pos >= stop || pos + 1 >= size) break;
    }
    size_t end = 0;
    size_t payload = 0;
    const Cut cut = TryFrame(b + pos, size - pos, FrameScan{1, 0, 3, false}, &end, &payload);
    if (cut == Cut::kFrame) [[likely]] {
      on_frame(CIRDFrame{b + pos, end, unstuffed_.data(), payload});
      pos += end;
      continue;
    }
    if (cut == Cut::kIncomplete) break;  // the scan so far kept: the next read resumes it
    pos += Drop(b + pos, cut, end);
  }
  return pos;
}

size_t CIRDFrameScanner::StillNeeded() const {
  if (scan_.at == 0 || !scan_.sized) return kMaxFrame;
  return 2 * (scan_.need - scan_.got) + 4;
}

namespace {

// `n` bytes from `from` to `to` (apart) in eight-byte moves, the last overlapping the one before: no library call
// and no wider moves whose branches follow the count.
inline void CopyBytes(BYTE* __restrict to, const BYTE* __restrict from, size_t n) {
  if (n >= 8) {
#pragma GCC unroll 1
    for (size_t i = 0; i + 8 < n; i += 8) qz::ird::Store8(to + i, qz::ird::Load8(from + i));
    qz::ird::Store8(to + n - 8, qz::ird::Load8(from + n - 8));
    return;
  }
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

void CIRDFrameScanner::Keep(const BYTE* b, size_t n) {
  if (n > kMaxRemainder) {
    incomplete_.Add(b, n - kMaxRemainder);
    b += n - kMaxRemainder;
    n = kMaxRemainder;
  }
  CopyBytes(carry_.data(), b, n);
  carried_ = n;
}

void CIRDFrameScanner::DropOldest() {
  const size_t excess = carried_ - kMaxRemainder;
  incomplete_.Add(carry_.data(), excess);
  scan_.at = 0;  // the frame begun, if any, lost its start
  std::memmove(carry_.data(), carry_.data() + excess, carried_ - excess);
  carried_ -= excess;
}

void CIRDFrameScanner::Scan(const BYTE* data, size_t count, const FrameHandler& on_frame) {
  size_t pos = 0;  // where the scan goes on in `data`
  if (carried_ != 0) {
    // The remainder's frame, lent what it can still need of these bytes, until the scan passes the kept bytes:
    // data[i] then stands at carry_[kept + i]. A frame left incomplete spans less than kMaxFrame bytes, so the
    // carry holds it and what it is lent.
    size_t kept = carried_;
    size_t lent = 0;
    size_t at = 0;
    for (;;) {
      const size_t more = std::min(count - lent, StillNeeded());
      CopyBytes(carry_.data() + carried_, data + lent, more);
      carried_ += more;
      lent += more;
      if (at == 0 && scan_.at != 0) at = ResumeCarried(on_frame);
      if (at < kept && scan_.at == 0) at = ScanBytes(carry_.data(), carried_, at, kept, on_frame);
      if (at >= kept) break;
      if (at != 0) {
        std::memmove(carry_.data(), carry_.data() + at, carried_ - at);
        carried_ -= at;
      }
      if (lent == count) {
        Report(noise_, u"Bytes from the IRD that are not part of a frame were dropped.");
        Trim();
        return;
      }
      kept -= at;
      at = 0;
    }
    pos = at - kept;
    carried_ = 0;
    scan_.at = 0;
  }
  pos = ScanBytes(data, count, pos, count, on_frame);
  Report(noise_, u"Bytes from the IRD that are not part of a frame were dropped.");
  Keep(data + pos, count - pos);
  Report(incomplete_, u"The IRD's incomplete data passed 4 KiB; the oldest bytes were dropped.");
}
