// PngReader and PngWriter; see pngcodec.h. The functions that call setjmp keep no objects with destructors
// of their own between the setjmp and the library calls that may jump back to it.
#include "pngcodec.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace qz::bitmap {

namespace {

// Stores the library's text for the caller (the target string is reached through the error pointer).
void KeepMessage(png_structp png, png_const_charp text) {
  auto* message = static_cast<std::string*>(png_get_error_ptr(png));
  if (message) *message = text ? text : "libpng error";
}

}  // namespace

// ---- reading ------------------------------------------------------------------------------------------------

PngReader::~PngReader() {
  std::free(rows_);
  if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
}

void PngReader::OnError(png_structp png, png_const_charp text) {
  KeepMessage(png, text);
  png_longjmp(png, 1);
}

bool PngReader::Create(bool* infoFailed) {
  *infoFailed = false;
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, &PngReader::OnError, &PngReader::OnWarning);
  if (!png_) return false;
  info_ = png_create_info_struct(png_);
  if (!info_) {
    *infoFailed = true;
    return false;
  }
  return true;
}

bool PngReader::ReadHeader(FILE* file, uint32_t* width, uint32_t* height) {
  if (setjmp(png_jmpbuf(png_))) return false;
  png_init_io(png_, file);
  png_read_info(png_, info_);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png_, info_, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  *width = w;
  *height = h;
  return true;
}

bool PngReader::ReadImage(DWORD* pixels, uint32_t width, uint32_t height, bool* noRows) {
  *noRows = false;
  if (setjmp(png_jmpbuf(png_))) return false;
  const png_byte colorType = png_get_color_type(png_, info_);
  const png_byte depth = png_get_bit_depth(png_, info_);
  const bool transparency = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
  // Palettes, grey below 8 bits and transparency chunks become 8-bit samples with alpha where the file has it.
  png_set_expand(png_);
  if (depth == 16) png_set_strip_16(png_);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
  png_set_bgr(png_);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png_);
  png_read_update_info(png_, info_);
  // Every transform above must end at four bytes per pixel; anything else is refused, never copied.
  if (png_get_rowbytes(png_, info_) != static_cast<size_t>(width) * 4u) png_error(png_, "unexpected row size");

  rows_ = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
  if (!rows_) {
    *noRows = true;
    return false;
  }
  auto* base = reinterpret_cast<png_bytep>(pixels);
  for (uint32_t i = 0; i < height; ++i) rows_[i] = base + static_cast<size_t>(i) * width * 4u;
  png_read_image(png_, rows_);
  std::free(rows_);
  rows_ = nullptr;
  png_read_end(png_, info_);
  return true;
}

// ---- writing ------------------------------------------------------------------------------------------------

PngWriter::~PngWriter() {
  std::free(rows_);
  if (info_) png_destroy_info_struct(png_, &info_);
  if (png_) png_destroy_write_struct(&png_, nullptr);
}

void PngWriter::OnError(png_structp png, png_const_charp text) {
  KeepMessage(png, text);
  png_longjmp(png, 1);
}

bool PngWriter::Create(bool* infoFailed) {
  *infoFailed = false;
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, &PngWriter::OnError, &PngWriter::OnWarning);
  if (!png_) return false;
  info_ = png_create_info_struct(png_);
  if (!info_) {
    *infoFailed = true;
    return false;
  }
  return true;
}

bool PngWriter::Write(FILE* file, const DWORD* pixels, uint32_t width, uint32_t height, bool* noRows) {
  *noRows = false;
  if (setjmp(png_jmpbuf(png_))) return false;
  png_init_io(png_, file);
  png_set_compression_level(png_, 9);
  png_set_IHDR(png_, info_, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png_, info_);
  png_set_bgr(png_);
  rows_ = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
  if (!rows_) {
    *noRows = true;
    return false;
  }
  auto* base = reinterpret_cast<png_bytep>(const_cast<DWORD*>(pixels));
  for (uint32_t i = 0; i < height; ++i) rows_[i] = base + static_cast<size_t>(i) * width * 4u;
  png_write_image(png_, rows_);
  std::free(rows_);
  rows_ = nullptr;
  png_write_end(png_, nullptr);
  return true;
}

}  // namespace qz::bitmap
