// The font property object; see coqzpfont.h.
#include "coqzpfont.h"

#include "base/asciicase.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"

#include <algorithm>
#include <iterator>

namespace {

// Holds a font description, fills it from costume attributes, a record or single setters, and
// trades it for a renderer from the font engine. Setters store values as given, without range
// checks, and leave the held renderer alone, so a change shows in GetRenderer only after the next
// CreateFont. Apart from Reset and the plain setters, methods run their body inside Method or
// MethodOf, where a failed check or a thrown error item ends the body early. The weight table
// below serves both SetCostume, which looks names up, and EnumAttributes, which lists them.
struct WeightName {
  std::u16string_view name;
  LONG weight;
};
// Order matters only for the list EnumAttributes hands out; the lookup takes the first match. The
// entry for 400 has to stay, since "demi_light" is published as the default weight and 400 is what
// Reset restores.
constexpr WeightName kWeights[] = {
    {u"ultra_light", 100}, {u"extra_light", 200}, {u"light", 300},      {u"demi_light", 400}, {u"medium", 500},
    {u"demi_bold", 600},   {u"bold", 700},        {u"extra_bold", 800}, {u"ultra_bold", 900},
};

}  // namespace

CoQZPFont::~CoQZPFont() { Reset(); }

// These values repeat the member initialisers in the class, so a new default has to be changed in
// both places, and in EnumAttributes where it is published as text. With the renderer dropped,
// GetRenderer fails until CreateFont succeeds again.
HRESULT CoQZPFont::Reset() {
  m_wsFaceName.clear();
  m_pIQZFontRenderer = nullptr;
  m_lHeight = 24;
  m_lWidth = 0;
  m_lWeight = 400;
  m_eStyle = FS_Normal_e;
  m_dwCharSet = 0;
  return S_OK;
}

HRESULT CoQZPFont::CreateFont() {
  return Method(u"CreateFont", [&](const CQZMethodContext& ctx) {
    // Dropped before anything can fail: if the engine cannot be created or refuses the font, no
    // renderer of an older description is left to be handed out.
    m_pIQZFontRenderer = nullptr;
    qz::ComPtr<IQZFontEngine> engine;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZFontEngine, &engine, u"CoCreateInstance");
    // GetFont receives a writable buffer; the copy keeps m_wsFaceName out of its reach.
    std::u16string face = m_wsFaceName;
    qz::ComPtr<IQZFontRenderer> renderer;
    qz::ChainIfFailed(engine->GetFont(face.data(), m_lHeight, m_lWidth, m_lWeight, m_eStyle, m_dwCharSet,
                                      QZ_IID_PPV_ARGS(&renderer)),
                      engine, ctx, u"Get font renderer");
    // Stored only once GetFont has succeeded, so the member holds a complete renderer or null.
    m_pIQZFontRenderer = renderer;
  });
}

HRESULT CoQZPFont::GetRenderer(REFIID riid, void** ppInterface) {
  return Method(u"GetRenderer", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    // Null here means that CreateFont has not succeeded since construction, the last Reset or its
    // own last failure.
    qz::CheckPointer(ctx, m_pIQZFontRenderer.Get(), u"m_pIQZFontRenderer");
    // A successful QueryInterface adds a reference that the caller must release; the object keeps
    // its own.
    HRESULT hr = m_pIQZFontRenderer->QueryInterface(riid, ppInterface);
    if (FAILED(hr)) {
      *ppInterface = nullptr;
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Return requested interface").Param(u"IID", riid).Throw();
    }
  });
}

// Applies the attributes one after another through the public setters. There is no rollback: if a
// later step fails, the height or face name set before it stays. The renderer is not renewed, so
// CreateFont has to follow for the new look.
HRESULT CoQZPFont::SetCostume(IQZCostume* pIQZCostume, LPWSTR lpwsPrefix) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    LONG height = 0;
    qz::ChainIfFailed(GetHeight(&height), ctx, u"Get current font height");
    // The current height goes in along with the attribute name, and whatever comes back is stored,
    // even if it is the same number.
    height = GetCostumeLength(pIQZCostume, CostumeAttributeName(lpwsPrefix, u"font-size").c_str(), height, height);
    qz::ChainIfFailed(SetHeight(height), ctx, u"Set new font height");

    std::u16string text;
    if (ReadCostumeString(pIQZCostume, CostumeAttributeName(lpwsPrefix, u"font-family").c_str(), &text))
      qz::ChainIfFailed(SetFaceName(text.data()), ctx, u"Set new face name");

    // The buffer still holds the family name when this attribute is absent, so it may be looked at
    // only if the read succeeded.
    if (ReadCostumeString(pIQZCostume, CostumeAttributeName(lpwsPrefix, u"font-weight").c_str(), &text)) {
      // "Bold" finds 700 because case is ignored. "normal" or "700" matches no name, and the
      // weight then stays as it was without an error.
      auto it = std::find_if(std::begin(kWeights), std::end(kWeights),
                             [&](const WeightName& w) { return qz::EqualsIgnoringAsciiCase(w.name, text); });
      if (it != std::end(kWeights)) qz::ChainIfFailed(SetWeight(it->weight), ctx, u"Set new weight");
    }

    // A word other than these two leaves the style unchanged, and the call still succeeds.
    if (ReadCostumeString(pIQZCostume, CostumeAttributeName(lpwsPrefix, u"font-style").c_str(), &text)) {
      if (qz::EqualsIgnoringAsciiCase(text, u"normal")) {
        qz::ChainIfFailed(SetStyle(FS_Normal_e), ctx, u"Disable italic");
      } else if (qz::EqualsIgnoringAsciiCase(text, u"italic")) {
        qz::ChainIfFailed(SetStyle(FS_Italic_e), ctx, u"Enable italic");
      }
    }
  });
}

HRESULT CoQZPFont::SetFontDirect(LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle, DWORD dwCharSet,
                                 LPWSTR lpwsFaceName) {
  return Method(u"SetFontDirect", [&](const CQZMethodContext& ctx) {
    // Checked before the first assignment, so a refused call cannot leave a half-changed
    // description.
    qz::CheckParameter(ctx, lpwsFaceName != nullptr, u"lpwsFaceName");
    m_lHeight = lHeight;
    m_lWidth = lWidth;
    m_lWeight = lWeight;
    m_eStyle = eStyle;
    m_dwCharSet = dwCharSet;
    m_wsFaceName = lpwsFaceName;
  });
}

// The caller selects fields through dwValidFields; fields whose bit is clear are not written, so
// their old content must not be taken for the font's.
HRESULT CoQZPFont::GetAttributes(tagQZPFontStruct* psAttrib) {
  return Method(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    const DWORD bits = psAttrib->dwValidFields;
    if (bits & QZPF_Height) psAttrib->lHeight = m_lHeight;
    if (bits & QZPF_Width) psAttrib->lWidth = m_lWidth;
    if (bits & QZPF_Weight) psAttrib->lWeight = m_lWeight;
    if (bits & QZPF_Style) psAttrib->eStyle = m_eStyle;
    if (bits & QZPF_CharSet) psAttrib->dwCharSet = m_dwCharSet;
    if (bits & QZPF_FaceName) {
      std::fill(std::begin(psAttrib->wsFaceName), std::end(psAttrib->wsFaceName), u'\0');
      // One place is kept for the terminator that the fill above wrote. A longer name is cut
      // without an error, and passing the record back to SetAttributes would then store the
      // shortened name.
      const size_t n = std::min<size_t>(m_wsFaceName.size(), QZPF_FaceNameChars - 1);
      std::copy_n(m_wsFaceName.begin(), n, psAttrib->wsFaceName);
    }
  });
}

// Counterpart of GetAttributes: only flagged fields are taken, so a record with dwValidFields of 0
// changes nothing.
HRESULT CoQZPFont::SetAttributes(tagQZPFontStruct* psAttrib) {
  return Method(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    const DWORD bits = psAttrib->dwValidFields;
    if (bits & QZPF_Height) m_lHeight = psAttrib->lHeight;
    if (bits & QZPF_Width) m_lWidth = psAttrib->lWidth;
    if (bits & QZPF_Weight) m_lWeight = psAttrib->lWeight;
    if (bits & QZPF_Style) m_eStyle = psAttrib->eStyle;
    if (bits & QZPF_CharSet) m_dwCharSet = psAttrib->dwCharSet;
    if (bits & QZPF_FaceName) {
      // Never past the array, whether or not the caller terminated the name inside it.
      const WCHAR* begin = psAttrib->wsFaceName;
      // Without a terminator find returns the end of the range, and all QZPF_FaceNameChars
      // characters become the name; a terminator in first place gives an empty name.
      const WCHAR* end = std::find(begin, begin + QZPF_FaceNameChars, u'\0');
      m_wsFaceName.assign(begin, end);
    }
  });
}

HRESULT CoQZPFont::GetHeight(LONG* plHeight) {
  return Method(u"GetHeight", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plHeight, u"plHeight");
    *plHeight = m_lHeight;
  });
}
HRESULT CoQZPFont::SetHeight(LONG lHeight) {
  m_lHeight = lHeight;
  return S_OK;
}
HRESULT CoQZPFont::GetWidth(LONG* plWidth) {
  return Method(u"GetWidth", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plWidth, u"plWidth");
    *plWidth = m_lWidth;
  });
}
HRESULT CoQZPFont::SetWidth(LONG lWidth) {
  m_lWidth = lWidth;
  return S_OK;
}
HRESULT CoQZPFont::GetWeight(LONG* plWeight) {
  return Method(u"GetWeight", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plWeight, u"plWeight");
    *plWeight = m_lWeight;
  });
}
HRESULT CoQZPFont::SetWeight(LONG lWeight) {
  m_lWeight = lWeight;
  return S_OK;
}
HRESULT CoQZPFont::GetStyle(tagQZFontStyle* peStyle) {
  return Method(u"GetStyle", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peStyle, u"peStyle");
    *peStyle = m_eStyle;
  });
}
HRESULT CoQZPFont::SetStyle(tagQZFontStyle eStyle) {
  m_eStyle = eStyle;
  return S_OK;
}
HRESULT CoQZPFont::GetCharSet(DWORD* pdwCharSet) {
  return Method(u"GetCharSet", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwCharSet, u"pdwCharSet");
    *pdwCharSet = m_dwCharSet;
  });
}
HRESULT CoQZPFont::SetCharSet(DWORD dwCharSet) {
  m_dwCharSet = dwCharSet;
  return S_OK;
}

// The caller owns the returned string and frees it with SysFreeString. An empty face name yields
// an allocated string of length 0, not null.
HRESULT CoQZPFont::GetFaceName(BSTR* pbstrFaceName) {
  return Method(u"GetFaceName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrFaceName, u"pbstrFaceName");
    BSTR copy = SysAllocStringLen(m_wsFaceName.data(), static_cast<UINT>(m_wsFaceName.size()));
    // Thrown before the output is assigned, so the caller's pointer keeps its earlier value on
    // failure.
    if (!copy) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate output string").Throw();
    *pbstrFaceName = copy;
  });
}

HRESULT CoQZPFont::SetFaceName(LPWSTR lpwsFaceName) {
  return Method(u"SetFaceName", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lpwsFaceName != nullptr, u"lpwsFaceName");
    m_wsFaceName = lpwsFaceName;
  });
}

HRESULT CoQZPFont::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return Method(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZPFont", u"Font Property Object", u"Encapsulates basic font properties.", OT_Property_e});
  });
}

HRESULT CoQZPFont::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    // Must precede the first AddAttribute: m_attributes is a member shared by all calls, and the
    // scope bounds its use to this one.
    QZAttributeListScope scope(m_attributes);
    // SetDefaultValue and AddValidValue name no attribute, so they belong to the AddAttribute
    // before them; keep each group together when adding or moving one.
    m_attributes.AddAttribute(u"font-size", AT_Integer_e);
    m_attributes.SetDefaultValue(u"24");
    m_attributes.AddValidValue(u"0");
    m_attributes.AddValidValue(u"100");
    m_attributes.AddAttribute(u"font-family", AT_String_e);
    m_attributes.SetDefaultValue(u"Arial");
    m_attributes.AddAttribute(u"font-weight", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"demi_light");
    // Taken from the lookup table, so the listed names are exactly those SetCostume accepts.
    for (const WeightName& w : kWeights) m_attributes.AddValidValue(w.name);
    m_attributes.AddAttribute(u"font-style", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"normal");
    m_attributes.AddValidValue(u"normal");
    m_attributes.AddValidValue(u"italic");
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
