// Tests of the GDI layer: memory device contexts holding bitmap sections, the arguments a section refuses,
// and the handle checks that keep pixel memory alive while a context holds it.
#include "gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Describes an uncompressed 32-bit image that the section tests accept as it stands. The sign of
// the height carries the row order: positive is bottom-up, negative is top-down. Fields not set
// here stay zero from the value initialisation.
BITMAPINFO Info32(LONG width, LONG height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

TEST(GdiSection, MemoryContextHoldsZeroedSectionAndGivesBackItsStockBitmap) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ASSERT_NE(dc, nullptr);
  HGDIOBJ stock = GetCurrentObject(dc, OBJ_BITMAP);
  ASSERT_NE(stock, nullptr);

  // Top-down, 16 by 8. The negative height gives only the row order, so the description read back
  // below reports a height of 8.
  const BITMAPINFO bi = Info32(16, -8);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  auto* pixels = static_cast<uint32_t*>(bits);
  // At four bytes a pixel the rows need no padding, so the section is one run of 16 * 8 = 128
  // pixels, and index 127 is the last.
  for (int i = 0; i < 16 * 8; ++i) ASSERT_EQ(pixels[i], 0u) << i;
  pixels[16 * 8 - 1] = 0xFF123456;  // the whole block is ours to write

  // SelectObject returns the bitmap it displaces, which is how the stock handle comes back here
  // and the section's handle comes back when the stock bitmap is selected again.
  EXPECT_EQ(SelectObject(dc, section), stock);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), section);
  BITMAP described{};
  EXPECT_EQ(GetObjectW(section, sizeof described, &described), static_cast<int>(sizeof described));
  EXPECT_EQ(described.bmWidth, 16);
  EXPECT_EQ(described.bmHeight, 8);
  EXPECT_EQ(described.bmBitsPixel, 32);
  EXPECT_EQ(described.bmBits, bits);
  EXPECT_TRUE(GdiFlush());

  // The section has to leave the context before it is deleted, because a delete is refused while a
  // context holds it.
  EXPECT_EQ(SelectObject(dc, stock), section);
  EXPECT_TRUE(DeleteObject(section));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

// Each case spoils one property of a 4 by 4 description that is otherwise accepted, so the refusal
// can be put down to that property alone.
TEST(GdiSection, RefusesWhatIsNotA32BitSectionInMemory) {
  struct Case {
    const char* what;
    void (*change)(BITMAPINFO&, UINT&, void*&);
  };
  // Static, so the captureless lambda in the table can take its address and still convert to a
  // plain function pointer. The address serves merely as a non-null value.
  static int mapping = 0;
  // The size case asks for 0x10000 * 0x10000 = 2^32 pixels, a product that wraps to 0 in 32-bit
  // arithmetic.
  const Case cases[] = {
      {"24 bits", [](BITMAPINFO& b, UINT&, void*&) { b.bmiHeader.biBitCount = 24; }},
      {"two planes", [](BITMAPINFO& b, UINT&, void*&) { b.bmiHeader.biPlanes = 2; }},
      {"compressed", [](BITMAPINFO& b, UINT&, void*&) { b.bmiHeader.biCompression = 3; }},
      {"short header", [](BITMAPINFO& b, UINT&, void*&) { b.bmiHeader.biSize = 12; }},
      {"zero width", [](BITMAPINFO& b, UINT&, void*&) { b.bmiHeader.biWidth = 0; }},
      {"negative width", [](BITMAPINFO& b, UINT&, void*&) { b.bmiHeader.biWidth = -4; }},
      {"zero height", [](BITMAPINFO& b, UINT&, void*&) { b.bmiHeader.biHeight = 0; }},
      {"too many pixels", [](BITMAPINFO& b, UINT&, void*&) { b.bmiHeader.biWidth = b.bmiHeader.biHeight = 0x10000; }},
      {"palette colours", [](BITMAPINFO&, UINT& usage, void*&) { usage = 1; }},
      {"file mapping", [](BITMAPINFO&, UINT&, void*& section) { section = &mapping; }},
  };
  for (const Case& c : cases) {
    BITMAPINFO bi = Info32(4, 4);
    UINT usage = DIB_RGB_COLORS;
    void* section = nullptr;
    c.change(bi, usage, section);
    // Starts non-null, so the null check below proves that the failing call cleared the output.
    void* bits = &mapping;
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, usage, &bits, section, 0), nullptr) << c.what;
    EXPECT_EQ(bits, nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  // A bottom-up description is a valid section as well.
  const BITMAPINFO up = Info32(4, 4);
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &up, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(DeleteObject(b));
}

TEST(GdiSection, SelectedSectionIsNeitherDeletedNorSharedAndStaleHandlesAreRefused) {
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(first && second);
  // Two by two pixels, so index 3, written after the refused delete, is the last one.
  const BITMAPINFO bi = Info32(2, -2);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(SelectObject(first, section), nullptr);

  SetLastError(0);
  EXPECT_FALSE(DeleteObject(section));
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  EXPECT_EQ(SelectObject(second, section), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  static_cast<uint32_t*>(bits)[3] = 7;  // still alive

  // Deleting the context frees the section for another context.
  EXPECT_TRUE(DeleteDC(first));
  EXPECT_NE(SelectObject(second, section), nullptr);
  EXPECT_EQ(GetCurrentObject(second, OBJ_BITMAP), section);

  // The number of a deleted context is not given out again, so each call below meets an unknown
  // handle, not a newer object.
  SetLastError(0);
  EXPECT_FALSE(DeleteDC(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SelectObject(first, section), nullptr);
  EXPECT_EQ(GetCurrentObject(first, OBJ_BITMAP), nullptr);
  EXPECT_EQ(CreateCompatibleDC(first), nullptr);
  EXPECT_EQ(ReleaseDC(nullptr, second), 0);  // a memory context is not a screen context
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(second)));  // a context is not a bitmap

  HDC third = CreateCompatibleDC(nullptr);
  HGDIOBJ third_stock = GetCurrentObject(third, OBJ_BITMAP);
  EXPECT_TRUE(DeleteObject(third_stock));  // stock objects survive a delete
  EXPECT_EQ(GetCurrentObject(third, OBJ_BITMAP), third_stock);
  EXPECT_TRUE(DeleteDC(third));

  // One stock bitmap serves all memory contexts, so the handle read from the third context
  // outlives it and can displace the section from the second.
  ASSERT_NE(SelectObject(second, third_stock), nullptr);
  EXPECT_TRUE(DeleteObject(section));
  EXPECT_FALSE(DeleteObject(section));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(DeleteDC(second));
  // Any non-null window is refused; the pointer's value is merely a convenient one.
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(bits)), nullptr);
}

}  // namespace
