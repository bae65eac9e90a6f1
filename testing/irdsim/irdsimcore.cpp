// The simulated receiver; see irdsimcore.h.
#include "irdsimcore.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace qz::testing::irdsim {

// Plays the receiver's side of the line: Feed gathers bytes in pending_, cuts out whole frames,
// records them and passes each payload with a matching CRC to Answer, whose reply Emit frames and,
// where a knob asks, withholds or spoils. Answer takes its values from script_ and also changes
// them, so a channel set by one command shows in a later query. Lock after a frequency command
// comes from counted status polls or from time moved on by Elapse. The CRC runs over the unstuffed
// payload in both directions, so doubled bytes never enter it.
uint16_t Kermit(const uint8_t* data, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc;
}

// Only payload bytes of 0x10 are doubled; the CRC bytes go out as they are. A payload of the
// single byte 10 becomes 10, 10 10, two CRC bytes, 10 03.
Bytes Frame(const Bytes& payload) {
  Bytes out{0x10};
  for (uint8_t b : payload) {
    if (b == 0x10) out.push_back(0x10);
    out.push_back(b);
  }
  const uint16_t crc = Kermit(payload.data(), payload.size());
  out.push_back(static_cast<uint8_t>(crc >> 8));
  out.push_back(static_cast<uint8_t>(crc));
  out.push_back(0x10);
  out.push_back(0x03);
  return out;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char two[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    if (i) text.push_back(' ');
    text += two;
  }
  return text;
}

// Characters that are not hex digits are skipped, even between the two digits of a byte, and a
// lone last digit is dropped: "10 2" gives just 0x10.
Bytes FromHex(const std::string& text) {
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) continue;
    value = value * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

namespace {
void Put32(Bytes& b, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  b.insert(b.end(), {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                     static_cast<uint8_t>(u)});
}
// Finds the piece at any offset in the body, so callers do not depend on where a command carries
// its codes.
bool Has(const Bytes& body, std::initializer_list<uint8_t> piece) {
  const Bytes p(piece);
  if (body.size() < p.size()) return false;
  for (size_t i = 0; i + p.size() <= body.size(); ++i)
    if (std::equal(p.begin(), p.end(), body.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  return false;
}
}  // namespace

// An empty result means silence: short payloads, unknown types or codes, and a reboot all give
// one.
Bytes IrdSimCore::Answer(const Bytes& payload) {
  if (payload.size() < 5) return {};
  const uint8_t type = payload[0];
  // type, length, link control (response, acknowledging the host's send sequence), routing
  auto header = [&](uint8_t t) { return Bytes{t, 0, 0, static_cast<uint8_t>(0x80 | ((payload[3] & 3) << 4)), 0x01}; };
  // The length leaves out the type and the length field itself. A bare resync answer has 5 bytes
  // and so carries 2; run this only once every byte has been appended.
  auto finish = [](Bytes b) {
    const size_t length = b.size() - 3;
    b[1] = static_cast<uint8_t>(length >> 8);
    b[2] = static_cast<uint8_t>(length);
    return b;
  };
  if (type == 0x70) return finish(header(0x70));
  if (type != 0x78 || payload.size() < 6) return {};
  const Bytes body(payload.begin() + 5, payload.end());
  const uint8_t code = body[0];
  Bytes a = header(0x78);
  a.push_back(static_cast<uint8_t>(code | 0x80));
  const Script& s = script_;
  auto status_and_result = [&](int32_t result = 0) {
    a.push_back(s.status_byte);
    Put32(a, result);
  };
  switch (code) {
    case 0x04:  // create audio object: the object is the result, no status byte
      a.insert(a.end(), s.audio_object.begin(), s.audio_object.end());
      break;
    case 0x14:
      status_and_result();
      break;
    case 0x09:
      if (Has(body, {0x45, 0x10, 0x04, 0x20})) {  // reboot
        if (!s.ignore_reboot) script_.status &= ~0x400;  // it restarts unlocked, without answering
        return {};
      }
      if (Has(body, {0x47, 0x20, 0x10, 0x20})) {  // frequency
        status_and_result();
        // Each frequency command restarts both ways to lock. With both script delays at 0 the lock
        // bit stays as it was.
        polls_to_lock_ = s.lock_after_polls;
        if (polls_to_lock_ > 0) script_.status &= ~0x400;
        lock_at_ms_ = s.lock_after_ms > 0 ? now_ms_ + s.lock_after_ms : -1;
        if (lock_at_ms_ >= 0) script_.status &= ~0x400;
        break;
      }
      if (Has(body, {0x47, 0x20, 0x2C, 0x20})) {  // set video channel
        status_and_result(s.set_channel_result);
        // The new channel is kept only when the scripted result is success. It is read big-endian
        // from body bytes 15 to 18, hence the minimum of 19.
        if (s.set_channel_result == 0 && body.size() >= 19) {
          script_.video_channel = static_cast<int32_t>((body[15] << 24) | (body[16] << 16) | (body[17] << 8) | body[18]);
        }
        break;
      }
      if (Has(body, {0x46, 0x50, 0x70, 0x20})) {  // unit address
        status_and_result();
        a.insert(a.end(), s.unit_address.begin(), s.unit_address.end());
        break;
      }
      if (Has(body, {0x08, 0x20, 0x02, 0x03})) {  // authorization info / signal present
        status_and_result();
        a.insert(a.end(), {s.auth_state, 0, 0, 0, static_cast<uint8_t>(s.auth_code >> 8),
                           static_cast<uint8_t>(s.auth_code)});
        break;
      }
      if (Has(body, {0x51, 0x10, 0x04, 0x2D})) {  // reset authorization: status byte only
        a.push_back(s.status_byte);
        break;
      }
      status_and_result();  // RAM clear and the rest
      break;
    case 0x15:
      if (Has(body, {0x47, 0x20, 0x50, 0x32}) || Has(body, {0x46, 0x30, 0x10, 0x31})) {
        status_and_result();  // audio channel, data port: with a result
      } else {
        a.push_back(s.status_byte);
      }
      break;
    case 0x19:
      status_and_result();
      if (Has(body, {0x51, 0x40, 0x08, 0x41})) {  // status
        // The count drops before the status is appended, so the poll that reaches 0 already
        // reports lock: with a count of 3, two polls read unlocked and the third locked.
        if (polls_to_lock_ > 0 && --polls_to_lock_ == 0) script_.status |= 0x400;
        Put32(a, script_.status);
      } else if (Has(body, {0x44, 0xC0, 0x30, 0x41})) {
        a.insert(a.end(), {static_cast<uint8_t>(s.video_channel >> 8), static_cast<uint8_t>(s.video_channel)});
      } else if (Has(body, {0x46, 0x10, 0x38, 0x41})) {
        a.push_back(s.audio_connection);
      } else if (Has(body, {0x46, 0xE0, 0x08, 0x41})) {
        a.push_back(s.quality);
      } else if (Has(body, {0x46, 0xE0})) {
        // Takes the 46 E0 queries not matched by the longer quality code above, so that test has
        // to come first.
        Put32(a, s.noise);
      } else if (Has(body, {0x45, 0x10, 0x0C, 0x41})) {
        Put32(a, s.firmware);
      } else if (Has(body, {0x47, 0x20, 0xC8, 0x41})) {
        a.insert(a.end(), {static_cast<uint8_t>(s.channel_map_id >> 8), static_cast<uint8_t>(s.channel_map_id)});
      } else if (Has(body, {0x46, 0x10, 0x4C, 0x41})) {
        a.push_back(s.audio_level_flag);
        if (s.audio_level_flag) {
          // The unsigned copy keeps the two's-complement bits for the shifts: -10 is 0xFFF6 and
          // goes out as 00 FF F6.
          const uint16_t level = static_cast<uint16_t>(s.audio_level);
          a.insert(a.end(), {0x00, static_cast<uint8_t>(level >> 8), static_cast<uint8_t>(level)});
        }
      }
      break;
    default:
      return {};
  }
  return finish(a);
}

void IrdSimCore::Elapse(int64_t ms) {
  now_ms_ += ms;
  // A lock due at 1500 comes when the time reaches 1500, not after it. Clearing the deadline keeps
  // later calls from locking again after a loss of lock.
  if (lock_at_ms_ >= 0 && now_ms_ >= lock_at_ms_) {
    script_.status |= 0x400;
    lock_at_ms_ = -1;
  }
}

// The knobs act in a fixed order. A missing answer uses up none of them, and a withheld one leaves
// the CRC countdown, noise and split for the next answer sent.
std::vector<Bytes> IrdSimCore::Emit(Bytes answer_payload) {
  std::vector<Bytes> out;
  if (answer_payload.empty()) return out;
  if (withhold_ > 0) {
    --withhold_;
    return out;
  }
  Bytes frame = Frame(answer_payload);
  // Third from the end is the low CRC byte. After BadCrcNext(2) the countdown lets two answers
  // pass, spoils the third and then rests at -1.
  if (bad_crc_countdown_ == 0) frame[frame.size() - 3] ^= 0x5A;
  if (bad_crc_countdown_ >= 0) --bad_crc_countdown_;
  if (!noise_next_.empty()) {
    frame.insert(frame.begin(), noise_next_.begin(), noise_next_.end());
    noise_next_.clear();
  }
  if (split_next_) {
    split_next_ = false;
    // The noise is already in front, so it counts towards the half: 2 noise bytes and a 7-byte
    // frame split into 4 and 5.
    const size_t half = frame.size() / 2;
    out.emplace_back(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(half));
    out.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(half), frame.end());
  } else {
    out.push_back(std::move(frame));
  }
  return out;
}

std::vector<Bytes> IrdSimCore::Feed(const uint8_t* data, size_t count) {
  std::vector<Bytes> out;
  // Bytes of an unfinished frame stay here between calls, and parsing starts again from its DLE
  // when more arrive.
  pending_.insert(pending_.end(), data, data + count);
  // The host's frames are whole: DLE, stuffed payload, two CRC bytes, DLE ETX, read by the length field.
  for (;;) {
    size_t start = 0;
    while (start < pending_.size() && pending_[start] != 0x10) ++start;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
    if (pending_.size() < 2) return out;
    size_t at = 1;
    Bytes payload;
    bool complete = true;
    // Reads one unstuffed byte. A 0x10 at the end of the buffer counts as incomplete, because its
    // partner may come with the next read.
    auto next = [&](uint8_t* b) {
      if (at >= pending_.size()) return false;
      if (pending_[at] == 0x10) {
        if (at + 1 >= pending_.size()) return false;
        ++at;
      }
      *b = pending_[at++];
      return true;
    };
    uint8_t b = 0;
    for (int i = 0; i < 3 && complete; ++i) complete = next(&b) && (payload.push_back(b), true);
    if (complete) {
      const size_t length = (static_cast<size_t>(payload[1]) << 8) | payload[2];
      for (size_t i = 0; i < length && complete; ++i) complete = next(&b) && (payload.push_back(b), true);
    }
    // The 4 bytes are the CRC and DLE ETX, taken raw, so a 0x10 inside the CRC is not treated as
    // stuffing.
    if (!complete || at + 4 > pending_.size()) return out;
    const Bytes raw(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const uint16_t crc = static_cast<uint16_t>((pending_[at] << 8) | pending_[at + 1]);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at + 4));
    // Both lists grow before the CRC check, so they share indexes and include bad frames.
    received_.push_back(raw);
    payloads_.push_back(payload);
    if (crc != Kermit(payload.data(), payload.size())) {
      ++bad_frames_;
      continue;
    }
    for (Bytes& chunk : Emit(Answer(payload))) out.push_back(std::move(chunk));
  }
}

}  // namespace qz::testing::irdsim
