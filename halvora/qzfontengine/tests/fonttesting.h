// Helpers shared by the font engine's tests: a canvas of pixels with the render context that targets it,
// the ink a text left on it, renderers made through the component classes, and the reading of a font's own
// tables with fontTools (testing/tools/font_tables.py).
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "idl/halvora.h"
#include "kernel/kernel.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qzfonttest {

// Pixels with a render context aimed at them (pitch -1: the width).
struct Canvas {
  Canvas(LONG width, LONG height, DWORD fill = 0) : width(width), height(height), pixels(size_t(width * height), fill) {
    context.pdwBits = pixels.data();
    context.szSize = {width, height};
    context.lPitch = -1;
    context.dwTextColor = 0xFFFFFFFF;
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  DWORD At(LONG x, LONG y) const { return pixels[size_t(y * width + x)]; }
  void Fill(DWORD value) { std::fill(pixels.begin(), pixels.end(), value); }

  LONG width, height;
  std::vector<DWORD> pixels;
  tagQZRenderContext context{};
};

// The box of the pixels a test predicate picks; empty (left > right) when none.
struct Box {
  LONG left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  bool Empty() const { return left > right; }
  LONG Width() const { return Empty() ? 0 : right - left + 1; }
  LONG Height() const { return Empty() ? 0 : bottom - top + 1; }
};

template <class Pick>
Box BoxOf(const Canvas& canvas, Pick pick) {
  Box box;
  for (LONG y = 0; y < canvas.height; ++y) {
    for (LONG x = 0; x < canvas.width; ++x) {
      if (!pick(canvas.At(x, y))) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// A renderer of the system's renderer class, made for one font.
inline qz::ComPtr<IQZFontRenderer> MakeRenderer(const char16_t* face, LONG height, LONG weight = 400,
                                                tagQZFontStyle style = FS_Normal_e, LONG width = 0) {
  qz::ComPtr<IQZFontRenderer> renderer;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGDIFontRenderer, &renderer, CLSCTX_INPROC_SERVER));
  if (renderer) {
    EXPECT_EQ(S_OK, renderer->Create(const_cast<LPWSTR>(face), height, width, weight, style, 0));
  }
  return renderer;
}

inline LPWSTR Text(const std::u16string& text) { return const_cast<LPWSTR>(text.c_str()); }

// What fontTools reads from a font's tables at one em size.
struct FontTables {
  std::map<std::string, LONG> metrics;
  std::vector<std::vector<LONG>> advances;  // per text, per character
  std::vector<std::vector<LONG>> kerning;   // per text, per neighbouring pair
};

// Runs testing/tools/font_tables.py with Debian's Python (where fontTools is installed).
inline FontTables ReadFontTables(const std::string& fontFile, LONG em, const std::vector<std::u16string>& texts) {
  const std::string output = qz::testing::SandboxDir() + "/font_tables_" + std::to_string(em) + ".txt";
  std::vector<std::string> argv = {"/usr/bin/python3", QZFONTENGINE_FONT_TABLES_SCRIPT, output, fontFile,
                                   std::to_string(em)};
  for (const auto& text : texts) argv.push_back(qz::ToUtf8(text));
  FontTables tables;
  HANDLE process = qz::SpawnProcess(argv);
  EXPECT_TRUE(process) << "python3 did not start";
  if (!process) return tables;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_EQ(0u, code) << "font_tables.py failed";

  tables.advances.resize(texts.size());
  tables.kerning.resize(texts.size());
  std::ifstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "metric") {
      std::string name;
      LONG value = 0;
      words >> name >> value;
      tables.metrics[name] = value;
    } else if (kind == "advances" || kind == "kerning") {
      size_t index = 0;
      words >> index;
      auto& list = (kind == "advances" ? tables.advances : tables.kerning).at(index);
      for (LONG v; words >> v;) list.push_back(v);
    }
  }
  return tables;
}

}  // namespace qzfonttest
