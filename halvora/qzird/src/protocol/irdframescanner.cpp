// The receive scan; see irdframescanner.h.
#include "irdframescanner.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "idl/halvora/ird.h"
#include "irdcodes.h"
#include "irdmessagemaker.h"

#include <algorithm>
#include <cstring>

namespace {

void Warn(const std::u16string& name, std::u16string_view text, const std::vector<BYTE>& bytes) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CheckAndProcessResponse", name.c_str());
  qz::ErrorItem(ctx, ird::kMsgGeneralWarning, E_FAIL, u"IRD General Warning")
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
  qz::ErrorItem(ctx, ird::kMsgGeneralWarning, E_FAIL, u"IRD General Warning")
      .Param(u"Warning context information", std::u16string(text))
      .Param(u"Data", CMessagePhrase(log.first.data(), log.first.size()).GetHexString())
      .Param(u"Dropped", log.count)
      .Log();
  log.count = 0;
  log.first.clear();
  log.next_ns = now + static_cast<uint64_t>(std::chrono::nanoseconds(kDropLogPeriod).count());
}

CIRDFrameScanner::Cut CIRDFrameScanner::PayloadSoFar(const BYTE* b, size_t size, size_t length) {
  size_t at = 0;
  for (size_t left = length; left > 0;) {
    const size_t span = std::min(left, size - at);
    const void* found = std::memchr(b + at, ird::kDLE, span);
    if (found == nullptr) return span < left ? Cut::kIncomplete : Cut::kFrame;
    const size_t dle = static_cast<size_t>(static_cast<const BYTE*>(found) - b);
    left -= dle - at;
    if (dle + 1 >= size) return Cut::kIncomplete;
    if (b[dle + 1] != ird::kDLE) return Cut::kNoise;
    at = dle + 2;
    --left;
  }
  return Cut::kFrame;
}

CIRDFrameScanner::Cut CIRDFrameScanner::TryFrame(size_t start, size_t* end) const {
  const BYTE* b = remainder_.data();
  const size_t size = remainder_.size();
  size_t at = start + 1;
  // The CRC takes the unstuffed bytes eight at a time: `held` of them wait in `word`, the first lowest.
  uint16_t crc = 0;
  uint64_t word = 0;
  unsigned held = 0;
  // One byte, undoing the stuffing: kFrame when read, kIncomplete when the bytes run out, kNoise when a lone
  // DLE stands there.
  auto next = [&](BYTE* out) -> Cut {
    if (at >= size) return Cut::kIncomplete;
    if (b[at] == ird::kDLE) {
      if (at + 1 >= size) return Cut::kIncomplete;
      if (b[at + 1] != ird::kDLE) return Cut::kNoise;
      ++at;
    }
    *out = b[at++];
    word |= uint64_t{*out} << (8 * held);
    if (++held == 8) {
      crc = ird::Crc16KermitWord(crc, word, 8);
      word = 0;
      held = 0;
    }
    return Cut::kFrame;
  };
  BYTE type = 0, high = 0, low = 0, byte = 0;
  for (BYTE* field : {&type, &high, &low}) {
    const Cut got = next(field);
    if (got != Cut::kFrame) return got;
  }
  const size_t length = (static_cast<size_t>(high) << 8) | low;
  if (length > kMaxPayload) return Cut::kNoise;
  if (size - at < length + 4) {  // stuffing only makes a frame longer: not all here, unless it is no frame
    const Cut ahead = PayloadSoFar(b + at, size - at, length);
    if (ahead != Cut::kFrame) return ahead;
  }
  for (size_t left = length; left > 0;) {
    // Eight bytes at once where no DLE stands among them.
    if (left >= 8 && size - at >= 8) {
      const uint64_t eight = ird::Load8(b + at);
      if (ird::DleBits(eight) == 0) {
        crc = ird::Crc16KermitWord(crc, held == 0 ? eight : word | (eight << (8 * held)), 8);
        word = held == 0 ? 0 : eight >> (64 - 8 * held);
        at += 8;
        left -= 8;
        continue;
      }
    }
    const Cut got = next(&byte);
    if (got != Cut::kFrame) return got;
    --left;
  }
  if (at + 4 > size) return Cut::kIncomplete;
  if (b[at + 2] != ird::kDLE || b[at + 3] != ird::kETX) return Cut::kNoise;
  *end = at + 4;
  crc = ird::Crc16KermitTail(crc, word, held);  // the bytes still held
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]) == crc ? Cut::kFrame : Cut::kBadCrc;
}

void CIRDFrameScanner::Scan(const BYTE* data, size_t count,
                            const std::function<void(CMessagePhrase&&)>& on_frame) {
  remainder_.insert(remainder_.end(), data, data + count);
  size_t pos = 0;
  while (pos < remainder_.size()) {
    // A frame starts at a DLE that is not the first of 10 10 or 10 03.
    size_t start = pos;
    while (start < remainder_.size()) {
      const BYTE c = remainder_[start];
      if (c != ird::kDLE) {
        noise_.Add(&c, 1);
        ++start;
        continue;
      }
      if (start + 1 >= remainder_.size()) break;  // wait for what follows the DLE
      const BYTE n = remainder_[start + 1];
      if (n != ird::kDLE && n != ird::kETX) break;
      noise_.Add(remainder_.data() + start, 2);
      start += 2;
    }
    pos = start;
    if (start + 1 >= remainder_.size()) break;
    size_t end = 0;
    const Cut cut = TryFrame(start, &end);
    if (cut == Cut::kIncomplete) break;
    if (cut == Cut::kNoise) {
      noise_.Add(remainder_.data() + start, 1);
      pos = start + 1;
      continue;
    }
    pos = end;
    if (cut == Cut::kBadCrc) {
      ++dropped_frames_;
      Warn(name_, u"A frame from the IRD failed its CRC check and was dropped.",
           std::vector<BYTE>(remainder_.begin() + static_cast<ptrdiff_t>(start),
                             remainder_.begin() + static_cast<ptrdiff_t>(end)));
      continue;
    }
    on_frame(CMessagePhrase(remainder_.data() + start, end - start));
  }
  Report(noise_, u"Bytes from the IRD that are not part of a frame were dropped.");
  remainder_.erase(remainder_.begin(), remainder_.begin() + static_cast<ptrdiff_t>(pos));
  if (remainder_.size() > kMaxRemainder) {
    const size_t excess = remainder_.size() - kMaxRemainder;
    incomplete_.Add(remainder_.data(), excess);
    remainder_.erase(remainder_.begin(), remainder_.begin() + static_cast<ptrdiff_t>(excess));
  }
  Report(incomplete_, u"The IRD's incomplete data passed 4 KiB; the oldest bytes were dropped.");
}
