// The colour and font property objects: colour packing and the spills of out-of-range numbers, the font's
// costume words and sizes, face-name bounds, one renderer for equal descriptions from the real font engine,
// and their refusals.
#include "proptesting.h"
#include "halvora/testing/basicscenes.h"
#include "com/marshal.h"
#include "halvora/testing/testcostume.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>

namespace {

using proptest::Costume;
using proptest::Make;
using proptest::TakeFailure;
using qz::testing::TestCostume;

// A failing read is recorded without ending the test, and v then stays 0 unless the call wrote to
// it.
DWORD Rgba(IQZPColor* c) {
  DWORD v = 0;
  EXPECT_EQ(S_OK, c->GetRGBA32(&v));
  return v;
}

// Two packed forms meet here. GetRGBA32 puts alpha in the top byte and then red, green and blue,
// while GetCOLORREF puts red in the lowest byte and leaves the top byte 0.
TEST(ColorProperty, PackedFormsAndComponents) {
  auto c = Make<IQZPColor>(CLSID_QZPColor);
  DWORD cr = 0;
  // A fresh object is opaque grey: 0xE6 is 230, the same "230 230 230 255" that its attribute list
  // gives as the default.
  EXPECT_EQ(0xFFE6E6E6u, Rgba(c.Get()));
  EXPECT_EQ(S_OK, c->GetCOLORREF(&cr));
  EXPECT_EQ(0x00E6E6E6u, cr);

  // The low byte 0x11 is red, 0x22 green and 0x33 blue, so the channels come back in reverse order
  // as 112233 under alpha FF.
  c->SetCOLORREF(0x7F332211);  // top byte ignored, alpha becomes opaque
  EXPECT_EQ(0xFF112233u, Rgba(c.Get()));
  c->SetCOLORREF(0x7F000000);
  EXPECT_EQ(0xFF000000u, Rgba(c.Get()));

  c->SetRGBA32(0x80FF0000);
  // Each variable starts at a value other than the one expected for it, so a component that was
  // never written cannot pass.
  BYTE r = 0, g = 9, b = 9, a = 0;
  EXPECT_EQ(S_OK, c->GetComponents(&r, &g, &b, &a));
  EXPECT_EQ((std::array<BYTE, 4>{255, 0, 0, 128}), (std::array<BYTE, 4>{r, g, b, a}));
  EXPECT_EQ(S_OK, c->GetCOLORREF(&cr));
  // Only red is set, and it sits in the lowest byte: 0x000000FF. The alpha of 128 has no place in
  // this form.
  EXPECT_EQ(255u, cr);

  c->SetComponents(1, 2, 3, 4);
  c->SetGreen(200);
  BYTE only = 0;
  // GetComponents takes null for the parts a caller does not want, unlike the single getters,
  // which refuse it. The value read must be the new green, 200 or 0xC8; the other three keep 1, 3
  // and 4, which packs to 0x0401C803.
  EXPECT_EQ(S_OK, c->GetComponents(nullptr, &only, nullptr, nullptr));
  EXPECT_EQ(200, only);
  EXPECT_EQ(0x0401C803u, Rgba(c.Get()));
}

// A refusal carries two things: the HRESULT and a failure record with the name of the offending
// parameter. Renaming a parameter in the implementation's report therefore breaks this test.
TEST(ColorProperty, NullOutPointersAreRefusedByName) {
  auto c = Make<IQZPColor>(CLSID_QZPColor);
  struct Case {
    std::function<HRESULT()> call;
    const char16_t* param;
  } cases[] = {
      {[&] { return c->GetRed(nullptr); }, u"pbRed"},       {[&] { return c->GetGreen(nullptr); }, u"pbGreen"},
      {[&] { return c->GetBlue(nullptr); }, u"pbBlue"},     {[&] { return c->GetAlpha(nullptr); }, u"pbAlpha"},
      {[&] { return c->GetRGBA32(nullptr); }, u"pdwColor"}, {[&] { return c->GetCOLORREF(nullptr); }, u"pcrColor"},
  };
  // The record is taken after each call, so every name is compared with the refusal that has just
  // happened.
  for (const Case& k : cases) {
    EXPECT_EQ(E_POINTER, k.call());
    EXPECT_EQ(k.param, TakeFailure().param);
  }
  // A null input is E_INVALIDARG, where a null output pointer is E_POINTER. The record's own code
  // is a separate number from the returned HRESULT.
  EXPECT_EQ(E_INVALIDARG, c->SetCostume(nullptr, nullptr));
  const proptest::Failure f = TakeFailure();
  EXPECT_EQ(0xC000100Du, f.code);
  EXPECT_EQ(u"pIQZCostume", f.param);
}

// Three numbers give an opaque colour and a fourth sets alpha: 10, 20, 30, 40 become 0A, 14, 1E
// and 28, packed as 0x280A141E. Text that cannot be used leaves the old colour whole, with no
// channel changed.
TEST(ColorProperty, CostumeColourTextAndItsSpills) {
  struct Case {
    const char16_t* value;  // nullptr: no attribute
    DWORD expected;         // from a colour preset to 0x01020304
  } cases[] = {
      {u"10 20 30", 0xFF0A141E},
      {u"10 20 30 40", 0x280A141E},
      {u"10 20 30 40 50", 0x280A141E},             // a fifth number is ignored
      {u"\"10\" \"20\" \"30\"", 0xFF0A141E},       // quoted numbers read like plain ones
      {u"10 \"\" 30", 0x01020304},                 // an empty quoted token ends the splitting
      {u"10 20", 0x01020304},                      // fewer than three numbers
      {u"10,20,30", 0x01020304},                   // commas alone make one token
      {u"", 0x01020304},
      {nullptr, 0x01020304},
      {u"300 0 0", 0xFF2C0000},                    // red's ninth bit lands in alpha
      {u"0 0 0 256", 0x00000000},                  // alpha's ninth bit is shifted out
      {u"-1 0 0", 0xFFFF0000},                     // a negative red sets every bit from its own up
      {u"12abc 7 x", 0xFF0C0700},
      {u"  0   255\t0  ", 0xFF00FF00},
  };
  // The spills follow from shifting each number into place without cutting it to a byte. 300 is
  // 0x12C, and shifted by 16 it is 0x012C0000; the extra bit falls into an alpha that is already
  // FF, so 0xFF2C0000 results. 256 shifted by 24 leaves nothing in 32 bits, and -1 shifted by 16
  // is 0xFFFF0000. Reading a number stops at the first character that does not fit, so "12abc" is
  // 12 and "x" is 0.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value ? qz::ToUtf8(k.value) : "missing");
    auto c = Make<IQZPColor>(CLSID_QZPColor);
    // The preset differs from the default grey, so "left alone" can be told from "reset to the
    // default".
    c->SetRGBA32(0x01020304);
    std::map<std::u16string, std::u16string> attributes;
    // A null value leaves the attribute out, whereas an empty string puts it in with no text. Both
    // must keep the preset.
    if (k.value) attributes[u"color"] = k.value;
    // Unusable text is no error: SetCostume returns S_OK in every case, and only the colour shows
    // whether the text was taken.
    EXPECT_EQ(S_OK, c->SetCostume(Costume(attributes).Get(), nullptr));
    EXPECT_EQ(k.expected, Rgba(c.Get())) << std::hex << Rgba(c.Get());
  }
}

TEST(ColorProperty, PrefixAndStyleFallback) {
  auto c = Make<IQZPColor>(CLSID_QZPColor);
  auto costume = Costume({{u"color", u"1 2 3"}, {u"outline-color", u"4 5 6 7"}});
  // The prefix is joined to the front of "color", so "outline-color" is read and the plain "color"
  // beside it is ignored. Its fourth number, 7, becomes the top byte.
  EXPECT_EQ(S_OK, c->SetCostume(costume.Get(), const_cast<LPWSTR>(u"outline-")));
  EXPECT_EQ(0x07040506u, Rgba(c.Get()));

  auto styled = Costume({});
  // The costume has no attributes at all here, so the value can only come from its style, which is
  // looked up under the same prefixed name.
  styled->SetStyle(u"extrusion-color", u"9 8 7");
  EXPECT_EQ(S_OK, c->SetCostume(styled.Get(), const_cast<LPWSTR>(u"extrusion-")));
  EXPECT_EQ(0xFF090807u, Rgba(c.Get()));
  // Without the prefix only the plain name is read: this costume has none.
  EXPECT_EQ(S_OK, c->SetCostume(costume.Get(), const_cast<LPWSTR>(u"")));
  EXPECT_EQ(0xFF010203u, Rgba(c.Get()));
}

TEST(ColorProperty, DescribesItselfAndItsOneAttribute) {
  auto c = Make<IQZPColor>(CLSID_QZPColor);
  auto reg = c.As<IQZStoryBoardRegister>();
  ASSERT_TRUE(reg);
  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, reg->GetObjectInfo(&info));
  EXPECT_EQ(u"QZPColor", qz::BstrView(info.bstrClassName));
  EXPECT_EQ(u"Color Property Object", qz::BstrView(info.bstrDisplayName));
  EXPECT_EQ(OT_Property_e, info.eObjectType);
  // Three dots mean a version of four parts. The numbers themselves are left open, so a version
  // change does not break the test.
  EXPECT_EQ(3, std::count(qz::BstrView(info.bstrFileVersion).begin(), qz::BstrView(info.bstrFileVersion).end(), u'.'));
  // The strings filled in by GetObjectInfo belong to the caller, who has to free each of them.
  for (BSTR* s : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(s);

  for (int round = 0; round < 2; ++round) {  // the list is built afresh, never grows
    qz::ComPtr<IQZEnumAttributes> e;
    ASSERT_EQ(S_OK, reg->EnumAttributes(e.ReleaseAndGetAddressOf()));
    const auto list = proptest::ReadAttributes(e.Get());
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(u"color", list[0].name);
    EXPECT_EQ(AT_RGBA_e, list[0].type);
    EXPECT_EQ(u"230 230 230 255", list[0].defaultValue);
    // The values are one pair per channel, each a 0 followed by that channel's default: 230 for
    // the three colours and 255 for alpha.
    EXPECT_EQ((std::vector<std::u16string>{u"0", u"230", u"0", u"230", u"0", u"230", u"0", u"255"}), list[0].values);
  }
  auto support = c.As<ISupportErrorInfo>();
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZStoryBoardRegister));
  // S_FALSE is the regular answer for an interface that the object does not report errors for;
  // here it is the font's, which a colour does not have.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZPFont));
  EXPECT_TRUE(c.As<IMarshal>());
}

// ---- font ----------------------------------------------------------------------------------------------------

struct FontState {
  // The fields stand in the order of SetFontDirect's arguments, and the tests fill them by
  // position. Height, width and weight share one type, so swapping them would still compile and
  // quietly change what every expected value means.
  LONG height, width, weight;
  tagQZFontStyle style;
  DWORD charset;
  std::u16string face;
  // The comparison covers every member, so a test that names one changed field also proves that
  // the other five stayed as they were.
  bool operator==(const FontState&) const = default;
};
// GoogleTest finds this function by its argument type and uses it to print a readable font when
// two states differ.
void PrintTo(const FontState& s, std::ostream* os) {
  *os << "{" << s.height << ", " << s.width << ", " << s.weight << ", " << s.style << ", " << s.charset << ", '"
      << qz::ToUtf8(s.face) << "'}";
}

// Each value is read through its own getter, not through GetAttributes, so the record test can
// check one path against the other.
FontState ReadFont(IQZPFont* f) {
  FontState s{};
  EXPECT_EQ(S_OK, f->GetHeight(&s.height));
  EXPECT_EQ(S_OK, f->GetWidth(&s.width));
  EXPECT_EQ(S_OK, f->GetWeight(&s.weight));
  EXPECT_EQ(S_OK, f->GetStyle(&s.style));
  EXPECT_EQ(S_OK, f->GetCharSet(&s.charset));
  qz::Bstr face;
  EXPECT_EQ(S_OK, f->GetFaceName(&face));
  // A font without a face name must hand out an empty string, not a null one.
  EXPECT_FALSE(face.IsNull());
  s.face = face.ToU16();
  return s;
}

TEST(FontProperty, ANewFontHasTheDefaultsAndNoRenderer) {
  auto f = Make<IQZPFont>(CLSID_QZPFont);
  EXPECT_EQ((FontState{24, 0, 400, FS_Normal_e, 0, u""}), ReadFont(f.Get()));
  qz::ComPtr<IQZFontRenderer> r;
  // Before the first CreateFont there is nothing to hand out. The call fails with E_POINTER
  // although its argument is good, and the record names the empty member instead of a parameter.
  EXPECT_EQ(E_POINTER, f->GetRenderer(IID_IQZFontRenderer, r.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"m_pIQZFontRenderer", TakeFailure().param);
}

// A percentage scales the font's present height and drops the fraction: 150% of 24 is 36, and 33%
// of 10 is 3. A plain size reads one leading number, so "18 40" is 18 and "x12" is 0. Weight words
// match in any case, but "700" and "normal" are not among them and keep the old 500. An unknown
// style such as "oblique" also keeps the old one. A family loses its outer blanks and quotes, and
// a blank one clears the face instead of keeping "Old".
TEST(FontProperty, CostumeSizesWeightsStylesAndFaces) {
  struct Case {
    std::map<std::u16string, std::u16string> attributes;
    LONG startHeight;
    FontState expected;  // from a font preset to weight 500, italic, face "Old"
  } cases[] = {
      {{{u"font-size", u"150%"}}, 24, {36, 0, 500, FS_Italic_e, 0, u"Old"}},
      {{{u"font-size", u"33%"}}, 10, {3, 0, 500, FS_Italic_e, 0, u"Old"}},
      {{{u"font-size", u"-50%"}}, 10, {-5, 0, 500, FS_Italic_e, 0, u"Old"}},
      {{{u"font-size", u"18 40"}}, 10, {18, 0, 500, FS_Italic_e, 0, u"Old"}},
      {{{u"font-size", u"x12"}}, 10, {0, 0, 500, FS_Italic_e, 0, u"Old"}},
      {{}, 10, {10, 0, 500, FS_Italic_e, 0, u"Old"}},
      {{{u"font-weight", u"BOLD"}}, 10, {10, 0, 700, FS_Italic_e, 0, u"Old"}},
      {{{u"font-weight", u"ultra_light"}}, 10, {10, 0, 100, FS_Italic_e, 0, u"Old"}},
      {{{u"font-weight", u"demi_light"}}, 10, {10, 0, 400, FS_Italic_e, 0, u"Old"}},
      {{{u"font-weight", u"700"}}, 10, {10, 0, 500, FS_Italic_e, 0, u"Old"}},
      {{{u"font-weight", u"normal"}}, 10, {10, 0, 500, FS_Italic_e, 0, u"Old"}},
      {{{u"font-style", u"Normal"}}, 10, {10, 0, 500, FS_Normal_e, 0, u"Old"}},
      {{{u"font-style", u"oblique"}}, 10, {10, 0, 500, FS_Italic_e, 0, u"Old"}},
      {{{u"font-family", u"  \"DejaVu Sans\"  "}}, 10, {10, 0, 500, FS_Italic_e, 0, u"DejaVu Sans"}},
      {{{u"font-family", u"   "}}, 10, {10, 0, 500, FS_Italic_e, 0, u""}},
  };
  for (const Case& k : cases) {
    auto f = Make<IQZPFont>(CLSID_QZPFont);
    // Weight, style and face are preset away from a new font's defaults, so an attribute that
    // wrongly resets a field shows up.
    ASSERT_EQ(S_OK, f->SetFontDirect(k.startHeight, 0, 500, FS_Italic_e, 0, const_cast<LPWSTR>(u"Old")));
    EXPECT_EQ(S_OK, f->SetCostume(Costume(k.attributes).Get(), nullptr));
    EXPECT_EQ(k.expected, ReadFont(f.Get()));
  }
}

TEST(FontProperty, APrefixReadsOnlyThePrefixedNames) {
  auto f = Make<IQZPFont>(CLSID_QZPFont);
  auto c = Costume({{u"font-size", u"40"}, {u"font-weight", u"bold"}, {u"x-font-size", u"12"}});
  c->SetStyle(u"x-font-style", u"italic");
  // The plain size 40 and bold weight must not leak in: the weight stays at 400 because no
  // "x-font-weight" exists. The italic comes from the style, where the prefix applies too.
  EXPECT_EQ(S_OK, f->SetCostume(c.Get(), const_cast<LPWSTR>(u"x-")));
  EXPECT_EQ((FontState{12, 0, 400, FS_Italic_e, 0, u""}), ReadFont(f.Get()));
}

TEST(FontProperty, RecordsFillAndTakeOnlyTheSelectedFieldsAndBoundTheFaceName) {
  auto f = Make<IQZPFont>(CLSID_QZPFont);
  const std::u16string forty = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  ASSERT_EQ(S_OK, f->SetFontDirect(30, 7, 600, FS_Italic_e, 2, const_cast<LPWSTR>(forty.c_str())));

  tagQZPFontStruct r{};
  r.dwValidFields = QZPF_Height | QZPF_Weight;
  // Width and face name are given marks before the read. Their bits are not selected, so the marks
  // have to survive.
  r.lWidth = -9;
  r.wsFaceName[0] = u'q';
  ASSERT_EQ(S_OK, f->GetAttributes(&r));
  EXPECT_EQ(30, r.lHeight);
  EXPECT_EQ(600, r.lWeight);
  EXPECT_EQ(-9, r.lWidth);
  EXPECT_EQ(u'q', r.wsFaceName[0]);

  r.dwValidFields = QZPF_FaceName;
  ASSERT_EQ(S_OK, f->GetAttributes(&r));
  // The record's array has 32 places and the last is kept for the terminator, so 31 of the 40
  // letters arrive. The font itself still holds the full name.
  EXPECT_EQ(forty.substr(0, 31), std::u16string(r.wsFaceName));
  EXPECT_EQ(QZPF_FaceName, r.dwValidFields);

  auto g = Make<IQZPFont>(CLSID_QZPFont);
  // The record still carries height 30 and weight 600 from the first read, but only the face bit
  // is set now. The new font therefore keeps its own 24 and 400.
  ASSERT_EQ(S_OK, g->SetAttributes(&r));
  EXPECT_EQ((FontState{24, 0, 400, FS_Normal_e, 0, forty.substr(0, 31)}), ReadFont(g.Get()));

  // A face name that fills all 32 places without a terminator is read up to the array's end, no further.
  tagQZPFontStruct full{};
  // The two extra bits select no field and must be ignored, not refused.
  full.dwValidFields = QZPF_FaceName | 0x40 | 0x80000000;
  std::fill(std::begin(full.wsFaceName), std::end(full.wsFaceName), u'z');
  ASSERT_EQ(S_OK, g->SetAttributes(&full));
  EXPECT_EQ(std::u16string(32, u'z'), ReadFont(g.Get()).face);

  tagQZPFontStruct none{};
  none.dwValidFields = 0xFFFFFFC0;  // no field bit
  none.lHeight = 99;
  // A record that selects nothing succeeds and does nothing: the 99 is not taken, and the height
  // is still the default 24.
  ASSERT_EQ(S_OK, g->SetAttributes(&none));
  EXPECT_EQ(24, ReadFont(g.Get()).height);
}

// SetFontDirect gets good numbers along with a null face name, so it must check the name before it
// stores anything. The state read after the loop would show a height of 1 otherwise.
TEST(FontProperty, NullArgumentsAreRefusedAndChangeNothing) {
  auto f = Make<IQZPFont>(CLSID_QZPFont);
  ASSERT_EQ(S_OK, f->SetFaceName(const_cast<LPWSTR>(u"Keep")));
  struct Case {
    std::function<HRESULT()> call;
    HRESULT hr;
    const char16_t* param;
  } cases[] = {
      {[&] { return f->SetFaceName(nullptr); }, E_INVALIDARG, u"lpwsFaceName"},
      {[&] { return f->SetFontDirect(1, 2, 3, FS_Italic_e, 4, nullptr); }, E_INVALIDARG, u"lpwsFaceName"},
      {[&] { return f->SetAttributes(nullptr); }, E_INVALIDARG, u"psAttrib"},
      {[&] { return f->GetAttributes(nullptr); }, E_POINTER, u"psAttrib"},
      {[&] { return f->SetCostume(nullptr, nullptr); }, E_INVALIDARG, u"pIQZCostume"},
      {[&] { return f->GetHeight(nullptr); }, E_POINTER, u"plHeight"},
      {[&] { return f->GetFaceName(nullptr); }, E_POINTER, u"pbstrFaceName"},
      {[&] { return f->GetRenderer(IID_IQZFontRenderer, nullptr); }, E_POINTER, u"ppInterface"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.hr, k.call());
    EXPECT_EQ(k.param, TakeFailure().param);
  }
  EXPECT_EQ((FontState{24, 0, 400, FS_Normal_e, 0, u"Keep"}), ReadFont(f.Get()));
  // An empty name is valid and clears the face; only null is refused.
  EXPECT_EQ(S_OK, f->SetFaceName(const_cast<LPWSTR>(u"")));
  EXPECT_EQ(u"", ReadFont(f.Get()).face);
}

TEST(FontProperty, EqualDescriptionsShareOneRendererFromTheEngine) {
  proptest::LoadComponents();
  // The engine has to be running before CreateFont, which obtains the renderer from it.
  ASSERT_EQ(S_OK, qz::testing::StartHostFontEngine());
  auto a = Make<IQZPFont>(CLSID_QZPFont);
  auto b = Make<IQZPFont>(CLSID_QZPFont);
  for (IQZPFont* f : {a.Get(), b.Get()})
    ASSERT_EQ(S_OK, f->SetFontDirect(20, 0, 700, FS_Normal_e, 0, const_cast<LPWSTR>(u"DejaVu Sans")));
  ASSERT_EQ(S_OK, a->CreateFont());
  ASSERT_EQ(S_OK, b->CreateFont());
  qz::ComPtr<IQZFontRenderer> ra, rb, later;
  ASSERT_EQ(S_OK, a->GetRenderer(IID_IQZFontRenderer, ra.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, b->GetRenderer(IID_IQZFontRenderer, rb.ReleaseAndGetVoidAddress()));
  // The pointers themselves are compared: two separate font objects with the same description must
  // end up with one and the same renderer.
  EXPECT_EQ(ra.Get(), rb.Get());

  // A changed description shows only after the next CreateFont.
  a->SetHeight(30);
  ASSERT_EQ(S_OK, a->GetRenderer(IID_IQZFontRenderer, later.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(ra.Get(), later.Get());
  ASSERT_EQ(S_OK, a->CreateFont());
  ASSERT_EQ(S_OK, a->GetRenderer(IID_IQZFontRenderer, later.ReleaseAndGetVoidAddress()));
  // ra still holds the old renderer, so its address cannot be used again for a new one, and
  // different pointers really mean different renderers.
  EXPECT_NE(ra.Get(), later.Get());
  tagQZFontMetric metric{};
  tagQZRenderContext context{};
  EXPECT_EQ(S_OK, later->GetFontMetrics(&context, &metric));

  // An interface the renderer lacks: refused, the caller's pointer null.
  void* other = reinterpret_cast<void*>(1);
  // The pointer starts as a non-null dummy, so finding null afterwards proves that the failed call
  // cleared it.
  EXPECT_EQ(E_NOINTERFACE, a->GetRenderer(IID_IQZPFont, &other));
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(0xC0001005u, TakeFailure().code);
}

TEST(FontProperty, DescribesItsFourAttributes) {
  auto f = Make<IQZPFont>(CLSID_QZPFont);
  qz::ComPtr<IQZEnumAttributes> e;
  ASSERT_EQ(S_OK, f.As<IQZStoryBoardRegister>()->EnumAttributes(e.ReleaseAndGetAddressOf()));
  const auto list = proptest::ReadAttributes(e.Get());
  // The list has a fixed order: size, family, weight, style. The checks below go by index, so an
  // attribute inserted in between would break them.
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ(u"font-size", list[0].name);
  EXPECT_EQ((std::vector<std::u16string>{u"0", u"100"}), list[0].values);
  // The described default is not what a new font holds: its face name is empty until one is set.
  EXPECT_EQ(u"Arial", list[1].defaultValue);
  EXPECT_EQ(AT_String_e, list[1].type);
  // This word stands for 400, the weight of a new font.
  EXPECT_EQ(u"demi_light", list[2].defaultValue);
  EXPECT_EQ(9u, list[2].values.size());
  EXPECT_EQ(u"ultra_bold", list[2].values.back());
  EXPECT_EQ((std::vector<std::u16string>{u"normal", u"italic"}), list[3].values);
}

}  // namespace
