// Markup elements: markup text as a flat stream of small value objects (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

#include <cstddef>

#include "idl/halvora/types.h"

// Markup text held as a flat stream of small value objects. The markup parser creates them in process by CLSID
// and fills them through their setters; the text, template and grid actors read them, dispatch on GetType and
// keep their resolved type and text on them. The elements only store and return values: no operation takes a
// lock, so one thread writes an element at a time and nobody reads it meanwhile.

// Which kind of element this is, or which construct an end element closes. Any 32-bit value is stored and
// returned unchanged.
enum tagQZMarkupElementType : int32_t {
  QZMET_Unknown_e = 0,
  QZMET_PopContext_e = 1,
  QZMET_Text_e = 2,
  QZMET_Bitmap_e = 3,
  QZMET_Font_e = 4,
  QZMET_LineBreak_e = 5,
  QZMET_PageBreak_e = 6,
  QZMET_Color_e = 7,
  QZMET_Field_e = 8,
  QZMET_AltList_e = 9,
  QZMET_EndAltList_e = 10,
  QZMET_ListItem_e = 11,
  QZMET_EndListItem_e = 12,
  QZMET_List_e = 13,
  QZMET_EndList_e = 14,
  QZMET_Series_e = 15,
  QZMET_EndSeries_e = 16,
  QZMET_Case_e = 17,
  QZMET_EndCase_e = 18,
  QZMET_CaseItem_e = 19,
  QZMET_EndCaseItem_e = 20,
  QZMET_Rating_e = 21,
  QZMET_EndRating_e = 22,
};

enum tagQZMEFontSizeType : int32_t {
  QZMEFST_Points_e = 0,           // a size in points
  QZMEFST_BaseRelative_e = 1,     // steps from the base font's size
  QZMEFST_CurrentRelative_e = 2,  // steps from the current font's size
};

enum tagQZMEFontFormat : int32_t {
  QZMEFF_Normal_e = 0,
  QZMEFF_Superscript_e = 1,
  QZMEFF_Subscript_e = 2,
};

enum tagQZMEColorType : int32_t {
  QZMECT_Foreground_e = 0,
  QZMECT_Background_e = 1,
};

enum tagQZMEBitmapAlign : int32_t {
  QZMEBA_Top_e = 0,
  QZMEBA_Middle_e = 1,
  QZMEBA_Baseline_e = 2,
  QZMEBA_Bottom_e = 3,
};

enum tagQZMEBitmapSizeType : int32_t {
  QZMEBST_Absolute_e = 0,      // the number itself
  QZMEBST_FontRelative_e = 1,  // relative to the current font
};

enum tagQZListRequiredStatus : int32_t {
  QZLRS_None_e = 0,
  QZLRS_All_e = 1,
  QZLRS_Any_e = 2,
};

enum tagQZAltListRequiredStatus : int32_t {
  QZALRS_None_e = 0,
  QZALRS_Any_e = 1,
};

enum tagQZListItemRequiredStatus : int32_t {
  QZLIRS_All_e = 0,
  QZLIRS_Any_e = 1,
  QZLIRS_First_e = 2,
  QZLIRS_AllFields_e = 3,
  QZLIRS_AnyField_e = 4,
  QZLIRS_FirstField_e = 5,
};

// A font change: 160 bytes, little-endian, no gaps. A set bit of dwFlags says that its fields carry a change;
// a clear bit that they are no change, whatever they hold. The on/off fields hold 1 for on.
struct tagQZMEFontInfo {
  DWORD dwFlags;                        // offset 0
  WCHAR wszFaceName[64];                // offset 4, NUL-terminated
  tagQZMEFontSizeType eFontSizeType;    // offset 132
  LONG nFontSize;                       // offset 136
  LONG nFontWeight;                     // offset 140 (700 is bold)
  LONG bFontItalic;                     // offset 144
  LONG bFontUnderline;                  // offset 148
  LONG bFontStrikeOut;                  // offset 152
  tagQZMEFontFormat eFontFormat;        // offset 156
};
inline constexpr DWORD QZMEFI_FaceName = 0x01;    // wszFaceName
inline constexpr DWORD QZMEFI_Size = 0x02;        // eFontSizeType with nFontSize
inline constexpr DWORD QZMEFI_Weight = 0x04;      // nFontWeight
inline constexpr DWORD QZMEFI_Italic = 0x08;      // bFontItalic
inline constexpr DWORD QZMEFI_Underline = 0x10;   // bFontUnderline
inline constexpr DWORD QZMEFI_StrikeOut = 0x20;   // bFontStrikeOut
inline constexpr DWORD QZMEFI_Format = 0x40;      // eFontFormat
static_assert(sizeof(tagQZMEFontInfo) == 160);
static_assert(offsetof(tagQZMEFontInfo, wszFaceName) == 4 && offsetof(tagQZMEFontInfo, eFontSizeType) == 132 &&
              offsetof(tagQZMEFontInfo, nFontSize) == 136 && offsetof(tagQZMEFontInfo, nFontWeight) == 140 &&
              offsetof(tagQZMEFontInfo, bFontItalic) == 144 && offsetof(tagQZMEFontInfo, bFontUnderline) == 148 &&
              offsetof(tagQZMEFontInfo, bFontStrikeOut) == 152 && offsetof(tagQZMEFontInfo, eFontFormat) == 156);

// An inline image: 536 bytes, little-endian, no gaps; dwFlags says which fields apply.
struct tagQZMEBitmapInfo {
  DWORD dwFlags;                          // offset 0
  WCHAR wszFilename[128];                 // offset 4, NUL-terminated
  LONG nBitmapWidth;                      // offset 260
  LONG nBitmapHeight;                     // offset 264
  WCHAR wszAltText[128];                  // offset 268, NUL-terminated
  tagQZMEBitmapAlign eAlignment;          // offset 524
  tagQZMEBitmapSizeType eWidthSizeType;   // offset 528
  tagQZMEBitmapSizeType eHeightSizeType;  // offset 532
};
inline constexpr DWORD QZMEBI_Filename = 0x01;   // wszFilename
inline constexpr DWORD QZMEBI_Width = 0x02;      // nBitmapWidth with eWidthSizeType
inline constexpr DWORD QZMEBI_Height = 0x04;     // nBitmapHeight with eHeightSizeType
inline constexpr DWORD QZMEBI_AltText = 0x08;    // wszAltText
inline constexpr DWORD QZMEBI_Alignment = 0x10;  // eAlignment
static_assert(sizeof(tagQZMEBitmapInfo) == 536);
static_assert(offsetof(tagQZMEBitmapInfo, wszFilename) == 4 && offsetof(tagQZMEBitmapInfo, nBitmapWidth) == 260 &&
              offsetof(tagQZMEBitmapInfo, nBitmapHeight) == 264 && offsetof(tagQZMEBitmapInfo, wszAltText) == 268 &&
              offsetof(tagQZMEBitmapInfo, eAlignment) == 524 && offsetof(tagQZMEBitmapInfo, eWidthSizeType) == 528 &&
              offsetof(tagQZMEBitmapInfo, eHeightSizeType) == 532);

// The element classes (deliverable QZHTMLParser), each answering its own interface below.
inline constexpr CLSID CLSID_QZMarkupElement = QZ_GUID("DABAC404-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMEText = QZ_GUID("DABAC402-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMEFont = QZ_GUID("DABAC403-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMEColor = QZ_GUID("DABAC405-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMEBitmap = QZ_GUID("DABAC406-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMEField = QZ_GUID("DABAC407-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMEList = QZ_GUID("DABAC408-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMEAltList = QZ_GUID("DABAC409-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMEListItem = QZ_GUID("DABAC410-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMELineBreak = QZ_GUID("DABAC411-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMESeries = QZ_GUID("DABAC412-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMECase = QZ_GUID("DABAC413-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMECaseItem = QZ_GUID("DABAC414-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZMERating = QZ_GUID("DABAC416-1998-11D1-B9E5-00805FCD9693");

// Basic Markup Element Interface: the contract of every element. The plain element (QZMarkupElement) has
// nothing more; the end of a construct is a plain element whose type is set to the matching end type.
QZ_INTERFACE(IQZMarkupElement, IUnknown, "DABA8401-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetType(tagQZMarkupElementType eType) = 0;
  virtual HRESULT GetType(tagQZMarkupElementType * peType) = 0;
  // QZMET_Unknown_e also empties the resolved text; readers reset every element this way before a new pass.
  virtual HRESULT SetResolvedType(tagQZMarkupElementType eType) = 0;
  virtual HRESULT GetResolvedType(tagQZMarkupElementType * peType) = 0;
  // In/out: a string already in *pbstrText is freed first.
  virtual HRESULT GetResolvedText(BSTR * pbstrText) = 0;
  // Appends the text (to its first NUL) with no separator; an empty text changes nothing.
  virtual HRESULT AppendResolvedText(LPWSTR pwszText) = 0;
};

// Text Markup Element Interface: one run of text, which only grows.
QZ_INTERFACE(IQZMEText, IQZMarkupElement, "DABA8402-1998-11D1-B9E5-00805FCD9693") {
  // In/out: a string already in *pbstrText is freed first.
  virtual HRESULT GetText(BSTR * pbstrText) = 0;
  // Joins the text to the held text, with one blank between two letters or digits that would otherwise run
  // together.
  virtual HRESULT AppendText(LPWSTR pwszText) = 0;
};

// Font Markup Element Interface. Sizes are in bytes; at most the record's 160 are read or written.
QZ_INTERFACE(IQZMEFont, IQZMarkupElement, "DABA8404-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetFontInfo(tagQZMEFontInfo * pFontInfo, DWORD dwSize) = 0;
  virtual HRESULT GetFontInfo(tagQZMEFontInfo * pFontInfo, DWORD dwSize) = 0;
};

QZ_INTERFACE(IQZMEColor, IQZMarkupElement, "DABA8405-1998-11D1-B9E5-00805FCD9693") {
  // dwColor is 0xAARRGGBB.
  virtual HRESULT SetColor(tagQZMEColorType eColorType, DWORD dwColor) = 0;
  virtual HRESULT GetColor(tagQZMEColorType * peColorType, DWORD * pdwColor) = 0;
};

// Bitmap Markup Element Interface. Sizes are in bytes; at most the record's 536 are read or written. Setting
// the record makes its alternative text the element's resolved text.
QZ_INTERFACE(IQZMEBitmap, IQZMarkupElement, "DABA8403-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetBitmapInfo(tagQZMEBitmapInfo * pBitmapInfo, DWORD dwSize) = 0;
  virtual HRESULT SetBitmapInfo(tagQZMEBitmapInfo * pBitmapInfo, DWORD dwSize) = 0;
};

// A data value of a recordset table: column and row, with how a reader presents it.
QZ_INTERFACE(IQZMEField, IQZMarkupElement, "DABA8406-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetColumnName(BSTR bstrName) = 0;
  virtual HRESULT GetColumnName(BSTR * pbstrName) = 0;
  virtual HRESULT SetRowNumber(LONG nRow) = 0;
  virtual HRESULT GetRowNumber(LONG * pnRow) = 0;
  virtual HRESULT SetDefaultValue(BSTR bstrDefault) = 0;
  virtual HRESULT GetDefaultValue(BSTR * pbstrDefault) = 0;
  virtual HRESULT SetDataType(BSTR bstrDataType) = 0;
  virtual HRESULT GetDataType(BSTR * pbstrDataType) = 0;
  virtual HRESULT SetDataFormat(BSTR bstrDataFormat) = 0;
  virtual HRESULT GetDataFormat(BSTR * pbstrDataFormat) = 0;
  // "IGNORE", "THROW", "LOG" or "ALT" in any letter case; other text gives FM_Ignore_e.
  virtual HRESULT SetFailMode(BSTR bstrFailMode) = 0;
  virtual HRESULT GetFailMode(tagQZFailMode * eFailMode) = 0;
  virtual HRESULT SetSkipValue(BSTR bstrSkipValue) = 0;
  virtual HRESULT GetSkipValue(BSTR * pbstrSkipValue) = 0;
  // "true", "1" or "yes" in any letter case set the flag; null or empty text clears it.
  virtual HRESULT SetRequired(BSTR bstrRequired) = 0;
  virtual HRESULT GetRequired(LONG * pbRequired) = 0;
  // Writes this field's settings, all but the required flag, into the target through its own setters.
  virtual HRESULT Clone(IQZMEField * pIQZClonedField) = 0;
};

QZ_INTERFACE(IQZMEList, IQZMarkupElement, "DABA8407-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetSeparator(BSTR bstrSeparator) = 0;
  virtual HRESULT GetSeparator(BSTR * pbstrSeparator) = 0;
  virtual HRESULT SetTerminator(BSTR bstrTerminator) = 0;
  virtual HRESULT GetTerminator(BSTR * pbstrTerminator) = 0;
  // "NONE", "ALL" or "ANY".
  virtual HRESULT SetRequiredStatus(BSTR bstrRequired) = 0;
  virtual HRESULT GetRequiredStatus(tagQZListRequiredStatus * peRequired) = 0;
};

QZ_INTERFACE(IQZMEAltList, IQZMarkupElement, "DABA8408-1998-11D1-B9E5-00805FCD9693") {
  // "NONE" or "ANY".
  virtual HRESULT SetRequiredStatus(BSTR bstrRequired) = 0;
  virtual HRESULT GetRequiredStatus(tagQZAltListRequiredStatus * peRequired) = 0;
};

QZ_INTERFACE(IQZMEListItem, IQZMarkupElement, "DABA8409-1998-11D1-B9E5-00805FCD9693") {
  // "ALL", "ANY", "FIRST", "ALLFIELDS", "ANYFIELD" or "FIRSTFIELD".
  virtual HRESULT SetRequiredStatus(BSTR bstrRequired) = 0;
  virtual HRESULT GetRequiredStatus(tagQZListItemRequiredStatus * peRequired) = 0;
};

// Line Break Element Interface: a hard break unless made soft.
QZ_INTERFACE(IQZMELineBreak, IQZMarkupElement, "DABA840A-1998-11D1-B9E5-00805FCD9693") {
  // Null, empty, "false", "no" or "0" make the break soft; other text leaves it.
  virtual HRESULT SetForceBreak(BSTR bstrForceBreak) = 0;
  virtual HRESULT GetForceBreak(LONG * pfForceBreak) = 0;
};

// A repeated stretch: its content once per row number from the beginning index, by the step, below the
// maximum count. The numbers are set from text and read as 32-bit integers.
QZ_INTERFACE(IQZMESeries, IQZMarkupElement, "DABA840B-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetInitiator(BSTR bstrInitiator) = 0;
  virtual HRESULT GetInitiator(BSTR * pbstrInitiator) = 0;
  virtual HRESULT SetSeparator(BSTR bstrSeparator) = 0;
  virtual HRESULT GetSeparator(BSTR * pbstrSeparator) = 0;
  virtual HRESULT SetTerminator(BSTR bstrTerminator) = 0;
  virtual HRESULT GetTerminator(BSTR * pbstrTerminator) = 0;
  virtual HRESULT SetMaximumCount(BSTR bstrMaximum) = 0;
  virtual HRESULT GetMaximumCount(LONG * plMaximum) = 0;
  virtual HRESULT SetBeginningIndex(BSTR bstrBeginning) = 0;
  virtual HRESULT GetBeginningIndex(LONG * plBeginning) = 0;
  virtual HRESULT SetStep(BSTR bstrStep) = 0;
  virtual HRESULT GetStep(LONG * plStep) = 0;
};

// A selection: the value of a column and row that chooses among the case items.
QZ_INTERFACE(IQZMECase, IQZMarkupElement, "DABA840C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetColumnName(BSTR bstrName) = 0;
  virtual HRESULT GetColumnName(BSTR * pbstrName) = 0;
  virtual HRESULT SetRowNumber(LONG nRow) = 0;
  virtual HRESULT GetRowNumber(LONG * pnRow) = 0;
};

QZ_INTERFACE(IQZMECaseItem, IQZMarkupElement, "DABA840D-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetCaseValue(BSTR bstrValue) = 0;
  virtual HRESULT GetCaseValue(BSTR * pbstrValue) = 0;
};

// A rating: shown as images when the data format holds "IMG", else through the format's codes.
QZ_INTERFACE(IQZMERating, IQZMarkupElement, "DABA840F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetDataFormat(BSTR bstrDataFormat) = 0;
  virtual HRESULT GetDataFormat(BSTR * pbstrDataFormat) = 0;
  virtual HRESULT SetImageSpacing(LONG lSpacing) = 0;
  virtual HRESULT GetImageSpacing(LONG * plSpacing) = 0;
};
