// IrdSimCore: a DSR4200V satellite receiver as the tests need it. It reads the host's frames (its own
// unstuffing and CRC-16/KERMIT, independent of the device's), records each one, and answers the resync and every
// command with the receiver's codes and values from its script. Knobs make it withhold answers, corrupt a CRC,
// split a frame over two writes, put noise before a frame, lose lock and ignore a reboot.
//
// Used in-process by the protocol tests and, wrapped by irdsim.cpp, as the peer program on a pty master.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace qz::testing::irdsim {

using Bytes = std::vector<uint8_t>;

uint16_t Kermit(const uint8_t* data, size_t count);
// A complete frame: DLE, stuffed payload, CRC high and low, DLE ETX.
Bytes Frame(const Bytes& payload);
std::string Hex(const Bytes& bytes);
Bytes FromHex(const std::string& text);

struct Script {
  int32_t status = 0x400;         // the status word; bit 0x400 is lock
  int32_t video_channel = 1;
  int32_t channel_map_id = 7;
  int16_t audio_level = -10;
  uint8_t audio_level_flag = 1;
  uint8_t audio_connection = 2;
  int32_t noise = 130;            // QZ_SIGNAL_QUALITY_NOISE and the other four-byte metrics
  uint8_t quality = 200;          // QZ_SIGNAL_QUALITY
  int32_t firmware = 0x01020304;
  Bytes unit_address{0x01, 0x02, 0x03, 0x04, 0x05};
  uint8_t auth_state = 4;
  uint16_t auth_code = 0x12;
  Bytes audio_object{0xA0, 0x10, 0x00, 0x01};
  uint8_t status_byte = 0;        // the status byte of every answer
  int32_t set_channel_result = 0;
  int lock_after_polls = 0;       // after a frequency: status polls that still report unlocked
  int lock_after_ms = 0;          // after a frequency: the receiver's time (see Elapse) until it locks
  bool ignore_reboot = false;     // a reboot is never answered (the device does not expect an answer)
};

class IrdSimCore {
 public:
  IrdSimCore() = default;
  explicit IrdSimCore(Script script) : script_(std::move(script)) {}

  // Takes the host's bytes; gives the chunks to write back, in order (a split frame is two chunks).
  std::vector<Bytes> Feed(const uint8_t* data, size_t count);

  // Every frame received, as it came on the line (stuffed, CRC included).
  const std::vector<Bytes>& Received() const { return received_; }
  // The unstuffed payloads of the received frames (type through the last body byte).
  const std::vector<Bytes>& Payloads() const { return payloads_; }
  // Frames whose CRC did not match (never answered).
  int BadFrames() const { return bad_frames_; }

  Script& script() { return script_; }
  // Knobs, each for the next n answers (or the next answer).
  void Withhold(int n) { withhold_ += n; }
  // Corrupts the CRC of the answer after `skip` more answers (0: the next one).
  void BadCrcNext(int skip = 0) { bad_crc_countdown_ = skip; }
  void SplitNext() { split_next_ = true; }
  void NoiseBeforeNext(Bytes noise) { noise_next_ = std::move(noise); }
  void LoseLock() {
    script_.status &= ~0x400;
    lock_at_ms_ = -1;
  }
  void Lock() {
    script_.status |= 0x400;
    lock_at_ms_ = -1;
  }
  // The receiver's own time moves on by `ms`. It has no clock of its own: whoever drives the host's clock
  // moves it in step, so a lock lock_after_ms after a frequency lands at the same host time on every run.
  void Elapse(int64_t ms);

  // The answer payload for one host payload (empty: no answer). Public for the tests' answer tables.
  Bytes Answer(const Bytes& payload);

 private:
  std::vector<Bytes> Emit(Bytes answer_payload);

  Script script_;
  Bytes pending_;
  std::vector<Bytes> received_;
  std::vector<Bytes> payloads_;
  int bad_frames_ = 0;
  int withhold_ = 0;
  int bad_crc_countdown_ = -1;
  bool split_next_ = false;
  Bytes noise_next_;
  int polls_to_lock_ = -1;  // counting down after a frequency
  int64_t now_ms_ = 0;       // the receiver's time, moved by Elapse
  int64_t lock_at_ms_ = -1;  // when a frequency's lock comes, or -1
};

}  // namespace qz::testing::irdsim
