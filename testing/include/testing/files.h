// A file's bytes, for tests that write a file and read back what was written (files of many megabytes among them).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qz::testing {

// The whole file (empty when it cannot be opened). Read a block at a time: character iterators cost a call per
// byte in the tests' unoptimised code, seconds for a file of a few megabytes.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  char block[1 << 16];
  while (in.read(block, sizeof(block)) || in.gcount() > 0) bytes.append(block, static_cast<size_t>(in.gcount()));
  return bytes;
}

// The same as bytes (copied at once: an element-wise copy between the two character types is slow unoptimised).
inline std::vector<uint8_t> ReadWholeFileBytes(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  std::vector<uint8_t> bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

// Writes bytes as the whole file at path (made, or emptied first); false when it could not be written.
inline bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
inline bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The same, making the folders on the way to it first (a tree of files the test lays out).
inline bool WriteWholeFileMakingFolders(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  return WriteWholeFile(path.string(), bytes);
}

}  // namespace qz::testing
