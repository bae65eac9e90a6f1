// The scenario frame (scenario.h) rendered into a 720 x 480 memory surface and written to
// test-output/qzactors_frame.png for a person to look at; checked by its logo's pixels against PIL, the box
// colours at chosen pixels, the rows' placement and every text's ink inside its padding rectangle.
#include "halvora/testing/basictesting.h"
#include "actorframework/qzbitmapcreate.h"
#include "halvora/testing/scenario.h"
#include "testing/registry.h"
#include "testing/files.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

using namespace qz::testing;
namespace fs = std::filesystem;

namespace {

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartFontEngine();
    root_ = qz::testing::SandboxDir() + "/frame-drive";
    fs::create_directories(root_ + "/media/img");
    logo_ = root_ + "/media/img/logo.png";
    ASSERT_TRUE(RunPython({Script("reference.py"), "image", logo_, "64", "40"}));
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + root_ + "\"\n");
    void* library = dlopen("QZBitmap.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, library);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_NE(nullptr, registerServer);
    ASSERT_EQ(S_OK, registerServer());
    dlclose(library);
    ClearBitmapClassCache();
  }
  std::string root_, logo_;
};

RECT StageRect(IQZActor* a, tagQZBoundsRectType type) {
  RECT rc{};
  EXPECT_EQ(S_OK, a->GetBoundsRect(type, CS_StageRelative_e, &rc));
  return rc;
}

TEST_F(ScenarioTest, TheFrameRendersItsRowsBoxesLogoAndTexts) {
  ScenarioFrame frame;
  ASSERT_EQ(S_OK, frame.Create());
  auto surface = NewSurface(720, 480, kScenarioBackdrop);
  ASSERT_EQ(S_OK, frame.Build(surface.Get()));
  ASSERT_EQ(S_OK, frame.Render(surface.Get()));
  const Pixels px = Read(surface.Get());
  ASSERT_TRUE(SavePng(px, std::string(QZACTORS_TEST_OUTPUT_DIR) + "/qzactors_frame.png"));

  // The painter's box is the title's: same costume box, no text of its own.
  const RECT title = StageRect(frame.top[101].Get(), RT_Bounding_e);
  EXPECT_EQ(title, StageRect(frame.top[100].Get(), RT_Bounding_e));
  EXPECT_EQ(0xFFE6BE28u, px.At(title.left, title.top));           // its border
  EXPECT_EQ(0xFFE6BE28u, px.At(title.right - 1, title.bottom - 1));
  EXPECT_EQ(kTitleFill, px.At(title.left + 4, title.top + 4));     // its fill, inside the border
  EXPECT_EQ(kScenarioBackdrop, px.At(title.right, title.bottom));  // nothing outside

  // The group's beveled border: light top and left, dark right and bottom; its fill from the node's style.
  const RECT group = StageRect(frame.top[200].Get(), RT_Bounding_e);
  const LONG mx = (group.left + group.right) / 2, my = (group.top + group.bottom) / 2;
  EXPECT_EQ(kBevelLight, px.At(mx, group.top + 1));
  EXPECT_EQ(kBevelLight, px.At(group.left + 1, my));
  EXPECT_EQ(kBevelDark, px.At(mx, group.bottom - 2));
  EXPECT_EQ(kBevelDark, px.At(group.right - 2, my));
  EXPECT_EQ(kGroupFill, px.At(group.left + 7, group.top + 7));

  // The listing line and the second row stand in rows: each text the spacing after the one before.
  const auto texts = frame.Texts();
  ASSERT_EQ(7u, texts.size());
  for (size_t first : {1u, 4u}) {
    const LONG spacing = first == 1 ? 24 : 18;
    for (size_t i = first; i + 1 < first + 3; ++i) {
      EXPECT_EQ(StageRect(texts[i].Get(), RT_Bounding_e).right + spacing,
                StageRect(texts[i + 1].Get(), RT_Bounding_e).left)
          << i;
    }
  }

  // The logo, centred: every pixel as PIL composes the file, the backdrop where the picture is transparent.
  const RECT logo{588, 240, 652, 280};
  const std::string ref = qz::testing::SandboxDir() + "/logo.rgba";
  ASSERT_TRUE(RunPython({Script("reference.py"), "compose", logo_, ref, "720", "480", "copy", "0", "0", "64", "40",
                         "588", "240", "652", "280"}));
  const std::vector<unsigned char> rgba = qz::testing::ReadWholeFileBytes(ref);
  ASSERT_EQ(size_t(720 * 480 * 4), rgba.size());
  int transparent = 0;
  for (LONG y = logo.top - 2; y < logo.bottom + 2; ++y) {
    for (LONG x = logo.left - 2; x < logo.right + 2; ++x) {
      const unsigned char* p = &rgba[size_t(y * 720 + x) * 4];
      const DWORD want =
          p[3] == 0 ? kScenarioBackdrop : (DWORD(p[3]) << 24 | DWORD(p[0]) << 16 | DWORD(p[1]) << 8 | p[2]);
      transparent += p[3] == 0 && x >= logo.left && x < logo.right && y >= logo.top && y < logo.bottom;
      ASSERT_EQ(want, px.At(x, y)) << x << "," << y;
    }
  }
  EXPECT_GT(transparent, 0);

  // Every text's ink lies inside its padding rectangle (each drawn alone on a clear surface).
  for (size_t i = 0; i < texts.size(); ++i) {
    auto alone = NewSurface(720, 480);
    ASSERT_EQ(S_OK, texts[i]->Render(alone.Get(), FILETIME{})) << i;
    const RECT pad = StageRect(texts[i].Get(), RT_Padding_e);
    const Box ink = BoxOf(Read(alone.Get()), RECT{0, 0, 720, 480}, [](DWORD v) { return (v >> 24) != 0; });
    ASSERT_FALSE(ink.Empty()) << i;
    EXPECT_GE(ink.left, pad.left) << i;
    EXPECT_GE(ink.top, pad.top) << i;
    EXPECT_LT(ink.right, pad.right) << i;
    EXPECT_LT(ink.bottom, pad.bottom) << i;
  }
  frame.Destroy();
}

}  // namespace
