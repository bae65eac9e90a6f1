// The compound text actor's settings side: costume words, the attribute record's rules (the single-line flag
// riding on the text colour's bit, refused fields, a new text dropping the stream parsed from the old one),
// registration of the library's compound text classes, and the lifecycle refusals.
#include "cttesting.h"

using namespace cttest;
using qz::testing::TakeThreadItem;

namespace {

// Reads back the fields named in bits, starting from a zeroed record. Interface pointers and the
// content string come back owned by the caller, so each use below that asks for them releases or
// clears what it got. A failed read is recorded as a test failure, but the record is still
// returned.
tagQZACompoundTextStruct Read(IQZACompoundText* a, DWORD bits) {
  tagQZACompoundTextStruct s{};
  s.dwValidFields = bits;
  EXPECT_EQ(S_OK, a->GetAttributes(&s));
  return s;
}

// Each row makes an actor from a few costume words and compares six settings, so a row that names
// one word also shows that the others stay at their defaults: no effects, zero offset, left, top,
// zero spacing, not single-line.
TEST_F(CompoundTextTest, CostumeWordsBecomeTheSettings) {
  struct Case {
    std::map<std::u16string, std::u16string> costume;
    // The decoration words add up as bits whatever their order: two words give 0x09 and three
    // others give 0x70. The word none cancels the whole list, both the outline before it and the
    // extrude-shadow after it, so that row expects 0.
    DWORD effects;
    // The offset needs two numbers. "4" alone leaves {0, 0}, while "4 -2 9" takes 4 and -2 and
    // ignores the 9.
    POINT offset;
    // Alignment words match without regard to case, as CENTER shows. An unknown word such as
    // sideways or nowhere is not an error: the actor is still made, and that axis keeps left or
    // top.
    tagQZTextAlign horz, vert;
    // Letter spacing takes a plain number: "3" gives 3, but "50%" gives 0. The single-line word is
    // read without regard to case, and "maybe" counts as false.
    LONG letter, single;
  } cases[] = {
      {{{u"text-decoration", u"outline none extrude-shadow"}}, 0, {0, 0}, TA_HorzAlignLeft_e, TA_VertAlignTop_e, 0, 0},
      {{{u"text-decoration", u"extrude-shadow outline"}}, 0x09, {0, 0}, TA_HorzAlignLeft_e, TA_VertAlignTop_e, 0, 0},
      {{{u"text-decoration", u"extrude-solid extrude-blend extrude-reverseblend"}}, 0x70, {0, 0}, TA_HorzAlignLeft_e,
       TA_VertAlignTop_e, 0, 0},
      {{{u"extrusion-offset", u"4"}}, 0, {0, 0}, TA_HorzAlignLeft_e, TA_VertAlignTop_e, 0, 0},
      {{{u"extrusion-offset", u"4 -2 9"}}, 0, {4, -2}, TA_HorzAlignLeft_e, TA_VertAlignTop_e, 0, 0},
      {{{u"text-align", u"CENTER"}, {u"text-vertalign", u"bottom"}}, 0, {0, 0}, TA_HorzAlignCenter_e,
       TA_VertAlignBottom_e, 0, 0},
      {{{u"text-align", u"sideways"}, {u"text-vertalign", u"justifyHL"}}, 0, {0, 0}, TA_HorzAlignLeft_e,
       TA_VertJustifyHL_e, 0, 0},
      {{{u"text-vertalign", u"nowhere"}}, 0, {0, 0}, TA_HorzAlignLeft_e, TA_VertAlignTop_e, 0, 0},
      {{{u"letter-spacing", u"50%"}, {u"text-singleline", u"TRUE"}}, 0, {0, 0}, TA_HorzAlignLeft_e, TA_VertAlignTop_e,
       0, 1},
      {{{u"letter-spacing", u"3"}, {u"text-singleline", u"maybe"}}, 0, {0, 0}, TA_HorzAlignLeft_e, TA_VertAlignTop_e,
       3, 0},
  };
  for (const Case& c : cases) {
    auto a = Make(c.costume);
    // The mask sets the low thirteen bits, so the read also brings back interface pointers and a
    // string that the comparisons do not use but the loop must free.
    auto s = Read(a.Get(), 0x1FFF);
    EXPECT_EQ(c.effects, s.dwEffects);
    EXPECT_EQ(c.offset.x, s.ptExtrusionOffset.x);
    EXPECT_EQ(c.offset.y, s.ptExtrusionOffset.y);
    EXPECT_EQ(c.horz, s.taHorzAlignment);
    EXPECT_EQ(c.vert, s.taVertAlignment);
    EXPECT_EQ(c.letter, s.lMinCharSpacing);
    EXPECT_EQ(c.single, s.fSingleLine);
    // The pointers may be null, for example where nothing has been parsed yet, hence the check.
    // Those that are set hold a reference that belongs to this pass of the loop.
    for (IUnknown* p : std::initializer_list<IUnknown*>{s.pIQZEnumMarkupElements, s.pIQZPFont, s.pIQZPCText,
                                                        s.pIQZPCOutline, s.pIQZPCExtrusion})
      if (p) p->Release();
    qz::ClearBstr(&s.bstrContent);
  }
}

// SetAttributes works field by field: a refused field makes the call return E_INVALIDARG, yet the
// other fields are applied. The bits left in dwValidFields tell the caller which ones were taken,
// so a failure does not mean that nothing changed.
TEST_F(CompoundTextTest, AttributeRecordRules) {
  auto a = Make({{u"text-content", u"first"}});
  auto color = cttest::Color(0xFF102030);
  tagQZACompoundTextStruct s{};
  s.dwValidFields = QZACT_TextColor | QZACT_VertAlignment | QZACT_MinLineSpacing;
  s.pIQZPCText = color.Get();
  // The flag has no bit of its own in the mask. It is taken because the text colour's bit is set,
  // and any nonzero value is stored as 1, so 5 reads back as 1.
  s.fSingleLine = 5;
  // The cast forces a value that the actor does not accept as a vertical alignment, to be refused
  // between two good fields.
  s.taVertAlignment = static_cast<tagQZTextAlign>(15);
  s.lMinLineSpacing = 4;
  EXPECT_EQ(E_INVALIDARG, a->SetAttributes(&s));
  EXPECT_EQ(DWORD(QZACT_TextColor | QZACT_MinLineSpacing), s.dwValidFields) << "the refused alignment's bit goes";
  auto got = Read(a.Get(), QZACT_TextColor | QZACT_MinLineSpacing | QZACT_VertAlignment);
  // The comparison is by pointer: the actor holds the very colour object it was given, not a copy.
  EXPECT_EQ(color.Get(), got.pIQZPCText);
  EXPECT_EQ(1, got.fSingleLine) << "the flag travels with the text colour";
  EXPECT_EQ(4, got.lMinLineSpacing);
  EXPECT_EQ(TA_VertAlignTop_e, got.taVertAlignment);
  got.pIQZPCText->Release();

  s = {};
  s.dwValidFields = QZACT_TextColor;  // a null colour: neither field applied
  s.fSingleLine = 0;
  EXPECT_EQ(E_INVALIDARG, a->SetAttributes(&s));
  EXPECT_EQ(0u, s.dwValidFields);
  // The refused null colour must leave the earlier one in place. The Release below relies on that,
  // as it uses the pointer unchecked.
  got = Read(a.Get(), QZACT_TextColor);
  EXPECT_EQ(1, got.fSingleLine);
  got.pIQZPCText->Release();

  // A new text drops the stream parsed from the old one, unless the stream comes with it.
  auto surface = qz::testing::NewSurface(600, 300);
  tagQZDisplayExtents x{};
  // Asking for the extents lays the text out, which parses the content. That is what makes a
  // markup stream available to the read that follows.
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x));
  auto parsed = Read(a.Get(), QZACT_MarkupElements);
  ASSERT_NE(nullptr, parsed.pIQZEnumMarkupElements);
  qz::ComPtr<IQZEnumMarkupElements> firstStream;
  // Attach takes over the reference that GetAttributes handed out without adding one. It keeps the
  // first stream alive after the actor has dropped it, so that it can be given back below.
  firstStream.Attach(parsed.pIQZEnumMarkupElements);
  qz::Bstr second(u"second");
  s = {};
  // Only the content bit is set. The next layout must therefore parse "second" afresh; a stream
  // kept from before would still give "first".
  s.dwValidFields = QZACT_Content;
  s.bstrContent = second.Get();
  ASSERT_EQ(S_OK, a->SetAttributes(&s));
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x));
  EXPECT_EQ((std::vector<std::u16string>{u"second"}), LineTexts(Lines(FirstPage(a))));
  qz::Bstr third(u"third");
  // With both bits set, the text and the stream disagree on purpose: the content is "third" but
  // the stream came from "first". The layout follows the stream, while the content still reads
  // back as "third".
  s.dwValidFields = QZACT_Content | QZACT_MarkupElements;
  s.bstrContent = third.Get();
  s.pIQZEnumMarkupElements = firstStream.Get();
  ASSERT_EQ(S_OK, a->SetAttributes(&s));
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x));
  EXPECT_EQ((std::vector<std::u16string>{u"first"}), LineTexts(Lines(FirstPage(a)))) << "the stream given wins";
  auto content = Read(a.Get(), QZACT_Content);
  EXPECT_EQ(std::u16string(u"third"), std::u16string(content.bstrContent));
  qz::ClearBstr(&content.bstrContent);
}

// The three state refusals share the code 0xC0040400, so only the PARAM text tells which state the
// call needed. Create wants an invalid object, Render a built one and Build a created one.
TEST_F(CompoundTextTest, LifecycleRefusalsAndTheEmptyText) {
  auto a = Make({{u"text-content", u"x"}});
  auto surface = qz::testing::NewSurface(600, 300);
  RECT rc{0, 0, 10, 10};
  // A refused Create changes nothing: the actor stays created with its settings.
  EXPECT_EQ(0xC0040400, a->Create(stage.scene.Get(), nullptr, node, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(u"m_dwStatus - Object not Invalid", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(DWORD(AS_Created_e), qz::testing::Status(a.Get()));
  EXPECT_EQ(0xC0040400, a->Render(surface.Get(), kNow));
  EXPECT_EQ(u"m_dwStatus - Object not Built", TakeThreadItem().Param(u"PARAM"));
  ASSERT_EQ(S_OK, a->Build(surface.Get(), kNow));
  // The first Build moved the actor on from the created state, so a second one is refused.
  EXPECT_EQ(0xC0040400, a->Build(surface.Get(), kNow));
  EXPECT_EQ(u"m_dwStatus - Object not created", TakeThreadItem().Param(u"PARAM"));
  auto b = Make({});
  tagQZDisplayExtents x{};
  EXPECT_EQ(E_FAIL, b->GetDisplayExtents(surface.Get(), kNow, &x));
  const auto item = TakeThreadItem();
  // The caller sees only E_FAIL; the exact code, the description and the actor's instance id are
  // in the thread's error item. The id is the node number in decimal.
  EXPECT_EQ(0xC000214Du, item.code);
  EXPECT_EQ(u"No content.", item.contexts.front().description);
  EXPECT_EQ(std::to_string(node), qz::ToUtf8(item.Param(u"Actor Instance ID")));
  // The failed layout does not change the state, so the actor is still in the created one.
  EXPECT_EQ(DWORD(AS_Created_e), qz::testing::Status(b.Get()));
}

TEST_F(CompoundTextTest, TheLibraryServesAndDescribesTheCompoundTextClasses) {
  for (const CLSID& clsid : {CLSID_QZACompoundText, CLSID_QZICTContext}) {
    qz::ComPtr<IUnknown> made;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.ReleaseAndGetVoidAddress()));
  }
  qz::ComPtr<IQZStoryBoardRegister> reg;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZACompoundText, nullptr, CLSCTX_INPROC_SERVER, IID_IQZStoryBoardRegister,
                                   reg.ReleaseAndGetVoidAddress()));
  tagQZObjectInfo info{};
  // The record's strings belong to the caller, which is why six are cleared below although only
  // three are compared.
  ASSERT_EQ(S_OK, reg->GetObjectInfo(&info));
  EXPECT_EQ(u"1.3", std::u16string(info.bstrVersion));
  EXPECT_EQ(u"QZACompoundText", std::u16string(info.bstrClassName));
  EXPECT_EQ(u"Compound Text Actor", std::u16string(info.bstrDisplayName));
  EXPECT_EQ(OT_Actor_e, info.eObjectType);
  for (BSTR* b : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(b);
  // Two enumerations give the same list, the class's own nine first, then the property objects' under prefixes.
  std::vector<std::vector<std::u16string>> runs;
  // Each pass asks the same object for a new enumerator. A list used up by the first pass, or
  // added to by it, would make the two runs differ.
  for (int i = 0; i < 2; ++i) {
    qz::ComPtr<IQZEnumAttributes> e;
    ASSERT_EQ(S_OK, reg->EnumAttributes(e.ReleaseAndGetAddressOf()));
    std::vector<std::u16string> names;
    for (;;) {
      tagQZAttributeDescription d{};
      // Asking for one element at a time allows the null count pointer, by the usual COM rule for
      // enumerators. Any result but S_OK ends the list.
      if (e->Next(1, &d, nullptr) != S_OK) break;
      // The name is copied before FreeElems, which frees the strings in the description.
      names.emplace_back(d.bstrName);
      e->FreeElems(1, &d);
    }
    runs.push_back(names);
  }
  EXPECT_EQ(runs[0], runs[1]);
  const std::vector<std::u16string> own = {u"text-content", u"letter-spacing", u"text-align", u"text-vertalign",
                                           u"text-decoration", u"extrusion-offset", u"line-spacing",
                                           u"text-singleline", u"fail-mode"};
  // This has to stop the test on failure, because the next check steps own.size() elements into
  // the list and would run past the end of a shorter one.
  ASSERT_GT(runs[0].size(), own.size());
  EXPECT_EQ(own, std::vector<std::u16string>(runs[0].begin(), runs[0].begin() + own.size()));
  // The first names were just matched against the class's own, and none of these three is among
  // them, so finding them shows that they come later in the list.
  EXPECT_NE(runs[0].end(), std::find(runs[0].begin(), runs[0].end(), u"outline-color"));
  EXPECT_NE(runs[0].end(), std::find(runs[0].begin(), runs[0].end(), u"extrusion-color"));
  EXPECT_NE(runs[0].end(), std::find(runs[0].begin(), runs[0].end(), u"font-family"));
}

}  // namespace
