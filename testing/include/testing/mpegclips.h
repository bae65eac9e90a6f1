// The board decoder's test clips (made at build time by platform/stbkit's CMakeLists.txt; a test target that
// uses them depends on qzstbkit_fixtures and defines QZ_MPEG_FIXTURES) and reading a frame's text back with
// tesseract. Header-only.
#pragma once

#include "base/utf.h"
#include "ddraw/display.h"
#include "ddraw/framefiles.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qz::testing {

#ifdef QZ_MPEG_FIXTURES
// clip.mpg: 90 frames (3 s at 30000/1001) of 720 x 480 MPEG-2 in a program stream, each with its number from
// 0 burnt in black on a white box in the middle; damaged.mpg: the same with its middle overwritten;
// clip.mp4: MPEG-4 video in an MP4 file.
inline std::string MpegClip(const std::string& name) { return std::string(QZ_MPEG_FIXTURES) + "/" + name; }
inline constexpr unsigned kClipFrames = 90;
#endif

// The text tesseract reads in the rectangle [left, right) x [top, bottom) of the frame (written as a PNG in
// the sandbox under `name`), white space trimmed. digits: read one dark number (digits only) on a light
// ground, everything not near black taken as ground.
inline std::string ReadFrameText(const qz::ddraw::Frame& frame, long left, long top, long right, long bottom,
                                 const std::string& name, bool digits = false) {
  // A number is read as black on white, with a white margin round it: everything that is not near black becomes
  // white. Tesseract read the clip's numbers as a block of text (--psm 6) right in every one of its 90 frames in the
  // 320 x 240 window; read as a single word (--psm 8), 5, 8 and 9 came back as "45", "83" and nothing.
  const long margin = digits ? 10 : 0;
  qz::ddraw::Frame cut;
  cut.width = static_cast<DWORD>(right - left + 2 * margin);
  cut.height = static_cast<DWORD>(bottom - top + 2 * margin);
  cut.pixels.assign(static_cast<size_t>(cut.width) * cut.height, 0xFFFFFFFFu);
  for (long y = top; y < bottom; ++y) {
    for (long x = left; x < right; ++x) {
      DWORD px = frame.At(static_cast<DWORD>(x), static_cast<DWORD>(y));
      if (digits) {
        const bool dark = ((px >> 16) & 0xFF) < 96 && ((px >> 8) & 0xFF) < 96 && (px & 0xFF) < 96;
        px = dark ? 0xFF000000u : 0xFFFFFFFFu;
      }
      cut.pixels[static_cast<size_t>(y - top + margin) * cut.width + static_cast<size_t>(x - left + margin)] = px;
    }
  }
  const std::string png = SandboxDir() + "/" + name + ".png";
  if (FAILED(qz::ddraw::WriteFramePng(cut, qz::ToUtf16(png)))) return {};
  // One thread: tesseract's own threads only slow it down on a machine busy with other work.
  setenv("OMP_THREAD_LIMIT", "1", 1);
  std::vector<std::string> args = {png, "stdout", "--psm", "6"};
  if (digits) {
    args.push_back("-c");
    args.push_back("tessedit_char_whitelist=0123456789");
  }
  const ProgramResult r = RunTool("tesseract", args);
  std::string text = r.out;
  const auto notSpace = [](char c) { return c != ' ' && c != '\n' && c != '\r' && c != '\f' && c != '\t'; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

}  // namespace qz::testing
