// PngReader and PngWriter: the calls into libpng for one load or one save, with the library's state held for
// that call only. libpng reports errors by a jump out of the failing call; each step below catches it and
// returns false with the library's message text (Message()), so no C++ frame is ever skipped by the jump.
#pragma once

#include "base/types.h"

#include <png.h>

#include <cstdio>
#include <string>

namespace qz::bitmap {

class PngReader {
 public:
  PngReader() = default;
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Makes the read and info structures; false (no message) when either cannot be had, *infoFailed telling
  // which.
  bool Create(bool* infoFailed);
  // Reads the chunks before the image data from file and its size.
  bool ReadHeader(FILE* file, uint32_t* width, uint32_t* height);
  // Reads the image into width x height pixels 0xAARRGGBB (stored as B, G, R, A), whatever the file's colour
  // type, bit depth and interlacing: palettes, grey and transparency chunks are expanded, 16-bit samples
  // keep their high byte, pixels without alpha get 0xFF. *noRows is set when the row table cannot be had.
  bool ReadImage(DWORD* pixels, uint32_t width, uint32_t height, bool* noRows);
  const std::string& Message() const { return message_; }

 private:
  static void OnError(png_structp png, png_const_charp text);
  static void OnWarning(png_structp, png_const_charp) {}

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_bytepp rows_ = nullptr;  // the row table of ReadImage, freed by it or by the destructor
  std::string message_;
};

class PngWriter {
 public:
  PngWriter() = default;
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  bool Create(bool* infoFailed);
  // Writes the signature, IHDR (8-bit RGBA, not interlaced), the image as IDAT chunks and IEND; rows are
  // straight-alpha pixels 0xAARRGGBB. Compression level 9.
  bool Write(FILE* file, const DWORD* pixels, uint32_t width, uint32_t height, bool* noRows);
  const std::string& Message() const { return message_; }

 private:
  static void OnError(png_structp png, png_const_charp text);
  static void OnWarning(png_structp, png_const_charp) {}

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_bytepp rows_ = nullptr;
  std::string message_;
};

}  // namespace qz::bitmap
