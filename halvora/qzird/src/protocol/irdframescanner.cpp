// The receive scan; see irdframescanner.h.
#include "irdframescanner.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "idl/halvora/ird.h"
#include "irdcodes.h"
#include "irdmessagemaker.h"

#include <algorithm>
#include <bit>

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

CIRDFrameScanner::Cut CIRDFrameScanner::TryFrame(size_t start, size_t* end) {
  const BYTE* b = remainder_.data() + start;
  const size_t size = remainder_.size() - start;
  BYTE* out = unstuffed_.data();
  // Where the frame's reading stands, in locals; kept in scan_ when the bytes run out.
  const bool resumed = scan_.at != 0 && start == 0;
  size_t at = resumed ? scan_.at : 1;  // the next stuffed byte, past the opening DLE
  size_t got = resumed ? scan_.got : 0;
  size_t need = resumed ? scan_.need : 3;  // the type and the length, then the payload
  bool sized = resumed && scan_.sized;     // the length read
  for (;;) {
    while (got < need) {
      // Up to eight bytes at once: those before the first DLE among them, then that DLE's pair. (The stores
      // may run up to eight bytes past what is read; unstuffed_ has that room.)
      if (size - at >= 8) {
        const uint64_t eight = ird::Load8(b + at);
        const uint64_t all_dles = ird::DleBits(eight);
        if (got == 0 && (all_dles & 0xFFFFFF) == 0) {  // the type and the length among them: the payload too
          const size_t length = (((eight >> 8) & 0xFF) << 8) | ((eight >> 16) & 0xFF);
          if (length > kMaxPayload) return Cut::kNoise;
          need += length;
          sized = true;
        }
        const size_t n = std::min<size_t>(need - got, 8);
        const uint64_t wanted = n == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
        const uint64_t dles = all_dles & wanted;
        ird::Store8(out + got, eight);
        if (dles == 0) {
          at += n;
          got += n;
          continue;
        }
        // The bytes before the DLE, then its pair (the DLE is not the last of the eight) as one 0x10.
        const size_t before = static_cast<size_t>(std::countr_zero(dles)) / 8;
        at += before;
        got += before;
        if (before < 7) {
          if (b[at + 1] != ird::kDLE) return Cut::kNoise;
          out[got++] = ird::kDLE;
          at += 2;
          continue;
        }
      }
      // One byte, undoing the stuffing; a lone DLE here is no frame's byte (a payload doubles each of its DLEs,
      // so it may open the real frame).
      if (at >= size) break;
      if (b[at] == ird::kDLE) {
        if (at + 1 >= size) break;
        if (b[at + 1] != ird::kDLE) return Cut::kNoise;
        ++at;
      }
      out[got++] = b[at++];
    }
    if (got < need) {
      scan_ = {at, got, need, sized};
      return Cut::kIncomplete;
    }
    if (sized) break;
    const size_t length = (size_t{out[1]} << 8) | out[2];
    if (length > kMaxPayload) return Cut::kNoise;
    need += length;
    sized = true;
  }
  if (at + 4 > size) {
    scan_ = {at, got, need, sized};
    return Cut::kIncomplete;
  }
  if (b[at + 2] != ird::kDLE || b[at + 3] != ird::kETX) return Cut::kNoise;
  *end = start + at + 4;
  // The CRC eight bytes a step, the last few in one more (unstuffed_ has room to load eight past them).
  uint16_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= got; i += 8) crc = ird::Crc16KermitWord(crc, ird::Load8(out + i), 8);
  crc = ird::Crc16KermitTail(crc, ird::Load8(out + i), static_cast<unsigned>(got - i));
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
    if (cut == Cut::kIncomplete) break;  // the scan so far kept: the next read resumes it
    scan_.at = 0;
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
    scan_.at = 0;  // the frame begun, if any, lost its start
    remainder_.erase(remainder_.begin(), remainder_.begin() + static_cast<ptrdiff_t>(excess));
  }
  Report(incomplete_, u"The IRD's incomplete data passed 4 KiB; the oldest bytes were dropped.");
}
