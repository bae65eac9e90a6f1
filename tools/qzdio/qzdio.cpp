// qzdio: the operator's view of the simulated digital I/O boards. Lists the boards, reads and sets one line,
// or watches every board's lines and prints each change.
//
//   qzdio list                  boards and their kinds
//   qzdio get BOARD BIT         prints 0 or 1
//   qzdio set BOARD BIT 0|1     drives the line (an input from outside, or an output)
//   qzdio watch                 prints "BOARD BIT LEVEL" for every line that changes, until interrupted
#include "base/utf.h"
#include "dio/dio.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr char kUsage[] = "usage: qzdio list | get BOARD BIT | set BOARD BIT 0|1 | watch\n";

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
      std::printf("%s %s\n", qz::ToUtf8(board).c_str(), qz::ToUtf8(kind).c_str());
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
      for (const auto& board : qz::dio::Boards())
        for (int bit = 0; bit < qz::dio::kBits; ++bit) {
          const auto level = qz::dio::GetLevel(board, bit);
          if (!level) continue;
          auto [it, added] = seen.try_emplace({board, bit}, *level);
          if (!added && it->second == *level) continue;
          it->second = *level;
          if (!added || *level) std::printf("%s %d %d\n", qz::ToUtf8(board).c_str(), bit, *level);
        }
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  return Usage();
}
