// Helpers of the QZBitmap tests: image files made and decoded by the independent tool (imagetool.py, on
// Python's imaging library), and objects of the deliverable's classes.
#pragma once

#include "com/persist.h"
#include "com/unknown.h"
#include "idl/halvora.h"
#include "halvora/pixels.h"
#include "halvora/testing/ownobjects.h"
#include "testing/sandbox.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qzbitmaptest {

using qz::testing::NewObject;

inline std::string Run(const std::string& args) {
  const std::string command = std::string("/usr/bin/python3 ") + QZBITMAP_IMAGE_TOOL + " " + args;
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(0, ::pclose(p)) << command;
  return out;
}

// A file of the given kind in the sandbox, made by the tool.
inline std::string MakeFile(const std::string& kind, const std::string& ext) {
  const std::string path = qz::testing::SandboxDir() + "/" + kind + "." + ext;
  Run("make " + kind + " " + path);
  return path;
}

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<DWORD> pixels;  // straight alpha, 0xAARRGGBB
};

// The tool's own decode of a file.
inline Decoded Decode(const std::string& path) {
  const std::string raw = path + ".raw";
  Run("decode " + path + " " + raw);
  const std::vector<unsigned char> b = qz::testing::ReadWholeFileBytes(raw);
  Decoded d;
  if (b.size() < 8) return d;
  d.width = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  d.height = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
  for (size_t i = 8; i + 3 < b.size(); i += 4) d.pixels.push_back(qz::pixels::Argb(b[i + 3], b[i], b[i + 1], b[i + 2]));
  return d;
}

// What a surface holds for straight-alpha pixels.
inline std::vector<DWORD> Premultiplied(std::vector<DWORD> pixels) {
  for (DWORD& p : pixels) p = qz::pixels::PremultiplyColorAlpha(p);
  return pixels;
}

inline std::vector<DWORD> SurfacePixels(IUnknown* object, LONG* width = nullptr, LONG* height = nullptr) {
  qz::ComPtr<IQZGraphic> g;
  EXPECT_EQ(S_OK, object->QueryInterface(IID_IQZGraphic, reinterpret_cast<void**>(&g)));
  LONG w = 0, h = 0;
  DWORD* bits = nullptr;
  EXPECT_EQ(S_OK, g->GetSize(&w, &h));
  EXPECT_EQ(S_OK, g->GetBitsPtr(&bits));
  if (width) *width = w;
  if (height) *height = h;
  return bits ? std::vector<DWORD>(bits, bits + static_cast<size_t>(w) * h) : std::vector<DWORD>{};
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace qzbitmaptest
