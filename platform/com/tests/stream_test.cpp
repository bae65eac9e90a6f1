// The memory stream (seek, size, zero fill, clones, CopyTo) and the file stream (modes, errors, Stat).
#include "base/utf.h"
#include "com/stream.h"
#include "com/taskmem.h"
#include "testing/sandbox.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// The null handle asks for newly allocated memory, and TRUE ties its life to the stream. The
// position starts at 0, and the helpers below move it as they go, so their order within a test
// matters.
qz::ComPtr<IStream> NewMemoryStream() {
  qz::ComPtr<IStream> s;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  return s;
}

// Writes at the current position and leaves it after the last byte. The ASSERTs leave only this
// helper, so a calling test goes on after a failure.
void WriteAll(IStream* s, const Bytes& bytes) {
  ULONG written = 0;
  ASSERT_EQ(S_OK, s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
  ASSERT_EQ(bytes.size(), written);
}

// Cuts the buffer to the count actually read, so a short read shows in the length of the result
// and a read at the end gives an empty one.
Bytes ReadUpTo(IStream* s, ULONG n) {
  Bytes out(n);
  ULONG got = 0;
  EXPECT_EQ(S_OK, s->Read(out.data(), n, &got));
  out.resize(got);
  return out;
}

// Passes the result code through unchecked so that tests can expect failures. A move of 0 from
// STREAM_SEEK_CUR reads the position without changing it. The position is stored even when Seek
// fails, so it is meaningful only after success.
HRESULT SeekTo(IStream* s, int64_t move, DWORD origin, uint64_t* position = nullptr) {
  LARGE_INTEGER m;
  m.QuadPart = move;
  ULARGE_INTEGER p{};
  HRESULT hr = s->Seek(m, origin, &p);
  if (position) *position = p.QuadPart;
  return hr;
}

// STATFLAG_NONAME leaves the name out, so there is no string to free here; the null check confirms
// it.
uint64_t SizeOf(IStream* s) {
  STATSTG st{};
  EXPECT_EQ(S_OK, s->Stat(&st, STATFLAG_NONAME));
  EXPECT_EQ(nullptr, st.pwcsName);
  return st.cbSize.QuadPart;
}

TEST(MemoryStream, ReadsBackWhatWasWrittenAndReadsShortAtTheEnd) {
  auto s = NewMemoryStream();
  EXPECT_EQ(0u, SizeOf(s));
  WriteAll(s, {1, 2, 3, 4});
  ASSERT_EQ(S_OK, SeekTo(s, 1, STREAM_SEEK_SET));
  EXPECT_EQ((Bytes{2, 3, 4}), ReadUpTo(s, 10)) << "a read at the end comes back short, still S_OK";
  EXPECT_EQ(Bytes{}, ReadUpTo(s, 10));
  EXPECT_EQ(4u, SizeOf(s));
}

TEST(MemoryStream, SeekFollowsItsOriginAndRefusesPositionsBeforeTheStart) {
  auto s = NewMemoryStream();
  WriteAll(s, Bytes(10, 7));  // position 10, size 10
  struct Case {
    int64_t move;
    DWORD origin;
    HRESULT hr;
    uint64_t position;  // after the call (unchanged on failure)
  };
  // The cases run in order on one stream, each starting where the previous one ended: 3, 3 + 4 =
  // 7, 10 - 2 = 8, 10 + 5 = 15, and then 15 - 16 = -1 is refused. Reordering them changes the
  // expected positions.
  const Case cases[] = {
      {3, STREAM_SEEK_SET, S_OK, 3},
      {4, STREAM_SEEK_CUR, S_OK, 7},
      {-2, STREAM_SEEK_END, S_OK, 8},
      {5, STREAM_SEEK_END, S_OK, 15},  // past the end is allowed
      {-16, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 15},
      {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 15},
      {INT64_MIN, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 15},
      {0, 3, STG_E_INVALIDFUNCTION, 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hr, SeekTo(s, c.move, c.origin)) << c.move << " from " << c.origin;
    uint64_t now = 0;
    SeekTo(s, 0, STREAM_SEEK_CUR, &now);
    EXPECT_EQ(c.position, now) << c.move << " from " << c.origin;
  }
  EXPECT_EQ(10u, SizeOf(s)) << "seeking never changes the size";
}

TEST(MemoryStream, AWritePastTheEndFillsTheGapWithZeros) {
  auto s = NewMemoryStream();
  WriteAll(s, {9});
  // Moves to 4 in a stream of size 1. The size changes only with the next write, which puts two
  // bytes at 4 and 5 and makes it 6, with zeros at 1 to 3.
  ASSERT_EQ(S_OK, SeekTo(s, 4, STREAM_SEEK_SET));
  WriteAll(s, {5, 6});
  EXPECT_EQ(6u, SizeOf(s));
  SeekTo(s, 0, STREAM_SEEK_SET);
  EXPECT_EQ((Bytes{9, 0, 0, 0, 5, 6}), ReadUpTo(s, 100));
}

TEST(MemoryStream, SetSizeGrowsWithZerosOrCutsWithoutMovingThePosition) {
  auto s = NewMemoryStream();
  WriteAll(s, {1, 2, 3, 4, 5});
  ULARGE_INTEGER size;
  size.QuadPart = 2;
  ASSERT_EQ(S_OK, s->SetSize(size));
  uint64_t position = 0;
  SeekTo(s, 0, STREAM_SEEK_CUR, &position);
  EXPECT_EQ(5u, position);
  EXPECT_EQ(Bytes{}, ReadUpTo(s, 4)) << "the position is now past the end";

  size.QuadPart = 4;
  // Grows the stream from 2 back to 4 bytes. The old 3 and 4 may still be in the memory, so the
  // new range has to be cleared.
  ASSERT_EQ(S_OK, s->SetSize(size));
  SeekTo(s, 0, STREAM_SEEK_SET);
  EXPECT_EQ((Bytes{1, 2, 0, 0}), ReadUpTo(s, 10)) << "bytes cut off do not come back";

  // This is 2 to the power 32, one more than 32 bits can hold. The refusal must leave the old size
  // of 4 in place.
  size.QuadPart = 0x100000000ull;
  EXPECT_EQ(STG_E_MEDIUMFULL, s->SetSize(size));
  EXPECT_EQ(4u, SizeOf(s));
}

TEST(MemoryStream, ACloneSharesTheBytesButKeepsItsOwnPosition) {
  auto s = NewMemoryStream();
  WriteAll(s, {1, 2, 3});
  SeekTo(s, 1, STREAM_SEEK_SET);
  qz::ComPtr<IStream> clone;
  ASSERT_EQ(S_OK, s->Clone(&clone));
  EXPECT_EQ((Bytes{2}), ReadUpTo(clone, 1)) << "the clone starts at its original's position";

  SeekTo(clone, 0, STREAM_SEEK_END);
  WriteAll(clone, {4});
  EXPECT_EQ((Bytes{2, 3, 4}), ReadUpTo(s, 10)) << "the original's position did not move; it sees the new byte";

  s.Reset();  // the bytes live as long as any stream over them
  SeekTo(clone, 0, STREAM_SEEK_SET);
  EXPECT_EQ((Bytes{1, 2, 3, 4}), ReadUpTo(clone, 10));
}

TEST(MemoryStream, CopyToMovesBytesFromThePositionAndAdvancesIt) {
  auto s = NewMemoryStream();
  WriteAll(s, {0, 1, 2, 3, 4, 5, 6, 7});
  SeekTo(s, 2, STREAM_SEEK_SET);
  auto target = NewMemoryStream();
  WriteAll(target, {0xEE});
  ULARGE_INTEGER cb, read{}, written{};
  // Copies the bytes at 2 to 6, which leaves the source at 2 + 5 = 7.
  cb.QuadPart = 5;
  ASSERT_EQ(S_OK, s->CopyTo(target, cb, &read, &written));
  EXPECT_EQ(5u, read.QuadPart);
  EXPECT_EQ(5u, written.QuadPart);
  uint64_t position = 0;
  SeekTo(s, 0, STREAM_SEEK_CUR, &position);
  EXPECT_EQ(7u, position);
  SeekTo(target, 0, STREAM_SEEK_SET);
  EXPECT_EQ((Bytes{0xEE, 2, 3, 4, 5, 6}), ReadUpTo(target, 100)) << "written at the target's position";

  // Asking for more than is left copies what is left; a clone of the same bytes is a valid target.
  qz::ComPtr<IStream> clone;
  // Taken while the source stands at 7. The clone stays there when the source is moved back to 6.
  ASSERT_EQ(S_OK, s->Clone(&clone));
  cb.QuadPart = ~0ull;
  SeekTo(s, 6, STREAM_SEEK_SET);
  // Source and target overlap: bytes 6 and 7 go to places 7 and 8. A copy made one byte at a time
  // would overwrite byte 7 before reading it and then keep reading its own output.
  ASSERT_EQ(S_OK, s->CopyTo(clone, cb, &read, &written));
  EXPECT_EQ(2u, read.QuadPart);
  SeekTo(s, 0, STREAM_SEEK_SET);
  EXPECT_EQ((Bytes{0, 1, 2, 3, 4, 5, 6, 6, 7}), ReadUpTo(s, 100)) << "bytes 6 and 7 written again at the clone's 7";

  EXPECT_EQ(STG_E_INVALIDPOINTER, s->CopyTo(nullptr, cb, nullptr, nullptr));
}

TEST(MemoryStream, OnlyOwnsItsMemory) {
  // Starts non-null so that the null checked below must come from the failed call.
  IStream* s = reinterpret_cast<IStream*>(1);
  int memory = 0;
  EXPECT_EQ(E_INVALIDARG, CreateStreamOnHGlobal(&memory, TRUE, &s));
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(E_INVALIDARG, CreateStreamOnHGlobal(nullptr, TRUE, nullptr));
}

class FileStreamTest : public ::testing::Test {
 protected:
  std::string path_ = qz::testing::SandboxDir() + "/data.bin";
  // Built from path_, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  std::u16string wpath_ = qz::ToUtf16(path_);

  // Checks the result code and also that a stream comes back exactly when success is expected.
  // Callers that ignore the return value close the stream at the end of their statement.
  qz::ComPtr<IStream> Open(DWORD mode, HRESULT expected = S_OK) {
    qz::ComPtr<IStream> s;
    EXPECT_EQ(expected, SHCreateStreamOnFile(wpath_.c_str(), mode, &s)) << std::hex << mode;
    EXPECT_EQ(SUCCEEDED(expected), static_cast<bool>(s));
    return s;
  }
  std::string FileText() { return qz::testing::ReadWholeFile(path_); }
};

TEST_F(FileStreamTest, CreateWritesTheFileAndReadOpensIt) {
  Open(STGM_READ, STG_E_FILENOTFOUND);
  {
    auto s = Open(STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE);
    WriteAll(s, {'h', 'e', 'l', 'l', 'o'});
    SeekTo(s, 8, STREAM_SEEK_SET);
    WriteAll(s, {'!'});
  }
  // The length is given because the text contains zeros, at which a plain literal would end. They
  // fill places 5 to 7, skipped by the seek to 8.
  EXPECT_EQ(std::string("hello\0\0\0!", 9), FileText());

  auto r = Open(STGM_READ);
  SeekTo(r, -4, STREAM_SEEK_END);
  EXPECT_EQ((Bytes{0, 0, 0, '!'}), ReadUpTo(r, 10));
  // Starts at 9 so that the 0 below shows that a refused write resets the count.
  ULONG written = 9;
  EXPECT_EQ(STG_E_ACCESSDENIED, r->Write("x", 1, &written));
  EXPECT_EQ(0u, written);
  ULARGE_INTEGER size;
  size.QuadPart = 0;
  EXPECT_EQ(STG_E_ACCESSDENIED, r->SetSize(size));

  Open(STGM_CREATE | STGM_READWRITE);
  EXPECT_EQ("", FileText()) << "create cuts an existing file";
}

TEST_F(FileStreamTest, RefusesModesItDoesNotSupport) {
  // The value 3 is none of the access modes, which are 0, 1 and 2; the other entries combine valid
  // flags in ways that are refused.
  for (DWORD mode : {DWORD{3}, STGM_CREATE | STGM_READ, STGM_READWRITE | STGM_TRANSACTED,
                     STGM_READWRITE | STGM_DELETEONRELEASE, STGM_CREATE | STGM_WRITE | STGM_CONVERT})
    Open(mode, STG_E_INVALIDFLAG);
  std::u16string dir = qz::ToUtf16(qz::testing::SandboxDir());
  qz::ComPtr<IStream> s;
  EXPECT_EQ(STG_E_ACCESSDENIED, SHCreateStreamOnFile(dir.c_str(), STGM_READ, &s)) << "a directory is no stream";
  std::u16string missing_dir = qz::ToUtf16(qz::testing::SandboxDir() + "/no/such/file");
  // Create makes a missing file but not its missing directories, and the code differs from the one
  // for a missing file in an existing directory.
  EXPECT_EQ(STG_E_PATHNOTFOUND, SHCreateStreamOnFile(missing_dir.c_str(), STGM_CREATE | STGM_WRITE, &s));
}

TEST_F(FileStreamTest, StatReportsNameSizeAndModeAndClonesShareTheFile) {
  auto s = Open(STGM_CREATE | STGM_READWRITE);
  WriteAll(s, {1, 2, 3, 4});
  STATSTG st{};
  ASSERT_EQ(S_OK, s->Stat(&st, STATFLAG_DEFAULT));
  ASSERT_NE(nullptr, st.pwcsName);
  EXPECT_EQ(u"data.bin", std::u16string(st.pwcsName));
  // STATFLAG_DEFAULT returns the name in task memory that the caller must free. It is only the
  // last part of the path.
  CoTaskMemFree(st.pwcsName);
  EXPECT_EQ(4u, st.cbSize.QuadPart);
  EXPECT_EQ(STGTY_STREAM, st.type);
  EXPECT_EQ(STGM_CREATE | STGM_READWRITE, st.grfMode);
  EXPECT_NE(0u, st.mtime.dwHighDateTime);

  SeekTo(s, 1, STREAM_SEEK_SET);
  qz::ComPtr<IStream> clone;
  ASSERT_EQ(S_OK, s->Clone(&clone));
  // The clone must keep the file open by itself and go on from position 1, where the original
  // stood when it was cloned.
  s.Reset();
  EXPECT_EQ((Bytes{2, 3, 4}), ReadUpTo(clone, 10));
}

}  // namespace
