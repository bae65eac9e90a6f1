// The command-line parser: a table of lines with the object, method and arguments they give (types, values,
// order) or the syntax error they raise; malformed, oversize and hostile lines among them.
#include "base/utf.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "commandtext.h"
#include "qzcommandparser.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace {

// "I4:7", "S:text", "[I4:1,S:x]" or "EMPTY".
std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_I4:
      return "I4:" + std::to_string(v.lVal);
    case VT_BSTR:
      return "S:" + qz::ToUtf8(qz::BstrView(v.bstrVal));
    case VT_ARRAY | VT_VARIANT: {
      LONG lower = -1, upper = -1;
      SafeArrayGetLBound(v.parray, 1, &lower);
      SafeArrayGetUBound(v.parray, 1, &upper);
      std::string text = lower == 0 ? "[" : "[lower " + std::to_string(lower) + ":";
      for (LONG i = lower; i <= upper; ++i) {
        qz::Variant element;
        SafeArrayGetElement(v.parray, &i, &element);
        text += (i > lower ? "," : "") + Describe(element);
      }
      return text + "]";
    }
    default:
      return "vt:" + std::to_string(v.vt);
  }
}

// "Object.Method ARGS" or the error text.
std::string Parse(std::u16string_view line) {
  std::u16string object = u"untouched", method = u"untouched";
  qz::Variant args;
  try {
    QZCommandParser().Parse(line, &object, &method, &args);
  } catch (const QZCommandParserException& e) {
    return qz::ToUtf8(e.GetMessage());
  }
  return qz::ToUtf8(object) + "|" + qz::ToUtf8(method) + "|" + Describe(args);
}

constexpr char kIllegal[] = "Syntax Error: Illegal character.";
constexpr char kMissingMethod[] = "Syntax Error: Missing method.";
constexpr char kMissingArgument[] = "Syntax Error: Missing argument after delimiter.";
constexpr char kInvalidNumber[] = "Syntax Error: Invalid number.";
constexpr char kUnterminated[] = "Syntax Error: Unterminated string.";
constexpr char kEscape[] = "Syntax Error: Illegal escape sequence.";

struct Case {
  std::u16string line;
  std::string expected;
};

TEST(CommandParser, LinesGiveNamesAndArgumentsOrTheirSyntaxError) {
  const Case cases[] = {
      // well-formed
      {u"", "||EMPTY"},
      {u" \t\n\r\v\f", "||EMPTY"},
      {u"Screenplay.Start", "Screenplay|Start|EMPTY"},
      {u"\nScreenplay.Start   ", "Screenplay|Start|EMPTY"},  // a CR LF text's piece begins with LF
      {u"_x1._", "_x1|_|EMPTY"},
      {u"Track.1", "Track|1|EMPTY"},
      {u"Track.Show 1", "Track|Show|I4:1"},
      {u"Track.Show 007", "Track|Show|I4:7"},
      {u"Track.Show 3, -1", "Track|Show|[I4:3,I4:-1]"},
      {u"Track.Show 1 ,\"x\"", "Track|Show|[I4:1,S:x]"},
      {u"Track.Show  1 , 2 ,3  ", "Track|Show|[I4:1,I4:2,I4:3]"},
      {u"Track.Show -2147483648", "Track|Show|I4:-2147483648"},
      {u"Track.Show 2147483647", "Track|Show|I4:2147483647"},
      {u"Stage.SetDefVidFmt \"\"", "Stage|SetDefVidFmt|S:"},
      {u"Stage.SetDefVidFmt \"a\\\"b\"", "Stage|SetDefVidFmt|S:a\"b"},
      {u"Stage.SetDefVidFmt \"a\\\\b\\n\"", "Stage|SetDefVidFmt|S:a\\bn"},
      {u"Stage.SetDefVidFmt \"NTSC\", 3", "Stage|SetDefVidFmt|[S:NTSC,I4:3]"},
      // malformed
      {u"Screenplay", kMissingMethod},
      {u"Screenplay.", kMissingMethod},
      {u".Start", kIllegal},
      {u"Screenplay .Start", kIllegal},
      {u"Screenplay. Start", kIllegal},
      {u"1abc.Start", kIllegal},
      {u"Track.Show,1", kIllegal},
      {u"Track.Show 1,", kMissingArgument},
      {u"Track.Show 1, ", kMissingArgument},
      {u"Track.Show 1 2", kIllegal},
      {u"Track.Show -", kIllegal},
      {u"Track.Show -x", kIllegal},
      {u"Track.Show +5", kIllegal},
      {u"Track.Show 12a", kInvalidNumber},
      {u"Track.Show 1.5", kInvalidNumber},
      {u"Track.Show 0x10", kInvalidNumber},
      {u"Stage.SetDefVidFmt \"open", kUnterminated},
      {u"Stage.SetDefVidFmt \"open\\", kEscape},
      {u"Stage.SetDefVidFmt \"x\"y", kIllegal},
      {u"Stage.SetDefVidFmt \"x\" \"y\"", kIllegal},
      // numbers out of range fail, never wrap
      {u"Track.Show 2147483648", kInvalidNumber},
      {u"Track.Show -2147483649", kInvalidNumber},
      {u"Track.Show 4294967297", kInvalidNumber},
      {u"Track.Show 4294967296", kInvalidNumber},
      {u"Track.Show " + std::u16string(10000, u'9'), kInvalidNumber},
      {u"Track.Show 1, " + std::u16string(10000, u'1'), kInvalidNumber},
      // hostile text: only the grammar decides
      {u"Take.Insert \\\"", kIllegal},
      {u"Take.Insert \\\\", kIllegal},
      {u"Take.Insert 1; drop", kInvalidNumber},
      {u"Take.Insert;", kIllegal},
      {u"Take.Insert --", kIllegal},
      {u"Take.Insert ' or 1=1", kIllegal},
      {u"Take.Insert \"' or 1=1 --\"", "Take|Insert|S:' or 1=1 --"},
      {u"Take.Insert \"exec x; delete from screenplay\"", "Take|Insert|S:exec x; delete from screenplay"},
      {std::u16string(u"Screenplay.Stop\0Take.Delete", 27), kIllegal},    // a null inside the line
      {std::u16string(u"Take.Insert \"a\0b\"", 17), kIllegal},            // also inside a string
      {std::u16string(u"\0", 1), kIllegal},
      {u"Sc\u00e9ne.Start", "Sc\xc3\xa9ne|Start|EMPTY"},                  // a letter, whatever the locale
      {u"\u00e9.\u00e9", "\xc3\xa9|\xc3\xa9|EMPTY"},
      {u"Track.Show \uff11", kIllegal},                                   // full-width digits are no digits
      {u"Track.Show 1\uff12", kInvalidNumber},
      {u"Track.\uff11", kIllegal},
      {u"Sc\xd83d\xde00.Start", kIllegal},                                // surrogates are no letters
      {u"\xdc00.Start", kIllegal},
      {u"Take.Insert \"\xd83d\xde00\"", "Take|Insert|S:\xf0\x9f\x98\x80"},  // but may stand in a string
      {u"Screenplay.Start\u00a0", "Screenplay|Start|EMPTY"},              // Unicode white space
      {u"Track.Show\u30001", "Track|Show|I4:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Parse(c.line)) << qz::ToUtf8(c.line.substr(0, 80));
  }
}

TEST(CommandParser, LettersAndWhiteSpaceAreUnicodesOwnForEveryCharacter) {
  // Each character of the Basic Multilingual Plane (but the terminator) in the places where the parser asks
  // for a letter or for white space; ICU's properties say what it must be.
  for (UChar32 c = 1; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // a lone surrogate is neither
    const std::u16string ch(1, static_cast<char16_t>(c));
    const bool letter = u_isalpha(c);
    const bool space = u_isUWhiteSpace(c);
    SCOPED_TRACE(c);
    ASSERT_EQ(letter || c == u'_' ? qz::ToUtf8(ch) + "x|y|EMPTY"
              : space             ? std::string("x|y|EMPTY")
                                  : std::string(kIllegal),
              Parse(ch + u"x.y"));
    const bool name = letter || (c >= u'0' && c <= u'9') || c == u'_';
    ASSERT_EQ(space  ? std::string("x|y|I4:1")
              : name ? "x|y" + qz::ToUtf8(ch) + "1|EMPTY"
                     : std::string(kIllegal),
              Parse(u"x.y" + ch + u"1"));
  }
}

TEST(CommandParser, AMebibyteStringIsKeptWhole) {
  std::u16string value(1024 * 1024, u'x');
  value[0] = u'"';  // escaped below
  value[value.size() - 1] = u'|';
  std::u16string line = u"Take.Insert \"\\" + value + u"\"";
  std::u16string object, method;
  qz::Variant args;
  QZCommandParser().Parse(line, &object, &method, &args);
  ASSERT_EQ(VT_BSTR, args.vt);
  EXPECT_EQ(value, qz::BstrView(args.bstrVal));
}

TEST(CommandParser, AParserParsesEveryLineFromScratch) {
  QZCommandParser parser;
  std::u16string object, method;
  qz::Variant args;
  EXPECT_THROW(parser.Parse(u"Track.Show 1, 2,", &object, &method, &args), QZCommandParserException);
  parser.Parse(u"Screenplay.Stop", &object, &method, &args);
  EXPECT_EQ(u"Screenplay", object);
  EXPECT_EQ(u"Stop", method);
  EXPECT_EQ(VT_EMPTY, args.vt);
  parser.Parse(u"Track.Hide 4, 5", &object, &method, &args);
  EXPECT_EQ("[I4:4,I4:5]", Describe(args));
  parser.Parse(u"  ", &object, &method, &args);
  EXPECT_EQ(u"", object);
  EXPECT_EQ(VT_EMPTY, args.vt);
}

// The scans that split a text into lines and pass over leading blanks read four units a step: at every place
// in texts on either side of those steps, from every start, they find what a unit-by-unit reading finds, also
// beside units that share a byte with the one looked for.
TEST(CommandText, TheScansFindWhatAUnitByUnitReadingFinds) {
  const char16_t ends[] = {u'|', u'\r'};
  const char16_t near[] = {u'x', u'\u017C', u'\u7C00', u'\u0D0D', u'}', u'\n', u' '};
  for (size_t size = 0; size <= 13; ++size) {
    for (size_t from = 0; from <= std::min<size_t>(size, 4); ++from) {
      for (size_t at = 0; at <= size; ++at) {
        for (char16_t filler : near) {
          std::u16string text(size, filler);
          for (char16_t end : ends) {
            if (at < size) text[at] = end;
            size_t want = from;
            while (want < size && text[want] != u'|' && text[want] != u'\r') ++want;
            EXPECT_EQ(want, qz::automation::LineEnd(text, from)) << size << " " << from << " " << at;
          }
          std::u16string blanks(size, u' ');
          if (at < size) blanks[at] = filler == u' ' ? u'\t' : filler;
          size_t want = from;
          while (want < size && blanks[want] == u' ') ++want;
          EXPECT_EQ(want, qz::automation::BlanksEnd(blanks, from)) << size << " " << from << " " << at;
        }
      }
    }
  }
  // Leading blanks of any count before a command, and other white space after them, still parse.
  for (size_t blanks = 0; blanks <= 9; ++blanks) {
    for (const std::u16string& space : {std::u16string(), std::u16string(u"\t"), std::u16string(u"\u3000")}) {
      std::u16string object, method;
      qz::Variant args;
      QZCommandParser().Parse(std::u16string(blanks, u' ') + space + u"Track.Show 1", &object, &method, &args);
      EXPECT_EQ(u"Track", object) << blanks;
      EXPECT_EQ("I4:1", Describe(args)) << blanks;
    }
  }
}

}  // namespace
