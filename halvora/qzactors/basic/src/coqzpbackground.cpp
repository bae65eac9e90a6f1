// The background property object; see coqzpbackground.h.
#include "coqzpbackground.h"

#include "base/asciicase.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzexceptions.h"
#include "halvora/qzmessagecodes.h"
#include "actorframework/qzbitmapcreate.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzmediapath.h"
#include "actorframework/qzobjectinfo.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// The layers are numbered from the outside in. These values index m_lScalar, m_lOffset and the
// name tables, and GetBackgroundExtents peels the layers off in this numeric order, so renumbering
// them would change the geometry.
constexpr int kMargin = 0, kBorder = 1, kPadding = 2;
// The numbering carries meaning beyond indexing: (side + 2) % 4 gives the opposite side, and an
// odd side (top or bottom) is measured on the height, an even one on the width. The attribute
// record is walked in the same order.
constexpr int kLeft = 0, kTop = 1, kRight = 2, kBottom = 3;
constexpr const char16_t* kLayerNames[3] = {u"margin", u"border", u"padding"};
constexpr const char16_t* kSideNames[4] = {u"left", u"top", u"right", u"bottom"};
// Indexed [layer][side]; SetAttributes logs these names for a scalar it refuses.
constexpr const char16_t* kScalarFieldNames[3][4] = {
    {u"MarginScalarLeft", u"MarginScalarTop", u"MarginScalarRight", u"MarginScalarBottom"},
    {u"BorderScalarLeft", u"BorderScalarTop", u"BorderScalarRight", u"BorderScalarBottom"},
    {u"PaddingScalarLeft", u"PaddingScalarTop", u"PaddingScalarRight", u"PaddingScalarBottom"},
};
// A word's position is cast straight to tagQZBackgroundType by LoadBackgroundType, so the order
// must stay that of the enumeration. "pipe" matches at index 5 and becomes the type with value 5.
constexpr const char16_t* kBackgroundWords[] = {u"None",         u"Solid",
                                                u"VerticalGradient", u"HorizontalGradient",
                                                u"QuadGradient", u"Pipe",
                                                u"DoubleVerticalGradient", u"DoubleHorizontalGradient"};
// As with the background words, the index is the tagQZBEdgeType value that LoadBorderType stores,
// so a new word has to go at the position of its enumerator.
constexpr const char16_t* kEdgeWords[] = {u"None", u"Solid", u"Beveled", u"Raised"};
// An integer division by zero, as the structured-exception handler reports it.
constexpr DWORD kIntegerDivideByZero = 0xC0000094;

// The attribute's first token, or false when it is missing or holds none.
bool FirstToken(IQZCostume* costume, const std::u16string& name, std::u16string* token) {
  // count goes in as the room in the array and comes back as the number of tokens read. On false
  // the caller's token is left unchanged.
  qz::Bstr tokens[1];
  LONG count = 1;
  if (FAILED(GetCostumeTokens(costume, name.c_str(), tokens, &count)) || count < 1) return false;
  *token = tokens[0].ToU16();
  return true;
}

// Keeps the low 32 bits, so an oversized result wraps instead of saturating: 0x100000005 becomes
// 5. The geometry multiplies in 64 bits and narrows here once, at the end.
LONG To32(int64_t v) { return static_cast<LONG>(static_cast<uint32_t>(v)); }

// Zero width or height passes; a rectangle counts as negative as soon as one of its two dimensions
// is below zero.
bool IsNegative(const RECT& r) { return r.right - r.left < 0 || r.bottom - r.top < 0; }

}  // namespace

// ---- creation and costume ----------------------------------------------------------------------------------------

HRESULT CoQZPBackground::Create(IQZScene* pIQZParentScene) {
  // The media path is a property of the producer, which is reached from the scene by way of its
  // act. Each step raises its own error, so a failure tells which link of the chain broke.
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZParentScene != nullptr, u"pIQZParentScene");
    qz::ComPtr<IQZAct> act;
    qz::ChainIfFailed(pIQZParentScene->GetParentAct(QZ_IID_PPV_ARGS(&act)), pIQZParentScene,
                      ctx, u"Getting act from parent scene.");
    qz::ComPtr<IQZProducer> producer;
    qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer)), act, ctx,
                      u"Getting producer from act.");
    qz::ComPtr<IQZPropertyManager> properties;
    qz::ChainIfFailed(producer->GetPropertyManager(properties.ReleaseAndGetAddressOf()), producer, ctx,
                      u"Get PropertyManager from producer");
    // A call that succeeds but hands back no manager would pass the check above, so the pointer is
    // tested separately before it is used.
    if (!properties) qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Get PropertyManager from producer").Throw();
    qz::Bstr value;
    HRESULT hr = properties->GetStringValue(u"umi_locpath", value.GetAddress());
    qz::ChainIfFailed(hr, properties, ctx, u"Getting media path.");
    // Another success code than S_OK, or a null string, leaves the media path as it was and does
    // not fail the creation.
    if (hr == S_OK && !value.IsNull()) {
      m_wsMediaPath = value.ToU16();
      // The stored path ends in one separator, "D:\media" becoming "D:\media\", while an empty
      // path stays empty. LoadBitmap hands it to QZMediaPath in this form.
      if (!m_wsMediaPath.empty() && m_wsMediaPath.back() != u'\\') m_wsMediaPath += u'\\';
    }
  });
}

// Reads the costume into the members without touching a file. The colours are the one group whose
// failure ends the call; the results of the four loaders after it are ignored, and the error info
// they may leave is dropped.
HRESULT CoQZPBackground::SetCostume(IQZCostume* pCostume, LPWSTR lpwsPrefix) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pCostume, u"pIQZCostume");
    qz::ChainIfFailed(LoadColors(pCostume, lpwsPrefix), ctx, u"LoadColors from SetCostume");
    // Each loader leaves its members as far as it got; the costume goes on regardless.
    LoadAdjustmentInfo(pCostume, lpwsPrefix);
    LoadBackgroundType(pCostume, lpwsPrefix);
    LoadBorderType(pCostume, lpwsPrefix);
    LoadPipeAttributes(pCostume, lpwsPrefix);
    qz::DiscardErrorInfo();

    // An empty crop means the whole picture: DrawBitmap sets a source rectangle only when both the
    // crop's width and its height are positive.
    const RECT empty{};
    GetCostumeRect(pCostume, CostumeAttributeName(lpwsPrefix, u"background-bitmap-crop").c_str(), &m_rcBitmapCrop,
                   &empty);

    // Cleared first because the words below are ORed in; otherwise a flag from an earlier costume
    // would survive. "none" matches neither word and so leaves 0. With both words present both
    // bits are set, and DrawBitmap then prefers stretch.
    m_dwBitmapEffect = 0;
    qz::Bstr words[2];
    LONG count = 2;
    if (SUCCEEDED(GetCostumeTokens(pCostume, u"background-bitmap-effect", words, &count))) {
      for (LONG i = 0; i < count; ++i) {
        if (qz::EqualsIgnoringAsciiCase(words[i].View(), u"tile")) m_dwBitmapEffect |= QZPB_EffectTile;
        if (qz::EqualsIgnoringAsciiCase(words[i].View(), u"stretch")) m_dwBitmapEffect |= QZPB_EffectStretch;
      }
    }

    std::u16string image;
    // A costume that names no image keeps the current one, both its name and its loaded bitmap.
    if (FirstToken(pCostume, CostumeAttributeName(lpwsPrefix, u"background-bitmap-image"), &image)) {
      m_wsImageSpec = image;
      // Until InitContent resolves a "%field%" name, the file name is the same text as the
      // specification.
      m_wsImageFile = image;
      // Dropping the bitmap makes the next DrawBitmap load the newly named file; without this the
      // old picture would go on being drawn.
      m_pBitmap = nullptr;
    }
  });
}

// Loads the background and border colours, each first as a whole and then per side. Members are
// written as they are read, so a failure part of the way leaves the earlier ones already changed.
HRESULT CoQZPBackground::LoadColors(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix) {
  CQZMethodContext ctx(kClassInfo.clsid, u"LoadColors");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    // One colour object serves as scratch space for all ten colours: it is seeded with a default,
    // given the costume's attributes under a prefix, and read back.
    qz::ComPtr<IQZPColor> colour;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZPColor, &colour, u"CoCreate QZPColor failed");
    struct Group {
      const char16_t* word;
      DWORD* whole;
      DWORD* sides;
      const char16_t* texts[6];
    };
    const Group groups[2] = {
        {u"background-", &m_dwBkgndColor, m_dwBkgndSideColor,
         {u"SetRGBA Background", u"SetCostume Background", u"GetRGBA Background", u"SetRGBA Background Side",
          u"SetRGBA SetCostume Side", u"GetRGBA Background Side"}},
        {u"border-", &m_dwBorderColor, m_dwBorderSideColor,
         {u"SetRGBA Border", u"SetCostume Border", u"GetRGBA Border", u"SetRGBA Border Side",
          u"SetRGBA SetCostume Side", u"GetRGBA Border Side"}},
    };
    for (const Group& g : groups) {
      std::u16string prefix = CostumeAttributeName(lpwsPrefix, g.word);
      // The object still holds the last colour read, so it must be seeded anew for each group;
      // otherwise the border would start from the background's bottom colour. The seed has 255 in
      // its top byte and 0 in the others, in line with the default "0 0 0 255" that EnumAttributes
      // publishes.
      qz::ChainIfFailed(colour->SetRGBA32(0xFF000000), colour, ctx, g.texts[0]);
      qz::ChainIfFailed(colour->SetCostume(pIQZCostume, prefix.data()), colour, ctx, g.texts[1]);
      qz::ChainIfFailed(colour->GetRGBA32(g.whole), colour, ctx, g.texts[2]);
      for (int side = 0; side < 4; ++side) {
        std::u16string sidePrefix = prefix + kSideNames[side] + u"-";
        // Each side starts from the group's whole colour, which must therefore have been read into
        // g.whole before this loop. A side's own attributes, such as those under "border-left-",
        // are then applied on top.
        qz::ChainIfFailed(colour->SetRGBA32(*g.whole), colour, ctx, g.texts[3]);
        qz::ChainIfFailed(colour->SetCostume(pIQZCostume, sidePrefix.data()), colour, ctx, g.texts[4]);
        qz::ChainIfFailed(colour->GetRGBA32(&g.sides[side]), colour, ctx, g.texts[5]);
      }
    }
  });
}

// Fills the width tables of the three layers. A percentage goes to m_lScalar and a pixel count to
// m_lOffset, and CalcLayerWidth adds the two. Entries the costume does not mention keep their
// values.
HRESULT CoQZPBackground::LoadAdjustmentInfo(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix) {
  CQZMethodContext ctx(kClassInfo.clsid, u"LoadAdjustmentInfo");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    // One attribute: a number of pixels, or with "%" a percentage (the number before the first "%").
    auto read = [&](const std::u16string& name, LONG* value, bool* percent) {
      std::u16string token;
      if (!FirstToken(pIQZCostume, name, &token)) return false;
      // Without a "%" cut is npos, and substr(0, npos) yields the whole token. "12%" therefore
      // gives 12 with percent set, and "12" gives 12 pixels.
      const size_t cut = token.find(u'%');
      *percent = cut != std::u16string::npos;
      *value = CostumeNumber(std::u16string_view(token).substr(0, cut));
      return true;
    };
    for (int layer = 0; layer < 3; ++layer) {
      LONG value = 0;
      bool percent = false;
      const std::u16string base = CostumeAttributeName(lpwsPrefix, kLayerNames[layer]);
      // The attribute for the whole layer comes first so that the side attributes below can
      // override it. They replace only the table of their own unit: "margin-width" of 10% followed
      // by "margin-left-width" of 3 leaves the left margin at 10% plus 3 pixels.
      if (read(base + u"-width", &value, &percent)) {
        for (int side = 0; side < 4; ++side) (percent ? m_lScalar : m_lOffset)[layer][side] = value;
      }
      for (int side = 0; side < 4; ++side) {
        // A value of -1 on a side means "not given" and leaves what the layer's attribute set.
        // EnumAttributes publishes -1 as a valid value for the sides for this reason.
        if (read(base + u"-" + kSideNames[side] + u"-width", &value, &percent) && value != -1)
          (percent ? m_lScalar : m_lOffset)[layer][side] = value;
      }
    }
  });
}

// A missing attribute resets the type to none, whereas a word that is not in the table leaves the
// previous type in place and still succeeds.
HRESULT CoQZPBackground::LoadBackgroundType(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix) {
  CQZMethodContext ctx(kClassInfo.clsid, u"LoadBackgroundType");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    std::u16string word;
    if (!FirstToken(pIQZCostume, CostumeAttributeName(lpwsPrefix, u"background-type"), &word)) {
      m_eBackgroundType = BK_None_e;
      return;
    }
    for (int i = 0; i < static_cast<int>(std::size(kBackgroundWords)); ++i) {
      if (qz::EqualsIgnoringAsciiCase(word, kBackgroundWords[i])) {
        m_eBackgroundType = static_cast<tagQZBackgroundType>(i);
        return;
      }
    }
  });
}

// Follows the rules of LoadBackgroundType: a missing attribute means no edge, an unknown word
// changes nothing.
HRESULT CoQZPBackground::LoadBorderType(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix) {
  CQZMethodContext ctx(kClassInfo.clsid, u"LoadBorderType");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    std::u16string word;
    if (!FirstToken(pIQZCostume, CostumeAttributeName(lpwsPrefix, u"border-type"), &word)) {
      m_eEdgeType = ET_None_e;
      return;
    }
    for (int i = 0; i < static_cast<int>(std::size(kEdgeWords)); ++i) {
      if (qz::EqualsIgnoringAsciiCase(word, kEdgeWords[i])) {
        m_eEdgeType = static_cast<tagQZBEdgeType>(i);
        return;
      }
    }
  });
}

HRESULT CoQZPBackground::LoadPipeAttributes(IQZCostume* pIQZCostume, LPCWSTR lpwsPrefix) {
  CQZMethodContext ctx(kClassInfo.clsid, u"LoadPipeAttributes");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    std::u16string token;
    // Both pipe values go back to their defaults on each load, so nothing is carried over from an
    // earlier costume; a missing attribute or -1 keeps the default. The same 40 and 5 are
    // published by EnumAttributes and have to change together with these.
    m_lXRadiusScalar = 40;
    if (FirstToken(pIQZCostume, CostumeAttributeName(lpwsPrefix, u"pipe-xradius-scalar"), &token) &&
        CostumeNumber(token) != -1)
      m_lXRadiusScalar = CostumeNumber(token);
    m_lXRadiusSetback = 5;
    if (FirstToken(pIQZCostume, CostumeAttributeName(lpwsPrefix, u"pipe-xradius-setback"), &token) &&
        CostumeNumber(token) != -1)
      m_lXRadiusSetback = CostumeNumber(token);
  });
}

// ---- content and picture -----------------------------------------------------------------------------------------

HRESULT CoQZPBackground::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) {
  // Turns the image specification into a file name for one data row. A plain name is taken as it
  // stands; "%field%" or "%field[n]%" is read from the data source. Only m_wsImageFile is written,
  // so GetAttributes and InitClone still see the specification with its field.
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
    qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
    const std::u16string& named = m_wsImageSpec;
    if (named.empty()) return S_OK;
    if (named[0] != u'%') {
      m_wsImageFile = named;
      return S_OK;
    }
    const size_t close = named.find(u'%', 1);
    // An opening "%" without a closing one fails the call and leaves the file name unchanged.
    if (close == std::u16string::npos) return E_FAIL;
    size_t end = close;
    LONG offset = 0;
    // A bracket counts only before the closing "%". For "%photo[2]%" close is 9, open is 6 and
    // shut is 8, so the field is "photo" and the offset 2; with lBaseRow 3 the value is read from
    // row 5.
    const size_t open = named.find(u'[', 1);
    if (open != std::u16string::npos && open < close) {
      end = open;
      // Without a "]" the offset stays 0, while the field name still ends at the "[".
      const size_t shut = named.find(u']', open);
      if (shut != std::u16string::npos) offset = CostumeNumber(std::u16string_view(named).substr(open + 1, shut - open - 1));
    }
    const std::u16string field = named.substr(1, end - 1);
    // "%%" and "%[2]%" both give an empty field name and fail here, before the data source is
    // asked.
    if (lMaxRows == 0 || field.empty()) return E_FAIL;
    qz::Variant value;
    qz::ChainIfFailed(pIQZTPDataSource->GetValue(field.c_str(), static_cast<LONG>(int64_t{lBaseRow} + offset), &value),
                      pIQZTPDataSource, ctx, u"Get filename from database");
    // Only a string is accepted as a file name. A number or a database null raises an error rather
    // than being converted.
    if (V_VT(&value) != VT_BSTR) {
      qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Checking Pointer").Param(u"PARAM", u"varData").Throw();
    }
    std::u16string_view text = qz::BstrView(V_BSTR(&value));
    // Spaces and tabs around the value are cut off. A value made up of nothing else becomes an
    // empty name, which LoadBitmap treats as "no picture" rather than as an error.
    const size_t first = text.find_first_not_of(u" \t");
    const size_t last = text.find_last_not_of(u" \t");
    m_wsImageFile = first == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(first, last - first + 1));
    return S_OK;
  });
}

// Loads m_wsImageFile into m_pBitmap. DrawBitmap calls it when there is no bitmap yet, and
// SetAttributes calls it as soon as a name is set.
HRESULT CoQZPBackground::LoadBitmap() {
  CQZMethodContext ctx(kClassInfo.clsid, u"LoadBitmap");
  return qz::FunctionFrame(ctx, [&] {
    // The old bitmap goes first, so a failed load leaves none behind instead of a picture that no
    // longer belongs to the name.
    m_pBitmap = nullptr;
    // An empty name succeeds with no bitmap, so callers have to test m_pBitmap and not just the
    // result.
    if (m_wsImageFile.empty()) return;
    // The file is looked for only under the media directory: a name that leaves it, or a directory outside the
    // drive roots, loads nothing.
    bool loaded = false;
    std::string path;
    if (SUCCEEDED(QZMediaPath(m_wsMediaPath, m_wsImageFile, &path))) {
      // A named, writable string is needed because the call takes a non-const pointer, and the
      // text has to live until the call returns.
      std::u16string wide = qz::ToUtf16(path);
      MULTI_QI result{&IID_IQZGraphic, nullptr, S_OK};
      HRESULT hr = QZCoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_SERVER, 0, wide.data(), 1, &result);
      // The call's own result and the one for the requested interface are separate, so both must
      // succeed, and a pointer must be present, before the bitmap is taken.
      if (SUCCEEDED(hr) && SUCCEEDED(result.hr) && result.pItf) {
        // Adopt takes over the reference the call returned, so no Release is due here. The branch
        // below releases a pointer that was returned but not accepted.
        m_pBitmap = qz::ComPtr<IQZGraphic>::Adopt(static_cast<IQZGraphic*>(result.pItf));
        loaded = true;
      } else if (result.pItf) {
        result.pItf->Release();
      }
    }
    if (!loaded) {
      // Whatever the attempt left as error info is dropped, so that the caller gets one error,
      // which names the file. A path refused by QZMediaPath ends here too.
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgLoadFromFile, E_FAIL, u"All Loads Failed").Param(u"FILENAME", m_wsImageFile).Throw();
    }
  });
}

HRESULT CoQZPBackground::GetBitmapSize(LONG* pWidth, LONG* pHeight) {
  return Method(u"GetBitmapSize", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pWidth != nullptr, u"pWidth");
    qz::CheckParameter(ctx, pHeight != nullptr, u"pHeight");
    *pWidth = 0;
    *pHeight = 0;
    // Does not load the picture. Between SetCostume with a new image name and the first draw this
    // returns S_FALSE and a size of 0 by 0, although an image is named.
    if (!m_pBitmap) return S_FALSE;
    qz::ChainIfFailed(m_pBitmap->GetSize(pWidth, pHeight), m_pBitmap, ctx, u"Get Bitmap Size");
    return S_OK;
  });
}

// ---- attributes ----------------------------------------------------------------------------------------------------

HRESULT CoQZPBackground::GetAttributes(tagQZPBackgroundStruct* psAttrib) {
  // Writes just the fields whose bits the caller set in the two masks and leaves the rest of the
  // record as it was.
  return Method(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    const DWORD valid = psAttrib->dwValidFields;
    const DWORD size = psAttrib->dwValidSizeFields;
    if (valid & QZPB_BkgndColor) psAttrib->dwBkgndColor = m_dwBkgndColor;
    if (valid & QZPB_BkgndSideColorLeft) psAttrib->dwBkgndSideColorLeft = m_dwBkgndSideColor[kLeft];
    if (valid & QZPB_BkgndSideColorTop) psAttrib->dwBkgndSideColorTop = m_dwBkgndSideColor[kTop];
    if (valid & QZPB_BkgndSideColorRight) psAttrib->dwBkgndSideColorRight = m_dwBkgndSideColor[kRight];
    if (valid & QZPB_BkgndSideColorBottom) psAttrib->dwBkgndSideColorBottom = m_dwBkgndSideColor[kBottom];
    if (valid & QZPB_BorderColor) psAttrib->dwBorderColor = m_dwBorderColor;
    if (valid & QZPB_BorderSideColorLeft) psAttrib->dwBorderSideColorLeft = m_dwBorderSideColor[kLeft];
    if (valid & QZPB_BorderSideColorTop) psAttrib->dwBorderSideColorTop = m_dwBorderSideColor[kTop];
    if (valid & QZPB_BorderSideColorRight) psAttrib->dwBorderSideColorRight = m_dwBorderSideColor[kRight];
    if (valid & QZPB_BorderSideColorBottom) psAttrib->dwBorderSideColorBottom = m_dwBorderSideColor[kBottom];
    if (valid & QZPB_BackgroundType) psAttrib->eBackgroundType = m_eBackgroundType;
    if (valid & QZPB_EdgeType) psAttrib->eEdgeType = m_eEdgeType;
    if (valid & QZPB_BitmapCrop) psAttrib->rcBitmapCrop = m_rcBitmapCrop;
    if (valid & QZPB_BitmapEffect) psAttrib->dwBitmapEffect = m_dwBitmapEffect;
    if (valid & QZPB_XRadiusScalar) psAttrib->lXRadiusScalar = m_lXRadiusScalar;
    if (valid & QZPB_XRadiusSetback) psAttrib->lXRadiusSetback = m_lXRadiusSetback;
    // The record is walked as two runs of twelve DWORDs, which relies on its fields lying in the
    // order margin, border, padding and, within each, left, top, right, bottom. The right border,
    // for example, is entry 4 * 1 + 2 = 6. A reordered field in the record would silently mix up
    // the sides.
    DWORD* offsets = &psAttrib->dwMarginOffsetLeft;
    DWORD* scalars = &psAttrib->dwMarginScalarLeft;
    for (int layer = 0; layer < 3; ++layer) {
      for (int side = 0; side < 4; ++side) {
        // A negative offset leaves as its bit pattern, -1 as 0xFFFFFFFF, and SetAttributes casts
        // it back to the same number.
        if (size & QZPBSize_Offset(layer, side)) offsets[4 * layer + side] = static_cast<DWORD>(m_lOffset[layer][side]);
        if (size & QZPBSize_Scalar(layer, side)) scalars[4 * layer + side] = static_cast<DWORD>(m_lScalar[layer][side]);
      }
    }
    if (valid & QZPB_ImageFilename) {
      // Hands out the specification, such as "%photo%", and not the file name that InitContent
      // made of it.
      qz::ReplaceBstr(&psAttrib->bstrImageFilename, qz::Bstr(m_wsImageSpec.data(), static_cast<UINT>(m_wsImageSpec.size())));
      if (!psAttrib->bstrImageFilename) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
    }
  });
}

// Stores the fields one by one as it checks them. A refused field has its bit cleared in the
// caller's record and fails the call at the end, by which time the valid fields are stored.
HRESULT CoQZPBackground::SetAttributes(tagQZPBackgroundStruct* psAttrib) {
  return Method(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    bool refused = false;
    // The masks are copied first because refusals clear bits in the record; the tests below go on
    // seeing what the caller asked for.
    const DWORD valid = psAttrib->dwValidFields;
    const DWORD size = psAttrib->dwValidSizeFields;
    if (valid & QZPB_BkgndColor) m_dwBkgndColor = psAttrib->dwBkgndColor;
    if (valid & QZPB_BkgndSideColorLeft) m_dwBkgndSideColor[kLeft] = psAttrib->dwBkgndSideColorLeft;
    if (valid & QZPB_BkgndSideColorTop) m_dwBkgndSideColor[kTop] = psAttrib->dwBkgndSideColorTop;
    if (valid & QZPB_BkgndSideColorRight) m_dwBkgndSideColor[kRight] = psAttrib->dwBkgndSideColorRight;
    if (valid & QZPB_BkgndSideColorBottom) m_dwBkgndSideColor[kBottom] = psAttrib->dwBkgndSideColorBottom;
    if (valid & QZPB_BorderColor) m_dwBorderColor = psAttrib->dwBorderColor;
    if (valid & QZPB_BorderSideColorLeft) m_dwBorderSideColor[kLeft] = psAttrib->dwBorderSideColorLeft;
    if (valid & QZPB_BorderSideColorTop) m_dwBorderSideColor[kTop] = psAttrib->dwBorderSideColorTop;
    if (valid & QZPB_BorderSideColorRight) m_dwBorderSideColor[kRight] = psAttrib->dwBorderSideColorRight;
    if (valid & QZPB_BorderSideColorBottom) m_dwBorderSideColor[kBottom] = psAttrib->dwBorderSideColorBottom;
    if (valid & QZPB_BackgroundType) m_eBackgroundType = psAttrib->eBackgroundType;
    if (valid & QZPB_EdgeType) m_eEdgeType = psAttrib->eEdgeType;
    if (valid & QZPB_BitmapEffect) m_dwBitmapEffect = psAttrib->dwBitmapEffect;
    if (valid & QZPB_BitmapCrop) m_rcBitmapCrop = psAttrib->rcBitmapCrop;
    if (valid & QZPB_ImageFilename) {
      // A null string is refused, while an empty one is valid and takes the picture away.
      if (!psAttrib->bstrImageFilename) {
        psAttrib->dwValidFields &= ~QZPB_ImageFilename;
        refused = true;
      } else {
        m_wsImageSpec = std::u16string(qz::BstrView(psAttrib->bstrImageFilename));
        m_wsImageFile = m_wsImageSpec;
        if (m_wsImageFile.empty()) {
          m_pBitmap = nullptr;
        } else {
          // Unlike SetCostume, this loads the file at once, so a bad name shows up in this call.
          // The error leaves the method right here: the fields above are stored by then, those
          // below are not.
          qz::ChainIfFailed(LoadBitmap(), ctx, u"LoadBitmap");
        }
      }
    }
    if (valid & QZPB_XRadiusScalar) m_lXRadiusScalar = psAttrib->lXRadiusScalar;
    if (valid & QZPB_XRadiusSetback) m_lXRadiusSetback = psAttrib->lXRadiusSetback;
    const DWORD* offsets = &psAttrib->dwMarginOffsetLeft;
    const DWORD* scalars = &psAttrib->dwMarginScalarLeft;
    for (int layer = 0; layer < 3; ++layer)
      for (int side = 0; side < 4; ++side)
        if (size & QZPBSize_Offset(layer, side)) m_lOffset[layer][side] = static_cast<LONG>(offsets[4 * layer + side]);
    for (int layer = 0; layer < 3; ++layer) {
      for (int side = 0; side < 4; ++side) {
        const DWORD bit = QZPBSize_Scalar(layer, side);
        if (!(size & bit)) continue;
        const DWORD value = scalars[4 * layer + side];
        // The comparison is unsigned, so it catches negative values as well: -1 arrives as
        // 0xFFFFFFFF. Each side is checked alone; 60 on the left and 40 on the right both pass,
        // though together they leave nothing for the inside, which CalcLayerWidthBefore refuses.
        if (value <= 100) {
          m_lScalar[layer][side] = static_cast<LONG>(value);
          continue;
        }
        psAttrib->dwValidSizeFields &= ~bit;
        refused = true;
        // Logged rather than thrown, so the loop goes on and each refused scalar gets its own
        // entry with its field name.
        qz::ErrorItem(ctx, qz::halvora::kMsgAttributeRefused, S_OK, u"", qz::kCategoryStatus)
            .Param(u"Property", u"Background")
            .Param(u"Attribute", kScalarFieldNames[layer][side])
            .Log();
      }
    }
    // The failure is raised last, once the fields have been handled and the refused bits cleared.
    qz::CheckParameter(ctx, !refused, u"psAttrib");
  });
}

HRESULT CoQZPBackground::InitClone(CoQZPBackground* pOriginal) {
  CQZMethodContext ctx(kClassInfo.clsid, u"InitClone");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    const CoQZPBackground& o = *pOriginal;
    m_dwBkgndColor = o.m_dwBkgndColor;
    std::copy(std::begin(o.m_dwBkgndSideColor), std::end(o.m_dwBkgndSideColor), m_dwBkgndSideColor);
    m_dwBorderColor = o.m_dwBorderColor;
    std::copy(std::begin(o.m_dwBorderSideColor), std::end(o.m_dwBorderSideColor), m_dwBorderSideColor);
    // Each table is one contiguous block of 3 * 4 values, hence the 12; another layer or side
    // would change this number.
    std::copy(&o.m_lScalar[0][0], &o.m_lScalar[0][0] + 12, &m_lScalar[0][0]);
    std::copy(&o.m_lOffset[0][0], &o.m_lOffset[0][0] + 12, &m_lOffset[0][0]);
    m_lXRadiusScalar = o.m_lXRadiusScalar;
    m_lXRadiusSetback = o.m_lXRadiusSetback;
    m_eBackgroundType = o.m_eBackgroundType;
    m_eEdgeType = o.m_eEdgeType;
    // The names are copied but not the loaded bitmap. With no bitmap of its own, the clone loads
    // one from the copied file name when it first draws.
    m_wsImageSpec = o.m_wsImageSpec;
    m_wsImageFile = o.m_wsImageFile;
    m_wsMediaPath = o.m_wsMediaPath;
    m_rcBitmapCrop = o.m_rcBitmapCrop;
    m_dwBitmapEffect = o.m_dwBitmapEffect;
  });
}

// ---- geometry --------------------------------------------------------------------------------------------------------

LONG CoQZPBackground::CalcLayerWidth(int layer, int side, LONG outer) const {
  // Percentage of the outer length plus fixed pixels: 10% and 3 on an outer length of 200 give 20
  // + 3 = 23. The product is formed in 64 bits, and the division truncates toward zero.
  return To32(int64_t{outer} * m_lScalar[layer][side] / 100 + m_lOffset[layer][side]);
}

// The reverse of CalcLayerWidth: finds one side's width when only the length inside the layer is
// known. The outer length is 100 * (inner + x1 + x2) / (100 - p1 - p2); putting it into the
// forward formula gives the expression returned here.
LONG CoQZPBackground::CalcLayerWidthBefore(const CQZMethodContext&, int layer, int side, LONG inner) const {
  const int opposite = (side + 2) % 4;
  const int64_t p1 = m_lScalar[layer][side], p2 = m_lScalar[layer][opposite];
  const int64_t x1 = m_lOffset[layer][side], x2 = m_lOffset[layer][opposite];
  // The share of the outer length, in percent, that is left for the inside. It is the divisor
  // below, so it must be positive.
  const int64_t rest = 100 - p1 - p2;
  // No outer length leaves a non-positive share for the inside: the conversion has no result.
  if (rest <= 0) throw SE_Exception(kIntegerDivideByZero);
  // With 10% on both sides, offsets 3 and 2 and an inner length of 155, this is (10 * 157 + 3 *
  // 90) / 80 = 23. The opposite side gives 22, and 155 + 23 + 22 = 200. Truncation can make a
  // round trip inexact: 10% on both sides of 109 leaves 89, which converts back to 111.
  return To32((p1 * (inner + x2) + x1 * (100 - p2)) / rest);
}

void CoQZPBackground::RemoveLayer(int layer, RECT* r) const {
  // The size is taken before any edge moves, because both sides are percentages of the same outer
  // length. At 10% each, 200 loses 20 and 20; measured after the left edge had moved, the right
  // side would lose 18.
  const LONG w = r->right - r->left, h = r->bottom - r->top;
  r->left += CalcLayerWidth(layer, kLeft, w);
  r->top += CalcLayerWidth(layer, kTop, h);
  r->right -= CalcLayerWidth(layer, kRight, w);
  r->bottom -= CalcLayerWidth(layer, kBottom, h);
}

void CoQZPBackground::AddLayer(const CQZMethodContext& ctx, int layer, RECT* r) const {
  const LONG w = r->right - r->left, h = r->bottom - r->top;
  // The four widths are worked out before an edge moves. They all depend on the same inner size,
  // and if one calculation throws, the rectangle is still unchanged.
  const LONG left = CalcLayerWidthBefore(ctx, layer, kLeft, w), right = CalcLayerWidthBefore(ctx, layer, kRight, w);
  const LONG top = CalcLayerWidthBefore(ctx, layer, kTop, h), bottom = CalcLayerWidthBefore(ctx, layer, kBottom, h);
  r->left -= left;
  r->top -= top;
  r->right += right;
  r->bottom += bottom;
}

void CoQZPBackground::CheckNormalized(const CQZMethodContext& ctx, const RECT& r) {
  // A rectangle of zero size is accepted. Layers wider than the space they are taken from push the
  // edges past each other, which is what raises this error.
  if (!IsNegative(r)) return;
  qz::ErrorItem(ctx, qz::halvora::kMsgNonNormalizedRect, qz::halvora::kHrNonNormalizedRect, u"Non normalized rectangle")
      .Param(u"Left", r.left)
      .Param(u"Top", r.top)
      .Param(u"Right", r.right)
      .Param(u"Bottom", r.bottom)
      .Throw();
}

HRESULT CoQZPBackground::CalcAvailableRect(tagQZRectAdjustment eAdjustmentType, RECT* inRect, RECT* outRect) {
  return Method(u"CalcAvailableRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, outRect, u"outRect");
    qz::CheckPointer(ctx, inRect, u"inRect");
    // The input is copied before the output is written, so both pointers may name the same
    // rectangle. The output first receives the input, and that is what it holds if a later step
    // fails.
    const RECT in = *inRect;
    *outRect = in;
    RECT r = in;
    const int type = eAdjustmentType;
    // The range tests rely on the order of the enumeration: the "after" values run from margin to
    // padding, and the "before" values follow them from padding to margin. A value below the first
    // "after" one changes nothing.
    if (type >= RA_AfterMargin_e && type <= RA_AfterPadding_e) {
      // Going inward, the layers come off from the outside, since each percentage refers to the
      // rectangle that still contains its layer. The border takes part only if BorderCounts() says
      // so.
      RemoveLayer(kMargin, &r);
      if (type >= RA_AfterBorder_e && BorderCounts()) RemoveLayer(kBorder, &r);
      if (type == RA_AfterPadding_e) RemoveLayer(kPadding, &r);
    } else if (type >= RA_BeforePadding_e) {
      // Going outward, the order is reversed: padding first, then border, then margin, each
      // computed from the rectangle that the previous step produced.
      AddLayer(ctx, kPadding, &r);
      if (type >= RA_BeforeBorder_e && BorderCounts()) AddLayer(ctx, kBorder, &r);
      if (type >= RA_BeforeMargin_e) AddLayer(ctx, kMargin, &r);
    }
    CheckNormalized(ctx, r);
    *outRect = r;
  });
}

HRESULT CoQZPBackground::ConvertBoundsRect(tagQZBoundsRectType eInRectType, RECT* rcIn, tagQZBoundsRectType eOutRectType,
                                           RECT* rcOut) {
  return Method(u"ConvertBoundsRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, rcOut, u"rcOut");
    qz::CheckPointer(ctx, rcIn, u"rcIn");
    const RECT in = *rcIn;
    *rcOut = in;
    RECT r = in;
    // The rectangle types are ordered from the outside in: bounding, margin, border, padding. A
    // larger output type thus means removing layers, a smaller one adding them. Equal types leave
    // the rectangle as it is, though it still has to pass the check for negative size.
    if (eOutRectType > eInRectType) {
      // Each test asks whether the layer lies between the two types. From bounding to border, the
      // margin and then the border are removed, and the padding stays.
      if (eInRectType == RT_Bounding_e) RemoveLayer(kMargin, &r);
      if (eInRectType <= RT_Margin_e && eOutRectType >= RT_Border_e && BorderCounts()) RemoveLayer(kBorder, &r);
      if (eInRectType <= RT_Border_e && eOutRectType == RT_Padding_e) RemoveLayer(kPadding, &r);
    } else if (eOutRectType < eInRectType) {
      // The outward path mirrors the inward one. From padding to margin, the padding and then the
      // border are added, but the margin is not, as only the bounding rectangle includes it.
      if (eInRectType == RT_Padding_e) AddLayer(ctx, kPadding, &r);
      if (eInRectType >= RT_Border_e && eOutRectType <= RT_Margin_e && BorderCounts()) AddLayer(ctx, kBorder, &r);
      if (eInRectType >= RT_Margin_e && eOutRectType == RT_Bounding_e) AddLayer(ctx, kMargin, &r);
    }
    CheckNormalized(ctx, r);
    *rcOut = r;
  });
}

// ConvertBoundsRect for a single dimension, shared by the width and height versions; method is the
// name the frame reports. A negative result is returned as it is, since no check like
// CheckNormalized is made here.
HRESULT CoQZPBackground::ConvertLength(LPCWSTR method, bool horizontal, tagQZBoundsRectType in, LONG lIn,
                                       tagQZBoundsRectType out, LONG* lOut) {
  return Method(method, [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, lOut, u"lOut");
    *lOut = lIn;
    const int first = horizontal ? kLeft : kTop, second = horizontal ? kRight : kBottom;
    LONG l = lIn;
    // Both sides are measured on the same l, which changes only once both are known. With 10% on
    // both sides and offsets 3 and 2, 200 becomes 200 - 23 - 22 = 155, and add takes 155 back to
    // 200.
    auto remove = [&](int layer) { l = To32(int64_t{l} - CalcLayerWidth(layer, first, l) - CalcLayerWidth(layer, second, l)); };
    auto add = [&](int layer) {
      l = To32(int64_t{l} + CalcLayerWidthBefore(ctx, layer, first, l) + CalcLayerWidthBefore(ctx, layer, second, l));
    };
    if (out > in) {
      if (in == RT_Bounding_e) remove(kMargin);
      if (in <= RT_Margin_e && out >= RT_Border_e && BorderCounts()) remove(kBorder);
      if (in <= RT_Border_e && out == RT_Padding_e) remove(kPadding);
    } else if (out < in) {
      if (in == RT_Padding_e) add(kPadding);
      if (in >= RT_Border_e && out <= RT_Margin_e && BorderCounts()) add(kBorder);
      if (in >= RT_Margin_e && out == RT_Bounding_e) add(kMargin);
    }
    *lOut = l;
  });
}

HRESULT CoQZPBackground::ConvertBoundsWidth(tagQZBoundsRectType eInRectType, LONG lIn, tagQZBoundsRectType eOutRectType,
                                            LONG* lOut) {
  return ConvertLength(u"ConvertBoundsWidth", true, eInRectType, lIn, eOutRectType, lOut);
}

HRESULT CoQZPBackground::ConvertBoundsHeight(tagQZBoundsRectType eInRectType, LONG lIn, tagQZBoundsRectType eOutRectType,
                                             LONG* lOut) {
  return ConvertLength(u"ConvertBoundsHeight", false, eInRectType, lIn, eOutRectType, lOut);
}

HRESULT CoQZPBackground::GetBackgroundExtents(RECT* pActorRect, tagQZBkgndExtents* pLeft, tagQZBkgndExtents* pTop,
                                              tagQZBkgndExtents* pRight, tagQZBkgndExtents* pBottom) {
  return Method(u"GetBackgroundExtents", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pActorRect, u"pActorRect");
    // The array follows the side numbering, so one index serves both the widths and the outputs. A
    // caller may pass null for a side it does not need.
    tagQZBkgndExtents* out[4] = {pLeft, pTop, pRight, pBottom};
    for (tagQZBkgndExtents* e : out)
      if (e) *e = tagQZBkgndExtents{};
    LONG widths[3][4] = {};
    RECT r = *pActorRect;
    for (int layer = 0; layer < 3; ++layer) {
      const LONG w = r.right - r.left, h = r.bottom - r.top;
      // Each layer is measured on what the layers outside it leave over, so RemoveLayer has to run
      // after the four widths are read and before the next layer. With 10% margins and 10%
      // padding, no border and a width of 200, the margin is 20 and the padding 16.
      for (int side = 0; side < 4; ++side) widths[layer][side] = CalcLayerWidth(layer, side, side % 2 ? h : w);
      RemoveLayer(layer, &r);
    }
    for (int side = 0; side < 4; ++side) {
      if (!out[side]) continue;
      out[side]->lMargin = widths[kMargin][side];
      out[side]->lBorder = widths[kBorder][side];
      out[side]->lPadding = widths[kPadding][side];
    }
  });
}

// ---- painting ----------------------------------------------------------------------------------------------------------

HRESULT CoQZPBackground::DrawBackground(IQZGraphic* pGraphic, RECT* lprc) {
  // Paints from back to front and returns the content rectangle through lprc, which is written
  // last and so keeps the caller's value on failure. The steps pass their area along in m_rcDraw,
  // while m_rcBounding keeps the full rectangle.
  return Method(u"DrawBackground", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pGraphic, u"pGraphic");
    qz::CheckPointer(ctx, lprc, u"lprc");
    m_rcBounding = *lprc;
    m_rcDraw = *lprc;
    qz::ComPtr<IQZGraphicDraw> draw;
    HRESULT hr = pGraphic->QueryInterface(&draw);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for GraphicDraw").Param(u"IID", IID_IQZGraphicDraw).Throw();
    }
    qz::ChainIfFailed(CalcAvailableRect(RA_AfterMargin_e, &m_rcBounding, &m_rcDraw), ctx,
                      u"CalcAvailableRect after margin");
    // The fill and the bitmap cover the area under the border as well. They must come before
    // DrawBorder, which paints over them and also shrinks m_rcDraw.
    qz::ChainIfFailed(DrawInside(draw.Get()), ctx, u"DrawInside");
    qz::ChainIfFailed(DrawBitmap(pGraphic), ctx, u"DrawBitmap");
    qz::ChainIfFailed(DrawBorder(draw.Get()), ctx, u"DrawBorder");
    // Starts again from m_rcBounding, because the border drawing may have shrunk m_rcDraw by then;
    // removing the layers from that would count the margin and border twice.
    qz::ChainIfFailed(CalcAvailableRect(RA_AfterPadding_e, &m_rcBounding, &m_rcDraw), ctx,
                      u"CalcAvailableRect after padding");
    *lprc = m_rcDraw;
  });
}

HRESULT CoQZPBackground::DrawInside(IQZGraphicDraw* pIQZGraphicDraw) {
  CQZMethodContext ctx(kClassInfo.clsid, u"DrawInside");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphicDraw != nullptr, u"pIQZGraphicDraw");
    IQZGraphicDraw* d = pIQZGraphicDraw;
    const RECT r = m_rcDraw;
    const LONG x = r.left, y = r.top, w = r.right - r.left, h = r.bottom - r.top;
    // The solid fill uses the whole colour, the other types the side colours. LoadColors seeds the
    // sides from the whole colour, but SetAttributes does not: setting just dwBkgndColor there
    // leaves a gradient as it was.
    const DWORD* side = m_dwBkgndSideColor;
    switch (m_eBackgroundType) {
      case BK_Solid_e:
        qz::ChainIfFailed(d->Rectangle(x, y, w, h, m_dwBkgndColor), d, ctx, u"Solid");
        break;
      case BK_VerticalGradient_e: {
        DWORD colours[2] = {side[kTop], side[kBottom]};
        qz::ChainIfFailed(d->FillVertGradient(x, y, w, h, colours, 2), d, ctx, u"VerticalGradient");
        break;
      }
      case BK_HorizontalGradient_e: {
        DWORD colours[2] = {side[kLeft], side[kRight]};
        qz::ChainIfFailed(d->FillHorzGradient(x, y, w, h, colours, 2), d, ctx, u"HorizontalGradient");
        break;
      }
      case BK_QuadGradient_e: {
        DWORD colours[4] = {side[kLeft], side[kTop], side[kRight], side[kBottom]};
        qz::ChainIfFailed(d->FillQuadGradient(x, y, w, h, colours, 4), d, ctx, u"QuadGradient");
        break;
      }
      case BK_Pipe_e:
        // The pipe also takes the top and bottom border colours, so changing those alters the fill
        // even if no border is drawn.
        qz::ChainIfFailed(d->ConstructPipeBackground(r, m_lXRadiusScalar, m_lXRadiusSetback, side[kTop], side[kBottom],
                                                     m_dwBorderSideColor[kTop], m_dwBorderSideColor[kBottom]),
                          d, ctx, u"ConstructPipeBackground");
        break;
      case BK_DblVerticalGradient_e:
        qz::ChainIfFailed(d->FillDoubleVertGradient(r, side[kTop], side[kBottom]), d, ctx,
                          u"Double vertical gradient background");
        break;
      case BK_DblHorizontalGradient_e:
        qz::ChainIfFailed(d->FillDoubleHorizGradient(r, side[kLeft], side[kRight]), d, ctx,
                          u"Double horizontal gradient background");
        break;
      default:
        break;
    }
  });
}

HRESULT CoQZPBackground::DrawBitmap(IQZGraphic* pIQZGraphic) {
  CQZMethodContext ctx(kClassInfo.clsid, u"DrawBitmap");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    // The picture is loaded on the first draw that needs it. A failed load fails the whole
    // DrawBackground after the fill but before the border, and as m_pBitmap stays null, the next
    // draw tries again.
    if (!m_pBitmap) qz::ChainIfFailed(LoadBitmap(), ctx, u"Load a bitmap from a file");
    // Reached when no image is named. S_FALSE is a success code, so DrawBackground carries on with
    // the border.
    if (!m_pBitmap) return S_FALSE;
    RECT output = m_rcDraw;
    CLSID filterClass = CLSID_QZGfxFltCopy;
    if (m_dwBitmapEffect & QZPB_EffectStretch) {
      filterClass = CLSID_QZGfxFltStretch;
    } else if (m_dwBitmapEffect & QZPB_EffectTile) {
      filterClass = CLSID_QZGfxFltTile;
    } else {
      LONG bw = 0, bh = 0;
      qz::ChainIfFailed(m_pBitmap->GetSize(&bw, &bh), m_pBitmap, ctx, u"Get Bitmap Size");
      // Without an effect the bitmap keeps its size and sits in the top left corner, cut to the
      // area: a 300 by 50 bitmap in a 200 by 100 area gets an output of 200 by 50.
      output.right = output.left + std::min(output.right - output.left, bw);
      output.bottom = output.top + std::min(output.bottom - output.top, bh);
    }
    qz::ComPtr<IQZGraphicFilter> filter;
    qz::CreateInstanceOrRaise(ctx, filterClass, &filter, u"CoCreate Copy Filter");
    const RECT& crop = m_rcBitmapCrop;
    if (crop.right > crop.left && crop.bottom > crop.top) {
      // A local copy, because the filter takes a pointer it could write through and crop is a
      // const view of the member. Rectangle 0 is the source and 1 the output.
      RECT source = crop;
      qz::ChainIfFailed(filter->SetFilterRect(&source, 0), filter, ctx, u"Set Graphic Rect");
    }
    qz::ChainIfFailed(filter->SetFilterRect(&output, 1), filter, ctx, u"Set Output Rect");
    qz::ChainIfFailed(filter->Filter(m_pBitmap.Get(), pIQZGraphic), filter, ctx, u"Filter");
    return S_OK;
  });
}

// Expects m_rcDraw to be the rectangle inside the margin; the drawing methods below leave it
// smaller by the widths they painted.
HRESULT CoQZPBackground::DrawBorder(IQZGraphicDraw* pIQZGraphicDraw) {
  CQZMethodContext ctx(kClassInfo.clsid, u"DrawBorder");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphicDraw != nullptr, u"pIQZGraphicDraw");
    if (m_eEdgeType == ET_Solid_e) qz::ChainIfFailed(DrawSolidBorder(pIQZGraphicDraw), ctx, u"DrawBorder");
    if (m_eEdgeType == ET_Beveled_e) qz::ChainIfFailed(DrawBeveledBorder(pIQZGraphicDraw), ctx, u"DrawBorder");
  });
}

HRESULT CoQZPBackground::DrawSolidBorder(IQZGraphicDraw* pIQZGraphicDraw) {
  CQZMethodContext ctx(kClassInfo.clsid, u"DrawSolidBorder");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphicDraw != nullptr, u"pIQZGraphicDraw");
    IQZGraphicDraw* d = pIQZGraphicDraw;
    // A reference to the member, so every strip drawn also shrinks the shared rectangle.
    RECT& D = m_rcDraw;
    // The widths the conversions reserve: measured on the rectangle inside the margin.
    const LONG w = D.right - D.left, h = D.bottom - D.top;
    const LONG left = CalcLayerWidth(kBorder, kLeft, w), right = CalcLayerWidth(kBorder, kRight, w);
    const LONG top = CalcLayerWidth(kBorder, kTop, h), bottom = CalcLayerWidth(kBorder, kBottom, h);
    const DWORD c = m_dwBorderColor;
    // The strips do not overlap: the top takes the full width, left and right fit below it, and
    // the bottom lies between them. For 100 by 50 with 5 pixels all round, the strips (x, y,
    // width, height) are (0, 0, 100, 5), (0, 5, 5, 45), (95, 5, 5, 45) and (5, 45, 90, 5).
    qz::ChainIfFailed(d->Rectangle(D.left, D.top, D.right - D.left, top, c), d, ctx, u"Top");
    D.top += top;
    qz::ChainIfFailed(d->Rectangle(D.left, D.top, left, D.bottom - D.top, c), d, ctx, u"Left");
    D.left += left;
    qz::ChainIfFailed(d->Rectangle(D.right - right, D.top, right, D.bottom - D.top, c), d, ctx, u"Right");
    D.right -= right;
    qz::ChainIfFailed(d->Rectangle(D.left, D.bottom - bottom, D.right - D.left, bottom, c), d, ctx, u"Bottom");
    D.bottom -= bottom;
  });
}

HRESULT CoQZPBackground::DrawBeveledBorder(IQZGraphicDraw* pIQZGraphicDraw) {
  CQZMethodContext ctx(kClassInfo.clsid, u"DrawBeveledBorder");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZGraphicDraw != nullptr, u"pIQZGraphicDraw");
    IQZGraphicDraw* d = pIQZGraphicDraw;
    RECT& D = m_rcDraw;
    const LONG w = D.right - D.left, h = D.bottom - D.top;
    LONG left = CalcLayerWidth(kBorder, kLeft, w), right = CalcLayerWidth(kBorder, kRight, w);
    LONG top = CalcLayerWidth(kBorder, kTop, h), bottom = CalcLayerWidth(kBorder, kBottom, h);
    const DWORD* c = m_dwBorderSideColor;
    // Paints one-pixel lines, at most one per side in each round, moving inward. Because the sides
    // take turns, their colours meet in a stepped diagonal at the corners; whole strips, as in the
    // solid border, would give square joints.
    while (top > 0 || left > 0 || right > 0 || bottom > 0) {
      // A side stops once its own width is used up while the others go on: with top 2 and left 1,
      // the second round draws no left line. A zero or negative width draws nothing at all.
      if (top > 0) {
        qz::ChainIfFailed(d->Rectangle(D.left, D.top, D.right - D.left, 1, c[kTop]), d, ctx, u"Top");
        ++D.top;
        --top;
      }
      if (left > 0) {
        qz::ChainIfFailed(d->Rectangle(D.left, D.top, 1, D.bottom - D.top, c[kLeft]), d, ctx, u"Left");
        ++D.left;
        --left;
      }
      if (right > 0) {
        qz::ChainIfFailed(d->Rectangle(D.right - 1, D.top, 1, D.bottom - D.top, c[kRight]), d, ctx, u"Right");
        --D.right;
        --right;
      }
      if (bottom > 0) {
        qz::ChainIfFailed(d->Rectangle(D.left, D.bottom - 1, D.right - D.left, 1, c[kBottom]), d, ctx, u"Bottom");
        --D.bottom;
        --bottom;
      }
    }
  });
}

// ---- storyboard registration ---------------------------------------------------------------------------------------

HRESULT CoQZPBackground::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo, {u"QZPBackground", u"Background Property Object",
                                u"Encapsulates all background properties.", OT_Property_e});
  });
}

HRESULT CoQZPBackground::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    QZAttributeList& list = m_attributes;
    // An empty default is not recorded, so an attribute such as "background-bitmap-image" is
    // listed without one.
    auto add = [&](std::u16string_view name, tagQZAttributeType type, std::u16string_view def,
                   std::initializer_list<std::u16string_view> values) {
      list.AddAttribute(name, type);
      if (!def.empty()) list.SetDefaultValue(def);
      for (std::u16string_view v : values) list.AddValidValue(v);
    };
    // The names are built from the same tables that the costume loaders use, so a renamed layer or
    // side changes in both places at once.
    for (int layer = 0; layer < 3; ++layer) {
      const std::u16string base = kLayerNames[layer];
      add(base + u"-width", AT_Int_Percent_e, u"0", {u"0", u"1000", u"0", u"100"});
      for (int side = 0; side < 4; ++side)
        add(base + u"-" + kSideNames[side] + u"-width", AT_Int_Percent_e, u"0", {u"-1", u"1000", u"0", u"100"});
    }
    for (const char16_t* base : {u"background", u"border"}) {
      add(std::u16string(base) + u"-color", AT_RGBA_e, u"0 0 0 255",
          {u"0", u"230", u"0", u"230", u"0", u"230", u"0", u"255"});
      for (int side = 0; side < 4; ++side)
        add(std::u16string(base) + u"-" + kSideNames[side] + u"-color", AT_RGBA_e, u"0 0 0 255",
            {u"0", u"230", u"0", u"230", u"0", u"230", u"0", u"255"});
    }
    add(u"background-bitmap-image", AT_FileName_e, u"", {});
    // These words are a second, lower-case list of the ones in kBackgroundWords, which are matched
    // without regard to case. A new background type needs an entry in both.
    add(u"background-type", AT_Single_Enum_e, u"none",
        {u"none", u"solid", u"verticalgradient", u"horizontalgradient", u"quadgradient", u"pipe",
         u"doubleverticalgradient", u"doublehorizontalgradient"});
    add(u"background-bitmap-effect", AT_Single_Enum_e, u"none", {u"none", u"tile", u"stretch"});
    add(u"background-bitmap-crop", AT_Rect_e, u"0 0 0 0", {});
    add(u"border-type", AT_Single_Enum_e, u"none", {u"none", u"beveled", u"solid"});
    add(u"pipe-xradius-scalar", AT_Integer_e, u"40", {u"0", u"100"});
    add(u"pipe-xradius-setback", AT_Integer_e, u"5", {u"0", u"20"});
    // The enumerator is made from the finished list, so each attribute has to be added before this
    // call. *ppEnum was set to null at the start, which is what the caller finds if an earlier
    // step fails.
    list.CreateEnumerator(ctx, ppEnum);
  });
}
