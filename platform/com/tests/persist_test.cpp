// The object form of a stream: class identifiers byte for byte, and saving and rebuilding a whole object
// through OleSaveToStream / OleLoadFromStream.
#include "com/persist.h"
#include "published_class.h"
#include "testing/streams.h"

#include <gtest/gtest.h>

#include <vector>

// Note and Box are small persistable objects that the tests save to and load from memory streams.
// OleSaveToStream writes the 16-byte class identifier and then calls the object's Save;
// OleLoadFromStream reads the identifier, creates the object, calls its Load and queries for the
// requested interface. Creation by identifier needs a known class, so tests that rebuild an object
// set up a PublishedClass first. A stream has one position for reading and writing, so each test
// rewinds between the two, mostly through Contents.
QZ_INTERFACE(ITestNote, IUnknown, "6F1A0301-0000-4000-8000-000000000001") {
  virtual HRESULT Get(LONG * value) = 0;
  virtual HRESULT Set(LONG value) = 0;
};

namespace {

constexpr CLSID CLSID_TestNote = QZ_GUID("DABAC065-1998-11D1-B9E5-00805FCD9693");
// Must not be published: a stream that names it is the case of an unknown class.
constexpr CLSID CLSID_Unpublished = QZ_GUID("6F1A03FF-0000-4000-8000-000000000001");

using Bytes = std::vector<BYTE>;
using qz::testing::NewStream;

// A persistable object whose stream form is its 32-bit value, little-endian.
class Note : public qz::ComClass<Note, ITestNote, IPersistStream> {
 public:
  HRESULT Get(LONG* value) override {
    *value = value_;
    return S_OK;
  }
  // Marks the object dirty even when the value is the same as before.
  HRESULT Set(LONG value) override {
    value_ = value;
    dirty_ = true;
    return S_OK;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = CLSID_TestNote;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(IStream* stm) override {
    BYTE b[4];
    ULONG got = 0;
    HRESULT hr = stm->Read(b, 4, &got);
    if (FAILED(hr)) return hr;
    // A read at the end of a stream can succeed with fewer bytes, so the count is checked before b
    // is used. The old value and the dirty flag stay as they were.
    if (got != 4) return E_FAIL;
    // The top byte is widened to unsigned before the shift, because shifting it into the sign bit
    // of an int could overflow. FE FF FF FF gives 0xFFFFFFFE, which is -2.
    value_ = static_cast<LONG>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(IStream* stm, BOOL clear_dirty) override {
    auto v = static_cast<uint32_t>(value_);
    // Shifts fix the byte order whatever the machine uses: -2 becomes FE FF FF FF.
    BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    HRESULT hr = stm->Write(b, 4, nullptr);
    // The flag is cleared only after a successful write and on request, so a failed save leaves
    // the object dirty.
    if (SUCCEEDED(hr) && clear_dirty) dirty_ = false;
    return hr;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    // Covers the object's own form only, without the 16 bytes of the class identifier.
    size->QuadPart = 4;
    return S_OK;
  }

 private:
  LONG value_ = 0;
  // A new object has not been saved yet, so it starts dirty.
  bool dirty_ = true;
};

// Returns at most the first 256 bytes and leaves the stream at its start. Several tests ignore the
// result and call it just to rewind.
Bytes Contents(IStream* s) {
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  Bytes out(256);
  ULONG got = 0;
  s->Read(out.data(), static_cast<ULONG>(out.size()), &got);
  out.resize(got);
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return out;
}

TEST(ClassStream, WritesTheGuidFieldByFieldLittleEndian) {
  auto s = NewStream();
  ASSERT_EQ(S_OK, WriteClassStm(s, CLSID_TestNote));
  // The first three fields are stored with the low byte first, so DABAC065 becomes 65 C0 BA DA and
  // 1998 becomes 98 19. The last eight bytes keep their text order.
  EXPECT_EQ((Bytes{0x65, 0xC0, 0xBA, 0xDA, 0x98, 0x19, 0xD1, 0x11, 0xB9, 0xE5, 0x00, 0x80, 0x5F, 0xCD, 0x96, 0x93}),
            Contents(s));
  CLSID back{};
  ASSERT_EQ(S_OK, ReadClassStm(s, &back));
  EXPECT_EQ(CLSID_TestNote, back);

  auto short_stream = NewStream();
  short_stream->Write("\x01\x02\x03", 3, nullptr);
  Contents(short_stream);
  // Only 3 of the 16 bytes are there, which is a read fault and not a shorter identifier.
  EXPECT_EQ(STG_E_READFAULT, ReadClassStm(short_stream, &back));
}

TEST(ObjectStream, AnObjectSavedWithItsClassIsRebuiltByAnotherInstance) {
  PublishedClass<Note> published(CLSID_TestNote);
  qz::ComPtr<Note> original;
  ASSERT_EQ(S_OK, Note::CreateObject(&original));
  original->Set(-2);
  auto s = NewStream();
  ASSERT_EQ(S_OK, OleSaveToStream(original.As<IPersistStream>(), s));
  EXPECT_EQ(S_FALSE, original->IsDirty()) << "saving as an object clears the dirty flag";
  Bytes bytes = Contents(s);
  // 16 bytes of class identifier and 4 of value.
  ASSERT_EQ(20u, bytes.size());
  EXPECT_EQ((Bytes{0xFE, 0xFF, 0xFF, 0xFF}), Bytes(bytes.begin() + 16, bytes.end())) << "the object's own form follows";

  qz::ComPtr<ITestNote> rebuilt;
  ASSERT_EQ(S_OK, OleLoadFromStream(s, IID_ITestNote, rebuilt.ReleaseAndGetVoidAddress()));
  // A different object, so the value checked below can only have come from the stream.
  EXPECT_FALSE(qz::IsSameObject(rebuilt, original.As<ITestNote>()));
  LONG value = 0;
  rebuilt->Get(&value);
  EXPECT_EQ(-2, value);
}

TEST(ObjectStream, NoObjectIsWrittenAsTheZeroClassAndReadsBackAsNone) {
  auto s = NewStream();
  ASSERT_EQ(S_OK, OleSaveToStream(nullptr, s));
  s->Write("\x2A", 1, nullptr);  // the next value of the stream
  Bytes bytes = Contents(s);
  // 16 zero bytes for the missing object and the one byte written after them.
  ASSERT_EQ(17u, bytes.size());
  EXPECT_EQ(Bytes(16, 0), Bytes(bytes.begin(), bytes.begin() + 16));

  void* p = reinterpret_cast<void*>(1);
  // A stored "no object" comes back as this error code with a null pointer. The load must consume
  // exactly 16 bytes, or the byte read below would not be 0x2A.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, OleLoadFromStream(s, IID_IUnknown, &p));
  EXPECT_EQ(nullptr, p);
  BYTE next = 0;
  ULONG got = 0;
  s->Read(&next, 1, &got);
  EXPECT_EQ(0x2A, next) << "the next value reads correctly";
}

TEST(ObjectStream, LoadingFailsCleanlyForUnknownClassesAndBrokenForms) {
  PublishedClass<Note> published(CLSID_TestNote);
  void* p = reinterpret_cast<void*>(1);

  auto unknown_class = NewStream();
  WriteClassStm(unknown_class, CLSID_Unpublished);
  Contents(unknown_class);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, OleLoadFromStream(unknown_class, IID_IUnknown, &p));
  EXPECT_EQ(nullptr, p);

  auto truncated = NewStream();
  WriteClassStm(truncated, CLSID_TestNote);
  truncated->Write("\x01", 1, nullptr);  // the object's form ends early
  Contents(truncated);
  // The class is known and the object is created, but its Load gets 1 byte of 4 and fails; the
  // caller receives that code and no object.
  EXPECT_EQ(E_FAIL, OleLoadFromStream(truncated, IID_IUnknown, &p)) << "the object's Load failure is returned";
  EXPECT_EQ(nullptr, p);

  auto fine = NewStream();
  qz::ComPtr<Note> note;
  Note::CreateObject(&note);
  OleSaveToStream(note.As<IPersistStream>(), fine);
  Contents(fine);
  // Loading itself succeeds here; the failure comes from the query afterwards, and the output must
  // still be null.
  EXPECT_EQ(E_NOINTERFACE, OleLoadFromStream(fine, IID_IStream, &p)) << "an interface the object lacks";
  EXPECT_EQ(nullptr, p);
}

}  // namespace

namespace {

constexpr CLSID CLSID_TestBox = QZ_GUID("6F1A0302-0000-4000-8000-000000000001");

// A persistable object whose stream form is a byte (1 when an object follows) and the object it holds.
class Box : public qz::ComClass<Box, IPersistStream> {
 public:
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = CLSID_TestBox;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  // Each held object is loaded by a nested OleLoadFromStream, so nesting in the stream becomes
  // recursion on the stack. A zero byte ends the chain, and a failure further in is returned
  // unchanged through every level.
  HRESULT Load(IStream* stm) override {
    BYTE holds = 0;
    HRESULT hr = stm->Read(&holds, 1, nullptr);
    if (FAILED(hr) || !holds) return hr;
    return OleLoadFromStream(stm, IID_IUnknown, inner_.ReleaseAndGetVoidAddress());
  }
  // The test writes its streams by hand, so saving is not needed.
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

 private:
  qz::ComPtr<IUnknown> inner_;
};

TEST(ObjectStream, ObjectsNestedPastTheLimitAreRefusedWithoutExhaustingTheStack) {
  PublishedClass<Box> published(CLSID_TestBox);
  // The limit itself must load and one level more must fail. The 100000 levels, 17 bytes each,
  // show that the refusal comes before the recursion uses up the stack.
  const struct {
    int levels;
    HRESULT hr;
  } cases[] = {{kMaxObjectNesting, S_OK},
               {kMaxObjectNesting + 1, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
               {100000, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)}};
  for (const auto& c : cases) {
    auto s = NewStream();
    for (int i = 0; i < c.levels; ++i) {
      WriteClassStm(s, CLSID_TestBox);
      // Only the innermost box holds nothing: three levels get the bytes 1, 1 and 0.
      s->Write(i + 1 < c.levels ? "\x01" : "\x00", 1, nullptr);
    }
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    qz::ComPtr<IUnknown> loaded;
    EXPECT_EQ(c.hr, OleLoadFromStream(s, IID_IUnknown, loaded.ReleaseAndGetVoidAddress())) << c.levels << " levels";
    // A refusal deep inside must not hand out the outer boxes already created.
    EXPECT_EQ(c.hr == S_OK, loaded != nullptr) << c.levels << " levels";
  }
}

}  // namespace
