// CoQZHTMLParser: the markup parser. It reads a markup text once, one character at a time, with no look-ahead:
// an integer state picks the handler of the next character, and the handlers gather characters in one buffer
// and turn it, at the end of each construct, into the element list:
//   - text runs, with named entities (&NAME;, looked up in the entity map) and decimal character references
//     (&#NNN;) replaced, become text elements; runs with nothing between them share one element;
//   - each start tag becomes a tag element (CoQZHTMLTagElement) holding the shared tag object of its name and
//     the attributes written on it; at its ">" the tag element adds its begin elements;
//   - an end tag closes the innermost open tag of its name, and every tag opened inside it, adding their end
//     elements innermost first; tags still open at the end of the text add none;
//   - declarations (<!...>) and comments (<!-- ... -->) are skipped; a line feed in text becomes one blank
//     between two runs of text, or nothing.
// Malformed markup is never an error: it stays text, is dropped or is ignored. After the text, ParseText
// repeats the content of each series once per row (qzseriesexpansion.h) and hands out an enumerator over the
// list.
//
// The elements a parse makes share a few blocks of memory (qzparsearena.h), each freed once the last of its
// elements is released.
//
// The parser's class object (CQZHTMLParserClassFactory) gives each parser the process's tag and entity tables;
// a parser keeps them alive as long as it lives. A parser serves one thread at a time and takes no lock.
// Callers make one parser per parse; a second parse on one parser adds to the first one's list.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "coqzhtmltagelement.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzmarkuptables.h"

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CQZHTMLParserClassFactory;

class CoQZHTMLParser : public qz::ComClass<CoQZHTMLParser, IQZParseEngine, qz::SupportsErrorInfo<IQZParseEngine>,
                                           qz::FreeThreadedMarshaler>,
                       public qz::ClassMethods<CoQZHTMLParser, IQZParseEngine> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZHTMLParser,
      .progid = u"Halvora.QZHTMLParser",
      .version_independent_progid = u"Halvora.QZHTMLParser",
      .description = u"QZHTMLParser Class",
      .threading_model = qz::ThreadingModel::kFree,
  };
  using ClassFactory = CQZHTMLParserClassFactory;

  // ---- IQZParseEngine ---------------------------------------------------------------------------------------
  HRESULT ParseText(LPCWSTR pwszText, REFIID riid, void** ppvObject) override;
  HRESULT ParseFile(LPCSTR pszFileName, REFIID riid, void** ppvObject) override;

  void FinalRelease();

  // The tables this parser reads (the class object sets them before the parser is handed out; a parser made
  // otherwise has empty ones).
  void SetTables(std::shared_ptr<const QZMarkupTables> tables) {
    tables_ = std::move(tables);
    open_by_tag_.assign(tables_->tags.size(), {});
  }

 private:
  // The states of the engine; the handler of each is named beside it.
  enum State : int32_t {
    kText = 0,               // ParseTextChar
    kAfterAmpersand = 2,     // ParseEntityRef
    kCharRef = 3,            // ParseCharRef
    kEntityName = 4,         // ParseEntity
    kDeclaration = 5,        // ParseMarkupDecl
    kDeclApostrophe = 6,     // ParseMarkupDeclStringQuote
    kDeclQuote = 7,          // ParseMarkupDeclStringQuote
    kCommentBody = 8,        // ParseComment
    kCommentOpening = 9,     // ParseComment
    kCommentDash = 10,       // ParseComment
    kCommentDashes = 11,     // ParseComment
    kTagName = 12,           // ParseTag
    kTagGap = 13,            // ParseTagGap
    kEndTagName = 14,        // ParseEndTag
    kJunk = 15,              // ParseJunkTag
    kAttributeName = 16,     // ParseAttribute
    kAttributeGap = 17,      // ParseAttributeGap
    kAttributeEquals = 18,   // ParseAttributeEquals
    kAttributeValue = 19,    // ParseAttributeValue
    kValueApostrophe = 20,   // ParseAttributeValueQuoted
    kValueQuote = 21,        // ParseAttributeValueQuoted
    kAfterLineFeed = 22,     // ParseNewLine
    kAfterLineFeedTag = 23,  // ParseNewLineTagOpen
  };

  // ---- the engine (one handler per state; each raises items, chained with its step) -------------------------
  void ParseChar(char16_t c);
  // Handles c when it only joins the run being gathered in the current state; false leaves it to ParseChar.
  bool ParseOrdinaryChar(char16_t c);
  // The same for the characters from p on, up to the first that is not ordinary (or the NUL at the end of the
  // text), which it returns.
  const char16_t* ParseOrdinaryRun(const char16_t* p);
  void ParseEnd();
  void ParseTextChar(char16_t c);
  void ParseEntityRef(char16_t c);
  void ParseCharRef(char16_t c);
  void ParseEntity(char16_t c);
  void ParseMarkupDecl(char16_t c);
  void ParseMarkupDeclStringQuote(char16_t c, char16_t quote);
  void ParseComment(char16_t c, int stage);
  void ParseTag(char16_t c);
  void ParseTagGap(char16_t c);
  void ParseEndTag(char16_t c);
  void ParseJunkTag(char16_t c);
  void ParseAttribute(char16_t c);
  void ParseAttributeGap(char16_t c);
  void ParseAttributeEquals(char16_t c);
  void ParseAttributeValue(char16_t c);
  void ParseAttributeValueQuoted(char16_t c, char16_t quote);
  void ParseNewLine(char16_t c);
  void ParseNewLineTagOpen(char16_t c);
  // Processes c as state 0 would, then leaves the state at 0 (the end of a reference or of a non-entity).
  void TextAfterReference(LPCWSTR handler, char16_t c);

  void AppendChar(char16_t c);

  // ---- the element list ----------------------------------------------------------------------------------
  void AddTextElement();
  void AddEntityElement();
  void AddTagElement();
  void AddAttribute();
  void AddAttributeValue();
  void CompleteTagElement();
  void CloseTagElement();
  // Hands the list over to a new enumerator (elements_ is left empty; handed_ keeps the enumerator).
  void GenerateEnumObject(REFIID riid, void** ppvObject);
  // Before a later parse adds to the list: takes the list back from the enumerator it was handed to.
  void TakeBackElements();
  // Appends an element a tag made, keeping track of whether the list now ends in text.
  void AppendElement(qz::ComPtr<IQZMarkupElement> element);
  // The open tag element that attributes currently go to, or null.
  CoQZHTMLTagElement* TagBeingBuilt() const;
  // Sets an attribute of a tag element the parser made (the failure of a step of `operation` when memory runs
  // out).
  void SetAttribute(CoQZHTMLTagElement* tag, const std::u16string& name, const std::u16string& value,
                    LPCWSTR operation);

  // Runs step(); an item it raises gets one more context (the parser's CLSID, operation and description) on
  // its way out. A literal description is measured when compiled: a step that runs for every character costs
  // no count of its letters.
  template <class Step>
  static void Chained(LPCWSTR operation, std::u16string_view description, Step&& step, REFIID iid = IID_NULL,
                      std::source_location loc = std::source_location::current());
  template <size_t N, class Step>
  static void Chained(LPCWSTR operation, const char16_t (&description)[N], Step&& step, REFIID iid = IID_NULL,
                      std::source_location loc = std::source_location::current()) {
    Chained(operation, std::u16string_view(description, N - 1), std::forward<Step>(step), iid, loc);
  }
  // After a failed call through interface iid of callee: raises the callee's failure chained with the
  // parser's operation and description.
  [[noreturn]] static void RaiseCallFailed(HRESULT hr, IUnknown* callee, REFIID iid, LPCWSTR operation,
                                           LPCWSTR description,
                                           std::source_location loc = std::source_location::current());
  template <class I>
  static void CheckCall(HRESULT hr, I* callee, LPCWSTR operation, LPCWSTR description,
                        std::source_location loc = std::source_location::current()) {
    if (FAILED(hr)) RaiseCallFailed(hr, callee, qz::IidOf<I>(), operation, description, loc);
  }

  std::shared_ptr<const QZMarkupTables> tables_ = QZMarkupTables::Empty();

  // The parse's state; one thread at a time.
  int32_t state_ = kText;
  std::u16string buffer_;          // the one accumulator of text, names, digits and values
  std::u16string attribute_name_;  // the attribute values go to; kept until the next named attribute
  std::vector<qz::ComPtr<IQZMarkupElement>> elements_;    // the output, in document order, until handed over
  qz::ComPtr<IQZEnumMarkupElements> handed_;  // the enumerator the last parse handed the list to, or null
  ULONG handed_count_ = 0;                    // the number of elements handed to it
  std::vector<qz::ComPtr<CoQZHTMLTagElement>> open_tags_;  // start tags not yet closed, innermost last
  // Closed tag elements only the parser held, made new again (Recycle) for later tags: most tags then cost no
  // allocation. At most kSpareTags.
  static constexpr size_t kSpareTags = 16;
  std::vector<qz::ComPtr<CoQZHTMLTagElement>> spare_tags_;
  // The places in open_tags_ of the open tags of each name, innermost last: an end tag finds its start tag
  // without reading the names of the tags in between (line breaks and images stay open for ever). The tags of
  // the table by their place in it (QZMarkupTag::index; sized with the tables, never resized), any other name
  // by the name. A name whose tags are all closed keeps its empty entry, so the next tag of that name
  // allocates nothing.
  std::vector<std::vector<size_t>> open_by_tag_;
  std::unordered_map<std::u16string, std::vector<size_t>> open_by_name_;
  // The entry of open_by_tag_ or open_by_name_ that holds each entry of open_tags_ (entries are never erased,
  // and an unordered map's entries keep their place however it grows).
  std::vector<std::vector<size_t>*> open_places_;
  qz::ComPtr<IQZMEText> last_text_;  // the last entry of elements_ when that is a text element, else null
  bool tag_open_ = true;             // the last open tag is between its name and its ">"
  bool has_series_ = false;          // a SERIES tag was met: ParseText expands the series
};
