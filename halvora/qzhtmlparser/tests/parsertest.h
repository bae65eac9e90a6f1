// Helpers of the markup parser's tests: registering the library (which writes the tag table), parsing a text
// through a parser made the way the text actors make it, and describing each element of the result in one
// short line so a whole stream compares as a list of strings:
//   T:<text>                       text element
//   Font:<changes>                 font element, the fields its flags mark (weight=700, italic, underline,
//                                  strike, face=<name>, size=pt(n)|rel(n)|cur(n), format=sup|sub|normal);
//                                  " !unmarked" when a field whose flag is clear is not zero
//   Color:<AARRGGBB>               foreground colour ("Back:" for background)
//   BR / BR:soft                   line break
//   Field:<column>@<row>[ ...]     field, with default=, type=, format=, skip=, fm= and req when not default
//   Img:[src= w= h= alt= align=]   bitmap, the fields its flags mark (w=50% for a font-relative width)
//   Rating:<format>/<spacing>      rating
//   List:sep=<s> term=<t> req=<r>  list;  LI:<status>  list item;  AltList:<status>  alternate list
//   Series:<begin>,<max>,<step>[ init= sep= term=]
//   Case:<column>@<row>            case;  CI:<value>  case item
//   Pop, /List, /LI, /AltList, /Series, /Case, /CI, /Rating   plain end elements
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "idl/halvora.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" HRESULT DllRegisterServer();

namespace parsertest {

inline std::string DescribeFont(IQZMarkupElement* element) {
  tagQZMEFontInfo info{};
  qz::ComPtr<IQZMEFont> font = qz::ComPtr<IQZMarkupElement>(element).As<IQZMEFont>();
  EXPECT_EQ(S_OK, font->GetFontInfo(&info, sizeof info));
  std::string out = "Font:";
  bool unmarked = false;
  auto part = [&](const std::string& text) { out += (out.size() > 5 ? " " : "") + text; };
  if (info.dwFlags & QZMEFI_Weight) part("weight=" + std::to_string(info.nFontWeight));
  else unmarked |= info.nFontWeight != 0;
  if (info.dwFlags & QZMEFI_Italic) part(info.bFontItalic == 1 ? "italic" : "italic=" + std::to_string(info.bFontItalic));
  else unmarked |= info.bFontItalic != 0;
  if (info.dwFlags & QZMEFI_Underline) part(info.bFontUnderline == 1 ? "underline" : "underline=?");
  else unmarked |= info.bFontUnderline != 0;
  if (info.dwFlags & QZMEFI_StrikeOut) part(info.bFontStrikeOut == 1 ? "strike" : "strike=?");
  else unmarked |= info.bFontStrikeOut != 0;
  if (info.dwFlags & QZMEFI_FaceName) part("face=" + qz::ToUtf8(info.wszFaceName));
  else unmarked |= info.wszFaceName[0] != 0;
  if (info.dwFlags & QZMEFI_Size) {
    const char* kinds[] = {"pt", "rel", "cur"};
    part(std::string("size=") + kinds[info.eFontSizeType % 3] + "(" + std::to_string(info.nFontSize) + ")");
  } else {
    unmarked |= info.eFontSizeType != 0 || info.nFontSize != 0;
  }
  if (info.dwFlags & QZMEFI_Format) {
    const char* formats[] = {"normal", "sup", "sub"};
    part(std::string("format=") + formats[info.eFontFormat % 3]);
  } else {
    unmarked |= info.eFontFormat != 0;
  }
  if (info.dwFlags & ~0x7Fu) part("flags?");
  if (unmarked) out += " !unmarked";
  return out;
}

inline std::string DescribeBitmap(IQZMarkupElement* element) {
  tagQZMEBitmapInfo info{};
  EXPECT_EQ(S_OK, qz::ComPtr<IQZMarkupElement>(element).As<IQZMEBitmap>()->GetBitmapInfo(&info, sizeof info));
  std::string out = "Img:";
  auto part = [&](const std::string& text) { out += (out.size() > 4 ? " " : "") + text; };
  auto size = [](LONG n, tagQZMEBitmapSizeType type) { return std::to_string(n) + (type == QZMEBST_FontRelative_e ? "%" : ""); };
  if (info.dwFlags & QZMEBI_Filename) part("src=" + qz::ToUtf8(info.wszFilename));
  if (info.dwFlags & QZMEBI_Width) part("w=" + size(info.nBitmapWidth, info.eWidthSizeType));
  if (info.dwFlags & QZMEBI_Height) part("h=" + size(info.nBitmapHeight, info.eHeightSizeType));
  if (info.dwFlags & QZMEBI_AltText) part("alt=" + qz::ToUtf8(info.wszAltText));
  if (info.dwFlags & QZMEBI_Alignment) {
    const char* aligns[] = {"top", "middle", "baseline", "bottom"};
    part(std::string("align=") + aligns[info.eAlignment % 4]);
  }
  return out;
}

inline std::string DescribeField(IQZMarkupElement* element) {
  qz::ComPtr<IQZMEField> field = qz::ComPtr<IQZMarkupElement>(element).As<IQZMEField>();
  qz::Bstr column, def, type, format, skip;
  LONG row = 0, required = 0;
  tagQZFailMode mode = FM_Ignore_e;
  field->GetColumnName(&column);
  field->GetRowNumber(&row);
  field->GetDefaultValue(&def);
  field->GetDataType(&type);
  field->GetDataFormat(&format);
  field->GetSkipValue(&skip);
  field->GetFailMode(&mode);
  field->GetRequired(&required);
  std::string out = "Field:" + qz::ToUtf8(column) + "@" + std::to_string(row);
  if (!def.Empty()) out += " default=" + qz::ToUtf8(def);
  if (!type.Empty()) out += " type=" + qz::ToUtf8(type);
  if (!format.Empty()) out += " format=" + qz::ToUtf8(format);
  if (!skip.Empty()) out += " skip=" + qz::ToUtf8(skip);
  if (mode != FM_Ignore_e) out += " fm=" + std::to_string(mode);
  if (required) out += " req";
  return out;
}

inline std::string Describe(IQZMarkupElement* element) {
  auto type = static_cast<tagQZMarkupElementType>(-1);
  EXPECT_EQ(S_OK, element->GetType(&type));
  qz::ComPtr<IQZMarkupElement> e(element);
  switch (type) {
    case QZMET_Text_e: {
      qz::Bstr text;
      e.As<IQZMEText>()->GetText(&text);
      return "T:" + qz::ToUtf8(text);
    }
    case QZMET_Font_e:
      return DescribeFont(element);
    case QZMET_Color_e: {
      auto kind = QZMECT_Foreground_e;
      DWORD color = 0;
      e.As<IQZMEColor>()->GetColor(&kind, &color);
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", color);
      return std::string(kind == QZMECT_Foreground_e ? "Color:" : "Back:") + hex;
    }
    case QZMET_LineBreak_e: {
      LONG forced = 0;
      e.As<IQZMELineBreak>()->GetForceBreak(&forced);
      return forced ? "BR" : "BR:soft";
    }
    case QZMET_Field_e:
      return DescribeField(element);
    case QZMET_Bitmap_e:
      return DescribeBitmap(element);
    case QZMET_Rating_e: {
      qz::Bstr format;
      LONG spacing = -1;
      e.As<IQZMERating>()->GetDataFormat(&format);
      e.As<IQZMERating>()->GetImageSpacing(&spacing);
      return "Rating:" + qz::ToUtf8(format) + "/" + std::to_string(spacing);
    }
    case QZMET_List_e: {
      qz::Bstr separator, terminator;
      auto status = QZLRS_None_e;
      qz::ComPtr<IQZMEList> list = e.As<IQZMEList>();
      list->GetSeparator(&separator);
      list->GetTerminator(&terminator);
      list->GetRequiredStatus(&status);
      const char* names[] = {"None", "All", "Any"};
      return "List:sep=" + qz::ToUtf8(separator) + " term=" + qz::ToUtf8(terminator) + " req=" + names[status % 3];
    }
    case QZMET_ListItem_e: {
      auto status = QZLIRS_All_e;
      e.As<IQZMEListItem>()->GetRequiredStatus(&status);
      const char* names[] = {"All", "Any", "First", "AllFields", "AnyField", "FirstField"};
      return std::string("LI:") + names[status % 6];
    }
    case QZMET_AltList_e: {
      auto status = QZALRS_None_e;
      e.As<IQZMEAltList>()->GetRequiredStatus(&status);
      return std::string("AltList:") + (status == QZALRS_None_e ? "None" : "Any");
    }
    case QZMET_Series_e: {
      qz::ComPtr<IQZMESeries> series = e.As<IQZMESeries>();
      LONG begin = 0, maximum = 0, step = 0;
      qz::Bstr init, separator, terminator;
      series->GetBeginningIndex(&begin);
      series->GetMaximumCount(&maximum);
      series->GetStep(&step);
      series->GetInitiator(&init);
      series->GetSeparator(&separator);
      series->GetTerminator(&terminator);
      std::string out = "Series:" + std::to_string(begin) + "," + std::to_string(maximum) + "," + std::to_string(step);
      if (!init.Empty()) out += " init=" + qz::ToUtf8(init);
      if (!separator.Empty()) out += " sep=" + qz::ToUtf8(separator);
      if (!terminator.Empty()) out += " term=" + qz::ToUtf8(terminator);
      return out;
    }
    case QZMET_Case_e: {
      qz::Bstr column;
      LONG row = 0;
      e.As<IQZMECase>()->GetColumnName(&column);
      e.As<IQZMECase>()->GetRowNumber(&row);
      return "Case:" + qz::ToUtf8(column) + "@" + std::to_string(row);
    }
    case QZMET_CaseItem_e: {
      qz::Bstr value;
      e.As<IQZMECaseItem>()->GetCaseValue(&value);
      return "CI:" + qz::ToUtf8(value);
    }
    case QZMET_PopContext_e:
      return "Pop";
    case QZMET_EndList_e:
      return "/List";
    case QZMET_EndListItem_e:
      return "/LI";
    case QZMET_EndAltList_e:
      return "/AltList";
    case QZMET_EndSeries_e:
      return "/Series";
    case QZMET_EndCase_e:
      return "/Case";
    case QZMET_EndCaseItem_e:
      return "/CI";
    case QZMET_EndRating_e:
      return "/Rating";
    default:
      return "Type" + std::to_string(type);
  }
}

// Every element an enumerator gives, first to last.
inline std::vector<qz::ComPtr<IQZMarkupElement>> Drain(IQZEnumMarkupElements* elements) {
  std::vector<qz::ComPtr<IQZMarkupElement>> out;
  for (;;) {
    IQZMarkupElement* next = nullptr;
    ULONG fetched = 0;
    if (elements->Next(1, &next, &fetched) != S_OK || !next) break;
    out.push_back(qz::ComPtr<IQZMarkupElement>::Adopt(next));
  }
  return out;
}

inline std::vector<std::string> Describe(const std::vector<qz::ComPtr<IQZMarkupElement>>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) out.push_back(Describe(e.Get()));
  return out;
}

// A new parser, made as the text actors make one.
inline qz::ComPtr<IQZParseEngine> NewParser() {
  qz::ComPtr<IQZParseEngine> parser;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZHTMLParser, &parser, CLSCTX_INPROC_SERVER));
  return parser;
}

// The elements of markup (UTF-8), parsed by a new parser that is released at once.
inline std::vector<qz::ComPtr<IQZMarkupElement>> ParseElements(std::string_view markup) {
  qz::ComPtr<IQZEnumMarkupElements> elements;
  {
    qz::ComPtr<IQZParseEngine> parser = NewParser();
    if (!parser) return {};
    std::u16string text = qz::ToUtf16(markup);
    HRESULT hr = parser->ParseText(text.c_str(), IID_IQZEnumMarkupElements, elements.ReleaseAndGetVoidAddress());
    EXPECT_EQ(S_OK, hr) << markup;
    if (FAILED(hr)) return {};
  }
  return Drain(elements);
}

inline std::vector<std::string> Parse(std::string_view markup) { return Describe(ParseElements(markup)); }

// Registers the library's classes and tag table in this test's registry.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, DllRegisterServer()); }
};

}  // namespace parsertest
