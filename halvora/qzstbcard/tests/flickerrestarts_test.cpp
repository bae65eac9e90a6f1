// A failing flicker filter on tall scroll buffers: the restart accounting in the card's own device key, one
// restart of the rendering service however many buffers fail, the filter dropped when the restarts are used up
// and it is optional, reported each time when it is not, logged only when restarts are off; the maximum reached
// run by run when the count is written, and within one run when its writes are refused.
#include "stbcardtest.h"

#include "coqzstbgraphic.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "services/services.h"
#include "testing/servicehelper.h"
#include "halvora/testing/refusedwrites.h"

using namespace stbtest;

namespace {

class FlickerRestartTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    qz::testing::UseRecordingServiceHelper();
    ASSERT_EQ(S_OK, qz::services::RecordService(qz::services::ServiceConfig{
                        CoQZSTBGraphic::kRenderingService, u"Halvora", u"/opt/ventry/bin/halvora"}));
  }
  void TearDown() override {
    Release();
    CardTest::TearDown();
  }
  void Release() {
    for (auto& g : made_) Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(g.Get());
    made_.clear();
  }
  // A tall vertical buffer with one strip appended, once the strip is in the buffer.
  void FillTallBuffer() {
    qz::ComPtr<IQZGraphic> g;
    ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&g));
    made_.push_back(g);
    ASSERT_EQ(S_OK, g->Create(64, 200, nullptr));
    qz::ComPtr<IQZGraphicScroll2> buffer = g.As<IQZGraphicScroll2>();
    ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 0, 64, 100}, -1, 0, nullptr));
    qz::ComPtr<IQZGraphic> strip;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                     strip.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, strip->Create(64, 20, nullptr));
    ASSERT_EQ(S_OK, buffer->Append(strip.Get(), 0, nullptr));
    ASSERT_TRUE(qz::testing::WaitUntil([&] {
      LONG n = -1;
      return SUCCEEDED(buffer->GetBufferQueueLines(&n)) && n == 0;
    }));
  }
  DWORD Restarts() {
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE, key_.c_str()));
    DWORD value = 0xFFFFFFFF;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadDword(key.Get(), u"FFRestarts", &value));
    return value;
  }

  std::vector<qz::ComPtr<IQZGraphic>> made_;
};

TEST_F(FlickerRestartTest, RestartsAsATable) {
  ASSERT_EQ(S_OK, BringUp());
  qz::stbkit::SetFlickerFilterOutcome(0, qz::stbkit::FlickerFilterOutcome{E_FAIL, S_OK, 1, S_OK});
  struct Case {
    const char* name;
    DWORD restarts, max, enabled, optional;
    DWORD written;            // "FFRestarts" afterwards
    size_t restartsRequested;  // runs of the service layer's start
    LONG status;               // the process's writer run status
    size_t dropped, cannotDisable;  // warnings 0x8000216D, errors 0xC000216C
  } cases[] = {
      {"2 of 3: counted, one restart for three failing buffers", 2, 3, 1, 1, 3, 1, 2, 0, 0},
      {"3 of 3, optional: the filter is dropped", 3, 3, 1, 1, 0, 0, 4, 1, 0},
      {"3 of 3, not optional: reported each time", 3, 3, 1, 0, 3, 0, 1, 0, 3},
      {"restarts off: logged only", 2, 3, 0, 1, 2, 0, 1, 0, 0},
  };
  // The recording helper's file may hold runs of earlier tests.
  size_t requested = qz::testing::RecordedServiceHelperCalls(0, 0).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::stb::ResetWriterRunStatusForTests();
    const size_t droppedBefore = LoggedCode(0x8000216D).size(), cannotBefore = LoggedCode(0xC000216C).size();
    WriteKey(Dword("FFRestarts", c.restarts) + Dword("FFRestartsMax", c.max) + Dword("FFRestartsEnabled", c.enabled) +
             Dword("FlickerFilterOptional", c.optional) + Dword("Flicker Filter", 1));
    for (int i = 0; i < 3; ++i) FillTallBuffer();
    Release();  // the writers have stopped
    EXPECT_EQ(c.written, Restarts());
    EXPECT_EQ(c.status, qz::stb::WriterRunStatusForTests());
    EXPECT_EQ(c.dropped, LoggedCode(0x8000216D).size() - droppedBefore);
    EXPECT_EQ(c.cannotDisable, LoggedCode(0xC000216C).size() - cannotBefore);
    requested += c.restartsRequested;
    const auto calls = qz::testing::RecordedServiceHelperCalls(requested, c.restartsRequested ? 10000 : 300);
    EXPECT_EQ(requested, calls.size());
    for (const auto& call : calls) EXPECT_EQ("start Halvora 10000", call);
  }
}

// The restarts used up: run after run (a new process each: the writer run status starts at 0) while the count
// is written, and within one run, without restarting the service, while the store refuses it: each refused count
// recorded and kept for the card's next overlays, until the filter is dropped.
TEST_F(FlickerRestartTest, TheMaximumIsReachedAcrossRunsAndWithinARunWhoseCountIsRefused) {
  ASSERT_EQ(S_OK, BringUp());
  qz::stbkit::SetFlickerFilterOutcome(0, qz::stbkit::FlickerFilterOutcome{E_FAIL, S_OK, 1, S_OK});
  const std::string settings =
      Dword("FFRestartsMax", 3) + Dword("FFRestartsEnabled", 1) + Dword("FlickerFilterOptional", 1) + Dword("Flicker Filter", 1);
  size_t requested = qz::testing::RecordedServiceHelperCalls(0, 0).size();

  WriteKey(Dword("FFRestarts", 0) + settings);
  for (DWORD run = 1; run <= 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    qz::stb::ResetWriterRunStatusForTests();
    const size_t dropped = LoggedCode(0x8000216D).size();
    FillTallBuffer();
    Release();
    EXPECT_EQ(run <= 3 ? run : 0u, Restarts());
    EXPECT_EQ(run <= 3 ? 0u : 1u, LoggedCode(0x8000216D).size() - dropped);
    if (run <= 3) ++requested;
    EXPECT_EQ(requested, qz::testing::RecordedServiceHelperCalls(requested, run <= 3 ? 10000 : 300).size());
  }

  qz::stb::ResetWriterRunStatusForTests();
  WriteKey(Dword("FFRestarts", 0) + settings);
  const size_t refusedBefore = LoggedCode(0xC0001032).size(), droppedBefore = LoggedCode(0x8000216D).size();
  {
    qz::testing::RefusedRegistryWrites refused({"FFRestarts"});
    for (int buffer = 0; buffer < 8 && qz::stb::WriterRunStatusForTests() != 4; ++buffer) FillTallBuffer();
    Release();
  }
  EXPECT_EQ(4, qz::stb::WriterRunStatusForTests()) << "the filter was dropped";
  EXPECT_EQ(1u, LoggedCode(0x8000216D).size() - droppedBefore);
  EXPECT_EQ(4u, LoggedCode(0xC0001032).size() - refusedBefore) << "the counts 1, 2 and 3 and the zero, each refused";
  EXPECT_EQ(0u, Restarts()) << "the key never took a count";
  EXPECT_EQ(requested, qz::testing::RecordedServiceHelperCalls(requested, 300).size()) << "no restart asked for";
}

}  // namespace

namespace {

// Each card's overlays count in their own card's key: a failing filter on one card's buffer counts there, a
// good pass on the other card's buffer sets that card's count back to 0.
TEST_F(FlickerRestartTest, TwoCardsKeepTheirOwnCounts) {
  qz::stb::ResetWriterRunStatusForTests();
  const size_t before = qz::testing::RecordedServiceHelperCalls(0, 0).size();
  const std::string restarts = Dword("FFRestarts", 1) + Dword("FFRestartsMax", 3) + Dword("FFRestartsEnabled", 1) +
                               Dword("FlickerFilterOptional", 1) + Dword("Flicker Filter", 1);
  WriteKey(restarts);
  ASSERT_EQ(S_OK, BringUp());
  qz::testing::LoadRegistry("[" + keyText_ + "B]\n" + Dword("Card Number", 2) + restarts);
  qz::ComPtr<IQZDevice> second;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                   second.ReleaseAndGetVoidAddress()));
  std::u16string secondKey = key_ + u"B";
  {
    ClockDriver driver(clock_, 2);
    ASSERT_EQ(S_OK, second->Initialize(secondKey.data(), nullptr));
  }
  qz::stbkit::SetFlickerFilterOutcome(0, qz::stbkit::FlickerFilterOutcome{E_FAIL, S_OK, 1, S_OK});
  qz::stbkit::SetFlickerFilterOutcome(1, qz::stbkit::FlickerFilterOutcome{S_OK, S_OK, 1, S_OK});
  FillTallBuffer();  // on the first card: fails, counted
  {
    qz::ComPtr<IQZGraphicRetriever> retriever;
    ASSERT_EQ(S_OK, second->QueryInterface(IID_IQZGraphicRetriever, retriever.ReleaseAndGetVoidAddress()));
    qz::ComPtr<IQZGraphic> g;
    ASSERT_EQ(S_OK, retriever->GetIQZGraphicObject(&g));
    ASSERT_EQ(S_OK, g->Create(64, 200, nullptr));
    qz::ComPtr<IQZGraphicScroll2> buffer = g.As<IQZGraphicScroll2>();
    ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 0, 64, 100}, -1, 0, nullptr));
    qz::ComPtr<IQZGraphic> strip;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                     strip.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, strip->Create(64, 20, nullptr));
    ASSERT_EQ(S_OK, buffer->Append(strip.Get(), 0, nullptr));
    ASSERT_TRUE(qz::testing::WaitUntil([&] {
      LONG n = -1;
      return SUCCEEDED(buffer->GetBufferQueueLines(&n)) && n == 0;
    }));
    ASSERT_EQ(S_OK, retriever->ReleaseIQZGraphicObject(g.Get()));
  }
  Release();
  EXPECT_EQ(2u, Restarts());
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.OpenForRead(HKEY_LOCAL_MACHINE, secondKey.c_str()));
  DWORD value = 7;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegReadDword(key.Get(), u"FFRestarts", &value));
  EXPECT_EQ(0u, value);
  EXPECT_EQ(before + 1, qz::testing::RecordedServiceHelperCalls(before + 1).size());
  second->Destroy();
}

}  // namespace
