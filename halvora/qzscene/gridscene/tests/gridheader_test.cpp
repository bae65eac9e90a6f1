// The summary header's data fields: which fields of the header template's markup the grid scene lists, and
// what it reports when the template or its markup cannot be read. The markup is made of the parser's own
// element classes.
#include "gridfixture.h"

#include "halvora/testing/basictesting.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"

#include "com/bstr.h"
#include "coqzmarkupelement.h"
#include "coqzmefield.h"
#include "coqzmetext.h"
#include "qzenummarkupelements.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qz::testing {
namespace {

using scenetest::kTemplateRole;
using scenetest::ScriptedActor;

// One markup element: a field (column, data type) or, without a column, a run of text.
struct Piece {
  const char16_t* column;  // nullptr: a text element
  const char16_t* type;    // nullptr: the field has no data type
};

// Builds the parser's own elements in the order of the pieces and returns an enumerator over them.
// An empty list gives an enumerator with nothing in it.
qz::ComPtr<IQZEnumMarkupElements> Markup(const std::vector<Piece>& pieces) {
  std::vector<qz::ComPtr<IQZMarkupElement>> made;
  for (const Piece& p : pieces) {
    if (!p.column) {
      qz::ComPtr<CoQZMEText> text;
      EXPECT_EQ(S_OK, CoQZMEText::CreateObject(&text));
      std::u16string words = u"Tonight";
      EXPECT_EQ(S_OK, text->AppendText(words.data()));
      made.emplace_back(static_cast<IQZMarkupElement*>(text.Get()));
      continue;
    }
    qz::ComPtr<CoQZMEField> field;
    EXPECT_EQ(S_OK, CoQZMEField::CreateObject(&field));
    EXPECT_EQ(S_OK, field->SetColumnName(qz::Bstr(p.column)));
    // A field without a type is left untouched rather than given an empty one, so the case of no
    // data type is really tested.
    if (p.type) {
      EXPECT_EQ(S_OK, field->SetDataType(qz::Bstr(p.type)));
    }
    made.emplace_back(static_cast<IQZMarkupElement*>(field.Get()));
  }
  // These pointers are borrowed from made, which must stay alive and unchanged until CreateEnum
  // has returned.
  std::vector<IQZMarkupElement*> raw;
  for (auto& m : made) raw.push_back(m.Get());
  qz::ComPtr<IQZEnumMarkupElements> elements;
  EXPECT_EQ(S_OK, QZEnumMarkupElements::CreateEnum(raw.begin(), static_cast<ULONG>(raw.size()), &elements));
  return elements;
}

class HeaderFieldTest : public GridTest {
 protected:
  // A grid with a summary header template showing the markup, and a program template whose own field must
  // never be listed.
  qz::ComPtr<CoQZGridScene> GridWithHeader(const std::vector<Piece>& pieces) {
    qz::ComPtr<CoQZGridScene> grid = MakeGrid();
    // Comes first in sequence, so a search that stopped at the first template of whatever type
    // would list program_title and fail the tests.
    auto program = Child(grid, "program", 1, kTemplateRole);
    program->SetTemplate(TT_GridProgram_e, 0, ST_Normal_e);
    program->SetMarkup(Markup({{u"program_title", nullptr}}));
    header_ = Child(grid, "header", 2, kTemplateRole);
    header_->SetTemplate(TT_HeaderSummary_e, 0, ST_Normal_e);
    header_->SetMarkup(Markup(pieces));
    // Called once both templates are in the container and before the fields are asked for, the
    // order that the other tests in this fixture follow too.
    EXPECT_EQ(S_OK, grid->SeparateActors());
    return grid;
  }
  qz::ComPtr<ScriptedActor> header_;
};

// A field is a time when its type is the word "time" in upper or lower case. "timestamp" only
// begins with it and does not count, nor does a missing type. Names such as "2.title" and ".start"
// are listed whole, and text elements add no entry.
TEST_F(HeaderFieldTest, ListsTheHeaderTemplatesFieldsInOrder) {
  struct Expected {
    std::u16string column;
    bool time;
  };
  struct Case {
    const char* what;
    std::vector<Piece> markup;
    std::vector<Expected> fields;
  } cases[] = {
      {"text only", {{nullptr, nullptr}, {nullptr, nullptr}}, {}},
      {"no elements", {}, {}},
      {"fields among text",
       {{u"air_date_time", u"TIME"},
        {nullptr, nullptr},
        {u"2.title", nullptr},
        {u".start", u"time"},
        {u"rating", u"timestamp"},
        {u"genre", u"Text"}},
       {{u"air_date_time", true}, {u"2.title", false}, {u".start", true}, {u"rating", false}, {u"genre", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<CoQZGridScene> grid = GridWithHeader(c.markup);
    // What an earlier build left is replaced, in the scene's own list as in any other.
    grid->m_vecHeaderFieldInfo.push_back({u"stale", true, u"old", FILETIME{1, 1}});
    // The second pass shows that the list is replaced, not added to: for the last case it must
    // hold 5 fields again, not 10.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(S_OK, grid->GetHeaderFieldInfo(&grid->m_vecHeaderFieldInfo));
      ASSERT_EQ(c.fields.size(), grid->m_vecHeaderFieldInfo.size());
      for (size_t i = 0; i < c.fields.size(); ++i) {
        const QZHeaderFieldInfo& got = grid->m_vecHeaderFieldInfo[i];
        EXPECT_EQ(c.fields[i].column, got.m_wsColumnName) << i;
        EXPECT_EQ(c.fields[i].time, got.m_boTime) << i;
        EXPECT_TRUE(got.m_wsValue.empty()) << i;
        // The two halves joined by "or" are 0 only when both are, so one check covers the whole
        // time value.
        EXPECT_EQ(0u, got.m_ftValue.dwLowDateTime | got.m_ftValue.dwHighDateTime) << i;
      }
    }
  }
}

// The header template as the site has it: a real template actor whose costume's text the markup parser reads.
TEST_F(HeaderFieldTest, ListsTheFieldsOfARealTemplatesOwnMarkup) {
  // The parser must be registered before the template reads its text, so this comes before the
  // actor is created.
  LoadActorLibraries();
  qz::testing::StartFontEngine();
  qz::ComPtr<CoQZGridScene> grid = MakeGridInAct();
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  ASSERT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes));
  // The template reaches its costume through the act's producer, which is why the grid is made
  // inside an act here.
  act_producer_->SetFactory(QZFID_Costume, costumes->GetUnknown());
  qz::ComPtr<qz::testing::TestCostume> costume;
  ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(
                      &costume, std::map<std::u16string, std::u16string>{
                                    {u"template-type", u"header_summary"},
                                    {u"font-family", u"DejaVu Sans"},
                                    {u"font-size", u"20"},
                                    {u"text-content", u"<field name=air_date_time type=time> Tonight: "
                                                      u"<field name=2.title><b>new</b> <field name=rating type=Text>"}}));
  // The costume is filed under 9, the number passed to Create below. The two must agree for the
  // template to find its text.
  costumes->Add(9, costume->GetUnknown());
  qz::ComPtr<IQZActor> header;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZATemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                   header.ReleaseAndGetVoidAddress()));
  RECT rc{0, 40, 720, 90};
  ASSERT_EQ(S_OK, header->Create(grid.Get(), nullptr, 9, CS_ParentRelative_e, &rc, 1, nullptr));
  ASSERT_EQ(S_OK, grid->QZActorContainerImpl::AddActor(header.Get()));
  ASSERT_EQ(S_OK, grid->SeparateActors());

  // Starts with an old entry, so the size check also shows that the list was cleared.
  std::vector<QZHeaderFieldInfo> fields{{u"stale", false, u"", FILETIME{}}};
  ASSERT_EQ(S_OK, grid->GetHeaderFieldInfo(&fields));
  // The bold run and the plain words give no entry. Only the first field has the type "time"; the
  // second has no type and the third is "Text".
  const std::vector<std::pair<std::u16string, bool>> expected = {
      {u"air_date_time", true}, {u"2.title", false}, {u"rating", false}};
  ASSERT_EQ(expected.size(), fields.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, fields[i].m_wsColumnName) << i;
    EXPECT_EQ(expected[i].second, fields[i].m_boTime) << i;
  }
  // The header is a real actor created inside the grid, so it is destroyed while the grid and its
  // act still exist.
  grid->DestroyActors();
}

// Two ways to fail: no header template among the actors, and a template whose text attributes
// cannot be read. Each must return its code, empty the caller's list and leave an error on the
// thread that names the failed step.
TEST_F(HeaderFieldTest, FailuresAreChainedAndLeaveTheListEmpty) {
  struct Case {
    const char* what;
    bool has_template;
    HRESULT attributes;  // what the template's compound text attributes answer
    // The description expected in the error context that GetHeaderFieldInfo adds.
    std::u16string step;
  } cases[] = {
      {"no header template", false, S_OK, u"Finding correct template"},
      {"markup not readable", true, E_ACCESSDENIED, u"Enum markup."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<CoQZGridScene> grid = MakeGrid();
    if (c.has_template) {
      auto header = Child(grid, "header", 1, kTemplateRole);
      header->SetTemplate(TT_HeaderSummary_e, 0, ST_Normal_e);
      header->SetMarkup(Markup({{u"title", nullptr}}));
      // The markup itself is valid, so the failure can come only from the scripted answer to this
      // call.
      header->FailCall("GetCompoundTextAttributes", c.attributes);
    }
    // Must succeed even for a grid with no actors, as in the first case.
    ASSERT_EQ(S_OK, grid->SeparateActors());
    std::vector<QZHeaderFieldInfo> fields{{u"stale", false, u"", FILETIME{}}};
    const HRESULT hr = grid->GetHeaderFieldInfo(&fields);
    // A missing template gives E_FAIL, while a failed call's own code, here E_ACCESSDENIED, is
    // passed on unchanged.
    EXPECT_EQ(c.has_template ? c.attributes : E_FAIL, hr);
    EXPECT_TRUE(fields.empty());
    // Read once per case, straight after the call whose error it describes.
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    bool named = false;
    for (const auto& ctx : item.contexts) {
      // One matching context is enough, since the chain may hold contexts of other functions.
      // Function and step must match in the same one.
      named = named || (ctx.function == u"GetHeaderFieldInfo" && ctx.description == c.step);
    }
    EXPECT_TRUE(named) << "no context of GetHeaderFieldInfo with the step";
  }
}

}  // namespace
}  // namespace qz::testing
