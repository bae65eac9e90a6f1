// The text and line-break elements: how AppendText joins the runs of text the parser gathers (letters and
// digits of every script, punctuation, blanks), the force-break keywords, and the text element's fail mode.
#include "coqzmetext.h"
#include "markuptest.h"

#include "base/utf.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace {

using markuptest::Create;
using markuptest::ExpectCheckingPointer;
using markuptest::Take;

std::optional<std::u16string> TextOf(IQZMEText* text) {
  BSTR held = nullptr;
  EXPECT_EQ(S_OK, text->GetText(&held));
  return Take(held);
}

TEST(TextElement, AppendTextJoinsRunsAsTheReaderShouldSeeThem) {
  struct Case {
    const char16_t* held;
    const char16_t* piece;
    const char16_t* joined;
  } cases[] = {
      {u"Late", u"Show", u"Late Show"},                  // two words
      {u"Channel", u"7", u"Channel 7"},                  // a word and a digit
      {u"7", u"PM", u"7 PM"},                            // a digit and a word
      {u"News", u", weather", u"News, weather"},         // punctuation starts the piece
      {u"Ends.", u"Next", u"Ends.Next"},                 // punctuation ends the text
      {u"Tom", u"& Jerry", u"Tom& Jerry"},               // an ampersand starts the piece
      {u"Ends ", u"Next", u"Ends Next"},                 // a blank is already there
      {u"Word", u" next", u"Word next"},
      {u"Ends\u00A0", u"Next", u"Ends\u00A0Next"},       // a no-break space ends the text
      {u"Word", u"\u00A0next", u"Word\u00A0next"},       // or starts the piece
      {u"caf\u00E9", u"noir", u"caf\u00E9 noir"},        // letters beyond ASCII
      {u"Film", u"\u00E0 la carte", u"Film \u00E0 la carte"},
      {u"\u0391\u03B8\u03AE\u03BD\u03B1", u"\u03C3\u03AE\u03BC\u03B5\u03C1\u03B1",
       u"\u0391\u03B8\u03AE\u03BD\u03B1 \u03C3\u03AE\u03BC\u03B5\u03C1\u03B1"},  // Greek
      {u"\u041A\u0430\u043D\u0430\u043B", u"24", u"\u041A\u0430\u043D\u0430\u043B 24"},  // Cyrillic and digits
      {u"Channel", u"\u0663", u"Channel \u0663"},        // an Arabic-Indic digit is a digit
      {u"\u6771\u4EAC", u"\u5927\u962A", u"\u6771\u4EAC \u5927\u962A"},  // ideographs are letters
      {u"x", u"\U0001D400", u"x \U0001D400"},            // a letter outside the basic plane starts the piece
      {u"\U0001D400", u"b", u"\U0001D400 b"},            // or ends the text
      {u"e", u"\u0301t\u00E9", u"e\u0301t\u00E9"},       // a combining mark is not a letter
      {u"Word", u"\u00ABquoted\u00BB", u"Word\u00ABquoted\u00BB"},
      {u"\u00ABquoted\u00BB", u"word", u"\u00ABquoted\u00BBword"},
      {u"5", u"\u20AC", u"5\u20AC"},                     // a currency sign is not a letter
      {u"", u" lead", u" lead"},                         // the first run is taken as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.joined));
    qz::ComPtr<IQZMEText> text = Create<IQZMEText>(CLSID_QZMEText);
    ASSERT_TRUE(text);
    if (*c.held) {
      ASSERT_EQ(S_OK, text->AppendText(const_cast<LPWSTR>(c.held)));
    }
    ASSERT_EQ(S_OK, text->AppendText(const_cast<LPWSTR>(c.piece)));
    EXPECT_EQ(c.joined, TextOf(text));
  }
}

TEST(TextElement, TextOnlyGrowsAndLeavesTheResolvedTextAlone) {
  qz::ComPtr<IQZMEText> text = Create<IQZMEText>(CLSID_QZMEText);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::nullopt, TextOf(text));  // a new element has no text
  for (const char16_t* piece : {u"Friday", u"", u"Night", u"Live"}) EXPECT_EQ(S_OK, text->AppendText(const_cast<LPWSTR>(piece)));
  EXPECT_EQ(u"Friday Night Live", TextOf(text));
  BSTR resolved = nullptr;
  EXPECT_EQ(S_OK, text->GetResolvedText(&resolved));
  EXPECT_EQ(nullptr, resolved);

  // GetText's result place is in and out: the string it holds is freed.
  BSTR held = SysAllocString(u"earlier result");
  EXPECT_EQ(S_OK, text->GetText(&held));
  EXPECT_EQ(u"Friday Night Live", Take(held));
}

TEST(TextElement, NullArgumentsAreReported) {
  qz::ComPtr<IQZMEText> text = Create<IQZMEText>(CLSID_QZMEText);
  ASSERT_TRUE(text);
  text->AppendText(const_cast<LPWSTR>(u"kept"));

  EXPECT_EQ(E_INVALIDARG, text->AppendText(nullptr));
  markuptest::Item item = markuptest::TakeItem();
  EXPECT_EQ(static_cast<LONG>(qz::kMsgCheckingParameter), item.code);
  EXPECT_EQ(u"pwszText", item.param);
  EXPECT_EQ(IID_IQZMEText, item.iid);
  EXPECT_EQ(u"AppendText", item.method);

  ExpectCheckingPointer(text->GetText(nullptr), u"pbstrText");
  EXPECT_EQ(u"kept", TextOf(text));
}

// A sequence of SetForceBreak texts (null stands for a null BSTR) and the flag it leaves.
TEST(LineBreakElement, ForceBreakKeywords) {
  struct Case {
    std::initializer_list<const char16_t*> texts;
    LONG flag;
  } cases[] = {
      {{}, 1},                      // a new element is a hard break
      {{u"No"}, 0},
      {{u"FALSE"}, 0},
      {{u"0"}, 0},
      {{u""}, 0},
      {{nullptr}, 0},
      {{u"yes"}, 1},                // nothing else changes the flag
      {{u"true"}, 1},
      {{u"nope"}, 1},
      {{u"00"}, 1},
      {{u" no"}, 1},                // the whole text is compared
      {{u"no", u"true"}, 0},        // once soft, always soft
      {{u"no", u"1"}, 0},
  };
  for (const Case& c : cases) {
    qz::ComPtr<IQZMELineBreak> lb = Create<IQZMELineBreak>(CLSID_QZMELineBreak);
    ASSERT_TRUE(lb);
    std::string trace;
    for (const char16_t* t : c.texts) {
      trace += t ? "\"" + qz::ToUtf8(t) + "\" " : "null ";
      qz::Bstr arg(t);
      EXPECT_EQ(S_OK, lb->SetForceBreak(arg));
    }
    SCOPED_TRACE(trace);
    LONG flag = -1;
    EXPECT_EQ(S_OK, lb->GetForceBreak(&flag));
    EXPECT_EQ(c.flag, flag);
  }
  qz::ComPtr<IQZMELineBreak> lb = Create<IQZMELineBreak>(CLSID_QZMELineBreak);
  ExpectCheckingPointer(lb->GetForceBreak(nullptr), u"pfForceBreak");
}

// The fail mode is reached through the implementation class only, as the parser does.
TEST(TextElement, FailModeKeywords) {
  struct Case {
    std::initializer_list<const char16_t*> texts;
    tagQZFailMode mode;
  } cases[] = {
      {{}, FM_Ignore_e},
      {{u"throw"}, FM_Throw_e},
      {{u"Log"}, FM_Log_e},
      {{u"alt"}, FM_Alt_e},
      {{u"THROW", u"IGNORE"}, FM_Ignore_e},
      {{u"throw", u"whatever"}, FM_Ignore_e},  // any other word sets Ignore
      {{u"throw", u" log"}, FM_Ignore_e},
      {{u"throw", u""}, FM_Throw_e},           // no text leaves the mode
      {{u"alt", nullptr}, FM_Alt_e},
  };
  for (const Case& c : cases) {
    qz::ComPtr<CoQZMEText> text;
    ASSERT_EQ(S_OK, CoQZMEText::CreateObject(&text));
    for (const char16_t* t : c.texts) EXPECT_EQ(S_OK, text->SetFailMode(qz::Bstr(t)));
    tagQZFailMode mode = static_cast<tagQZFailMode>(-1);
    EXPECT_EQ(S_OK, text->GetFailMode(&mode));
    EXPECT_EQ(c.mode, mode);
  }
  qz::ComPtr<CoQZMEText> text;
  ASSERT_EQ(S_OK, CoQZMEText::CreateObject(&text));
  EXPECT_EQ(E_POINTER, text->GetFailMode(nullptr));
  markuptest::Item item = markuptest::TakeItem();
  EXPECT_EQ(u"peFailMode", item.param);
  EXPECT_EQ(CLSID_QZMEText, item.clsid);
  EXPECT_EQ(IID_NULL, item.iid);  // no interface: a class-level operation
  EXPECT_EQ(u"GetFailMode", item.method);
}

}  // namespace
