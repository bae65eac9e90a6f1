// The costume readers, the fail mode read from a costume, and the attribute lists with their enumerator
// (records are freed under AddressSanitizer).
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcostumereaders.h"
#include "world.h"

#include "base/utf.h"

#include <climits>

using namespace qz::testing;

namespace {

qz::ComPtr<qz::testing::TestCostume> Costume(std::map<std::u16string, std::u16string> own,
                                             std::map<std::u16string, std::u16string> style = {}) {
  qz::ComPtr<qz::testing::TestCostume> c;
  // EXPECT is used because ASSERT needs a function returning void, and this one returns the
  // costume.
  EXPECT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&c, std::move(own)));
  for (auto& [k, v] : style) c->SetStyle(k, v);
  return c;
}

// A costume without a style (IQZCostume only).
class PlainCostume : public qz::ComClass<PlainCostume, IQZCostume> {
 public:
  // Every lookup fails and there is no style interface to fall back on, so a reader has to cope
  // with both and report E_FAIL.
  HRESULT GetAttribute(LPWSTR, BSTR*) override { return E_FAIL; }
};

}  // namespace

TEST(CostumeReaders, TokensStringsLengthsColoursAndRectangles) {
  auto c = Costume({{u"deco", u"  outline  "},
                    {u"font", u"\"Times  New Roman\" 12"},
                    {u"words", u"one two three"},
                    {u"empty", u""},
                    {u"quoted", u" \"ignore\" "},
                    {u"both", u"own"},
                    {u"pct", u"50%"},
                    {u"neg", u"-50%"},
                    {u"full", u"100%"},
                    {u"frac", u"12.5%"},
                    {u"word", u"wide"},
                    {u"big", u"99999999999"},
                    {u"huge", u"2147483647%"},
                    {u"red", u"255 0 0"},
                    {u"half", u"0 0 255 128"},
                    {u"two", u"1 2"},
                    {u"rect", u"1 2 3 4"},
                    {u"three", u"1 2 3"}},
                   {{u"styled", u"from style"}, {u"both", u"style"}});
  IQZCostume* k = c.Get();

  struct TokenCase {
    const char16_t* name;
    LONG capacity;
    HRESULT hr;
    std::vector<std::u16string> tokens;
  } tokenCases[] = {
      {u"deco", 4, S_OK, {u"outline"}},
      {u"font", 4, S_OK, {u"Times  New Roman", u"12"}},
      {u"words", 2, S_OK, {u"one", u"two"}},
      {u"empty", 4, S_OK, {}},
      {u"styled", 4, S_OK, {u"from", u"style"}},
      {u"absent", 4, E_FAIL, {}},
  };
  for (const TokenCase& t : tokenCases) {
    qz::Bstr tokens[4];
    // The count goes in as the capacity and comes out as the number of tokens. With capacity 2,
    // "one two three" gives two tokens and S_OK, the third being dropped. No capacity in the table
    // may exceed the four slots above.
    LONG count = t.capacity;
    EXPECT_EQ(t.hr, GetCostumeTokens(k, t.name, tokens, &count));
    if (FAILED(t.hr)) continue;
    ASSERT_EQ(static_cast<LONG>(t.tokens.size()), count);
    // Blanks separate tokens except inside quotes, so the font name keeps its double blank and
    // loses only the quotes. An attribute missing from the costume itself is looked up in its
    // style.
    for (size_t i = 0; i < t.tokens.size(); ++i) EXPECT_EQ(t.tokens[i], tokens[i].View());
  }

  // The string starts out filled so that the failing read further down can show that it clears its
  // output and does not leave the old text.
  qz::Bstr text(u"stale");
  EXPECT_EQ(S_OK, GetCostumeString(k, u"quoted", &text));
  EXPECT_EQ(u"ignore", text);
  EXPECT_EQ(S_OK, GetCostumeString(k, u"both", &text));
  EXPECT_EQ(u"own", text);
  EXPECT_EQ(E_FAIL, GetCostumeString(k, u"absent", &text));
  EXPECT_EQ(nullptr, text.Get());
  qz::ComPtr<PlainCostume> plain;
  ASSERT_EQ(S_OK, PlainCostume::CreateObject(&plain));
  EXPECT_EQ(E_FAIL, GetCostumeString(plain.Get(), u"styled", &text));

  // Percentages are cut toward zero: 50% of 333 is 166 and -50% is -166. Digits after the point
  // are dropped before multiplying, so 12.5% of 200 is 24, not 25. An empty or absent value gives
  // the default -7, while text that is no number gives 0.
  struct LengthCase {
    const char16_t* name;
    LONG reference;
    LONG expected;
  } lengths[] = {
      {u"pct", 333, 166},  {u"neg", 333, -166}, {u"full", 480, 480},  {u"frac", 200, 24},  {u"empty", 0, -7},
      {u"word", 0, 0},     {u"words", 0, 0},    {u"absent", 0, -7},   {u"big", 0, INT_MAX},
      {u"huge", 1000, INT_MAX},  // the product is held to 32 bits
  };
  // For "huge" the limit must apply after the division by 100: limiting the product first would
  // give 21474836 and not INT_MAX.
  for (const LengthCase& l : lengths)
    EXPECT_EQ(l.expected, GetCostumeLength(k, l.name, l.reference, -7)) << qz::ToUtf8(l.name);

  // The result has alpha in the top byte, then red, green and blue. Three numbers mean full alpha;
  // a fourth is the alpha, so 128 becomes 0x80. Fewer than three, or no costume, return the
  // default passed in.
  EXPECT_EQ(0xFFFF0000u, GetCostumeRGBA(k, u"red", 1));
  EXPECT_EQ(0x800000FFu, GetCostumeRGBA(k, u"half", 1));
  EXPECT_EQ(1u, GetCostumeRGBA(k, u"two", 1));
  EXPECT_EQ(1u, GetCostumeRGBA(nullptr, u"red", 1));

  RECT rc{9, 9, 9, 9};
  const RECT fallback{5, 6, 7, 8};
  GetCostumeRect(k, u"rect", &rc, &fallback);
  EXPECT_EQ((RECT{1, 2, 3, 4}), rc);
  // Three numbers do not fill part of the rectangle: either all four are read or the whole
  // fallback is taken.
  GetCostumeRect(k, u"three", &rc, &fallback);
  EXPECT_EQ(fallback, rc);
  // The rectangle is reset because it now equals the fallback. With no fallback given, the 9s must
  // survive untouched.
  rc = RECT{9, 9, 9, 9};
  GetCostumeRect(k, u"three", &rc, nullptr);
  EXPECT_EQ((RECT{9, 9, 9, 9}), rc);
}

TEST(CostumeReaders, FailModeFromTheCostume) {
  // Names are matched without regard to case. An unknown name such as "skip" sets throw even over
  // an earlier log, whereas a missing attribute leaves the mode as it was.
  struct Case {
    std::u16string value;  // empty: no attribute
    tagQZFailMode before, after;
  } cases[] = {
      {u"IGNORE", FM_Throw_e, FM_Ignore_e}, {u"skip", FM_Log_e, FM_Throw_e}, {u"", FM_Log_e, FM_Log_e},
      {u"alt", FM_Throw_e, FM_Alt_e},       {u"Log", FM_Throw_e, FM_Log_e},
  };
  for (const Case& c : cases) {
    auto costume = c.value.empty() ? Costume({}) : Costume({{u"fail-mode", c.value}});
    auto a = NewActor();
    a->SetFailMode(c.before);
    // The qualified name calls the fail-mode base's own SetCostume directly, past any override in
    // the actor class.
    ASSERT_EQ(S_OK, a->QZFailModeImpl::SetCostume(costume.Get()));
    tagQZFailMode mode{};
    ASSERT_EQ(S_OK, a->GetFailMode(&mode));
    EXPECT_EQ(c.after, mode);
  }
  EXPECT_EQ(E_POINTER, NewActor()->GetFailMode(nullptr));
}

namespace {

// A registrable class of the tests: its list holds a colour attribute; a second class pulls it in by object and
// by class under a prefix.
class Registrable : public qz::ComClass<Registrable, IQZStoryBoardRegister> {
 public:
  HRESULT GetObjectInfo(tagQZObjectInfo*) override { return E_NOTIMPL; }
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override {
    CQZMethodContext ctx(CLSID_TestActor, IID_IQZStoryBoardRegister, u"EnumAttributes");
    // The frame turns a failed check inside the lambda into the returned HRESULT, which is how the
    // test gets E_INVALIDARG.
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPointer(ctx, ppEnum, u"ppEnum");
      *ppEnum = nullptr;
      // The scope empties the member list on every way out of the call. Without it a second call
      // would describe six attributes, not three.
      QZAttributeListScope scope(list_);
      list_.AddAttribute(u"color", AT_RGBA_e);
      // Default and valid values name no attribute; they go to the one added last, so the order of
      // these calls matters.
      list_.SetDefaultValue(u"230 230 230");
      for (auto bound : {u"0", u"255"}) list_.AddValidValue(bound);
      list_.AddAttribute(u"plain", AT_String_e);
      AddFailModeAttribute(list_);
      // The failure comes after the list has been filled, so that there is something left to clean
      // up.
      if (failAtTheEnd) qz::CheckParameter(ctx, false, u"test");
      // The enumerator needs entries of its own, since the list is emptied on return and callers
      // read only afterwards.
      list_.CreateEnumerator(ctx, ppEnum);
    });
  }
  bool failAtTheEnd = false;
  size_t Left() const { return list_.Entries().size(); }

 private:
  QZAttributeList list_;
};

std::vector<QZAttributeEntry> Read(IQZEnumAttributes* e) {
  std::vector<QZAttributeEntry> out;
  tagQZAttributeDescription d{};
  while (e->Next(1, &d, nullptr) == S_OK) {
    QZAttributeEntry entry;
    // The strings are copied into the entry before FreeElems releases the record at the end of the
    // round.
    entry.name = qz::BstrView(d.bstrName);
    entry.type = d.eType;
    entry.defaultValue = qz::BstrView(d.bstrDefaultValue);
    // An attribute without a default still delivers an empty string, not a null pointer.
    EXPECT_NE(nullptr, d.bstrDefaultValue);
    for (LONG i = 0; i < d.lValidValueCount; ++i) entry.validValues.emplace_back(qz::BstrView(d.bstrValidValues[i]));
    out.push_back(entry);
    e->FreeElems(1, &d);
  }
  return out;
}

class RegistrableFactory : public qz::ComClass<RegistrableFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    // Aggregation is refused before any object is made, as a non-null outer asks for it.
    return outer ? CLASS_E_NOAGGREGATION : Registrable::CreateInstance(nullptr, iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

TEST(AttributeLists, DescriptionsAreBuiltAfreshAndPulledFromOtherClasses) {
  qz::ComPtr<Registrable> r;
  ASSERT_EQ(S_OK, Registrable::CreateObject(&r));
  for (int call = 0; call < 2; ++call) {
    qz::ComPtr<IQZEnumAttributes> e;
    ASSERT_EQ(S_OK, r->EnumAttributes(e.ReleaseAndGetAddressOf()));
    std::vector<QZAttributeEntry> got = Read(e.Get());
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(u"color", got[0].name);
    EXPECT_EQ(AT_RGBA_e, got[0].type);
    EXPECT_EQ((std::vector<std::u16string>{u"0", u"255"}), got[0].validValues);
    EXPECT_EQ(u"", got[1].defaultValue);
    EXPECT_TRUE(got[1].validValues.empty());
    EXPECT_EQ(u"fail-mode", got[2].name);
    EXPECT_EQ((std::vector<std::u16string>{u"throw", u"ignore", u"log"}), got[2].validValues);
    EXPECT_EQ(u"throw", got[2].defaultValue);
  }
  // The list is empty after a failing call as after a good one.
  r->failAtTheEnd = true;
  qz::ComPtr<IQZEnumAttributes> none;
  EXPECT_EQ(E_INVALIDARG, r->EnumAttributes(none.ReleaseAndGetAddressOf()));
  EXPECT_EQ(0u, r->Left());
  r->failAtTheEnd = false;

  // Pulled in by object (names unchanged) and by class (after a prefix); an unknown class adds nothing.
  const CLSID kRegistrable = QZ_GUID("7E570001-0000-4000-8000-000000000009");
  qz::ComPtr<RegistrableFactory> factory;
  ASSERT_EQ(S_OK, RegistrableFactory::CreateObject(&factory));
  DWORD cookie = 0;
  // The class exists only through this registration, so it has to precede AddAttributesOfClass. It
  // holds for the whole process and is therefore revoked once the list is filled.
  ASSERT_EQ(S_OK, CoRegisterClassObject(kRegistrable, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie));
  QZAttributeList list;
  list.AddAttributesOfObject(r->GetUnknown());
  list.AddAttributesOfClass(kRegistrable, u"outline-");
  list.AddAttributesOfClass(QZ_GUID("7E570001-0000-4000-8000-00000000000A"), u"x-");
  CoRevokeClassObject(cookie);
  // Three entries come from the object, three prefixed ones from the class and none from the
  // unknown class. Entry 3 is therefore the first prefixed one and entry 5 the last.
  ASSERT_EQ(6u, list.Entries().size());
  EXPECT_EQ(u"color", list.Entries()[0].name);
  EXPECT_EQ(u"outline-color", list.Entries()[3].name);
  EXPECT_EQ(u"230 230 230", list.Entries()[3].defaultValue);
  EXPECT_EQ(u"outline-fail-mode", list.Entries()[5].name);

  // Copies handed out through CopyElems are deep.
  qz::ComPtr<IQZEnumAttributes> e;
  ASSERT_EQ(S_OK, r->EnumAttributes(e.ReleaseAndGetAddressOf()));
  tagQZAttributeDescription one{}, copy{};
  ASSERT_EQ(S_OK, e->Next(1, &one, nullptr));
  ASSERT_EQ(S_OK, e->CopyElems(1, &one, &copy));
  // Different array addresses show that the valid values were duplicated and not shared. Both
  // records are freed below, so any shared string would be freed twice.
  EXPECT_NE(one.bstrValidValues, copy.bstrValidValues);
  EXPECT_EQ(2, copy.lValidValueCount);
  e->FreeElems(1, &one);
  e->FreeElems(1, &copy);
}
