// The receive scan; see irdframescanner.h.
#include "irdframescanner.h"

#include "framework/qzerrors.h"
#include "idl/halvora/ird.h"
#include "irdcodes.h"
#include "irdmessagemaker.h"

namespace {

void Warn(const std::u16string& name, std::u16string_view text, const std::vector<BYTE>& bytes) {
  CQZMethodContext ctx(CLSID_QZIRD, u"CheckAndProcessResponse", name.c_str());
  qz::ErrorItem(ctx, ird::kMsgGeneralWarning, E_FAIL, u"IRD General Warning")
      .Param(u"Warning context information", std::u16string(text))
      .Param(u"Data", CMessagePhrase(bytes.data(), bytes.size()).GetHexString())
      .Log();
}

}  // namespace

CIRDFrameScanner::Cut CIRDFrameScanner::TryFrame(size_t start, size_t* end) const {
  const std::vector<BYTE>& b = remainder_;
  size_t at = start + 1;
  // One payload byte, undoing the stuffing: false when the bytes run out, noise when a lone DLE stands there.
  bool noise = false;
  auto next = [&](BYTE* out) -> bool {
    if (at >= b.size()) return false;
    if (b[at] == ird::kDLE) {
      if (at + 1 >= b.size()) return false;
      if (b[at + 1] != ird::kDLE) {
        noise = true;
        return false;
      }
      ++at;
    }
    *out = b[at++];
    return true;
  };
  std::vector<BYTE> payload;
  payload.reserve(64);
  BYTE byte = 0;
  for (int i = 0; i < 3; ++i) {
    if (!next(&byte)) return noise ? Cut::kNoise : Cut::kIncomplete;
    payload.push_back(byte);
  }
  const size_t length = (static_cast<size_t>(payload[1]) << 8) | payload[2];
  if (length > kMaxPayload) return Cut::kNoise;
  for (size_t i = 0; i < length; ++i) {
    if (!next(&byte)) return noise ? Cut::kNoise : Cut::kIncomplete;
    payload.push_back(byte);
  }
  if (at + 4 > b.size()) return Cut::kIncomplete;
  if (b[at + 2] != ird::kDLE || b[at + 3] != ird::kETX) return Cut::kNoise;
  const uint16_t crc = static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
  *end = at + 4;
  return crc == ird::Crc16Kermit(payload.data(), payload.size()) ? Cut::kFrame : Cut::kBadCrc;
}

void CIRDFrameScanner::Scan(const BYTE* data, size_t count,
                            const std::function<void(const CMessagePhrase&)>& on_frame) {
  remainder_.insert(remainder_.end(), data, data + count);
  size_t pos = 0;
  std::vector<BYTE> noise;
  while (pos < remainder_.size()) {
    // A frame starts at a DLE that is not the first of 10 10 or 10 03.
    size_t start = pos;
    while (start < remainder_.size()) {
      const BYTE c = remainder_[start];
      if (c != ird::kDLE) {
        noise.push_back(c);
        ++start;
        continue;
      }
      if (start + 1 >= remainder_.size()) break;  // wait for what follows the DLE
      const BYTE n = remainder_[start + 1];
      if (n != ird::kDLE && n != ird::kETX) break;
      noise.push_back(c);
      noise.push_back(n);
      start += 2;
    }
    pos = start;
    if (start + 1 >= remainder_.size()) break;
    size_t end = 0;
    const Cut cut = TryFrame(start, &end);
    if (cut == Cut::kIncomplete) break;
    if (cut == Cut::kNoise) {
      noise.push_back(remainder_[start]);
      pos = start + 1;
      continue;
    }
    const std::vector<BYTE> frame(remainder_.begin() + static_cast<ptrdiff_t>(start),
                                  remainder_.begin() + static_cast<ptrdiff_t>(end));
    pos = end;
    if (cut == Cut::kBadCrc) {
      ++dropped_frames_;
      Warn(name_, u"A frame from the IRD failed its CRC check and was dropped.", frame);
      continue;
    }
    on_frame(CMessagePhrase(frame.data(), frame.size()));
  }
  if (!noise.empty()) Warn(name_, u"Bytes from the IRD that are not part of a frame were dropped.", noise);
  remainder_.erase(remainder_.begin(), remainder_.begin() + static_cast<ptrdiff_t>(pos));
  if (remainder_.size() > kMaxRemainder) {
    const size_t excess = remainder_.size() - kMaxRemainder;
    Warn(name_, u"The IRD's incomplete data passed 4 KiB; the oldest bytes were dropped.",
         std::vector<BYTE>(remainder_.begin(), remainder_.begin() + static_cast<ptrdiff_t>(excess)));
    remainder_.erase(remainder_.begin(), remainder_.begin() + static_cast<ptrdiff_t>(excess));
  }
}
