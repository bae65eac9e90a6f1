// The markup parser and its tag objects (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

#include "idl/halvora/markup.h"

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
