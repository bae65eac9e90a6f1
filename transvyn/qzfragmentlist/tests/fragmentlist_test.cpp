// The fragment-list viewer over lists written as a file receiver writes them: the folding of short received
// runs, the MaxRanges setting, the range list's own arithmetic, hostile files, and registration.
#include "coqzfragmentlist.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "qzfilebeamcast/qzcompoundfile.h"
#include "qzfilebeamcast/qzfragments.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/libraries.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

using qz::testing::RegisterLibrary;

// The text of a list of missing ranges.
std::u16string Text(const Ranges& missing) {
  // The layout is spelled out here rather than taken from QZRangeList::Text, so a change to the
  // displayed format makes the comparisons fail. Ranges must be given in ascending order, as the
  // list prints them.
  std::string out = "QZRangeList of missing ranges: \n";
  for (const auto& [first, last] : missing) {
    out += "\tQZFragmentRange of type missing:\n\t\tFirst: " + std::to_string(first) + "\tLast: " + std::to_string(last) +
           "\n\n";
  }
  return qz::ToUtf16(out);
}

// Each test gets its own viewer object and reaches it through the helpers below: WriteList or
// WriteBytes puts a file into the sandbox directory, Read loads it, and Display returns the text
// the viewer then holds.
class FragmentList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The viewer rebuilds the bit set with OleLoadFromStream, which creates the object from the
    // class id in the stream, so that class has to be registered before any list is read. The
    // viewer itself is made directly and needs no registration.
    RegisterLibrary("QZBitMask");
    dir_ = qz::testing::SandboxDir();
    ASSERT_EQ(S_OK, CoQZFragmentList::CreateObject(&viewer_));
  }

  // A fragment list of `size` fragments with the given ranges received, as a file receiver writes it.
  std::string WriteList(uint32_t size, const Ranges& received, const std::string& name = "file.frags") {
    qz::beam::FragmentMask mask;
    // A new mask counts all its fragments as missing; clearing a bit marks that fragment received.
    // An empty `received` therefore writes a list with everything missing.
    mask.Init(size);
    for (const auto& [first, last] : received)
      for (uint32_t n = first; n <= last; ++n) mask.Clear(n);
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(S_OK, qz::beam::WriteCompoundFile(path, u"Frags", mask.Save()));
    return path;
  }
  std::string WriteBytes(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  HRESULT Read(const std::string& path) {
    // ReadBitmaskFile takes a non-const string pointer, so the converted path is kept in a local
    // that outlives the call.
    std::u16string wide = qz::ToUtf16(path);
    return viewer_->ReadBitmaskFile(wide.data());
  }
  std::u16string Display() {
    qz::Bstr text;
    EXPECT_EQ(S_OK, viewer_->get_DisplayString(&text));
    return text.ToU16();
  }
  // A negative value deletes the whole settings key, which makes the viewer fall back to its
  // default; zero and above are written as MaxRanges in eight hex digits, the form a dword has in
  // registry text.
  static void SetMaxRanges(long value) {
    qz::testing::LoadRegistry(value < 0 ? "[-HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FragmentList]\n"
                                        : "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FragmentList]\n"
                                          "\"MaxRanges\"=dword:" + [&] {
                                            char hex[24];
                                            std::snprintf(hex, sizeof hex, "%08lx", value);
                                            return std::string(hex);
                                          }() + "\n");
  }

  std::string dir_;
  qz::ComPtr<CoQZFragmentList> viewer_;
};

// The threshold is size / MaxRanges in whole numbers, and only longer received runs are cut out.
// With the default, 1000 / 255 is 3, so a run of 3 stays folded in and a run of 4 is cut; 100 /
// 255 is 0, so even a single fragment is cut. With MaxRanges 2 the threshold is 500: 0-500 has 501
// fragments and goes, 600-998 has 399 and stays, leaving 501-999.
TEST_F(FragmentList, MissingRangesOfWrittenLists) {
  struct Row {
    const char* what;
    long max_ranges;  // -1: no setting
    uint32_t size;
    Ranges received;
    Ranges missing;
  } rows[] = {
      {"0-99 and 500-999 received", -1, 1000, {{0, 99}, {500, 999}}, {{100, 499}}},
      {"nothing received", -1, 1000, {}, {{0, 999}}},
      {"everything received", -1, 1000, {{0, 999}}, {}},
      {"received runs of 3 stay inside the missing range", -1, 1000, {{200, 202}, {600, 600}, {997, 999}},
       {{0, 999}}},
      {"a received run of 4 is cut out", -1, 1000, {{200, 203}, {996, 999}}, {{0, 199}, {204, 995}}},
      {"100 fragments: every received fragment is cut out", -1, 100, {{0, 0}, {50, 50}, {99, 99}},
       {{1, 49}, {51, 98}}},
      {"MaxRanges 1 keeps one range", 1, 1000, {{0, 99}, {500, 999}}, {{0, 999}}},
      {"MaxRanges 0 counts as 255", 0, 1000, {{0, 99}, {500, 999}}, {{100, 499}}},
      {"MaxRanges 2 cuts only runs longer than half", 2, 1000, {{0, 500}, {600, 998}}, {{501, 999}}},
      {"no fragments at all", -1, 0, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Set anew for every row, so that no row runs with the setting of the one before it.
    SetMaxRanges(row.max_ranges);
    ASSERT_EQ(S_OK, Read(WriteList(row.size, row.received)));
    EXPECT_EQ(qz::ToUtf8(Display()), qz::ToUtf8(Text(row.missing)));
  }
}

// The list holds missing ranges, so a step of kind 0 unites and one of kind 1 cuts. Cutting 2-13
// from 0-3, 6-9 and 12-15 trims the outer two to 0-1 and 14-15 and removes the middle one. The
// cases ending at 4294967295 check that the steps past a range's ends do not wrap around.
TEST_F(FragmentList, RangeListUnitesItsKindAndCutsTheOther) {
  struct Step {
    LONG kind;
    uint32_t first, last;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Ranges missing;
  } cases[] = {
      {"touching ranges stay apart", {{0, 0, 4}, {0, 5, 9}}, {{0, 4}, {5, 9}}},
      {"overlapping ranges unite", {{0, 0, 4}, {0, 10, 14}, {0, 3, 11}}, {{0, 14}}},
      {"a range inside is swallowed", {{0, 0, 20}, {0, 5, 6}}, {{0, 20}}},
      {"cutting the middle splits", {{0, 0, 20}, {1, 5, 6}}, {{0, 4}, {7, 20}}},
      {"cutting both ends shortens", {{0, 5, 20}, {1, 0, 6}, {1, 18, 30}}, {{7, 17}}},
      {"cutting over several removes them", {{0, 0, 3}, {0, 6, 9}, {0, 12, 15}, {1, 2, 13}}, {{0, 1}, {14, 15}}},
      {"cutting nothing held changes nothing", {{0, 10, 20}, {1, 0, 9}, {1, 21, 4294967295u}}, {{10, 20}}},
      {"the full number range", {{0, 0, 4294967295u}, {1, 0, 0}}, {{1, 4294967295u}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QZRangeList list(kRangeMissing);
    for (const Step& s : c.steps) list.Add({s.kind, s.first, s.last});
    EXPECT_EQ(qz::ToUtf8(list.Text()), qz::ToUtf8(Text(c.missing)));
  }
  // A list of the other kind shows that a range is united because its kind matches the list's, not
  // because it is missing.
  QZRangeList present(kRangePresent);
  present.Add({kRangePresent, 3, 4});
  EXPECT_EQ(qz::ToUtf8(present.Text()),
            "QZRangeList of present ranges: \n\tQZFragmentRange of type present:\n\t\tFirst: 3\tLast: 4\n\n");
}

// Each bad file must fail at its own stage of CreateBitmask, told apart by the message code, and
// must leave the earlier list on display. That holds because bitmask_ is replaced only after a
// full load, and ReadBitmaskFile does not go on to CreateRangeList after a failure.
TEST_F(FragmentList, HostileFilesFailWithTheirCodes) {
  // A good list is read first so that `before` shows 100-499; with an empty list, a failed read
  // that cleared the ranges would go unnoticed.
  ASSERT_EQ(S_OK, Read(WriteList(1000, {{0, 99}, {500, 999}}, "good.frags")));
  const std::u16string before = Display();

  qz::beam::FragmentMask mask;
  mask.Init(64);
  std::vector<uint8_t> other_stream, foreign, truncated, cut_mask;
  ASSERT_EQ(S_OK, qz::beam::BuildCompoundFile(u"Other", mask.Save(), &other_stream));
  std::vector<uint8_t> foreign_stream = mask.Save();
  foreign_stream[0] ^= 0x01;  // a class id other than the bit set's
  ASSERT_EQ(S_OK, qz::beam::BuildCompoundFile(u"Frags", foreign_stream, &foreign));
  std::vector<uint8_t> short_stream = mask.Save();
  // The class id takes 16 bytes, so the class check still passes and the failure comes from
  // loading the bit set out of the 4 bytes left.
  short_stream.resize(20);  // the class id and a little of the bit set
  ASSERT_EQ(S_OK, qz::beam::BuildCompoundFile(u"Frags", short_stream, &cut_mask));
  ASSERT_EQ(S_OK, qz::beam::BuildCompoundFile(u"Frags", mask.Save(), &truncated));
  // Cut from the end, so the header at the front stays whole and the failure is reported for the
  // stream, not for the storage.
  truncated.resize(truncated.size() - 700);

  struct Case {
    const char* what;
    std::string path;
    DWORD code;
  } cases[] = {
      {"no such file", dir_ + "/absent.frags", 0xC000300E},
      {"not a compound file", WriteBytes(std::vector<uint8_t>(2048, 'x'), "text.frags"), 0xC000300E},
      {"a directory", dir_, 0xC000300E},
      {"no Frags stream", WriteBytes(other_stream, "other.frags"), 0xC0003010},
      {"sectors cut off", WriteBytes(truncated, "truncated.frags"), 0xC0003010},
      {"another class", WriteBytes(foreign, "foreign.frags"), 0xC0003011},
      {"a bit set cut short", WriteBytes(cut_mask, "short.frags"), 0xC0001006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(FAILED(Read(c.path)));
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(item.code, c.code);
    // One context comes from CreateBitmask and one from ReadBitmaskFile, which adds its own as the
    // error passes through; the outermost is last.
    ASSERT_GE(item.contexts.size(), 2u);
    EXPECT_EQ(item.contexts.back().description, u"Creating QZBitmask object from file");
    EXPECT_EQ(Display(), before);  // the list read before stays
  }

  EXPECT_EQ(viewer_->ReadBitmaskFile(nullptr), E_INVALIDARG);
  EXPECT_EQ(qz::testing::TakeThreadItem().Param(u"PARAM"), u"wszFile");
  // The reported name is the text given to CheckParameter, which here differs from the parameter's
  // name in the code.
  EXPECT_EQ(viewer_->get_DisplayString(nullptr), E_INVALIDARG);
  EXPECT_EQ(qz::testing::TakeThreadItem().Param(u"PARAM"), u"pDisplayString");
}

TEST_F(FragmentList, ANewViewerShowsTheHeaderAndEachCreationIsItsOwn) {
  EXPECT_EQ(Display(), u"QZRangeList of missing ranges: \n");
  // Needed only from here on: CreateInstance finds the class through its registration, unlike the
  // fixture's viewer.
  RegisterLibrary("QZFragmentList");
  EXPECT_EQ(qz::testing::ClassesValue(u"Transvyn.QZFragmentList\\CLSID"), u"{DABB6016-1998-11D1-B9E5-00805FCD9693}");
  qz::ComPtr<IQZFragmentList> first, second;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFragmentList, &first, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFragmentList, &second, CLSCTX_INPROC_SERVER));
  EXPECT_NE(first.Get(), second.Get());
  std::u16string path = qz::ToUtf16(WriteList(10, {{2, 3}}));
  ASSERT_EQ(S_OK, first->ReadBitmaskFile(path.data()));
  qz::Bstr one, two;
  ASSERT_EQ(S_OK, first->get_DisplayString(&one));
  ASSERT_EQ(S_OK, second->get_DisplayString(&two));
  // 10 / 255 is 0, so the received run 2-3 is cut out. The second object has read nothing and must
  // still show the bare header, which proves that the two share no range list.
  EXPECT_EQ(one.ToU16(), Text({{0, 1}, {4, 9}}));
  EXPECT_EQ(two.ToU16(), Text({}));
}

}  // namespace
