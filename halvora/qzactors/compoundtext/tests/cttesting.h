// What the compound text tests share besides the basic actors' stage: the markup parser and field maps loaded
// into the process, compound text actors made from costumes, and the built layout read back as plain values
// (pages of lines of elements with their texts and act-relative rectangles).
#pragma once

#include "halvora/testing/basictesting.h"
#include "coqzacompoundtext.h"
#include "ctworld.h"

#include <dlfcn.h>

namespace cttest {

// The time the tests pass to an actor that does not look at it.
inline constexpr FILETIME kNow{};

struct Element {
  std::u16string text;  // a text run's content; empty for an image or a rating row
  RECT rect{};          // act relative
  CLSID clsid{};
};
struct Line {
  std::vector<Element> elements;
  RECT rect{};
  std::u16string Text() const {
    std::u16string s;
    for (const Element& e : elements) s += e.text;
    return s;
  }
};

using qz::testing::ActRect;
using qz::testing::Children;

// The lines of a page, their elements in order.
inline std::vector<Line> Lines(IQZActor* page) {
  std::vector<Line> lines;
  if (!page) return lines;
  for (auto& l : Children(page)) {
    Line line;
    line.rect = ActRect(l.Get());
    for (auto& el : Children(l.Get())) {
      Element e;
      e.rect = ActRect(el.Get());
      qz::ComPtr<IQZAText> t;
      if (SUCCEEDED(el->QueryInterface(IID_IQZAText, t.ReleaseAndGetVoidAddress()))) {
        tagQZATextStruct s{};
        s.dwValidFields = 0x1;
        EXPECT_EQ(S_OK, t->GetAttributes(&s));
        e.text = s.bstrContent ? std::u16string(s.bstrContent) : u"";
        qz::ClearBstr(&s.bstrContent);
        e.clsid = CLSID_QZAText;
      }
      line.elements.push_back(e);
    }
    lines.push_back(line);
  }
  return lines;
}

inline std::vector<std::u16string> LineTexts(const std::vector<Line>& lines) {
  std::vector<std::u16string> out;
  for (const Line& l : lines) out.push_back(l.Text());
  return out;
}

inline std::string ThreadError() { return Describe(qz::testing::TakeThreadItem()); }

class CompoundTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadLibraries();
    qz::testing::StartFontEngine();
  }
  // A compound text actor of the costume (font DejaVu Sans unless the costume names one), created in the stage.
  qz::ComPtr<CoQZACompoundText> Make(std::map<std::u16string, std::u16string> costume, RECT rect = {0, 0, 300, 100}) {
    costume.try_emplace(u"font-family", u"DejaVu Sans");
    costume.try_emplace(u"font-size", u"20");
    costume.try_emplace(u"color", u"255 255 255");
    stage.Costume(++node, std::move(costume));
    qz::ComPtr<CoQZACompoundText> made;
    EXPECT_EQ(S_OK, CoQZACompoundText::CreateObject(&made));
    EXPECT_EQ(S_OK, made->Create(stage.scene.Get(), nullptr, node, CS_ParentRelative_e, &rect, 0, nullptr));
    stage.scene->Place(made.Get());
    made_.push_back(made);
    return made;
  }

  static IQZActor* FirstPage(const qz::ComPtr<CoQZACompoundText>& a) { return a->Layout().FirstPage(); }
  // Pages name their actor as parent: Destroy breaks that circle.
  void TearDown() override {
    for (auto& a : made_) a->Destroy();
  }
  std::vector<qz::ComPtr<CoQZACompoundText>> made_;

  qz::testing::Stage stage;
  LONG node = 500;
};

}  // namespace cttest
