// Device contexts and bitmap sections over process memory (see gdi/gdi.h), kept in the object table of
// objecttable.h with the regions.
#include "gdi/gdi.h"

#include "objecttable.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace qz::gdi {

// The largest section: 2^29 pixels (2 GiB of memory).
constexpr uint64_t kMaxPixels = uint64_t{1} << 29;

// The stock bitmap is part of the table and shared by the memory contexts. Its stock flag makes
// SelectObject skip the owner tracking and DeleteObject leave it in place.
Table::Table() {
  stock_bitmap.width = 1;
  stock_bitmap.height = 1;
  stock_bitmap.bits = std::make_unique<uint32_t[]>(1);
  stock_bitmap.stock = true;
  stock_bitmap.handle = kStockBitmapHandle;
}

// The language runs the initialisation of a local static once, even when several threads make the
// first call together.
Table& Objects() {
  static Table* table = new Table;  // never destroyed: handles may be closed from static destructors
  return *table;
}

}  // namespace qz::gdi

using namespace qz::gdi;

HDC GetDC(HWND hwnd) {
  if (hwnd) return Fail(ERROR_INVALID_HANDLE, HDC{nullptr});
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto dc = std::unique_ptr<DeviceContext>(new (std::nothrow) DeviceContext(Kind::kScreenDC));
  if (!dc) return Fail(ERROR_NOT_ENOUGH_MEMORY, HDC{nullptr});
  return HandleOf<HDC>(Insert(t, std::move(dc)));
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  Table& t = Objects();
  // Held from the lookup to the last use of what it found, since another thread could otherwise
  // erase the object in between.
  std::lock_guard lock(t.lock);
  // Accepts screen contexts only; a memory context has to go through DeleteDC, which in turn
  // refuses screen contexts.
  if (hwnd || !Find<DeviceContext>(t, hdc, Kind::kScreenDC)) return Fail(ERROR_INVALID_HANDLE, 0);
  t.objects.erase(Key(hdc));
  return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  // The given context is only checked; the new one takes nothing from it.
  if (hdc && !Find<DeviceContext>(t, hdc, Kind::kScreenDC, Kind::kMemoryDC)) return Fail(ERROR_INVALID_HANDLE, HDC{nullptr});
  auto dc = std::unique_ptr<DeviceContext>(new (std::nothrow) DeviceContext(Kind::kMemoryDC));
  if (!dc) return Fail(ERROR_NOT_ENOUGH_MEMORY, HDC{nullptr});
  // Many contexts can hold the stock bitmap at once, so no selected_in is set for it.
  dc->selected = &t.stock_bitmap;
  return HandleOf<HDC>(Insert(t, std::move(dc)));
}

BOOL DeleteDC(HDC hdc) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* dc = Find<DeviceContext>(t, hdc, Kind::kMemoryDC);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Must happen before the erase: the bitmap would otherwise keep pointing at a deleted context,
  // and SelectObject and DeleteObject would go on reporting ERROR_BUSY.
  if (dc->selected && !dc->selected->stock) dc->selected->selected_in = nullptr;
  t.objects.erase(Key(hdc));
  return TRUE;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset) {
  // Cleared before any check, so that each failure below leaves the caller a null pointer.
  if (bits) *bits = nullptr;
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  if (hdc && !Find<DeviceContext>(t, hdc, Kind::kScreenDC, Kind::kMemoryDC)) return Fail(ERROR_INVALID_HANDLE, HBITMAP{nullptr});
  if (!info || !bits) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int64_t width = h.biWidth;
  // Widened to 64 bits before the sign changes, because -2^31 has no positive counterpart in a
  // 32-bit LONG.
  const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
  // A biSize above 40 is accepted, so longer headers that begin with the same fields work. Both
  // sides are at most 2^31, so the 64-bit product cannot overflow: 32768 x 16384 is exactly 2^29
  // and passes, one row more is refused.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS || section || offset != 0 || h.biPlanes != 1 ||
      h.biBitCount != 32 || h.biCompression != BI_RGB || width < 1 || height < 1 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
    return Fail(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
  }
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto bitmap = std::unique_ptr<Bitmap>(new (std::nothrow) Bitmap);
  // The trailing parentheses zero the pixels, and nothrow turns exhausted memory into a null that
  // the next line reports.
  if (bitmap) bitmap->bits.reset(new (std::nothrow) uint32_t[pixels]());
  if (!bitmap || !bitmap->bits) return Fail(ERROR_NOT_ENOUGH_MEMORY, HBITMAP{nullptr});
  bitmap->width = static_cast<LONG>(width);
  bitmap->height = static_cast<LONG>(height);
  *bits = bitmap->bits.get();
  // Moving the owning pointer does not move the pixel array, so the address already stored in
  // *bits stays valid.
  return HandleOf<HBITMAP>(Insert(t, std::move(bitmap)));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* dc = Find<DeviceContext>(t, hdc, Kind::kMemoryDC);
  auto* bitmap = Find<Bitmap>(t, object, Kind::kBitmap);
  if (!dc || !bitmap) return Fail(ERROR_INVALID_HANDLE, HGDIOBJ{nullptr});
  Bitmap* previous = dc->selected;
  // Has to precede the busy test, which would reject a bitmap already selected in this same
  // context.
  if (previous == bitmap) return object;
  if (!bitmap->stock && bitmap->selected_in) return Fail(ERROR_BUSY, HGDIOBJ{nullptr});
  // From here nothing can fail, so the old bitmap is released and the new one claimed together; a
  // refused call leaves both as they were.
  if (previous && !previous->stock) previous->selected_in = nullptr;
  if (!bitmap->stock) bitmap->selected_in = dc;
  dc->selected = bitmap;
  return HandleOf<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ object) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  // Regions are not selected into contexts here, so they are erased without a busy test.
  if (Find<Object>(t, object, Kind::kRegion)) {
    t.objects.erase(Key(object));
    return TRUE;
  }
  auto* bitmap = Find<Bitmap>(t, object, Kind::kBitmap);
  if (!bitmap) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Reports success without erasing, so callers may delete whatever SelectObject handed back.
  if (bitmap->stock) return TRUE;
  if (bitmap->selected_in) return Fail(ERROR_BUSY, FALSE);
  t.objects.erase(Key(object));
  return TRUE;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* dc = Find<DeviceContext>(t, hdc, Kind::kMemoryDC);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, HGDIOBJ{nullptr});
  if (type != OBJ_BITMAP) return Fail(ERROR_INVALID_PARAMETER, HGDIOBJ{nullptr});
  // The stock bitmap's handle when no other bitmap has been selected.
  return HandleOf<HGDIOBJ>(dc->selected);
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* bitmap = Find<Bitmap>(t, object, Kind::kBitmap);
  if (!bitmap) return Fail(ERROR_INVALID_HANDLE, 0);
  // Refused before anything is written, so a buffer that is too small stays untouched.
  if (!out || size < static_cast<int>(sizeof(BITMAP))) return Fail(ERROR_INVALID_PARAMETER, 0);
  BITMAP b{};
  b.bmWidth = bitmap->width;
  b.bmHeight = bitmap->height;
  b.bmWidthBytes = bitmap->width * 4;
  b.bmPlanes = 1;
  b.bmBitsPixel = 32;
  // The same address that CreateDIBSection handed out; the bitmap keeps ownership of it.
  b.bmBits = bitmap->bits.get();
  // Copied as bytes, so the caller's buffer needs no particular alignment.
  std::memcpy(out, &b, sizeof b);
  return static_cast<int>(sizeof b);
}

BOOL GdiFlush() { return TRUE; }
