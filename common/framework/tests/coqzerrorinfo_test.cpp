// The error-info item: its fields, its IErrorInfo view, its stream form byte for byte, and the round trip
// through OleSaveToStream / OleLoadFromStream.
#include "framework/coqzerrorinfo.h"

#include "base/clock.h"
#include "com/activation.h"
#include "com/marshal.h"
#include "com/persist.h"
#include "com/stream.h"
#include "frameworktesting.h"
#include "testing/itemreader.h"
#include "testing/streams.h"
#include "registry/classes.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using frameworktest::Hex;
using frameworktest::NewItem;
using qz::testing::NewStream;

// Checks the error-info item through its public interfaces, with the clock fixed so that the saved
// bytes can be predicted. Most tests fill an item through SetInfo, AddContext and AddParam, then
// read it back as a record or compare its stream with hex text. Others feed hand-made bytes to
// Load to see which are refused and what the item keeps. Failures are checked twice where it
// matters: by the returned code, and by whether the thread received an error item of its own.
constexpr uint64_t kItemTime = 0x01D9A4B3C2D1E0F0ull;
constexpr CLSID kOrigin = QZ_GUID("DABAC065-1998-11D1-B9E5-00805FCD9693");

qz::ComPtr<IStream> StreamOf(const Bytes& bytes) {
  qz::ComPtr<IStream> s = NewStream();
  EXPECT_EQ(S_OK, s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
  LARGE_INTEGER zero{};
  // The write leaves the position at the end; without the rewind Load would start there and find
  // no bytes.
  EXPECT_EQ(S_OK, s->Seek(zero, STREAM_SEEK_SET, nullptr));
  return s;
}

Bytes Contents(IStream* s) {
  STATSTG stat{};
  // The size comes from the stream itself, so surplus bytes at the end of a save show up in the
  // comparison too.
  EXPECT_EQ(S_OK, s->Stat(&stat, STATFLAG_NONAME));
  LARGE_INTEGER zero{};
  EXPECT_EQ(S_OK, s->Seek(zero, STREAM_SEEK_SET, nullptr));
  Bytes out(static_cast<size_t>(stat.cbSize.QuadPart));
  ULONG read = 0;
  EXPECT_EQ(S_OK, s->Read(out.data(), static_cast<ULONG>(out.size()), &read));
  return out;
}

// The pointer carries no reference of its own, so the item must outlive its use.
IQZErrorInfo* Itf(const qz::ComPtr<CoQZErrorInfo>& item) { return static_cast<IQZErrorInfo*>(item.Get()); }

class ErrorItem : public ::testing::Test {
 protected:
  qz::VirtualClock clock_{qz::TicksToFileTime(kItemTime)};
  // Declared after clock_, which it refers to, so it is destroyed first and never outlasts the
  // clock.
  qz::ScopedTimeSource use_clock_{clock_};
};

TEST_F(ErrorItem, StartsEmptyDirtyAndStampedWithTheCurrentTime) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  qz::testing::ItemRecord r = qz::testing::ReadItem(Itf(item));
  EXPECT_EQ(kItemTime, qz::FileTimeToTicks(r.time));
  EXPECT_EQ(0, r.hr);
  EXPECT_EQ(0, r.category);
  EXPECT_EQ(0u, r.code);
  EXPECT_TRUE(r.contexts.empty());
  EXPECT_TRUE(r.params.empty());
  // IsDirty answers S_OK for changed and S_FALSE for clean; both are success codes, so the tests
  // compare the exact value.
  EXPECT_EQ(S_OK, item->IsDirty());

  // Both outputs start with other values, which proves that the calls overwrite them rather than
  // merely succeed.
  qz::Bstr help(u"left by the caller");
  DWORD help_context = 99;
  EXPECT_EQ(S_OK, item->GetHelpFile(&help));
  EXPECT_EQ(u"", help.View());
  EXPECT_EQ(S_OK, item->GetHelpContext(&help_context));
  EXPECT_EQ(0u, help_context);
}

TEST_F(ErrorItem, AnswersItsInterfacesAsOneObject) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  qz::ComPtr<IUnknown> identity = item->GetUnknown();
  for (const IID* iid : {&IID_IErrorInfo, &IID_IQZErrorInfo, &IID_IQZErrorInfo2, &IID_IQZLogItem,
                         &IID_IPersistStream, &IID_IPersist, &IID_IMarshal}) {
    qz::ComPtr<IUnknown> got;
    ASSERT_EQ(S_OK, identity->QueryInterface(*iid, got.ReleaseAndGetVoidAddress()));
    // IMarshal has to be available but is exempt from the identity comparison; the other
    // interfaces must all lead back to the same object.
    if (*iid != IID_IMarshal) {
      EXPECT_TRUE(qz::IsSameObject(identity, got));
    }
  }
  qz::ComPtr<IUnknown> none;
  EXPECT_EQ(E_NOINTERFACE, identity->QueryInterface(IID_ISupportErrorInfo, none.ReleaseAndGetVoidAddress()));
}

TEST_F(ErrorItem, EmptyItemSavesAsTwentyEightBytes) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  // The three arguments are category, code and result, but the stream puts the result first:
  // E_INVALIDARG, 0x80070057, opens it as 57 00 07 80.
  item->SetInfo(1, static_cast<LONG>(0xC000100D), E_INVALIDARG);
  qz::ComPtr<IStream> s = NewStream();
  ASSERT_EQ(S_OK, item->Save(s, FALSE));
  // Numbers are little-endian: result, category and code take 4 bytes each, the time 8, and the
  // counts of contexts and parameters 4 each, 28 in all. The time bytes are kItemTime reversed, F0
  // first and 01 last.
  EXPECT_EQ(Hex("57 00 07 80  01 00 00 00  0D 10 00 C0  F0 E0 D1 C2 B3 A4 D9 01  00 00 00 00  00 00 00 00"),
            Contents(s));
  EXPECT_EQ(S_OK, item->IsDirty()) << "saved without clearing the dirty flag";
  // Only the second argument differs from the save above: TRUE clears the dirty flag, FALSE leaves
  // it.
  ASSERT_EQ(S_OK, item->Save(NewStream(), TRUE));
  EXPECT_EQ(S_FALSE, item->IsDirty());
}

TEST_F(ErrorItem, SavesContextsAndEveryParameterOfTheOrderedView) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  item->SetInfo(4, 0x12, E_FAIL);
  const CLSID clsid = kOrigin;
  ASSERT_EQ(S_OK, item->AddContext(&clsid, &IID_NULL, u"F", u"src\\dir\\a.c", 7, u""));
  ASSERT_EQ(S_OK, item->AddParam(u"A", u"1"));
  ASSERT_EQ(S_OK, item->AddParam(u"B", u"2"));
  ASSERT_EQ(S_OK, item->AddParam(u"A", u"3"));

  // Adding a name again replaces its value and lists it once more: A = 3, B = 2, A = 3.
  qz::testing::ItemRecord r = qz::testing::ReadItem(Itf(item));
  using P = std::pair<std::u16string, std::u16string>;
  EXPECT_EQ((std::vector<P>{{u"A", u"3"}, {u"B", u"2"}, {u"A", u"3"}}), r.params);

  qz::ComPtr<IStream> s = NewStream();
  ASSERT_EQ(S_OK, item->Save(s, TRUE));
  // A string is stored as its size in bytes, terminator included, followed by UTF-16 text. "F" is
  // 2 units and so 4 bytes, "a.c" is 4 units and so 8, and an empty string still takes 2 for its
  // terminator.
  Bytes expected = Hex(
      "05 40 00 80  04 00 00 00  12 00 00 00  F0 E0 D1 C2 B3 A4 D9 01"
      "  01 00 00 00"                                            // one context
      "  65 C0 BA DA 98 19 D1 11 B9 E5 00 80 5F CD 96 93"        // its CLSID
      "  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"        // its IID
      "  04 00 00 00 46 00 00 00"                                // "F"
      "  08 00 00 00 61 00 2E 00 63 00 00 00"                    // "a.c", the path cut off
      "  07 00 00 00"                                            // line 7
      "  02 00 00 00 00 00"                                      // "" as a present string
      "  03 00 00 00"                                            // three ordered parameters
      "  04 00 00 00 41 00 00 00  04 00 00 00 33 00 00 00"       // A = 3
      "  04 00 00 00 42 00 00 00  04 00 00 00 32 00 00 00"       // B = 2
      "  04 00 00 00 41 00 00 00  04 00 00 00 33 00 00 00");     // A = 3
  EXPECT_EQ(expected, Contents(s));
}

TEST_F(ErrorItem, RoundTripsThroughTheObjectForm) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  item->SetInfo(1, static_cast<LONG>(0xC000100A), QZ_HR(0x80070002));
  const CLSID clsid = kOrigin;
  const IID iid = IID_IQZLogItem;
  ASSERT_EQ(S_OK, item->AddContext(&clsid, &iid, u"Origin", u"c:\\src\\origin.cpp", 12, u"QueryValue"));
  ASSERT_EQ(S_OK, item->AddContext(&clsid, &IID_NULL, u"Caller", u"caller.cpp", 99, u"Load Settings"));
  ASSERT_EQ(S_OK, item->AddParam(u"KEY", u"SOFTWARE\\Ventry Networks"));
  ASSERT_EQ(S_OK, item->AddParam(u"VALUE", u"Größe ✓"));
  ASSERT_EQ(S_OK, item->AddParam(u"EMPTY", u""));

  qz::ComPtr<IStream> s = NewStream();
  // The standard helper writes the class id ahead of the item's own bytes, which lets
  // OleLoadFromStream create the right object before calling its Load. A stream written by Save
  // alone lacks that prefix.
  ASSERT_EQ(S_OK, OleSaveToStream(item.As<IPersistStream>(), s));
  LARGE_INTEGER zero{};
  ASSERT_EQ(S_OK, s->Seek(zero, STREAM_SEEK_SET, nullptr));
  qz::ComPtr<IQZErrorInfo> loaded;
  ASSERT_EQ(S_OK, OleLoadFromStream(s, IID_IQZErrorInfo, loaded.ReleaseAndGetVoidAddress()));

  qz::testing::ItemRecord a = qz::testing::ReadItem(Itf(item)), b = qz::testing::ReadItem(loaded);
  EXPECT_EQ(qz::FileTimeToTicks(a.time), qz::FileTimeToTicks(b.time));
  EXPECT_EQ(a.hr, b.hr);
  EXPECT_EQ(a.category, b.category);
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(a.params, b.params);
  ASSERT_EQ(2u, b.contexts.size());
  // The directory was dropped, so only the name after the last backslash makes the trip.
  EXPECT_EQ(u"origin.cpp", b.contexts[0].file);
  EXPECT_EQ(iid, b.contexts[0].iid);
  EXPECT_EQ(12, b.contexts[0].line);
  EXPECT_EQ(u"Caller", b.contexts[1].function);
  EXPECT_EQ(u"Load Settings", b.contexts[1].description);
  // A freshly made item is dirty, but a loaded one matches its stream and must report clean.
  EXPECT_EQ(S_FALSE, loaded.As<IPersistStream>()->IsDirty());

  WORD v[4] = {};
  ASSERT_EQ(S_OK, loaded.As<IQZLogItem>()->GetFileVersion(&v[0], &v[1], &v[2], &v[3]));
  EXPECT_EQ((std::vector<WORD>{QZ_TEST_VERSION_MAJOR, QZ_TEST_VERSION_MINOR, QZ_TEST_VERSION_BUILD,
                               QZ_TEST_VERSION_REVISION}),
            std::vector<WORD>(v, v + 4));
  ASSERT_EQ(S_OK, loaded.As<IQZLogItem>()->GetProductVersion(&v[0], &v[1], &v[2], &v[3]));
  EXPECT_EQ(QZ_TEST_VERSION_MAJOR, v[0]);
  // One null among four outputs is enough for a refusal, even though the others are valid.
  EXPECT_EQ(E_POINTER, loaded.As<IQZLogItem>()->GetFileVersion(&v[0], nullptr, &v[2], &v[3]));
}

TEST_F(ErrorItem, LoadAppendsToWhatTheItemHolds) {
  qz::ComPtr<CoQZErrorInfo> source = NewItem();
  ASSERT_EQ(S_OK, source->AddContext(&kOrigin, &IID_NULL, u"Loaded", u"l.cpp", 1, u"second"));
  qz::ComPtr<IStream> s = NewStream();
  ASSERT_EQ(S_OK, source->Save(s, TRUE));
  LARGE_INTEGER zero{};
  ASSERT_EQ(S_OK, s->Seek(zero, STREAM_SEEK_SET, nullptr));

  qz::ComPtr<CoQZErrorInfo> target = NewItem();
  ASSERT_EQ(S_OK, target->AddContext(&kOrigin, &IID_NULL, u"Existing", u"e.cpp", 2, u"first"));
  // The loaded contexts go behind the existing ones. The order matters because the IErrorInfo view
  // describes the first context, which here remains "Existing".
  ASSERT_EQ(S_OK, target->Load(s));
  qz::testing::ItemRecord r = qz::testing::ReadItem(Itf(target));
  ASSERT_EQ(2u, r.contexts.size());
  EXPECT_EQ(u"Existing", r.contexts[0].function);
  EXPECT_EQ(u"Loaded", r.contexts[1].function);
}

// An empty item with one context whose function name is given as raw string bytes (count, then data).
Bytes ItemWithFunctionBytes(const char* function_bytes) {
  // The fixed part is the 20-byte header with category 1, a context count of 1, and two zero ids
  // of 16 bytes. The caller's text must supply whatever follows, from the function name's count
  // onward; nothing is added after it.
  return Hex((std::string("05 40 00 80 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  01 00 00 00"
                          " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                          " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ") +
              function_bytes)
                 .c_str());
}

TEST_F(ErrorItem, LoadReadsTheCountZeroAsAnEmptyString) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  Bytes bytes = ItemWithFunctionBytes(
      "00 00 00 00"                          // function: no string
      " 02 00 00 00 00 00"                   // file: ""
      " 05 00 00 00  00 00 00 00  00 00 00 00");  // line 5, description: none, no parameters
  ASSERT_EQ(S_OK, item->Load(StreamOf(bytes)));
  qz::testing::ItemRecord r = qz::testing::ReadItem(Itf(item));
  ASSERT_EQ(1u, r.contexts.size());
  EXPECT_EQ(u"", r.contexts[0].function);
  EXPECT_EQ(5, r.contexts[0].line);
}

TEST_F(ErrorItem, LoadRefusesStringCountsThatDoNotDescribeAString) {
  struct Case {
    const char* what;
    const char* function_bytes;
    DWORD count;
  };
  // A valid count is even, fits in the bytes left and ends on a zero unit. 0xFFFFFFFE is even, so
  // it must fail on the bytes left; the last case fits but holds "AB" with no terminator.
  const Case cases[] = {
      {"odd count", "03 00 00 00 41 00 00", 3},
      {"count of one", "01 00 00 00 00", 1},
      {"count beyond the bytes left", "10 00 00 00 41 00 00 00", 16},
      {"count near 4 GiB", "FE FF FF FF 41 00 00 00", 0xFFFFFFFE},
      {"text without its terminator", "04 00 00 00 41 00 42 00", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<CoQZErrorInfo> item = NewItem();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), item->Load(StreamOf(ItemWithFunctionBytes(c.function_bytes))));
    // This is the item Load raised about its own failure, not the one being loaded; that one is
    // read at the end of the loop.
    qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Du, r.code);
    ASSERT_EQ(1u, r.contexts.size());
    EXPECT_EQ(u"Load", r.contexts[0].function);
    EXPECT_EQ(u"Invalid String Count", r.contexts[0].description);
    // Widening to 64 bits first keeps 0xFFFFFFFE as 4294967294; as a signed 32-bit number it would
    // be -2.
    EXPECT_EQ(qz::ParamText(static_cast<int64_t>(c.count)), r.Param(u"COUNT"));
    // What was read before the bad field stays in the item, the partly read context included.
    EXPECT_EQ(1u, qz::testing::ReadItem(Itf(item)).contexts.size());
  }
}

TEST_F(ErrorItem, LoadOfAStreamEndingInsideAFieldFailsWithoutAnItem) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  // The six bytes hold the complete result but just two of the category's four. Unlike a bad
  // string count, a short stream gives a plain E_FAIL and leaves nothing on the thread.
  EXPECT_EQ(E_FAIL, item->Load(StreamOf(Hex("05 40 00 80 01 00"))));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
}

TEST_F(ErrorItem, ErrorInfoViewDescribesTheFirstContext) {
  const CLSID registered = QZ_GUID("6C0F3D57-2B7E-4C61-9A55-0F7E6B1D2C01");
  const CLSID unregistered = QZ_GUID("6C0F3D57-2B7E-4C61-9A55-0F7E6B1D2C02");
  qz::ClassInfo info{.clsid = registered, .progid = u"QZCommon.TestReporter", .description = u"Test"};
  // GetSource needs these keys to turn the class id into its ProgID; the second id is deliberately
  // left without any.
  ASSERT_EQ(S_OK, qz::RegisterClassKeys(info, u"/nowhere/libtest.so"));

  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  GUID guid = kOrigin;
  qz::Bstr text(u"untouched");
  // With no context there is nothing to describe, so all three calls fail and must leave the
  // caller's variables as they were.
  EXPECT_EQ(E_FAIL, item->GetGUID(&guid));
  EXPECT_EQ(E_FAIL, item->GetSource(text.GetAddress()));
  EXPECT_EQ(E_FAIL, item->GetDescription(text.GetAddress()));
  EXPECT_EQ(kOrigin, guid);
  EXPECT_EQ(u"untouched", text.View());

  ASSERT_EQ(S_OK, item->AddContext(&registered, &IID_IQZLogItem, u"M", u"a\\b\\origin.cpp", 120, u"Open Key"));
  // The second context must have no effect on the results below, which all come from the first one
  // added.
  ASSERT_EQ(S_OK, item->AddContext(&unregistered, &IID_NULL, u"N", u"caller.cpp", 7, u"Call"));
  ASSERT_EQ(S_OK, item->GetGUID(&guid));
  EXPECT_EQ(registered, guid) << "the class of the origin, not its interface";
  ASSERT_EQ(S_OK, item->GetSource(&text));
  EXPECT_EQ(u"QZCommon.TestReporter(origin.cpp) Line 120 - Open Key", text.View());
  ASSERT_EQ(S_OK, item->GetDescription(&text));
  EXPECT_EQ(u"Open Key", text.View());

  qz::ComPtr<CoQZErrorInfo> anonymous = NewItem();
  ASSERT_EQ(S_OK, anonymous->AddContext(&unregistered, &IID_NULL, u"N", u"caller.cpp", 7, u"Call"));
  ASSERT_EQ(S_OK, anonymous->GetSource(&text));
  // With no ProgID to show, the text begins at the parenthesis and the rest keeps its form.
  EXPECT_EQ(u"(caller.cpp) Line 7 - Call", text.View());
}

TEST_F(ErrorItem, FileNamesLoseTheirPath) {
  // The cut falls after the last slash or backslash, whichever style the path uses, so a path
  // ending in a separator leaves an empty name.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"src\\framework\\coqzerrorinfo.cpp", u"coqzerrorinfo.cpp"},
      {u"coqzerrorinfo.cpp", u"coqzerrorinfo.cpp"},
      {u"/work/common/src/item.cpp", u"item.cpp"},
      {u"dir\\", u""},
  };
  for (const auto& [given, kept] : cases) {
    qz::ComPtr<CoQZErrorInfo> item = NewItem();
    ASSERT_EQ(S_OK, item->AddContext(&kOrigin, &IID_NULL, u"F", given, 1, u"D"));
    EXPECT_EQ(kept, qz::testing::ReadItem(Itf(item)).contexts.at(0).file);
  }
}

TEST_F(ErrorItem, RefusesBadArguments) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  ASSERT_EQ(S_OK, item->AddParam(u"ONLY", u"1"));
  qz::Bstr name, value;
  FILETIME t;
  LONG l;
  HRESULT hr;
  CLSID c;
  // A negative index is an error, while one past the end is S_FALSE, which lets a caller loop
  // until the items run out. With a single parameter held, index 1 is the first past the end.
  EXPECT_EQ(E_INVALIDARG, item->GetParam(-1, &name, &value));
  EXPECT_EQ(S_FALSE, item->GetParam(1, &name, &value));
  EXPECT_EQ(E_INVALIDARG, item->GetParam(0, nullptr, &value));
  EXPECT_EQ(E_INVALIDARG, item->GetInfo(&t, &l, nullptr, &hr));
  EXPECT_EQ(E_INVALIDARG, item->GetContext(-1, &c, &c, &name, &name, &l, &name));
  EXPECT_EQ(S_FALSE, item->GetContext(0, &c, &c, &name, &name, &l, &name));
  EXPECT_EQ(E_INVALIDARG, item->GetHResult(nullptr));
  EXPECT_EQ(E_INVALIDARG, item->GetHelpContext(nullptr));
  ULARGE_INTEGER size;
  EXPECT_EQ(E_NOTIMPL, item->GetSizeMax(&size));
  // The refusals so far return a bare code. This check has to stay ahead of GetClassID, which does
  // leave an item on the thread.
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());

  EXPECT_EQ(E_POINTER, item->GetClassID(nullptr));
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  // A null output pointer is reported under another code than the null stream below, 0xC000100E
  // against 0xC000100D, and returns E_POINTER rather than E_INVALIDARG.
  EXPECT_EQ(0xC000100Eu, r.code);
  EXPECT_EQ(u"Checking Pointer", r.contexts.at(0).description);
  EXPECT_EQ(IID_IPersist, r.contexts.at(0).iid);
  EXPECT_EQ(u"pClassID", r.Param(u"PARAM"));

  for (bool save : {false, true}) {
    EXPECT_EQ(E_INVALIDARG, save ? item->Save(nullptr, TRUE) : item->Load(nullptr));
    r = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Du, r.code);
    EXPECT_EQ(save ? u"Save" : u"Load", r.contexts.at(0).function);
    EXPECT_EQ(IID_IPersistStream, r.contexts.at(0).iid);
    EXPECT_EQ(u"pStream", r.Param(u"PARAM"));
  }
}

TEST_F(ErrorItem, SaveReturnsTheStreamsWriteFailure) {
  std::string path = qz::testing::SandboxDir() + "/readonly.bin";
  // Creates the empty file first, since STGM_READ alone opens an existing file and does not make
  // one.
  std::fclose(std::fopen(path.c_str(), "wb"));
  std::u16string wide(path.begin(), path.end());
  qz::ComPtr<IStream> readonly;
  ASSERT_EQ(S_OK, SHCreateStreamOnFile(wide.c_str(), STGM_READ, &readonly));
  uint8_t byte = 0;
  // The expected code is taken from the stream itself, so the test holds whatever failure the
  // stream chooses, provided Save passes it on unchanged.
  HRESULT refused = readonly->Write(&byte, 1, nullptr);
  ASSERT_TRUE(FAILED(refused));
  EXPECT_EQ(refused, NewItem()->Save(readonly, TRUE));
}

}  // namespace
