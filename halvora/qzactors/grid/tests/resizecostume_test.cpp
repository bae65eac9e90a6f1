// The resize costume attributes as the text and group actors read them into their size-option word (a 4-bit
// mode per side), and copy it into a clone.
#include "halvora/testing/basictesting.h"

namespace {

using qz::testing::Stage;

DWORD SizeOptions(IQZActor* a) {
  qz::ComPtr<IQZActorResize> resize;
  EXPECT_EQ(S_OK, a->QueryInterface(IID_IQZActorResize, resize.ReleaseAndGetVoidAddress()));
  DWORD word = 0xFFFFFFFF;
  if (resize) {
    EXPECT_EQ(S_OK, resize->GetSizeOptions(&word));
  }
  return word;
}

TEST(ResizeCostume, SideModesMakeTheSizeOptionWord) {
  qz::testing::StartFontEngine();
  struct Case {
    std::map<std::u16string, std::u16string> costume;
    DWORD word;
  };
  const Case cases[] = {
      {{{u"resize-right", u"Boundary"}, {u"resize-top", u"collision"}}, 0x3001},
      {{{u"resize-left", u"opposite"}}, 0x0400},
      {{{u"resize-bottom", u"sideways"}, {u"resize-top", u"INTERSECTION"}}, 0x0002},
      {{{u"resize-left", u"none"}, {u"resize-right", u"opposite"}, {u"resize-top", u"boundary"},
        {u"resize-bottom", u"collision"}},
       0x4013},
      {{}, 0},
  };
  for (const CLSID& clsid : {CLSID_QZAText, CLSID_QZAGroup}) {
    Stage stage;
    LONG node = 0;
    for (const Case& c : cases) {
      auto costume = c.costume;
      costume[u"text-content"] = u"x";
      qz::ComPtr<qz::testing::TestCostume> own;
      ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&own, costume));
      stage.costumes->Add(++node, own->GetUnknown());
      auto a = stage.Make(clsid, node, RECT{0, 0, 100, 40});
      EXPECT_EQ(c.word, SizeOptions(a.Get())) << node;

      // A later costume replaces the word; a clone copies it whatever its own costume gave.
      qz::ComPtr<qz::testing::TestCostume> plain;
      ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&plain, std::map<std::u16string, std::u16string>{
                                                                      {u"resize-bottom", u"opposite"}}));
      ASSERT_EQ(S_OK, a->SetCostume(plain.As<IQZCostume>().Get()));
      EXPECT_EQ(0x0040u, SizeOptions(a.Get()));
      ASSERT_EQ(S_OK, a->SetCostume(own.As<IQZCostume>().Get()));
      qz::ComPtr<IQZActor> copy;
      ASSERT_EQ(S_OK, a.As<IQZCloneableObject>()->Clone(IID_IQZActor, copy.ReleaseAndGetVoidAddress()));
      EXPECT_EQ(c.word, SizeOptions(copy.Get()));
      copy->Destroy();
      a->Destroy();
    }
  }
}

}  // namespace
