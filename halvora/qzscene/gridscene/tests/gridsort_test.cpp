// The grid scene's sorting of its children: header, body and autonomous actors by their rectangles, the
// template catalogue and the choice of a template, the grid header's rectangle, and the destroy walks.
#include "gridfixture.h"

namespace qz::testing {
namespace {

using scenetest::kGridActorRole;
using scenetest::kHeaderRole;
using scenetest::kMuppetRole;
using scenetest::kTemplateRole;
using scenetest::ScriptedActor;

// Joins the names with single spaces in list order, so an expected string checks sequence as well
// as membership; an empty list gives "". The cast holds only because the actors in these lists are
// ScriptedActor objects.
std::string Names(const std::vector<qz::ComPtr<IQZActor>>& list) {
  std::string names;
  for (const auto& a : list) names += (names.empty() ? "" : " ") + static_cast<ScriptedActor*>(a.Get())->name();
  return names;
}

// The rectangle's bottom edge is compared with the header's bottom of 90, and the roles can
// overrule that: "lone" ends at 40 and goes to the header, while "grid" ends there too but has
// both roles and becomes autonomous.
TEST_F(GridTest, ChildrenAreSortedByWhereTheirRectanglesEnd) {
  auto grid = MakeGrid();  // header bottom 90
  struct Row {
    const char* name;
    RECT rect;
    unsigned roles;
  } rows[] = {
      {"title", {0, 40, 720, 90}, 0},                        // bottom on the header's: header
      {"list", {0, 90, 720, 91}, 0},                         // one pixel lower: body
      {"empty", {0, 40, 0, 90}, kMuppetRole | kGridActorRole},  // empty: body, autonomous or not
      {"grid", {0, 0, 100, 40}, kMuppetRole | kGridActorRole},
      {"lone", {0, 0, 100, 40}, kGridActorRole},             // no muppet: not autonomous
      {"tmpl", {0, 0, 100, 40}, kTemplateRole},
  };
  LONG order = 0;
  // The orders run from 1 to 6 in table order, which is the order the names keep within each list
  // below.
  for (const Row& r : rows) Child(grid, r.name, ++order, r.roles)->SetRect(r.rect);
  ASSERT_EQ(S_OK, grid->SeparateActors());
  EXPECT_EQ("title lone", Names(grid->m_vecHeaderActors));
  EXPECT_EQ("list empty", Names(grid->m_vecBodyActors));
  EXPECT_EQ("grid", Names(grid->m_vecAutonomousActors));
  // "tmpl" was never given a type, so it is filed under TT_None_e and appears in none of the three
  // lists, although its rectangle would fit the header.
  EXPECT_EQ(1u, grid->m_mapTemplates.count(TT_None_e));
  // Starts as true so that the EXPECT_FALSE below passes only if the call really writes the flag.
  bool available = true;
  EXPECT_EQ(S_OK, grid->SetFlagIfTemplateAvailable(&available, TT_HeaderText_e));
  EXPECT_FALSE(available);

  // Removing: autonomous, then header, then body; an actor in no list changes nothing.
  qz::ComPtr<IQZActor> title = grid->m_vecHeaderActors[0];
  ASSERT_EQ(S_OK, grid->ProcessRemovedActor(title));
  EXPECT_EQ("lone", Names(grid->m_vecHeaderActors));
  // A second removal of the same actor still returns S_OK, so callers need not know whether it is
  // listed.
  ASSERT_EQ(S_OK, grid->ProcessRemovedActor(title));
  // The true argument decides the list here: "title" has no roles and a header rectangle, yet it
  // joins the autonomous actors, at the end.
  ASSERT_EQ(S_OK, grid->ProcessAddedActorEx(title, true));
  EXPECT_EQ("grid title", Names(grid->m_vecAutonomousActors));
  EXPECT_EQ(E_INVALIDARG, grid->ProcessAddedActor(nullptr));
  grid->DestroyActors();
}

// An exact match of genre and source comes first, then a template for the source, then a plain
// one, and last the first template of the type. Table order matters, because "plain1" and "plain2"
// differ in nothing but position.
TEST_F(GridTest, TheBestTemplateOfAType) {
  struct Tmpl {
    const char* name;
    tagQZATemplateType type;
    LONG genre;
    tagQZSourceType source;
  };
  const Tmpl templates[] = {
      {"plain1", TT_GridProgram_e, 0, ST_Normal_e},   {"plain2", TT_GridProgram_e, 0, ST_Normal_e},
      {"movie", TT_GridProgram_e, 3, ST_Normal_e},    {"ppv", TT_GridProgram_e, 0, ST_PPV_e},
      {"sport", TT_GridProgram_e, 5, ST_Normal_e},    {"box", TT_ChannelBox_e, 7, ST_Message_e},
  };
  auto grid = MakeGrid();
  LONG order = 0;
  for (const Tmpl& t : templates) {
    auto actor = Child(grid, t.name, ++order, kTemplateRole);
    // Type, genre and source have to be set before SeparateActors, which files the templates in
    // the catalogue that FindCorrectTemplate searches.
    actor->SetTemplate(t.type, t.genre, t.source);
  }
  ASSERT_EQ(S_OK, grid->SeparateActors());
  struct Row {
    tagQZATemplateType type;
    LONG genre;
    tagQZSourceType source;
    const char* expected;
  } rows[] = {
      {TT_GridProgram_e, 0, ST_Normal_e, "plain1"},  // two exact matches: the earlier
      {TT_GridProgram_e, 3, ST_PPV_e, "ppv"},        // any program on the source beats the genre
      {TT_GridProgram_e, 3, ST_Normal_e, "movie"},
      {TT_GridProgram_e, 9, ST_Message_e, "plain2"},  // the later plain template
      {TT_ChannelBox_e, 0, ST_Normal_e, "box"},       // nothing fits: the first of the type
  };
  // For genre 9 on ST_Message_e no program template has that genre or source, so a plain one is
  // taken, and it is "plain2"; the exact request for genre 0 on ST_Normal_e gives "plain1"
  // instead.
  for (const Row& r : rows) {
    qz::ComPtr<IQZATemplate2> found;
    ASSERT_EQ(S_OK, grid->FindCorrectTemplate(r.type, r.genre, r.source, u"cell", &found));
    EXPECT_EQ(r.expected, static_cast<ScriptedActor*>(found.Get())->name()) << r.expected;
  }
  qz::ComPtr<IQZATemplate2> none;
  // No template of this type was added. The text argument comes back as the NAME parameter of the
  // error item, which is how the log tells which request failed.
  EXPECT_EQ(E_FAIL, grid->FindCorrectTemplate(TT_Dateline_e, 0, ST_Normal_e, u"TT_Dateline_e.", &none));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001025u, item.code);
  EXPECT_EQ(u"TT_Dateline_e.", item.Param(u"NAME"));
  grid->DestroyActors();
}

TEST_F(GridTest, TheHeaderRectangleComesFromTheGridHeader) {
  auto grid = MakeGrid();
  // Nonzero values show that a search without a grid header returns S_FALSE and leaves the
  // caller's right edge at 3.
  RECT rc{1, 2, 3, 4};
  EXPECT_EQ(S_FALSE, grid->FindHeaderRect(CS_StageRelative_e, &rc));
  EXPECT_EQ(3, rc.right);
  Child(grid, "text", 1)->SetRect({0, 0, 10, 10});
  // The role picks this actor, not its position: "text" comes first in order but has no header
  // role. SeparateActors is not called, so the search does not depend on the sorted lists.
  Child(grid, "header", 2, kHeaderRole)->SetRect({0, 30, 720, 80});
  EXPECT_EQ(S_OK, grid->FindHeaderRect(CS_StageRelative_e, &rc));
  EXPECT_EQ(80, rc.bottom);
  grid->DestroyActors();
}

TEST_F(GridTest, ARebuildKeepsOnlyMuppetsAndTheFillerBackground) {
  auto grid = MakeGrid();
  Child(grid, "clock", 1, kMuppetRole)->SetRect({0, 0, 50, 20});
  auto sleeper = Child(grid, "sleeper", 2, kMuppetRole);
  // The role alone does not save an actor from the rebuild; one that answers S_FALSE is destroyed
  // like a plain child.
  sleeper->SetMuppetAnswer(S_FALSE);
  Child(grid, "filler", 3, kTemplateRole)->SetTemplate(TT_FillerBackground_e, 0, ST_Normal_e);
  Child(grid, "cell", 4, kTemplateRole)->SetTemplate(TT_GridProgram_e, 0, ST_Normal_e);
  Child(grid, "text", 5);
  ASSERT_EQ(S_OK, grid->SeparateActors());
  // Drops the calls logged during setup so that the next check sees only what the rebuild
  // destroys.
  log_->Clear();
  ASSERT_EQ(S_OK, grid->DestroySelectedActorActors());
  EXPECT_EQ("sleeper cell text", log_->Of("Destroy"));
  // The catalogue is emptied although the filler template itself survives, so SeparateActors must
  // run again before templates can be found.
  EXPECT_TRUE(grid->m_mapTemplates.empty());
  EXPECT_TRUE(grid->m_vecHeaderActors.empty());
  LONG count = 0;
  grid->GetActorCount(&count);
  // "clock" and "filler" are left of the five children.
  EXPECT_EQ(2, count);
  ASSERT_EQ(S_OK, grid->SeparateActors());
  EXPECT_EQ(1u, grid->m_mapTemplates.count(TT_FillerBackground_e));
  // Unlike the selective walk, this one takes the survivors too.
  grid->DestroyActors();
  grid->GetActorCount(&count);
  EXPECT_EQ(0, count);
}

}  // namespace
}  // namespace qz::testing
