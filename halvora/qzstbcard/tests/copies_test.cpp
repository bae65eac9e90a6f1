// The card surfaces' copies against the memory surfaces' copies: for each case the same source, the same
// arguments and a destination of the same size and origin, once a card overlay (its pixels in the kit) and once
// a memory surface; both must succeed or fail alike and end with the same pixels. Sources that give their pixels
// directly and sources that give only rows (GetBits) are both copied.
#include "stbcardtest.h"

#include "idl/halvora/surfaces.h"

using namespace stbtest;

namespace {

// A source that answers IQZGraphic only: the copy reads it row by row. Its readers' lock guards nothing of
// its own (the wrapped surface's GetBits takes that surface's lock).
class RowsOnly : public qz::ComClass<RowsOnly, IQZGraphic> {
 public:
  void Wrap(IQZGraphic* inner) { inner_ = inner; }
  HRESULT Create(LONG w, LONG h, DWORD* bits) override { return inner_->Create(w, h, bits); }
  HRESULT Clear(LONG l, LONG t, LONG w, LONG h, DWORD c) override { return inner_->Clear(l, t, w, h, c); }
  HRESULT CopyBits(LONG l, LONG t, LONG w, LONG h, IQZGraphic* s, LONG sl, LONG st) override {
    return inner_->CopyBits(l, t, w, h, s, sl, st);
  }
  HRESULT GetBits(LONG l, LONG t, LONG w, DWORD* bits, LONG* count) override {
    return inner_->GetBits(l, t, w, bits, count);
  }
  HRESULT GetSize(LONG* w, LONG* h) override { return inner_->GetSize(w, h); }
  HRESULT SetOrigin(LONG x, LONG y) override { return inner_->SetOrigin(x, y); }
  HRESULT GetOrigin(LONG* x, LONG* y) override { return inner_->GetOrigin(x, y); }
  HRESULT GetBitsPtr(DWORD** bits) override { return inner_->GetBitsPtr(bits); }
  HRESULT ReadLock() override { return S_OK; }
  HRESULT ReadUnlock() override { return S_OK; }
  HRESULT WriteLock() override { return inner_->WriteLock(); }
  HRESULT WriteUnlock() override { return inner_->WriteUnlock(); }

 private:
  qz::ComPtr<IQZGraphic> inner_;
};

struct Copy {
  const char* name;
  POINT destOrigin;
  POINT sourceOrigin;
  RECT rect;  // left, top, width, height (stage coordinates of the destination)
  POINT from;  // the source position, in the source's stage coordinates
};

constexpr LONG kDestW = 40, kDestH = 30, kSrcW = 24, kSrcH = 16;

const Copy kCopies[] = {
    {"inside", {0, 0}, {0, 0}, {4, 3, 10, 8}, {2, 1}},
    {"source reaches left", {0, 0}, {0, 0}, {5, 5, 12, 6}, {-4, 2}},
    {"source reaches above", {0, 0}, {0, 0}, {5, 5, 8, 10}, {3, -6}},
    {"source reaches right and below", {0, 0}, {0, 0}, {0, 0, 30, 25}, {10, 8}},
    {"destination reaches left and above", {0, 0}, {0, 0}, {-5, -3, 12, 9}, {0, 0}},
    {"destination reaches right and below", {0, 0}, {0, 0}, {34, 26, 12, 9}, {1, 1}},
    {"both moved on the stage", {100, 50}, {-20, 7}, {104, 52, 14, 9}, {-22, 9}},
    {"wholly off the destination", {0, 0}, {0, 0}, {50, 0, 5, 5}, {0, 0}},
    {"wholly off the source", {0, 0}, {0, 0}, {0, 0, 5, 5}, {30, 0}},
    {"empty", {0, 0}, {0, 0}, {3, 3, 0, 4}, {0, 0}},
};

class CopyTest : public CardTest {
 protected:
  qz::ComPtr<IQZGraphic> Memory(LONG w, LONG h) {
    qz::ComPtr<IQZGraphic> g;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                     g.ReleaseAndGetVoidAddress()));
    if (g) {
      EXPECT_EQ(S_OK, g->Create(w, h, nullptr));
    }
    return g;
  }
  // Every pixel of a surface, row by row, read through GetBits at its origin.
  static std::vector<DWORD> Pixels(IQZGraphic* g) {
    LONG w = 0, h = 0, x = 0, y = 0;
    EXPECT_EQ(S_OK, g->GetSize(&w, &h));
    EXPECT_EQ(S_OK, g->GetOrigin(&x, &y));
    std::vector<DWORD> out(static_cast<size_t>(w) * h);
    for (LONG row = 0; row < h; ++row) {
      LONG count = 0;
      EXPECT_EQ(S_OK, g->GetBits(x, y + row, w, out.data() + static_cast<size_t>(row) * w, &count));
    }
    return out;
  }
};

TEST_F(CopyTest, CardCopiesEqualMemoryCopies) {
  ASSERT_EQ(S_OK, BringUp());
  // A source whose every pixel differs: premultiplied-safe opaque values.
  qz::ComPtr<IQZGraphic> source = Memory(kSrcW, kSrcH);
  for (LONG y = 0; y < kSrcH; ++y)
    for (LONG x = 0; x < kSrcW; ++x)
      ASSERT_EQ(S_OK, source->Clear(x, y, 1, 1, 0xFF000000u | static_cast<DWORD>(y << 8 | x) | 0x400000));
  qz::ComPtr<RowsOnly> rows;
  ASSERT_EQ(S_OK, RowsOnly::CreateObject(&rows));
  rows->Wrap(source.Get());

  for (const Copy& c : kCopies) {
    for (IQZGraphic* from : {source.Get(), static_cast<IQZGraphic*>(rows.Get())}) {
      SCOPED_TRACE(std::string(c.name) + (from == source.Get() ? ", direct pixels" : ", rows"));
      ASSERT_EQ(S_OK, source->SetOrigin(c.sourceOrigin.x, c.sourceOrigin.y));
      qz::ComPtr<IQZGraphic> card;
      ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&card));
      ASSERT_EQ(S_OK, card->Create(kDestW, kDestH, nullptr));
      qz::ComPtr<IQZGraphic> memory = Memory(kDestW, kDestH);
      for (IQZGraphic* dest : {card.Get(), memory.Get()}) {
        ASSERT_EQ(S_OK, dest->SetOrigin(c.destOrigin.x, c.destOrigin.y));
        ASSERT_EQ(S_OK, dest->Clear(c.destOrigin.x, c.destOrigin.y, kDestW, kDestH, 0xFF101010));
      }
      const HRESULT onCard = card->CopyBits(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, from, c.from.x, c.from.y);
      qz::DiscardErrorInfo();
      const HRESULT inMemory =
          memory->CopyBits(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, from, c.from.x, c.from.y);
      qz::DiscardErrorInfo();
      EXPECT_EQ(SUCCEEDED(inMemory), SUCCEEDED(onCard)) << std::hex << inMemory << " " << onCard;
      EXPECT_EQ(Pixels(memory.Get()), Pixels(card.Get()));
      ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(card.Get()));
    }
  }
}

}  // namespace
