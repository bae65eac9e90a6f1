// The card's overlays keep the contract the grid director relies on from a hardware scroll buffer
// (halvora/testing/scrollbuffercontract.h): a card brought up on the simulated board, its overlays made through the
// card's graphic retriever, the strips plain memory graphics. The card's reader and writer answer the kit's
// wakes in real time, so the clock moves a field at a time and each field waits for them to be back waiting.
#include "../stbcardtest.h"

#include "halvora/testing/scrollbuffercontract.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr auto kField = std::chrono::nanoseconds(16683333);  // 1001/60 ms

class CardBuffers {
 public:
  // A 480-line buffer: the long strip behind a 40-line one fits, the strip after them waits for the scroll. The
  // card reads its current line at the view's first row and its view starts on the buffer's first lines, so a
  // strip is heard as soon as the scroll has come to its first line, and the buffer takes in every line but one.
  static constexpr LONG kBufferLines = 480;
  static constexpr LONG kViewLines = 40;
  static constexpr LONG kLongStrip = 400;
  static constexpr LONG kRoom = kBufferLines - 1;
  static constexpr LONG kHeardAt = 0;
  // The kit's two-field step, the field the reader answers in, and a few fields where the view halts at the end
  // of the data the last plan handed the kit until the reader plans on with the strip written meanwhile.
  static constexpr double kSlackMs = 8 * 16.7;

  explicit CardBuffers(qz::VirtualClock& clock) : clock_(clock) {
    stbtest::SubDeviceLog::Get().Reset();
    EXPECT_EQ(S_OK, qz::stbkit::ConfigureKit(1, qz::stbkit::kDefaultVideoMemory, 0, 0));
    qz::stb::ForgetKitTableForTests();
    // The filter of a tall buffer done at its first poll, so a fill never waits on the clock.
    qz::stbkit::SetFlickerFilterOutcome(0, qz::stbkit::FlickerFilterOutcome{S_OK, S_OK, 1, S_OK});
    qz::testing::LoadRegistry(std::string("[") + kKeyText + "]\n\"Video Mode\"=\"NTSC\"\n");
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     card_.ReleaseAndGetVoidAddress()));
    if (!card_) return;
    {
      stbtest::ClockDriver driver(clock_, 2);
      std::u16string key(kKey);
      EXPECT_EQ(S_OK, card_->Initialize(key.data(), nullptr));
    }
    base_ = Waiters(std::chrono::milliseconds(200));
  }
  ~CardBuffers() {
    if (card_) {
      if (qz::ComPtr<IQZGraphicRetriever> retriever = card_.As<IQZGraphicRetriever>()) {
        for (auto& g : made_) retriever->ReleaseIQZGraphicObject(g.Get());
      }
      made_.clear();
      card_->Destroy();
      card_ = nullptr;
    }
    qz::stbkit::ResetKit();
  }
  CardBuffers(const CardBuffers&) = delete;
  CardBuffers& operator=(const CardBuffers&) = delete;

  qz::ComPtr<IQZGraphicScroll2> Make(LONG width, LONG height) {
    if (!card_) return nullptr;
    qz::ComPtr<IQZGraphic> g;
    EXPECT_EQ(S_OK, card_.As<IQZGraphicRetriever>()->GetIQZGraphicObject(&g));
    if (!g) return nullptr;
    EXPECT_EQ(S_OK, g->Create(width, height, nullptr));
    made_.push_back(g);
    return g.As<IQZGraphicScroll2>();
  }
  qz::ComPtr<IQZGraphic> MakeGraphic(RECT rc, DWORD color) {
    qz::ComPtr<IQZGraphic> m;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                     m.ReleaseAndGetVoidAddress()));
    if (!m) return m;
    const LONG w = rc.right - rc.left, h = rc.bottom - rc.top;
    EXPECT_EQ(S_OK, m->Create(w, h, nullptr));
    EXPECT_EQ(S_OK, m->SetOrigin(rc.left, rc.top));
    EXPECT_EQ(S_OK, m->Clear(rc.left, rc.top, w, h, color));
    return m;
  }
  // A field at a time; before the first and after each, time for the threads that wait on the clock to be back
  // waiting: the card's and two of each buffer made (a buffer's reader and writer start with its first strip).
  // A run that finds fewer at its start, after ten seconds, goes on with those it finds.
  void Run(std::chrono::milliseconds span) {
    size_t threads = base_ + 2 * made_.size();
    if (!clock_.WaitForTimedWaiters(threads, std::chrono::seconds(10))) threads = Waiters(std::chrono::milliseconds(0));
    for (std::chrono::nanoseconds left = span; left.count() > 0; left -= kField) {
      clock_.Advance(std::min<std::chrono::nanoseconds>(left, kField));
      clock_.WaitForTimedWaiters(threads, std::chrono::seconds(2));
    }
  }

 private:
  static constexpr char kKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\ContractCard)";
  static constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\ContractCard";

  // The threads waiting on the clock now, each one more given up to `patience` to arrive.
  size_t Waiters(std::chrono::milliseconds patience) {
    size_t n = 0;
    while (n < 64 && clock_.WaitForTimedWaiters(n + 1, patience)) ++n;
    return n;
  }

  qz::VirtualClock& clock_;
  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedClassObject decoder_{CLSID_QZSTBMpegDecoder, qz::testing::EachNew<stbtest::TestSubDevice>()};
  qz::testing::ScopedClassObject window_{CLSID_QZSTBVideoWindow, qz::testing::EachNew<stbtest::TestSubDevice>()};
  qz::ComPtr<IQZDevice> card_;
  std::vector<qz::ComPtr<IQZGraphic>> made_;
  size_t base_ = 0;  // the card's threads that wait on the clock
};

}  // namespace

namespace qz::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Card, ScrollBufferContract, ::testing::Types<CardBuffers>);
}  // namespace qz::testing
