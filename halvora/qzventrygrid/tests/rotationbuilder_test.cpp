// The rotation builder over grid-scene doubles: the rotation lists with and without summary cycles, the
// number of cycles, the summary-cycle switch read through act, producer and property manager, and the
// refusals.
#include "com/activation.h"
#include "com/object.h"
#include "framework/qzenumimpl.h"
#include "halvora/qzmessagecodes.h"
#include "idl/halvora.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/scenestub.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qz::testing::TestAct;
using qz::testing::TestProducer;
using qz::testing::TestPropertyManager;

inline constexpr CLSID kTestEnumGridScenes = QZ_GUID("5C3E0A11-7D2B-4B8E-9A51-0E6C2F4D8B01");
using TestEnumGridScenes =
    QZEnumXXXXImpl<IQZEnumGridScenes, kTestEnumGridScenes, IUnknown*, QZEnumInterfacePolicy<IUnknown>>;

// A grid scene as the builder reads it: frequency, honor-cycle summary, sequence, instance id and type.
class TestGridScene : public qz::ComClass<TestGridScene, qz::testing::GridSceneStub<>> {
 public:
  TestGridScene(char name, LONG frequency, LONG sequence, bool summary, IUnknown* act)
      : name_(name), frequency_(frequency), sequence_(sequence), summary_(summary), act_(act) {}

  char name() const { return name_; }
  void FailFrequency() { fail_frequency_ = true; }

  HRESULT GetFrequency(LONG* p) override { return fail_frequency_ ? E_FAIL : (*p = frequency_, S_OK); }
  HRESULT GetHonorCycleSummary(LONG* p) override { return *p = summary_ ? 1 : 0, S_OK; }
  HRESULT GetSequence(LONG* p) override { return *p = sequence_, S_OK; }
  HRESULT GetInstanceID(LONG* p) override { return *p = static_cast<LONG>(name_), S_OK; }
  HRESULT GetSceneType(tagQZSceneType* p) override { return *p = summary_ ? ST_Summary_e : ST_ProgramListing_e, S_OK; }
  HRESULT GetParentAct(REFIID riid, void** pp) override {
    *pp = nullptr;
    return act_ ? act_->QueryInterface(riid, pp) : E_FAIL;
  }


 private:
  char name_;
  LONG frequency_, sequence_;
  bool summary_;
  bool fail_frequency_ = false;
  qz::ComPtr<IUnknown> act_;
};

struct SceneRow {
  char name;
  LONG frequency;
  LONG sequence;
  bool summary;
};

class RotationBuilderTest : public ::testing::Test {
 protected:
  RotationBuilderTest() {
    EXPECT_EQ(S_OK, TestPropertyManager::CreateObject(&properties_));
    EXPECT_EQ(S_OK, TestProducer::CreateObject(&producer_));
    producer_->SetPropertyManager(properties_.Get());
    EXPECT_EQ(S_OK, TestAct::CreateObject(&act_, nullptr, nullptr));
    act_->SetProducer(producer_->GetUnknown());
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZRotationBuilder, &builder_, CLSCTX_INPROC_SERVER));
  }

  void SummaryCycles(const char16_t* value) { properties_->Set(u"grd_summary_cycle_enabled", value); }

  std::vector<qz::ComPtr<TestGridScene>> MakeScenes(const std::vector<SceneRow>& rows) {
    std::vector<qz::ComPtr<TestGridScene>> scenes;
    for (const SceneRow& s : rows) {
      qz::ComPtr<TestGridScene> scene;
      EXPECT_EQ(S_OK, TestGridScene::CreateObject(&scene, s.name, s.frequency, s.sequence, s.summary,
                                                  act_->GetUnknown()));
      scenes.push_back(scene);
    }
    return scenes;
  }

  static qz::ComPtr<IQZEnumGridScenes> Enumerate(const std::vector<qz::ComPtr<TestGridScene>>& scenes) {
    std::vector<IUnknown*> raw;
    for (const auto& s : scenes) raw.push_back(s->GetUnknown());
    qz::ComPtr<IQZEnumGridScenes> made;
    EXPECT_EQ(S_OK, TestEnumGridScenes::CreateEnum(raw.begin(), static_cast<ULONG>(raw.size()), &made));
    return made;
  }

  // The rotation as "name:number" words, or the failure's HRESULT.
  HRESULT Build(const std::vector<qz::ComPtr<TestGridScene>>& scenes, std::string* list) {
    qz::ComPtr<IQZEnumRotationItems> rotation;
    const HRESULT hr = builder_->Create(Enumerate(scenes), &rotation);
    if (FAILED(hr)) return hr;
    *list = Read(rotation);
    return hr;
  }

  static std::string Read(IQZEnumRotationItems* rotation) {
    std::string list;
    for (;;) {
      IQZRotationItem* item = nullptr;
      ULONG fetched = 0;
      if (rotation->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
      LONG id = 0, number = 0;
      item->GetSceneInstanceID(&id);
      item->GetItemNumber(&number);
      item->Release();
      if (!list.empty()) list += ' ';
      list += static_cast<char>(id);
      list += ':' + std::to_string(number);
    }
    return list;
  }

  // A fresh rotation over the scenes: their names in list order, checking the item numbers run 0, 1, 2 ...
  std::string BuildNames(const std::vector<SceneRow>& rows) {
    builder_->Destroy();
    std::string list;
    EXPECT_EQ(S_OK, Build(MakeScenes(rows), &list));
    std::string names;
    int expected_number = 0;
    for (size_t i = 0; i < list.size();) {
      names += list[i];
      size_t end = list.find(' ', i);
      EXPECT_EQ(expected_number++, std::stoi(list.substr(i + 2, end - i - 2))) << list;
      i = end == std::string::npos ? list.size() : end + 1;
    }
    return names;
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<TestPropertyManager> properties_;
  qz::ComPtr<TestProducer> producer_;
  qz::ComPtr<TestAct> act_;
  qz::ComPtr<IQZRotationBuilder> builder_;
};

TEST_F(RotationBuilderTest, ShowsEachSceneInTheCyclesItsFrequencyDivides) {
  struct Row {
    std::vector<SceneRow> scenes;
    std::string names;
  } rows[] = {
      // 6 cycles: A | A B | A C | A B | A | A B C
      {{{'A', 1, 1, false}, {'B', 2, 2, false}, {'C', 3, 3, false}}, "AABACABAABC"},
      // 8 cycles: A in 2, 4, 6, 8; B in 4, 8.
      {{{'A', 2, 1, false}, {'B', 4, 2, false}}, "AABAAB"},
      // 4 cycles: B in 2; A and B in 4.
      {{{'A', 4, 1, false}, {'B', 2, 2, false}}, "BAB"},
      // Frequency 0 and a negative one are never shown.
      {{{'A', 1, 1, false}, {'Z', 0, 2, false}, {'N', -2, 3, false}}, "A"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.names, BuildNames(r.scenes));
}

TEST_F(RotationBuilderTest, SummariesTakeTurnsBeforeTheFirstDueSceneOfAHigherSequence) {
  SummaryCycles(u"TRUE");
  struct Row {
    std::vector<SceneRow> scenes;
    std::string names;
  } rows[] = {
      {{{'A', 1, 10, false}, {'S', 1, 20, true}, {'B', 1, 30, false}}, "ASB"},
      {{{'A', 1, 10, false}, {'S', 1, 5, true}, {'B', 1, 30, false}}, "SAB"},
      {{{'A', 1, 10, false}, {'S', 1, 40, true}, {'B', 1, 30, false}}, "AB"},  // a lone one stays unshown
      // 6 cycles, 21 items.
      {{{'A', 1, 10, false},
        {'1', 1, 15, true},
        {'B', 2, 20, false},
        {'2', 1, 5, true},
        {'C', 1, 30, false},
        {'3', 1, 25, true}},
       "A1C" "2ABC" "A3C" "A1BC" "2AC" "AB3C"},
      // S2 can never be slotted in: it leaves the turn and S1 keeps showing (2 cycles).
      {{{'1', 1, 5, true}, {'2', 1, 50, true}, {'A', 1, 10, false}}, "1A1A"},
      // No summary: as without summary cycles.
      {{{'A', 1, 1, false}, {'B', 2, 2, false}, {'C', 3, 3, false}}, "AABACABAABC"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.names, BuildNames(r.scenes));
}

TEST_F(RotationBuilderTest, CountsCyclesFromRegularFrequenciesAndTheNumberOfSummaries) {
  SummaryCycles(u"1");
  struct Row {
    LONG regular;  // one regular scene of this frequency
    int summaries;
    size_t cycles;
  } rows[] = {{4, 2, 4}, {4, 3, 12}, {2, 4, 4}, {1, 1, 1}};
  for (const Row& r : rows) {
    std::vector<SceneRow> scenes{{'R', r.regular, 100, false}};
    for (int i = 0; i < r.summaries; ++i) scenes.push_back({static_cast<char>('a' + i), 1, 1, true});
    const std::string names = BuildNames(scenes);
    // The regular scene shows once every r.regular cycles, one summary before it each time.
    EXPECT_EQ(r.cycles / static_cast<size_t>(r.regular), static_cast<size_t>(std::count(names.begin(), names.end(), 'R')))
        << names;
    EXPECT_EQ(names.size(), 2 * static_cast<size_t>(std::count(names.begin(), names.end(), 'R'))) << names;
  }
}

TEST_F(RotationBuilderTest, ReadsTheSwitchCaseInsensitively) {
  const std::vector<SceneRow> scenes{{'A', 1, 10, false}, {'S', 1, 20, true}, {'B', 1, 30, false}};
  struct Row {
    const char16_t* value;  // null: no property
    std::string names;
  } rows[] = {{u"TRUE", "ASB"}, {u"Yes", "ASB"}, {u"1", "ASB"}, {u"on", "AB"}, {u"2", "AB"}, {u"", "AB"}, {nullptr, "AB"}};
  for (const Row& r : rows) {
    properties_ = nullptr;
    ASSERT_EQ(S_OK, TestPropertyManager::CreateObject(&properties_));
    producer_->SetPropertyManager(properties_.Get());
    if (r.value) SummaryCycles(r.value);
    // S at sequence 40 tells the two apart: a regular scene without summary cycles, never slotted in with them.
    std::vector<SceneRow> late = scenes;
    late[1].sequence = 40;
    builder_->Destroy();
    const bool on = r.names == "ASB";
    EXPECT_EQ(on ? "AB" : "ASB", BuildNames(late)) << "row " << (&r - rows);
  }
}

TEST_F(RotationBuilderTest, RefusesNoScenesNoCyclesAndTooManyCycles) {
  std::string list;
  // No scene: fails before the property manager is asked (the act has no producer).
  act_->SetProducer(nullptr);
  EXPECT_EQ(E_FAIL, Build({}, &list));
  EXPECT_EQ(qz::halvora::kMsgGridNoScenes, qz::testing::TakeThreadItem().code);
  act_->SetProducer(producer_->GetUnknown());

  EXPECT_EQ(E_FAIL, Build(MakeScenes({{'A', 0, 1, false}, {'B', 0, 2, false}}), &list));
  qz::testing::ItemRecord zero = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::halvora::kMsgGridZeroCycles, zero.code);
  EXPECT_EQ(5, zero.category);

  SummaryCycles(u"yes");
  builder_->Destroy();
  EXPECT_EQ(E_FAIL, Build(MakeScenes({{'S', 1, 1, true}, {'T', 1, 2, true}}), &list));  // all summaries
  EXPECT_EQ(qz::halvora::kMsgGridZeroCycles, qz::testing::TakeThreadItem().code);

  // Primes whose product passes the limit, worked out without overflow.
  SummaryCycles(u"no");
  builder_->Destroy();
  std::vector<SceneRow> primes;
  const LONG p[] = {101, 103, 107, 109, 113};
  for (int i = 0; i < 5; ++i) primes.push_back({static_cast<char>('a' + i), p[i], i, false});
  EXPECT_EQ(E_FAIL, Build(MakeScenes(primes), &list));
  qz::testing::ItemRecord many = qz::testing::TakeThreadItem();
  EXPECT_EQ(qz::halvora::kMsgGridTooManyCycles, many.code);
  EXPECT_EQ(5, many.category);

  // Arguments.
  qz::ComPtr<IQZEnumRotationItems> rotation;
  EXPECT_EQ(E_INVALIDARG, builder_->Create(nullptr, &rotation));
  EXPECT_EQ(E_INVALIDARG, builder_->Create(Enumerate(MakeScenes({{'A', 1, 1, false}})), nullptr));
}

TEST_F(RotationBuilderTest, AnObjectThatIsNoGridSceneEndsCreate) {
  std::vector<IUnknown*> raw{act_->GetUnknown()};
  qz::ComPtr<IQZEnumGridScenes> scenes;
  ASSERT_EQ(S_OK, TestEnumGridScenes::CreateEnum(raw.begin(), 1, &scenes));
  qz::ComPtr<IQZEnumRotationItems> rotation;
  EXPECT_EQ(E_NOINTERFACE, builder_->Create(scenes, &rotation));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001005u, item.code);
  EXPECT_EQ(u"{DABA8057-1998-11D1-B9E5-00805FCD9693}", item.Param(u"IID"));
}

TEST_F(RotationBuilderTest, AFrequencyThatCannotBeReadLeavesOnlyThatSceneOut) {
  auto scenes = MakeScenes({{'A', 1, 1, false}, {'B', 1, 2, false}});
  scenes[1]->FailFrequency();
  std::string list;
  EXPECT_EQ(S_OK, Build(scenes, &list));
  EXPECT_EQ("A:0", list);
  EXPECT_FALSE(logger_.Items().empty());
}

TEST_F(RotationBuilderTest, ASecondCreateEnumeratesTheItemsOfBoth) {
  std::string first, second;
  ASSERT_EQ(S_OK, Build(MakeScenes({{'A', 1, 1, false}}), &first));
  ASSERT_EQ(S_OK, Build(MakeScenes({{'B', 1, 1, false}}), &second));
  EXPECT_EQ("A:0", first);
  // Held scenes A and B both take part in the second rotation, appended after the first's item.
  EXPECT_EQ("A:0 A:0 B:1", second);
  EXPECT_EQ(S_OK, builder_->Destroy());
}

}  // namespace
