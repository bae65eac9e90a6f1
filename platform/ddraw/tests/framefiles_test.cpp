// Frames kept as PNG files: the newest ones only, each with its presentation time in a text chunk; the
// display keeping its frames (flipped or presented) when QZ_DISPLAY_FRAMES names a directory.
#include "ddraw/framefiles.h"

#include "ddraw/display.h"
#include "testing/sandbox.h"

#include "testing/pngfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qz::ddraw::InsertPngTextChunk;
using qz::ddraw::QZFrameFileWriter;

using qz::testing::PngTextChunk;
using qz::testing::ReadWholeFile;
using qz::testing::DirectoryNames;

std::string Name(uint64_t number) { return QZFrameFileWriter::FileName(number); }

qz::ddraw::Frame SmallFrame(uint64_t number, uint64_t presented) {
  qz::ddraw::Frame frame;
  frame.number = number;
  frame.presented = presented;
  frame.width = 4;
  frame.height = 2;
  frame.pixels.assign(8, 0x00336699u + static_cast<DWORD>(number));
  return frame;
}

// 2026-12-17 18:00:00 UTC in FILETIME ticks.
constexpr uint64_t kEvening = 134420040000000000ull;

TEST(FrameFilesTest, PresentationTimesAreUtcWithMilliseconds) {
  struct Case {
    uint64_t ticks;
    const char* text;
  } cases[] = {
      {kEvening, "2026-12-17T18:00:00.000Z"},
      {kEvening + 12'345'678, "2026-12-17T18:00:01.234Z"},  // 1.2345678 s: milliseconds cut, not rounded
      {kEvening + 6 * 3'600'0000000ull - 1, "2026-12-17T23:59:59.999Z"},
      {0, "1601-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, QZFrameFileWriter::TimeText(c.ticks)) << c.ticks;
}

TEST(FrameFilesTest, OnlyTheNewestFilesStayEachWithItsTimeAndReadableAsPng) {
  const std::string dir = qz::testing::SandboxDir() + "/kept";
  std::filesystem::create_directories(dir);
  {
    QZFrameFileWriter writer(dir, 2);
    for (uint64_t n = 1; n <= 4; ++n) {
      writer.Add(SmallFrame(n, kEvening + n * 333'6670));
      writer.Flush();  // one at a time: the queue's bound is not what this test is about
    }
  }
  EXPECT_EQ((std::set<std::string>{Name(3), Name(4)}), DirectoryNames(dir));

  const std::string png = ReadWholeFile(dir + "/" + Name(4));
  EXPECT_EQ("2026-12-17T18:00:01.334Z", PngTextChunk(png, "Presentation Time"));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(0, png_image_begin_read_from_file(&image, (dir + "/" + Name(4)).c_str()));
  image.format = PNG_FORMAT_BGRA;
  ASSERT_EQ(4u, image.width);
  std::vector<uint32_t> pixels(PNG_IMAGE_SIZE(image) / 4);
  ASSERT_NE(0, png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(0xFF336699u + 4, pixels[0]);
}

// A channel restarted into the same directory: its files go on from the highest number an earlier run left
// (whatever that run's keep was), and the keep counts every run's files, oldest first. Files of the earlier naming
// (six or more digits) count as well and take the current name. Only files of the writer's naming count: other
// files, a directory of its naming and a short or odd number are left alone.
TEST(FrameFilesTest, ARestartedWriterNumbersOnAndPrunesAcrossRuns) {
  struct Case {
    const char* name;
    std::set<std::string> earlier;  // files of an earlier run (and others) in the directory at the start
    size_t keep;
    size_t frames;                  // frames of the new run, numbered from 1 as a restarted display numbers them
    std::set<std::string> after;
  } cases[] = {
      {"an empty directory", {}, 3, 2, {Name(1), Name(2)}},
      {"a run left more than this one keeps", {Name(1), Name(2), Name(3), Name(4)}, 3, 2, {Name(4), Name(5), Name(6)}},
      {"earlier names: gaps, a seven-digit number and numbers below another run's",
       {"frame-000007.png", "frame-000950.png", "frame-1000002.png"}, 3, 1,
       {Name(950), Name(1000002), Name(1000003)}},
      {"earlier and current names together", {"frame-000005.png", Name(6), "frame-0000007.png"}, 5, 1,
       {Name(5), Name(6), Name(7), Name(8)}},
      {"files of other names stay and do not count",
       {"frame-000009.png", "frame-9.png", "frame-00000x.png", "frame-000099.png.bak", "notes.png", "frame-000050.jpg"},
       1, 2, {Name(11), "frame-9.png", "frame-00000x.png", "frame-000099.png.bak", "notes.png", "frame-000050.jpg"}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = qz::testing::SandboxDir() + "/restart-" + std::to_string(++serial);
    std::filesystem::create_directories(dir);
    for (const std::string& name : c.earlier) std::ofstream(dir + "/" + name) << "earlier";
    {
      QZFrameFileWriter writer(dir, c.keep);
      for (uint64_t n = 1; n <= c.frames; ++n) {
        writer.Add(SmallFrame(n, kEvening + n * 10000));
        writer.Flush();
      }
    }
    EXPECT_EQ(c.after, DirectoryNames(dir));
  }
  // A directory of the writer's naming is not one of its files: it neither sets the numbers nor goes.
  const std::string dir = qz::testing::SandboxDir() + "/restart-directory";
  std::filesystem::create_directories(dir + "/frame-000500.png");
  std::ofstream(dir + "/frame-000020.png") << "earlier";
  {
    QZFrameFileWriter writer(dir, 1);
    writer.Add(SmallFrame(1, kEvening));
    writer.Flush();
  }
  EXPECT_EQ((std::set<std::string>{Name(21), "frame-000500.png"}), DirectoryNames(dir));
}

// The number past 999,999 keeps its place in a listing: the newest file is the last by name, after a run that
// left the earlier naming (six digits) or the current one. A file of the earlier naming whose number already has a
// file of the current name keeps its old name; neither file is lost.
TEST(FrameFilesTest, NamesSortByNumberPastSixDigits) {
  for (const std::string& earlier : {std::string("frame-999998.png"), Name(999998)}) {
    SCOPED_TRACE(earlier);
    const std::string dir = qz::testing::SandboxDir() + "/million-" + std::to_string(earlier.size());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + earlier) << "earlier";
    {
      QZFrameFileWriter writer(dir, 10);
      for (uint64_t n = 1; n <= 3; ++n) {
        writer.Add(SmallFrame(n, kEvening + n * 10000));
        writer.Flush();
      }
    }
    const std::set<std::string> names = DirectoryNames(dir);  // in name order, as a listing shows them
    EXPECT_EQ((std::set<std::string>{Name(999998), Name(999999), Name(1000000), Name(1000001)}), names);
    EXPECT_EQ("earlier", ReadWholeFile(dir + "/" + Name(999998)));
    EXPECT_EQ("2026-12-17T18:00:00.003Z", PngTextChunk(ReadWholeFile(dir + "/" + *names.rbegin()), "Presentation Time"))
        << "the last name is the last frame shown";
  }
  const std::string dir = qz::testing::SandboxDir() + "/million-taken";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/frame-000040.png") << "earlier naming";
  std::ofstream(dir + "/" + Name(40)) << "current naming";
  {
    QZFrameFileWriter writer(dir, 10);
    writer.Add(SmallFrame(1, kEvening));
    writer.Flush();
  }
  EXPECT_EQ((std::set<std::string>{"frame-000040.png", Name(40), Name(41)}), DirectoryNames(dir));
  EXPECT_EQ("current naming", ReadWholeFile(dir + "/" + Name(40)));
}

TEST(FrameFilesTest, TheChunkGoesOnlyIntoAPngAfterItsHeader) {
  std::string notPng = "GIF89a........................";
  EXPECT_FALSE(InsertPngTextChunk(notPng, "Presentation Time", "x"));
  std::string truncated = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
  EXPECT_FALSE(InsertPngTextChunk(truncated, "Presentation Time", "x")) << "IHDR longer than the bytes";
  std::string empty;
  EXPECT_FALSE(InsertPngTextChunk(empty, "k", "x"));
  std::string header = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                       std::string(13 + 4, '\0') + "tail";
  EXPECT_FALSE(InsertPngTextChunk(header, "", "x")) << "a keyword is needed";
  EXPECT_FALSE(InsertPngTextChunk(header, std::string(80, 'k'), "x")) << "keywords end at 79 characters";
  ASSERT_TRUE(InsertPngTextChunk(header, "k", "value"));
  EXPECT_EQ("value", PngTextChunk(header, "k"));
  EXPECT_EQ("tail", header.substr(header.size() - 4)) << "what followed the header stays after the chunk";
}

TEST(FrameFilesTest, TheKeptNumberComesFromTheEnvironment) {
  struct Case {
    const char* value;
    size_t keep;
  } cases[] = {{nullptr, 300}, {"", 300}, {"5", 5}, {"0", 300}, {"-1", 300}, {"12x", 300}, {"99999", 99999}};
  for (const Case& c : cases) {
    if (c.value) {
      setenv("QZ_DISPLAY_FRAMES_KEEP", c.value, 1);
    } else {
      unsetenv("QZ_DISPLAY_FRAMES_KEEP");
    }
    EXPECT_EQ(c.keep, QZFrameFileWriter::KeepFromEnvironment()) << (c.value ? c.value : "(unset)");
  }
  unsetenv("QZ_DISPLAY_FRAMES_KEEP");
}

TEST(FrameFilesTest, PresentedFramesAreNumberedKeptHeardAndWrittenWhileTheDisplayKeepsFiles) {
  qz::ddraw::Display& display = qz::ddraw::Display::Get();
  display.Reset();
  const std::string dir = qz::testing::SandboxDir() + "/presented";
  std::filesystem::create_directories(dir);
  std::vector<uint64_t> heard;
  const uint64_t token = display.AddFrameListener([&](const qz::ddraw::Frame& f) { heard.push_back(f.number); });
  unsetenv("QZ_DISPLAY_FRAMES");
  EXPECT_FALSE(display.StartFrameFiles());
  display.Present(SmallFrame(0, kEvening));  // not kept as a file
  setenv("QZ_DISPLAY_FRAMES", dir.c_str(), 1);
  ASSERT_TRUE(display.StartFrameFiles());
  unsetenv("QZ_DISPLAY_FRAMES");
  display.Present(SmallFrame(0, kEvening + 10000));
  display.Present(SmallFrame(1, 0));
  display.StopFrameFiles();
  display.Present(SmallFrame(0, kEvening));  // after the stop: not kept
  display.RemoveFrameListener(token);

  EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4}), heard);
  EXPECT_EQ(4u, display.FlipCount());
  EXPECT_EQ(4u, display.LastFrame().number);
  EXPECT_EQ(4u, display.Frames().size());
  EXPECT_EQ((std::set<std::string>{Name(2), Name(3)}), DirectoryNames(dir));
  EXPECT_EQ("2026-12-17T18:00:00.001Z", PngTextChunk(ReadWholeFile(dir + "/" + Name(2)), "Presentation Time"));
  EXPECT_NE("1601-01-01T00:00:00.000Z", PngTextChunk(ReadWholeFile(dir + "/" + Name(3)), "Presentation Time"))
      << "a frame presented without a time takes the time of its presentation";
  display.Reset();
}

// A frame showing the picture of the frame before it is not written again (a board presents every frame
// period, whether the picture changed or not); a changed picture is, and so is one that comes back. The same
// for frames handed over as copies and as shared frames.
TEST(FrameFilesTest, OnlyAChangedPictureIsWritten) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared frames" : "copied frames");
    const std::string dir = qz::testing::SandboxDir() + (shared ? "/changes-shared" : "/changes");
    std::filesystem::create_directories(dir);
    QZFrameFileWriter writer(dir, 10);
    const uint64_t pictures[] = {1, 1, 1, 2, 2, 1};
    for (size_t i = 0; i < std::size(pictures); ++i) {
      qz::ddraw::Frame frame = SmallFrame(pictures[i], kEvening + i * 333'6670);
      frame.number = i + 1;
      if (shared) {
        writer.Add(std::make_shared<const qz::ddraw::Frame>(std::move(frame)));
      } else {
        writer.Add(frame);
      }
    }
    writer.Flush();
    EXPECT_EQ((std::set<std::string>{Name(1), Name(4), Name(6)}),
              DirectoryNames(dir));
    EXPECT_EQ("2026-12-17T18:00:00.000Z", PngTextChunk(ReadWholeFile(dir + "/" + Name(1)), "Presentation Time"));
    EXPECT_EQ(0u, writer.Dropped());
  }
}

// A writer held up (here on its first file, a pipe nobody reads yet) drops frames, but not the picture that
// stays: the last picture shown is written once the writer catches up, though the frames after it show the same
// picture and are not queued.
TEST(FrameFilesTest, AWriterFarBehindStillWritesTheLastPicture) {
  const std::string dir = qz::testing::SandboxDir() + "/behind";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(0, ::mkfifo((dir + "/." + Name(1) + ".part").c_str(), 0600));
  QZFrameFileWriter writer(dir, 100);
  constexpr uint64_t kChanging = 3 * QZFrameFileWriter::kQueueBound;
  for (uint64_t i = 1; i <= kChanging + 5; ++i) {
    qz::ddraw::Frame frame = SmallFrame(std::min(i, kChanging + 1), kEvening);
    frame.number = i;
    writer.Add(frame);
  }
  // The writer goes on once the pipe has a reader (the small file fits in the pipe's buffer).
  const int pipe = ::open((dir + "/." + Name(1) + ".part").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  writer.Flush();
  ::close(pipe);

  EXPECT_GT(writer.Dropped(), 0u);
  const std::string last = dir + "/" + QZFrameFileWriter::FileName(kChanging + 1);
  ASSERT_TRUE(std::filesystem::is_regular_file(last)) << "the last picture is written";
  const std::set<std::string> names = DirectoryNames(dir);
  EXPECT_EQ(QZFrameFileWriter::FileName(kChanging + 1), *names.rbegin()) << "and is the newest file";
}

TEST(FrameFilesTest, AFileThatCannotBeWrittenIsCountedAndTheNextOneTried) {
  const std::string dir = qz::testing::SandboxDir() + "/blocked";
  std::filesystem::create_directories(dir + "/" + Name(1));  // a directory in the file's place
  QZFrameFileWriter writer(dir, 5);
  writer.Add(SmallFrame(1, kEvening));
  writer.Add(SmallFrame(2, kEvening));
  writer.Flush();
  EXPECT_EQ(1u, writer.Failed());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + Name(2)));
  EXPECT_FALSE(std::filesystem::exists(dir + "/." + Name(1) + ".part"));
}

}  // namespace
