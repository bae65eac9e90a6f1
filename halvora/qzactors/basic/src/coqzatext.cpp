// CoQZAText; see coqzatext.h.
#include "coqzatext.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

// A null string gives an empty view. The view borrows the characters, so it must not outlive the
// Bstr, and it ends at the first zero character.
std::u16string_view View(const qz::Bstr& b) { return b.Get() ? std::u16string_view(b.Get()) : std::u16string_view(); }

// The attribute as text, or false when the costume does not have it.
bool ReadString(IQZCostume* costume, LPCWSTR name, std::u16string* out) {
  qz::Bstr value;
  // A failed read and a null value both count as absent, and the output then keeps what it held. A
  // value that is empty but not null counts as present.
  if (FAILED(GetCostumeString(costume, name, &value)) || !value.Get()) return false;
  *out = View(value);
  return true;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647. The layout code computes in 64
// bits and comes back to LONG through here.
LONG Clamp32(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// The text and the interface pointers start empty by themselves; only the plain members need their
// defaults.
CoQZAText::CoQZAText() { ResetMembers(); }

CoQZAText::~CoQZAText() {
  // AS_None_e means the actor was never created or is already destroyed, so there is nothing left
  // to let go.
  if (m_dwStatus != AS_None_e) (void)Reset();
}

// Sets the plain values only; the text and the property objects are cleared by Reset. With a
// scalar of 100 and an offset of 0, the line height equals the font's height. The last members,
// from the render options on, are results of measuring and building and not settings.
HRESULT CoQZAText::ResetMembers() {
  try {
    m_fSingleLine = false;
    m_lLineHeightScalar = 100;
    m_lLineHeightOffset = 0;
    m_lMinCharSpacing = 0;
    m_taVertAlignment = TA_VertAlignTop_e;
    m_taHorzAlignment = TA_HorzAlignLeft_e;
    m_ptExtrusionOffset = POINT{0, 0};
    m_lOutlineDepth = 0;
    m_l3DInnerContrast = 50;
    m_l3DOuterContrast = 100;
    m_dwEffects = 0;
    m_lTextTransform = 0;
    m_dwRenderOptions = 0;
    m_ptCursorOffset = POINT{0, 0};
    m_eCursorAlign = CA_Top_e;
    m_lLineHeight = 0;
    m_lBaseline = 0;
    m_sFontMetric = tagQZFontMetric{};
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// Drops the text and the references to the font and the three colors, then restores the defaults,
// so that a later Create starts as a new object would.
HRESULT CoQZAText::Reset() {
  m_wsText.clear();
  m_pIQZPFont = nullptr;
  m_pIQZPCText = nullptr;
  m_pIQZPCOutline = nullptr;
  m_pIQZPCExtrusion = nullptr;
  return ResetMembers();
}

// Single-byte case mapping of the C library under the current locale; characters above 255 keep their case.
void CoQZAText::PerformTextTransform() {
  // 2 is uppercase and 3 lowercase, as ReadTextCostume sets them; other values leave the text
  // alone. The text is changed in place, so its former case is lost, and going back to no
  // transform doesn't restore it. Running it twice gives the same text as once, so each method
  // that may change the text or the mode can simply call it at its end.
  if (m_lTextTransform != 2 && m_lTextTransform != 3) return;
  for (char16_t& c : m_wsText) {
    // The C functions are defined only for values of an unsigned char and EOF, so a larger
    // character must not reach them.
    if (c > 255) continue;
    const int mapped = m_lTextTransform == 2 ? std::toupper(static_cast<int>(c)) : std::tolower(static_cast<int>(c));
    // One character is replaced by one character, so the length of the text stays the same; a
    // result outside a single byte is ignored.
    if (mapped >= 0 && mapped <= 255) c = static_cast<char16_t>(mapped);
  }
}

// ---- creation and destruction ---------------------------------------------------------------------------------

HRESULT CoQZAText::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                          tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  // CreateFrame does the work common to both ways of creating, and the lambda supplies the base
  // call. Text, font and colors are not set up here; they come with the costume, the attributes or
  // the content.
  CQZMethodContext ctx(CLSID_QZAText, IID_IQZActor, u"Create");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorImpl::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect,
                                          lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"Call base class Create");
  });
}

HRESULT CoQZAText::CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                               tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(CLSID_QZAText, IID_IQZActor, u"CreateProxy");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorImpl::CreateProxy(pIQZSParentScene, lActorInstanceID, lStyleID, eCoordSys, pRect,
                                               lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"Call base class Create");
  });
}

HRESULT CoQZAText::Destroy() {
  CQZMethodContext ctx(CLSID_QZAText, IID_IQZActor, u"Destroy");
  // The frame gets Reset as a callback, so that the text actor's own members are let go as part of
  // the common destroy sequence.
  return DestroyFrame(ctx, [&] { return Reset(); });
}

// Runs on the new actor and copies the settings. Line height, baseline, cursor offset, render
// options and font metrics are left at their defaults, because they are results of measuring and
// building; the clone has to be built itself before it can render.
HRESULT CoQZAText::InitClone(CoQZAText* pOriginal) {
  CQZMethodContext ctx(CLSID_QZAText, u"InitClone");
  return InitCloneFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    qz::ChainIfFailed(QZActorImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    qz::ChainIfFailed(QZFailModeImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    qz::ChainIfFailed(QZActorResizeImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    m_wsText = pOriginal->m_wsText;
    m_fSingleLine = pOriginal->m_fSingleLine;
    m_lLineHeightScalar = pOriginal->m_lLineHeightScalar;
    m_lLineHeightOffset = pOriginal->m_lLineHeightOffset;
    m_lMinCharSpacing = pOriginal->m_lMinCharSpacing;
    m_taVertAlignment = pOriginal->m_taVertAlignment;
    m_taHorzAlignment = pOriginal->m_taHorzAlignment;
    m_ptExtrusionOffset = pOriginal->m_ptExtrusionOffset;
    m_lOutlineDepth = pOriginal->m_lOutlineDepth;
    m_l3DInnerContrast = pOriginal->m_l3DInnerContrast;
    m_l3DOuterContrast = pOriginal->m_l3DOuterContrast;
    m_dwEffects = pOriginal->m_dwEffects;
    m_lTextTransform = pOriginal->m_lTextTransform;
    // The property objects are shared, not duplicated: each assignment adds a reference to the
    // object the original holds. A change made to such an object through one actor is therefore
    // seen by the other.
    m_pIQZPFont = pOriginal->m_pIQZPFont;
    m_pIQZPCText = pOriginal->m_pIQZPCText;
    m_pIQZPCOutline = pOriginal->m_pIQZPCOutline;
    m_pIQZPCExtrusion = pOriginal->m_pIQZPCExtrusion;
    qz::ChainedStep(ctx, u"Transform", [&] { PerformTextTransform(); });
  });
}

HRESULT CoQZAText::Clone(REFIID riid, void** ppInterface) {
  return MethodOf<IQZCloneableObject>(u"Clone", [&](const CQZMethodContext& ctx) {
    // An actor that was not created has nothing worth copying; a built one may be cloned as well.
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, u"Actor not Created");
    qz::ChainIfFailed(QZCloneableObjectImpl<CoQZAText>::Clone(riid, ppInterface), ctx, u"Call base class Clone");
  });
}

// ---- content and costume --------------------------------------------------------------------------------------

HRESULT CoQZAText::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) {
  return MethodOf<IQZActor>(u"InitContent", [&](const CQZMethodContext& ctx) {
    InitContentSteps(ctx, pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime);
    // Comes after the content steps so that the text they leave in m_wsText gets the case the
    // costume asked for.
    qz::ChainedStep(ctx, u"Transform", [&] { PerformTextTransform(); });
  });
}

// There is no upper limit on the status, so the text may be replaced in a built actor too. The
// line height and the cursor offset then stay as Build computed them for the earlier text. An
// empty string is accepted here, but measuring and rendering refuse empty text.
HRESULT CoQZAText::UpdateContent(LPWSTR lpwsContent) {
  return Method(u"UpdateContent", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, lpwsContent != nullptr, u"lpwsContent");
    m_wsText = lpwsContent;
    qz::ChainedStep(ctx, u"Transform", [&] { PerformTextTransform(); });
  });
}

void CoQZAText::DressColor(const CQZMethodContext& ctx, qz::ComPtr<IQZPColor>& color, IQZCostume* costume,
                           LPCWSTR prefix) {
  // The object is made once and then dressed again by each later costume, also when it came from
  // SetAttributes or from a cloned actor. The local pointer keeps the member null if the creation
  // fails.
  if (!color) {
    qz::ComPtr<IQZPColor> made;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZPColor, &made, u"Create Color Property Object");
    color = made;
  }
  // The prefix tells the three colors of one costume apart; EnumAttributes lists the color
  // attributes under the same prefixes. The cast is needed only because the interface takes a
  // non-const string.
  qz::ChainIfFailed(color->SetCostume(costume, const_cast<LPWSTR>(prefix)), color, ctx, u"Initialize Color Costume");
}

// The base steps, fail mode and resize parts go first, then font, colors and text settings. Each
// step throws on failure, so the later ones don't run and the earlier ones keep their effect.
HRESULT CoQZAText::SetCostume(IQZCostume* pIQZCostume) {
  return MethodOf<IQZActor>(u"SetCostume", [&](const CQZMethodContext& ctx) {
    SetCostumeSteps(ctx, pIQZCostume);
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
    qz::ChainIfFailed(QZActorResizeImpl::SetCostume(pIQZCostume), ctx, u"Set resize attributes");
    // Read from the member after the base steps have run; everything below works with this costume
    // and not with the parameter.
    IQZCostume* costume = m_pIQZCostume.Get();

    if (!m_pIQZPFont) {
      qz::ComPtr<IQZPFont> made;
      qz::CreateInstanceOrRaise(ctx, CLSID_QZPFont, &made, u"Create Font Property Object");
      m_pIQZPFont = made;
    }
    qz::ChainIfFailed(m_pIQZPFont->SetCostume(costume, nullptr), m_pIQZPFont, ctx, u"Initialize Font Costume");
    // The font handle depends on the attributes just read, so it is created after the font has its
    // costume, and anew for each costume.
    qz::ChainIfFailed(m_pIQZPFont->CreateFont(), m_pIQZPFont, ctx, u"Create GDI Font Handle");

    DressColor(ctx, m_pIQZPCText, costume, nullptr);
    DressColor(ctx, m_pIQZPCOutline, costume, u"outline-");
    DressColor(ctx, m_pIQZPCExtrusion, costume, u"extrusion-");

    ReadTextCostume(costume);
    // Has to follow ReadTextCostume, which may bring both a new text and a new transform.
    qz::ChainedStep(ctx, u"Transform", [&] { PerformTextTransform(); });
  });
}

// An attribute the costume doesn't have leaves its member as it is, so a costume can be laid over
// earlier settings. What an unknown word does differs by attribute: alignments fall back to left
// or top, while the transform keeps its value.
void CoQZAText::ReadTextCostume(IQZCostume* costume) {
  std::u16string text;
  if (ReadString(costume, u"text-content", &text)) m_wsText = text;
  m_lMinCharSpacing = GetCostumeLength(costume, u"letter-spacing", m_lMinCharSpacing, m_lMinCharSpacing);
  if (ReadString(costume, u"line-height", &text)) {
    // The two forms exclude each other, and the unused part is zeroed because the line height is
    // the sum of both. With a font height of 20, a scalar of 150 gives 30 from the font, while an
    // offset of 24 gives 24 whatever the font.
    if (text.find(u'%') != std::u16string::npos) {
      m_lLineHeightScalar = CostumeNumber(text);
      m_lLineHeightOffset = 0;
    } else {
      m_lLineHeightScalar = 0;
      m_lLineHeightOffset = CostumeNumber(text);
    }
  }
  if (ReadString(costume, u"text-singleline", &text)) {
    // Any other word, not just a negative one, turns single-line mode off.
    m_fSingleLine = CostumeWordIs(text, u"1") || CostumeWordIs(text, u"yes") || CostumeWordIs(text, u"true");
  }
  if (ReadString(costume, u"text-align", &text)) {
    // Set before the comparisons, so an unknown word means left and not the former alignment.
    m_taHorzAlignment = TA_HorzAlignLeft_e;
    if (CostumeWordIs(text, u"center")) m_taHorzAlignment = TA_HorzAlignCenter_e;
    if (CostumeWordIs(text, u"right")) m_taHorzAlignment = TA_HorzAlignRight_e;
  }
  if (ReadString(costume, u"text-vertalign", &text)) {
    // As above, an unknown word means top.
    m_taVertAlignment = TA_VertAlignTop_e;
    if (CostumeWordIs(text, u"middle")) m_taVertAlignment = TA_VertAlignCenter_e;
    if (CostumeWordIs(text, u"bottom")) m_taVertAlignment = TA_VertAlignBottom_e;
    if (CostumeWordIs(text, u"justifyFL")) m_taVertAlignment = TA_VertJustifyFL_e;
    if (CostumeWordIs(text, u"justifyHL")) m_taVertAlignment = TA_VertJustifyHL_e;
    if (CostumeWordIs(text, u"justifyZL")) m_taVertAlignment = TA_VertJustifyZL_e;
  }
  {
    qz::Bstr words[7];
    // Goes in as the room in the array, one place for each known effect, and comes back as the
    // number of words read.
    LONG count = 7;
    if (SUCCEEDED(GetCostumeTokens(costume, u"text-decoration", words, &count)) && count >= 1) {
      static constexpr struct {
        const char16_t* word;
        DWORD bit;
      } kEffects[] = {{u"outline", QZTXE_Outline},           {u"raised3D", QZTXE_Raised3D},
                      {u"sunken3D", QZTXE_Sunken3D},         {u"extrude-shadow", QZTXE_ExtrudeShadow},
                      {u"extrude-solid", QZTXE_ExtrudeSolid}, {u"extrude-blend", QZTXE_ExtrudeBlend},
                      {u"extrude-reverseblend", QZTXE_ExtrudeReverseBlend}};
      // The effects are rebuilt from nothing, so words of an earlier costume don't linger. This
      // happens only when at least one word was read; without the attribute the old effects stay.
      m_dwEffects = 0;
      // The second bound keeps the index inside the array whatever count comes back.
      for (LONG i = 0; i < count && i < 7; ++i) {
        const std::u16string_view word = View(words[i]);
        // This word wins over those before it and ends the reading: "outline none raised3D" gives
        // no effect at all.
        if (CostumeWordIs(word, u"none")) {
          m_dwEffects = 0;
          break;
        }
        // Effects add up, so "outline extrude-shadow" sets both bits; a word not in the table adds
        // nothing.
        for (const auto& e : kEffects)
          if (CostumeWordIs(word, e.word)) m_dwEffects |= e.bit;
      }
    }
  }
  if (ReadString(costume, u"text-transform", &text)) {
    // Capitalizing is accepted as a word but treated as no transform.
    if (CostumeWordIs(text, u"none") || CostumeWordIs(text, u"capitalize")) m_lTextTransform = 0;
    if (CostumeWordIs(text, u"uppercase")) m_lTextTransform = 2;
    if (CostumeWordIs(text, u"lowercase")) m_lTextTransform = 3;
  }
  m_lOutlineDepth = GetCostumeLength(costume, u"outline-depth", m_lOutlineDepth, m_lOutlineDepth);
  {
    qz::Bstr words[2];
    LONG count = 2;
    // Both coordinates are needed: "3 3" gives {3,3}, while a single number leaves the offset as
    // it was.
    if (SUCCEEDED(GetCostumeTokens(costume, u"extrusion-offset", words, &count)) && count == 2) {
      m_ptExtrusionOffset = POINT{CostumeNumber(View(words[0])), CostumeNumber(View(words[1]))};
    }
  }
  m_l3DInnerContrast = GetCostumeLength(costume, u"text3d-innercontrast", 100, m_l3DInnerContrast);
  m_l3DOuterContrast = GetCostumeLength(costume, u"text3d-outercontrast", 100, m_l3DOuterContrast);
}

// ---- attributes -----------------------------------------------------------------------------------------------

HRESULT CoQZAText::GetAttributes(tagQZATextStruct* psAttrib) {
  // The caller chooses the fields through dwValidFields, and fields without their bit are not
  // written. SetAttributes uses the same bit for the same field.
  return Method(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    const DWORD f = psAttrib->dwValidFields;
    // Hands out an added reference that the caller has to release, or null when the actor has no
    // such object.
    auto give = [](auto& held, auto** out) {
      *out = held.Get();
      if (*out) (*out)->AddRef();
    };
    if (f & 0x00001) {
      // A new string that the caller has to free. It is made by length, so an empty text gives an
      // empty string and not null. Being the only allocation, it stands before the interface
      // pointers: when it fails, no reference has been handed out yet.
      BSTR copy = SysAllocStringLen(m_wsText.data(), static_cast<UINT>(m_wsText.size()));
      if (!copy) qz::ErrorItem(ctx, qz::kMsgSystemCall, E_OUTOFMEMORY, u"::SysAllocString").Throw();
      psAttrib->bstrContent = copy;
    }
    if (f & 0x00002) give(m_pIQZPFont, &psAttrib->pIQZPFont);
    if (f & 0x00004) give(m_pIQZPCText, &psAttrib->pIQZPCText);
    if (f & 0x00008) psAttrib->fSingleLine = m_fSingleLine ? 1 : 0;
    if (f & 0x00010) psAttrib->lLineHeightScalar = m_lLineHeightScalar;
    if (f & 0x00020) psAttrib->lLineHeightOffset = m_lLineHeightOffset;
    if (f & 0x00040) psAttrib->lMinCharSpacing = m_lMinCharSpacing;
    if (f & 0x00080) psAttrib->taVertAlignment = m_taVertAlignment;
    if (f & 0x00100) psAttrib->taHorzAlignment = m_taHorzAlignment;
    if (f & 0x00200) give(m_pIQZPCOutline, &psAttrib->pIQZPCOutline);
    if (f & 0x00400) psAttrib->lOutlineDepth = m_lOutlineDepth;
    if (f & 0x00800) give(m_pIQZPCExtrusion, &psAttrib->pIQZPCExtrusion);
    if (f & 0x01000) psAttrib->ptExtrusionOffset = m_ptExtrusionOffset;
    if (f & 0x02000) psAttrib->l3DInnerContrast = m_l3DInnerContrast;
    if (f & 0x04000) psAttrib->l3DOuterContrast = m_l3DOuterContrast;
    if (f & 0x08000) psAttrib->dwEffects = m_dwEffects;
    if (f & 0x10000) psAttrib->lTextTransform = m_lTextTransform;
  });
}

// Takes the fields one by one. A field with an unusable value is refused by clearing its bit, the
// others are still applied, and the call fails at the end if there was any refusal. The caller can
// read from dwValidFields which fields were turned down.
HRESULT CoQZAText::SetAttributes(tagQZATextStruct* psAttrib) {
  return Method(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    bool refused = false;
    auto refuse = [&](DWORD bit) {
      psAttrib->dwValidFields &= ~bit;
      refused = true;
    };
    // A null object is refused, so this way can replace a font or color but not remove it.
    auto take = [&](DWORD bit, qz::ComPtr<auto>& member, auto* given) {
      if (given) {
        member = given;
      } else {
        refuse(bit);
      }
    };
    // A copy of the caller's wish, because refuse clears bits in the structure while the fields
    // are being worked through.
    const DWORD f = psAttrib->dwValidFields;
    // Null content is passed over without a refusal, and the text stays; an empty string does
    // replace it.
    if ((f & 0x00001) && psAttrib->bstrContent) m_wsText = psAttrib->bstrContent;
    if (f & 0x00002) take(0x00002, m_pIQZPFont, psAttrib->pIQZPFont);
    if (f & 0x00004) take(0x00004, m_pIQZPCText, psAttrib->pIQZPCText);
    if (f & 0x00008) m_fSingleLine = psAttrib->fSingleLine != 0;
    if (f & 0x00010) m_lLineHeightScalar = psAttrib->lLineHeightScalar;
    if (f & 0x00020) m_lLineHeightOffset = psAttrib->lLineHeightOffset;
    if (f & 0x00040) m_lMinCharSpacing = psAttrib->lMinCharSpacing;
    if (f & 0x00080) {
      // The check takes the whole range from top to the last justify mode, so a new mode must lie
      // between these two or move the bound.
      if (psAttrib->taVertAlignment >= TA_VertAlignTop_e && psAttrib->taVertAlignment <= TA_VertJustifyZL_e) {
        m_taVertAlignment = psAttrib->taVertAlignment;
      } else {
        refuse(0x00080);
      }
    }
    if (f & 0x00100) {
      if (psAttrib->taHorzAlignment >= TA_HorzAlignLeft_e && psAttrib->taHorzAlignment <= TA_HorzAlignRight_e) {
        m_taHorzAlignment = psAttrib->taHorzAlignment;
      } else {
        refuse(0x00100);
      }
    }
    if (f & 0x00200) take(0x00200, m_pIQZPCOutline, psAttrib->pIQZPCOutline);
    if (f & 0x00400) m_lOutlineDepth = psAttrib->lOutlineDepth;
    if (f & 0x00800) take(0x00800, m_pIQZPCExtrusion, psAttrib->pIQZPCExtrusion);
    if (f & 0x01000) m_ptExtrusionOffset = psAttrib->ptExtrusionOffset;
    if (f & 0x02000) {
      // A percentage from 0 to 100. With 101 the bit is cleared and the former contrast stays.
      if (psAttrib->l3DInnerContrast >= 0 && psAttrib->l3DInnerContrast <= 100) {
        m_l3DInnerContrast = psAttrib->l3DInnerContrast;
      } else {
        refuse(0x02000);
      }
    }
    if (f & 0x04000) {
      if (psAttrib->l3DOuterContrast >= 0 && psAttrib->l3DOuterContrast <= 100) {
        m_l3DOuterContrast = psAttrib->l3DOuterContrast;
      } else {
        refuse(0x04000);
      }
    }
    if (f & 0x08000) m_dwEffects = psAttrib->dwEffects;
    if (f & 0x10000) m_lTextTransform = psAttrib->lTextTransform;
    // Checked only after the last field, so that one bad field doesn't keep the good ones from
    // being applied.
    qz::CheckParameter(ctx, !refused, u"psAttrib");
    qz::ChainedStep(ctx, u"Transform", [&] { PerformTextTransform(); });
  });
}

// ---- measuring, fitting and drawing -----------------------------------------------------------------------------

HRESULT CoQZAText::GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) {
  // Sets up the drawing object as for drawing, then lets it lay the text out without drawing.
  // Besides filling the caller's structure it leaves the render options and font metrics in
  // members, which Build goes on to use. Text and font are preconditions: without either there is
  // nothing to measure.
  return MethodOf<IQZActor>(u"GetDisplayExtents", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pdeExtents, u"pdeExtents");
    qz::CheckPrecondition(ctx, !m_wsText.empty(), u"m_wsText");
    qz::CheckPointer(ctx, m_pIQZPFont.Get(), u"m_pIQZPFont");

    qz::ComPtr<IQZGraphicDraw> draw;
    HRESULT hr = pIQZGraphic->QueryInterface(&draw);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZGraphicDraw interface")
          .Param(u"IID", IID_IQZGraphicDraw)
          .Throw();
    }
    // An assignment, so alignment bits from an earlier build are dropped; Build adds them after it
    // has called this method.
    m_dwRenderOptions = m_fSingleLine ? QZRT_SingleLine : 0;
    qz::ChainIfFailed(draw->SetTextFont(m_pIQZPFont.Get()), draw, ctx, u"Set the text font");
    qz::ChainIfFailed(draw->SetTextInterCharSpacing(m_lMinCharSpacing), draw, ctx, u"Set the intercharacter spacing");
    qz::ChainIfFailed(draw->SetTextOutlineDepth(m_lOutlineDepth), draw, ctx, u"Set the outline depth");
    qz::ChainIfFailed(draw->SetTextExtrusionOffset(m_ptExtrusionOffset), draw, ctx, u"Set the extrusion offset");
    qz::ChainIfFailed(draw->SetTextEffects(m_dwEffects), draw, ctx, u"Set the text effects");
    // Needs the font set above, and in turn supplies the height for the line height below; the
    // order of these steps matters.
    qz::ChainIfFailed(draw->GetTextFontMetrics(&m_sFontMetric), draw, ctx, u"Get the font metrics");
    // Percentage of the font height plus fixed offset, multiplied in 64 bits before the division.
    // A height of 20 with scalar 150 and offset 0 gives 30. Build repeats this formula, so the two
    // have to change together.
    const LONG lineHeight =
        Clamp32(int64_t{m_lLineHeightScalar} * m_sFontMetric.lHeight / 100 + m_lLineHeightOffset);
    qz::ChainIfFailed(draw->SetTextLineHeight(lineHeight), draw, ctx, u"Set the text line height");

    RECT rc{};
    qz::ChainIfFailed(GetBoundsRect(RT_Padding_e, CS_SelfRelative_e, &rc), static_cast<IQZActor*>(this), ctx,
                      u"Get bounding rectangle");
    tagQZDrawResult result{};
    // The rectangle goes in as the room inside the padding and is read afterwards as the extents
    // of the text. The cursor sits at its top left corner, because the alignment is worked out
    // later from the measured size.
    qz::ChainIfFailed(draw->RenderText(m_wsText.data(), -1, &rc, m_dwRenderOptions | QZRT_MeasureOnly,
                                       POINT{rc.left, rc.top}, CA_Top_e, &result),
                      draw, ctx, u"Calculate the extents of the text");
    pdeExtents->lContentHeight = Clamp32(int64_t{rc.bottom} - rc.top);
    pdeExtents->lContentWidth = Clamp32(int64_t{rc.right} - rc.left);
    // Line breaks separate lines, so two breaks mean three lines. Build divides the spare height
    // by this number when it justifies.
    pdeExtents->lContentHeightSegments = result.lNumLineBreaks + 1;
    pdeExtents->lContentWidthSegments = 1;
    qz::ChainIfFailed(QZActorImpl::GetDisplayExtents(pIQZGraphic, ftPlayTime, pdeExtents),
                      static_cast<IQZActor*>(this), ctx, u"Call base GetDisplayExtents");
  });
}

// Grows one axis toward the content's size, split between the two sides in the proportion of their limits when
// both may move; products in 64 bits, and equal limits (no range) resize nothing.
void CoQZAText::GrowAxis(const CQZMethodContext& ctx, bool horizontal, LONG content) {
  // Near is left or top, far is right or bottom; one body serves both axes. Moves of the near edge
  // are negative when the actor grows, those of the far edge positive, and the limits have the
  // same signs.
  const DWORD nearMask = horizontal ? QZSO_LeftMask : QZSO_TopMask;
  const DWORD farMask = horizontal ? QZSO_RightMask : QZSO_BottomMask;
  const bool nearSet = (m_dwSizeOptions & nearMask) != 0;
  const bool farSet = (m_dwSizeOptions & farMask) != 0;
  // Neither edge may move, so nothing is measured or changed.
  if (!nearSet && !farSet) return;

  // The content size is a padding size, but the actor is resized by its bounding rectangle. With a
  // background the size is converted, so that what lies between the two is counted in; without one
  // they are taken as equal.
  LONG need = content;
  if (m_pIQZPBackground) {
    if (horizontal) {
      qz::ChainIfFailed(m_pIQZPBackground->ConvertBoundsWidth(RT_Padding_e, content, RT_Bounding_e, &need),
                        m_pIQZPBackground, ctx, u"Convert extent padding width to extent bounding width");
    } else {
      qz::ChainIfFailed(m_pIQZPBackground->ConvertBoundsHeight(RT_Padding_e, content, RT_Bounding_e, &need),
                        m_pIQZPBackground, ctx, u"Convert extent padding Height to extent bounding height");
    }
  }
  LONG cur = 0;
  if (horizontal) {
    qz::ChainIfFailed(GetBoundsWidth(RT_Bounding_e, &cur), static_cast<IQZActor*>(this), ctx, u"Get bounding width");
  } else {
    qz::ChainIfFailed(GetBoundsHeight(RT_Bounding_e, &cur), static_cast<IQZActor*>(this), ctx,
                      u"Get bounding height");
  }
  // The limits are asked for inside lambdas so that only an edge that may move is queried.
  auto nearLimit = [&] {
    LONG l = 0;
    if (horizontal) {
      qz::ChainIfFailed(GetLeftResizeLimit(&l), static_cast<IQZActorResize*>(this), ctx, u"Get left resize limit");
    } else {
      qz::ChainIfFailed(GetTopResizeLimit(&l), static_cast<IQZActorResize*>(this), ctx, u"Get top resize limit");
    }
    return l;
  };
  auto farLimit = [&] {
    LONG l = 0;
    if (horizontal) {
      qz::ChainIfFailed(GetRightResizeLimit(&l), static_cast<IQZActorResize*>(this), ctx, u"Get right resize limit");
    } else {
      qz::ChainIfFailed(GetBottomResizeLimit(&l), static_cast<IQZActorResize*>(this), ctx,
                        u"Get bottom resize limit");
    }
    return l;
  };
  auto resizeNear = [&](LONG by) {
    if (horizontal) {
      qz::ChainIfFailed(ResizeLeft(by), static_cast<IQZActorResize*>(this), ctx, u"Resize Actor left");
    } else {
      qz::ChainIfFailed(ResizeTop(by), static_cast<IQZActorResize*>(this), ctx, u"Resize Actor top");
    }
  };
  auto resizeFar = [&](LONG by) {
    if (horizontal) {
      qz::ChainIfFailed(ResizeRight(by), static_cast<IQZActorResize*>(this), ctx, u"Resize Actor right");
    } else {
      qz::ChainIfFailed(ResizeBottom(by), static_cast<IQZActorResize*>(this), ctx, u"Resize Actor bottom");
    }
  };

  const int64_t missing = int64_t{need} - cur;
  if (nearSet && farSet) {
    const LONG lo = nearLimit();
    const LONG hi = farLimit();
    const int64_t range = int64_t{hi} - lo;
    // No room on either side; this also keeps the division below from dividing by zero.
    if (range <= 0) return;
    // Growth beyond what both edges can give together is cut off, so the content may still be
    // larger than the actor afterwards.
    const int64_t grow = std::min(missing, range);
    // Computed in tenths, with 5 taken off, to round a negative share to the nearest unit. With
    // limits -30 and 10 the range is 40; for a growth of 20 this gives -150 tenths, then -155 / 10
    // = -15.
    const int64_t nearShare = ((grow * lo * 10) / range - 5) / 10;
    resizeNear(Clamp32(nearShare));
    // The far edge takes the rest instead of a rounded share of its own, so the two moves add up
    // to the growth exactly: -15 and 20 give 5 here, which is 20 in all.
    resizeFar(Clamp32(nearShare + grow));
  } else if (nearSet) {
    // Both values are negative, so the larger one is the smaller move: 20 missing with a limit of
    // -12 moves the edge by -12.
    resizeNear(Clamp32(std::max<int64_t>(-missing, nearLimit())));
  } else {
    // The mirror case: 20 missing with a limit of 12 moves the edge by 12.
    resizeFar(Clamp32(std::min<int64_t>(missing, farLimit())));
  }
}

// Measures the text, grows the actor where it is too small and the costume allows it, then places
// the text in what room there is. The results stay in members that Render and the baseline methods
// use, so a built actor is not measured again for each drawing.
HRESULT CoQZAText::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return MethodOf<IQZActor>(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    tagQZDisplayExtents ext{};
    qz::ChainIfFailed(GetDisplayExtents(pIQZGraphic, ftPlayTime, &ext), static_cast<IQZActor*>(this), ctx,
                      u"Get initial display extents");
    RECT rc{};
    // The rectangle is read through a lambda because each growth makes the last reading stale.
    auto readPadding = [&] {
      qz::ChainIfFailed(GetBoundsRect(RT_Padding_e, CS_ParentRelative_e, &rc), static_cast<IQZActor*>(this), ctx,
                        u"Get bounding rectangle");
    };
    readPadding();
    // Spare room inside the padding, negative when the text is too large. Both values and the line
    // count come from this first measuring; the text is not measured again after the actor has
    // grown.
    const int64_t vertSlack = int64_t{rc.bottom} - ext.lContentHeight - rc.top;
    const int64_t horzSlack = int64_t{rc.right} - ext.lContentWidth - rc.left;

    if (horzSlack < 0) {
      GrowAxis(ctx, true, ext.lContentWidth);
      readPadding();
    }

    // The plain line height, by the formula used for measuring; the justify modes below add to it.
    m_lLineHeight = Clamp32(m_lLineHeightOffset + int64_t{m_sFontMetric.lHeight} * m_lLineHeightScalar / 100);
    m_eCursorAlign = CA_Top_e;
    m_ptCursorOffset = POINT{0, 0};
    // Vertical alignment matters only when there is height to spare. Otherwise the text starts at
    // the top, and the actor is asked to grow.
    if (vertSlack > 0) {
      const int64_t lines = ext.lContentHeightSegments;
      switch (m_taVertAlignment) {
        // With 30 to spare, the text starts 15 down when centered and 30 down when at the bottom;
        // the line height is unchanged.
        case TA_VertAlignCenter_e: m_ptCursorOffset.y = Clamp32(vertSlack / 2); break;
        case TA_VertAlignBottom_e: m_ptCursorOffset.y = Clamp32(vertSlack); break;
        case TA_VertJustifyFL_e: {
          // Equal gaps before, between and after the lines, hence one more than there are lines.
          // With 40 to spare and three lines each gap is 10, and the first line starts 10 down.
          const int64_t gap = vertSlack / (lines + 1);
          m_lLineHeight = Clamp32(m_lLineHeight + gap);
          m_ptCursorOffset.y = Clamp32(gap);
          break;
        }
        case TA_VertJustifyHL_e:
          if (lines >= 1) {
            // One gap per line, half of it above the first and half below the last. With 30 to
            // spare and three lines, each line gets 10 more and the text starts 5 down.
            const int64_t gap = vertSlack / lines;
            m_lLineHeight = Clamp32(m_lLineHeight + gap);
            m_ptCursorOffset.y = Clamp32(gap / 2);
          }
          break;
        case TA_VertJustifyZL_e:
          // Gaps only between the lines, with the first at the top and the last at the bottom.
          // With 30 to spare and three lines, each of the two gaps is 15. A single line has no
          // gap, so it stays at the top and nothing is divided by zero.
          if (lines - 1 >= 1) m_lLineHeight = Clamp32(m_lLineHeight + vertSlack / (lines - 1));
          break;
        default: break;
      }
    } else {
      // A slack of exactly zero comes here too; there is then no shortage to make up.
      GrowAxis(ctx, false, ext.lContentHeight);
      readPadding();
    }

    // These are added to the options that measuring left behind, so the single-line bit is kept
    // for drawing.
    if (m_taHorzAlignment == TA_HorzAlignLeft_e) m_dwRenderOptions |= 0x02;
    if (m_taHorzAlignment == TA_HorzAlignCenter_e) m_dwRenderOptions |= QZRT_Center;
    if (m_taHorzAlignment == TA_HorzAlignRight_e) m_dwRenderOptions |= QZRT_Right;
    // For a single line, the distance from the top of the padding to the baseline: an ascent of 15
    // with the text 10 down gives 25. For several lines it is the full padding height, read after
    // any growth, but the position methods use the value for a single line only.
    m_lBaseline = m_fSingleLine ? m_sFontMetric.lAscent + m_ptCursorOffset.y : Clamp32(int64_t{rc.bottom} - rc.top);
    // The last step, so that a failure on the way never leaves the actor marked as built.
    m_dwStatus = AS_Built_e;
  });
}

HRESULT CoQZAText::Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return MethodOf<IQZActor>(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, u"m_dwStatus - Object not Built");
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    // The base draws first so that the text comes to lie on top of it. This also precedes the
    // checks on text, font and color, so a missing one fails the call after the base has drawn.
    qz::ChainIfFailed(QZActorImpl::Render(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Render");
    qz::CheckPrecondition(ctx, !m_wsText.empty(), u"m_wsText");
    qz::CheckPointer(ctx, m_pIQZPFont.Get(), u"m_pIQZPFont");
    qz::CheckPointer(ctx, m_pIQZPCText.Get(), u"m_pIQZPCText");

    qz::ComPtr<IQZGraphicDraw> draw;
    HRESULT hr = pIQZGraphic->QueryInterface(&draw);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZGraphicDraw interface")
          .Param(u"IID", IID_IQZGraphicDraw)
          .Throw();
    }
    // All text settings are set again here instead of relying on those made while measuring, since
    // the drawing object may be another one or may have drawn other things since.
    qz::ChainIfFailed(draw->SetTextFont(m_pIQZPFont.Get()), draw, ctx, u"Set the text font");
    // The height Build settled on, including any justification, and not the plain one that
    // measuring uses.
    qz::ChainIfFailed(draw->SetTextLineHeight(m_lLineHeight), draw, ctx, u"Set the text line spacing");
    qz::ChainIfFailed(draw->SetTextInterCharSpacing(m_lMinCharSpacing), draw, ctx, u"Set the intercharacter spacing");
    qz::ChainIfFailed(draw->SetTextOutlineDepth(m_lOutlineDepth), draw, ctx, u"Set the outline depth");
    qz::ChainIfFailed(draw->SetTextColor(m_pIQZPCText.Get()), draw, ctx, u"Set the text color");
    // Outline and extrusion colors are optional, unlike the text color; without one, the drawing
    // object keeps the color it has.
    if (m_pIQZPCOutline) {
      qz::ChainIfFailed(draw->SetTextOutlineColor(m_pIQZPCOutline.Get()), draw, ctx, u"Set the outline color");
    }
    if (m_pIQZPCExtrusion) {
      qz::ChainIfFailed(draw->SetTextExtrusionColor(m_pIQZPCExtrusion.Get()), draw, ctx, u"Set the extrusion color");
    }
    qz::ChainIfFailed(draw->SetTextExtrusionOffset(m_ptExtrusionOffset), draw, ctx, u"Set the extrusion offset");
    qz::ChainIfFailed(draw->SetText3DContrast(TDL_Inner_e, m_l3DInnerContrast), draw, ctx,
                      u"Set the inner 3D contrast");
    qz::ChainIfFailed(draw->SetText3DContrast(TDL_Outer_e, m_l3DOuterContrast), draw, ctx,
                      u"Set the outer 3D contrast");
    qz::ChainIfFailed(draw->SetTextEffects(m_dwEffects), draw, ctx, u"Set the text effects");
    qz::ChainIfFailed(draw->GetTextFontMetrics(&m_sFontMetric), draw, ctx, u"Get the font metrics");
    RECT rc{};
    qz::ChainIfFailed(GetBoundsRect(RT_Padding_e, CS_StageRelative_e, &rc), static_cast<IQZActor*>(this), ctx,
                      u"Get bounding rectangle");
    // The offset from Build counts from the top left of the padding, while drawing is relative to
    // the stage, so the two are added. A padding corner at {100,200} with an offset of 15 down
    // gives {100,215}.
    const POINT cursor{Clamp32(int64_t{rc.left} + m_ptCursorOffset.x), Clamp32(int64_t{rc.top} + m_ptCursorOffset.y)};
    qz::ChainIfFailed(draw->RenderText(m_wsText.data(), -1, &rc, m_dwRenderOptions, cursor, m_eCursorAlign, nullptr),
                      draw, ctx, u"Render the text");
  });
}

// ---- baseline positions -----------------------------------------------------------------------------------------

HRESULT CoQZAText::GetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                                     POINT* pptPosition) {
  // The base finds the position for any alignment; for the baseline of a single line only the
  // vertical coordinate is then replaced.
  return MethodOf<IQZActor>(u"GetBoundsPosition", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, pptPosition, u"pptPosition");
    *pptPosition = POINT{0, 0};
    qz::ChainIfFailed(QZActorImpl::GetBoundsPosition(eRectType, eCoordSys, dwAlign, pptPosition),
                      static_cast<IQZActor*>(this), ctx, u"Get position");
    if ((dwAlign & 0xF0) == 0x20 && m_fSingleLine) {
      RECT r{};
      qz::ChainIfFailed(GetBoundsRect(eRectType, eCoordSys, &r), static_cast<IQZActor*>(this), ctx,
                        u"Get bounding rectangle");
      // With the top at 100 and a baseline of 25 the result is 125. Until Build has run the
      // baseline is 0, so the top edge itself is returned.
      pptPosition->y = Clamp32(int64_t{r.top} + m_lBaseline);
    }
  });
}

// The counterpart of GetBoundsPosition: a wanted baseline is translated into a wanted bottom edge,
// and the base does the moving.
HRESULT CoQZAText::SetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                                     POINT ptPosition) {
  return MethodOf<IQZActor>(u"SetBoundsPosition", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    if ((dwAlign & 0xF0) == 0x20 && m_fSingleLine) {
      RECT r{};
      qz::ChainIfFailed(GetBoundsRect(eRectType, eCoordSys, &r), static_cast<IQZActor*>(this), ctx,
                        u"Get bounding rectangle");
      // From the baseline up to the top edge, then down by the height. For a baseline wanted at
      // 125, with a baseline distance of 25 and a height of 40, the bottom edge has to be at 140.
      ptPosition.y = Clamp32(int64_t{ptPosition.y} - m_lBaseline - r.top + r.bottom);
      // The vertical part of the alignment becomes 0x30 to match the new coordinate; the low bits,
      // which hold the horizontal part, are kept.
      dwAlign = (dwAlign & ~DWORD{0xC0}) | 0x30;
    }
    qz::ChainIfFailed(QZActorImpl::SetBoundsPosition(eRectType, eCoordSys, dwAlign, ptPosition),
                      static_cast<IQZActor*>(this), ctx, u"Set adjusted position");
  });
}

// ---- storyboard registration ------------------------------------------------------------------------------------

HRESULT CoQZAText::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZAText", u"Text Actor", u"Basic text element. Handles all text alignment and formatting.",
                    OT_Actor_e});
    // The text actor's own description is of version 2.0.
    qz::Bstr version(u"2.0");
    if (version.IsNull()) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
    // Has to follow FillObjectInfo, whose version string it replaces. The new string is checked
    // first, so a failed allocation leaves that one in place.
    qz::ReplaceBstr(&pInfo->bstrVersion, std::move(version));
  });
}

HRESULT CoQZAText::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    // The member list is filled inside this scope, which lasts until the enumerator has been made
    // from it.
    QZAttributeListScope scope(m_attributes);
    // Names, defaults and limits for an editor. ReadTextCostume does the parsing and has to know
    // each name listed here; it also accepts some words that are not offered, such as "raised3D"
    // for the decoration.
    m_attributes.Add(u"text-content", AT_String_e, u"", {});
    m_attributes.Add(u"letter-spacing", AT_Integer_e, u"0", {u"-10", u"10"});
    m_attributes.Add(u"line-height", AT_Int_Percent_e, u"100%", {u"0", u"1000", u"0", u"1000"});
    m_attributes.Add(u"text-singleline", AT_Boolean_e, u"false", {u"false", u"true"});
    m_attributes.Add(u"text-align", AT_Single_Enum_e, u"left", {u"left", u"center", u"right"});
    m_attributes.Add(u"text-vertalign", AT_Single_Enum_e, u"top",
        {u"top", u"middle", u"bottom", u"justifyFL", u"justifyHL", u"justifyZL"});
    m_attributes.Add(u"text-decoration", AT_Multiple_Enum_e, u"none", {u"none", u"outline", u"extrude-shadow"});
    m_attributes.Add(u"text-transform", AT_Single_Enum_e, u"none", {u"none", u"uppercase", u"lowercase"});
    m_attributes.Add(u"extrusion-offset", AT_Point_e, u"3 3", {u"0", u"50", u"0", u"50"});
    AddFailModeAttribute(m_attributes);
    AddResizeAttributes(m_attributes);
    m_attributes.AddAttributesOfClass(CLSID_QZPFont, nullptr);
    // The color attributes are listed three times, for text, outline and extrusion, with the
    // prefixes SetCostume passes to DressColor. A prefix changed in one place must change in the
    // other.
    m_attributes.AddAttributesOfClass(CLSID_QZPColor, nullptr);
    m_attributes.AddAttributesOfClass(CLSID_QZPColor, const_cast<LPWSTR>(u"outline-"));
    m_attributes.AddAttributesOfClass(CLSID_QZPColor, const_cast<LPWSTR>(u"extrusion-"));
    m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
