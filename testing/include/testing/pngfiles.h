// Reading back what tests wrote as PNG files: a file's bytes, the names in a directory and the text of a
// tEXt chunk (its CRC checked).
#pragma once

#include "testing/files.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace qz::testing {

// The names of the entries of a directory.
inline std::set<std::string> DirectoryNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

inline uint32_t PngBigEndian32(const std::string& bytes, size_t at) {
  return (uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) | static_cast<unsigned char>(bytes[at + 3]);
}

// The text of the file's tEXt chunk with that keyword, after checking the chunk's CRC bit by bit; empty when
// there is no such chunk or its CRC is wrong.
inline std::string PngTextChunk(const std::string& png, const std::string& keyword) {
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = PngBigEndian32(png, at);
    if (at + 12 + length > png.size()) break;
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    if (type == "tEXt" && data.compare(0, keyword.size() + 1, keyword + '\0') == 0) {
      uint32_t crc = 0xFFFFFFFFu;
      for (char c : type + data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
      }
      if ((crc ^ 0xFFFFFFFFu) != PngBigEndian32(png, at + 8 + length)) return {};
      return data.substr(keyword.size() + 1);
    }
    at += 12 + length;
  }
  return {};
}

}  // namespace qz::testing
