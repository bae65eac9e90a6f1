// The act's test world: the storyboard rows of a few acts in a SQLite site database, the four real factories, the
// act's class object (compiled into the test program) and recording scenes under the scene class, a take double
// and a recordset table of the rows a test gives.
#pragma once

#include "coqzact.h"
#include "halvora/testing/storyboardfixture.h"
#include "com/variant.h"
#include "halvora/testing/testtake.h"

#include <map>
#include <string>
#include <vector>

namespace acttest {

using qz::testing::RecordingScene;
using qz::testing::ScopedClass;
using qz::testing::ThreadFailure;


using Rows = qz::testing::RowTable;

constexpr int64_t kPromo = 133000000000000000;  // a promo time in FILETIME ticks

class ActTest : public qz::testing::StoryboardTest {
 protected:
  ActTest() : StoryboardTest(false) {}

  // Act 7 (instance 100) with `scenes` scene rows, its costume's background colour, and the four factories.
  // extraSql: further rows, written before the factories load.
  void Storyboard(int scenes, const char16_t* background = u"255 0 0", const std::vector<std::u16string>& extraSql = {}) {
    Database(false);
    Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind) VALUES (-5, NULL, 0)");
    Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, act_id, node_name, node_query, "
        u"x1, y1, x2, y2) VALUES (100, -5, 1, 7, 'Promo', 'q', 10, 20, 330, 260), "
        u"(101, -5, 1, 8, 'Bare', NULL, 0, 0, 10, 10)");
    for (int i = 0; i < scenes; ++i) {
      const std::string row = "INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, node_name, "
                              "seq_order) VALUES (" + std::to_string(110 + i) + ", 100, 2, 'S" + std::to_string(i) +
                              "', " + std::to_string(i) + ")";
      Sql(std::u16string(row.begin(), row.end()));
    }
    // Acts 21, 22 and 23 (instances 301 to 303) with one, two and three scenes.
    for (int n = 1; n <= 3; ++n) {
      std::string row = "INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, act_id, node_name) "
                        "VALUES (" + std::to_string(300 + n) + ", -5, 1, " + std::to_string(20 + n) + ", 'N')";
      Sql(std::u16string(row.begin(), row.end()));
      for (int i = 0; i < n; ++i) {
        row = "INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, node_name, seq_order) VALUES (" +
              std::to_string(3000 + n * 10 + i) + ", " + std::to_string(300 + n) + ", 2, 'S', " + std::to_string(i) + ")";
        Sql(std::u16string(row.begin(), row.end()));
      }
    }
    Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, class_id, node_name) VALUES "
        u"(900, 110, 3, '{7E570005-0000-4000-8000-000000000011}', 'A')");
    Sql(std::u16string(u"INSERT INTO storyboard_attribute (attribute_id, instance_id, attribute_name, value) VALUES "
                       u"(1, 100, 'background-color', '") + background + u"')");
    for (const auto& text : extraSql) Sql(text);
    ASSERT_EQ(S_OK, Make(CLSID_QZActFactory, acts_, QZFID_Act));
    ASSERT_EQ(S_OK, Make(CLSID_QZSceneFactory, scenes_, QZFID_Scene));
    ASSERT_EQ(S_OK, Make(CLSID_QZActorFactory, actors_, QZFID_Actor));
    ASSERT_EQ(S_OK, Make(CLSID_QZCostumeFactory, costumes_, QZFID_Costume));
  }

  qz::ComPtr<IQZAct> MakeAct(LONG actId = 7) {
    qz::ComPtr<IQZAct> act;
    EXPECT_EQ(S_OK, acts_->CreateInstance(actId, IID_IQZAct, act.ReleaseAndGetVoidAddress()));
    if (act) made_.push_back(act);
    return act;
  }
  static CoQZAct* Impl(IQZAct* act) { return static_cast<CoQZAct*>(static_cast<IQZAct2*>(act)); }

  // A take of track 2, priority 3.
  qz::ComPtr<qz::testing::TestTake> Take(LONG duration, const char16_t* procedure = u"", int64_t promo = kPromo) {
    qz::ComPtr<qz::testing::TestTake> take;
    EXPECT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take, 1, 3));
    take->Create(2, 7, 3, FILETIME{static_cast<DWORD>(promo & 0xFFFFFFFF), static_cast<DWORD>(promo >> 32)},
                 duration, procedure);
    return take;
  }
  qz::ComPtr<Rows> Table(std::map<std::u16string, std::vector<std::u16string>> columns = {}) {
    qz::ComPtr<Rows> rows;
    EXPECT_EQ(S_OK, Rows::CreateObject(&rows));
    rows->rows = 1;
    rows->columns = std::move(columns);
    return rows;
  }

  void TearDown() override {
    for (auto& act : made_) act->Destroy();
    made_.clear();
    StoryboardTest::TearDown();
  }

  qz::ComPtr<IQZFactory2> acts_, scenes_, actors_, costumes_;
  std::vector<qz::ComPtr<IQZAct>> made_;
  ScopedClass qzscene_{CLSID_QZScene, &RecordingScene::Creator, {CATID_HalvoraSceneObjects}};
  ScopedClass qzact_{CLSID_QZAct, &CoQZAct::CreateInstance<>, {}};
};

}  // namespace acttest
