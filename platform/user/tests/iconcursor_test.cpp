// Tests of icon resources, icons loaded from them at a size, the system arrow, the cursor and its clip
// rectangle, and ModuleOf.
#include "recorder.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

std::vector<DWORD> Pixels(int w, int h) {
  std::vector<DWORD> p(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < p.size(); ++i) p[i] = 0xFF000000u | static_cast<DWORD>(i);
  return p;
}

const std::vector<DWORD> kStagePixels = Pixels(32, 32);
// The executable's own icon resource 203, as a library declares its icon.
const qz::user::IconResource kStageIcon(&kStagePixels, 203, qz::user::IconImage{32, 32, kStagePixels.data()});

HINSTANCE ThisModule() { return qz::user::ModuleOf(&kStagePixels); }

TEST(Module, ModuleOfGivesTheLoadBaseOfWhatHoldsTheAddress) {
  const HINSTANCE self = ThisModule();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(qz::user::ModuleOf(reinterpret_cast<const void*>(&ThisModule)), self);  // code and data alike
  const HINSTANCE library = qz::user::ModuleOf(reinterpret_cast<const void*>(&CreateWindowExW));
  EXPECT_NE(library, nullptr);
  EXPECT_NE(library, self);
  int on_stack = 0;
  EXPECT_EQ(qz::user::ModuleOf(&on_stack), nullptr);
  EXPECT_EQ(qz::user::ModuleOf(nullptr), nullptr);
}

TEST(Icon, LoadedAtTheAskedSizeFromTheModulesResource) {
  struct Case {
    int cx, cy;
    int width, height;
  };
  const Case cases[] = {{32, 32, 32, 32}, {16, 16, 16, 16}, {0, 0, 32, 32}, {48, 24, 48, 24}, {0, 8, 32, 8}};
  for (const Case& c : cases) {
    auto icon = static_cast<HICON>(LoadImageW(ThisModule(), MAKEINTRESOURCEW(203), IMAGE_ICON, c.cx, c.cy, 0));
    ASSERT_NE(icon, nullptr) << c.cx << "x" << c.cy;
    int w = 0, h = 0;
    EXPECT_TRUE(GetIconSize(icon, &w, &h));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_TRUE(DestroyIcon(icon));
    SetLastError(0);
    EXPECT_FALSE(GetIconSize(icon, &w, &h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DestroyIcon(icon));
  }

  struct Bad {
    const char* what;
    HINSTANCE module;
    LPCWSTR name;
    UINT type;
    int cx;
    UINT flags;
    DWORD error;
  };
  const Bad bad[] = {
      {"other id", ThisModule(), MAKEINTRESOURCEW(204), IMAGE_ICON, 32, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"other module", nullptr, MAKEINTRESOURCEW(203), IMAGE_ICON, 32, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"named resource", ThisModule(), u"STAGE", IMAGE_ICON, 32, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"cursor of a module", ThisModule(), MAKEINTRESOURCEW(203), IMAGE_CURSOR, 32, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"bitmap", ThisModule(), MAKEINTRESOURCEW(203), 0, 32, 0, ERROR_INVALID_PARAMETER},
      {"negative size", ThisModule(), MAKEINTRESOURCEW(203), IMAGE_ICON, -1, 0, ERROR_INVALID_PARAMETER},
      {"load from file", ThisModule(), MAKEINTRESOURCEW(203), IMAGE_ICON, 32, 0x10, ERROR_INVALID_PARAMETER},
  };
  for (const Bad& b : bad) {
    SetLastError(0);
    EXPECT_EQ(LoadImageW(b.module, b.name, b.type, b.cx, b.cx, b.flags), nullptr) << b.what;
    EXPECT_EQ(GetLastError(), b.error) << b.what;
  }
}

TEST(Icon, SharedLoadsAreOneHandleAndIconsOutliveTheirRegistration) {
  const std::vector<DWORD> pixels = Pixels(8, 8);
  std::optional<qz::user::IconResource> later;
  later.emplace(&kStagePixels, 205, qz::user::IconImage{8, 8, pixels.data()});
  HICON shared = static_cast<HICON>(LoadImageW(ThisModule(), MAKEINTRESOURCEW(205), IMAGE_ICON, 16, 16, LR_SHARED));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(LoadImageW(ThisModule(), MAKEINTRESOURCEW(205), IMAGE_ICON, 16, 16, LR_SHARED), shared);
  HICON own = static_cast<HICON>(LoadImageW(ThisModule(), MAKEINTRESOURCEW(205), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, shared);
  EXPECT_TRUE(DestroyIcon(shared));  // a shared icon is never destroyed
  EXPECT_TRUE(GetIconSize(shared, nullptr, nullptr));

  // The registration ends; what was loaded stays, new loads fail.
  later.reset();
  int w = 0;
  EXPECT_TRUE(GetIconSize(own, &w, nullptr));
  EXPECT_EQ(w, 16);
  SetLastError(0);
  EXPECT_EQ(LoadImageW(ThisModule(), MAKEINTRESOURCEW(205), IMAGE_ICON, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_TRUE(DestroyIcon(own));
}

TEST(Cursor, ParkedCursorIsHiddenAndHeldInsideItsClipRectangle) {
  qz::user::ResetForTests();
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(LoadImageW(nullptr, IDC_ARROW, IMAGE_CURSOR, 0, 0, LR_SHARED), arrow);
  EXPECT_EQ(GetCursor(), arrow);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(32513)), nullptr);
  EXPECT_TRUE(DestroyIcon(arrow));  // the system arrow is shared
  EXPECT_TRUE(GetIconSize(arrow, nullptr, nullptr));

  // The stage device's parking: hide, move beyond the bottom-right corner, hold it on that pixel.
  EXPECT_EQ(SetCursor(nullptr), arrow);
  EXPECT_EQ(GetCursor(), nullptr);
  EXPECT_TRUE(SetCursorPos(640, 480));
  const RECT park{640, 480, 641, 481};
  EXPECT_TRUE(ClipCursor(&park));
  RECT clip{};
  EXPECT_TRUE(GetClipCursor(&clip));
  EXPECT_EQ(clip.left, 640);
  EXPECT_EQ(clip.bottom, 481);

  struct Move {
    int x, y;
    LONG at_x, at_y;
  };
  const Move held[] = {{0, 0, 640, 480}, {700, 500, 640, 480}, {640, 480, 640, 480}};
  for (const Move& m : held) {
    EXPECT_TRUE(SetCursorPos(m.x, m.y));
    POINT pt{};
    EXPECT_TRUE(GetCursorPos(&pt));
    EXPECT_EQ(pt.x, m.at_x);
    EXPECT_EQ(pt.y, m.at_y);
  }

  // A new clip rectangle pulls the cursor inside at once; freeing it lets the cursor go anywhere.
  const RECT box{0, 0, 100, 50};
  EXPECT_TRUE(ClipCursor(&box));
  POINT pt{};
  EXPECT_TRUE(GetCursorPos(&pt));
  EXPECT_EQ(pt.x, 99);
  EXPECT_EQ(pt.y, 49);
  EXPECT_TRUE(ClipCursor(nullptr));
  EXPECT_FALSE(GetClipCursor(&clip));
  EXPECT_TRUE(SetCursorPos(-5, 7000));
  EXPECT_TRUE(GetCursorPos(&pt));
  EXPECT_EQ(pt.x, -5);
  EXPECT_EQ(pt.y, 7000);

  const RECT empty{10, 10, 10, 20};
  SetLastError(0);
  EXPECT_FALSE(ClipCursor(&empty));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(SetCursor(reinterpret_cast<HCURSOR>(uintptr_t{0x1234})), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetCursor(), nullptr);  // unchanged

  qz::user::ResetForTests();
  EXPECT_EQ(GetCursor(), arrow);
  EXPECT_TRUE(GetCursorPos(&pt));
  EXPECT_EQ(pt.x, 0);
  EXPECT_FALSE(GetClipCursor(&clip));
}

}  // namespace
