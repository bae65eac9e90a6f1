// qzdio: the operator's view of the simulated digital I/O boards. Lists the boards, reads and sets one line,
// or watches every board's lines and prints each change.
//
//   qzdio list                  boards and their kinds
//   qzdio get BOARD BIT         prints 0 or 1
//   qzdio set BOARD BIT 0|1     drives the line (an input from outside, or an output)
//   qzdio watch                 prints "TIME BOARD bit BIT pin PIN LEVEL" for every line that changes, until
//                               interrupted (see kWatchHelp)
#include "base/asciicase.h"
#include "base/clock.h"
#include "base/utf.h"
#include "com/timeconv.h"
#include "dio/dio.h"
#include "registry/regname.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kUsage[] = "usage: qzdio list | get BOARD BIT | set BOARD BIT 0|1 | watch\n";

constexpr char kHelp[] =
    "\n"
    "BIT is the board's line (0-255). A board's bits are not the pins a device names: the site's I/O devices\n"
    "(under HKLM\\SOFTWARE\\Ventry Networks\\Halvora\\Devices) map each pin to one of their card's bits in\n"
    "their PinMap. A port-I/O board's bits 0-7 are its input port, 8-15 its output port.\n"
    "\n"
    "watch prints one line for every line that is on when it starts and for every change after, until\n"
    "interrupted:\n"
    "\n"
    "  2026-03-01 13:00:00.500 DIO bit 11 pin 4 1\n"
    "\n"
    "the time the line changed (local time; the time it was seen when the board keeps none), the board, the\n"
    "bit, the pins that name it (pin -: none does; several: 2/6) and its level.\n";

// The pins the site's I/O devices give a board's bits. A port-I/O card (QZWinRTDIO, its "DeviceName" + "0"
// the board's "Device Name") reads its pins' bits on its input port and drives them on its output port; a
// SeaIO card (QZSeaIO, its "CardNumber" the board's "Card Number") reads and drives the board's bit itself.
using PinNames = std::map<std::pair<std::u16string, int>, std::set<LONG>>;

PinNames ReadPinNames() {
  PinNames names;
  static constexpr char16_t kDevices[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices";
  qz::ScopedRegKey devices;
  if (devices.OpenForRead(HKEY_LOCAL_MACHINE, kDevices) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD len = 256;
    if (RegEnumKeyExW(devices.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    qz::ScopedRegKey device, map;
    if (device.OpenForRead(devices.Get(), std::u16string(name, len).c_str()) != ERROR_SUCCESS ||
        map.OpenForRead(device.Get(), u"PinMap") != ERROR_SUCCESS)
      continue;
    std::u16string clsid;
    qz::RegReadString(device.Get(), u"CLSID", &clsid);
    const bool port_io = qz::EqualsIgnoringAsciiCase(clsid, u"{DABAC464-1998-11D1-B9E5-00805FCD9693}");
    const bool sea_io = qz::EqualsIgnoringAsciiCase(clsid, u"{DABAC461-1998-11D1-B9E5-00805FCD9693}");
    if (!port_io && !sea_io) continue;
    std::u16string device_name = u"SeaLevel1";
    DWORD card = 0, input_port = 0, output_port = 2;
    qz::RegReadString(device.Get(), u"DeviceName", &device_name);
    qz::RegReadDword(device.Get(), u"CardNumber", &card);
    qz::RegReadDword(device.Get(), u"InputPort", &input_port);
    qz::RegReadDword(device.Get(), u"OutputPort", &output_port);
    // The board this device opens.
    std::u16string board;
    for (const auto& candidate : qz::dio::Boards()) {
      qz::ScopedRegKey key;
      if (key.OpenForRead(HKEY_LOCAL_MACHINE, (std::u16string(qz::dio::kBoardsKey) + u"\\" + candidate).c_str()) !=
          ERROR_SUCCESS)
        continue;
      std::u16string kind, board_device;
      DWORD board_card = 0;
      qz::RegReadString(key.Get(), u"Kind", &kind);
      qz::RegReadString(key.Get(), u"Device Name", &board_device);
      qz::RegReadDword(key.Get(), u"Card Number", &board_card);
      if ((port_io && qz::EqualsIgnoringAsciiCase(kind, u"PortIO") && qz::EqualsIgnoringAsciiCase(board_device, device_name + u"0")) ||
          (sea_io && qz::EqualsIgnoringAsciiCase(kind, u"SeaIO") && board_card == card)) {
        board = candidate;
        break;
      }
    }
    if (board.empty()) continue;
    for (DWORD v = 0;; ++v) {
      WCHAR value[256];
      DWORD value_len = 256, type = 0, data = 0, size = sizeof data;
      if (RegEnumValueW(map.Get(), v, value, &value_len, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
          ERROR_SUCCESS)
        break;
      char* end = nullptr;
      const std::string text = qz::ToUtf8(std::u16string(value, value_len));
      const long pin = std::strtol(text.c_str(), &end, 10);
      if (type != REG_DWORD || text.empty() || *end) continue;
      const int bit = static_cast<int>(data & 0xFF);
      if (sea_io) {
        names[{board, bit}].insert(pin);
      } else {
        // The ports' offsets from the card's block: the input port at 0 is bits 0-7, the output port at 2 bits 8-15.
        for (const DWORD port : {input_port, output_port})
          if ((port == 0 || port == 2) && bit < 8) names[{board, static_cast<int>(port * 4) + bit}].insert(pin);
      }
    }
  }
  return names;
}

// FILETIME ticks as local time, to the millisecond.
std::string LocalTimeText(uint64_t ticks) {
  const FILETIME utc = qz::TicksToFileTime(ticks);
  FILETIME local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
  return text;
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool ParseBit(const char* text, int* bit) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v >= qz::dio::kBits) return false;
  *bit = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if ((command == "--help" || command == "-h") && argc == 2) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "--version" && argc == 2) {
    std::printf("qzdio %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  if (command == "list" && argc == 2) {
    for (const auto& board : qz::dio::Boards()) {
      std::u16string kind;
      qz::ScopedRegKey key;
      if (key.OpenForRead(HKEY_LOCAL_MACHINE, (std::u16string(qz::dio::kBoardsKey) + u"\\" + board).c_str()) ==
          ERROR_SUCCESS)
        qz::RegReadString(key.Get(), u"Kind", &kind);
      // Names and data of the registry, one line a board whatever they hold.
      std::printf("%s %s\n", qz::RegEscapeControls(qz::ToUtf8(board)).c_str(),
                  qz::RegEscapeControls(qz::ToUtf8(kind)).c_str());
    }
    return 0;
  }
  if (command == "get" && argc == 4) {
    int bit = 0;
    if (!ParseBit(argv[3], &bit)) return Usage();
    const auto level = qz::dio::GetLevel(qz::ToUtf16(argv[2]), bit);
    if (!level) {
      std::fprintf(stderr, "qzdio: no board %s\n", argv[2]);
      return 1;
    }
    std::printf("%d\n", *level);
    return 0;
  }
  if (command == "set" && argc == 5) {
    int bit = 0;
    const std::string level = argv[4];
    if (!ParseBit(argv[3], &bit) || (level != "0" && level != "1")) return Usage();
    if (!qz::dio::SetLevel(qz::ToUtf16(argv[2]), bit, level == "1")) {
      std::fprintf(stderr, "qzdio: no board %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (command == "watch" && argc == 2) {
    std::map<std::pair<std::u16string, int>, int> seen;
    for (;;) {
      const PinNames pins = ReadPinNames();  // read again each pass: devices may be configured meanwhile
      for (const auto& board : qz::dio::Boards())
        for (int bit = 0; bit < qz::dio::kBits; ++bit) {
          const auto line = qz::dio::GetLine(board, bit);
          if (!line) continue;
          auto [it, added] = seen.try_emplace({board, bit}, line->level);
          if (!added && it->second == line->level) continue;
          it->second = line->level;
          if (added && !line->level) continue;
          const uint64_t at = line->changed ? line->changed : qz::WallTicks();
          std::string pin = "-";
          if (const auto found = pins.find({board, bit}); found != pins.end()) {
            pin.clear();
            for (LONG p : found->second) pin += (pin.empty() ? "" : "/") + std::to_string(p);
          }
          std::printf("%s %s bit %d pin %s %d\n", LocalTimeText(at).c_str(),
                      qz::RegEscapeControls(qz::ToUtf8(board)).c_str(), bit,
                      pin.c_str(), line->level);
        }
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  return Usage();
}
