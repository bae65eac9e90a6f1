// QZMarkupLayout: inline bitmaps and ratings; see qzmarkuplayout.h.
#include "qzmarkuplayout.h"

#include "framework/qzlogiffailed.h"
#include "qzmarkupsteps.h"

using qz::markupsteps::Query;

namespace {

// Lays out inline bitmaps and rows of rating images, with text as the fallback for both. An image
// is built in element_, sized from its own attributes, the current font or its natural extents,
// and then aligned and saved on the line; when that does not work, ProcessMEBitmap turns to the
// alternate text. ProcessMERating uses the same path with placing switched off, which leaves the
// image in element_ as a temporary. It clones each one into a vector actor and saves the vector as
// a single element when the line is full or the rating ends. Since element_ is shared by all these
// steps, it has to be emptied before the next one uses it.
constexpr DWORD kMsgFilenameRequired = 0xC0002062;
constexpr DWORD kMsgRatingValue = 0x80002074;  // a rating value that cannot go into an image's attributes

// A size computed wide; beyond the bound of an inline image it is refused like a zero divisor (the alternate
// text follows).
LONG Size32(const CQZMethodContext& ctx, int64_t v) {
  // The test is made on the wide value, before the cast could cut it; both limits themselves are
  // accepted.
  if (v < -kMaxMarkupBitmapSize || v > kMaxMarkupBitmapSize) qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter").Param(u"PARAM", u"size").Throw();
  return static_cast<LONG>(v);
}

// Attribute positions decode nothing: a value that could end or open one (or any control character) must not
// reach the image markup.
bool SafeInAttribute(std::u16string_view v) {
  // One such character refuses the whole value, as nothing is escaped: "TV-14" passes and "A&B"
  // does not. An empty value passes.
  for (char16_t c : v) {
    if (c == u'"' || c == u'\'' || c == u'<' || c == u'>' || c == u'&' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// With place true the image goes onto the line, and alternate text follows any result but S_OK.
// With place false the image stays in element_ for the caller, no alternate text is written, and a
// failure is returned as it is.
HRESULT QZMarkupLayout::ProcessMEBitmap(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el, bool place) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEBitmap");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    auto bitmap = Query<IQZMEBitmap>(ctx, el, u"Query for IQZMEBitmap interface");
    tagQZMEBitmapInfo info{};
    qz::ChainIfFailed(bitmap->GetBitmapInfo(&info, sizeof info), bitmap, ctx, u"Get bitmap information from markup element");
    HRESULT result = ProcessBitmap_default(g, t, &info, place);
    if (FAILED(result)) {
      // A failed image is an expected case here, so its error information is cleared before the
      // fallback runs or the code is returned.
      qz::DiscardErrorInfo();
      if (!place) return result;
    }
    if (result != S_OK && place) {
      result = ProcessBitmap_alt(g, t, &info, el);
      qz::ChainIfFailed(result, ctx, u"Process alternate text");
    }
    return result;
  });
}

HRESULT QZMarkupLayout::ProcessBitmap_default(IQZGraphic* g, const FILETIME* t, tagQZMEBitmapInfo* info, bool place) {
  CQZMethodContext ctx = MethodContext(u"ProcessBitmap_default");
  // Declared outside the frame so that the clean-up after it can tell whether a context is still
  // to be removed.
  bool changed = false;
  HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (!(info->dwFlags & QZMEBI_Filename)) {
      qz::ErrorItem(ctx, kMsgFilenameRequired, E_FAIL, u"Filename is required").Throw();
    }
    // The name sits in a fixed buffer; ending it at the last place cuts an unterminated name to
    // 127 characters.
    info->wszFilename[127] = 0;
    qz::ChainIfFailed(CreateImageElement(info->wszFilename, RECT{}), ctx, u"Create a new image element");
    tagQZICTContextStruct p = ContextProps(ctx, QZCTX_Font | QZCTX_LineRect, u"Get current context's properties");
    qz::ComPtr<IQZPFont> font;
    // Attach takes over the reference that came with the properties without adding another, so the
    // font is released exactly once.
    font.Attach(p.pIQZPFont);
    qz::CheckPointer(ctx, font.Get(), u"sPropContext.pIQZPFont");
    tagQZFontMetric metrics{};
    bool haveMetrics = false;
    // Height and width may both depend on the font; whichever asks first installs the font and
    // reads the metrics, and the second finds them ready.
    auto readMetrics = [&](std::u16string_view queryStep) {
      if (haveMetrics) return;
      auto draw = Query<IQZGraphicDraw>(ctx, g, queryStep);
      qz::ChainIfFailed(draw->SetTextFont(font.Get()), draw, ctx, u"Install current font into graphic");
      qz::ChainIfFailed(draw->GetTextFontMetrics(&metrics), draw, ctx, u"Get current font's metrics");
      haveMetrics = true;
    };
    int64_t h = 0, w = 0;
    if (info->dwFlags & QZMEBI_Height) {
      if (info->eHeightSizeType == QZMEBST_Absolute_e) {
        h = info->nBitmapHeight;
      } else if (info->eHeightSizeType == QZMEBST_FontRelative_e) {
        readMetrics(u"");
        // The attribute is a percentage of the font height: 150 with a height of 16 gives 24.
        // Widths below use the average character width in the same way.
        h = int64_t{info->nBitmapHeight} * metrics.lHeight / 100;
      }
    }
    if (info->dwFlags & QZMEBI_Width) {
      if (info->eWidthSizeType == QZMEBST_Absolute_e) {
        w = info->nBitmapWidth;
      } else if (info->eWidthSizeType == QZMEBST_FontRelative_e) {
        readMetrics(u"Query for IQZGraphicDraw interface");
        w = int64_t{info->nBitmapWidth} * metrics.lAveCharWidth / 100;
      }
    }
    // Zero means not given. For a natural size of 120 by 90, a height of 45 alone gives a width of
    // 120 * 45 / 90 = 60. With neither given, the width becomes 120 and the height follows from it
    // as 90 * 120 / 120 = 90.
    if (w == 0 || h == 0) {
      tagQZDisplayExtents x{};
      qz::ChainIfFailed(element_->GetDisplayExtents(g, *t, &x), element_, ctx, u"Get bitmap's natural display extents");
      if (w == 0) {
        if (h > 0) {
          // The natural height is the divisor in the next line; an image reporting zero is refused
          // here instead of dividing by it.
          qz::CheckParameter(ctx, x.lContentHeight != 0, u"lContentHeight");
          w = int64_t{x.lContentWidth} * h / x.lContentHeight;
        } else {
          w = x.lContentWidth;
        }
      }
      if (h == 0) {
        if (w > 0) {
          qz::CheckParameter(ctx, x.lContentWidth != 0, u"lContentWidth");
          h = int64_t{x.lContentHeight} * w / x.lContentWidth;
        } else {
          h = x.lContentHeight;
        }
      }
    }
    const LONG w32 = Size32(ctx, w), h32 = Size32(ctx, h);
    if ((info->dwFlags & QZMEBI_Alignment) && info->eAlignment >= QZMEBA_Top_e && info->eAlignment <= QZMEBA_Bottom_e) {
      tagQZICTContextStruct a = ContextProps(ctx, QZCTX_ElemAlign, u"Get current context's properties");
      // A new context is made only when the alignment really differs. The cast relies on both
      // enumerations numbering their points alike.
      if (a.eElemAlign != static_cast<tagQZCTElemAlign>(info->eAlignment)) {
        qz::ChainIfFailed(CreateContext(), ctx, u"Create a new context");
        // Set only once the context exists; if CreateContext fails there is nothing of this call's
        // to remove.
        changed = true;
        tagQZICTContextStruct s{};
        s.dwValidFields = QZCTX_ElemAlign;
        s.eElemAlign = static_cast<tagQZCTElemAlign>(info->eAlignment);
        qz::ChainIfFailed(context_->SetProperties(&s), context_, ctx, u"Update the new current context with new properties");
        qz::ChainIfFailed(InstallContext(g), ctx, u"Install the new context");
      }
    }
    RECT rc{0, 0, w32, h32};
    qz::ChainIfFailed(element_->SetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc), element_, ctx,
                      u"Set the current element's bounding rectangle");
    HRESULT result = S_OK;
    if (place) {
      // An image wider than the whole line would not fit after a break either. On a line of 300
      // with 80 left, an image of 120 causes a break, while one of 320 returns S_FALSE and leads
      // to the alternate text.
      if (w32 > p.rcLine.right - p.rcLine.left) {
        result = S_FALSE;
      } else {
        if (w32 > R().width_left) {
          result = ProcessLineBreak(g, t);
          qz::ChainIfFailed(result, ctx, u"Process line break");
        }
        // A break that gives anything but S_OK leaves the image unplaced, and its code is returned
        // so that the caller can fall back.
        if (result == S_OK) {
          qz::ChainIfFailed(AlignElement(g, *t), ctx, u"Align a new text element");
          qz::ChainIfFailed(SaveElement(), ctx, u"Save a new text element");
        }
      }
    }
    if (changed) {
      // Cleared before the removal, so that a failure in either step below does not make the
      // clean-up delete a second context.
      changed = false;
      qz::ChainIfFailed(DeleteContext(), ctx, u"Delete the current context");
      qz::ChainIfFailed(InstallContext(g), ctx, u"Install new context");
    }
    return result;
  });
  if (FAILED(hr) && changed) {
    // The keeper holds the first error while the context is taken off. A failure to install the
    // previous one is only logged, so hr still tells why the image failed.
    CQZErrorInfoKeeper keep;
    DeleteContext();
    qz::LogIfFailed(InstallContext(g), ctx, u"Install new context");
  }
  return hr;
}

HRESULT QZMarkupLayout::ProcessBitmap_alt(IQZGraphic* g, const FILETIME* t, tagQZMEBitmapInfo* info,
                                          IQZMarkupElement* el) {
  CQZMethodContext ctx = MethodContext(u"ProcessBitmap_alt");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (element_) {  // the image that could not be placed goes
      CQZErrorInfoKeeper keep;
      element_->Destroy();
      element_ = nullptr;
    }
    // Without alternate text the result is S_FALSE, even if building the image failed outright.
    if (!(info->dwFlags & QZMEBI_AltText)) return S_FALSE;
    info->wszAltText[127] = 0;
    HRESULT hr = ProcessTextSegment(g, t, info->wszAltText, el);
    qz::ChainIfFailed(hr, ctx, u"Process alternate text");
    return hr;
  });
}

// Makes an empty left-to-right vector as a child of the active line. It has to be called after any
// line break, or the vector would belong to the line before.
HRESULT QZMarkupLayout::CreateRatingVector(qz::ComPtr<IQZActor>& out) {
  CQZMethodContext ctx = MethodContext(u"CreateRatingVector");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZActor>& line = Line();
    qz::CheckPrecondition(ctx, line != nullptr, u"Must have active line.");
    auto vector = qz::markupsteps::Create<IQZActor>(ctx, CLSID_QZAVector, u"Create new vector.");
    // The vector starts without any area; ProcessMERating widens it as images are added.
    RECT empty{};
    qz::ChainIfFailed(vector->Create(scene.Get(), line.Get(), 0, CS_ParentRelative_e, &empty, 0, nullptr), vector, ctx,
                      u"Invoke Create method on new rating vector");
    auto v = Query<IQZAVector>(ctx, vector.Get(), u"Get line's IQZAVector interface");
    tagQZAVectorStruct a{};
    a.dwValidFields = QZAV_Alignment | QZAV_Orientation;
    // No alignment is asked of the vector because ProcessMERating gives each image its own
    // rectangle.
    a.vaAlignment = VA_AlignNone_e;
    a.voOrientation = VO_LeftToRight_e;
    qz::ChainIfFailed(v->SetAttributes(&a), v, ctx, u"Set line vector's alignment and orientation");
    // Handed over last, so a failure on the way leaves the caller's pointer as it was.
    out = std::move(vector);
  });
}

HRESULT QZMarkupLayout::CreateRatingImage(const std::u16string& format, const std::u16string& value, IQZGraphic* g,
                                          const FILETIME* t) {
  CQZMethodContext ctx = MethodContext(u"CreateRatingImage");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    const std::u16string text = qz::markupsteps::ReplaceText(format, value);
    qz::ComPtr<IQZEnumMarkupElements> parsed;
    qz::ChainIfFailed(ProcessMarkupText(text, parsed), ctx, u"Process rating markup text");
    // Stays S_FALSE when the filled-in format holds no bitmap element, which tells the caller that
    // this rating is text.
    HRESULT result = S_FALSE;
    for (;;) {
      qz::ComPtr<IQZMarkupElement> el;
      HRESULT hr = parsed->Next(1, el.ReleaseAndGetAddressOf(), nullptr);
      qz::ChainIfFailed(hr, parsed, ctx, u"Get rating element");
      if (hr != S_OK) break;
      tagQZMarkupElementType type = QZMET_Unknown_e;
      qz::ChainIfFailed(el->GetType(&type), el, ctx, u"Get markup element type");
      // Other elements are passed over and only the first bitmap is built; whatever follows it in
      // the format is ignored.
      if (type != QZMET_Bitmap_e) continue;
      result = ProcessMEBitmap(g, t, el.Get(), false);
      qz::ChainIfFailed(result, ctx, u"Creating temporary bitmap.");
      break;
    }
    return result;
  });
}

// The ALT text is cut from the format around its codes, then the value put in: a value placed before the
// ALT attribute must not move where the text is taken from. A format without ALT text writes nothing.
void QZMarkupLayout::WriteRatingText(const CQZMethodContext& ctx, IQZGraphic* g, const FILETIME* t,
                                     const std::u16string& format, const std::u16string& value,
                                     IQZMarkupElement* field) {
  // The search is for capitals, which works because ProcessMERating passes a format already
  // converted to upper case.
  const size_t alt = format.find(u"ALT");
  if (alt == std::u16string::npos) return;
  const size_t eq = format.find(u'=', alt);
  if (eq == std::u16string::npos) return;
  size_t end = format.find(u'>', eq + 1);
  // An unclosed tag gives all the rest of the format as its text.
  if (end == std::u16string::npos) end = format.size();
  const std::u16string text = qz::markupsteps::ReplaceText(format.substr(eq + 1, end - eq - 1), value);
  qz::ChainIfFailed(ProcessTextSegment(g, t, text, field), ctx, u"Process text");
}

HRESULT QZMarkupLayout::ProcessMERating(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el,
                                        IQZEnumMarkupElements* e) {
  CQZMethodContext ctx = MethodContext(u"ProcessMERating");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, g != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, e != nullptr, u"pIQZEnumMarkupElements");
    qz::CheckPrecondition(ctx, field_map != nullptr, u"Must have valid field map.");
    auto rating = Query<IQZMERating>(ctx, el, u"Query for IQZMERating interface");
    qz::Bstr formatB;
    qz::ChainIfFailed(rating->GetDataFormat(&formatB), rating, ctx, u"Get data format.");
    // Only the format is converted, so that IMG and ALT are found however they were written; the
    // values put in later keep their case.
    const std::u16string format = qz::markupsteps::AsciiUpper(formatB.ToU16());
    LONG spacing = 0;
    if (format.find(u"IMG") != std::u16string::npos) {
      qz::ChainIfFailed(rating->GetImageSpacing(&spacing), rating, ctx, u"Get image spacing.");
    }
    // images turns false for good if the first field cannot be shown as a picture. first covers
    // only the first pass of the loop, even when that field was empty. endRead records that the
    // closing element has been consumed, so it is not skipped to twice.
    bool images = true, first = true, endRead = false;
    // The extent of the vector being filled, relative to the vector itself; it starts again at
    // zero on each new line.
    RECT V{};
    qz::ComPtr<IQZActor> vector;
    bool vectorFirstImage = true;

    auto writeText = [&](const std::u16string& value, IQZMarkupElement* field) {
      WriteRatingText(ctx, g, t, format, value, field);
    };
    auto saveVector = [&] {
      // Passing the vector through element_ lets the usual align and save steps treat the whole
      // row of images as one element.
      element_ = vector;
      qz::ChainIfFailed(AlignElement(g, *t), ctx, u"Align a new rating vector.");
      qz::ChainIfFailed(SaveElement(), ctx, u"Saving rating vector.");
      vector = nullptr;
    };
    // Places the temporary bitmap; false when the line break it needed opened no line.
    auto placeImage = [&](const std::u16string& value) -> bool {
      qz::CheckPrecondition(ctx, element_ != nullptr, u"Current element can't be NULL.");
      tagQZDisplayExtents x{};
      qz::ChainIfFailed(element_->GetDisplayExtents(g, *t, &x), element_, ctx, u"Getting display extents for rating bitmap. ");
      // The vector is not saved yet, so width_left does not count it and its width is taken off
      // here: with 100 left and a vector of 60, an image of 50 needs a new line.
      if (int64_t{R().width_left} - (V.right - V.left) < x.lContentWidth) {
        if (vector) {
          // Saving the vector needs element_, which still holds the new bitmap. The bitmap is
          // destroyed, the full vector saved, and the same image built again for the next line.
          qz::ChainIfFailed(element_->Destroy(), element_, ctx, u"Destroy on rating bitmap. ");
          element_ = nullptr;
          saveVector();
          qz::ChainIfFailed(CreateRatingImage(format, value, g, t), ctx, u"Recreating bitmap image.");
        }
        HRESULT br = ProcessLineBreak(g, t);
        qz::ChainIfFailed(br, ctx, u"Process line break");
        if (br != S_OK) return false;
        V = RECT{};
      }
      if (!vector) {
        qz::ChainIfFailed(CreateRatingVector(vector), ctx, u"Creating rating vector.");
        vectorFirstImage = true;
      }
      // Images stand side by side from the right edge of the last one. With a spacing of 4 and
      // images 20 wide, the first takes 0 to 20, the second 24 to 44, and the vector's width grows
      // from 20 to 44.
      RECT I{V.right, V.top, V.right + x.lContentWidth, V.top + x.lContentHeight};
      // The gap goes between images only, so the first in each vector starts at its left edge.
      if (!vectorFirstImage) {
        I.left += spacing;
        I.right += spacing;
      }
      vectorFirstImage = false;
      bool grew = false;
      if (I.bottom > V.bottom) V.bottom = I.bottom, grew = true;
      if (I.right > V.right) V.right = I.right, grew = true;
      if (grew) {
        qz::ChainIfFailed(vector->SetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &V), vector, ctx,
                          u"Setting new bounds rectangle.");
      }
      // The vector keeps a clone, and the temporary is destroyed at the end, which frees element_
      // for the next image.
      auto cloneable = Query<IQZCloneableObject>(ctx, element_.Get(), u"Query for cloneable object interface");
      qz::ComPtr<IQZActor> clone;
      qz::ChainIfFailed(cloneable->Clone(QZ_IID_PPV_ARGS(&clone)), cloneable, ctx, u"Clone element");
      qz::ChainIfFailed(clone->SetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &I), clone, ctx,
                        u"Setting bounds rectangle in cloned actor.");
      qz::ChainIfFailed(clone->SetParentActor(vector.Get()), clone, ctx,
                        u"Set cloned actor's parent to be the rating vector actor.");
      auto container = Query<IQZActorContainer>(ctx, vector.Get(), u"Get rating container interface");
      qz::ChainIfFailed(container->AddActor(clone.Get()), container, ctx, u"Add cloned actor to rating container");
      qz::ChainIfFailed(element_->Destroy(), element_, ctx, u"Destroy current element");
      element_ = nullptr;
      return true;
    };

    qz::ComPtr<IQZMarkupElement> x;
    for (;;) {
      HRESULT hr = e->Next(1, x.ReleaseAndGetAddressOf(), nullptr);
      qz::ChainIfFailed(hr, e, ctx, u"Get next markup element");
      if (hr != S_OK) break;
      tagQZMarkupElementType type = QZMET_Unknown_e;
      qz::ChainIfFailed(x->GetType(&type), x, ctx, u"Get markup element type");
      if (type == QZMET_EndRating_e) {
        endRead = true;
        break;
      }
      // Anything but a field ends the rating early: the remaining items are skipped up to and
      // including the closing element, and what has been placed so far is kept.
      if (type != QZMET_Field_e) {
        qz::ChainIfFailed(SkipItem(QZMET_EndRating_e, e), ctx, u"Skipping unneeded rating items.");
        endRead = true;
        break;
      }
      auto field = Query<IQZMEField>(ctx, x.Get(), u"Query for IQZMEField interface");
      LONG row = 0, absolute = 0;
      qz::ChainIfFailed(field->GetRowNumber(&row), field, ctx, u"Get field's row number");
      bool stop = false;
      // Rows out of range and empty values add nothing and raise no error; the loop moves on to
      // the next field.
      if (RowInRange(row, &absolute)) {
        qz::Bstr column, valueB;
        qz::ChainIfFailed(field->GetColumnName(&column), field, ctx, u"Get field's column name");
        qz::ComPtr<IQZField> f;
        qz::ChainIfFailed(field_map->Find(column.View().empty() ? u"" : column.Get(), absolute, f.ReleaseAndGetAddressOf()),
                          field_map, ctx, u"Find field element in field map");
        HRESULT got = f->GetBSTRValue(&valueB);
        qz::ChainIfFailed(got, f, ctx, u"Get value from field object");
        if (got == S_OK && !valueB.Empty()) {
          const std::u16string value = valueB.ToU16();
          if (images) {
            HRESULT made = S_FALSE;
            if (SafeInAttribute(value)) {
              made = CreateRatingImage(format, value, g, t);
              if (FAILED(made)) {
                // A failed image counts as no image, so the text fallback below can still apply.
                qz::DiscardErrorInfo();
                made = S_FALSE;
              }
            } else {
              // The log names the column but leaves out the value itself.
              qz::ErrorItem(ctx, kMsgRatingValue, S_OK, u"Rating value not usable in an image.", 3)
                  .Param(u"Column", column.ToU16())
                  .Log();
            }
            if (made == S_OK) {
              stop = !placeImage(value);
            } else if (first) {
              images = false;
              // An image that got as far as element_ before failing has to go before text is laid
              // out.
              if (element_) {
                CQZErrorInfoKeeper keep;
                element_->Destroy();
                element_ = nullptr;
              }
              writeText(value, x.Get());
            }
          } else {
            writeText(value, x.Get());
          }
        }
      }
      // No line could be opened, so no further image is tried; the closing element is still unread
      // and is skipped to below.
      if (stop) break;
      first = false;
    }
    // The last vector has not met a full line that would have saved it, so it is saved here.
    if (vector) saveVector();
    if (!endRead) qz::ChainIfFailed(SkipItem(QZMET_EndRating_e, e), ctx, u"Skipping to end of rating tag.");
  });
}
