// CoQZHTMLParser: the markup parser; see coqzhtmlparser.h. The handlers raise items; each one that runs a
// step adds its own context on the way out (Chained), so a failure reads like a call stack from the step that
// failed up to ParseText. Building a method context costs a look at the thread's error info, so none is built
// on the way of an ordinary character.
#include "coqzhtmlparser.h"

#include "base/paths.h"
#include "base/uniquefd.h"
#include "coqzhtmltagelement.h"
#include "coqzmetext.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "qzenummarkupelements.h"
#include "qzhtmltagsupport.h"
#include "qzmarkupsupport.h"
#include "qzparsearena.h"
#include "qzseriesexpansion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>

// Text is scanned in whole aligned blocks of eight units, which may read past the text's NUL within its block:
// not under a sanitizer, which checks every read against the allocation.
#define QZ_MARKUP_BLOCK_SCAN 1
#if !defined(__SSE2__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#undef QZ_MARKUP_BLOCK_SCAN
#define QZ_MARKUP_BLOCK_SCAN 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#undef QZ_MARKUP_BLOCK_SCAN
#define QZ_MARKUP_BLOCK_SCAN 0
#endif
#endif
#if QZ_MARKUP_BLOCK_SCAN
#include <emmintrin.h>
#endif

namespace {

bool IsLetterOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool IsWhiteSpace(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

constexpr char16_t kReplacementCharacter = 0xFFFD;

// The text a decimal character reference stands for: its character, a surrogate pair above U+FFFF, and the
// replacement character for 0, a surrogate code and anything beyond U+10FFFF.
std::u16string CharacterOf(std::u16string_view digits) {
  uint32_t value = 0;
  for (char16_t d : digits) {
    if (d < u'0' || d > u'9') break;
    value = value * 10 + (d - u'0');
    if (value > 0x10FFFF) break;  // no character: the rest of the digits cannot change that
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return {kReplacementCharacter};
  if (value <= 0xFFFF) return {static_cast<char16_t>(value)};
  value -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (value >> 10)), static_cast<char16_t>(0xDC00 + (value & 0x3FF))};
}

}  // namespace

// Drops NUL (a zero byte of a file), so a text run never ends early, and keeps runs of blanks to one.
inline void CoQZHTMLParser::AppendChar(char16_t c) {
  if (c == 0) return;
  if (c == u' ' && !buffer_.empty() && buffer_.back() == u' ') return;
  buffer_.push_back(c);
}

// ---- steps and chains ---------------------------------------------------------------------------------------

template <class Step>
void CoQZHTMLParser::Chained(LPCWSTR operation, std::u16string_view description, Step&& step, REFIID iid,
                             std::source_location loc) {
  qz::ChainedStep(CLSID_QZHTMLParser, iid, operation, description, step, loc);
}

void CoQZHTMLParser::RaiseCallFailed(HRESULT hr, IUnknown* callee, REFIID iid, LPCWSTR operation,
                                     LPCWSTR description, std::source_location loc) {
  qz::ComPtr<IErrorInfo> pending;  // the callee's report, kept across the context's clean start
  GetErrorInfo(0, &pending);
  CQZMethodContext ctx(CLSID_QZHTMLParser, operation);
  SetErrorInfo(0, pending);
  qz::ChainIfFailed(hr, callee, iid, ctx, description, loc);
  throw qz::ComError(hr);  // not reached: the chain raised
}

// ---- IQZParseEngine -----------------------------------------------------------------------------------------

HRESULT CoQZHTMLParser::ParseText(LPCWSTR pwszText, REFIID riid, void** ppvObject) {
  return Method(u"ParseText", [&](const CQZMethodContext& ctx) {
    const qz::markup::ParseArena::Scope arena;  // the elements this parse makes
    qz::CheckParameter(ctx, pwszText != nullptr, u"pwszText");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    Chained(u"ParseText", u"Take Back Elements", [&] { TakeBackElements(); }, IID_IQZParseEngine);
    state_ = kText;
    Chained(u"ParseText", u"Parse Char", [&] {
      // A run ends at a character its state does not take as ordinary: ParseChar handles that one.
      for (const char16_t* p = pwszText; *p;) {
        p = ParseOrdinaryRun(p);
        if (*p) ParseChar(*p++);
      }
    }, IID_IQZParseEngine);
    Chained(u"ParseText", u"Parse End", [&] { ParseEnd(); }, IID_IQZParseEngine);
    if (has_series_) {
      Chained(u"ParseText", u"Expanding series tags.", [&] { qz::markup::ExpandSeries(elements_); },
              IID_IQZParseEngine);
      last_text_ = nullptr;
      if (!elements_.empty() && elements_.back()) elements_.back()->QueryInterface(&last_text_);
    }
    Chained(u"ParseText", u"Gen Enum", [&] { GenerateEnumObject(riid, ppvObject); }, IID_IQZParseEngine);
  });
}

HRESULT CoQZHTMLParser::ParseFile(LPCSTR pszFileName, REFIID riid, void** ppvObject) {
  return Method(u"ParseFile", [&](const CQZMethodContext& ctx) {
    const qz::markup::ParseArena::Scope arena;  // the elements this parse makes
    qz::CheckParameter(ctx, pszFileName != nullptr, u"pszFilename");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    // The name comes from a caller (a costume, a playlist): no link is followed and a named pipe is refused.
    int fd = -1;
    qz::UniqueFile file;
    if (SUCCEEDED(qz::OpenNamedFile(pszFileName, O_RDONLY, 0, &fd))) {
      file.reset(fdopen(fd, "rb"));
      if (!file) ::close(fd);
    }
    if (!file) qz::ErrorItem(ctx, 0, E_FAIL, u"Unable to open file").Throw();
    Chained(u"ParseFile", u"Take Back Elements", [&] { TakeBackElements(); }, IID_IQZParseEngine);
    state_ = kText;
    // Bytes are characters of the same code; a CR LF pair reads as one LF, as a text-mode read gives it.
    Chained(u"ParseFile", u"Parse Char", [&] {
      unsigned char chunk[4096];
      bool carriage_return = false;
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        for (size_t i = 0; i < n; ++i) {
          const char16_t c = chunk[i];
          if (carriage_return) {
            carriage_return = false;
            if (c != u'\n') ParseChar(u'\r');
          }
          if (c == u'\r') {
            carriage_return = true;
            continue;
          }
          if (!ParseOrdinaryChar(c)) ParseChar(c);
        }
      }
      if (carriage_return) ParseChar(u'\r');
    }, IID_IQZParseEngine);
    Chained(u"ParseFile", u"Parse End", [&] { ParseEnd(); }, IID_IQZParseEngine);
    if (ferror(file.get())) qz::ErrorItem(ctx, 0, E_FAIL, u"File Read Error").Throw();
    Chained(u"ParseFile", u"Gen Enum", [&] { GenerateEnumObject(riid, ppvObject); }, IID_IQZParseEngine);
  });
}

// ---- creation and release -----------------------------------------------------------------------------------

void CoQZHTMLParser::FinalRelease() {
  CQZErrorInfoKeeper keep;  // releasing the parser and its lists never replaces a caller's pending error
  open_tags_.clear();
  spare_tags_.clear();
  open_places_.clear();
  open_by_name_.clear();
  open_by_tag_.clear();
  last_text_ = nullptr;
  elements_.clear();
  handed_ = nullptr;
}

// ---- the engine -----------------------------------------------------------------------------------------------

void CoQZHTMLParser::ParseChar(char16_t c) {
  static constexpr std::u16string_view kInText = u"Text";
  Chained(u"ParseChar", state_ == kText ? kInText : std::u16string_view(), [&] {
    switch (state_) {
      case kText: return ParseTextChar(c);
      case kAfterAmpersand: return ParseEntityRef(c);
      case kCharRef: return ParseCharRef(c);
      case kEntityName: return ParseEntity(c);
      case kDeclaration: return ParseMarkupDecl(c);
      case kDeclApostrophe: return ParseMarkupDeclStringQuote(c, u'\'');
      case kDeclQuote: return ParseMarkupDeclStringQuote(c, u'"');
      case kCommentBody: return ParseComment(c, 0);
      case kCommentOpening: return ParseComment(c, 1);
      case kCommentDash: return ParseComment(c, 2);
      case kCommentDashes: return ParseComment(c, 3);
      case kTagName: return ParseTag(c);
      case kTagGap: return ParseTagGap(c);
      case kEndTagName: return ParseEndTag(c);
      case kJunk: return ParseJunkTag(c);
      case kAttributeName: return ParseAttribute(c);
      case kAttributeGap: return ParseAttributeGap(c);
      case kAttributeEquals: return ParseAttributeEquals(c);
      case kAttributeValue: return ParseAttributeValue(c);
      case kValueApostrophe: return ParseAttributeValueQuoted(c, u'\'');
      case kValueQuote: return ParseAttributeValueQuoted(c, u'"');
      case kAfterLineFeed: return ParseNewLine(c);
      case kAfterLineFeedTag: return ParseNewLineTagOpen(c);
    }
    CQZMethodContext ctx(CLSID_QZHTMLParser, u"ParseChar");
    qz::ErrorItem(ctx, 0, E_FAIL, u"Unknown State").Throw();
  });
}

void CoQZHTMLParser::ParseEnd() {
  switch (state_) {
    case kText:
    case kAfterLineFeed:
      Chained(u"ParseEnd", u"AddText", [&] { AddTextElement(); });
      break;
    case kEntityName:  // "&name" without its ";" is text
      buffer_.insert(0, 1, u'&');
      Chained(u"ParseEnd", u"Not An Entity", [&] { AddTextElement(); });
      break;
    default:  // an unfinished reference, tag, declaration or comment is dropped
      break;
  }
}

// The characters that only join the run being gathered: a letter of a text run, a tag name, an attribute
// name or value, or a comment's body. Each is handled here exactly as its state's handler would handle it,
// without the handler's call and chain; everything else is left to ParseChar.
bool CoQZHTMLParser::ParseOrdinaryChar(char16_t c) {
  switch (state_) {
    case kText:  // ParseTextChar
      if (c == u'&' || c == u'<' || c == u'\n') return false;
      break;
    case kTagName:  // ParseTag
    case kEndTagName:  // ParseEndTag
      if (!IsLetterOrDigit(c)) return false;
      break;
    case kAttributeName:  // ParseAttribute
      if (IsWhiteSpace(c) || c == u'>' || c == u'=') return false;
      break;
    case kAttributeValue:  // ParseAttributeValue
      if (IsWhiteSpace(c) || c == u'>') return false;
      break;
    case kValueQuote:  // ParseAttributeValueQuoted
    case kValueApostrophe:
      if (c == (state_ == kValueQuote ? u'"' : u'\'')) return false;
      if (c == u'\n' || c == u'\r') return true;  // dropped
      break;
    case kCommentBody:  // ParseComment, stage 0
      return c != u'-';
    default:
      return false;
  }
  AppendChar(c);
  return true;
}

namespace {

// The characters below U+0040 that end an ordinary run, as bits of a mask: a character c < 0x40 is in the
// set when (mask >> c) & 1. Every character from U+0040 on continues the run.
constexpr uint64_t MaskOf(std::u16string_view chars) {
  uint64_t mask = 0;
  for (char16_t c : chars) mask |= uint64_t{1} << c;
  return mask;
}
constexpr uint64_t kWhiteSpaceMask = MaskOf(u" \t\n\v\f\r");
// Text: its delimiters, and the blank (whose repetitions are dropped).
constexpr uint64_t kTextStops = MaskOf(std::u16string_view(u"\0&<\n ", 5));
constexpr uint64_t kAttributeNameStops = kWhiteSpaceMask | MaskOf(std::u16string_view(u"\0>=", 3));
constexpr uint64_t kAttributeValueStops = kWhiteSpaceMask | MaskOf(std::u16string_view(u"\0>", 2));

bool IsStop(char16_t c, uint64_t stops) { return c < 0x40 && ((stops >> c) & 1) != 0; }

// The first unit from p on that ends a run of text: NUL, "&", "<", a line feed, or a blank right after a blank
// (`previous` is the unit before p: the last one gathered, or NUL for none).
const char16_t* FindTextStop(const char16_t* p, char16_t previous) {
#if QZ_MARKUP_BLOCK_SCAN
  // Up to the next 16-byte boundary one unit at a time, then eight at a time. An aligned block never reaches
  // into the next page, so the units read after the text's NUL (never used) cannot fault.
  for (; (reinterpret_cast<uintptr_t>(p) & 15) != 0; ++p) {
    const char16_t c = *p;
    if (IsStop(c, kTextStops) && (c != u' ' || previous == u' ')) return p;
    previous = c;
  }
  const __m128i nul = _mm_setzero_si128();
  const __m128i ampersand = _mm_set1_epi16(u'&');
  const __m128i less = _mm_set1_epi16(u'<');
  const __m128i line_feed = _mm_set1_epi16(u'\n');
  const __m128i blank = _mm_set1_epi16(u' ');
  __m128i blank_before = _mm_cvtsi32_si128(previous == u' ' ? 0xFFFF : 0);  // lane 0: the unit before the block
  for (;; p += 8) {
    const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, nul), _mm_cmpeq_epi16(units, ampersand)),
                                       _mm_or_si128(_mm_cmpeq_epi16(units, less), _mm_cmpeq_epi16(units, line_feed)));
    const __m128i blanks = _mm_cmpeq_epi16(units, blank);
    const __m128i after_blank = _mm_or_si128(_mm_slli_si128(blanks, 2), blank_before);  // lane i: unit i - 1
    const int hits = _mm_movemask_epi8(_mm_or_si128(stops, _mm_and_si128(blanks, after_blank)));
    if (hits != 0) return p + (__builtin_ctz(static_cast<unsigned>(hits)) >> 1);
    blank_before = _mm_srli_si128(blanks, 14);  // lane 7 to lane 0
  }
#else
  for (;; ++p) {
    const char16_t c = *p;
    if (IsStop(c, kTextStops) && (c != u' ' || previous == u' ')) return p;
    previous = c;
  }
#endif
}

}  // namespace

const char16_t* CoQZHTMLParser::ParseOrdinaryRun(const char16_t* p) {
  const char16_t* run = p;
  if (state_ == kText) {
    // Copies the stretches between blanks that follow a blank (AppendChar keeps one blank of a run of them).
    char16_t previous = buffer_.empty() ? u'\0' : buffer_.back();
    for (;;) {
      const char16_t* stop = FindTextStop(p, previous);
      buffer_.append(p, static_cast<size_t>(stop - p));
      if (*stop != u' ') return stop;  // NUL, "&", "<" or a line feed
      p = stop + 1;                    // a blank after a blank, dropped
      previous = u' ';
    }
  } else if (state_ == kTagName || state_ == kEndTagName) {
    while (IsLetterOrDigit(*p)) ++p;
  } else if (state_ == kAttributeName) {
    while (!IsStop(*p, kAttributeNameStops)) ++p;
  } else if (state_ == kAttributeValue) {
    while (!IsStop(*p, kAttributeValueStops)) ++p;
  } else if (state_ == kValueQuote || state_ == kValueApostrophe) {
    // Line ends are dropped; blanks as AppendChar keeps them. Copies the stretches in between at once.
    const char16_t quote = state_ == kValueQuote ? u'"' : u'\'';
    char16_t previous = buffer_.empty() ? u'\0' : buffer_.back();
    for (;;) {
      const char16_t* plain = p;
      for (char16_t c; (c = *p) != 0 && c != quote && c != u'\n' && c != u'\r' && (c != u' ' || previous != u' ');
           ++p) {
        previous = c;
      }
      buffer_.append(plain, static_cast<size_t>(p - plain));
      if (*p == 0 || *p == quote) return p;
      ++p;  // a line end, or a blank after a blank
    }
  } else if (state_ == kCommentBody) {
    while (*p && *p != u'-') ++p;
    return p;
  } else {
    return p;
  }
  // Names and unquoted values hold no blank and no NUL: AppendChar would keep every character.
  buffer_.append(run, static_cast<size_t>(p - run));
  return p;
}

void CoQZHTMLParser::ParseTextChar(char16_t c) {
  state_ = kText;
  switch (c) {
    case u'&':
      Chained(u"ParseText", u"AddText", [&] { AddTextElement(); });
      state_ = kAfterAmpersand;
      break;
    case u'<':
      Chained(u"ParseText", u"AddText", [&] { AddTextElement(); });
      state_ = kTagName;
      break;
    case u'\n':  // not kept: the next character decides whether it becomes a blank
      state_ = kAfterLineFeed;
      break;
    default:
      AppendChar(c);
      break;
  }
}

void CoQZHTMLParser::ParseEntityRef(char16_t c) {
  if (c == u'#') {
    state_ = kCharRef;
    return;
  }
  Chained(u"ParseEntityRef", u"ParseEnt", [&] { ParseEntity(c); });
}

void CoQZHTMLParser::TextAfterReference(LPCWSTR handler, char16_t c) {
  Chained(handler, u"ParseText", [&] { ParseTextChar(c); });
  state_ = kText;
}

void CoQZHTMLParser::ParseCharRef(char16_t c) {
  if (IsLetterOrDigit(c)) {
    AppendChar(c);
    return;
  }
  if (buffer_.empty() || buffer_[0] < u'0' || buffer_[0] > u'9') {
    // No number ("&#;", "&#x41;"): the reference stays as the text "&#0", and c is text as usual.
    buffer_ = u"&#0";
    TextAfterReference(u"ParseCharRef", c);
    return;
  }
  buffer_ = CharacterOf(buffer_);  // joins the text that follows; c, whatever it is, ends the reference
  state_ = kText;
}

void CoQZHTMLParser::ParseEntity(char16_t c) {
  state_ = kEntityName;
  if (IsLetterOrDigit(c)) {
    AppendChar(c);
  } else if (c == u';') {
    Chained(u"ParseEntity", u"AddEnt", [&] { AddEntityElement(); });
    state_ = kText;
  } else {  // not an entity: "&name" is text, and c is text as usual
    buffer_.insert(0, 1, u'&');
    if (c == u'&') buffer_ += u'&';
    TextAfterReference(u"ParseEntity", c);
  }
}

void CoQZHTMLParser::ParseMarkupDecl(char16_t c) {
  switch (c) {
    case u'-':
      state_ = kCommentOpening;
      break;
    case u'"':
      state_ = kDeclQuote;
      break;
    case u'\'':
      state_ = kDeclApostrophe;
      break;
    case u'>':
      buffer_.clear();
      state_ = kText;
      break;
    default:
      break;
  }
}

void CoQZHTMLParser::ParseMarkupDeclStringQuote(char16_t c, char16_t quote) {
  if (c == quote) state_ = kDeclaration;
}

// The stages: 0 in the body, 1 after "<!-", 2 after one dash of the body, 3 after two.
void CoQZHTMLParser::ParseComment(char16_t c, int stage) {
  switch (stage) {
    case 0:
      if (c == u'-') state_ = kCommentDash;
      break;
    case 1:
      state_ = c == u'-' ? kCommentBody : kDeclaration;
      break;
    case 2:
      state_ = c == u'-' ? kCommentDashes : kCommentBody;
      break;
    default:
      if (c == u'>') {
        buffer_.clear();
        state_ = kText;
      } else {
        state_ = kCommentBody;
      }
      break;
  }
}

void CoQZHTMLParser::ParseTag(char16_t c) {
  state_ = kTagName;
  if (IsLetterOrDigit(c)) {
    AppendChar(c);
  } else if (c == u'/') {
    state_ = kEndTagName;  // "</b>", and "<b/>" as an end tag of its name
  } else if (c == u'!') {
    state_ = kDeclaration;
  } else {
    Chained(u"ParseTag", u"AddTagElement", [&] { AddTagElement(); });
    Chained(u"ParseTag", u"ParseTagGap", [&] { ParseTagGap(c); });
  }
}

void CoQZHTMLParser::ParseTagGap(char16_t c) {
  state_ = kTagGap;
  if (IsWhiteSpace(c)) return;
  if (c == u'>') {
    Chained(u"ParseTagGap", u"Complete Tag Element", [&] { CompleteTagElement(); });
    state_ = kText;
    return;
  }
  Chained(u"ParseTagGap", u"Parse Attrib", [&] { ParseAttribute(c); });
}

void CoQZHTMLParser::ParseEndTag(char16_t c) {
  state_ = kEndTagName;
  if (IsLetterOrDigit(c)) {
    AppendChar(c);
    return;
  }
  Chained(u"ParseEndTag", u"AddClose", [&] { CloseTagElement(); });
  if (c == u'>') {
    buffer_.clear();
    state_ = kText;
    return;
  }
  Chained(u"ParseEndTag", u"Parse Junk", [&] { ParseJunkTag(c); });
}

void CoQZHTMLParser::ParseJunkTag(char16_t c) {
  state_ = kJunk;
  if (c == u'>') {
    buffer_.clear();
    state_ = kText;
  }
}

void CoQZHTMLParser::ParseAttribute(char16_t c) {
  state_ = kAttributeName;
  if (!IsWhiteSpace(c) && c != u'>' && c != u'=') {
    AppendChar(c);
    return;
  }
  Chained(u"ParseAttribute", u"AddAttribute", [&] { AddAttribute(); });
  Chained(u"ParseAttribute", u"Parse Gap", [&] { ParseAttributeGap(c); });
}

void CoQZHTMLParser::ParseAttributeGap(char16_t c) {
  state_ = kAttributeGap;
  if (IsWhiteSpace(c)) return;
  if (c == u'>') {
    Chained(u"ParseAttributeGap", u"Complete Tag Element", [&] { CompleteTagElement(); });
    state_ = kText;
  } else if (c == u'=') {
    state_ = kAttributeEquals;
  } else {  // a new attribute begins
    Chained(u"ParseAttributeGap", u"Parse Attrib", [&] { ParseAttribute(c); });
  }
}

void CoQZHTMLParser::ParseAttributeEquals(char16_t c) {
  state_ = kAttributeEquals;
  if (IsWhiteSpace(c)) return;
  switch (c) {
    case u'>':
      Chained(u"ParseAttributeEquals", u"Complete Tag Element", [&] { CompleteTagElement(); });
      state_ = kText;
      break;
    case u'\'':
      state_ = kValueApostrophe;
      break;
    case u'"':
      state_ = kValueQuote;
      break;
    default:
      Chained(u"ParseAttributeEquals", u"Parse Attr Val", [&] { ParseAttributeValue(c); });
      break;
  }
}

void CoQZHTMLParser::ParseAttributeValue(char16_t c) {
  state_ = kAttributeValue;
  if (!IsWhiteSpace(c) && c != u'>') {
    AppendChar(c);
    return;
  }
  Chained(u"ParseAttributeValue", u"AddValueToAttrib", [&] { AddAttributeValue(); });
  Chained(u"ParseAttributeValue", u"Parse TagGap", [&] { ParseTagGap(c); });
}

void CoQZHTMLParser::ParseAttributeValueQuoted(char16_t c, char16_t quote) {
  if (c == quote) {
    Chained(u"ParseAttributeValueQuoted", u"AddValueToAttrib", [&] { AddAttributeValue(); });
    state_ = kTagGap;
  } else if (c != 0 && c != u'\n' && c != u'\r') {
    AppendChar(c);
  }
}

void CoQZHTMLParser::ParseNewLine(char16_t c) {
  if (c == u'<') {  // the text before a tag on the next line gets no blank
    Chained(u"ParseNewLine", u"AddText", [&] { AddTextElement(); });
    state_ = kAfterLineFeedTag;
    return;
  }
  if (!buffer_.empty()) AppendChar(u' ');
  Chained(u"ParseNewLine", u"ParseText", [&] { ParseTextChar(c); });
}

void CoQZHTMLParser::ParseNewLineTagOpen(char16_t c) {
  Chained(u"ParseNewLineTagOpen", u"ParseTag", [&] { ParseTag(c); });
}

// ---- the element list ---------------------------------------------------------------------------------------

void CoQZHTMLParser::AddTextElement() {
  if (buffer_.empty()) return;
  if (last_text_) {  // runs with nothing between them share one element, under its joining rule
    CheckCall(last_text_->AppendText(buffer_.data()), last_text_.Get(), u"AddTextElement", u"Append Text");
  } else {
    qz::ComPtr<IQZMEText> text;
    HRESULT hr = CoQZMEText::CreateInstance(nullptr, QZ_IID_PPV_ARGS(&text));
    if (FAILED(hr)) {
      CQZMethodContext ctx(CLSID_QZHTMLParser, u"AddTextElement");
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create Text Element")
          .Param(u"CLSID", CLSID_QZMEText)
          .Param(u"IID", IID_IQZMEText)
          .Throw();
    }
    CheckCall(text->AppendText(buffer_.data()), text.Get(), u"AddTextElement", u"Append Text");
    qz::ComPtr<IQZMarkupElement> element;
    text->QueryInterface(&element);
    if (!element) {
      CQZMethodContext ctx(CLSID_QZHTMLParser, u"AddTextElement");
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_NOINTERFACE, u"QI Base").Param(u"IID", IID_IQZMarkupElement).Throw();
    }
    elements_.push_back(std::move(element));
    last_text_ = std::move(text);
  }
  buffer_.clear();
}

void CoQZHTMLParser::AddEntityElement() {
  if (buffer_.empty()) return;
  auto found = tables_->entities.find(qz::markup::UpperAscii(buffer_));
  if (found == tables_->entities.end()) return;  // an unknown name stays as it was written, without & and ;
  buffer_ = found->second;
  Chained(u"AddEntityElement", u"AddText", [&] { AddTextElement(); });
}

void CoQZHTMLParser::AddTagElement() {
  if (buffer_.empty()) return;  // a nameless tag: what follows up to its ">" finds no tag being built
  qz::markup::ToUpperAscii(buffer_);
  const std::u16string& name = buffer_;
  qz::ComPtr<CoQZHTMLTagElement> element;
  HRESULT hr = S_OK;
  if (!spare_tags_.empty()) {
    element = std::move(spare_tags_.back());
    spare_tags_.pop_back();
  } else {
    hr = CoQZHTMLTagElement::CreateObject(&element);
  }
  if (FAILED(hr)) {
    CQZMethodContext ctx(CLSID_QZHTMLParser, u"AddTagElement");
    qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create Tag Element")
        .Param(u"CLSID", CLSID_QZHTMLTagElement)
        .Param(u"IID", IID_IQZHTMLTagElement)
        .Throw();
  }
  IQZHTMLTagElement* const itf = element.Get();
  std::vector<size_t>* places = nullptr;
  std::u16string_view filed;
  const QZMarkupTag* found = tables_->FindTag(name, &filed);
  if (!found) {  // an unknown tag: opened and closed like any other, with no elements
    CheckCall(element->SetTagName(name.c_str()), itf, u"AddTagElement", u"Set Tag Name");
    places = &open_by_name_[element->TagName()];
  } else {
    const QZMarkupTag& entry = *found;
    if (!entry.tag) {
      CQZMethodContext ctx(CLSID_QZHTMLParser, u"AddTagElement");
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, E_NOINTERFACE, u"QI Tag").Param(u"IID", IID_IQZHTMLTag).Throw();
    }
    // SetTag, with what the table already asked of the tag: its content interface and the name it reports.
    try {
      element->AttachTag(entry.tag, entry.content, filed);
    } catch (const std::bad_alloc&) {  // out of memory: the interface method reports it as it does
      CheckCall(element->SetTag(entry.tag), itf, u"AddTagElement", u"Set Tag");
    }
    if (name == u"SERIES") has_series_ = true;
    places = &open_by_tag_[entry.index];
  }
  places->push_back(open_tags_.size());
  open_places_.push_back(places);
  open_tags_.push_back(std::move(element));
  tag_open_ = true;
  buffer_.clear();
}

CoQZHTMLTagElement* CoQZHTMLParser::TagBeingBuilt() const {
  return tag_open_ && !open_tags_.empty() ? open_tags_.back().Get() : nullptr;
}

void CoQZHTMLParser::SetAttribute(CoQZHTMLTagElement* tag, const std::u16string& name, const std::u16string& value,
                                  LPCWSTR operation) {
  try {
    tag->PutAttribute(name, value);
  } catch (const std::bad_alloc&) {  // out of memory: the interface method reports it as it does
    IQZHTMLTagElement* const itf = tag;
    CheckCall(itf->SetAttribute(name.c_str(), value.c_str()), itf, operation, u"Set Attribute");
  }
}

void CoQZHTMLParser::AddAttribute() {
  if (buffer_.empty()) return;  // a value that follows goes to the previous attribute name
  attribute_name_ = buffer_;
  if (CoQZHTMLTagElement* tag = TagBeingBuilt()) SetAttribute(tag, attribute_name_, std::u16string(), u"AddAttribute");
  buffer_.clear();
}

void CoQZHTMLParser::AddAttributeValue() {
  if (buffer_.empty()) return;  // an empty value keeps the empty string the name was given
  if (CoQZHTMLTagElement* tag = TagBeingBuilt()) SetAttribute(tag, attribute_name_, buffer_, u"AddAttributeValue");
  buffer_.clear();
}

void CoQZHTMLParser::AppendElement(qz::ComPtr<IQZMarkupElement> element) {
  last_text_ = nullptr;
  if (element) element->QueryInterface(&last_text_);
  elements_.push_back(std::move(element));
}

void CoQZHTMLParser::CompleteTagElement() {
  CoQZHTMLTagElement* tag = TagBeingBuilt();
  if (!tag) return;
  for (LONG index = 0;; ++index) {
    qz::ComPtr<IQZMarkupElement> element;
    HRESULT hr = tag->EmitBeginElement(index, &element);
    CheckCall(hr, static_cast<IQZHTMLElement*>(tag), u"CompleteTagElement", u"Emit Begin");
    if (element) AppendElement(std::move(element));
    if (hr == S_OK) break;
  }
  tag_open_ = false;  // the element stays open until an end tag closes it
}

void CoQZHTMLParser::CloseTagElement() {
  if (buffer_.empty()) return;  // "</>" and "</ >"
  qz::markup::ToUpperAscii(buffer_);
  // The open tags of the name: a tag of the table's by its place there, any other by its name.
  const std::vector<size_t>* places = nullptr;
  if (const QZMarkupTag* known = tables_->FindTag(buffer_)) {
    places = &open_by_tag_[known->index];
  } else if (auto other = open_by_name_.find(buffer_); other != open_by_name_.end()) {
    places = &other->second;
  }
  const size_t match = !places || places->empty() ? open_tags_.size() : places->back();
  // The matching tag closes, and with it every tag opened inside it, innermost first. An end tag that matches
  // nothing is ignored.
  while (open_tags_.size() > match) {
    qz::ComPtr<CoQZHTMLTagElement> tag = std::move(open_tags_.back());
    open_tags_.pop_back();
    open_places_.back()->pop_back();  // the name's entry stays, empty, for the next tag of that name
    open_places_.pop_back();
    for (LONG index = 0;; ++index) {
      qz::ComPtr<IQZMarkupElement> element;
      HRESULT hr = tag->EmitEndElement(index, &element);
      if (FAILED(hr)) {  // the end of its end elements, not an error
        qz::DiscardErrorInfo();
        break;
      }
      if (element) AppendElement(std::move(element));
      if (hr == S_OK) break;
    }
    // An element nobody else kept serves a later tag (a few are kept: the depth of nesting, as a rule).
    if (tag->RefCount() == 1 && spare_tags_.size() < kSpareTags) {
      tag->Recycle();
      spare_tags_.push_back(std::move(tag));
    }
  }
  buffer_.clear();
}

void CoQZHTMLParser::GenerateEnumObject(REFIID riid, void** ppvObject) {
  CQZMethodContext ctx(CLSID_QZHTMLParser, u"GenerateEnumObject");
  qz::CheckPointer(ctx, ppvObject, u"ppvObject");
  *ppvObject = nullptr;
  qz::ComPtr<QZEnumHandedMarkupElements> enumerator;
  HRESULT hr = QZEnumHandedMarkupElements::CreateObject(&enumerator);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateEnumerator, hr, u"Create Enum Object").Throw();
  // The list moves into the enumerator, which the parser keeps until a later parse takes the list back.
  const ULONG count = static_cast<ULONG>(elements_.size());
  qz::ChainIfFailed(enumerator->Init(elements_.data(), count), ctx, u"Init Enum");
  elements_.clear();  // only emptied places: their references are the enumerator's now
  handed_ = static_cast<IQZEnumMarkupElements*>(enumerator.Get());
  handed_count_ = count;
  qz::markup::HandOut(ctx, enumerator->GetUnknown(), riid, ppvObject, u"QI");
}

void CoQZHTMLParser::TakeBackElements() {
  if (!handed_) return;
  CQZMethodContext ctx(CLSID_QZHTMLParser, u"TakeBackElements");
  // A clone reads the list without moving the cursor of the enumerator a caller may hold.
  qz::ComPtr<IQZEnumMarkupElements> reader;
  qz::ChainIfFailed(handed_->Clone(reader.ReleaseAndGetAddressOf()), handed_.Get(), ctx, u"Clone Enum");
  qz::ChainIfFailed(reader->Reset(), reader.Get(), ctx, u"Reset Enum");
  std::vector<IQZMarkupElement*> taken(handed_count_, nullptr);
  ULONG fetched = 0;
  HRESULT hr = handed_count_ == 0 ? S_OK : reader->Next(handed_count_, taken.data(), &fetched);
  elements_.reserve(fetched);
  for (ULONG i = 0; i < fetched; ++i) elements_.push_back(qz::ComPtr<IQZMarkupElement>::Adopt(taken[i]));
  qz::ChainIfFailed(hr, reader.Get(), ctx, u"Read Enum");
  handed_ = nullptr;
  handed_count_ = 0;
}
