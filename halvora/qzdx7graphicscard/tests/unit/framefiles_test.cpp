// The card keeping the display's frames as PNG files when QZ_DISPLAY_FRAMES names a directory (the writer
// itself is the display's, tested with it).
#include "cardtest.h"

#include "base/clock.h"
#include "base/utf.h"
#include "com/persist.h"
#include "ddraw/framefiles.h"
#include "testing/sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using cardtest::CardTest;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return (uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) | static_cast<unsigned char>(bytes[at + 3]);
}

// The text of the file's tEXt chunk with that keyword, after checking the chunk's CRC bit by bit; empty when
// there is no such chunk or its CRC is wrong.
std::string TextChunk(const std::string& png, const std::string& keyword) {
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = BigEndian32(png, at);
    if (at + 12 + length > png.size()) break;
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    if (type == "tEXt" && data.compare(0, keyword.size() + 1, keyword + '\0') == 0) {
      uint32_t crc = 0xFFFFFFFFu;
      for (char c : type + data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
      }
      if ((crc ^ 0xFFFFFFFFu) != BigEndian32(png, at + 8 + length)) return {};
      return data.substr(keyword.size() + 1);
    }
    at += 12 + length;
  }
  return {};
}

TEST_F(CardTest, WithAFramesDirectoryTheShownFramesAreKeptAsFiles) {
  const std::string dir = qz::testing::SandboxDir() + "/frames";
  std::filesystem::create_directories(dir);
  setenv("QZ_DISPLAY_FRAMES", dir.c_str(), 1);
  StartWith(640, 480, 640, 480);  // the activation shows frame 1
  ASSERT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 10, 10, 0xFFFF0000));
  unsetenv("QZ_DISPLAY_FRAMES");

  // Destroy writes what was queued and stops the files: frames shown afterwards (here by a second card) are
  // not kept.
  ASSERT_EQ(S_OK, card_->Destroy());
  EXPECT_EQ((std::set<std::string>{"frame-000001.png", "frame-000002.png"}), Names(dir));
  EXPECT_FALSE(TextChunk(ReadFile(dir + "/frame-000002.png"), "Presentation Time").empty());
  card_ = nullptr;
  ASSERT_EQ(S_OK, Start());
  Pump();
  ASSERT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 10, 10, 0xFFFF0000));
  EXPECT_EQ(2u, Names(dir).size());
}

}  // namespace
