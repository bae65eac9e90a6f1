// The field element: its text values, the fail-mode and required keyword rules, and Clone, which copies a
// field into any IQZMEField through the target's own setters and chains the error of a setter that fails.
#include "markuptest.h"

#include "base/utf.h"
#include "com/wstring.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

using markuptest::Create;
using markuptest::ExpectCheckingPointer;
using markuptest::Take;

using TextSetter = HRESULT (IQZMEField::*)(BSTR);
using TextGetter = HRESULT (IQZMEField::*)(BSTR*);

// Pairs a setter with its getter as pointers to interface members, so one loop can put the same
// steps through each text value. The name goes into the failure output, which would otherwise not
// tell which value broke.
struct TextValue {
  const char* name;
  TextSetter set;
  TextGetter get;
};

// Fail mode and required are left out because their getters return an enum and a LONG and so do
// not fit TextGetter; they have tests of their own below. A text value without a row here is
// skipped by the loops over this table.
const TextValue kTextValues[] = {
    {"column name", &IQZMEField::SetColumnName, &IQZMEField::GetColumnName},
    {"default value", &IQZMEField::SetDefaultValue, &IQZMEField::GetDefaultValue},
    {"data type", &IQZMEField::SetDataType, &IQZMEField::GetDataType},
    {"data format", &IQZMEField::SetDataFormat, &IQZMEField::GetDataFormat},
    {"skip value", &IQZMEField::SetSkipValue, &IQZMEField::GetSkipValue},
};

// Reads one text value through a member pointer. A null BSTR comes back as nullopt, so a
// comparison with nullopt means that the getter succeeded and returned no string.
std::optional<std::u16string> Get(IQZMEField* field, TextGetter get) {
  BSTR text = nullptr;
  EXPECT_EQ(S_OK, (field->*get)(&text));
  return Take(text);
}

// The mode starts at -1 as a marker: a getter that returned S_OK without writing its result would
// leave it there and the comparison in the test would fail. RequiredOf and RowOf start the same
// way.
tagQZFailMode FailModeOf(IQZMEField* field) {
  auto mode = static_cast<tagQZFailMode>(-1);
  EXPECT_EQ(S_OK, field->GetFailMode(&mode));
  return mode;
}

LONG RequiredOf(IQZMEField* field) {
  LONG required = -1;
  EXPECT_EQ(S_OK, field->GetRequired(&required));
  return required;
}

LONG RowOf(IQZMEField* field) {
  LONG row = -1;
  EXPECT_EQ(S_OK, field->GetRowNumber(&row));
  return row;
}

// These starting values matter to Clone as well: a new field used as the source must bring a
// filled target back to them, as CloneOverwritesWhatTheTargetHeld expects.
TEST(FieldElement, NewFieldHoldsNothing) {
  qz::ComPtr<IQZMEField> field = Create<IQZMEField>(CLSID_QZMEField);
  ASSERT_TRUE(field);
  for (const TextValue& v : kTextValues) EXPECT_EQ(std::nullopt, Get(field, v.get)) << v.name;
  EXPECT_EQ(0, RowOf(field));
  EXPECT_EQ(FM_Ignore_e, FailModeOf(field));
  EXPECT_EQ(0, RequiredOf(field));
}

// Runs on one field per text value, so each set also shows that the setter replaces what was
// there. Null and the empty string both clear the value, and a cleared value reads back as a null
// BSTR, not as an empty one.
TEST(FieldElement, TextValuesKeepTheTextToItsFirstNul) {
  for (const TextValue& v : kTextValues) {
    SCOPED_TRACE(v.name);
    qz::ComPtr<IQZMEField> field = Create<IQZMEField>(CLSID_QZMEField);
    ASSERT_TRUE(field);
    EXPECT_EQ(S_OK, (field->*v.set)(qz::Bstr(u"  Show Title ")));  // kept as it is: not trimmed or folded
    EXPECT_EQ(u"  Show Title ", Get(field, v.get));
    // The explicit length of 5 puts the nul inside the string: a, b, nul, c, d. The field keeps
    // the two characters before it, so "ab" comes back.
    EXPECT_EQ(S_OK, (field->*v.set)(qz::Bstr(u"ab\0cd", 5)));
    EXPECT_EQ(u"ab", Get(field, v.get));
    EXPECT_EQ(S_OK, (field->*v.set)(nullptr));
    EXPECT_EQ(std::nullopt, Get(field, v.get));
    // Gives the empty string something to clear. Without this step the value would still be null
    // from the set before it, and the check would pass even if the empty string did nothing.
    EXPECT_EQ(S_OK, (field->*v.set)(qz::Bstr(u"x")));
    EXPECT_EQ(S_OK, (field->*v.set)(qz::Bstr(u"")));
    EXPECT_EQ(std::nullopt, Get(field, v.get));
  }
  qz::ComPtr<IQZMEField> field = Create<IQZMEField>(CLSID_QZMEField);
  // The row number is stored as given, with no range check: negative rows and both int limits come
  // back unchanged.
  for (LONG row : {-1, 0, 3, INT_MAX, INT_MIN}) {
    EXPECT_EQ(S_OK, field->SetRowNumber(row));
    EXPECT_EQ(row, RowOf(field));
  }
}

// Keywords match in either case but only as a whole. Each row plays its texts in order on a fresh
// field and checks the mode left at the end. Ignore is also the starting mode, so the rows showing
// that a word sets it begin with THROW; otherwise a setter that did nothing would pass.
TEST(FieldElement, FailModeKeywords) {
  // The arrays behind these lists live as long as the cases array, because the lists are
  // initialized inside its own braces. A Case copied out of this scope would be left with a list
  // that points to nothing.
  struct Case {
    std::initializer_list<const char16_t*> texts;
    tagQZFailMode mode;
  } cases[] = {
      {{u"throw"}, FM_Throw_e},
      {{u"Log"}, FM_Log_e},
      {{u"ALT"}, FM_Alt_e},
      {{u"THROW", u"iGnOrE"}, FM_Ignore_e},
      {{u"THROW", u"retry"}, FM_Ignore_e},  // a word outside the table sets Ignore
      {{u"THROW", u""}, FM_Throw_e},        // no text leaves the mode
      {{u"THROW", nullptr}, FM_Throw_e},
      {{u" THROW"}, FM_Ignore_e},           // the whole text is compared
      {{u"THROWN"}, FM_Ignore_e},
  };
  for (const Case& c : cases) {
    qz::ComPtr<IQZMEField> field = Create<IQZMEField>(CLSID_QZMEField);
    ASSERT_TRUE(field);
    // An unknown word is answered with S_OK like a known one, so the caller of the setter cannot
    // tell from the result that the mode fell back to Ignore.
    for (const char16_t* t : c.texts) EXPECT_EQ(S_OK, field->SetFailMode(qz::Bstr(t)));
    EXPECT_EQ(c.mode, FailModeOf(field)) << qz::ToUtf8(*c.texts.begin() ? *c.texts.begin() : u"null");
  }
}

// The rules run opposite to those of the fail mode. An unknown word leaves the flag but resets the
// mode, and a missing text clears the flag but leaves the mode. So "yes" then "false" stays at 1,
// since "false" is just another unknown word, while "yes" then "" ends at 0.
TEST(FieldElement, RequiredKeywords) {
  struct Case {
    std::initializer_list<const char16_t*> texts;
    LONG required;
  } cases[] = {
      {{u"TRUE"}, 1},
      {{u"Yes"}, 1},
      {{u"1"}, 1},
      {{u"maybe"}, 0},        // other words leave the flag
      {{u"yes", u"maybe"}, 1},
      {{u"yes", u"2"}, 1},
      {{u"yes", u"false"}, 1},
      {{u"yes", u""}, 0},     // no text clears it
      {{u"yes", nullptr}, 0},
      {{u" yes"}, 0},
  };
  for (const Case& c : cases) {
    qz::ComPtr<IQZMEField> field = Create<IQZMEField>(CLSID_QZMEField);
    ASSERT_TRUE(field);
    std::string trace;
    for (const char16_t* t : c.texts) {
      // Collects the texts in the order they are set, so a failing row prints its whole sequence,
      // such as "yes" "maybe", and not just the last word.
      trace += t ? "\"" + qz::ToUtf8(t) + "\" " : "null ";
      EXPECT_EQ(S_OK, field->SetRequired(qz::Bstr(t)));
    }
    EXPECT_EQ(c.required, RequiredOf(field)) << trace;
  }
}

TEST(FieldElement, NullArgumentsNameTheirParameters) {
  qz::ComPtr<IQZMEField> field = Create<IQZMEField>(CLSID_QZMEField);
  ASSERT_TRUE(field);
  // The getter has already run when the lambda is entered, and the lambda reads the error item it
  // left. Another failing call placed between the two could replace that item.
  auto check = [](HRESULT hr, const char16_t* method, const char16_t* param) {
    SCOPED_TRACE(qz::ToUtf8(method));
    markuptest::Item item = ExpectCheckingPointer(hr, param);
    EXPECT_EQ(CLSID_QZMEField, item.clsid);
    // The field's own operations report the field interface. The operations inherited from the
    // base element report IID_IQZMarkupElement instead, as the markup element tests check.
    EXPECT_EQ(IID_IQZMEField, item.iid);
    EXPECT_EQ(method, item.method);
  };
  check(field->GetColumnName(nullptr), u"GetColumnName", u"pbstrName");
  check(field->GetRowNumber(nullptr), u"GetRowNumber", u"pnRowNumber");
  check(field->GetDefaultValue(nullptr), u"GetDefaultValue", u"pbstrDefault");
  check(field->GetDataType(nullptr), u"GetDataType", u"pbstrDataType");
  check(field->GetDataFormat(nullptr), u"GetDataFormat", u"pbstrDataFormat");
  check(field->GetFailMode(nullptr), u"GetFailMode", u"peFailMode");
  check(field->GetSkipValue(nullptr), u"GetSkipValue", u"pbstrSkipValue");
  check(field->GetRequired(nullptr), u"GetRequired", u"pfRequired");

  // Clone takes its target as an input, so a null one is E_INVALIDARG with the parameter message.
  // The getters above are handed a place for a result, and a null one there is a pointer error.
  EXPECT_EQ(E_INVALIDARG, field->Clone(nullptr));
  markuptest::Item item = markuptest::TakeItem();
  EXPECT_EQ(static_cast<LONG>(qz::kMsgCheckingParameter), item.code);
  EXPECT_EQ(u"pIQZClonedField", item.param);
  EXPECT_EQ(IID_IQZMEField, item.iid);
  EXPECT_EQ(u"Clone", item.method);
}

// ---- Clone ------------------------------------------------------------------------------------------------------

// A field set up as the parser would from a field tag.
qz::ComPtr<IQZMEField> SampleField(const char16_t* fail_mode) {
  qz::ComPtr<IQZMEField> field = Create<IQZMEField>(CLSID_QZMEField);
  // The values differ from those of a new field (row 3 and not 0, required 1 and not 0), so a
  // setting that Clone passes over shows up in the copy. The fail mode is the caller's choice and
  // may equal the default.
  field->SetColumnName(qz::Bstr(u"Title"));
  field->SetRowNumber(3);
  field->SetDefaultValue(qz::Bstr(u"TBA"));
  field->SetDataType(qz::Bstr(u"string"));
  field->SetDataFormat(qz::Bstr(u"%s!"));
  field->SetFailMode(qz::Bstr(fail_mode));
  field->SetSkipValue(qz::Bstr(u"n/a"));
  field->SetRequired(qz::Bstr(u"yes"));
  return field;
}

TEST(FieldElement, CloneCopiesEverySettingButTheRequiredFlag) {
  for (const char16_t* mode : {u"THROW", u"IGNORE", u"LOG", u"ALT"}) {
    SCOPED_TRACE(qz::ToUtf8(mode));
    qz::ComPtr<IQZMEField> source = SampleField(mode);
    qz::ComPtr<IQZMEField> copy = Create<IQZMEField>(CLSID_QZMEField);
    // The object called is the source and the argument is the one written to; the copy has to
    // exist beforehand.
    ASSERT_EQ(S_OK, source->Clone(copy));
    EXPECT_EQ(u"Title", Get(copy, &IQZMEField::GetColumnName));
    EXPECT_EQ(3, RowOf(copy));
    EXPECT_EQ(u"TBA", Get(copy, &IQZMEField::GetDefaultValue));
    EXPECT_EQ(u"string", Get(copy, &IQZMEField::GetDataType));
    EXPECT_EQ(u"%s!", Get(copy, &IQZMEField::GetDataFormat));
    EXPECT_EQ(FailModeOf(source), FailModeOf(copy));  // every mode arrives through its keyword
    EXPECT_EQ(u"n/a", Get(copy, &IQZMEField::GetSkipValue));
    // The source was set to "yes", yet the copy still has the 0 it was created with.
    EXPECT_EQ(0, RequiredOf(copy));
    tagQZMarkupElementType type = QZMET_Unknown_e;
    copy->GetType(&type);
    EXPECT_EQ(QZMET_Field_e, type);
  }
}

// Clone replaces and does not merge: an empty value in the source clears the one in the target.
// The source is a new field and the target a full one, so anything left over from the target is
// visible.
TEST(FieldElement, CloneOverwritesWhatTheTargetHeld) {
  qz::ComPtr<IQZMEField> source = Create<IQZMEField>(CLSID_QZMEField);
  qz::ComPtr<IQZMEField> target = SampleField(u"ALT");
  ASSERT_TRUE(source && target);
  // Neither the type nor the resolved text set here matches what the source has, so finding them
  // again after Clone proves that it left them alone.
  target->SetType(QZMET_EndSeries_e);
  target->AppendResolvedText(const_cast<LPWSTR>(u"resolved"));
  ASSERT_EQ(S_OK, source->Clone(target));
  for (const TextValue& v : kTextValues) EXPECT_EQ(std::nullopt, Get(target, v.get)) << v.name;
  EXPECT_EQ(0, RowOf(target));
  // The target was at Alt, and an empty text would have left it there. Clone therefore has to send
  // a real word for Ignore too, although that is the default.
  EXPECT_EQ(FM_Ignore_e, FailModeOf(target));
  EXPECT_EQ(1, RequiredOf(target));  // the target keeps its own flag, types and resolved text
  tagQZMarkupElementType type = QZMET_Unknown_e;
  target->GetType(&type);
  EXPECT_EQ(QZMET_EndSeries_e, type);
  BSTR resolved = nullptr;
  target->GetResolvedText(&resolved);
  EXPECT_EQ(u"resolved", Take(resolved));

  // A field cloned into itself stays as it was.
  qz::ComPtr<IQZMEField> self = SampleField(u"LOG");
  // Source and target are the same object here, so each setter is given a value that it is about
  // to replace. A Clone or setter that dropped the old text before taking the new one would lose
  // it.
  ASSERT_EQ(S_OK, self->Clone(self));
  EXPECT_EQ(u"Title", Get(self, &IQZMEField::GetColumnName));
  EXPECT_EQ(u"n/a", Get(self, &IQZMEField::GetSkipValue));
  EXPECT_EQ(FM_Log_e, FailModeOf(self));
}

// A target that records the setter calls Clone makes and fails at one of them: with an error item of its own,
// or with a bare failure code.
class RecordingField : public qz::ComClass<RecordingField, IQZMEField, ISupportErrorInfo> {
 public:
  // kNone accepts every recorded call, kItem fails and leaves an error item behind, and kBare
  // returns the failure code alone.
  enum class Failure { kNone, kItem, kBare };
  // fail_at is the zero-based index of the setter call that fails: 0 is the first call Clone
  // makes. With -1 no call matches.
  RecordingField(int fail_at, Failure failure) : fail_at_(fail_at), failure_(failure) {}

  struct Call {
    std::u16string setter;
    std::optional<std::u16string> text;  // nullopt for a null BSTR
  };
  // Holds the calls in the order they arrive, including the one that fails, so its size tells how
  // far Clone got.
  std::vector<Call> calls;

  HRESULT SetColumnName(BSTR v) override { return Record(u"SetColumnName", v); }
  // The number is recorded as text so that every call has the same form. Detach gives up ownership
  // of the new string, and the true argument makes Record free it.
  HRESULT SetRowNumber(LONG n) override { return Record(u"SetRowNumber", qz::Bstr(qz::IToW(n)).Detach(), true); }
  HRESULT SetDefaultValue(BSTR v) override { return Record(u"SetDefaultValue", v); }
  HRESULT SetDataType(BSTR v) override { return Record(u"SetDataType", v); }
  HRESULT SetDataFormat(BSTR v) override { return Record(u"SetDataFormat", v); }
  HRESULT SetFailMode(BSTR v) override { return Record(u"SetFailMode", v); }
  HRESULT SetSkipValue(BSTR v) override { return Record(u"SetSkipValue", v); }
  // Clone is not expected to call this. It is recorded all the same, so that such a call would
  // turn up as an extra entry.
  HRESULT SetRequired(BSTR v) override { return Record(u"SetRequired", v); }

  // The remaining methods refuse to work, so a Clone that depended on reading its target or on
  // setting its type would get E_NOTIMPL.
  HRESULT GetColumnName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetRowNumber(LONG*) override { return E_NOTIMPL; }
  HRESULT GetDefaultValue(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDataType(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDataFormat(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFailMode(tagQZFailMode*) override { return E_NOTIMPL; }
  HRESULT GetSkipValue(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetRequired(LONG*) override { return E_NOTIMPL; }
  HRESULT Clone(IQZMEField*) override { return E_NOTIMPL; }
  HRESULT SetType(tagQZMarkupElementType) override { return E_NOTIMPL; }
  HRESULT GetType(tagQZMarkupElementType*) override { return E_NOTIMPL; }
  HRESULT SetResolvedType(tagQZMarkupElementType) override { return E_NOTIMPL; }
  HRESULT GetResolvedType(tagQZMarkupElementType*) override { return E_NOTIMPL; }
  HRESULT GetResolvedText(BSTR*) override { return E_NOTIMPL; }
  HRESULT AppendResolvedText(LPWSTR) override { return E_NOTIMPL; }
  // By COM convention a caller asks this before it trusts a pending error item. S_OK for the field
  // interface lets Clone take the item raised in Record as the target's own.
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID_IQZMEField ? S_OK : S_FALSE; }

  static constexpr HRESULT kRefused = E_ACCESSDENIED;
  static constexpr DWORD kRefusedCode = 0xC0002F01;

 private:
  // Copies the text before freeing an owned string, because the view refers to the characters of
  // that string. The strings of the other setters belong to the caller and are left alone.
  HRESULT Record(const char16_t* setter, BSTR value, bool owned = false) {
    Call call{setter, value ? std::optional<std::u16string>(qz::BstrView(value)) : std::nullopt};
    if (owned) qz::ClearBstr(&value);
    calls.push_back(call);
    // The call has just been added, so size minus one is its index: with fail_at 2 the third call,
    // SetDefaultValue, fails.
    if (static_cast<int>(calls.size()) - 1 != fail_at_ || failure_ == Failure::kNone) return S_OK;
    if (failure_ == Failure::kBare) return kRefused;
    CQZMethodContext ctx(CLSID_NULL, IID_IQZMEField, setter);
    return qz::MethodFrame(ctx, [&] { qz::ErrorItem(ctx, kRefusedCode, kRefused, u"Refused").Throw(); });
  }

  int fail_at_;
  Failure failure_;
};

TEST(FieldElement, CloneGoesThroughTheTargetsSettersInOrder) {
  qz::ComPtr<IQZMEField> source = Create<IQZMEField>(CLSID_QZMEField);
  ASSERT_TRUE(source);
  source->SetColumnName(qz::Bstr(u"Title"));
  source->SetRowNumber(-2);
  // Set in lower case but expected as "LOG" below: Clone sends the keyword of the mode and not the
  // text the source was given.
  source->SetFailMode(qz::Bstr(u"log"));
  qz::ComPtr<RecordingField> target;
  ASSERT_EQ(S_OK, RecordingField::CreateObject(&target, -1, RecordingField::Failure::kNone));
  ASSERT_EQ(S_OK, source->Clone(target.Get()));
  // Empty values go over as empty strings, never as null ones; the required flag does not go over.
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"SetColumnName", u"Title"}, {u"SetRowNumber", u"-2"}, {u"SetDefaultValue", u""}, {u"SetDataType", u""},
      {u"SetDataFormat", u""},      {u"SetFailMode", u"LOG"}, {u"SetSkipValue", u""},
  };
  // Stops the test on a different count, which keeps the loop from indexing past the recorded
  // calls and also catches a call too many.
  ASSERT_EQ(expected.size(), target->calls.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, target->calls[i].setter);
    // Compares optionals, so a null BSTR, recorded as nullopt, does not pass for the empty string
    // expected here.
    EXPECT_EQ(std::optional<std::u16string>(expected[i].second), target->calls[i].text) << qz::ToUtf8(expected[i].first);
  }
}

TEST(FieldElement, CloneStopsAtAFailingSetterAndChainsItsError) {
  // The index of a text is also the index of the setter call it describes, so this order must
  // follow the order in which Clone calls the setters.
  const char16_t* steps[] = {u"Setting clone's field name.",  u"Setting clone's row number.",
                             u"Setting clone's default value.", u"Setting clone's data type.",
                             u"Setting clone's data format.", u"Setting clone's fail mode.",
                             u"Setting clone's skip value."};
  qz::ComPtr<IQZMEField> source = SampleField(u"ALT");
  ASSERT_TRUE(source);
  // Seven setters with two kinds of failure give fourteen runs, each on a new target. In step 5,
  // for example, SetFailMode refuses, six calls are recorded and the skip value is not sent.
  for (int step = 0; step < 7; ++step) {
    for (auto failure : {RecordingField::Failure::kItem, RecordingField::Failure::kBare}) {
      SCOPED_TRACE(qz::ToUtf8(steps[step]) + (failure == RecordingField::Failure::kItem ? " with an item" : " bare"));
      qz::ComPtr<RecordingField> target;
      ASSERT_EQ(S_OK, RecordingField::CreateObject(&target, step, failure));
      EXPECT_EQ(RecordingField::kRefused, source->Clone(target.Get()));
      EXPECT_EQ(static_cast<size_t>(step + 1), target->calls.size());  // nothing after the failing setter

      // The target's item with Clone's context appended, or a new item saying the target left none.
      markuptest::Item item = markuptest::TakeItem();
      EXPECT_EQ(RecordingField::kRefused, item.hr);
      if (failure == RecordingField::Failure::kItem) {
        EXPECT_EQ(static_cast<LONG>(RecordingField::kRefusedCode), item.code);
        // The first context is the target's own and chain[1] is the one Clone added. The code and
        // description of the item stay the target's, so the cause is not hidden by the step that
        // met it.
        EXPECT_EQ(2, item.contexts);
        EXPECT_EQ(u"Refused", item.description);
        EXPECT_EQ(CLSID_QZMEField, item.chain[1].clsid);
        EXPECT_EQ(IID_IQZMEField, item.chain[1].iid);
        EXPECT_EQ(u"Clone", item.chain[1].method);
        EXPECT_EQ(steps[step], item.chain[1].description);
      } else {
        // Without an item from the target, Clone's context is the first and only one. The target's
        // failure code still survives as the item's HRESULT.
        EXPECT_EQ(static_cast<LONG>(qz::kMsgNoErrorInfo), item.code);
        EXPECT_EQ(1, item.contexts);
        EXPECT_EQ(CLSID_QZMEField, item.clsid);
        EXPECT_EQ(u"Clone", item.method);
        EXPECT_EQ(steps[step], item.description);
      }
    }
  }
}

}  // namespace
