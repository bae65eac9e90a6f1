// The shared helpers and the attribute record holders.
#include "actorframework/qzactorhelpers.h"
#include "actorframework/qzattributeholders.h"
#include "world.h"

TEST(ActorHelpers, UnpremultiplyClockTicksAndCharacterRuns) {
  struct Pixel {
    // The top byte is alpha, and each colour becomes colour * 255 / alpha, rounded: 0x40 * 255 /
    // 0x80 = 127.5 gives 0x80. Alpha 0 gives 0 for the whole pixel, which avoids the division.
    DWORD in, out;
  } pixels[] = {
      {0x00FFFFFF, 0},          {0xFF123456, 0xFF123456}, {0x80404040, 0x80808080},
      {0x01010101, 0x01FFFFFF}, {0x03000001, 0x03000055}, {0x10FF0000, 0x10FF0000},  // held to 255, not spilled
  };
  for (const Pixel& p : pixels) EXPECT_EQ(p.out, UnpremultiplyRGBA(p.in)) << std::hex << p.in;

  const CQZDateTime noon(u"12/17/2026 12:00:00.000");
  struct Tick {
    uint64_t afterNoon;  // ticks
    // A second is 10000000 ticks. When the next second is 15 ms away or less, the one after it is
    // chosen: 0.984 s leads to 1 s, but 0.985 s leads to 2 s. Ticks below a millisecond are
    // carried over, hence the extra 5000.
    uint64_t next;       // ticks after noon
  } ticks[] = {
      {0, 10000000}, {9840000, 10000000}, {9850000, 20000000}, {5000 + 10000000, 20000000 + 5000},
  };
  for (const Tick& t : ticks) {
    CQZDateTime at = CQZDateTime::FromTicks(noon.GetTicks() + t.afterNoon);
    EXPECT_EQ(noon.GetTicks() + t.next, CalcNextSecondTime(at).GetTicks()) << t.afterNoon;
  }
  EXPECT_FALSE(noon < noon);
  // The two times differ only in the top bit of their low halves, so comparing those halves as
  // signed numbers would reverse the order.
  EXPECT_TRUE(CQZDateTime::FromTicks(0x100000000ull + 0x7FFFFFFF) < CQZDateTime::FromTicks(0x100000000ull + 0x80000000));

  const std::u16string blanks = u" \t\u00A0";
  const std::u16string text = u"  \u00A0x";
  struct Run {
    // The end is exclusive and -1 means the end of the text. An end or start past the text is
    // allowed.
    LONG start, end, count;
  } runs[] = {{0, -1, 3}, {3, -1, 0}, {1, 2, 1}, {2, 2, 0}, {1, 99, 2}, {9, -1, 0}};
  for (const Run& r : runs) EXPECT_EQ(r.count, CountCharsInSet(blanks, text, r.start, r.end)) << r.start << ".." << r.end;
  EXPECT_EQ(2, CountCharsInSet(blanks, u"  ", 0, 40));  // stops at the text's end

  CQZTraceStreamRegistry registry;
  EXPECT_EQ(&registry.GetStream(0), &GetDefaultTraceStream(registry));
}

TEST(ActorHelpers, RecordHoldersFreeWhatTheRecordOwns) {
  { QZATextStructHolder empty; }  // nothing to free
  qz::ComPtr<qz::testing::TestBackground> font;  // any object stands for the font here: only its count matters
  ASSERT_EQ(S_OK, qz::testing::TestBackground::CreateObject(&font, qz::testing::Layers{}));
  const ULONG before = font->RefCount();
  {
    QZATextStructHolder text;
    text.bstrContent = SysAllocString(u"content");
    // This extra reference is the one the holder gives back when it is destroyed.
    font->AddRef();
    text.pIQZPFont = reinterpret_cast<IQZPFont*>(static_cast<IQZPBackground*>(font.Get()));
    QZABitmapStructHolder bitmap;
    bitmap.bstrImageSource = SysAllocString(u"logo.png");
    QZPBackgroundStructHolder background;
    background.bstrImageFilename = SysAllocString(u"back.png");
    EXPECT_EQ(before + 1, font->RefCount());
  }
  EXPECT_EQ(before, font->RefCount());
}
