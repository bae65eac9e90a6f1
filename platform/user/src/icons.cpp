// Icons and cursors: the icon resources modules register (qz::user::IconResource), icons loaded from them at
// a requested size, and the shared system arrow. Icons own a copy of their pixels, so an icon outlives the
// registration it was loaded from.
#include "windowtable.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

namespace qz::user {
namespace {

struct Icon {
  int width;
  int height;
  std::vector<DWORD> pixels;  // width x height, rows top-down
  bool shared;                // LR_SHARED or the system arrow: DestroyIcon leaves it alive
};

struct IconTable {
  std::mutex lock;
  std::map<uintptr_t, std::unique_ptr<Icon>> icons;  // by handle; guarded by lock
  uintptr_t next_handle = 0x40000000;                // guarded by lock
  // The registrations of each (module, id), latest last; guarded by lock.
  std::map<std::pair<HINSTANCE, WORD>, std::vector<std::pair<const IconResource*, IconImage>>> resources;
  // Shared icons already loaded, by (module, id, width, height); guarded by lock.
  std::map<std::tuple<HINSTANCE, WORD, int, int>, HICON> shared_loads;
  HCURSOR arrow = nullptr;  // guarded by lock

  // The icon of a handle (with lock held); null, and ERROR_INVALID_HANDLE as the last error, when none.
  Icon* Find(HICON handle) {
    auto it = icons.find(reinterpret_cast<uintptr_t>(handle));
    if (it != icons.end()) return it->second.get();
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }

  HICON Add(std::unique_ptr<Icon> icon) {
    const auto handle = next_handle;
    next_handle += 4;
    icons.emplace(handle, std::move(icon));
    return reinterpret_cast<HICON>(handle);
  }
};

IconTable& Icons() {
  static IconTable* table = new IconTable;  // never destroyed: resources unregister from static destructors
  return *table;
}

constexpr WORD kArrowId = 32512;
constexpr int kArrowSize = 32;

HANDLE_IMAGE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// The image scaled to width x height, each target pixel taking the source pixel under its centre.
std::unique_ptr<Icon> Scaled(const IconImage& image, int width, int height) {
  auto icon = std::make_unique<Icon>(Icon{width, height, {}, false});
  icon->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const int64_t sy = (int64_t{2} * y + 1) * image.height / (int64_t{2} * height);
    for (int x = 0; x < width; ++x) {
      const int64_t sx = (int64_t{2} * x + 1) * image.width / (int64_t{2} * width);
      icon->pixels[static_cast<size_t>(y) * width + x] = image.pixels[sy * image.width + sx];
    }
  }
  return icon;
}

}  // namespace

bool IsIcon(HICON icon) {
  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  return t.icons.count(reinterpret_cast<uintptr_t>(icon)) != 0;
}

HCURSOR ArrowCursor() {
  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  if (!t.arrow) {
    // A plain white arrow on transparency; nothing draws it, but it has a size like any cursor.
    auto icon = std::make_unique<Icon>(Icon{kArrowSize, kArrowSize, {}, true});
    icon->pixels.assign(kArrowSize * kArrowSize, 0);
    for (int y = 0; y < kArrowSize * 3 / 4; ++y) {
      for (int x = 0; x <= y / 2; ++x) icon->pixels[y * kArrowSize + x] = 0xFFFFFFFF;
    }
    t.arrow = t.Add(std::move(icon));
  }
  return t.arrow;
}

IconResource::IconResource(const void* addressInModule, WORD id, IconImage image)
    : module_(ModuleOf(addressInModule)), id_(id) {
  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  t.resources[{module_, id_}].emplace_back(this, image);
}

IconResource::~IconResource() {
  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  auto it = t.resources.find({module_, id_});
  if (it == t.resources.end()) return;
  std::erase_if(it->second, [this](const auto& entry) { return entry.first == this; });
  if (it->second.empty()) t.resources.erase(it);
}

}  // namespace qz::user

using namespace qz::user;

HANDLE_IMAGE LoadImageW(HINSTANCE hInstance, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if ((fuLoad & ~LR_SHARED) != 0 || cx < 0 || cy < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (type == IMAGE_CURSOR) {
    if (!hInstance && name == IDC_ARROW) return ArrowCursor();
    return Fail(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  if (type != IMAGE_ICON) return Fail(ERROR_INVALID_PARAMETER);
  if (!IS_INTRESOURCE(name)) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND);  // only numbered resources exist
  const auto id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));

  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  auto it = t.resources.find({hInstance, id});
  if (it == t.resources.end() || it->second.empty()) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND);
  const IconImage& image = it->second.back().second;
  const int width = cx ? cx : image.width;
  const int height = cy ? cy : image.height;
  if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0 || !image.pixels) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const bool shared = (fuLoad & LR_SHARED) != 0;
  const auto key = std::make_tuple(hInstance, id, width, height);
  if (shared) {
    auto found = t.shared_loads.find(key);
    if (found != t.shared_loads.end()) return found->second;
  }
  std::unique_ptr<Icon> icon;
  try {
    icon = Scaled(image, width, height);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  icon->shared = shared;
  const HICON handle = t.Add(std::move(icon));
  if (shared) t.shared_loads.emplace(key, handle);
  return handle;
}

HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR cursorName) {
  if (!hInstance && cursorName == IDC_ARROW) return ArrowCursor();
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

BOOL DestroyIcon(HICON icon) {
  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  const Icon* found = t.Find(icon);
  if (!found) return FALSE;
  if (!found->shared) t.icons.erase(reinterpret_cast<uintptr_t>(icon));
  return TRUE;
}

BOOL GetIconSize(HICON icon, int* cx, int* cy) {
  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  const Icon* found = t.Find(icon);
  if (!found) return FALSE;
  if (cx) *cx = found->width;
  if (cy) *cy = found->height;
  return TRUE;
}
