// CMessageMaker: turns a command body into a receiver frame and writes it to the serial port.
//
// A frame on the line: DLE (0x10), the payload with every 0x10 doubled, the CRC high and low byte (never
// stuffed), DLE ETX (10 03). The payload is the type (0x78 commands, 0x70 link resynchronisation), a
// big-endian two-byte length of what follows it (link control, routing, body), link control, routing and body.
// The CRC is CRC-16/KERMIT (reflected 0x8408, initial 0, no final XOR) over the unstuffed payload, sent high
// byte first.
#pragma once

#include "com/unknown.h"
#include "idl/halvora/serialport.h"
#include "irdhost.h"
#include "irdphrase.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::ird {

inline constexpr BYTE kDLE = 0x10;
inline constexpr BYTE kETX = 0x03;
inline constexpr BYTE kTypeCommand = 0x78;
inline constexpr BYTE kTypeResync = 0x70;

// The CRC-16/KERMIT table (reflected 0x8408): entry 1 is 0x1189.
extern const uint16_t kKermitTable[256];
// One byte into the CRC register.
inline uint16_t Crc16KermitStep(uint16_t crc, BYTE b) {
  return static_cast<uint16_t>((crc >> 8) ^ kKermitTable[(crc ^ b) & 0xFF]);
}
// The same CRC up to eight bytes a step: row k is the table above carried through k more zero bytes.
extern const std::array<std::array<uint16_t, 256>, 8> kKermitSlices;
// `n` bytes (1 to 8, the first in the low byte of `word`) into the CRC register in one step: the register as n
// Crc16KermitStep calls leave it, with one table lookup per byte but one dependent step in all.
inline uint16_t Crc16KermitWord(uint16_t crc, uint64_t word, unsigned n) {
  if (n == 1) return Crc16KermitStep(crc, static_cast<BYTE>(word));
  const auto& t = kKermitSlices;
  const unsigned x = crc ^ static_cast<unsigned>(word & 0xFFFF);
  unsigned next = t[n - 1][x & 0xFF] ^ t[n - 2][x >> 8];
  for (unsigned j = 2; j < n; ++j) next ^= t[n - 1 - j][(word >> (8 * j)) & 0xFF];
  return static_cast<uint16_t>(next);
}
// Crc16KermitWord for `n` of 0 to 7 bytes, each count in its own unrolled step (the tail of a run taken eight
// bytes a step).
inline uint16_t Crc16KermitTail(uint16_t crc, uint64_t word, unsigned n) {
  switch (n) {
    case 1: return Crc16KermitWord(crc, word, 1);
    case 2: return Crc16KermitWord(crc, word, 2);
    case 3: return Crc16KermitWord(crc, word, 3);
    case 4: return Crc16KermitWord(crc, word, 4);
    case 5: return Crc16KermitWord(crc, word, 5);
    case 6: return Crc16KermitWord(crc, word, 6);
    case 7: return Crc16KermitWord(crc, word, 7);
    default: return crc;
  }
}
// Crc16KermitWord for `n` of 0 to 8 bytes in the one eight-byte step whatever `n` (no jump on the count where it
// is 2 or more): the bytes moved to the top of the word with the register over the first two of them, behind
// leading zero bytes that leave a zero register as it is.
inline uint16_t Crc16KermitSome(uint16_t crc, uint64_t word, unsigned n) {
  if (n < 2) [[unlikely]] return n == 1 ? Crc16KermitStep(crc, static_cast<BYTE>(word)) : crc;
  return Crc16KermitWord(0, (word ^ crc) << (8 * (8 - n)), 8);
}
// CRC-16/KERMIT register update over `count` bytes, starting from `crc`: eight bytes a step, and the last
// few in one more.
uint16_t Crc16Kermit(const BYTE* data, size_t count, uint16_t crc = 0);

}  // namespace qz::ird

class CMessageMaker {
 public:
  CMessageMaker(IQZSerialPort* port, CIRDProtocolHost* device);
  CMessageMaker(const CMessageMaker&) = delete;
  CMessageMaker& operator=(const CMessageMaker&) = delete;

  // Replaces `body` by the complete frame of type `type`, link control and routing one byte each.
  HRESULT FormatMessage(BYTE type, CMessagePhrase& body, const CMessagePhrase& link_control,
                        const CMessagePhrase& routing);
  // Frames the payload held in `phrase` in place: stuffing, CRC, markers.
  HRESULT CalcCRC(CMessagePhrase& phrase);
  // Writes the frame to the serial port; anything but S_OK from the port fails with E_FAIL.
  HRESULT Send(CMessagePhrase& frame);
  // `value` as n big-endian bytes (a value with more than 2n hexadecimal digits gives its leading 2n).
  HRESULT GetBytesFromLongValue(int n, LONG value, CMessagePhrase& out);
  static BYTE GetDecimalValue(char c);

  CIRDProtocolHost* m_pCoQZIRD;       // the owning device (not owned)
  const CMessagePhrase m_mpTrailer;  // 00 00 00 00: the end of most command bodies
  const std::u16string& Name() const { return name_; }

 private:
  qz::ComPtr<IQZSerialPort> m_pSerialPort;
  std::u16string name_;  // the device's trace name, copied at construction
};
