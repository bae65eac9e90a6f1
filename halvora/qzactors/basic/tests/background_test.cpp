// The background property object without pixels: its costume words and widths, its record with the masks and
// the warning of a refused percentage, the media path from the property manager, field references, the
// box-model conversions (pixels, percentages, opposite percentages that leave nothing inside) and cloning.
#include "backgroundtesting.h"
#include "com/variant.h"
#include "actorframework/qzattributeholders.h"
#include "testing/fakelogger.h"

#include <cstddef>
#include <cstring>
#include <functional>

namespace {

using proptest::Costume;
using proptest::Dressed;
using proptest::Make;
using proptest::TakeFailure;

// Every field of the record, the image name as text (the record's string pointer left null).
struct Full : tagQZPBackgroundStruct {
  // An owned copy of the name, so a Full stays usable after the holder that ReadAll filled is
  // gone.
  std::u16string image;
};
Full ReadAll(IQZPBackground* b) {
  QZPBackgroundStructHolder r;
  // Asks for all seventeen fields the mask covers. The size mask has 24 bits, one per width slot:
  // three layers times four sides times two kinds, pixels and percentage.
  r.dwValidFields = 0x1FFFF;
  r.dwValidSizeFields = 0xFFFFFF;
  EXPECT_EQ(S_OK, b->GetAttributes(&r));
  Full full{};
  // The assignment copies the record's raw string pointer along with the numbers. The pointer
  // still belongs to r, so the next line clears it and the text is copied separately.
  static_cast<tagQZPBackgroundStruct&>(full) = r;
  full.bstrImageFilename = nullptr;
  full.image = std::u16string(qz::BstrView(r.bstrImageFilename));
  return full;
}

// Layer l, side s widths: pixels and percentage from a full record.
LONG Pixels(const tagQZPBackgroundStruct& r, int layer, int side) {
  // Relies on the twelve pixel widths lying next to each other in the record. Layers run margin 0,
  // border 1, padding 2, and sides run left 0, top 1, right 2, bottom 3. Pixels(r, 2, 1) therefore
  // reads the tenth slot (4 * 2 + 1 = 9 from the start), the top padding. Reordering the record's
  // fields would silently break every width check here.
  return static_cast<LONG>((&r.dwMarginOffsetLeft)[4 * layer + side]);
}
LONG Percent(const tagQZPBackgroundStruct& r, int layer, int side) {
  // Same layout as Pixels, counted from the first percentage slot. The cast to LONG makes a stored
  // negative value show up as negative.
  return static_cast<LONG>((&r.dwMarginScalarLeft)[4 * layer + side]);
}

TEST(BackgroundCostume, ACostumeWithoutBackgroundAttributesGivesTheDefaults) {
  auto b = Dressed({});
  auto r = ReadAll(b.Get());
  // The default colour is opaque black, for the layers and for their sides alike.
  for (DWORD c : {r.dwBkgndColor, r.dwBkgndSideColorLeft, r.dwBkgndSideColorBottom, r.dwBorderColor,
                  r.dwBorderSideColorTop, r.dwBorderSideColorRight})
    EXPECT_EQ(0xFF000000u, c);
  EXPECT_EQ(BK_None_e, r.eBackgroundType);
  EXPECT_EQ(ET_None_e, r.eEdgeType);
  EXPECT_EQ(40, r.lXRadiusScalar);
  EXPECT_EQ(5, r.lXRadiusSetback);
  EXPECT_EQ((RECT{0, 0, 0, 0}), r.rcBitmapCrop);
  EXPECT_EQ(0u, r.dwBitmapEffect);
  EXPECT_EQ(u"", r.image);
  // Or-ing the two kinds gives zero only when both are zero, so one comparison covers both slots
  // of a side.
  for (int layer = 0; layer < 3; ++layer)
    for (int side = 0; side < 4; ++side) EXPECT_EQ(0, Pixels(r, layer, side) | Percent(r, layer, side));
}

// Colour text is red, green, blue and an optional alpha in decimal, packed as alpha, red, green,
// blue. "10 20 30 40" becomes 0x280A141E, since 40 is 0x28, and a text with three numbers gets
// alpha 0xFF. A side without its own colour takes the colour of its own layer.
TEST(BackgroundCostume, ColoursFallBackFromSidesToTheirLayerColour) {
  auto b = Dressed({{u"background-color", u"1 2 3"},
                    {u"background-top-color", u"4 5 6 7"},
                    {u"border-color", u"10 20 30 40"},
                    {u"border-right-color", u"50 60 70"}});
  auto r = ReadAll(b.Get());
  EXPECT_EQ(0xFF010203u, r.dwBkgndColor);
  EXPECT_EQ(0xFF010203u, r.dwBkgndSideColorLeft);
  EXPECT_EQ(0x07040506u, r.dwBkgndSideColorTop);
  EXPECT_EQ(0x280A141Eu, r.dwBorderColor);
  EXPECT_EQ(0x280A141Eu, r.dwBorderSideColorBottom);
  EXPECT_EQ(0xFF323C46u, r.dwBorderSideColorRight);
}

// Pixels and percentages are separate slots, and a percent sign decides which one a text fills.
// With margin-width "10%" and margin-left-width "4" the left side ends with both, 4 pixels and 10
// percent, while the top has 0 and 10. A side value replaces the layer's value only in the slot it
// fills, and a side of -1 leaves the layer's value in place. Just the first word counts, with its
// quotes removed: "\"12%\" 40" gives 12 percent.
TEST(BackgroundCostume, WidthsPixelsPercentagesAndTheIgnoredMinusOne) {
  struct Case {
    std::map<std::u16string, std::u16string> attributes;
    int layer, side;
    LONG pixels, percent;
  } cases[] = {
      {{{u"margin-width", u"10%"}, {u"margin-left-width", u"4"}}, 0, 0, 4, 10},
      {{{u"margin-width", u"10%"}, {u"margin-left-width", u"4"}}, 0, 1, 0, 10},
      {{{u"margin-width", u"10"}, {u"margin-left-width", u"5%"}}, 0, 0, 10, 5},
      {{{u"border-width", u"3"}, {u"border-top-width", u"-1"}}, 1, 1, 3, 0},
      {{{u"border-width", u"3"}, {u"border-top-width", u"7"}}, 1, 1, 7, 0},
      {{{u"padding-bottom-width", u"\"12%\" 40"}}, 2, 3, 0, 12},
      {{{u"padding-right-width", u"150%"}}, 2, 2, 0, 150},  // the costume does not range-check
      {{{u"padding-right-width", u"   "}}, 2, 2, 0, 0},
  };
  for (const Case& k : cases) {
    // The background is a temporary that lives until the end of this statement. That is long
    // enough, because ReadAll returns a record with its own copy of the text.
    auto r = ReadAll(Dressed(k.attributes).Get());
    EXPECT_EQ(k.pixels, Pixels(r, k.layer, k.side)) << k.layer << "/" << k.side;
    EXPECT_EQ(k.percent, Percent(r, k.layer, k.side)) << k.layer << "/" << k.side;
  }
  // Widths the costume does not name keep their values on a second costume.
  auto b = Dressed({{u"padding-width", u"6"}});
  // The second costume names just the left padding. The 6 on the other sides must survive, so
  // SetCostume may not reset the widths before it reads.
  ASSERT_EQ(S_OK, b->SetCostume(Costume({{u"padding-left-width", u"2"}}).Get(), nullptr));
  auto r = ReadAll(b.Get());
  EXPECT_EQ(2, Pixels(r, 2, 0));
  EXPECT_EQ(6, Pixels(r, 2, 1));
}

// Type and effect words are matched without regard to case. The effect attribute combines its
// words into bits, so "stretch TILE" sets both and "none tile" leaves the tile bit alone set.
TEST(BackgroundCostume, TypeWordsEffectsPipeCropAndImage) {
  struct Case {
    std::map<std::u16string, std::u16string> attributes;
    // Each check looks at the fields its own costume is about. A pipe scalar of -1 keeps the
    // default 40 while the setback takes its 9. A crop needs four numbers: a fifth is ignored, and
    // with three the crop stays empty.
    std::function<void(const Full&)> check;
  } cases[] = {
      {{{u"background-type", u"quadgradient"}}, [](auto& r) { EXPECT_EQ(BK_QuadGradient_e, r.eBackgroundType); }},
      {{{u"background-type", u"DOUBLEHORIZONTALGRADIENT"}},
       [](auto& r) { EXPECT_EQ(BK_DblHorizontalGradient_e, r.eBackgroundType); }},
      {{{u"border-type", u"Raised"}}, [](auto& r) { EXPECT_EQ(ET_Raised_e, r.eEdgeType); }},
      {{{u"background-bitmap-effect", u"stretch TILE"}},
       [](auto& r) { EXPECT_EQ(QZPB_EffectTile | QZPB_EffectStretch, r.dwBitmapEffect); }},
      {{{u"background-bitmap-effect", u"none tile"}}, [](auto& r) { EXPECT_EQ(QZPB_EffectTile, r.dwBitmapEffect); }},
      {{{u"pipe-xradius-scalar", u"-1"}, {u"pipe-xradius-setback", u"9"}},
       [](auto& r) { EXPECT_EQ((std::pair<LONG, LONG>{40, 9}), std::make_pair(r.lXRadiusScalar, r.lXRadiusSetback)); }},
      {{{u"background-bitmap-crop", u"1 2 30 40 99"}}, [](auto& r) { EXPECT_EQ((RECT{1, 2, 30, 40}), r.rcBitmapCrop); }},
      {{{u"background-bitmap-crop", u"1 2 30"}}, [](auto& r) { EXPECT_EQ((RECT{0, 0, 0, 0}), r.rcBitmapCrop); }},
      {{{u"background-bitmap-image", u"logo.png extra"}},
       [](auto& r) { EXPECT_EQ(u"logo.png", r.image); }},
  };
  for (const Case& k : cases) k.check(ReadAll(Dressed(k.attributes).Get()));

  // A word that is no type word keeps the type; a costume without the attribute sets none.
  auto b = Dressed({{u"background-type", u"solid"}, {u"border-type", u"beveled"}});
  // Both words are unknown, so the solid and beveled of the first costume must remain.
  ASSERT_EQ(S_OK, b->SetCostume(Costume({{u"background-type", u"checkered"}, {u"border-type", u"dotted"}}).Get(), nullptr));
  auto r = ReadAll(b.Get());
  EXPECT_EQ(BK_Solid_e, r.eBackgroundType);
  EXPECT_EQ(ET_Beveled_e, r.eEdgeType);
  // Unlike the widths, the two types do not survive a costume that leaves them out: they go back
  // to none.
  ASSERT_EQ(S_OK, b->SetCostume(Costume({}).Get(), nullptr));
  r = ReadAll(b.Get());
  EXPECT_EQ(BK_None_e, r.eBackgroundType);
  EXPECT_EQ(ET_None_e, r.eEdgeType);
}

// The prefix is put in front of the attribute name, so "cell-" with "margin-width" looks up
// "cell-margin-width". The costume holds prefixed and plain versions with different values, so the
// result shows which one was read.
TEST(BackgroundCostume, APrefixAppliesToEverythingButTheBitmapEffect) {
  auto b = Make<IQZPBackground>(CLSID_QZPBackground);
  auto c = Costume({{u"cell-background-color", u"9 9 9"},
                    {u"background-color", u"1 1 1"},
                    {u"cell-margin-width", u"3"},
                    {u"background-bitmap-effect", u"tile"},
                    {u"cell-background-bitmap-effect", u"stretch"}});
  // The parameter is a non-const string pointer, hence the cast on the literal.
  ASSERT_EQ(S_OK, b->SetCostume(c.Get(), const_cast<LPWSTR>(u"cell-")));
  auto r = ReadAll(b.Get());
  EXPECT_EQ(0xFF090909u, r.dwBkgndColor);
  // The right side stands for all four here: it has no value of its own and takes the prefixed
  // layer width.
  EXPECT_EQ(3, Pixels(r, 0, 2));
  // The effect is looked up under its plain name even with a prefix, so tile wins over the
  // prefixed stretch.
  EXPECT_EQ(QZPB_EffectTile, r.dwBitmapEffect);
  EXPECT_EQ(E_POINTER, b->SetCostume(nullptr, nullptr));
  EXPECT_EQ(u"pIQZCostume", TakeFailure().param);
}

// SetAttributes treats the record as input and output: it applies what it accepts, clears the mask
// bits of what it refuses and returns the failure at the end. A caller can read from the masks
// which values were not taken.
TEST(BackgroundAttributes, ARefusedPercentageClearsItsBitLogsAWarningAndFailsAfterTheRest) {
  qz::testing::ScopedFakeLogger logger;
  auto b = Make<IQZPBackground>(CLSID_QZPBackground);
  tagQZPBackgroundStruct in{};
  in.dwValidFields = QZPB_BkgndColor | QZPB_EdgeType;
  in.dwBkgndColor = 0x11223344;
  in.eEdgeType = ET_Solid_e;
  // Four width slots are set. The margin-top pixels (3) and the border-bottom percentage (100) are
  // acceptable; the margin-top percentage (150) and the padding-left percentage (-5) are not.
  in.dwValidSizeFields = QZPBSize_Offset(0, 1) | QZPBSize_Scalar(0, 1) | QZPBSize_Scalar(2, 0) | QZPBSize_Scalar(1, 3);
  in.dwMarginOffsetTop = 3;
  in.dwMarginScalarTop = 150;
  in.dwPaddingScalarLeft = static_cast<DWORD>(-5);  // negative: refused as a large unsigned number
  in.dwBorderScalarBottom = 100;
  EXPECT_EQ(E_INVALIDARG, b->SetAttributes(&in));
  const auto f = TakeFailure();
  EXPECT_EQ(u"psAttrib", f.param);
  // Pixels and percentage of the same side are judged separately: the margin-top pixel bit stays
  // although its percentage bit is cleared.
  EXPECT_EQ(QZPBSize_Offset(0, 1) | QZPBSize_Scalar(1, 3), in.dwValidSizeFields);
  // A refused width does not touch the mask of the other fields.
  EXPECT_EQ(QZPB_BkgndColor | QZPB_EdgeType, in.dwValidFields);
  auto r = ReadAll(b.Get());
  EXPECT_EQ(0x11223344u, r.dwBkgndColor);
  EXPECT_EQ(ET_Solid_e, r.eEdgeType);
  EXPECT_EQ(3, Pixels(r, 0, 1));
  // The refused percentages were not stored, so the new object still has its initial zeros there.
  EXPECT_EQ(0, Percent(r, 0, 1));
  EXPECT_EQ(0, Percent(r, 2, 0));
  // One hundred is accepted, so the upper limit belongs to the range. A costume is looser and
  // stores even 150 percent.
  EXPECT_EQ(100, Percent(r, 1, 3));

  const auto items = logger.Items();
  // One warning for each refused percentage, in layer order: margin before padding.
  ASSERT_EQ(2u, items.size());
  const char16_t* names[] = {u"MarginScalarTop", u"PaddingScalarLeft"};
  for (size_t i = 0; i < 2; ++i) {
    const auto w = qz::testing::ReadItem(items[i].As<IQZErrorInfo>());
    EXPECT_EQ(0x8000205Eu, w.code);
    // The warning itself carries S_OK. The failure of the call is reported apart from it, in the
    // error taken above.
    EXPECT_EQ(S_OK, w.hr);
    EXPECT_EQ(3, w.category);
    ASSERT_EQ(1u, w.contexts.size());
    EXPECT_EQ(u"", w.contexts[0].description);
    EXPECT_EQ(u"Background", w.Param(u"Property"));
    EXPECT_EQ(names[i], w.Param(u"Attribute"));
  }
}

// Follows the image name through both directions of the record. The name comes back exactly as the
// costume gave it, field reference and all, because nothing has resolved it yet.
TEST(BackgroundAttributes, ImageStringsRecordsAndNullStrings) {
  auto b = Dressed({{u"background-bitmap-image", u"%logo[2]%"}});
  QZPBackgroundStructHolder r;
  r.dwValidFields = QZPB_ImageFilename;
  r.bstrImageFilename = SysAllocString(u"caller's");  // freed by the call
  ASSERT_EQ(S_OK, b->GetAttributes(&r));
  EXPECT_EQ(u"%logo[2]%", qz::BstrView(r.bstrImageFilename));

  // The record starts zeroed, so its image bit is set while the string pointer is null. That
  // combination is refused and its bit cleared, and the setback of 17 in the same call is still
  // applied.
  tagQZPBackgroundStruct in{};
  in.dwValidFields = QZPB_ImageFilename | QZPB_XRadiusSetback;
  in.lXRadiusSetback = 17;
  EXPECT_EQ(E_INVALIDARG, b->SetAttributes(&in));
  TakeFailure();
  EXPECT_EQ(QZPB_XRadiusSetback, in.dwValidFields);
  EXPECT_EQ(17, ReadAll(b.Get()).lXRadiusSetback);

  in.dwValidFields = QZPB_ImageFilename;
  // An empty string is accepted where a null one is not, and it removes the image name.
  in.bstrImageFilename = SysAllocString(u"");
  EXPECT_EQ(S_OK, b->SetAttributes(&in));
  // SetAttributes leaves the string with the caller, who has to free it.
  qz::ClearBstr(&in.bstrImageFilename);
  EXPECT_EQ(u"", ReadAll(b.Get()).image);
  // Both start at 1, so the zero sum below shows that the call wrote them although there is no
  // bitmap to measure.
  LONG w = 1, h = 1;
  EXPECT_EQ(S_FALSE, b->GetBitmapSize(&w, &h));
  EXPECT_EQ(0, w + h);
  EXPECT_EQ(E_INVALIDARG, b->GetBitmapSize(nullptr, &h));
  EXPECT_EQ(u"pWidth", TakeFailure().param);
  // The two directions answer a null record differently: reading gives E_POINTER, writing
  // E_INVALIDARG.
  EXPECT_EQ(E_POINTER, b->GetAttributes(nullptr));
  EXPECT_EQ(E_INVALIDARG, b->SetAttributes(nullptr));
}

// ---- media path and field references -------------------------------------------------------------------------

// A recordset row double: the values of (column, row).
class Rows : public qz::ComClass<Rows, IQZTelePrompter> {
 public:
  // Keyed by column and row together. GetValue looks here first and then in the numbers, so a text
  // would hide a number under the same key.
  std::map<std::pair<std::u16string, LONG>, std::u16string> text;
  std::map<std::pair<std::u16string, LONG>, LONG> numbers;
  // Hands out a newly allocated string that the caller must free with the variant. When neither
  // map has the key the variant is left untouched, so a caller must look at the result first.
  HRESULT GetValue(LPCWSTR col, LONG row, VARIANT* v) override {
    if (auto it = text.find({col, row}); it != text.end()) {
      V_VT(v) = VT_BSTR;
      V_BSTR(v) = SysAllocStringLen(it->second.data(), static_cast<UINT>(it->second.size()));
      return S_OK;
    }
    if (auto it = numbers.find({col, row}); it != numbers.end()) {
      // A number keeps its own variant type, which lets a test offer the background a value that
      // is not a string.
      V_VT(v) = VT_I4;
      v->lVal = it->second;
      return S_OK;
    }
    return QZ_E_TELEPROMPTER_ROW_NOT_FOUND;
  }
  HRESULT Create() override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  // This and the methods below answer E_NOTIMPL, so a field reference can succeed here only
  // through GetValue.
  HRESULT GetLongValue(LPCWSTR, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetBSTRValue(LPCWSTR, LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRowCount(LONG*) override { return E_NOTIMPL; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
};

TEST(BackgroundContent, CreateReadsTheMediaPathAndRefusesANullScene) {
  auto b = Make<IQZPBackground>(CLSID_QZPBackground);
  EXPECT_EQ(E_INVALIDARG, b->Create(nullptr));
  EXPECT_EQ(u"pIQZParentScene", TakeFailure().param);
  // With a null path the scene still has its producer and property manager, and just the media
  // path setting is absent.
  proptest::SceneWithMedia none(nullptr);
  EXPECT_EQ(S_OK, b->Create(none.Scene()));  // no setting: the path stays as it was
}

// A reference is a column between percent signs with an optional row offset in brackets. The
// offset is added to the base row given to InitContent: from row 5, "%logo[2]%" reads row 7, while
// "%logo%" and "%logo[]%" read row 5. A plain name needs no data and succeeds even with a row
// limit of 0, where a reference fails.
TEST(BackgroundContent, FieldReferencesResolveAgainstTheRowPlusTheirOffset) {
  qz::ComPtr<Rows> rows;
  ASSERT_EQ(S_OK, Rows::CreateObject(&rows));
  rows->text[{u"logo", 7}] = u" \tchannel.png\t ";
  rows->text[{u"logo", 5}] = u"five.png";
  // The count column holds a number, so "%count%" finds its row but gets no string.
  rows->numbers[{u"count", 5}] = 3;
  struct Case {
    const char16_t* named;
    LONG maxRows;
    HRESULT hr;
    const char16_t* file;  // what the background then loads (the name as given stays what it was)
  } cases[] = {
      {u"%logo[2]%", 1, S_OK, u"channel.png"},
      {u"%logo%", 1, S_OK, u"five.png"},
      {u"%logo[]%", 1, S_OK, u"five.png"},
      {u"plain.png", 0, S_OK, u"plain.png"},
      {u"%logo[2]%", 0, E_FAIL, nullptr},
      {u"%logo", 1, E_FAIL, nullptr},
      {u"%%", 1, E_FAIL, nullptr},
      {u"%count%", 1, E_POINTER, nullptr},
      {u"%missing%", 1, QZ_E_TELEPROMPTER_ROW_NOT_FOUND, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(qz::ToUtf8(k.named));
    auto b = Dressed({{u"background-bitmap-image", k.named}});
    EXPECT_EQ(k.hr, b->InitContent(rows.Get(), 5, k.maxRows));
    // A malformed reference, or one with no rows to read, fails quietly: E_FAIL and no error item.
    // The other failures differ. A value that is no string gives E_POINTER with an item naming
    // varData, and a missing column passes on the data source's own result.
    if (k.hr == E_FAIL) {
      EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
    }
    if (k.hr == E_POINTER) {
      EXPECT_EQ(u"varData", TakeFailure().param);
    }
    // Drops what a failing case left on the thread; otherwise the check for no error info in a
    // later case could find it.
    qz::DiscardErrorInfo();
    // The resolved name is what a clone keeps too; the record always gives the name as given.
    EXPECT_EQ(k.named, ReadAll(b.Get()).image);
  }
  auto b = Make<IQZPBackground>(CLSID_QZPBackground);
  EXPECT_EQ(E_INVALIDARG, b->InitContent(nullptr, 0, 1));
  EXPECT_EQ(u"pIQZTPDataSource", TakeFailure().param);
  EXPECT_EQ(E_INVALIDARG, b->InitContent(rows.Get(), -1, 1));
  EXPECT_EQ(u"lBaseRow", TakeFailure().param);
}

// ---- geometry --------------------------------------------------------------------------------------------------

qz::ComPtr<IQZPBackground> WithLayers(LONG pxMargin, LONG pctMargin, LONG pxBorder, LONG pctBorder, LONG pxPadding,
                                      LONG pctPadding, const char16_t* borderType) {
  // Writes one width as costume text. A nonzero percentage wins over the pixels, and with both
  // zero the text is "0". The digits are appended one by one because std::to_string gives narrow
  // characters and the costume wants UTF-16.
  auto w = [](LONG px, LONG pct) {
    std::u16string t;
    for (char c : std::to_string(pct ? pct : px)) t += c;
    return pct ? t + u"%" : t;
  };
  return Dressed({{u"margin-width", w(pxMargin, pctMargin)},
                  {u"border-width", w(pxBorder, pctBorder)},
                  {u"padding-width", w(pxPadding, pctPadding)},
                  {u"border-type", borderType}});
}

// The After values go inward, from the outer rectangle to the one left inside the named layer. The
// Before values go outward, from the rectangle inside all layers to the one that holds the named
// layer. With margin 1, solid border 3 and padding 2, {6, 6, 34, 24} before the border is {1, 1,
// 39, 29}: padding and border are added back, the margin is not.
TEST(BackgroundGeometry, ConversionsRemoveAndAddTheLayers) {
  struct Case {
    qz::ComPtr<IQZPBackground> b;
    tagQZRectAdjustment adjust;
    RECT in, out;
  };
  // A percentage is measured on the rectangle outside its layer, so going outward has to divide: a
  // width of 160 inside two margins of 10 percent is 160 / 0.8 = 200. In the case with a 20 pixel
  // margin the border sees 160 by 60, so its 10 percent is 16 across and 6 down, which gives {36,
  // 26, 164, 74}.
  Case cases[] = {
      {WithLayers(10, 0, 0, 0, 0, 0, u"none"), RA_AfterMargin_e, {0, 0, 100, 50}, {10, 10, 90, 40}},
      {WithLayers(10, 0, 0, 0, 0, 0, u"none"), RA_BeforeMargin_e, {10, 10, 90, 40}, {0, 0, 100, 50}},
      {WithLayers(0, 10, 0, 0, 0, 0, u"none"), RA_AfterMargin_e, {0, 0, 200, 100}, {20, 10, 180, 90}},
      {WithLayers(0, 10, 0, 0, 0, 0, u"none"), RA_BeforeMargin_e, {20, 10, 180, 90}, {0, 0, 200, 100}},
      // The border counts only with a type; its percentages measure the rectangle inside the margin.
      {WithLayers(1, 0, 3, 0, 2, 0, u"none"), RA_AfterPadding_e, {0, 0, 40, 30}, {3, 3, 37, 27}},
      {WithLayers(1, 0, 3, 0, 2, 0, u"raised"), RA_AfterPadding_e, {0, 0, 40, 30}, {6, 6, 34, 24}},
      {WithLayers(1, 0, 3, 0, 2, 0, u"solid"), RA_AfterBorder_e, {0, 0, 40, 30}, {4, 4, 36, 26}},
      {WithLayers(1, 0, 3, 0, 2, 0, u"solid"), RA_BeforeBorder_e, {6, 6, 34, 24}, {1, 1, 39, 29}},
      {WithLayers(1, 0, 3, 0, 2, 0, u"solid"), RA_LastBefore_e, {6, 6, 34, 24}, {0, 0, 40, 30}},
      {WithLayers(1, 0, 3, 0, 2, 0, u"solid"), RA_LastAfter_e, {6, 6, 34, 24}, {6, 6, 34, 24}},
      {WithLayers(20, 0, 0, 10, 0, 0, u"solid"), RA_AfterBorder_e, {0, 0, 200, 100}, {36, 26, 164, 74}},
      {WithLayers(5, 0, 0, 0, 0, 0, u"none"), RA_AfterMargin_e, {0, 0, 10, 10}, {5, 5, 5, 5}},  // zero size is fine
  };
  for (Case& k : cases) {
    RECT out{};
    EXPECT_EQ(S_OK, k.b->CalcAvailableRect(k.adjust, &k.in, &out));
    EXPECT_EQ(k.out, out);
  }
  // The same layers through the rectangle types, and one length.
  auto b = WithLayers(1, 0, 3, 0, 2, 0, u"solid");
  // The two rectangles swap roles below: the result of the first conversion is the input of the
  // second, which overwrites this one.
  RECT in{0, 0, 40, 30}, out{};
  EXPECT_EQ(S_OK, b->ConvertBoundsRect(RT_Bounding_e, &in, RT_Padding_e, &out));
  EXPECT_EQ((RECT{6, 6, 34, 24}), out);
  EXPECT_EQ(S_OK, b->ConvertBoundsRect(RT_Padding_e, &out, RT_Margin_e, &in));
  EXPECT_EQ((RECT{1, 1, 39, 29}), in);
  LONG l = 0;
  // Margin and border on both sides: 40 - 2 * (1 + 3) = 32.
  EXPECT_EQ(S_OK, b->ConvertBoundsWidth(RT_Bounding_e, 40, RT_Border_e, &l));
  EXPECT_EQ(32, l);
  // Outward over all three layers: 18 + 2 * (1 + 3 + 2) = 30.
  EXPECT_EQ(S_OK, b->ConvertBoundsHeight(RT_Padding_e, 18, RT_Bounding_e, &l));
  EXPECT_EQ(30, l);
  auto pct = WithLayers(0, 10, 0, 0, 0, 0, u"none");
  EXPECT_EQ(S_OK, pct->ConvertBoundsWidth(RT_Margin_e, 160, RT_Bounding_e, &l));
  EXPECT_EQ(200, l);
}

// Going outward divides by the share that the two sides leave. With 50 and 50 percent that share
// is zero, with 50 and 60 it is negative, and both must fail in the same way.
TEST(BackgroundGeometry, OppositePercentagesLeavingNothingInsideFailEveryOutwardConversion) {
  for (const char16_t* right : {u"50%", u"60%"}) {
    auto b = Dressed({{u"padding-left-width", u"50%"}, {u"padding-right-width", right}});
    RECT in{10, 10, 50, 50}, out{};
    LONG l = 0;
    // The three entry points, by adjustment, by rectangle type and by length, have to report the
    // same failure.
    const std::function<HRESULT()> calls[] = {
        [&] { return b->CalcAvailableRect(RA_BeforePadding_e, &in, &out); },
        [&] { return b->ConvertBoundsRect(RT_Padding_e, &in, RT_Bounding_e, &out); },
        [&] { return b->ConvertBoundsWidth(RT_Padding_e, 40, RT_Margin_e, &l); },
    };
    for (const auto& call : calls) {
      EXPECT_EQ(static_cast<HRESULT>(0xC0000094), call());
      const auto f = TakeFailure();
      EXPECT_EQ(0xC0004094u, f.code);
    }
    // The output began as zeros, so equality means a failed conversion hands back the input
    // rectangle.
    EXPECT_EQ(in, out);
    // Inward, and along the other axis, the layer converts.
    EXPECT_EQ(S_OK, b->ConvertBoundsHeight(RT_Padding_e, 40, RT_Margin_e, &l));
  }
}

// The margins take 60 from a width of 50. The rectangle conversion refuses the result, since its
// left edge (0 + 30) would pass its right edge (50 - 30 = 20), and reports both edges. The length
// conversion just subtracts and returns -10.
TEST(BackgroundGeometry, NegativeSizesAreRefusedByRectanglesButNotByLengths) {
  auto b = Dressed({{u"margin-left-width", u"30"}, {u"margin-right-width", u"30"}});
  RECT in{0, 0, 50, 20}, out{};
  EXPECT_EQ(static_cast<HRESULT>(0xC0040201), b->CalcAvailableRect(RA_AfterMargin_e, &in, &out));
  const auto item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0002048u, item.code);
  EXPECT_EQ(u"30", item.Param(u"Left"));
  EXPECT_EQ(u"20", item.Param(u"Right"));
  // As with the failed percentages, the output receives the input rectangle.
  EXPECT_EQ(in, out);
  LONG l = 0;
  EXPECT_EQ(S_OK, b->ConvertBoundsWidth(RT_Bounding_e, 50, RT_Margin_e, &l));
  EXPECT_EQ(-10, l);
  EXPECT_EQ(E_POINTER, b->CalcAvailableRect(RA_AfterMargin_e, &in, nullptr));
  EXPECT_EQ(u"outRect", TakeFailure().param);
  EXPECT_EQ(E_POINTER, b->ConvertBoundsWidth(RT_Bounding_e, 50, RT_Margin_e, nullptr));
  EXPECT_EQ(u"lOut", TakeFailure().param);
}

// The costume names no border type, yet the border of 3 is reported and also taken off before the
// padding is measured. CalcAvailableRect differs: there a border without a type counts for
// nothing.
TEST(BackgroundGeometry, ExtentsReportTheBorderWhateverItsType) {
  auto b = Dressed({{u"margin-width", u"10%"}, {u"border-width", u"3"}, {u"padding-left-width", u"10%"}});
  RECT actor{0, 0, 200, 100};
  tagQZBkgndExtents left{}, top{}, bottom{};
  // A side that is not wanted may be null, as the right one is here. The actor rectangle may not
  // be, as the last check shows.
  EXPECT_EQ(S_OK, b->GetBackgroundExtents(&actor, &left, &top, nullptr, &bottom));
  EXPECT_EQ(20, left.lMargin);
  EXPECT_EQ(3, left.lBorder);
  EXPECT_EQ(15, left.lPadding);  // 10% of 200 - 40 - 6
  // Vertical percentages use the height: 10% of 100, against 10% of 200 for the left margin.
  EXPECT_EQ(10, top.lMargin);
  EXPECT_EQ(3, bottom.lBorder);
  EXPECT_EQ(0, bottom.lPadding);
  EXPECT_EQ(E_POINTER, b->GetBackgroundExtents(nullptr, &left, nullptr, nullptr, nullptr));
}

TEST(BackgroundClone, ACloneCarriesEverySettingAndDescribesTheClass) {
  auto b = Dressed({{u"background-color", u"1 2 3"},
                    {u"border-type", u"beveled"},
                    {u"margin-top-width", u"4%"},
                    {u"padding-width", u"2"},
                    {u"background-bitmap-image", u"logo.png"},
                    {u"background-bitmap-crop", u"1 1 5 5"},
                    {u"background-bitmap-effect", u"tile"}});
  qz::ComPtr<IQZPBackground> clone;
  ASSERT_EQ(S_OK, b.As<IQZCloneableObject>()->Clone(IID_IQZPBackground, clone.ReleaseAndGetVoidAddress()));
  ASSERT_TRUE(clone);
  EXPECT_NE(b.Get(), clone.Get());
  auto x = ReadAll(b.Get());
  auto y = ReadAll(clone.Get());
  // The settings are compared as raw bytes in two runs, one on each side of the image name, which
  // is compared as text. The masks at the start of the record are not part of the comparison.
  EXPECT_EQ(0, std::memcmp(&x.dwBkgndColor, &y.dwBkgndColor, offsetof(tagQZPBackgroundStruct, bstrImageFilename) -
                                                                 offsetof(tagQZPBackgroundStruct, dwBkgndColor)));
  EXPECT_EQ(x.image, y.image);
  EXPECT_EQ(0, std::memcmp(&x.lXRadiusScalar, &y.lXRadiusScalar,
                           sizeof(tagQZPBackgroundStruct) - offsetof(tagQZPBackgroundStruct, lXRadiusScalar)));
  EXPECT_EQ(E_POINTER, b.As<IQZCloneableObject>()->Clone(IID_IQZPBackground, nullptr));

  auto reg = b.As<IQZStoryBoardRegister>();
  qz::ComPtr<IQZEnumAttributes> e;
  ASSERT_EQ(S_OK, reg->EnumAttributes(e.ReleaseAndGetAddressOf()));
  const auto list = proptest::ReadAttributes(e.Get());
  // The checks below go by position, so adding or moving an attribute shifts them. Fifteen widths
  // come first (three layers, each with a common value and four sides), then ten colours from
  // index 15 to 24, then the image name at 25.
  ASSERT_EQ(32u, list.size());
  EXPECT_EQ(u"margin-width", list[0].name);
  EXPECT_EQ((std::vector<std::u16string>{u"-1", u"1000", u"0", u"100"}), list[1].values);
  EXPECT_EQ(u"background-color", list[15].name);
  EXPECT_EQ(u"border-bottom-color", list[24].name);
  EXPECT_EQ(AT_FileName_e, list[25].type);
  // A file name is free text, so it offers no list of values.
  EXPECT_TRUE(list[25].values.empty());
  EXPECT_EQ(u"pipe-xradius-setback", list[31].name);
  EXPECT_EQ((std::vector<std::u16string>{u"none", u"beveled", u"solid"}), list[29].values);
  auto support = b.As<ISupportErrorInfo>();
  for (const IID& iid : {IID_IQZPBackground, IID_IQZStoryBoardRegister, IID_IQZCloneableObject})
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(iid));
  // An interface the background does not vouch for gives S_FALSE, which still passes a SUCCEEDED
  // test, so callers must compare with S_OK.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZPColor));
}

}  // namespace
