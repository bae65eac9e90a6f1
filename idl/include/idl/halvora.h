// The interfaces of the rendering family (type library Halvora), one section per group of interfaces. Every
// operation returns an HRESULT. String out-parameters receive a new BSTR that the caller frees; a getter of an
// empty text gives a null BSTR.
#pragma once

#include "com/unknown.h"

#include <cstddef>

// ---- types shared across the family --------------------------------------------------------------------------

// What a reader does when a field (or an actor) yields nothing. 32-bit.
enum tagQZFailMode : int32_t {
  FM_Throw_e = 0,
  FM_Ignore_e = 1,
  FM_Log_e = 2,
  FM_Alt_e = 15,
};

// ---- markup elements -------------------------------------------------------------------------------------------
//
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

// ---- markup parser ---------------------------------------------------------------------------------------------
//
// The parser (deliverable QZHTMLParser) turns markup text into the element stream above. Its tag set is not
// built in: each tag is a class of its own, named by a sub-key of HKLM\SOFTWARE\Ventry Networks\HTML
// Parser\Tags (string value CLSID) and registered in the component category "Halvora HTML Tag Objects". The
// parser's class object creates one object of each tag per process and lends them, with the entity table, to
// every parser; each start tag of a parse becomes a tag element holding that occurrence's attributes, and the
// tag element asks the shared tag object for the occurrence's begin and end elements.
//
// Tag, attribute and entity names are upper-cased by the ASCII rule (a-z to A-Z, every other unit unchanged)
// before they are stored or looked up; comparisons after that are exact.

// Component category of the markup tag classes; only classes registered in it are created as tags.
inline constexpr CATID CATID_HalvoraHTMLTagObjects = QZ_GUID("DABA1010-1998-11D1-B9E5-00805FCD9693");

inline constexpr CLSID CLSID_QZHTMLParser = QZ_GUID("DABAC401-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZEnumMarkupElements = QZ_GUID("DABAC41F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagElement = QZ_GUID("DABAC422-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLAttribute = QZ_GUID("DABAC442-1998-11D1-B9E5-00805FCD9693");
// The tag classes, one per tag name.
inline constexpr CLSID CLSID_QZHTMLTagHTML = QZ_GUID("DABAC443-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagHEAD = QZ_GUID("DABAC444-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagBODY = QZ_GUID("DABAC445-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagB = QZ_GUID("DABAC446-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagFONT = QZ_GUID("DABAC447-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagBR = QZ_GUID("DABAC448-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagI = QZ_GUID("DABAC449-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagSUP = QZ_GUID("DABAC44A-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagSUB = QZ_GUID("DABAC44B-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagBIG = QZ_GUID("DABAC44D-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagIMG = QZ_GUID("DABAC44F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagS = QZ_GUID("DABAC450-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagSMALL = QZ_GUID("DABAC451-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagU = QZ_GUID("DABAC454-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagFIELD = QZ_GUID("DABAC455-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagALTLIST = QZ_GUID("DABAC456-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagLI = QZ_GUID("DABAC457-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagLIST = QZ_GUID("DABAC458-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagSERIES = QZ_GUID("DABAC459-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagCASE = QZ_GUID("DABAC45A-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagCI = QZ_GUID("DABAC45B-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZHTMLTagRATING = QZ_GUID("DABAC45E-1998-11D1-B9E5-00805FCD9693");

// The parser's result: the elements of one parse in document order. Next hands out references the caller
// releases; InitElems, CopyElems and FreeElems work on the caller's arrays only.
QZ_INTERFACE(IQZEnumMarkupElements, IUnknown, "DABA841F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Next(ULONG celt, IQZMarkupElement * *pElems, ULONG * pulNumFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IQZEnumMarkupElements * *ppEnum) = 0;
  virtual HRESULT InitElems(ULONG ulNumElems, IQZMarkupElement * *pElems) = 0;
  virtual HRESULT CopyElems(ULONG ulNumElems, IQZMarkupElement * *pElemsSrc, IQZMarkupElement * *pElemsDest) = 0;
  virtual HRESULT FreeElems(ULONG ulNumElems, IQZMarkupElement * *pElems) = 0;
  virtual HRESULT ResetBy(LONG lNumToReset, ULONG * pulNumReset) = 0;
  virtual HRESULT CurrentPosition(ULONG * pulCurrent) = 0;
};

// The parser. A parser object serves one thread at a time; callers make one per parse and release it once
// they hold the enumerator, which alone keeps the elements alive. Malformed markup is never an error: it stays
// text, is dropped or is ignored.
QZ_INTERFACE(IQZParseEngine, IUnknown, "DABA8400-1998-11D1-B9E5-00805FCD9693") {
  // Parses the text (to its NUL) and returns the enumerator of its elements through riid, series expanded.
  virtual HRESULT ParseText(LPCWSTR pwszText, REFIID riid, void** ppvObject) = 0;
  // Parses an 8-bit text file (each byte the character of the same code, a CR LF pair read as LF); series
  // are not expanded.
  virtual HRESULT ParseFile(LPCSTR pszFileName, REFIID riid, void** ppvObject) = 0;
};

struct IQZHTMLTag;

// One occurrence of a start tag in one parse, as a tag object sees it.
QZ_INTERFACE(IQZHTMLElement, IUnknown, "DABA8420-1998-11D1-B9E5-00805FCD9693") {
  // Element nIndex of the occurrence's begin elements: S_OK with the last one (or none), S_FALSE when another
  // follows at nIndex + 1; a failure fails the parse.
  virtual HRESULT EmitBeginElement(LONG nIndex, IQZMarkupElement * *ppElement) = 0;
  // Element nIndex of the occurrence's end elements: S_OK with the last one, S_FALSE when another follows; a
  // failure (E_FAIL without error info when there are none) ends them.
  virtual HRESULT EmitEndElement(LONG nIndex, IQZMarkupElement * *ppElement) = 0;
  // How many begin elements the occurrence has produced.
  virtual HRESULT GetElementCount(LONG * pnCount) = 0;
};

// The tag element: the occurrence's name, attributes and the shared tag object it asks for elements.
QZ_INTERFACE(IQZHTMLTagElement, IQZHTMLElement, "DABA8422-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetTagName(LPCWSTR pwszName) = 0;
  // In/out: a string already in *pbstrName is freed first; an empty name gives null.
  virtual HRESULT GetTagName(BSTR * pbstrName) = 0;
  // Holds the tag object and takes its name from it.
  virtual HRESULT SetTag(IQZHTMLTag * pTag) = 0;
  virtual HRESULT GetTag(REFIID riid, void** ppvObject) = 0;
  // Stores the value under the upper-cased name, replacing an earlier one.
  virtual HRESULT SetAttribute(LPCWSTR pwszName, LPCWSTR pwszValue) = 0;
  // E_FAIL without error info when the occurrence has no such attribute (*pbstrValue untouched); otherwise
  // frees the string in *pbstrValue and gives the value, null for an empty one.
  virtual HRESULT GetAttribute(LPCWSTR pwszName, BSTR * pbstrValue) = 0;
};

// Something with an upper-case name: a tag object or an attribute item.
QZ_INTERFACE(IQZHTMLItem, IUnknown, "DABA8440-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetName(LPCWSTR pwszName) = 0;
  // In/out: a string already in *pbstrName is freed first; an empty name gives null.
  virtual HRESULT GetName(BSTR * pbstrName) = 0;
};

// A tag object, shared by every parse of the process.
QZ_INTERFACE(IQZHTMLTag, IQZHTMLItem, "DABA8443-1998-11D1-B9E5-00805FCD9693") {
  // The attribute item the tag declares under exactly this name, through riid; S_FALSE (nothing written) for
  // a name it does not declare.
  virtual HRESULT GetAttribute(LPCWSTR pwszName, REFIID riid, void** ppvObject) = 0;
};

QZ_INTERFACE(IQZHTMLAttribute, IQZHTMLItem, "DABA8442-1998-11D1-B9E5-00805FCD9693"){};

// The elements a tag with content makes for one occurrence, asked for one index at a time from 0: S_OK with
// the last one, S_FALSE when another follows, E_FAIL without error info when there is none at that index,
// E_NOTIMPL from the tags that have no end elements. Every element is new and its one reference the caller's.
QZ_INTERFACE(IQZHTMLItemElement, IUnknown, "DABA8441-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement * pElement, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement * pElement, REFIID riid, void** ppvObject) = 0;
};

// ---- surfaces, font renderers and text drawing -----------------------------------------------------------------
//
// A surface is a rectangle of 32-bit pixels 0xAARRGGBB (colour channels premultiplied by alpha, rows top-down)
// with a position on the stage, its origin. Every position that crosses these interfaces is a stage
// coordinate; a surface subtracts its origin to reach its own pixels. Pitches are counted in pixels.
//
// Lock order: a surface's readers-writer lock is not re-entrant. An operation that locks two surfaces (a copy)
// takes the two locks in the order of the objects' identities (IUnknown addresses), so copies running in
// opposite directions between the same two surfaces cannot deadlock; a copy of a surface onto itself takes its
// lock once.

// The device-context handle of the platform's GDI layer (gdi/gdi.h declares the same type).
struct HDC__;
using HDC = HDC__*;

// Component category "Halvora Objects".
inline constexpr CATID CATID_HalvoraObjects = QZ_GUID("DABA1001-1998-11D1-B9E5-00805FCD9693");
// The memory surface (deliverable QZGraphic); it can be aggregated.
inline constexpr CLSID CLSID_QZGraphic = QZ_GUID("DABAC003-1998-11D1-B9E5-00805FCD9693");

// Which line of the text a cursor's y names.
enum tagQZCursorAlign : int32_t {
  CA_Top_e = 0,
  CA_Center_e = 1,
  CA_Baseline_e = 2,
  CA_Bottom_e = 3,
};

enum tagQZFontStyle : int32_t {
  FS_Normal_e = 0,
  FS_Italic_e = 2,  // bit 1 selects italic
};

// Why a line of text ends where it does.
enum tagQZBreakType : int32_t {
  BT_Invalid_e = 0,
  BT_None_e = 1,  // everything fits
  BT_Line_e = 2,  // after a carriage return and linefeed
  BT_Word_e = 3,  // at a blank, a hyphen or a bracket
  BT_Char_e = 4,  // inside a word
};

enum tagQZ3DLevel : int32_t {
  TDL_Inner_e = 0,
  TDL_Outer_e = 1,
};

// A font's measures as a renderer reports them (widened by the effect margins of a render context).
struct tagQZFontMetric {
  LONG lHeight;
  LONG lAscent;
  LONG lDescent;
  LONG lAveCharWidth;
};

// What RenderText of IQZGraphicDraw reports: the position after the text (stage coordinates) and the number of
// line advances.
struct tagQZDrawResult {
  POINT ptCursor;
  LONG lNumLineBreaks;
};

// Bits of tagQZRenderContext::dwStyle that a renderer reads; other bits are ignored.
inline constexpr DWORD QZRCS_Outline = 0x04;  // draw the outline pass; every effect margin is at least 2
inline constexpr DWORD QZRCS_Shadow = 0x08;   // draw the shadow pass at ptShadowOffset
inline constexpr DWORD QZRCS_Kerning = 0x10;  // add pair kerning to the advances

// How a font renderer draws into and measures for one caller: colours (straight alpha), effects and the target
// pixels. In-process only (it carries a pointer).
struct tagQZRenderContext {
  DWORD dwTextColor;
  DWORD dwOutlineColor;
  DWORD dwShadowColor;
  POINT ptShadowOffset;
  DWORD dwUnderlineColor;  // carried for the caller; renderers do not read it
  DWORD dwStrikeOutColor;  // carried for the caller; renderers do not read it
  DWORD dwStyle;           // QZRCS_ bits
  LONG lCharSpacing;       // pixels added after every character
  tagQZCursorAlign eCursorAlign;
  DWORD* pdwBits;  // first pixel of the target block, rows top-down
  SIZE szSize;     // width and height of the target block
  LONG lPitch;     // pixels from one row to the next; negative means szSize.cx
};

// Options of IQZGraphicDraw::RenderText (other bits have no effect).
inline constexpr DWORD QZRT_SingleLine = 0x01;   // nothing after the first line is drawn
inline constexpr DWORD QZRT_Center = 0x04;       // centre each line between the start and the right edge
inline constexpr DWORD QZRT_Right = 0x08;        // right-align each line (QZRT_Center wins)
inline constexpr DWORD QZRT_MeasureOnly = 0x20;  // draw nothing; *prcBounds receives the text's extent

// Effect bits of IQZGraphicDraw::SetTextEffects that reach the renderer; other bits are stored only.
inline constexpr DWORD QZTE_Outline = 0x01;     // outline pass in the outline colour
inline constexpr DWORD QZTE_ShadowMask = 0x78;  // any of 0x08, 0x10, 0x20, 0x40: shadow pass in the extrusion colour

struct IQZGraphic;
struct IQZCostume;        // storyboard costume (actor framework)
struct tagQZPFontStruct;  // font attribute record (font property object)

// Font Renderer Interface: draws one font's text into a caller's pixels and measures it. Text is UTF-16 code
// units, one glyph each; every loop stops at a 0 character or after lCount characters (none for lCount <= 0).
// A renderer is shared by every surface that uses its font and guards its own caches; the caller holds its
// surface's write lock around RenderText.
QZ_INTERFACE(IQZFontRenderer, IUnknown, "DABA8092-1998-11D1-B9E5-00805FCD9693") {
  // Makes the renderer for one font; called once.
  virtual HRESULT Create(LPWSTR lpwsName, LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle,
                         DWORD dwCharSet) = 0;
  // Draws up to lCount characters at ptCursor (target pixel coordinates; the cursor's y names the line of
  // psContext->eCursorAlign): shadow pass, outline pass, then text pass.
  virtual HRESULT RenderText(LPWSTR lpwsText, LONG lCount, POINT ptCursor, tagQZRenderContext * psContext) = 0;
  // Size of the drawn text with its effect margins.
  virtual HRESULT GetTextExtent(LPWSTR lpwsText, LONG lCount, tagQZRenderContext * psContext, SIZE * lpSize) = 0;
  // How many leading characters fit into lMaxWidth (margins included).
  virtual HRESULT GetTextFit(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, tagQZRenderContext * psContext,
                             LONG * plFit) = 0;
  // The font's metrics widened by the context's effect margins.
  virtual HRESULT GetFontMetrics(tagQZRenderContext * psContext, tagQZFontMetric * psMetrics) = 0;
};

// Colour property object: one colour, 0xAARRGGBB through GetRGBA32.
QZ_INTERFACE(IQZPColor, IUnknown, "DABA8043-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetCostume(IQZCostume * pIQZCostume, LPWSTR lpwsPrefix) = 0;
  virtual HRESULT GetComponents(BYTE * pbRed, BYTE * pbGreen, BYTE * pbBlue, BYTE * pbAlpha) = 0;
  virtual HRESULT SetComponents(BYTE bRed, BYTE bGreen, BYTE bBlue, BYTE bAlpha) = 0;
  virtual HRESULT GetRed(BYTE * pbRed) = 0;
  virtual HRESULT SetRed(BYTE bRed) = 0;
  virtual HRESULT GetGreen(BYTE * pbGreen) = 0;
  virtual HRESULT SetGreen(BYTE bGreen) = 0;
  virtual HRESULT GetBlue(BYTE * pbBlue) = 0;
  virtual HRESULT SetBlue(BYTE bBlue) = 0;
  virtual HRESULT GetAlpha(BYTE * pbAlpha) = 0;
  virtual HRESULT SetAlpha(BYTE bAlpha) = 0;
  virtual HRESULT GetRGBA32(DWORD * pdwColor) = 0;
  virtual HRESULT SetRGBA32(DWORD dwColor) = 0;
  virtual HRESULT GetCOLORREF(DWORD * pcrColor) = 0;
  virtual HRESULT SetCOLORREF(DWORD crColor) = 0;
};

// Font property object: a font description and the renderer the font engine made for it (CreateFont).
QZ_INTERFACE(IQZPFont, IUnknown, "DABA803C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateFont() = 0;
  // The held renderer queried for riid; "Checking Pointer" (m_pIQZFontRenderer) when there is none.
  virtual HRESULT GetRenderer(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetCostume(IQZCostume * pIQZCostume, LPWSTR lpwsPrefix) = 0;
  virtual HRESULT SetFontDirect(LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle, DWORD dwCharSet,
                                LPWSTR lpwsFaceName) = 0;
  virtual HRESULT GetAttributes(tagQZPFontStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZPFontStruct * psAttrib) = 0;
  virtual HRESULT GetHeight(LONG * plHeight) = 0;
  virtual HRESULT SetHeight(LONG lHeight) = 0;
  virtual HRESULT GetWidth(LONG * plWidth) = 0;
  virtual HRESULT SetWidth(LONG lWidth) = 0;
  virtual HRESULT GetWeight(LONG * plWeight) = 0;
  virtual HRESULT SetWeight(LONG lWeight) = 0;
  virtual HRESULT GetStyle(tagQZFontStyle * peStyle) = 0;
  virtual HRESULT SetStyle(tagQZFontStyle eStyle) = 0;
  virtual HRESULT GetCharSet(DWORD * pdwCharSet) = 0;
  virtual HRESULT SetCharSet(DWORD dwCharSet) = 0;
  virtual HRESULT GetFaceName(BSTR * pbstrFaceName) = 0;
  virtual HRESULT SetFaceName(LPWSTR lpwsFaceName) = 0;
};

// The surface contract. Clear, CopyBits, GetBits and the pointer lock take the surface's exclusive lock;
// GetSize, SetOrigin and GetOrigin its object lock; GetBitsPtr no lock (a caller writing through the plain
// pointer brackets its work with WriteLock/WriteUnlock, a reader with ReadLock/ReadUnlock).
QZ_INTERFACE(IQZGraphic, IUnknown, "DABA800E-1998-11D1-B9E5-00805FCD9693") {
  // Gives the surface its size and pixel memory: the surface's own, or pUserBits (nWidth x nHeight pixels
  // that outlive the surface).
  virtual HRESULT Create(LONG nWidth, LONG nHeight, DWORD * pUserBits) = 0;
  // Fills the part of the rectangle on the surface with the colour (premultiplied, no blending).
  virtual HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) = 0;
  // Copies the source's pixels from (nSrcLeft, nSrcTop), in the source's stage coordinates, into the rectangle.
  virtual HRESULT CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic * pSource, LONG nSrcLeft,
                           LONG nSrcTop) = 0;
  // Copies the visible part of one row out from pBits[0]; *pnCount = the pixels copied.
  virtual HRESULT GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD * pBits, LONG * pnCount) = 0;
  virtual HRESULT GetSize(LONG * pnWidth, LONG * pnHeight) = 0;
  virtual HRESULT SetOrigin(LONG nX, LONG nY) = 0;
  virtual HRESULT GetOrigin(LONG * pnX, LONG * pnY) = 0;
  // The pixel pointer (pixel (0, 0)), in process only, without a lock.
  virtual HRESULT GetBitsPtr(DWORD * *ppBits) = 0;
  virtual HRESULT ReadLock() = 0;
  virtual HRESULT ReadUnlock() = 0;
  virtual HRESULT WriteLock() = 0;
  virtual HRESULT WriteUnlock() = 0;
};

// Direct pixel access; also the mark of a surface whose pixels a copy may read directly.
QZ_INTERFACE(IQZGraphic2, IQZGraphic, "DABA807E-1998-11D1-B9E5-00805FCD9693") {
  // Takes the exclusive lock and hands out the first pixel of rc (stage coordinates) and the pitch in pixels.
  virtual HRESULT GetBitsPtrLock(DWORD * *ppBits, DWORD * pdwPitch, RECT rc) = 0;
  // Releases what GetBitsPtrLock took.
  virtual HRESULT GetBitsPtrUnlock(DWORD * pBits) = 0;
};

// A double-buffered stage surface: drawing into the back buffer, shown by Flip.
QZ_INTERFACE(IQZGraphic3, IQZGraphic2, "DABA8082-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateBuffered(LONG nWidth, LONG nHeight, LONG lBufCount, DWORD * pUserBits) = 0;
  // Number of back buffers; more than 0 means double-buffered.
  virtual HRESULT GetBufCount(LONG * plBufCount) = 0;
  virtual HRESULT BufClear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) = 0;
  // As IQZGraphic::CopyBits, into the back buffer.
  virtual HRESULT BufCopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic * pSource,
                              LONG nSrcLeft, LONG nSrcTop) = 0;
  virtual HRESULT BufIsDirty(LONG * pbDirty) = 0;
  // Shows the back buffer.
  virtual HRESULT Flip() = 0;
};

// Drawing into a memory surface: text (slots 3 to 27), rectangles and fills (28 to 34). Colours are straight
// alpha; an opaque colour replaces pixels, any other is blended over them. Positions are stage coordinates.
QZ_INTERFACE(IQZGraphicDraw, IUnknown, "DABA800F-1998-11D1-B9E5-00805FCD9693") {
  // Lays the text out in lines inside *prcBounds from ptCursor and draws it with the current font and colours
  // (QZRT_ options). A given pDrawResult receives the end cursor and the number of line advances.
  virtual HRESULT RenderText(LPWSTR lpwsText, LONG lCount, RECT * prcBounds, DWORD ulOptions, POINT ptCursor,
                             tagQZCursorAlign caCursorAlign, tagQZDrawResult * pDrawResult) = 0;
  // Where the first line of the text ends within lMaxWidth (a negative width: the last break opportunity).
  virtual HRESULT GetTextLineBreak(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, LONG * plBreakPos,
                                   tagQZBreakType * pbtBreakType) = 0;
  // A negative lCount means the whole zero-terminated text (here and in GetTextFit).
  virtual HRESULT GetTextExtent(LPWSTR lpwsText, LONG lCount, SIZE * lpSize) = 0;
  virtual HRESULT GetTextFit(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, LONG * plFit) = 0;
  virtual HRESULT GetTextFontMetrics(tagQZFontMetric * pqzfmFont) = 0;
  virtual HRESULT GetTextFont(REFIID riid, void** ppInterface) = 0;
  // Takes the font's renderer at once; a later CreateFont of the font needs another SetTextFont.
  virtual HRESULT SetTextFont(IQZPFont * pIQZPFont) = 0;
  virtual HRESULT GetTextColor(REFIID riid, void** ppInterface) = 0;
  // The colour value is read when the object is set; text is drawn only while a text colour is set.
  virtual HRESULT SetTextColor(IQZPColor * pIQZPColor) = 0;
  virtual HRESULT GetTextLineHeight(LONG * plLineHeight) = 0;
  virtual HRESULT SetTextLineHeight(LONG lLineHeight) = 0;
  virtual HRESULT GetTextInterCharSpacing(LONG * plInterCharSpacing) = 0;
  virtual HRESULT SetTextInterCharSpacing(LONG lInterCharSpacing) = 0;
  virtual HRESULT GetTextOutlineColor(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetTextOutlineColor(IQZPColor * pIQZPColor) = 0;
  virtual HRESULT GetTextOutlineDepth(LONG * plDepth) = 0;
  virtual HRESULT SetTextOutlineDepth(LONG lDepth) = 0;
  virtual HRESULT GetTextExtrusionColor(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetTextExtrusionColor(IQZPColor * pIQZPColor) = 0;
  virtual HRESULT GetTextExtrusionOffset(POINT * pptOffset) = 0;
  virtual HRESULT SetTextExtrusionOffset(POINT ptOffset) = 0;
  virtual HRESULT GetText3DContrast(tagQZ3DLevel eLevel, LONG * plPercent) = 0;
  // lPercent from 0 to 100.
  virtual HRESULT SetText3DContrast(tagQZ3DLevel eLevel, LONG lPercent) = 0;
  virtual HRESULT GetTextEffects(DWORD * pdwEffects) = 0;
  // QZTE_ bits; also sets the render context's style.
  virtual HRESULT SetTextEffects(DWORD dwEffects) = 0;
  // Fills the part of the rectangle on the surface with the colour; S_OK when nothing of it is on the surface.
  virtual HRESULT Rectangle(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD dwColor) = 0;
  // Gradient fills over the part of the rectangle on the surface (16.16 fixed point; the first colour's alpha
  // decides for the whole fill). Quad: 4 colours (top-left, top-right, bottom-left, bottom-right); horizontal:
  // 2 (left, right); vertical: 2 (top, bottom).
  virtual HRESULT FillQuadGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD * pdwColors,
                                   LONG nColorCount) = 0;
  virtual HRESULT FillHorzGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD * pdwColors,
                                   LONG nColorCount) = 0;
  virtual HRESULT FillVertGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD * pdwColors,
                                   LONG nColorCount) = 0;
  // A horizontal capsule with elliptical ends over a vertical double gradient; the corners outside the ends
  // get a second double gradient.
  virtual HRESULT ConstructPipeBackground(RECT rectBackground, LONG lXRadiusScalar, LONG lXRadiusSetback,
                                          DWORD dwBodyDarkColor, DWORD dwBodyLightColor, DWORD dwEndDarkColor,
                                          DWORD dwEndLightColor) = 0;
  // Dark at top and bottom (left and right), light in the middle.
  virtual HRESULT FillDoubleVertGradient(RECT rectBackground, DWORD dwDarkColor, DWORD dwLightColor) = 0;
  virtual HRESULT FillDoubleHorizGradient(RECT rectBackground, DWORD dwDarkColor, DWORD dwLightColor) = 0;
};

// The memory device context that holds a surface's pixels (the surface keeps ownership).
QZ_INTERFACE(IQZGraphicDC, IUnknown, "DABA803D-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetHandle(HDC * pHDC) = 0;
};

// A new surface sharing this one's pixels for a rectangle; it keeps this surface's object alive but has a
// lock of its own.
QZ_INTERFACE(IQZGraphicView, IUnknown, "DABA845F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetView(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic * *ppIQZGraphic) = 0;
};

// A stage surface that fades new pixels in on a thread of its own.
QZ_INTERFACE(IQZGraphicFade, IUnknown, "DABA809C-1998-11D1-B9E5-00805FCD9693") {
  // Starts a fade of pSource's pixels from ptSource (pSource's stage coordinates) into rcDest (left, top, right,
  // bottom; stage coordinates) and returns without waiting.
  virtual HRESULT FadeBits(RECT rcDest, IQZGraphic * pSource, POINT ptSource) = 0;
  virtual HRESULT SetFadeTransitionSteps(LONG lSteps) = 0;
  // Milliseconds between two steps.
  virtual HRESULT SetFadeTransitionInterval(LONG lInterval) = 0;
};

// Position and size on the stage: (x1, y1) top-left, (x2, y2) one past the bottom-right corner; 16-bit values.
QZ_INTERFACE(IQZSizePos, IUnknown, "DABA8025-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetSizePos(SHORT x1, SHORT y1, SHORT x2, SHORT y2) = 0;
  virtual HRESULT GetSizePos(SHORT * x1, SHORT * y1, SHORT * x2, SHORT * y2) = 0;
};

// A stage surface's place among the overlay surfaces and its blending.
QZ_INTERFACE(IQZZOrder, IUnknown, "DABA8087-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetZOrder(LONG * pdwZOrder) = 0;
  virtual HRESULT SetZOrder(LONG lZOrder) = 0;
  virtual HRESULT GetCollection(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetCollection(IUnknown * pCollection) = 0;
  virtual HRESULT GetBlend(LONG * pbBlend) = 0;
  // 1 on, 0 off.
  virtual HRESULT SetBlend(LONG bBlend) = 0;
};

// Visibility of a stage surface (or of a device's window). Show and Hide answer S_OK or S_FALSE as each
// implementer states.
QZ_INTERFACE(IQZShowHide, IUnknown, "DABA8088-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Show() = 0;
  virtual HRESULT Hide() = 0;
};

// ---- font engine ---------------------------------------------------------------------------------------------
//
// The font engine (deliverable QZFontEngine) is the one place in a process where font renderers are made: a
// singleton that caches one renderer per distinct set of six font attributes (face name, height, width,
// weight, style, character set; compared exactly, face names case-sensitively) and asks a configured font
// enumerator for each renderer it lacks. Its configuration is the string value EnumeratorCLSID (a CLSID in
// braces) below HKLM\<key>\FontEngine, where <key> is the key given to Create.
//
// Font attributes: a positive height is the em height in pixels, a negative one the cell height; a width of 0
// keeps the design's proportions, a positive one is the average character width; weights run from 1 to 1000
// (400 normal, 700 bold, 0 normal); bit 1 of the style selects italic; the character set is a Windows
// character set number.

// The type library of the rendering family.
inline constexpr GUID LIBID_Halvora = QZ_GUID("DABAF000-1998-11D1-B9E5-00805FCD9693");

inline constexpr CLSID CLSID_QZFontEngine = QZ_GUID("DABAC071-1998-11D1-B9E5-00805FCD9693");
// The renderer over the platform's fonts, and the enumerator that makes it (the engine's usual enumerator).
inline constexpr CLSID CLSID_QZGDIFontRenderer = QZ_GUID("DABAC072-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGDIFontEnumerator = QZ_GUID("DABAC073-1998-11D1-B9E5-00805FCD9693");

// A maker of font renderers, one new renderer per request.
QZ_INTERFACE(IQZFontEnumerator, IUnknown, "DABA8093-1998-11D1-B9E5-00805FCD9693") {
  // Called once by the engine after it created the enumerator.
  virtual HRESULT Create() = 0;
  // A new renderer made (IQZFontRenderer::Create) for the six attributes, queried for riid.
  virtual HRESULT CreateFontRenderer(LPWSTR pwszFaceName, LONG nHeight, LONG nWidth, LONG nWeight,
                                     tagQZFontStyle dwStyle, DWORD dwCharSet, REFIID riid, void** ppvObject) = 0;
};

QZ_INTERFACE(IQZFontEngine, IUnknown, "DABA8091-1998-11D1-B9E5-00805FCD9693") {
  // Reads the enumerator's CLSID below <pwszRegistryKey>\FontEngine and creates the enumerator; a later call
  // replaces the enumerator and keeps the cache. A failure changes nothing.
  virtual HRESULT Create(LPWSTR pwszRegistryKey) = 0;
  // The cached renderer for the six attributes, made first when there is none, queried for riid.
  virtual HRESULT GetFont(LPWSTR pwszFaceName, LONG nHeight, LONG nWidth, LONG nWeight, tagQZFontStyle dwStyle,
                          DWORD dwCharSet, REFIID riid, void** ppvObject) = 0;
  // Releases every cached renderer; renderers that callers hold stay usable.
  virtual HRESULT ClearFontCache() = 0;
};

// ---- diagnostics registry ----------------------------------------------------------------------------------------
//
// A registry of named objects inside one process (deliverable QZDiagnostics; creatable and aggregatable, each
// creation an empty registry). It holds one reference on every object entered in it. Names are case-sensitive
// UTF-16 texts, ordered by code unit; "A/B" reaches entry B of the registry that entry A answers.

inline constexpr CLSID CLSID_QZDiagnostics = QZ_GUID("DABAC002-1998-11D1-B9E5-00805FCD9693");

// One entry as an enumeration hands it out: the name, cut to 63 units and always terminated (the rest of the
// field zero), and the object, with one reference owned by whoever holds the element.
struct tagQZOBJECTDATA {
  WCHAR wszName[64];
  IUnknown* pIUnknown;
};

// A snapshot of a registry's entries in name order, taken when the enumeration was made.
QZ_INTERFACE(IQZEnumObjects, IUnknown, "DABA8005-1998-11D1-B9E5-00805FCD9693") {
  // Copies up to cObjects entries from the cursor; S_FALSE when fewer were left. pcFetched may be null only
  // when cObjects is 1.
  virtual HRESULT Next(ULONG cObjects, tagQZOBJECTDATA * prObjects, ULONG * pcFetched) = 0;
  virtual HRESULT Skip(ULONG cObjects) = 0;
  virtual HRESULT Reset() = 0;
  // A second enumeration over the same snapshot, at the same position.
  virtual HRESULT Clone(IQZEnumObjects * *ppEnum) = 0;
  // Zeroes, copies (taking references) and frees (releasing them) elements of the caller's arrays.
  virtual HRESULT InitElems(ULONG ulNumElems, tagQZOBJECTDATA * pElems) = 0;
  virtual HRESULT CopyElems(ULONG ulNumElems, tagQZOBJECTDATA * pElemsSrc, tagQZOBJECTDATA * pElemsDest) = 0;
  virtual HRESULT FreeElems(ULONG ulNumElems, tagQZOBJECTDATA * pElems) = 0;
  // Moves the cursor back (negative) or forward; S_FALSE when it stopped at an end.
  virtual HRESULT ResetBy(LONG lNumToReset, ULONG * pulNumReset) = 0;
  virtual HRESULT CurrentPosition(ULONG * pulCurrent) = 0;
};

QZ_INTERFACE(IQZDiagnostics, IUnknown, "DABA8004-1998-11D1-B9E5-00805FCD9693") {
  // A new enumeration over a snapshot of the entries.
  virtual HRESULT EnumObjects(IQZEnumObjects * *ppEnumObjects) = 0;
  // Enters pUnknown under a new, non-empty name; the registry takes one reference. A name already entered is
  // refused and keeps its object.
  virtual HRESULT AddObject(LPCWSTR pwszName, IUnknown * pUnknown) = 0;
  // Removes the entry of exactly that name and releases its reference.
  virtual HRESULT ReleaseObject(LPCWSTR pwszName) = 0;
  // The entry's interface riid; a name with "/" is looked up in the registry of the entry before the first "/".
  virtual HRESULT GetObject(LPCWSTR pwszName, REFIID riid, void** ppvObject) = 0;
  // Releases every entry.
  virtual HRESULT ReleaseAllObjects() = 0;
};

// ---- scheduling ----------------------------------------------------------------------------------------------------
//
// The per-track scheduler delivers timed events to its clients. A client hands it an object answering
// IQZScheduleEvent, a UTC target time, a track and an event type, and receives a cookie (never -1). Types 3 to 5
// are synchronous: one track's synchronous events are delivered one at a time, and a client that accepts one (its
// handler returns S_OK) holds the track's sync lock until it calls ReleaseSyncLock for the track once. Every
// other type is asynchronous and holds nothing. The stage manager aggregates the scheduler, so clients reach it
// through the stage manager.

// The event types the system schedules (passed as plain 32-bit integers).
enum tagQZScheduleEventType : int32_t {
  SET_AsyncUpdate_e = 1,      // one-shot, asynchronous
  SET_AsyncAutoUpdate_e = 2,  // periodic, asynchronous (ScheduleAutoEvent)
  SET_SyncUpdate_e = 3,       // stage update, synchronous per track
  SET_SyncRefresh_e = 4,      // preparation ahead of time, synchronous per track
  SET_SyncActChange_e = 5,    // act or grid change, synchronous per track
};

// True for the types whose delivery holds the track's sync lock.
constexpr bool IsSyncScheduleEventType(LONG nType) { return nType >= SET_SyncUpdate_e && nType <= SET_SyncActChange_e; }

// What every client of the scheduler answers. Both calls come on the scheduler's delivery thread, one at a time;
// a handler records the event and returns at once (the work belongs on a thread of the client's own).
// ftNotifyTime is the event's target time, not the time of the call.
QZ_INTERFACE(IQZScheduleEvent, IUnknown, "DABA8011-1998-11D1-B9E5-00805FCD9693") {
  // The event is due.
  virtual HRESULT NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) = 0;
  // The event is delivered late, past its delivery window.
  virtual HRESULT MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) = 0;
};

QZ_INTERFACE(IQZSchedule, IUnknown, "DABA8010-1998-11D1-B9E5-00805FCD9693") {
  // Queues an event for pUnk's IQZScheduleEvent; *pnCookie receives its cookie. S_FALSE when the target time has
  // already passed (the event is queued all the same).
  virtual HRESULT ScheduleEvent(IUnknown * pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType,
                                LONG * pnCookie) = 0;
  // Queues a periodic event (type 2, track 0) first due at ftNotifyTime, then every dwInterval milliseconds.
  virtual HRESULT ScheduleAutoEvent(IUnknown * pUnk, FILETIME ftNotifyTime, DWORD dwInterval, LONG * pnCookie) = 0;
  // Removes a queued event: S_OK when found, S_FALSE when not.
  virtual HRESULT CancelEvent(LONG nTrack, LONG nEventType, LONG nCookie) = 0;
  virtual HRESULT CancelAutoEvent(LONG nCookie) = 0;
  // Releases the track's sync lock once, after a synchronous event has been handled.
  virtual HRESULT ReleaseSyncLock(LONG nTrack) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT Create(LPCWSTR wszRegKey) = 0;
};

// ---- takes, acts, scenes, actors and the stage manager ------------------------------------------------------------
//
// The act, scene, actor and stage-manager interfaces hold the operations that the off-screen buffer calls, in
// their slot order; the classes that implement them add their other operations in their slots.

// A take: which act plays on which track, when, for how long and with which stored procedure.
QZ_INTERFACE(IQZTake, IUnknown, "DABA802D-1998-11D1-B9E5-00805FCD9693") {
  // dwDuration in thirtieths of a second (stored in milliseconds); wszSP may be null.
  virtual HRESULT Create(LONG nTrack, LONG nActID, LONG nPriority, FILETIME ftPromoTime, LONG dwDuration,
                         LPCWSTR wszSP) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT GetTrack(LONG * pnTrack) = 0;
  virtual HRESULT GetActID(LONG * pnActID) = 0;
  virtual HRESULT GetPriority(LONG * pnPriority) = 0;
  virtual HRESULT GetPromoTime(FILETIME * pftPromoTime) = 0;
  virtual HRESULT SetPromoTime(FILETIME ftPromoTime) = 0;
  // Milliseconds.
  virtual HRESULT GetDuration(LONG * plDuration) = 0;
  virtual HRESULT SetDuration(LONG lDuration) = 0;
  // In/out: a string already in *pbstrSP is freed first.
  virtual HRESULT GetStoredProcedure(BSTR * pbstrSP) = 0;
  virtual HRESULT SetPaging(LONG fPaging) = 0;
  virtual HRESULT GetPaging(LONG * pfPaging) = 0;
};

enum tagQZCleanupFillScope : int32_t {
  CFS_None_e = 0,
  CFS_Act_e = 1,      // the act's rectangle clipped to the surface
  CFS_Surface_e = 2,  // the whole surface
};

enum tagQZCleanupFillType : int32_t {
  CFT_None_e = 0,
  CFT_Solid_e = 1,
  CFT_Image_e = 2,
  CFT_Stock_e = 3,
};

// A track's global stage surface as the stage manager hands it out. The receiver frees bstrCleanupFillPath
// (SysFreeString) and releases pIUnknown. The flags hold 1 for true.
struct tagQZGlobalSurfaceInfo {
  LONG lTrack;
  LONG lIndex;
  tagQZCleanupFillScope eCleanupFillScope;
  tagQZCleanupFillType eCleanupFillType;
  DWORD dwCleanupFillColor;
  BSTR bstrCleanupFillPath;
  LONG fIsHideable;
  LONG fIsResizeable;
  LONG fIsBuffered;
  LONG fIsBlended;
  IUnknown* pIUnknown;
};

// The stage manager: the stage device, the tracks' global and local surfaces, and (aggregated) the scheduler.
QZ_INTERFACE(IQZStageManager, IUnknown, "DABA802B-1998-11D1-B9E5-00805FCD9693") {
  // The stage device's frame buffer under riid.
  virtual HRESULT GetGlobalSurface(REFIID riid, void** ppInterface) = 0;
  // A new local surface of the track under riid; S_FALSE with a null pointer when the stage makes none. Whoever
  // receives one sets it up and gives it back with ReleaseLocalSurface.
  virtual HRESULT GetLocalSurface(LONG lTrack, REFIID riid, void** ppInterface) = 0;
  virtual HRESULT ReleaseLocalSurface(IUnknown * pIUnkSurface) = 0;
};

// The identifiers of the two successors below are this system's own.
QZ_INTERFACE(IQZStageManager2, IQZStageManager, "DABA80C0-1998-11D1-B9E5-00805FCD9693") {
  // The track's global surface number lIndex under riid.
  virtual HRESULT GetGlobalSurfaceEx(LONG lTrack, LONG lIndex, REFIID riid, void** ppInterface) = 0;
};

QZ_INTERFACE(IQZStageManager3, IQZStageManager2, "DABA80C1-1998-11D1-B9E5-00805FCD9693") {
  // Fills the caller's record with the track's global surface number lIndex.
  virtual HRESULT GetGlobalSurfaceInfo(LONG lTrack, LONG lIndex, tagQZGlobalSurfaceInfo * pInfo) = 0;
};

// ---- actors, scenes and acts ----------------------------------------------------------------------------------
//
// An actor is one visible element of a scene; a scene is one part of an act. The actor library's framework
// (halvora/qzactors/framework) implements IQZActor once for every actor class; the rest of the actor
// framework's interfaces are in idl/halvora/actors.h.

struct IQZPBackground;        // background property object (actors.h)
struct IQZProducer;           // the rendering engine's root (actors.h)
struct IQZOffScreenBuffer;    // off-screen buffers (below)
struct IQZTelePrompter;       // recordset table (qzcommon.h)
struct IQZScene;
struct IQZAct;

// Lifecycle status of an actor: single bits, always compared by numeric order.
inline constexpr DWORD AS_None_e = 0;
inline constexpr DWORD AS_Invalid_e = 1;
inline constexpr DWORD AS_Created_e = 2;
inline constexpr DWORD AS_Built_e = 4;
inline constexpr DWORD AS_Refreshed_e = 8;
inline constexpr DWORD AS_Loaded_e = 0x10;
inline constexpr DWORD AS_OnStage_e = 0x20;
inline constexpr DWORD AS_OffStage_e = 0x40;

// The four nested rectangles of an actor, from the outside in.
enum tagQZBoundsRectType : int32_t {
  RT_Bounding_e = 0,
  RT_Margin_e = 1,
  RT_Border_e = 2,
  RT_Padding_e = 3,
};

// The coordinate systems an actor answers in.
enum tagQZCoordinateSystem : int32_t {
  CS_Invalid_e = 0,
  CS_SelfRelative_e = 1,    // the actor's own bounding rectangle's top-left corner
  CS_ParentRelative_e = 2,  // the parent actor's padding rectangle (the act for a top-level actor)
  CS_ActRelative_e = 3,
  CS_StageRelative_e = 4,
};

// Alignment word of SetBoundsPosition and GetBoundsPosition: x in bits 0-3, y in bits 4-7.
inline constexpr DWORD QZBA_Left = 0x00;
inline constexpr DWORD QZBA_HCenter = 0x01;
inline constexpr DWORD QZBA_Right = 0x02;
inline constexpr DWORD QZBA_Top = 0x00;
inline constexpr DWORD QZBA_VCenter = 0x10;
inline constexpr DWORD QZBA_Bottom = 0x20;

// One side's background layers, in pixels.
struct tagQZBkgndExtents {
  LONG lMargin;
  LONG lBorder;
  LONG lPadding;
};

// What an actor needs of the surface: its content size (filled by the actor class) and the four sides'
// background layers (filled by the actor base).
struct tagQZDisplayExtents {
  LONG lContentHeight;
  LONG lContentWidth;
  LONG lContentHeightSegments;
  LONG lContentWidthSegments;
  tagQZBkgndExtents sBkgndLeftWidth;
  tagQZBkgndExtents sBkgndRightWidth;
  tagQZBkgndExtents sBkgndTopHeight;
  tagQZBkgndExtents sBkgndBottomHeight;
};

// An actor: identity, parents, costume and background, bounds, status and the lifecycle steps its scene or
// container drives (Create, InitContent, Cue, Build, Render/Refresh, OnStage, OffStage, Destroy).
QZ_INTERFACE(IQZActor, IUnknown, "DABA8006-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZScene * pIQZSParentScene, IQZActor * pIQZAParentActor, LONG lActorInstanceID,
                         tagQZCoordinateSystem eCoordSys, RECT * pRect, LONG lSeqOrder, LPWSTR lpwsName) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT InitContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                              FILETIME ftPlayTime) = 0;
  virtual HRESULT SetParentScene(IQZScene * pIQZSParentScene) = 0;
  // The scene that holds the actor, under riid; fails when there is none.
  virtual HRESULT GetParentScene(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetParentActor(IQZActor * pIQZAParentActor) = 0;
  // The parent actor under riid; S_FALSE (and null) at the top of the actor tree.
  virtual HRESULT GetParentActor(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetCostume(IQZCostume * pIQZCostume) = 0;
  virtual HRESULT GetCostume(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetBackground(IQZPBackground * pIQZPBackground) = 0;
  virtual HRESULT GetBackground(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetSeqOrder(LONG lSeqOrder) = 0;
  // The actor's sequence order within its parent.
  virtual HRESULT GetSeqOrder(LONG * plSeqOrder) = 0;
  virtual HRESULT GetInstanceID(LONG * plID) = 0;
  virtual HRESULT GetName(BSTR * pbstrName) = 0;
  virtual HRESULT SetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT * pRect) = 0;
  virtual HRESULT GetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT * pRect) = 0;
  virtual HRESULT SetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                                    POINT ptPosition) = 0;
  virtual HRESULT GetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                                    POINT * pptPosition) = 0;
  virtual HRESULT SetBoundsWidth(tagQZBoundsRectType eRectType, LONG lWidth) = 0;
  virtual HRESULT GetBoundsWidth(tagQZBoundsRectType eRectType, LONG * plWidth) = 0;
  virtual HRESULT SetBoundsHeight(tagQZBoundsRectType eRectType, LONG lHeight) = 0;
  virtual HRESULT GetBoundsHeight(tagQZBoundsRectType eRectType, LONG * plHeight) = 0;
  virtual HRESULT OffsetBoundsRect(LONG lXOffset, LONG lYOffset) = 0;
  virtual HRESULT TransformBoundsRect(LONG lXScalar, LONG lXOffset, LONG lYScalar, LONG lYOffset) = 0;
  virtual HRESULT SetStatus(DWORD dwStatus) = 0;
  virtual HRESULT GetStatus(DWORD * pdwStatus) = 0;
  virtual HRESULT GetDisplayExtents(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime,
                                    tagQZDisplayExtents * pdeExtents) = 0;
  virtual HRESULT GetRequiredSurfaceRect(tagQZCoordinateSystem eCoordSys, RECT * pRect) = 0;
  virtual HRESULT Cue(IUnknown * pIUnkStageManager, FILETIME ftPlayTime) = 0;
  virtual HRESULT Build(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime) = 0;
  virtual HRESULT Render(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime) = 0;
  virtual HRESULT Refresh(IQZGraphic * pIQZGraphic, FILETIME ftPlayTime) = 0;
  virtual HRESULT OnStage() = 0;
  virtual HRESULT OffStage() = 0;
};

// The proxy form of creation: the costume styled by a style id.
QZ_INTERFACE(IQZActor2, IQZActor, "DABA8448-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateProxy(IQZScene * pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                              tagQZCoordinateSystem eCoordSys, RECT * pRect, LONG lSeqOrder, LPWSTR lpwsName) = 0;
  virtual HRESULT InitProxyContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                   FILETIME ftPlayTime) = 0;
};

// A scene: one timed part of an act, holding actors.
QZ_INTERFACE(IQZScene, IUnknown, "DABA8017-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZAct * pIQZAParentAct, LONG lSceneInstanceID, LONG lSeqOrder, LPWSTR lpwsName,
                         LPWSTR lpwsQuery) = 0;
  virtual HRESULT Destroy() = 0;
  // The act that owns the scene, under riid.
  virtual HRESULT GetParentAct(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT GetInstanceID(LONG * pID) = 0;
  virtual HRESULT GetSequence(LONG * pSequence) = 0;
  virtual HRESULT GetName(BSTR * pbstrName) = 0;
  virtual HRESULT GetQuery(BSTR * pbstrQuery) = 0;
  virtual HRESULT GetPlayTime(FILETIME * pftPlayTime) = 0;
  virtual HRESULT SetPlayTime(FILETIME ftPlayTime) = 0;
  virtual HRESULT GetDuration(LONG * plDuration) = 0;
  virtual HRESULT SetDuration(LONG lDuration) = 0;
  virtual HRESULT InitContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) = 0;
  virtual HRESULT Cue(IUnknown * pIUnkStageManager) = 0;
  virtual HRESULT Build(IQZGraphic * pIQZGraphic) = 0;
  virtual HRESULT Refresh(IQZGraphic * pIQZGraphic) = 0;
  virtual HRESULT OnStage() = 0;
  virtual HRESULT OffStage() = 0;
};

QZ_INTERFACE(IQZScene2, IQZScene, "DABA844A-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateProxy(IQZAct * pIQZAParentAct, LONG lSceneInstanceID, LONG lSceneDuration, LONG lSeqOrder,
                              LPWSTR lpwsName, LPWSTR lpwsQuery, LONG lNodeID) = 0;
  virtual HRESULT InitProxyContent(IQZTelePrompter * pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                   IQZScene * pIQZSParentScene, LONG lSeqOrder, LPWSTR lpwsName) = 0;
  virtual HRESULT InitProxyActor(IQZProducer * pProducer, LONG lSceneID, LONG lActorID, LONG lStyleID,
                                 IQZScene * pScene, IQZTelePrompter * pTelePrompter, LONG lActorDataRow,
                                 LONG lMaxRows) = 0;
};

// An act: a timed presentation on one track, made of scenes, with its producer, rectangle and take.
QZ_INTERFACE(IQZAct, IUnknown, "DABA8016-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(IQZProducer * pProducer, LONG nActID, RECT * lprc, LPWSTR pwszName, LPWSTR pwszQuery) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT ProcessTake(IQZTake * pTake, IQZTelePrompter * pTelePrompter) = 0;
  virtual HRESULT Cue(IUnknown * pUnkStageManager) = 0;
  virtual HRESULT GetOffScreenBuffer(IQZOffScreenBuffer * *ppOSB) = 0;
  // The act's producer queried for riid.
  virtual HRESULT GetProducer(REFIID riid, void** ppvObject) = 0;
  virtual HRESULT GetID(LONG * pnID) = 0;
  // The act's rectangle in stage coordinates.
  virtual HRESULT GetRect(RECT * lprc) = 0;
  virtual HRESULT GetName(BSTR * pbstrName) = 0;
  virtual HRESULT GetQuery(BSTR * pbstrQuery) = 0;
  // The act's take, one reference added.
  virtual HRESULT GetTake(IQZTake * *ppTake) = 0;
  // The stage manager the act was cued on, one reference added.
  virtual HRESULT GetStageManager(IQZStageManager * *ppStageManager) = 0;
  virtual HRESULT GetTrack(LONG * plTrack) = 0;
};

// ---- off-screen buffers -----------------------------------------------------------------------------------------------
//
// An off-screen buffer (deliverable QZOffScreenBuffer) is a private surface on which one owner, an act or a
// self-updating actor, draws ahead of time. The owner draws through the surface interfaces, which the buffer
// answers with the memory surface it aggregates, then invalidates rectangles for a play time; at that time the
// buffer's update thread copies them onto the track's stage surface with their transition, telling the owner
// before and after (IQZOSBNotification) when the owner asked for it.

inline constexpr CLSID CLSID_QZOffScreenBuffer = QZ_GUID("DABAC018-1998-11D1-B9E5-00805FCD9693");

// Options of IQZOffScreenBuffer::Create (kept as given, unknown bits included).
inline constexpr DWORD QZOSBO_AsyncUpdate = 0x01;        // updates are asynchronous events (type 1), not type 3
inline constexpr DWORD QZOSBO_PreNotify = 0x02;          // PreUpdateNotify before each stage update
inline constexpr DWORD QZOSBO_PostNotify = 0x04;         // PostUpdateNotify after each stage update
inline constexpr DWORD QZOSBO_LocalSurface = 0x08;       // ask the stage manager for a local surface first
inline constexpr DWORD QZOSBO_ShowAfterUpdate = 0x10;    // Show after each stage update
inline constexpr DWORD QZOSBO_BlendOff = 0x20;           // Show turns blending off (unless QZOSBO_BlendOn)
inline constexpr DWORD QZOSBO_BlendOn = 0x40;            // Show turns blending on
inline constexpr DWORD QZOSBO_FitStageSurface = 0x80;    // after each update a resizeable stage surface is moved
                                                         // and sized to the buffer's origin and size

enum tagQZOSBTransitionType : int32_t {
  OSBTT_Page_e = 0,      // plain copy
  OSBTT_Fade_e = 1,      // fade-in on the stage surface
  OSBTT_Dissolve_e = 2,  // accepted; shown as a plain copy
};

// How a rectangle reaches the stage: 12 bytes, little-endian. The fade fields mean something only for a fade.
struct tagOSBTransition {
  tagQZOSBTransitionType eTransitionType;  // offset 0
  LONG lSteps;                             // offset 4: number of steps of a fade
  LONG lInterval;                          // offset 8: milliseconds between two steps of a fade
};
static_assert(sizeof(tagOSBTransition) == 12);
static_assert(offsetof(tagOSBTransition, lSteps) == 4 && offsetof(tagOSBTransition, lInterval) == 8);

// The owner's answer to an update notification.
enum tagQZOSBNAction : int32_t {
  OSBNA_Abort_e = 0,
  OSBNA_Proceed_e = 1,
  OSBNA_Ignore_e = 2,
};

// dwStatusIn of the update notifications: bit 1 (2) set for an update delivered on time, clear for a late one;
// bit 0 (1) set in PreUpdateNotify unless the update already failed, and in PostUpdateNotify only when the
// pre-notification was asked for, answered Proceed or Ignore, and nothing failed.
inline constexpr DWORD QZOSBNS_Ok = 0x1;
inline constexpr DWORD QZOSBNS_OnTime = 0x2;

// The owner's side of a buffer's updates, called on the buffer's update thread. ftNotifyTime is the update's
// play time and lCookie its cookie. Only OSBNA_Proceed_e from PreUpdateNotify lets the copy run; the answer of
// PostUpdateNotify is not used.
QZ_INTERFACE(IQZOSBNotification, IUnknown, "DABA808C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT PreUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn,
                                  tagQZOSBNAction * peActionOut) = 0;
  virtual HRESULT PostUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn,
                                   tagQZOSBNAction * peActionOut) = 0;
};

QZ_INTERFACE(IQZOffScreenBuffer, IUnknown, "DABA802A-1998-11D1-B9E5-00805FCD9693") {
  // Sizes the drawing surface (opaque black). With an owner (an act, or an actor of an act) the buffer binds to
  // the owner's track: stage surface, scheduler, z-order, and an update thread. With a null owner it stays a
  // plain surface at origin (0, 0).
  virtual HRESULT Create(IUnknown * pOwner, LONG lOriginX, LONG lOriginY, LONG nWidth, LONG nHeight,
                         DWORD dwOptions) = 0;
  // Stops the update thread, cancels pending updates and gives back the stage; always S_OK.
  virtual HRESULT Destroy() = 0;
  // As InvalidateRectEx with a page transition.
  virtual HRESULT InvalidateRect(RECT * lprc, FILETIME ftPlayTime, LONG * pnCookie) = 0;
  virtual HRESULT GetOptions(DWORD * pdwOptions) = 0;
  // The stage surface under riid.
  virtual HRESULT GetStageSurface(REFIID riid, void** ppInterface) = 0;
};

QZ_INTERFACE(IQZOffScreenBuffer2, IQZOffScreenBuffer, "DABA809E-1998-11D1-B9E5-00805FCD9693") {
  // Marks *lprc (stage coordinates) to reach the stage at ftPlayTime with the transition; one scheduler event per
  // play time, its cookie in *pnCookie (optional). Rectangles of one play time and transition type are merged by
  // containment.
  virtual HRESULT InvalidateRectEx(RECT * lprc, FILETIME ftPlayTime, tagOSBTransition * psTransition,
                                   LONG * pnCookie) = 0;
  // S_OK when the stage surface can show the transition, S_FALSE when not.
  virtual HRESULT SupportsTransition(tagQZOSBTransitionType eType) = 0;
};

// ---- image files ------------------------------------------------------------------------------------------------
//
// The image-file objects (deliverable QZBitmap) are memory surfaces filled from a PNG or Targa file through
// IPersistFile::Load. A loaded object registers itself in the running object table under the file moniker of
// the path it was loaded from, with the file's last-write time; a client that finds it there with an older time
// calls RevokeMoniker and loads the file again. The object leaves the table by itself when its last client
// releases it. Only these two classes are created from a file path: HKCR\.png and HKCR\.tga name their ProgIDs.

inline constexpr CLSID CLSID_QZPNGFile = QZ_GUID("DABAC033-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZTargaFile = QZ_GUID("DABAC029-1998-11D1-B9E5-00805FCD9693");
inline constexpr CATID CATID_HalvoraGraphicFormatObjects = QZ_GUID("DABA100A-1998-11D1-B9E5-00805FCD9693");

struct IMoniker;  // com/rot.h

// The registration of an object in the running object table.
QZ_INTERFACE(IQZROTObject, IUnknown, "DABA809D-1998-11D1-B9E5-00805FCD9693") {
  // Registers the object under pFileMoniker and notes the named file's last-write time for the entry; E_FAIL
  // (registration kept, no time noted) when no file answers the moniker's display name.
  virtual HRESULT RegisterMoniker(IMoniker * pFileMoniker) = 0;
  // Withdraws the registration; S_OK at once when the object is not registered.
  virtual HRESULT RevokeMoniker() = 0;
};

// ---- graphic filters ---------------------------------------------------------------------------------------------
//
// The pixel filters and the filter mask (deliverable QZGraphicFilter). A filter works on the pixel memory of
// its surfaces directly (IQZGraphic::GetBitsPtr, no surface lock): the caller keeps both surfaces unchanged
// while a filter runs, and one filter object serves one caller at a time.

inline constexpr CATID CATID_HalvoraGraphicFilterObjects = QZ_GUID("DABA100E-1998-11D1-B9E5-00805FCD9693");

// The generic filter class named by the contexts of the filters' shared helpers; it is not registered.
inline constexpr CLSID CLSID_QZGraphicFilter = QZ_GUID("DABAC034-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZFilterMask = QZ_GUID("DABAC035-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltStretch = QZ_GUID("DABAC04E-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltTile = QZ_GUID("DABAC04F-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltCopy = QZ_GUID("DABAC050-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltOutline = QZ_GUID("DABAC051-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltShadow = QZ_GUID("DABAC052-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltBlur = QZ_GUID("DABAC054-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltNTSCColor = QZ_GUID("DABAC056-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltFillColor = QZ_GUID("DABAC057-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZGfxFltGradient = QZ_GUID("DABAC058-1998-11D1-B9E5-00805FCD9693");

// A rectangle of weights, one byte per pixel (0 no effect ... 255 full effect), row after row.
QZ_INTERFACE(IQZFilterMask, IUnknown, "DABA8049-1998-11D1-B9E5-00805FCD9693") {
  // A blank mask: dwFlags bit 0 fills it with 0xFF (else 0x00); bit 1 leaves the bytes as allocated.
  virtual HRESULT Create(LONG nWidth, LONG nHeight, DWORD dwFlags) = 0;
  // An nWidth x nHeight mask of the green channel of the surface's pixels from (nX, nY) in stage coordinates;
  // bytes off the surface take 0xFF when dwFlags bit 0 is set, else 0x00. dwLow and dwHigh are not used.
  virtual HRESULT CreateFromGraphic(IQZGraphic * pGraphic, LONG nX, LONG nY, LONG nWidth, LONG nHeight,
                                    DWORD dwLow, DWORD dwHigh, DWORD dwFlags) = 0;
  // Byte (0, 0), in process only; valid until the next Create or the mask's end.
  virtual HRESULT GetMaskDataPtr(BYTE * *ppbData) = 0;
  virtual HRESULT GetSize(LONG * pnWidth, LONG * pnHeight) = 0;
  // Not offered (E_NOTIMPL).
  virtual HRESULT SetMask(LONG nX, LONG nY, LONG nWidth, BYTE * pbData) = 0;
  virtual HRESULT SetMaskRow(LONG nX, LONG nY, LONG nWidth, BYTE bData) = 0;
  virtual HRESULT SetMaskColumn(LONG nX, LONG nY, LONG nHeight, BYTE bData) = 0;
  virtual HRESULT SetMaskRect(LONG nX, LONG nY, LONG nWidth, LONG nHeight, BYTE bData) = 0;
  virtual HRESULT GetMask(LONG nX, LONG nY, LONG nWidth, BYTE * pbData) = 0;
};

// A pixel filter. Rectangles are in stage coordinates; an empty one means the whole surface (or mask).
QZ_INTERFACE(IQZGraphicFilter, IUnknown, "DABA8048-1998-11D1-B9E5-00805FCD9693") {
  // Runs the filter from pGraphic into pOutput (null: in place on pGraphic).
  virtual HRESULT Filter(IQZGraphic * pGraphic, IQZGraphic * pOutput) = 0;
  // Runs the filter on masks (null output: in place).
  virtual HRESULT FilterMask(IQZFilterMask * pSource, IQZFilterMask * pOutput) = 0;
  // dwFlags bit 0 clear: the source rectangle; set: the output rectangle.
  virtual HRESULT SetFilterRect(RECT * lprc, DWORD dwFlags) = 0;
  virtual HRESULT SetSelection(RECT * lprc) = 0;
  // A named setting of the filter; names are compared without regard to case.
  virtual HRESULT SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) = 0;
  // The weights for the filters that use them; byte (x, y) governs source pixel (x, y). The origin is not used.
  virtual HRESULT SetMask(IQZFilterMask * pMask, LONG nOrgX, LONG nOrgY) = 0;
  virtual HRESULT SetColorMask(DWORD dwColor, DWORD dwFlags) = 0;
  virtual HRESULT SetColorInfo(DWORD dwForeColor, DWORD dwBackColor) = 0;
  virtual HRESULT SetTileInfo(LONG nOrgX, LONG nOrgY, LONG nWidth, LONG nHeight) = 0;
};

// ---- stage devices -------------------------------------------------------------------------------------------------
//
// A device of the rendering service host is made from the CLSID configured under Devices\<name>, started with
// Initialize (its registry key, relative to HKEY_LOCAL_MACHINE, and the host) and later Connect, DisConnect and
// Destroy, each at most once.

inline constexpr CATID CATID_HalvoraDeviceObjects = QZ_GUID("DABA1009-1998-11D1-B9E5-00805FCD9693");

QZ_INTERFACE(IQZDestroy, IUnknown, "DABA8089-1998-11D1-B9E5-00805FCD9693") {
  // Releases the device's resources and threads.
  virtual HRESULT Destroy() = 0;
};

QZ_INTERFACE(IQZDevice, IQZDestroy, "DABA801F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Initialize(LPWSTR strRegistrySource, IUnknown * pHalvora) = 0;
  virtual HRESULT Connect() = 0;
  virtual HRESULT DisConnect() = 0;
};

// The stage device's surfaces: the stage's global surface (the frame buffer) and the video windows.
QZ_INTERFACE(IQZVideoCard, IUnknown, "DABA8022-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetNumberOfVideoWindows(LONG * pRetVal) = 0;
  // Copies the whole graphic into the frame buffer at (0, 0) and shows it.
  virtual HRESULT PutFrameBuffer(IQZGraphic * pGraphic) = 0;
  // The frame buffer's interface riid.
  virtual HRESULT GetFrameBuffer(REFIID riid, void** ppv) = 0;
  // Video window lIndex (0 the scalable window, 1 the non-scalable one) as interface riid.
  virtual HRESULT GetVideoWindow(LONG lIndex, REFIID riid, void** ppv) = 0;
};

// Local surfaces: each call makes a new surface on the device, not yet sized or placed; the user gives it back
// when done.
QZ_INTERFACE(IQZGraphicRetriever, IUnknown, "DABA8080-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetIQZGraphicObject(IQZGraphic * *pIQZGraphic) = 0;
  // Forgets a surface handed out before; a pointer never handed out is ignored.
  virtual HRESULT ReleaseIQZGraphicObject(IQZGraphic * graphic) = 0;
};

// ---- the DirectX 7 stage device --------------------------------------------------------------------------------
//
// The full-screen stage device (deliverable QZDX7GraphicsCard): every surface it hands out is a rectangle of
// one system-memory target surface, drawing only into the parts that no surface in front of it covers, and every
// drawing shows the whole target on the display.

inline constexpr CLSID CLSID_QZDX7GraphicsCard = QZ_GUID("DABAC474-1998-11D1-B9E5-00805FCD9693");
// The device's surface class; made only by the device, never registered.
inline constexpr CLSID CLSID_QZDX7Graphic = QZ_GUID("DABAC475-1998-11D1-B9E5-00805FCD9693");
inline constexpr GUID APPID_QZDX7GraphicsCard = QZ_GUID("A92908B9-6459-40CD-870D-454856BDF41B");

// What a device surface tells its device.
QZ_INTERFACE(IQZDX7GraphicNotify, IUnknown, "DABA8467-1998-11D1-B9E5-00805FCD9693") {
  // The surface drew: show the target.
  virtual HRESULT ContentChanged(IQZGraphic * pGraphic) = 0;
  // The surface's size or origin changed: recompute what every surface may paint.
  virtual HRESULT PropertyChanged(IQZGraphic * pGraphic) = 0;
};

// The visible parts of a device surface, set by its device.
QZ_INTERFACE(IQZGraphicClip, IUnknown, "DABA8468-1998-11D1-B9E5-00805FCD9693") {
  // Replaces the clip list with a copy of nCount rectangles (stage coordinates, right and bottom exclusive).
  virtual HRESULT SetClipList(DWORD nCount, RECT * pRects) = 0;
};

// A surface built from a registry key.
QZ_INTERFACE(IQZGraphicRegistry, IUnknown, "DABA8469-1998-11D1-B9E5-00805FCD9693") {
  // Sizes, places and fills the surface from the values Top, Left, Width, Height and Color of the key (a full
  // path under HKEY_LOCAL_MACHINE).
  virtual HRESULT CreateFromRegistry(LPWSTR strRegistryKey) = 0;
};

// The actor framework's other interfaces, records and classes.
#include "idl/halvora/actors.h"
