// Simulated digital I/O boards: the Sealevel SeaIO library calls and the WinRT port-I/O driver, over boards
// described in the registry and pin levels kept in shared files, so tests and the operator tool qzdio (in
// other processes) read and set the same lines the devices do.
//
// Boards: one sub-key of HKLM\SYSTEM\Ventry\DIO\Boards per board, the key's name being the board's name:
//   "Kind"         REG_SZ    "SeaIO" or "PortIO"
//   "Card Number"  REG_DWORD SeaIO: the card number SeaIo_OpenDevice opens
//   "Ports"        REG_DWORD SeaIO: the count of 8-bit ports (adapter-information byte 25); default 1
//   "Capability"   REG_DWORD SeaIO: adapter-information byte 16; default 3 (reads and writes)
//   "Device Name"  REG_SZ    PortIO: the driver device object's name, e.g. "SeaLevel10" (\\.\SeaLevel10)
//   "Port Ranges"  REG_MULTI_SZ PortIO: "start/length" entries (hexadecimal start with 0x, decimal length),
//                  at most six; the card's block is the first range of 4 to 8 ports. Input port at block + 0
//                  and output port at block + 2.
//   "Wiring"       REG_MULTI_SZ "out>in@ms" entries: input bit `in` follows output bit `out` `ms` milliseconds
//                  (the platform's monotonic clock, so a step of the wall clock changes nothing) after the
//                  output changed, as a site's equipment answers its relay.
//
// Lines: every board has 256 bits. SeaIO bit n is port n/8 line n%8. PortIO bits 0-7 are the input port's
// lines, bits 8-15 the output port's. A level of 1 is a line switched on. The PortIO input port reads the
// complement of its levels (an active input reads 0), and its output port reads back the complement of what
// was written, as that card does.
//
// Pin levels live in <state dir>/dio/<board>.pins: 256 records of 16 bytes, little-endian: level (u8),
// level before the last change (u8), the monotonic time of the last change (48 bits, milliseconds of the
// platform's monotonic clock, which every process of the machine shares; 0 in a record written without it),
// and the time of the last change (u64, 100 ns units of the platform wall clock).
#pragma once

#include "base/types.h"
#include "kernel/handle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ---- the SeaIO library ----------------------------------------------------------------------------------
// Every call returns 0 or a library error code (SEAIO_ERROR_*).
constexpr int SEAIO_ERROR_PARAM = 1;
constexpr int SEAIO_ERROR_PORT_NOT_OPEN = 3;
constexpr int SEAIO_ERROR_INVALID_NAME = 4;
constexpr int SEAIO_ERROR_SHARING_VIOLATION = 5;
constexpr int SEAIO_ERROR_GENERAL = 9;
constexpr int SEAIO_ERROR_INVALID_HANDLE = 13;

// The adapter-information record; the devices read byte 16 (capabilities: bit 0 reads, bit 1 writes) and
// byte 25 (the count of 8-bit ports).
struct SEAIO_ADAPTER_INFO {
  BYTE bytes[64];
};

int SeaIo_OpenDevice(USHORT card, DWORD* handle);
int SeaIo_GetAdapterInfo(DWORD handle, SEAIO_ADAPTER_INFO* info);
int SeaIo_ReadBit(DWORD handle, DWORD bit, BYTE* state, DWORD reserved);
int SeaIo_WriteBit(DWORD handle, DWORD bit, BYTE state, DWORD reserved);
int SeaIo_CloseDevice(DWORD handle);

// ---- the WinRT port-I/O driver ---------------------------------------------------------------------------
// Opened with CreateFileW("\\.\<device name>") once this library is loaded (qz::dio::InstallDriver runs at
// load). Control codes: kPortCommand with a 12-byte record {command u32: 7 read, 10 write; port u32; value
// u32}; kConfiguration with a 176-byte record (u32 range count at 16, starts at 32 + 4i, lengths at 56 + 4i).
constexpr DWORD kWinRtPortCommand = 0x80002000;
constexpr DWORD kWinRtConfiguration = 0x80002010;

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
                     void* overlapped);

namespace qz::dio {

constexpr const char16_t* kBoardsKey = u"SYSTEM\\Ventry\\DIO\\Boards";
constexpr int kBits = 256;

// The board names of the registry, in order.
std::vector<std::u16string> Boards();
// A line's level as the board sees it now (wiring applied); nullopt for an unknown board or bit.
std::optional<int> GetLevel(const std::u16string& board, int bit);
// A line's level and the moment it took it (FILETIME ticks of the platform wall clock; for a wired input the
// moment it followed its output; 0 when the line never changed).
struct Line {
  int level = 0;
  uint64_t changed = 0;
};
std::optional<Line> GetLine(const std::u16string& board, int bit);
// Sets a line's level (an input driven from outside, or an output). False for an unknown board or bit.
bool SetLevel(const std::u16string& board, int bit, int level);

}  // namespace qz::dio
