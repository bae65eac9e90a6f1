// The memory stream buffer through its interfaces: owned and lent blocks, growth and seek gaps, the 4 GiB
// limits, seeking, size changes, copying, Stat, objects saved to and loaded from lent memory, registration.
#include "com/activation.h"
#include "com/persist.h"
#include "framework/coqzerrorinfo.h"
#include "idl/qzcommon.h"
#include "testing/itemreader.h"
#include "registry/classes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Exercises the memory stream only through its COM interfaces, creating it by class id as a client
// would. NewBuffer gives each test fresh streams, and small helpers wrap the size, position, read
// and block queries, checking that each call succeeds. After a refused call the tests take the
// error item left on the thread and compare its code, parameter or contexts, so the item has to be
// taken before another failing call. Two tests run tables of cases, and the last ones save and
// load a real object and check registration.
extern "C" HRESULT DllRegisterServer();  // QZStreamUtils', which the test program links

namespace {

using Bytes = std::vector<uint8_t>;
// Written as a number, so a changed value of the library's constant shows up as a failure. The
// error item carries a different code, 0xC000101D, for the same refusal.
constexpr HRESULT kPreconditionNotMet = static_cast<HRESULT>(0xC0040400);

// Both pointers refer to the same object, so a write through stream is visible through buffer.
struct Buffer {
  qz::ComPtr<IQZStreamBuffer> buffer;
  qz::ComPtr<IStream> stream;
};

Buffer NewBuffer() {
  Buffer b;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZStreamBuffer, &b.buffer, CLSCTX_INPROC_SERVER));
  // EXPECT does not end the function, so a failed creation must be kept from calling As on a null
  // pointer.
  if (b.buffer) b.stream = b.buffer.As<IStream>();
  EXPECT_TRUE(b.stream);
  return b;
}

DWORD DataSize(IQZStreamBuffer* b) {
  // The odd starting value exposes a getter that returns S_OK without storing anything; a start of
  // 0 could pass for an empty stream.
  DWORD n = 12345;
  EXPECT_EQ(S_OK, b->GetDataSize(&n));
  return n;
}

DWORD BufferSize(IQZStreamBuffer* b) {
  DWORD n = 12345;
  EXPECT_EQ(S_OK, b->GetBufferSize(&n));
  return n;
}

uint64_t Position(IStream* s) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER at{};
  // A zero move from the current position reports it without moving. It is still a Seek, so it
  // raises the data size to the position if that is larger.
  EXPECT_EQ(S_OK, s->Seek(zero, STREAM_SEEK_CUR, &at));
  return at.QuadPart;
}

HRESULT SeekTo(IStream* s, int64_t move, DWORD origin, uint64_t* at = nullptr) {
  LARGE_INTEGER m{};
  m.QuadPart = move;
  ULARGE_INTEGER pos{};
  HRESULT hr = s->Seek(m, origin, &pos);
  // Stored on failure too; a refused seek leaves pos untouched, so the caller then gets 0.
  if (at) *at = pos.QuadPart;
  return hr;
}

Bytes ReadAll(IStream* s, ULONG cb) {
  // cb should be above 0: an empty vector may have a null data pointer, which Read refuses.
  Bytes out(cb);
  ULONG got = 0;
  EXPECT_EQ(S_OK, s->Read(out.data(), cb, &got));
  out.resize(got);
  return out;
}

// The whole block as GetDataPtr gives it.
Bytes Block(IQZStreamBuffer* b) {
  void* data = nullptr;
  DWORD size = 0;
  EXPECT_EQ(S_OK, b->GetDataPtr(&data, &size));
  const auto* p = static_cast<const uint8_t*>(data);
  // The bytes are copied, so the result stays valid when a later write moves or frees the block. A
  // null block gives an empty vector.
  return p ? Bytes(p, p + size) : Bytes();
}

HRESULT SetSize(IStream* s, uint64_t size) {
  ULARGE_INTEGER n{};
  n.QuadPart = size;
  return s->SetSize(n);
}

// ---- owned blocks -------------------------------------------------------------------------------------------------

TEST(StreamBuffer, NewBufferIsEmpty) {
  Buffer b = NewBuffer();
  // Both outputs start with values other than the expected null and 0, so the checks prove that
  // the call stored them.
  void* data = &b;
  DWORD size = 7;
  EXPECT_EQ(S_OK, b.buffer->GetDataPtr(&data, &size));
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0u, DataSize(b.buffer));
  EXPECT_EQ(0u, BufferSize(b.buffer));
  EXPECT_TRUE(ReadAll(b.stream, 10).empty());
  STATSTG stat{};
  // Starts non-null to show that Stat clears the name even under STATFLAG_DEFAULT, which asks for
  // one.
  stat.pwcsName = reinterpret_cast<LPOLESTR>(&stat);
  ASSERT_EQ(S_OK, b.stream->Stat(&stat, STATFLAG_DEFAULT));
  EXPECT_EQ(nullptr, stat.pwcsName);
  EXPECT_EQ(STGTY_STREAM, stat.type);
  EXPECT_EQ(0u, stat.cbSize.QuadPart);
}

TEST(StreamBuffer, OwnedBlockGrowsToTheEndOfEachWrite) {
  Buffer b = NewBuffer();
  ULONG written = 0;
  ASSERT_EQ(S_OK, b.stream->Write("abcde", 5, &written));
  EXPECT_EQ(5u, written);
  ASSERT_EQ(S_OK, b.stream->Write("fgh", 3, nullptr));
  EXPECT_EQ(8u, BufferSize(b.buffer));
  EXPECT_EQ(8u, DataSize(b.buffer));
  EXPECT_EQ(8u, Position(b.stream));
  ASSERT_EQ(S_OK, SeekTo(b.stream, 0, STREAM_SEEK_SET));
  // Asks for 20 bytes and gets the 8 that exist; a short read is a success.
  EXPECT_EQ(Bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), ReadAll(b.stream, 20));

  // A write in the middle overwrites in place.
  ASSERT_EQ(S_OK, SeekTo(b.stream, 2, STREAM_SEEK_SET));
  ASSERT_EQ(S_OK, b.stream->Write("XY", 2, nullptr));
  EXPECT_EQ(Bytes({'a', 'b', 'X', 'Y', 'e', 'f', 'g', 'h'}), Block(b.buffer));
  EXPECT_EQ(8u, BufferSize(b.buffer));
}

TEST(StreamBuffer, BytesInASeekGapAreZero) {
  Buffer b = NewBuffer();
  ASSERT_EQ(S_OK, b.stream->Write("12345678", 8, nullptr));
  uint64_t at = 0;
  ASSERT_EQ(S_OK, SeekTo(b.stream, 100, STREAM_SEEK_SET, &at));
  EXPECT_EQ(100u, at);
  EXPECT_EQ(100u, DataSize(b.buffer));
  EXPECT_EQ(8u, BufferSize(b.buffer)) << "seeking allocates nothing";
  EXPECT_TRUE(ReadAll(b.stream, 4).empty());

  // One byte at position 100 grows the block from 8 to 101 bytes.
  ASSERT_EQ(S_OK, b.stream->Write("Z", 1, nullptr));
  const Bytes block = Block(b.buffer);
  ASSERT_EQ(101u, block.size());
  EXPECT_EQ(Bytes({'1', '2', '3', '4', '5', '6', '7', '8'}), Bytes(block.begin(), block.begin() + 8));
  // The gap runs from byte 8 to byte 99, which is 100 - 8 = 92 zeros.
  EXPECT_EQ(Bytes(92, 0), Bytes(block.begin() + 8, block.begin() + 100));
  EXPECT_EQ('Z', block[100]);

  // A growing SetSize adds zeros as well.
  ASSERT_EQ(S_OK, SetSize(b.stream, 4000));
  const Bytes grown = Block(b.buffer);
  ASSERT_EQ(4000u, grown.size());
  // Bytes 101 to 3999 are new: 4000 - 101 = 3899 zeros.
  EXPECT_EQ(Bytes(3899, 0), Bytes(grown.begin() + 101, grown.end()));
}

TEST(StreamBuffer, SetSizeCutsAndFrees) {
  Buffer b = NewBuffer();
  ASSERT_EQ(S_OK, b.stream->Write("12345678", 8, nullptr));
  ASSERT_EQ(S_OK, SetSize(b.stream, 4));
  EXPECT_EQ(4u, BufferSize(b.buffer));
  // Read before Position is called below, because that seek at position 8 raises the data size
  // from 4 back to 8.
  EXPECT_EQ(4u, DataSize(b.buffer));
  EXPECT_EQ(8u, Position(b.stream)) << "the position never moves";
  EXPECT_EQ(Bytes({'1', '2', '3', '4'}), Block(b.buffer));
  ASSERT_EQ(S_OK, SetSize(b.stream, 0));
  EXPECT_TRUE(Block(b.buffer).empty());
  EXPECT_EQ(0u, BufferSize(b.buffer));
}

// ---- lent blocks --------------------------------------------------------------------------------------------------

TEST(StreamBuffer, LentBlockIsUsedInPlaceAndNeverGrows) {
  Bytes block(16, 0xAB);
  {
    // The inner scope ends the stream's life while the vector is still alive, so its destructor
    // runs against lent memory.
    Buffer b = NewBuffer();
    ASSERT_EQ(S_OK, b.buffer->SetDataPtr(block.data(), 16));
    EXPECT_EQ(0u, DataSize(b.buffer)) << "nothing written yet";
    // Reads are bounded by the block, not by the data size, so all 16 lent bytes come back
    // although nothing was written through the stream.
    EXPECT_EQ(Bytes(16, 0xAB), ReadAll(b.stream, 32));

    // The read left the position at 16; without this rewind the write would need 32 bytes and be
    // refused.
    ASSERT_EQ(S_OK, SeekTo(b.stream, 0, STREAM_SEEK_SET));
    const Bytes payload = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(S_OK, b.stream->Write(payload.data(), 16, nullptr));
    EXPECT_EQ(payload, block) << "the caller's memory holds the bytes";

    ULONG written = 99;
    // The position is 16, so one more byte needs a 17-byte block. The count starts at 99 to show
    // that the refusal resets it to 0.
    EXPECT_EQ(kPreconditionNotMet, b.stream->Write("x", 1, &written));
    EXPECT_EQ(0u, written);
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000101Du, item.code);
    EXPECT_EQ(u"Stream is using an external buffer and cannot be resized", item.Param(u"PARAM"));
    EXPECT_EQ(16u, DataSize(b.buffer));
    EXPECT_EQ(kPreconditionNotMet, SetSize(b.stream, 32));
    // Even a size that would fit is refused, since a lent block's size is not the stream's to
    // change.
    EXPECT_EQ(kPreconditionNotMet, SetSize(b.stream, 8));
    EXPECT_EQ(16u, BufferSize(b.buffer));
  }
  EXPECT_EQ(16u, block.size()) << "the block outlives the stream";  // ASan reports a free of the vector's memory
}

TEST(StreamBuffer, LendingRefusesNullBlocksAndEmptySizes) {
  Buffer b = NewBuffer();
  uint8_t byte = 0;
  EXPECT_EQ(E_POINTER, b.buffer->SetDataPtr(nullptr, 4));
  EXPECT_EQ(u"pData", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // The address is valid here, so the size alone causes the refusal, and the named parameter tells
  // the two cases apart.
  EXPECT_EQ(E_POINTER, b.buffer->SetDataPtr(&byte, 0));
  EXPECT_EQ(u"nSize", qz::testing::TakeThreadItem().Param(u"PARAM"));

  // Lending replaces an owned block (which the stream frees).
  ASSERT_EQ(S_OK, b.stream->Write("abc", 3, nullptr));
  Bytes lent(4, 7);
  // The stream has owned 3 bytes since the write above, so this takes the path that frees an owned
  // block before adopting the lent one.
  ASSERT_EQ(S_OK, b.buffer->SetDataPtr(lent.data(), 4));
  EXPECT_EQ(lent, Block(b.buffer));
}

// ---- the 4 GiB limit ------------------------------------------------------------------------------------------

TEST(StreamBuffer, WritesThatWouldPassFourGiBAreRefused) {
  Bytes block(16, 0);
  Buffer lent = NewBuffer();
  ASSERT_EQ(S_OK, lent.buffer->SetDataPtr(block.data(), 16));
  // position + count wraps past 2^32 into the block's range: the write must not land anywhere.
  ASSERT_EQ(S_OK, SeekTo(lent.stream, 0xFFFFFFF8, STREAM_SEEK_SET));
  const Bytes payload(16, 0x5A);
  ULONG written = 99;
  // 0xFFFFFFF8 + 16 is 2^32 + 8; cut to 32 bits that is 8, which would fall inside the 16-byte
  // block.
  EXPECT_EQ(STG_E_MEDIUMFULL, lent.stream->Write(payload.data(), 16, &written));
  EXPECT_EQ(0u, written);
  EXPECT_EQ(u"Write Past 4GB", qz::testing::TakeThreadItem().contexts.at(0).description);
  EXPECT_EQ(Bytes(16, 0), block);

  Buffer owned = NewBuffer();
  ASSERT_EQ(S_OK, SeekTo(owned.stream, 0xFFFFFFF0, STREAM_SEEK_SET));
  // 0xFFFFFFF0 + 16 is exactly 2^32, the smallest end that is refused.
  EXPECT_EQ(STG_E_MEDIUMFULL, owned.stream->Write(payload.data(), 16, nullptr));
  EXPECT_EQ(0u, BufferSize(owned.buffer)) << "nothing was allocated";
  // Cut to 32 bits this size would be 0, equal to the current size, and would be accepted as no
  // change.
  EXPECT_EQ(STG_E_MEDIUMFULL, SetSize(owned.stream, 0x100000000ull));
  EXPECT_EQ(0u, BufferSize(owned.buffer));
}

TEST(StreamBuffer, SeekMovesWithinZeroToFourGiB) {
  constexpr HRESULT kSeekError = static_cast<HRESULT>(0x80030019);
  // Each case runs on a stream of 8 written bytes with the position first set to start. The END
  // cases therefore count from 8: -3 gives 5, and 0xFFFFFFF8 gives 2^32, one past the limit.
  struct Case {
    const char* name;
    uint32_t start;
    int64_t move;
    DWORD origin;
    HRESULT hr;
    uint64_t at;           // the new position on success
    const char16_t* text;  // the failure's description
  } cases[] = {
      {"CUR -1 at 0", 0, -1, STREAM_SEEK_CUR, kSeekError, 0, u"Seek Before Start"},
      {"CUR +10 at 4", 4, 10, STREAM_SEEK_CUR, S_OK, 14, nullptr},
      {"CUR -4 at 4", 4, -4, STREAM_SEEK_CUR, S_OK, 0, nullptr},
      {"SET 2^32", 0, 0x100000000ll, STREAM_SEEK_SET, kSeekError, 0, u"Seek Past 4GB"},
      {"SET -1 is unsigned", 0, -1, STREAM_SEEK_SET, kSeekError, 0, u"Seek Past 4GB"},
      {"SET 4 GiB - 1", 0, 0xFFFFFFFF, STREAM_SEEK_SET, S_OK, 0xFFFFFFFF, nullptr},
      {"END -3 of 8", 4, -3, STREAM_SEEK_END, S_OK, 5, nullptr},
      {"END -9 of 8", 4, -9, STREAM_SEEK_END, kSeekError, 0, u"Seek Before Start"},
      {"END to 4 GiB", 4, 0xFFFFFFF8, STREAM_SEEK_END, kSeekError, 0, u"Seek Past 4GB"},
      {"CUR by the most negative move", 4, INT64_MIN, STREAM_SEEK_CUR, kSeekError, 0, u"Seek Before Start"},
      {"CUR by the largest move", 4, INT64_MAX, STREAM_SEEK_CUR, kSeekError, 0, u"Seek Past 4GB"},
      {"origin 3", 4, 0, 3, kSeekError, 0, u"Unknown Origin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stream for each case keeps one case's position and data size out of the next.
    Buffer b = NewBuffer();
    ASSERT_EQ(S_OK, b.stream->Write("12345678", 8, nullptr));
    ASSERT_EQ(S_OK, SeekTo(b.stream, c.start, STREAM_SEEK_SET));
    uint64_t at = 0;
    EXPECT_EQ(c.hr, SeekTo(b.stream, c.move, c.origin, &at));
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(c.at, at);
      EXPECT_EQ(c.at, Position(b.stream));
    } else {
      qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      // For stream limits the item's code is the HRESULT itself, unlike the refusal to resize a
      // lent block.
      EXPECT_EQ(0x80030019u, item.code);
      EXPECT_EQ(c.text, item.contexts.at(0).description);
      EXPECT_EQ(c.start, Position(b.stream)) << "a refused seek leaves the position";
    }
    // Holds for accepted seeks too: even a move to 4 GiB - 1 allocates nothing.
    EXPECT_EQ(8u, BufferSize(b.buffer));
  }
}

// ---- copying, Stat and the stubs -----------------------------------------------------------------------------

TEST(StreamBuffer, CopyToWritesFromThePositionAndChainsTargetFailures) {
  Buffer source = NewBuffer();
  ASSERT_EQ(S_OK, source.stream->Write("abcdefgh", 8, nullptr));
  ASSERT_EQ(S_OK, SeekTo(source.stream, 2, STREAM_SEEK_SET));
  Buffer target = NewBuffer();
  ULARGE_INTEGER cb{}, read{}, written{};
  cb.QuadPart = 5;
  // Copies bytes 2 to 6, leaving the source at 7. The target owns its block and grows from 0 to 5
  // bytes.
  ASSERT_EQ(S_OK, source.stream->CopyTo(target.stream, cb, &read, &written));
  EXPECT_EQ(5u, read.QuadPart);
  EXPECT_EQ(5u, written.QuadPart);
  EXPECT_EQ(7u, Position(source.stream));
  EXPECT_EQ(Bytes({'c', 'd', 'e', 'f', 'g'}), Block(target.buffer));

  // Asking for more than is left copies what is left.
  cb.QuadPart = 1000;
  // The source stands at 7 of 8, so 1 byte is left of the 1000 asked for.
  ASSERT_EQ(S_OK, source.stream->CopyTo(target.stream, cb, &read, &written));
  EXPECT_EQ(1u, read.QuadPart);

  EXPECT_EQ(E_INVALIDARG, source.stream->CopyTo(nullptr, cb, nullptr, nullptr));
  EXPECT_EQ(u"pstm", qz::testing::TakeThreadItem().Param(u"PARAM"));

  // A lent target too small for the bytes: its failure comes back with the copy's context added.
  uint8_t small[2] = {};
  Buffer full = NewBuffer();
  ASSERT_EQ(S_OK, full.buffer->SetDataPtr(small, 2));
  // Rewound so that 4 bytes are really available; at the end of the source the copy would offer
  // none and the small target would accept it.
  ASSERT_EQ(S_OK, SeekTo(source.stream, 0, STREAM_SEEK_SET));
  cb.QuadPart = 4;
  EXPECT_EQ(kPreconditionNotMet, source.stream->CopyTo(full.stream, cb, &read, &written));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000101Du, item.code);
  // Contexts are listed from the innermost call outwards: the target's Write first, then the
  // CopyTo that called it.
  ASSERT_EQ(2u, item.contexts.size());
  EXPECT_EQ(u"Write", item.contexts[0].function);
  EXPECT_EQ(u"CopyTo", item.contexts[1].function);
  EXPECT_EQ(u"Write", item.contexts[1].description);
  // The source advances only after the target has accepted the bytes.
  EXPECT_EQ(0u, Position(source.stream));
}

TEST(StreamBuffer, StatReportsTheBufferSizeAndStubsAnswer) {
  Buffer b = NewBuffer();
  ASSERT_EQ(S_OK, b.stream->Write("abcdefgh", 8, nullptr));
  // Raises the data size to 50 while the block stays at 8 bytes, so the two sizes can be told
  // apart in Stat's answer.
  ASSERT_EQ(S_OK, SeekTo(b.stream, 50, STREAM_SEEK_SET));
  STATSTG stat{};
  ASSERT_EQ(S_OK, b.stream->Stat(&stat, STATFLAG_NONAME));
  EXPECT_EQ(STGTY_STREAM, stat.type);
  EXPECT_EQ(8u, stat.cbSize.QuadPart) << "the buffer size, not the data size";
  // The structure started zeroed, so a nonzero high half shows that a time was filled in.
  EXPECT_NE(0u, stat.mtime.dwHighDateTime);
  EXPECT_EQ(E_POINTER, b.stream->Stat(nullptr, 0));
  EXPECT_EQ(u"pStatStg", qz::testing::TakeThreadItem().Param(u"PARAM"));

  qz::ComPtr<IStream> clone;
  EXPECT_EQ(E_NOTIMPL, b.stream->Clone(&clone));
  ULARGE_INTEGER zero{};
  EXPECT_EQ(S_OK, b.stream->Commit(0));
  EXPECT_EQ(S_OK, b.stream->Revert());
  EXPECT_EQ(S_OK, b.stream->LockRegion(zero, zero, 0));
  EXPECT_EQ(S_OK, b.stream->UnlockRegion(zero, zero, 0));
}

TEST(StreamBuffer, NullArgumentsAreRefused) {
  Buffer b = NewBuffer();
  DWORD n = 0;
  void* p = nullptr;
  // The calls are held as functions so that each runs inside the loop, under its own trace, with
  // its error item taken straight after. Write answers E_INVALIDARG because it checks pv as a
  // parameter, while the others report a bad pointer.
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT hr;
    const char16_t* param;
  } cases[] = {
      {"GetDataPtr data", [&] { return b.buffer->GetDataPtr(nullptr, &n); }, E_POINTER, u"ppvData"},
      {"GetDataPtr size", [&] { return b.buffer->GetDataPtr(&p, nullptr); }, E_POINTER, u"pnSize"},
      {"GetDataSize", [&] { return b.buffer->GetDataSize(nullptr); }, E_POINTER, u"pnDataSize"},
      {"GetBufferSize", [&] { return b.buffer->GetBufferSize(nullptr); }, E_POINTER, u"pnBufferSize"},
      {"Read", [&] { return b.stream->Read(nullptr, 1, nullptr); }, E_POINTER, u"pv"},
      {"Write", [&] { return b.stream->Write(nullptr, 1, nullptr); }, E_INVALIDARG, u"pv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.hr, c.call());
    EXPECT_EQ(c.param, qz::testing::TakeThreadItem().Param(u"PARAM"));
  }
}

// ---- objects in memory ----------------------------------------------------------------------------------------

TEST(StreamBuffer, ObjectsSaveIntoLentMemoryAndLoadBack) {
  qz::ComPtr<IQZErrorInfo> item;
  ASSERT_EQ(S_OK, CreateQZErrorInfo(&item));
  ASSERT_EQ(S_OK, item->SetInfo(3, 0x40001049, S_OK));
  ASSERT_EQ(S_OK, item->AddParam(u"Current Pagefile", u"1234"));

  // Saved into an owned block, the data size is what a datagram would carry.
  Buffer owned = NewBuffer();
  ASSERT_EQ(S_OK, OleSaveToStream(item.As<IPersistStream>(), owned.stream));
  const DWORD size = DataSize(owned.buffer);
  Bytes datagram = Block(owned.buffer);
  // The block must end exactly where the saved data ends, or the copy would carry extra bytes.
  ASSERT_EQ(size, datagram.size());

  // Rebuilt in place from a lent copy of those bytes.
  Buffer in = NewBuffer();
  // A new stream starts at position 0, so loading begins at the first saved byte without a seek.
  ASSERT_EQ(S_OK, in.buffer->SetDataPtr(datagram.data(), size));
  qz::ComPtr<IQZErrorInfo> rebuilt;
  ASSERT_EQ(S_OK, OleLoadFromStream(in.stream, IID_IQZErrorInfo, rebuilt.ReleaseAndGetVoidAddress()));
  qz::testing::ItemRecord copy = qz::testing::ReadItem(rebuilt);
  EXPECT_EQ(0x40001049u, copy.code);
  EXPECT_EQ(u"1234", copy.Param(u"Current Pagefile"));

  // An object that does not fit a lent block fails to save.
  Bytes small(size - 1);
  Buffer out = NewBuffer();
  ASSERT_EQ(S_OK, out.buffer->SetDataPtr(small.data(), size - 1));
  // Only failure is checked, not which HRESULT the save passes on.
  EXPECT_TRUE(FAILED(OleSaveToStream(item.As<IPersistStream>(), out.stream)));
}

TEST(StreamBuffer, RegistrationAndInterfaces) {
  // Registration runs first because the ProgID lookup below depends on the entry it writes.
  ASSERT_EQ(S_OK, DllRegisterServer());
  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"Halvora.QZStreamBuffer", &clsid));
  EXPECT_EQ(CLSID_QZStreamBuffer, clsid);

  Buffer b = NewBuffer();
  EXPECT_TRUE(b.buffer.As<ISequentialStream>());
  qz::ComPtr<ISupportErrorInfo> support = b.buffer.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  for (const IID* iid : {&IID_IQZStreamBuffer, &IID_IStream, &IID_ISequentialStream})
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(*iid));
  // An interface outside the supported list answers S_FALSE, which is a success code, so the exact
  // value is compared.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
}

}  // namespace
