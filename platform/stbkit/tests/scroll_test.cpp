// The kit's hardware scroll and flicker filter on the virtual clock: the motion an extension record starts, read
// back field by field; the notification event set at the field the scroll reaches its line; the frames' window
// onto a scrolling overlay; SuspendUpdates holding an overlay's frames (and the primary's holding all of them);
// the filter's band against the kernel.
#include "stbkit/flicker.h"
#include "stbkit/kitcontrol.h"
#include "stbkit/stbkit.h"

#include "base/clock.h"
#include "compose.h"
#include "reusedframe.h"
#include "com/activation.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace qz::stbkit;

namespace {

constexpr uint64_t kNtscFieldNs = 1001ull * 1000000000ull;  // x 1/60000

SurfaceExtDesc ScrollRecord(DWORD axis, LONG current, LONG step, LONG interval, LONG end, LONG notify = -1,
                            HANDLE event = nullptr) {
  SurfaceExtDesc r{};
  r.dwSize = 44;
  r.dwFlags = 8 | axis;
  r.lCurrentLine = current;
  r.lScrollStep = step;
  r.lScrollInterval = interval;
  r.lEndLine = end;
  r.lReserved6 = -1;
  r.lNotifyLine = notify;
  r.hNotifyEvent = event;
  return r;
}

class ScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, ConfigureKit(1, 16u * 1024u * 1024u));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_STBRurerControl[0], &control_, CLSCTX_INPROC_SERVER));
    STBBoardInitRecord r{};
    r.words[0] = 4;
    ASSERT_EQ(S_OK, control_->InitBoard(&r));
    init_ = qz::MonotonicNanos();
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_STBRurerRGBEmulation[0], &rgb_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(DD_OK, rgb_->SetDisplayMode(720, 480, 32, 60, 0));
    DDSURFACEDESC d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    ASSERT_EQ(DD_OK, rgb_->CreateSurface(&d, &primary_, nullptr));
  }
  void TearDown() override { ResetKit(); }

  qz::ComPtr<IDirectDrawSurface> Overlay(DWORD w, DWORD h) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = DDSCAPS_OVERLAY;
    d.dwWidth = w;
    d.dwHeight = h;
    qz::ComPtr<IDirectDrawSurface> s;
    EXPECT_EQ(DD_OK, rgb_->CreateSurface(&d, &s, nullptr));
    return s;
  }
  qz::ComPtr<ISTBTDDSurfaceExt> Extension(IDirectDrawSurface* s) {
    qz::ComPtr<ISTBTDDSurfaceExt> ext;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_STBTDDExtension, &ext, CLSCTX_INPROC_SERVER));
    if (ext) {
      EXPECT_EQ(S_OK, ext->AssignSurface(s));
    }
    return ext;
  }
  // Writes f(x, y) into every pixel of the surface.
  template <class F>
  static void Paint(IDirectDrawSurface* s, F f) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
    auto* p = static_cast<DWORD*>(d.lpSurface);
    for (DWORD y = 0; y < d.dwHeight; ++y) {
      for (DWORD x = 0; x < d.dwWidth; ++x) p[y * (d.lPitch / 4) + x] = f(x, y);
    }
    ASSERT_EQ(DD_OK, s->Unlock(d.lpSurface));
  }
  static std::vector<DWORD> Pixels(IDirectDrawSurface* s) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof(d);
    EXPECT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
    const auto* p = static_cast<const DWORD*>(d.lpSurface);
    std::vector<DWORD> out(p, p + d.dwHeight * (d.lPitch / 4));
    EXPECT_EQ(DD_OK, s->Unlock(d.lpSurface));
    return out;
  }
  // The field under way now and the time a field starts (NTSC, counted from InitBoard).
  uint64_t Field() const { return (qz::MonotonicNanos() - init_) * 60000 / kNtscFieldNs; }
  uint64_t FieldStart(uint64_t f) const { return init_ + (f * kNtscFieldNs + 59999) / 60000; }
  void ToField(uint64_t f) {
    const uint64_t at = FieldStart(f), now = qz::MonotonicNanos();
    ASSERT_GE(at, now);
    clock_.Advance(std::chrono::nanoseconds(at - now));
  }
  static SurfaceExtDesc Read(ISTBTDDSurfaceExt* ext) {
    SurfaceExtDesc r{};
    r.dwSize = 44;
    EXPECT_EQ(S_OK, ext->GetSurfaceDescEx(&r));
    return r;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::ComPtr<IBoardControl> control_;
  qz::ComPtr<IDirectDraw2> rgb_;
  qz::ComPtr<IDirectDrawSurface> primary_;
  uint64_t init_ = 0;
};

// ---- motion ----------------------------------------------------------------------------------------------------
TEST_F(ScrollTest, ARecordMovesItsStepEveryIntervalModuloTheLengthAndHaltsAtItsEndLine) {
  struct Case {
    const char* name;
    SurfaceExtDesc record;
    uint64_t fields;  // after the record
    LONG line;
    LONG interval;  // as read back
  } cases[] = {
      {"the axis alone stands", [] { SurfaceExtDesc r{44, 1}; return r; }(), 30, 0, 0},
      {"speed 6: none yet after one field", ScrollRecord(1, 10, 3, 2, -1), 1, 10, 2},
      {"speed 6: one step after two fields", ScrollRecord(1, 10, 3, 2, -1), 2, 13, 2},
      {"speed 6: three steps after seven fields", ScrollRecord(1, 10, 3, 2, -1), 7, 19, 2},
      {"wraps at the buffer's end", ScrollRecord(1, 95, 3, 1, -1), 3, 4, 1},
      {"before its end line", ScrollRecord(1, 10, 3, 2, 20), 6, 19, 2},
      {"halts at its end line, never past it", ScrollRecord(1, 10, 3, 2, 20), 8, 20, 0},
      {"stays halted", ScrollRecord(1, 10, 3, 2, 20), 100, 20, 0},
      {"halts at an end line across the wrap", ScrollRecord(1, 90, 4, 1, 5), 4, 5, 0},
      {"an end line at the start halts at once", ScrollRecord(1, 33, 3, 2, 33), 10, 33, 0},
      {"an interval of 0 stands", ScrollRecord(1, 42, 3, 0, -1), 10, 42, 0},
      {"a crawl counts columns modulo the width", ScrollRecord(2, 60, 2, 1, -1), 3, 2, 1},
      {"bit 2 and lReserved6 change nothing", [] { auto r = ScrollRecord(1, 10, 3, 2, -1); r.dwFlags |= 4; r.lReserved6 = 7; return r; }(), 7, 19, 2},
  };
  qz::ComPtr<IDirectDrawSurface> overlay = Overlay(64, 100);
  qz::ComPtr<ISTBTDDSurfaceExt> ext = Extension(overlay.Get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToField(Field() + 1);
    const uint64_t start = Field();
    SurfaceExtDesc r = c.record;
    ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&r));
    ToField(start + c.fields);
    const SurfaceExtDesc back = Read(ext.Get());
    EXPECT_EQ(c.line, back.lCurrentLine);
    EXPECT_EQ(c.interval, back.lScrollInterval);
    EXPECT_EQ(c.record.lEndLine, back.lEndLine);
    EXPECT_EQ(c.record.dwFlags, back.dwFlags);
  }
  // A plain update ends the motion: the record reads back as it was given.
  SurfaceExtDesc plain{44, 0};
  plain.lCurrentLine = 5;
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&plain));
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(5, Read(ext.Get()).lCurrentLine);
  // A record that names both axes, or a step without an axis, is refused and the last record stands.
  SurfaceExtDesc both = ScrollRecord(3, 0, 1, 1, -1), none = ScrollRecord(0, 0, 1, 1, -1);
  EXPECT_EQ(DDERR_INVALIDPARAMS, ext->SetSurfaceDescExt(&both));
  EXPECT_EQ(DDERR_INVALIDPARAMS, ext->SetSurfaceDescExt(&none));
  EXPECT_EQ(0u, Read(ext.Get()).dwFlags);
}

TEST_F(ScrollTest, TheNotifyEventIsSetAtTheFieldTheScrollReachesOrPassesItsLine) {
  struct Case {
    const char* name;
    LONG start, step, interval, end, notify;
    int64_t field;  // after the record; -1: never
  } cases[] = {
      {"reached exactly", 0, 3, 2, 50, 9, 6},
      {"passed", 0, 3, 2, 50, 10, 8},
      {"across the wrap", 95, 2, 1, -1, 3, 4},
      {"at the end line", 10, 5, 1, 20, 20, 2},
      {"past the end line: never", 10, 5, 1, 20, 21, -1},
      {"at the start line: the next field", 10, 5, 1, 20, 10, 1},
      {"at the start line, halted there: the next field", 10, 5, 2, 10, 10, 1},
      {"standing: never", 10, 5, 0, 20, 15, -1},
  };
  qz::ComPtr<IDirectDrawSurface> overlay = Overlay(64, 100);
  qz::ComPtr<ISTBTDDSurfaceExt> ext = Extension(overlay.Get());
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(event);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToField(Field() + 1);
    const uint64_t start = Field();
    SurfaceExtDesc r = ScrollRecord(1, c.start, c.step, c.interval, c.end, c.notify, event);
    ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&r));
    if (c.field < 0) {
      clock_.Advance(std::chrono::seconds(10));
      EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
      continue;
    }
    const uint64_t at = FieldStart(start + static_cast<uint64_t>(c.field));
    clock_.Advance(std::chrono::nanoseconds(at - 1 - qz::MonotonicNanos()));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "a nanosecond before the field";
    clock_.Advance(std::chrono::nanoseconds(1));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    clock_.Advance(std::chrono::seconds(10));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "once";
  }
  // A later record replaces the notification of an earlier one; a plain update drops it.
  SurfaceExtDesc first = ScrollRecord(1, 0, 1, 1, -1, 10, event);
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&first));
  SurfaceExtDesc later = ScrollRecord(1, 0, 1, 1, -1, 50, event);
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&later));
  clock_.Advance(std::chrono::milliseconds(500));  // 30 fields
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  SurfaceExtDesc plain{44, 0};
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&plain));
  clock_.Advance(std::chrono::seconds(2));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  // The kit keeps its own handle: the caller may close its own meanwhile.
  SurfaceExtDesc closed = ScrollRecord(1, 0, 1, 1, -1, 10, event);
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&closed));
  CloseHandle(event);
  clock_.Advance(std::chrono::seconds(1));
}

// A caller woken at a line answers with a record from that line while the scroll may have passed it within its
// move: a record going on with the motion at the same speed keeps the scroll's line and the fields it moves in.
TEST_F(ScrollTest, ARecordGoingOnFromALineTheScrollPassedInItsLastMoveKeepsItsLineAndItsFields) {
  struct Case {
    const char* name;
    SurfaceExtDesc first;   // set at an even field F: speed 6 from line 0 moves at F + 2, F + 4, ...
    SurfaceExtDesc second;  // set at F + 5
    LONG at6, at7, at8;     // the lines read back at F + 6, F + 7, F + 8
  } cases[] = {
      {"from the line it stands on", ScrollRecord(1, 0, 3, 2, -1), ScrollRecord(1, 6, 3, 2, -1), 9, 9, 12},
      {"from a line it passed in its last move", ScrollRecord(1, 0, 3, 2, -1), ScrollRecord(1, 5, 3, 2, -1), 9, 9, 12},
      {"from a line a whole move back: starts there", ScrollRecord(1, 0, 3, 2, -1), ScrollRecord(1, 3, 3, 2, -1), 3, 6, 6},
      {"at another speed: starts there", ScrollRecord(1, 0, 3, 2, -1), ScrollRecord(1, 6, 2, 1, -1), 8, 10, 12},
      {"from the end line it halted at", ScrollRecord(1, 0, 3, 2, 6), ScrollRecord(1, 6, 3, 2, -1), 9, 9, 12},
      {"from an end line that cut the move short, before the next move: the move whole", ScrollRecord(1, 0, 3, 2, 5),
       ScrollRecord(1, 5, 3, 2, -1), 9, 9, 12},
      {"the same, to an end line the whole move reaches", ScrollRecord(1, 0, 3, 2, 5), ScrollRecord(1, 5, 3, 2, 6), 6, 6, 6},
      {"the same, to an end line the whole move would pass: stays halted", ScrollRecord(1, 0, 3, 2, 5),
       ScrollRecord(1, 5, 3, 2, 5), 5, 5, 5},
      {"the same, once the next move was due: the cut lines stay lost", ScrollRecord(1, 0, 3, 2, 2),
       ScrollRecord(1, 2, 3, 2, -1), 5, 5, 8},
      {"the new end line counts from the scroll's line", ScrollRecord(1, 0, 3, 2, -1), ScrollRecord(1, 5, 3, 2, 10), 9, 9, 10},
      {"after a standing record: starts there", ScrollRecord(1, 0, 0, 0, -1), ScrollRecord(1, 0, 3, 2, -1), 0, 3, 3},
  };
  qz::ComPtr<IDirectDrawSurface> overlay = Overlay(8, 100);
  qz::ComPtr<ISTBTDDSurfaceExt> ext = Extension(overlay.Get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToField((Field() + 2) & ~uint64_t{1});
    const uint64_t start = Field();
    SurfaceExtDesc first = c.first, second = c.second;
    ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&first));
    ToField(start + 5);
    ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&second));
    ToField(start + 6);
    EXPECT_EQ(c.at6, Read(ext.Get()).lCurrentLine);
    ToField(start + 7);
    EXPECT_EQ(c.at7, Read(ext.Get()).lCurrentLine);
    ToField(start + 8);
    EXPECT_EQ(c.at8, Read(ext.Get()).lCurrentLine);
  }
  // Its notification line passed already: set at the next field, not at once.
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(event);
  ToField((Field() + 2) & ~uint64_t{1});
  const uint64_t start = Field();
  SurfaceExtDesc first = ScrollRecord(1, 0, 3, 2, -1);
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&first));
  ToField(start + 5);
  SurfaceExtDesc woken = ScrollRecord(1, 5, 3, 2, -1, 5, event);
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&woken));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  ToField(start + 6);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  SurfaceExtDesc plain{44, 0};
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&plain));
  CloseHandle(event);
}

// ---- frames ----------------------------------------------------------------------------------------------------
// Row y of the buffer carries y in its blue channel (and x in green), opaque.
DWORD RowPixel(DWORD x, DWORD y) { return 0xFF000000u | x << 8 | y; }

TEST_F(ScrollTest, FramesShowTheLinesFromTheCurrentLineOnAtTheFramesSecondField) {
  qz::ComPtr<IDirectDrawSurface> overlay = Overlay(8, 100);
  qz::ComPtr<ISTBTDDSurfaceExt> ext = Extension(overlay.Get());
  Paint(overlay.Get(), RowPixel);
  // The card's scroll view: the whole buffer as source, a 10-line view at (40, 200).
  RECT src{0, 0, 7, 99}, dst{40, 200, 47, 209};
  ASSERT_EQ(DD_OK, overlay->UpdateOverlay(&src, primary_.Get(), &dst, DDOVER_SHOW | DDOVER_ALPHASRC, nullptr));
  struct Case {
    const char* name;
    LONG start;
    LONG end;        // the record's end line, -1 none
    uint64_t field;  // the field the frame is composed in, after the record (set at an even field)
    LONG top;        // the buffer line in the view's first row
  } cases[] = {
      {"the frame of the record's field shows its second field", 10, -1, 0, 10},
      {"a frame composed in its second field", 10, -1, 1, 10},
      {"the next frame: three lines on", 10, -1, 2, 13},
      {"its second field", 10, -1, 3, 13},
      {"five frames on", 10, -1, 10, 25},
      {"wrapping at the buffer's end", 95, -1, 0, 95},
      {"an end line inside the view hides nothing", 10, 16, 0, 10},
      {"halted at the end line: the lines from it on", 10, 16, 20, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToField((Field() + 2) & ~uint64_t{1});
    const uint64_t start = Field();
    SurfaceExtDesc r = ScrollRecord(1, c.start, 3, 2, c.end);
    ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&r));
    if (c.field) ToField(start + c.field);
    const qz::ddraw::Frame f = ComposeFrame(0);
    for (LONG row = 0; row < 10; ++row) {
      const DWORD px = f.At(43, 200 + static_cast<DWORD>(row));
      EXPECT_EQ(RowPixel(3, static_cast<DWORD>((c.top + row) % 100)), px) << "row " << row;
    }
  }
  // A crawl shows the columns from its line on, rows from the source's top: set in an even field, the
  // frame shows the next field's line, one column on.
  ToField((Field() + 2) & ~uint64_t{1});
  SurfaceExtDesc crawl = ScrollRecord(2, 3, 1, 1, -1);
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&crawl));
  const qz::ddraw::Frame f = ComposeFrame(0);
  EXPECT_EQ(3, Read(ext.Get()).lCurrentLine);
  for (DWORD x = 0; x < 8; ++x) EXPECT_EQ(RowPixel((4 + x) % 8, 2), f.At(40 + x, 202)) << "column " << x;
  // A plain update shows the overlay as any other: the source scaled to the destination.
  SurfaceExtDesc plain{44, 0};
  ASSERT_EQ(S_OK, ext->SetSurfaceDescExt(&plain));
  EXPECT_EQ(RowPixel(3, 95), ComposeFrame(0).At(43, 209));
}

TEST_F(ScrollTest, SuspendUpdatesHoldsAnOverlaysFramesAndThePrimarysHoldsEveryOverlay) {
  qz::ComPtr<IDirectDrawSurface> body = Overlay(8, 100), header = Overlay(8, 100);
  qz::ComPtr<ISTBTDDSurfaceExt> bodyExt = Extension(body.Get()), headerExt = Extension(header.Get());
  qz::ComPtr<ISTBTDDSurfaceExt> primaryExt = Extension(primary_.Get());
  Paint(body.Get(), RowPixel);
  Paint(header.Get(), [](DWORD x, DWORD y) { return 0xFF000000u | 0x10000u | x << 8 | y; });
  RECT src{0, 0, 7, 99}, bodyView{0, 100, 7, 139}, headerView{0, 60, 7, 69};
  ASSERT_EQ(DD_OK, body->UpdateOverlay(&src, primary_.Get(), &bodyView, DDOVER_SHOW | DDOVER_ALPHASRC, nullptr));
  ASSERT_EQ(DD_OK, header->UpdateOverlay(&src, primary_.Get(), &headerView, DDOVER_SHOW | DDOVER_ALPHASRC, nullptr));
  // Set in an even field, the scroll steps in even fields: a frame shows the line the record reads back.
  ToField((Field() + 2) & ~uint64_t{1});
  SurfaceExtDesc r = ScrollRecord(1, 40, 3, 2, -1);
  ASSERT_EQ(S_OK, bodyExt->SetSurfaceDescExt(&r));
  const auto top = [](const qz::ddraw::Frame& f, DWORD y) { return static_cast<LONG>(f.At(3, y) & 0xFF); };

  // The body's own hold: its line stands while the clock runs, and moves on from where the scroll is when
  // released.
  const LONG before = top(ComposeFrame(0), 100);
  ASSERT_EQ(S_OK, bodyExt->SuspendUpdates(1));
  clock_.Advance(std::chrono::milliseconds(200));
  EXPECT_EQ(before, top(ComposeFrame(0), 100));
  ASSERT_EQ(S_OK, bodyExt->SuspendUpdates(0));
  const LONG released = top(ComposeFrame(0), 100);
  EXPECT_NE(before, released);
  EXPECT_EQ(Read(bodyExt.Get()).lCurrentLine, released);

  // The primary's hold: a resize transition moves both views and the body's line; no frame shows part of it.
  ASSERT_EQ(S_OK, primaryExt->SuspendUpdates(1));
  const qz::ddraw::Frame held = ComposeFrame(0);
  RECT bodyMoved{0, 150, 7, 189}, headerMoved{0, 110, 7, 119};
  ASSERT_EQ(DD_OK, body->UpdateOverlay(&src, primary_.Get(), &bodyMoved, DDOVER_SHOW | DDOVER_ALPHASRC, nullptr));
  ASSERT_EQ(DD_OK, header->UpdateOverlay(&src, primary_.Get(), &headerMoved, DDOVER_SHOW | DDOVER_ALPHASRC, nullptr));
  clock_.Advance(std::chrono::milliseconds(100));
  EXPECT_EQ(held.pixels, ComposeFrame(0).pixels);
  EXPECT_TRUE(Snapshot(0).overlays[0].shown);
  ASSERT_EQ(S_OK, primaryExt->SuspendUpdates(0));
  const qz::ddraw::Frame after = ComposeFrame(0);
  EXPECT_EQ(0x01u, (after.At(3, 110) >> 16) & 0xFF) << "the header at its new place";
  EXPECT_EQ(0xFF000000u, after.At(3, 60)) << "and gone from the old";
  EXPECT_EQ(0xFF000000u, after.At(3, 100));
  EXPECT_NE(0xFF000000u, after.At(3, 150)) << "the body at its new place";
}

// The whole frame against each pixel's over of its layers, back to front, with opaque views as wide as the frame
// in front of blended full-frame layers (rows they cover), a crawl reaching past the frame's sides and below its
// surface, a view reaching below the frame, a blended view on an opaque one and a stretched opaque overlay; and
// again once blended layers' wholly transparent rows were drawn (and learnt) in a frame, then after they were
// painted anew, after a layer moved, over a video plane, and with a covering layer in front of the middle of
// another's rows.
TEST_F(ScrollTest, EachFramePixelIsTheOverOfItsLayersWherePiecesCoverWholeRows) {
  struct Layer {
    DWORD w, h;
    RECT src, dst;
    bool blend;
    DWORD axis;  // 0 a plain overlay
    LONG line;
    uint32_t seed;
    qz::ComPtr<IDirectDrawSurface> surface;
    qz::ComPtr<ISTBTDDSurfaceExt> ext;
    std::vector<DWORD> pixels;
  };
  // Premultiplied or not, transparent, translucent and opaque runs, now and then a zero pixel among others, and
  // bands of wholly transparent rows.
  const auto pattern = [](uint32_t seed) {
    return [seed](DWORD x, DWORD y) {
      uint32_t v = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
      v ^= v >> 13;
      v *= 0x5bd1e995u;
      v ^= v >> 15;
      if ((y / 8 + seed) % 3 == 0) return 0u;
      switch ((x / 7 + y / 5 + seed) % 5) {
        case 0: return 0u;
        case 1: return v | 0xFF000000u;
        case 2: return v & 0x00FFFFFFu;
        default: return v;
      }
    };
  };
  std::vector<Layer> layers = {
      {720, 480, {0, 0, 719, 479}, {0, 0, 719, 479}, true, 0, 0, 1},
      {720, 76, {0, 0, 719, 75}, {0, 240, 719, 269}, false, 1, 50, 2},
      {720, 630, {0, 0, 719, 629}, {0, 300, 719, 519}, false, 1, 600, 3},
      {200, 50, {0, 0, 199, 49}, {100, 250, 299, 269}, true, 1, 40, 4},
      {300, 20, {0, 0, 299, 19}, {-10, 100, 729, 139}, false, 2, 290, 5},
      {100, 100, {0, 0, 99, 99}, {600, 400, 739, 499}, false, 0, 0, 6},
      {120, 30, {0, 0, 119, 29}, {0, 240, 119, 269}, true, 0, 0, 7},
  };
  Paint(primary_.Get(), pattern(0));
  std::vector<DWORD> primary = Pixels(primary_.Get());
  for (size_t i = 0; i < layers.size(); ++i) {
    Layer& l = layers[i];
    l.surface = Overlay(l.w, l.h);
    l.ext = Extension(l.surface.Get());
    Paint(l.surface.Get(), pattern(l.seed));
    l.pixels = Pixels(l.surface.Get());
    ASSERT_EQ(DD_OK, l.surface->UpdateOverlay(&l.src, primary_.Get(), &l.dst,
                                              DDOVER_SHOW | (l.blend ? DDOVER_ALPHASRC : 0u), nullptr));
    ASSERT_EQ(DD_OK, i == 0 ? l.surface->UpdateOverlayZOrder(DDOVERZ_SENDTOBACK, nullptr)
                            : l.surface->UpdateOverlayZOrder(DDOVERZ_INSERTINFRONTOF, layers[i - 1].surface.Get()));
  }
  // Set in an even field, a frame composed in it shows each record's own line; the clock stands from here on.
  ToField((Field() + 2) & ~uint64_t{1});
  for (Layer& l : layers) {
    if (!l.axis) continue;
    SurfaceExtDesc r = ScrollRecord(l.axis, l.line, 3, 2, -1);
    ASSERT_EQ(S_OK, l.ext->SetSurfaceDescExt(&r));
  }

  std::vector<DWORD> plane;  // the video plane, when set
  const auto expectFrame = [&](const char* when) {
    SCOPED_TRACE(when);
    const qz::ddraw::Frame f = ComposeFrame(0);
    // Into a reused frame the same picture, every pixel written.
    EXPECT_TRUE(f.pixels == qz::stbkit::kittest::ComposeReused(0).pixels);
    std::vector<DWORD> expected(720 * 480, 0xFF000000u);
    for (size_t i = 0; i < expected.size(); ++i) {
      if (!plane.empty()) expected[i] = plane[i] | 0xFF000000u;
      expected[i] = qz::stbkit::detail::Over(primary[i], expected[i]);
    }
    const auto mod = [](LONG v, LONG n) { return ((v % n) + n) % n; };
    for (const Layer& l : layers) {
      const LONG w = static_cast<LONG>(l.w), h = static_cast<LONG>(l.h);
      const LONG sw = l.src.right - l.src.left + 1, sh = l.src.bottom - l.src.top + 1;
      const LONG dw = l.dst.right - l.dst.left + 1, dh = l.dst.bottom - l.dst.top + 1;
      for (LONG vy = 0; vy < dh; ++vy) {
        for (LONG vx = 0; vx < dw; ++vx) {
          const LONG x = l.dst.left + vx, y = l.dst.top + vy;
          if (x < 0 || x >= 720 || y < 0 || y >= 480) continue;
          LONG sx = l.src.left + vx, sy = l.src.top + vy;
          if (l.axis == 0) {
            sx = l.src.left + static_cast<LONG>((2 * vx + 1) * sw / (2 * dw));
            sy = l.src.top + static_cast<LONG>((2 * vy + 1) * sh / (2 * dh));
          } else if (l.axis == 1) {
            sy = mod(l.line + vy, h);
          } else {
            sx = mod(l.line + vx, w);
          }
          const DWORD v = sx < 0 || sx >= w || sy < 0 || sy >= h ? 0u : l.pixels[static_cast<size_t>(sy * w + sx)];
          DWORD& out = expected[static_cast<size_t>(y) * 720 + static_cast<size_t>(x)];
          out = l.blend ? qz::stbkit::detail::Over(v, out) : v | 0xFF000000u;
        }
      }
    }
    ASSERT_EQ(expected.size(), f.pixels.size());
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] != f.pixels[i] && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << i % 720 << "," << i / 720 << ": " << std::hex << f.pixels[i] << " not "
                      << expected[i];
      }
    }
    EXPECT_EQ(0u, wrong);
  };
  expectFrame("the first frame");
  expectFrame("the next frame, nothing changed");
  Paint(primary_.Get(), pattern(1));
  primary = Pixels(primary_.Get());
  Paint(layers[6].surface.Get(), pattern(2));
  layers[6].pixels = Pixels(layers[6].surface.Get());
  expectFrame("the blended layers painted anew");
  layers[6].dst = RECT{300, 10, 419, 39};
  ASSERT_EQ(DD_OK, layers[6].surface->UpdateOverlay(&layers[6].src, primary_.Get(), &layers[6].dst,
                                                    DDOVER_SHOW | DDOVER_ALPHASRC, nullptr));
  expectFrame("a blended layer moved");
  plane.resize(720 * 480);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<DWORD>(i * 2654435761u) & 0x7FFFFFFFu;
  SetVideoPlane(0, plane);
  expectFrame("over a video plane");
  Layer& crawl = layers[4];
  crawl.dst = RECT{-10, 350, 729, 389};  // in front of the rows of the view at 300 .. 479
  ASSERT_EQ(DD_OK, crawl.surface->UpdateOverlay(&crawl.src, primary_.Get(), &crawl.dst, DDOVER_SHOW, nullptr));
  expectFrame("a covering layer in front of the middle of another's rows");
}

// ---- the flicker filter ---------------------------------------------------------------------------------------
TEST(FlickerKernel, WeighsTheColoursByAlphaOneTwoOne) {
  struct Case {
    DWORD above, centre, below, expected;
  } cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFEFEFE},
      {0, 0, 0, 0},
      {0xFF000000, 0xFFFFFFFF, 0x00000000, 0xBFA9A9A9},
      {0x00FF0000, 0xFF0000FF, 0x00FF0000, 0x7F0000FE},  // transparent neighbours lend no colour
      {0xFF204060, 0xFF204060, 0xFF204060, 0xFF1F3F5F},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, FlickerKernel(c.above, c.centre, c.below)) << std::hex << c.centre;
}

TEST_F(ScrollTest, TheFilterRunsTheKernelOverTheBandInPlaceAndIsDoneTwoFieldsLater) {
  qz::ComPtr<IDirectDrawSurface> overlay = Overlay(16, 16);
  qz::ComPtr<ISTBTDDSurfaceExt> ext = Extension(overlay.Get());
  std::mt19937 random(7);
  struct Case {
    const char* name;
    RECT band;  // left, top, width, height
  } cases[] = {
      {"inside", {2, 5, 10, 4}},
      {"from the first row: the row itself above it", {0, 0, 16, 2}},
      {"to the last row: the row itself below it", {3, 13, 5, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paint(overlay.Get(), [&](DWORD, DWORD) { return static_cast<DWORD>(random()); });
    const std::vector<DWORD> before = Pixels(overlay.Get());
    ToField(Field() + 1);
    POINT at{c.band.left, c.band.top};
    SIZE size{c.band.right, c.band.bottom};
    ASSERT_EQ(S_OK, ext->StartFlickerFilter(&at, &size, 0));
    const std::vector<DWORD> after = Pixels(overlay.Get());
    for (LONG y = 0; y < 16; ++y) {
      for (LONG x = 0; x < 16; ++x) {
        const size_t i = static_cast<size_t>(y) * 16 + static_cast<size_t>(x);
        const bool inBand = x >= at.x && x < at.x + size.cx && y >= at.y && y < at.y + size.cy;
        if (!inBand) {
          ASSERT_EQ(before[i], after[i]) << x << "," << y;
          continue;
        }
        const DWORD above = before[i - (y > 0 ? 16 : 0)], below = before[i + (y < 15 ? 16 : 0)];
        ASSERT_EQ(FlickerKernel(above, before[i], below), after[i]) << x << "," << y;
      }
    }
    DWORD done = 0, value = 7;
    ASSERT_EQ(S_OK, ext->QueryFlickerFilterDone(&done, &value));
    EXPECT_EQ(0u, done);
    EXPECT_EQ(0u, value);
    ToField(Field() + 1);
    ASSERT_EQ(S_OK, ext->QueryFlickerFilterDone(&done, &value));
    EXPECT_EQ(0u, done) << "one field later";
    ToField(Field() + 1);
    ASSERT_EQ(S_OK, ext->QueryFlickerFilterDone(&done, &value));
    EXPECT_EQ(1u, done) << "two fields later";
  }
  // A band off the surface is refused and nothing is filtered; so is every band while starts are refused.
  const std::vector<DWORD> before = Pixels(overlay.Get());
  POINT at{0, 15};
  SIZE two{16, 2};
  EXPECT_EQ(DDERR_INVALIDRECT, ext->StartFlickerFilter(&at, &two, 0));
  SetFlickerFilterOutcome(0, FlickerFilterOutcome{E_FAIL, S_OK, 0, S_OK});
  SIZE one{16, 1};
  EXPECT_EQ(E_FAIL, ext->StartFlickerFilter(&at, &one, 0));
  EXPECT_EQ(before, Pixels(overlay.Get()));
}

}  // namespace
