// The card keeping the display's frames as PNG files when QZ_DISPLAY_FRAMES names a directory (the writer
// itself is the display's, tested with it).
#include "cardtest.h"

#include "base/clock.h"
#include "base/utf.h"
#include "com/persist.h"
#include "ddraw/framefiles.h"
#include "testing/pngfiles.h"
#include "testing/sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using cardtest::CardTest;

using qz::testing::PngTextChunk;
using qz::testing::ReadWholeFile;
using qz::testing::DirectoryNames;
using qz::ddraw::QZFrameFileWriter;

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
  EXPECT_EQ((std::set<std::string>{QZFrameFileWriter::FileName(1), QZFrameFileWriter::FileName(2)}),
            DirectoryNames(dir));
  EXPECT_FALSE(PngTextChunk(ReadWholeFile(dir + "/" + QZFrameFileWriter::FileName(2)), "Presentation Time").empty());
  card_ = nullptr;
  ASSERT_EQ(S_OK, Start());
  qz::testing::PumpMessages();
  ASSERT_EQ(S_OK, Card<IQZGraphic>()->Clear(0, 0, 10, 10, 0xFFFF0000));
  EXPECT_EQ(2u, DirectoryNames(dir).size());
}

}  // namespace
