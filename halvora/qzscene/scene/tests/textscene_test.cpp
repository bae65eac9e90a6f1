// A generic scene of three real text actors, made by the storyboard factories: the middle one has no text, so
// its build fails, and its fail mode decides whether the scene drops it or fails. The frame is saved as a PNG
// under test-output/ and read back by the ink inside each actor's box.
#include "halvora/testing/basictesting.h"

#include "com/activation.h"
#include "idl/halvora.h"
#include "testing/fakelogger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qz::testing::BoxOf;
using qz::testing::Pixels;

constexpr LONG kScene = 500;
constexpr RECT kRows[] = {{40, 40, 680, 100}, {40, 200, 680, 260}, {40, 360, 680, 420}};

class TextSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::testing::StartFontEngine();
    // The act fills the picture.
    stage_.act->SetRect(RECT{0, 0, 720, 480});
  }

  // The scene of three text rows; the middle row's costume has no text and the fail mode given.
  qz::ComPtr<IQZScene> MakeScene(LONG node, const std::u16string& mode) {
    const std::u16string words[] = {u"Evening News", u"", u"Late Movie"};
    for (LONG i = 0; i < 3; ++i) {
      std::map<std::u16string, std::u16string> costume{{u"font-family", u"DejaVu Sans"},
                                                        {u"font-size", u"32"},
                                                        {u"color", u"255 255 255"},
                                                        {u"text-singleline", u"true"},
                                                        {u"fail-mode", mode}};
      if (!words[i].empty()) costume[u"text-content"] = words[i];
      stage_.Costume(node + 1 + i, costume);
      stage_.Child(node, node + 1 + i, CLSID_QZAText, kRows[i], i + 1);
    }
    qz::ComPtr<IQZScene> scene;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZScene, &scene, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, scene->Create(static_cast<IQZAct*>(stage_.act.Get()), node, 1, nullptr, nullptr));
    return scene;
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::testing::Stage stage_{RECT{0, 0, 720, 480}};
};

TEST_F(TextSceneTest, TheMiddleActorFailsUnderEachFailMode) {
  struct Row {
    const char16_t* mode;
    bool dropped;   // the scene went on without the middle actor
    size_t logged;  // items the build handed to the logger
  } rows[] = {{u"ignore", true, 0}, {u"log", true, 1}, {u"alt", true, 0}, {u"throw", false, 0}};
  LONG node = kScene;
  for (const Row& r : rows) {
    node += 10;
    const std::string mode(r.mode, r.mode + std::char_traits<char16_t>::length(r.mode));
    qz::ComPtr<IQZScene> scene = MakeScene(node, r.mode);
    auto surface = qz::testing::NewSurface(720, 480, 0xFF000000);
    const size_t logged = logger_.Items().size();
    const HRESULT built = scene->Build(surface.Get());
    EXPECT_EQ(r.dropped ? S_OK : static_cast<HRESULT>(0xC0040400), built) << mode;
    if (SUCCEEDED(built)) {
      EXPECT_EQ(S_OK, scene->Refresh(surface.Get())) << mode;
    }
    EXPECT_EQ(r.logged, logger_.Items().size() - logged) << mode;
    qz::ComPtr<IQZActorContainer> container;
    scene->QueryInterface(IID_IQZActorContainer, container.ReleaseAndGetVoidAddress());
    LONG count = 0;
    container->GetActorCount(&count);
    EXPECT_EQ(r.dropped ? 2 : 3, count) << mode;

    const Pixels px = qz::testing::Read(surface.Get());
    EXPECT_TRUE(qz::testing::SavePng(px, std::string(QZSCENE_TEST_OUTPUT_DIR) + "/scene_text_" + mode + ".png"));
    auto ink = [&](const RECT& row) { return BoxOf(px, row, [](DWORD v) { return ((v >> 8) & 0xFF) >= 128; }); };
    // Text is drawn only by a refresh, which follows a build the scene got through.
    EXPECT_EQ(r.dropped, !ink(kRows[0]).Empty()) << mode;
    EXPECT_TRUE(ink(kRows[1]).Empty()) << mode;
    EXPECT_EQ(r.dropped, !ink(kRows[2]).Empty()) << mode;
    // Nothing outside the three rows.
    EXPECT_TRUE(BoxOf(px, RECT{0, 0, 720, 40}, [](DWORD v) { return ((v >> 8) & 0xFF) >= 128; }).Empty());
    if (r.dropped) {
      const auto first = ink(kRows[0]);
      EXPECT_GE(first.left, kRows[0].left) << mode;
      EXPECT_LE(first.bottom, kRows[0].bottom) << mode;
      EXPECT_GT(first.right - first.left, 100) << mode;  // two words at 32 pixels
    }
    EXPECT_EQ(S_OK, scene->Destroy());
  }
}

}  // namespace
