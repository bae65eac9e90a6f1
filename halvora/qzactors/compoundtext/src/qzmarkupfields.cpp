// QZMarkupLayout: field elements, text and time; see qzmarkuplayout.h.
#include "base/asciicase.h"
#include "qzmarkuplayout.h"

#include "com/variant.h"
#include "framework/qzdatetime.h"
#include "actorframework/qzlanguage.h"
#include "qzmarkupsteps.h"

using qz::markupsteps::Query;

namespace {

// Turns one field element of the markup into laid-out text. ProcessMEField finds the value in the
// field map by column and absolute row, hands it to the time or the default handler by data type,
// and lets the field's fail mode decide what becomes of a success code other than S_OK. Both
// handlers format the value and pass it to LayOutValue, which sends plain text straight to the
// text step and parses anything that holds markup characters. Time formats first go through
// RewriteTimeFormat, which settles its own codes before the date-time formatter sees the rest.
constexpr DWORD kMsgNoFieldMap = 0x80002073;

// The local calendar day of an instant, as a day number.
int64_t LocalDay(const CQZDateTime& t) {
  // Days change at local midnight, not after 24 hours: 23:50 and 00:30 the next morning are one
  // day apart although only 40 minutes separate them.
  return static_cast<int64_t>(t.ToLocal().GetTicks() / CQZDateTime::kTicksPerDay);
}

// The bound comes first because std::ispunct is undefined for values that do not fit an unsigned
// char; punctuation beyond ASCII does not count.
bool IsPunct(char16_t c) { return c < 128 && std::ispunct(static_cast<unsigned char>(c)); }

// Rewrites the day codes (%D %d %T %t), the half-day markers (%F %f), the minutes-unless-zero code (%g) and %q
// of a time field's format; every other code is left for the date-time formatter.
std::u16string RewriteTimeFormat(std::u16string format, const CQZDateTime& field, const CQZDateTime& play) {
  const int64_t d = LocalDay(field) - LocalDay(play);
  const SYSTEMTIME local = field.GetLocalSystemTime();
  const int hour = local.wHour, minute = local.wMinute;
  const bool on = field < play;
  auto L = [](UINT n) { return QZLanguage::GetTranslation(n); };
  // 18:00 and later takes translation 9, 12:00 to 17:59 takes 10, and anything earlier takes 11.
  const std::u16string byHour = hour >= 18 ? L(9) : hour >= 12 ? L(10) : L(11);
  // Stopping one short of the end keeps format[i + 1] in range and leaves a lone % in last place
  // as it is.
  for (size_t i = 0; i + 1 < format.size();) {
    if (format[i] != u'%') {
      ++i;
      continue;
    }
    const char16_t code = format[i + 1];
    std::u16string with;
    bool replace = true;
    switch (code) {
      case u'D':
      case u'd':
      case u'T':
      case u't': {
        if (on) {  // the item is on: everything from the first "%" on becomes the now text
          // The search starts from the front, so codes already passed over go too: "Airs %I:%M %d"
          // becomes "Airs " plus translation 8, and text after the code is dropped as well.
          const size_t first = format.find(u'%');
          return format.substr(0, first) + L(8);
        }
        const bool longForm = code == u'D' || code == u'T';
        const bool dayCode = code == u'D' || code == u'd';
        if (d == 0) {
          if (dayCode) {
            with = byHour;
          } else {
            replace = false;
          }
        } else if (d == 1) {
          with = dayCode ? L(12) : (longForm ? u"%A" : u"%a");
        } else if (d >= 2 && d <= 6) {
          // Two to six days ahead a weekday name can mean only one day; on the seventh it would
          // repeat the play day's own name, so translations 1 and 2 take over from there.
          with = longForm ? u"%A" : u"%a";
        } else if (d >= 7) {
          with = longForm ? L(1) : L(2);
        } else {
          with = dayCode ? (longForm ? u"%A" : u"%a") : (longForm ? L(1) : L(2));
        }
        break;
      }
      case u'F':
        with = hour < 12 ? L(5) : L(7);
        break;
      case u'f':
        with = qz::markupsteps::AsciiLower(hour < 12 ? L(5) : L(7));
        break;
      case u'g':
        if (minute != 0) {
          with = u"%M";
        } else {
          // On the full hour the code goes together with one punctuation mark before it: "%I:%g"
          // becomes "%I" at 8:00 but "%I:%M" at 8:30. The text that followed now starts at from,
          // so the scan resumes there without stepping forward.
          size_t from = i;
          if (from > 0 && IsPunct(format[from - 1])) --from;
          format.erase(from, i + 2 - from);
          i = from;
          continue;
        }
        break;
      case u'q':
        with = u"\"";
        break;
      default:
        replace = false;
        break;
    }
    if (!replace) {
      // Both characters are passed, so in "%%d" the second % is not taken for the start of a day
      // code.
      i += 2;
      continue;
    }
    format.replace(i, 2, with);
    // Steps over the inserted text, so codes inside a translation or a new "%A" are not rewritten
    // again.
    i += with.size();
  }
  return format;
}

}  // namespace

HRESULT QZMarkupLayout::ProcessMEField(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEField");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    // A missing map is logged and answered with S_FALSE, not with a failure, and the fail mode is
    // not consulted.
    if (!field_map) {
      qz::ErrorItem(ctx, kMsgNoFieldMap, E_FAIL, u"The markup contains a field element but no field map.").Log();
      return S_FALSE;
    }
    auto field = Query<IQZMEField>(ctx, el, u"Query for IQZMEField interface");
    tagQZMarkupElementType resolved = QZMET_Unknown_e;
    qz::ChainIfFailed(el->GetResolvedType(&resolved), el, ctx, u"Get resolved type.");
    item_text_dropped_ = false;
    // An element already resolved to text needs no look-up, so row, column and data type are left
    // unread.
    if (resolved == QZMET_Text_e) {
      qz::CheckPrecondition(ctx, !Tentative(), u"Must be in normal process state.");
      qz::Bstr text;
      qz::ChainIfFailed(el->GetResolvedText(&text), el, ctx, u"Get text from resolved element.");
      qz::ChainIfFailed(ProcessTextSegment(g, t, text.ToU16(), el), ctx, u"Process alternate text");
      return S_OK;
    }
    LONG row = 0;
    qz::ChainIfFailed(field->GetRowNumber(&row), field, ctx, u"Get field's row number");
    LONG absolute = 0;
    // A row out of range ends here with S_FALSE, before the fail mode is read; otherwise absolute
    // receives the row the map is searched by.
    if (!RowInRange(row, &absolute)) return S_FALSE;
    qz::Bstr column, dataType;
    qz::ChainIfFailed(field->GetColumnName(&column), field, ctx, u"Get field's column name");
    qz::ChainIfFailed(field->GetDataType(&dataType), field, ctx, u"");
    qz::ComPtr<IQZField> value;
    // An unset column name may be a null BSTR, so an empty literal is passed in its place.
    qz::ChainIfFailed(field_map->Find(column.View().empty() ? u"" : column.Get(), absolute, value.ReleaseAndGetAddressOf()),
                      field_map, ctx, u"Find field element in field map");
    const std::u16string name = column.ToU16();
    // Only the first five characters are compared with "actor", so "Actor3" sets the flag too,
    // while "synopsis" has to match in full; case is ignored in both.
    field_text_ = qz::EqualsIgnoringAsciiCase(name.substr(0, 5), u"actor") || qz::EqualsIgnoringAsciiCase(name, u"synopsis");
    HRESULT result = S_OK;
    const std::u16string type = dataType.ToU16();
    if (qz::EqualsIgnoringAsciiCase(type, u"time")) {
      result = ProcessFieldType_time(g, t, value.Get(), field.Get());
      qz::ChainIfFailed(result, ctx, u"Process time field type");
    } else if (qz::EqualsIgnoringAsciiCase(type, u"delimited")) {
      qz::ChainIfFailed(E_NOTIMPL, ctx, u"Process delimited field type");
    } else {
      result = ProcessFieldType_default(g, t, value.Get(), field.Get());
      qz::ChainIfFailed(result, ctx, u"Process default field type");
    }
    // Failures have already been thrown, so this handles success codes such as skipped, empty or
    // not found. FM_Alt_e replaces the code with QZCT_S_FieldAlternate, FM_Ignore_e returns it
    // untouched, and other modes report it first and then return it.
    if (result != S_OK) {
      tagQZFailMode mode = FM_Throw_e;
      qz::ChainIfFailed(field->GetFailMode(&mode), field, ctx, u"Get fail mode.");
      if (mode == FM_Alt_e) {
        result = QZCT_S_FieldAlternate;
      } else if (mode != FM_Ignore_e) {
        qz::ChainIfFailed(ReportFailure_Field(mode, result, name), ctx, u"Reporting field failure.");
      }
    }
    return result;
  });
}

HRESULT QZMarkupLayout::LayOutValue(IQZGraphic* g, const FILETIME* t, const std::u16string& text, IQZMEField* el) {
  CQZMethodContext ctx = MethodContext(u"LayOutValue");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    // "Tom and Jerry" goes straight to the text step; "Tom & Jerry" or "<B>Live" has to be parsed
    // first.
    if (text.find_first_of(u"<&") == std::u16string::npos) {
      auto base = Query<IQZMarkupElement>(ctx, el, u"QI for markup element interface.");
      HRESULT hr = ProcessTextSegment(g, t, text, base.Get());
      qz::ChainIfFailed(hr, ctx, u"Process text");
      return hr;
    }
    // Values stay markup on purpose (storyboards style them); what they can reach is bounded by the engine.
    qz::ComPtr<IQZEnumMarkupElements> parsed;
    qz::ChainIfFailed(ProcessMarkupText(text, parsed), ctx, u"Process markup text");
    HRESULT hr = ProcessMarkupElements(g, t, parsed.Get());
    qz::ChainIfFailed(hr, ctx, u"Process markup elements");
    return hr;
  });
}

HRESULT QZMarkupLayout::ProcessFieldType_default(IQZGraphic* g, const FILETIME* t, IQZField* value, IQZMEField* el) {
  CQZMethodContext ctx = MethodContext(u"ProcessFieldType_default");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::Bstr format, skip, text;
    qz::ChainIfFailed(el->GetDataFormat(&format), el, ctx, u"Get field's format");
    qz::ChainIfFailed(el->GetSkipValue(&skip), el, ctx, u"Get skip value from field object");
    HRESULT result = value->GetBSTRValue(&text);
    qz::ChainIfFailed(result, value, ctx, u"Get value from field object");
    // Noted before result is overwritten below, so that a value present but empty can be told
    // apart as QZCT_S_FieldEmpty.
    const bool emptyString = result == S_OK && text.Empty();
    std::u16string out;
    bool hasFormat = !format.IsNull();
    if (result == S_OK && !text.Empty()) {
      out = qz::markupsteps::Trim(text.View());
      // The skip value is compared with the text as read, not the trimmed copy, so " N/A" does not
      // match "N/A". A match also drops the format, which would otherwise surround nothing.
      if (!skip.IsNull() && !skip.Empty() && qz::EqualsIgnoringAsciiCase(text.View(), skip.View())) {
        out.clear();
        hasFormat = false;
        result = QZCT_S_FieldSkip;
      }
    } else {
      qz::Bstr fallback;
      qz::ChainIfFailed(el->GetDefaultValue(&fallback), el, ctx, u"Get default value from field object");
      if (!fallback.IsNull() && !fallback.Empty()) {
        out = qz::markupsteps::Trim(fallback.View());
      } else {
        result = QZCT_S_FieldNull;
      }
    }
    if (out.empty()) {
      if (result == QZCT_S_FieldSkip) return result;
      if (result == S_FALSE) return QZCT_S_FieldNotFound;
      return emptyString ? QZCT_S_FieldEmpty : QZCT_S_FieldNull;
    }
    // The format wraps a default value just as it wraps a real one.
    if (hasFormat) out = qz::markupsteps::ReplaceText(format.View(), out);
    if (out.empty()) return result;
    HRESULT hr = LayOutValue(g, t, out, el);
    qz::ChainIfFailed(hr, ctx, u"Process text");
    return hr;
  });
}

HRESULT QZMarkupLayout::ProcessFieldType_time(IQZGraphic* g, const FILETIME* t, IQZField* value, IQZMEField* el) {
  CQZMethodContext ctx = MethodContext(u"ProcessFieldType_time");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::Bstr format, fallback;
    qz::ChainIfFailed(el->GetDataFormat(&format), el, ctx, u"Get field's format");
    qz::ChainIfFailed(el->GetDefaultValue(&fallback), el, ctx, u"Get default value from field object");
    FILETIME when{};
    HRESULT result = value->GetFileTimeValue(&when);
    qz::ChainIfFailed(result, value, ctx, u"Get value from field object");
    if (result != S_OK) {
      qz::ChainIfFailed(el->GetDefaultValue(&fallback), el, ctx, u"Get default value from field object");
      if (!fallback.IsNull() && !fallback.Empty()) {
        // A default standing in for a time is plain text: it is neither formatted nor searched for
        // markup, unlike a default in ProcessFieldType_default.
        const std::u16string text = qz::markupsteps::Trim(fallback.View());
        auto base = Query<IQZMarkupElement>(ctx, el, u"QI for markup element interface.");
        result = ProcessTextSegment(g, t, text, base.Get());
        qz::ChainIfFailed(result, ctx, u"Process text");
      }
      return result == S_OK ? S_OK : QZCT_S_FieldNotFound;
    }
    const CQZDateTime field(when), play(*t);
    // Translation 3 goes to the formatter as it stands, so it cannot use the codes that
    // RewriteTimeFormat handles.
    std::u16string pattern = format.IsNull() ? QZLanguage::GetTranslation(3)
                                             : RewriteTimeFormat(format.ToU16(), field, play);
    // Nothing to show counts as success: a format of just "%g" is empty on the full hour.
    if (pattern.empty()) return S_OK;
    const std::u16string text = field.FormatLocal(pattern);
    if (text.empty()) return S_OK;
    // Only failures matter here. Other success codes from the layout are dropped, so once a time
    // has been formatted the field's fail mode no longer applies.
    qz::ChainIfFailed(LayOutValue(g, t, text, el), ctx, u"Process text");
    return S_OK;
  });
}
