// CoQZICTContext: see coqzictcontext.h.
#include "coqzictcontext.h"

#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"

namespace {

// Keeps the formatting and the four vertical positions of one run, and hands both on to the next.
// SetProperties stores what a caller may choose, UpdateFont and UpdateColor swap in newly built
// objects, and Validate works out the positions from an ascent and a descent around the anchor of
// the current alignment. GetProperties reads the state back. Spawn copies it into a child and
// turns the positions reached so far into the child's anchors, so Validate has to run before Spawn
// if the child is to align with the run's latest extents.
bool AlignIndex(tagQZCTElemAlign align) { return align >= EA_Top_e && align <= EA_Bottom_e; }

// Halves of 32-bit sums, computed wide and truncated toward zero like the layout's other arithmetic.
LONG Half(int64_t v) { return static_cast<LONG>(v / 2); }

}  // namespace

// Fields are taken one at a time, and a refused one does not undo the others: a null font beside a
// good colour stores the colour, clears QZCTX_Font in the caller's mask and then fails the call.
HRESULT CoQZICTContext::SetProperties(tagQZICTContextStruct* psProp) {
  return Method(u"SetProperties", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, psProp != nullptr, u"psProp");
    bool invalid = false;
    auto refuse = [&](DWORD bit) {
      psProp->dwValidFields &= ~bit;
      invalid = true;
    };
    // The mask is copied first because refuse clears bits in the caller's struct while the tests
    // below still need the original.
    const DWORD valid = psProp->dwValidFields;
    if (valid & QZCTX_ElemAlign) elem_align_ = psProp->eElemAlign;
    if (valid & QZCTX_ElemAlignCoord) refuse(QZCTX_ElemAlignCoord);
    if (valid & QZCTX_LineAlign) line_align_ = psProp->eLineAlign;
    if (valid & QZCTX_Font) {
      if (psProp->pIQZPFont) {
        font_ = psProp->pIQZPFont;
      } else {
        refuse(QZCTX_Font);
      }
    }
    if (valid & QZCTX_Color) {
      if (psProp->pIQZPColor) {
        color_ = psProp->pIQZPColor;
      } else {
        refuse(QZCTX_Color);
      }
    }
    if (valid & QZCTX_PageRect) page_ = psProp->rcPage;
    if (valid & QZCTX_LineRect) line_ = psProp->rcLine;
    // Ascent and descent follow from the positions Validate computes, so they can be read back but
    // not set.
    if (valid & QZCTX_Ascent) refuse(QZCTX_Ascent);
    if (valid & QZCTX_Descent) refuse(QZCTX_Descent);
    qz::CheckParameter(ctx, !invalid, u"psProp");
  });
}

HRESULT CoQZICTContext::GetProperties(tagQZICTContextStruct* psProp) {
  return Method(u"GetProperties", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, psProp, u"psProp");
    const DWORD valid = psProp->dwValidFields;
    if (valid & QZCTX_ElemAlign) psProp->eElemAlign = elem_align_;
    // An alignment outside the four points leaves lElemAlignCoord as the caller had it, since it
    // cannot index the array.
    if ((valid & QZCTX_ElemAlignCoord) && AlignIndex(elem_align_)) psProp->lElemAlignCoord = anchor_[elem_align_];
    if (valid & QZCTX_LineAlign) psProp->eLineAlign = line_align_;
    // Detach passes a counted reference to the caller, who has to release it; it is null while no
    // font is held.
    if (valid & QZCTX_Font) psProp->pIQZPFont = qz::ComPtr<IQZPFont>(font_).Detach();
    if (valid & QZCTX_Color) psProp->pIQZPColor = qz::ComPtr<IQZPColor>(color_).Detach();
    if (valid & QZCTX_PageRect) psProp->rcPage = page_;
    if (valid & QZCTX_LineRect) psProp->rcLine = line_;
    // Positions grow downward from the first baseline, so a top at -12 is reported as an ascent of
    // 12.
    if (valid & QZCTX_Ascent) psProp->lAscent = -position_[EA_Top_e];
    if (valid & QZCTX_Descent) psProp->lDescent = position_[EA_Bottom_e];
  });
}

HRESULT CoQZICTContext::UpdateFont(tagQZPFontStruct* psNewAttrib) {
  return Method(u"UpdateFont", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, psNewAttrib != nullptr, u"psNewAttrib");
    qz::ComPtr<IQZPFont> font;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZPFont, &font, u"Create Font Property Object");
    if (font_) {
      tagQZPFontStruct kept{};
      // The complement picks the attributes the caller is not changing: a new mask of 0x3 gives
      // 0xFFFFFFFC here.
      kept.dwValidFields = ~psNewAttrib->dwValidFields;
      qz::ChainIfFailed(font_->GetAttributes(&kept), font_, ctx, u"Get unchanged attributes");
      // Set again so that SetAttributes gets the full complement whatever GetAttributes left in
      // the mask.
      kept.dwValidFields = ~psNewAttrib->dwValidFields;
      qz::ChainIfFailed(font->SetAttributes(&kept), font, ctx, u"Update new font with unchanged attributes");
    }
    qz::ChainIfFailed(font->SetAttributes(psNewAttrib), font, ctx, u"Update the new font with new attributes");
    // The handle is made before font_ is replaced, so a failure leaves the old font in force.
    qz::ChainIfFailed(font->CreateFont(), font, ctx, u"Create GDI Font Handle");
    font_ = std::move(font);
  });
}

// The new colour is made complete before it replaces the held one: a failure leaves the old colour in place.
HRESULT CoQZICTContext::UpdateColor(DWORD dwNewRGBA) {
  return Method(u"ChangeColor", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IQZPColor> color;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZPColor, &color, u"Create Color Property Object");
    qz::ChainIfFailed(color->SetRGBA32(dwNewRGBA), color, ctx, u"Update color");
    color_ = std::move(color);
  });
}

// Each case measures from the anchor of the aligned point. With top alignment, an anchor of -12,
// ascent 12 and descent 4 give middle -4, baseline 0 and bottom 4. An alignment outside the four
// points changes nothing and still succeeds.
HRESULT CoQZICTContext::Validate(LONG lNewAscent, LONG lNewDescent) {
  return Method(u"Validate", [&](const CQZMethodContext&) {
    const int64_t a = lNewAscent, d = lNewDescent;
    if (!AlignIndex(elem_align_)) return;
    const int64_t A = anchor_[elem_align_];
    auto set = [&](tagQZCTElemAlign point, int64_t v) {
      if (point != elem_align_) position_[point] = static_cast<LONG>(v);
    };
    switch (elem_align_) {
      case EA_Top_e:
        set(EA_Middle_e, A + Half(a + d));
        set(EA_Baseline_e, A + a);
        set(EA_Bottom_e, A + a + d);
        break;
      case EA_Middle_e:
        set(EA_Top_e, A - Half(a + d));
        set(EA_Baseline_e, A + Half(a - d));
        set(EA_Bottom_e, A + Half(a + d));
        break;
      case EA_Baseline_e:
        set(EA_Top_e, A - a);
        set(EA_Middle_e, A + Half(d - a));
        set(EA_Bottom_e, A + d);
        break;
      case EA_Bottom_e:
        set(EA_Top_e, A - a - d);
        set(EA_Middle_e, A - Half(a + d));
        set(EA_Baseline_e, A - d);
        break;
    }
  });
}

HRESULT CoQZICTContext::Install(IQZGraphic* pIQZGraphic) {
  return Method(u"Install", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ComPtr<IQZGraphicDraw> draw;
    HRESULT hr = pIQZGraphic->QueryInterface(&draw);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"").Param(u"IID", IID_IQZGraphicDraw).Throw();
    qz::ChainIfFailed(draw->SetTextFont(font_.Get()), draw, ctx, u"");
  });
}

HRESULT CoQZICTContext::Spawn(REFIID riid, void** ppInterface) {
  return Method(u"Spawn", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::ComPtr<CoQZICTContext> child;
    HRESULT hr = CoQZICTContext::CreateObject(&child);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateInternalObject, hr, u"Create new context object").Param(u"CLSID", CLSID_QZICTContext).Throw();
    for (int i = 0; i < 4; ++i) child->anchor_[i] = child->position_[i] = position_[i];
    child->elem_align_ = elem_align_;
    child->line_align_ = line_align_;
    child->line_ = line_;
    child->page_ = page_;
    child->font_ = font_;
    child->color_ = color_;
    hr = child->QueryInterface(riid, ppInterface);
    if (FAILED(hr)) {
      {
        // The child is released while the keeper holds the error information, so that the release
        // cannot disturb what the failed query left for the report below.
        CQZErrorInfoKeeper keep;
        child = nullptr;
      }
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"").Param(u"IID", riid).Throw();
    }
  });
}
