// Device contexts and bitmap sections over process memory (see gdi/gdi.h). Every live object sits in one
// table under one lock; a handle is the object's address, looked up in the table before any use, so a stale
// or foreign handle is refused instead of followed.
#include "gdi/gdi.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

enum class Kind { kScreenDC, kMemoryDC, kBitmap };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
};

struct Bitmap;

struct DeviceContext : Object {
  explicit DeviceContext(Kind k) : Object(k) {}
  Bitmap* selected = nullptr;  // memory contexts only; the stock bitmap or a section
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::kBitmap) {}
  LONG width = 0;
  LONG height = 0;
  std::unique_ptr<uint32_t[]> bits;
  bool stock = false;
  DeviceContext* selected_in = nullptr;  // the memory context holding a section, if any
};

// The largest section: 2^29 pixels (2 GiB of memory).
constexpr uint64_t kMaxPixels = uint64_t{1} << 29;

struct Table {
  std::mutex lock;
  std::unordered_map<const void*, std::unique_ptr<Object>> objects;  // guarded by lock
  Bitmap stock_bitmap;  // the 1 x 1 bitmap every new memory context holds; never in `objects`

  Table() {
    stock_bitmap.width = 1;
    stock_bitmap.height = 1;
    stock_bitmap.bits = std::make_unique<uint32_t[]>(1);
    stock_bitmap.stock = true;
  }
};

Table& Objects() {
  static Table* table = new Table;  // lives for the whole process: handles may be closed from static destructors
  return *table;
}

// The live object of the handle when it is of one of the wanted kinds (the stock bitmap counts as a bitmap).
template <class T>
T* Find(Table& t, const void* handle, Kind k1, Kind k2) {
  if (!handle) return nullptr;
  Object* o = nullptr;
  if (handle == static_cast<const Object*>(&t.stock_bitmap)) {
    o = &t.stock_bitmap;
  } else {
    auto it = t.objects.find(handle);
    if (it == t.objects.end()) return nullptr;
    o = it->second.get();
  }
  return (o->kind == k1 || o->kind == k2) ? static_cast<T*>(o) : nullptr;
}

template <class T>
T* Find(Table& t, const void* handle, Kind k) {
  return Find<T>(t, handle, k, k);
}

template <class R>
R Fail(DWORD error, R result) {
  SetLastError(error);
  return result;
}

template <class T>
T* Insert(Table& t, std::unique_ptr<T> object) {
  T* p = object.get();
  t.objects.emplace(p, std::move(object));
  return p;
}

}  // namespace

HDC GetDC(HWND hwnd) {
  if (hwnd) return Fail(ERROR_INVALID_HANDLE, HDC{nullptr});
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto dc = std::unique_ptr<DeviceContext>(new (std::nothrow) DeviceContext(Kind::kScreenDC));
  if (!dc) return Fail(ERROR_NOT_ENOUGH_MEMORY, HDC{nullptr});
  return reinterpret_cast<HDC>(static_cast<Object*>(Insert(t, std::move(dc))));
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  if (hwnd || !Find<DeviceContext>(t, hdc, Kind::kScreenDC)) return Fail(ERROR_INVALID_HANDLE, 0);
  t.objects.erase(hdc);
  return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  if (hdc && !Find<DeviceContext>(t, hdc, Kind::kScreenDC, Kind::kMemoryDC)) return Fail(ERROR_INVALID_HANDLE, HDC{nullptr});
  auto dc = std::unique_ptr<DeviceContext>(new (std::nothrow) DeviceContext(Kind::kMemoryDC));
  if (!dc) return Fail(ERROR_NOT_ENOUGH_MEMORY, HDC{nullptr});
  dc->selected = &t.stock_bitmap;
  return reinterpret_cast<HDC>(static_cast<Object*>(Insert(t, std::move(dc))));
}

BOOL DeleteDC(HDC hdc) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* dc = Find<DeviceContext>(t, hdc, Kind::kMemoryDC);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (dc->selected && !dc->selected->stock) dc->selected->selected_in = nullptr;
  t.objects.erase(hdc);
  return TRUE;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset) {
  if (bits) *bits = nullptr;
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  if (hdc && !Find<DeviceContext>(t, hdc, Kind::kScreenDC, Kind::kMemoryDC)) return Fail(ERROR_INVALID_HANDLE, HBITMAP{nullptr});
  if (!info || !bits) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int64_t width = h.biWidth;
  const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
  if (h.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS || section || offset != 0 || h.biPlanes != 1 ||
      h.biBitCount != 32 || h.biCompression != BI_RGB || width < 1 || height < 1 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
    return Fail(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
  }
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto bitmap = std::unique_ptr<Bitmap>(new (std::nothrow) Bitmap);
  if (bitmap) bitmap->bits.reset(new (std::nothrow) uint32_t[pixels]());
  if (!bitmap || !bitmap->bits) return Fail(ERROR_NOT_ENOUGH_MEMORY, HBITMAP{nullptr});
  bitmap->width = static_cast<LONG>(width);
  bitmap->height = static_cast<LONG>(height);
  *bits = bitmap->bits.get();
  return reinterpret_cast<HBITMAP>(static_cast<Object*>(Insert(t, std::move(bitmap))));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* dc = Find<DeviceContext>(t, hdc, Kind::kMemoryDC);
  auto* bitmap = Find<Bitmap>(t, object, Kind::kBitmap);
  if (!dc || !bitmap) return Fail(ERROR_INVALID_HANDLE, HGDIOBJ{nullptr});
  Bitmap* previous = dc->selected;
  if (previous == bitmap) return object;
  if (!bitmap->stock && bitmap->selected_in) return Fail(ERROR_BUSY, HGDIOBJ{nullptr});
  if (previous && !previous->stock) previous->selected_in = nullptr;
  if (!bitmap->stock) bitmap->selected_in = dc;
  dc->selected = bitmap;
  return reinterpret_cast<HGDIOBJ>(static_cast<Object*>(previous));
}

BOOL DeleteObject(HGDIOBJ object) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* bitmap = Find<Bitmap>(t, object, Kind::kBitmap);
  if (!bitmap) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (bitmap->stock) return TRUE;
  if (bitmap->selected_in) return Fail(ERROR_BUSY, FALSE);
  t.objects.erase(object);
  return TRUE;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* dc = Find<DeviceContext>(t, hdc, Kind::kMemoryDC);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, HGDIOBJ{nullptr});
  if (type != OBJ_BITMAP) return Fail(ERROR_INVALID_PARAMETER, HGDIOBJ{nullptr});
  return reinterpret_cast<HGDIOBJ>(static_cast<Object*>(dc->selected));
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* bitmap = Find<Bitmap>(t, object, Kind::kBitmap);
  if (!bitmap) return Fail(ERROR_INVALID_HANDLE, 0);
  if (!out || size < static_cast<int>(sizeof(BITMAP))) return Fail(ERROR_INVALID_PARAMETER, 0);
  BITMAP b{};
  b.bmWidth = bitmap->width;
  b.bmHeight = bitmap->height;
  b.bmWidthBytes = bitmap->width * 4;
  b.bmPlanes = 1;
  b.bmBitsPixel = 32;
  b.bmBits = bitmap->bits.get();
  std::memcpy(out, &b, sizeof b);
  return static_cast<int>(sizeof b);
}

BOOL GdiFlush() { return TRUE; }
