// Lock order under load: two rendering threads draw, move and resize overlapping surfaces (and take and give
// back short-lived ones) while the card window's thread keeps losing and recovering the display. The run is
// bounded; a watchdog ends the process with the threads that did not finish if it has not ended within a
// minute. Afterwards the device still draws, and every surface's clip list matches the final stacking.
#include "cardscenario.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace dx7scenario {
namespace {

using qz::ddraw::DisplayMode;

constexpr int kRenderIterations = 250;  // per rendering thread
constexpr int kRecoveries = 60;
constexpr auto kWatchdog = std::chrono::seconds(60);

struct Placement {
  LONG x, y, w, h;
};

// Where the surfaces go: inside the target, half off its right and bottom, half off its left and top.
constexpr std::array<POINT, 6> kOrigins{{{100, 80}, {220, 150}, {160, 120}, {480, 360}, {-40, -30}, {300, 200}}};
// Sizes of equal and of different areas, so that the stacking order keeps changing.
constexpr std::array<SIZE, 3> kSizes{{{200, 150}, {150, 200}, {180, 180}}};

// What one thread is doing, for the watchdog's report.
struct Progress {
  const char* name = "";
  std::atomic<int> iteration{0};
  std::atomic<const char*> step{"not started"};
  std::atomic<bool> done{false};
};

// The end of the run: each thread reports here when it is done.
class Finish {
 public:
  void Done(Progress& p) {
    std::lock_guard<std::mutex> guard(mutex_);
    p.done = true;
    cv_.notify_all();
  }
  void Advanced() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++renderSteps_;
    cv_.notify_all();
  }
  // Waits until the rendering threads together have made `steps` iterations or are done.
  void WaitForRenderSteps(int steps, const Progress& r0, const Progress& r1) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return renderSteps_ >= steps || (r0.done && r1.done); });
  }
  bool WaitAllDone(const std::vector<Progress*>& all, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      for (const Progress* p : all)
        if (!p->done) return false;
      return true;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int renderSteps_ = 0;  // guarded by mutex_
};

// Results that a call may legitimately give while the display is being lost and recovered.
class Results {
 public:
  // Sizing, placing, taking and giving back surfaces never depends on the display.
  void Property(const char* who, int iteration, const char* step, HRESULT hr) {
    if (hr != S_OK) Unexpected(who, iteration, step, hr);
  }
  // A drawing is shown, or not shown while the display is lost (S_FALSE from the device is passed on or
  // not), or its presentation met a primary chain lost between the device's check and its copy: that is
  // reported as the display's "surface lost" through the device's item.
  void Drawing(const char* who, int iteration, const char* step, HRESULT hr) {
    if (hr == S_OK || hr == S_FALSE) return;
    if (hr == DDERR_SURFACELOST) {
      qz::ComPtr<IErrorInfo> pending;
      GetErrorInfo(0, &pending);
      auto item = pending ? pending.As<IQZErrorInfo>() : nullptr;
      if (item && qz::testing::ReadItem(item).code == 0xC00021CF) {
        ++lostRaces_;
        return;
      }
      if (pending) SetErrorInfo(0, pending);
    }
    Unexpected(who, iteration, step, hr);
  }
  void Unexpected(const char* who, int iteration, const char* step, HRESULT hr) {
    const std::string line = std::string(who) + " iteration " + std::to_string(iteration) + " " + step + ": " +
                             DescribeThreadError(hr);
    std::lock_guard<std::mutex> guard(mutex_);
    if (unexpected_.size() < 20) unexpected_.push_back(line);
    ++unexpectedCount_;
  }
  std::string Report() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string out;
    for (const auto& line : unexpected_) out += "\n  " + line;
    if (unexpectedCount_ > unexpected_.size()) out += "\n  ... " + std::to_string(unexpectedCount_) + " in all";
    return out;
  }
  int LostRaces() const { return lostRaces_; }

 private:
  std::atomic<int> lostRaces_{0};
  std::mutex mutex_;
  std::vector<std::string> unexpected_;  // guarded by mutex_
  size_t unexpectedCount_ = 0;           // guarded by mutex_
};

class LockOrderStress : public CardTest {};

TEST_F(LockOrderStress, DrawingMovingAndRecoveringTogetherNeverDeadlock) {
  DeviceConfig config;
  WriteDeviceKey(config);

  Card card;
  Progress window, render0, render1;
  window.name = "window thread";
  render0.name = "rendering thread 1";
  render1.name = "rendering thread 2";
  Finish finish;
  Results results;

  // The surfaces of each rendering thread, handed out in this order by the window's thread; only their own
  // thread moves and resizes them.
  std::array<std::array<qz::ComPtr<IQZGraphic>, 2>, 2> surfaces;
  std::array<std::array<Placement, 2>, 2> placed{{{{{40, 40, 200, 150}, {120, 100, 150, 200}}},
                                                  {{{200, 120, 200, 150}, {260, 60, 180, 180}}}}};
  std::array<Image, 2> sources{Image::Pattern(320, 240, 3), Image::Pattern(320, 240, 91)};
  std::array<qz::ComPtr<IQZGraphic>, 2> memory{MemorySurface(sources[0]), MemorySurface(sources[1])};
  ASSERT_TRUE(memory[0] && memory[1]);

  std::mutex readyMutex;
  std::condition_variable readyCv;
  int ready = 0;  // guarded by readyMutex: 1 started, -1 failed
  size_t loggedAtStart = 0;
  std::atomic<int> badModes{0};

  // The card window's thread: starts the device, hands out the surfaces, then loses and recovers the
  // display, spread over the rendering threads' run, pumping the window's messages after each loss.
  std::thread windowThread([&] {
    window.step = "Initialize";
    const HRESULT hr = card.Start();
    bool ok = hr == S_OK;
    if (!ok) ADD_FAILURE() << "Initialize: " << DescribeThreadError(hr);
    for (int t = 0; t < 2 && ok; ++t)
      for (int k = 0; k < 2 && ok; ++k) {
        const Placement& p = placed[t][k];
        surfaces[t][k] = card.NewSurface(p.x, p.y, p.w, p.h);
        ok = surfaces[t][k] != nullptr;
      }
    loggedAtStart = LoggedCount();
    {
      std::lock_guard<std::mutex> guard(readyMutex);
      ready = ok ? 1 : -1;
      readyCv.notify_all();
    }
    if (ok) {
      const HWND hwnd = card.Window();
      for (int r = 0; r < kRecoveries; ++r) {
        window.iteration = r;
        window.step = "waiting for the renderers";
        finish.WaitForRenderSteps(r * 2 * kRenderIterations / kRecoveries, render0, render1);
        if (r % 2 == 0) {
          window.step = "SwitchAway";
          Display().SwitchAway();
          window.step = "SwitchBack";
          Display().SwitchBack();
        } else {
          window.step = "LoseSurfaces";
          Display().LoseSurfaces();
          window.step = "PostMessageW";
          PostMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
        }
        window.step = "pumping messages";
        qz::testing::PumpMessages();
        if (Display().CurrentMode() != DisplayMode{640, 480, 32}) ++badModes;
      }
    }
    window.step = "done";
    finish.Done(window);
  });

  {
    std::unique_lock<std::mutex> lock(readyMutex);
    readyCv.wait(lock, [&] { return ready != 0; });
  }
  if (ready < 0) {
    windowThread.join();
    FAIL() << "the device did not start";
  }

  auto render = [&](int t, Progress& progress) {
    const char* who = progress.name;
    for (int i = 0; i < kRenderIterations; ++i) {
      progress.iteration = i;
      const int k = i % 2;
      IQZGraphic* drawn = surfaces[t][k];
      IQZGraphic* other = surfaces[t][1 - k];
      const Placement& pd = placed[t][k];
      const Placement& po = placed[t][1 - k];
      progress.step = "Clear";
      results.Drawing(who, i, "Clear", drawn->Clear(pd.x, pd.y, pd.w, pd.h, 0xFF000000u | (i * 0x030507 + t * 0x808080)));
      progress.step = "CopyBits";
      results.Drawing(who, i, "CopyBits", other->CopyBits(po.x, po.y, po.w, po.h, memory[t], 0, 0));

      const POINT o = kOrigins[(i * 5 + t * 3) % kOrigins.size()];
      progress.step = "SetOrigin";
      results.Property(who, i, "SetOrigin", drawn->SetOrigin(o.x, o.y));
      placed[t][k].x = o.x;
      placed[t][k].y = o.y;
      const SIZE s = kSizes[(i + t) % kSizes.size()];
      progress.step = "Create";
      results.Property(who, i, "Create", other->Create(s.cx, s.cy, nullptr));
      placed[t][1 - k].w = s.cx;
      placed[t][1 - k].h = s.cy;

      if (i % 8 == 7) {
        // A short-lived surface over the others: taken, placed, drawn and given back.
        qz::ComPtr<IQZGraphic> brief;
        progress.step = "GetIQZGraphicObject";
        results.Property(who, i, "GetIQZGraphicObject", card.Retriever()->GetIQZGraphicObject(&brief));
        if (brief) {
          progress.step = "short-lived surface";
          results.Property(who, i, "Create (short-lived)", brief->Create(100, 80, nullptr));
          results.Property(who, i, "SetOrigin (short-lived)", brief->SetOrigin(200 + t * 40, 160));
          results.Drawing(who, i, "Clear (short-lived)", brief->Clear(200 + t * 40, 160, 100, 80, 0xFFFFFFFF));
          progress.step = "ReleaseIQZGraphicObject";
          results.Property(who, i, "ReleaseIQZGraphicObject", card.Retriever()->ReleaseIQZGraphicObject(brief));
        }
      }
      progress.step = "between iterations";
      finish.Advanced();
    }
    progress.step = "done";
    finish.Done(progress);
  };
  std::thread render0Thread(render, 0, std::ref(render0));
  std::thread render1Thread(render, 1, std::ref(render1));

  if (!finish.WaitAllDone({&window, &render0, &render1}, kWatchdog)) {
    std::string report;
    for (const Progress* p : {&window, &render0, &render1})
      if (!p->done)
        report += std::string("\n  ") + p->name + ": iteration " + std::to_string(p->iteration.load()) + ", in " +
                  p->step.load();
    ADD_FAILURE() << "not finished after " << kWatchdog.count() << " s (deadlock?):" << report;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);  // the stuck threads hold the device's locks: nothing can be cleaned up
  }
  windowThread.join();
  render0Thread.join();
  render1Thread.join();

  EXPECT_EQ("", results.Report()) << "calls with results other than those of a lost display";
  EXPECT_EQ(0, badModes.load()) << "recoveries that left the display in another mode";
  EXPECT_EQ("", LoggedSince(loggedAtStart)) << "errors logged by the device's activation";
  std::printf("%llu frames, %d presentations met a display lost under them\n",
              static_cast<unsigned long long>(Display().FlipCount()), results.LostRaces());

  // The device still draws, and each surface paints exactly what the final stacking leaves it.
  StageModel model(config);
  model.Clear(StageModel::kOwn, 0, 0, 640, 480, 0xFF101010);
  std::array<std::array<int, 2>, 2> ids{};
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 2; ++k) {
      ids[t][k] = model.Add();
      model.Create(ids[t][k], placed[t][k].w, placed[t][k].h);
      model.SetOrigin(ids[t][k], placed[t][k].x, placed[t][k].y);
    }
  uint64_t flips = Display().FlipCount();
  ASSERT_EQ(S_OK, card.Own()->Clear(0, 0, 640, 480, 0xFF101010));
  DWORD color = 0xFF4080C0;
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 2; ++k) {
      const Placement& p = placed[t][k];
      ASSERT_EQ(S_OK, surfaces[t][k]->Clear(p.x, p.y, p.w, p.h, color));
      model.Clear(ids[t][k], p.x, p.y, p.w, p.h, color);
      color ^= 0x00F0A050 + static_cast<DWORD>(t * 2 + k) * 0x00102030;
    }
  EXPECT_EQ(flips + 5, Display().FlipCount());
  EXPECT_TRUE(model.Shows(Display().LastFrame())) << "the surfaces after the run";
}

}  // namespace
}  // namespace dx7scenario
