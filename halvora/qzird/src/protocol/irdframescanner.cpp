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
  qz::ErrorItem(ctx, ird::kMsgGeneralWarning, E_FAIL, u"IRD General Warning")
      .Param(u"Warning context information", std::u16string(text))
      .Param(u"Data", CMessagePhrase(bytes.data(), bytes.size()).GetHexString())
      .Log();
}

// CRC-16/KERMIT of `count` contiguous bytes, eight a step; the eight bytes after them may be read but do not count.
uint16_t Crc16KermitOf(const BYTE* p, size_t count) {
  uint16_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) crc = ird::Crc16KermitWord(crc, ird::Load8(p + i), 8);
  const uint64_t rest = ird::Load8(p + i);
  switch (count - i) {  // each count in its own unrolled step
    case 1: return ird::Crc16KermitWord(crc, rest, 1);
    case 2: return ird::Crc16KermitWord(crc, rest, 2);
    case 3: return ird::Crc16KermitWord(crc, rest, 3);
    case 4: return ird::Crc16KermitWord(crc, rest, 4);
    case 5: return ird::Crc16KermitWord(crc, rest, 5);
    case 6: return ird::Crc16KermitWord(crc, rest, 6);
    case 7: return ird::Crc16KermitWord(crc, rest, 7);
    default: return crc;
  }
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

CIRDFrameScanner::Cut CIRDFrameScanner::TryFrame(size_t start, size_t* end) const {
  const BYTE* b = remainder_.data();
  const size_t size = remainder_.size();
  size_t at = start + 1;
  // The unstuffed type, length and payload, which the CRC covers, with room for a last eight-byte store.
  BYTE plain[3 + kMaxPayload + 16];
  size_t held = 0;
  // Unstuffs into `plain` until it holds `need` bytes: kFrame when they are there, kIncomplete when the bytes run
  // out, kNoise when a lone DLE stands among them. Eight bytes are looked at together: the bytes before a DLE
  // among them go at once (those past `need` too, so `held` may pass it), a DLE pair within them as one byte.
  auto fill = [&](size_t need) -> Cut {
    while (held < need) {
      if (size - at >= 8) {
        const uint64_t eight = ird::Load8(b + at);
        const uint64_t dles = ird::DleBits(eight);
        ird::Store8(plain + held, eight);
        const size_t clear = dles == 0 ? 8 : static_cast<size_t>(std::countr_zero(dles)) / 8;  // before a DLE
        held += clear;
        at += clear;
        if (held >= need || clear == 8) continue;
        if (clear < 7) {  // the DLE's partner is among the eight
          if (((eight >> (8 * clear + 8)) & 0xFF) != ird::kDLE) return Cut::kNoise;
          plain[held++] = ird::kDLE;
          at += 2;
          continue;
        }
      }
      // A byte near the end of what arrived, or a DLE whose partner is not among the eight.
      if (at >= size) return Cut::kIncomplete;
      if (b[at] == ird::kDLE) {
        if (at + 1 >= size) return Cut::kIncomplete;
        if (b[at + 1] != ird::kDLE) return Cut::kNoise;
        ++at;
      }
      plain[held++] = b[at++];
    }
    return Cut::kFrame;
  };
  Cut got = fill(3);  // type and length
  if (got != Cut::kFrame) return got;
  const size_t length = (static_cast<size_t>(plain[1]) << 8) | plain[2];
  if (length > kMaxPayload) return Cut::kNoise;
  // Bytes taken past `need` came one for one (no DLE among them): where they started is `at` less their count.
  if (size - (at - (held - 3)) < length + 4) return Cut::kIncomplete;  // stuffing only makes a frame longer
  const size_t need = 3 + length;
  got = fill(need);
  if (got != Cut::kFrame) return got;
  at -= held - need;
  held = need;
  if (at + 4 > size) return Cut::kIncomplete;
  if (b[at + 2] != ird::kDLE || b[at + 3] != ird::kETX) return Cut::kNoise;
  *end = at + 4;
  ird::Store8(plain + held, 0);  // what the CRC's last step reads past the bytes
  const uint16_t crc = Crc16KermitOf(plain, held);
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
