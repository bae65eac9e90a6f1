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

namespace ird {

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
// The same CRC eight bytes at a time: row k is the table above carried through k more zero bytes.
extern const std::array<std::array<uint16_t, 256>, 8> kKermitSlices;
// Eight bytes into the CRC register at once: the register eight Crc16KermitStep calls would leave.
inline uint16_t Crc16KermitStep8(uint16_t crc, const BYTE* b) {
  const unsigned x = crc ^ (b[0] | (b[1] << 8));
  const auto& t = kKermitSlices;
  return static_cast<uint16_t>(t[7][x & 0xFF] ^ t[6][x >> 8] ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^
                               t[1][b[6]] ^ t[0][b[7]]);
}
// CRC-16/KERMIT register update over `count` bytes, starting from `crc`.
uint16_t Crc16Kermit(const BYTE* data, size_t count, uint16_t crc = 0);

}  // namespace ird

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
