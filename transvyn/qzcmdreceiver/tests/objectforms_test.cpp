// The persisted forms of the classes that carry a socket or a transfer (the multicast and TCP file receivers
// and transmitters, the command receiver), loaded through IPersistStream from forms written here field by
// field: a damaged header is refused with the header's own report whatever the class, a loaded form saves
// back byte for byte, and the stream is left exactly past the form (where a carried command object starts).
#include "transvyn/testing/beamcasttesting.h"
#include "com/activation.h"
#include "com/persist.h"
#include "com/stream.h"
#include "idl/transvyn.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/libraries.h"

#include <arpa/inet.h>
#include <dlfcn.h>

namespace {

using qz::testing::Concat;
using qz::beam::ByteWriter;

using qz::testing::RegisterLibrary;

// An IPv4 address record: family 2, port and address in network order, 8 zero bytes.
void AddressRecord(ByteWriter& out, const char* address, uint16_t port) {
  out.U16(AF_INET);
  const uint16_t port_bytes = htons(port);
  out.Raw(&port_bytes, 2);
  const uint32_t address_bytes = inet_addr(address);
  out.Raw(&address_bytes, 4);
  out.U32(0);
  out.U32(0);
}

void SocketPart(ByteWriter& out) {
  out.U16(0xAA55);
  out.U16(1);
  out.I32(2);  // mode: both
  AddressRecord(out, "127.0.0.1", 5000);
  AddressRecord(out, "239.1.2.3", 6000);
  out.I32(12);  // scope
}

void FilePart(ByteWriter& out) {
  out.U16(1);
  out.Text(u"S:\\outbound\\grid.dat");
  out.Text(u"%Media%\\grid.dat");
  out.U64(0x100000A00ull);  // past 4 GiB
  out.U32(0x5EE5C0DE);      // reserved, as held
  out.U32(1024);
}

std::vector<uint8_t> MulticastReceiverForm() {
  ByteWriter out;
  SocketPart(out);
  FilePart(out);
  out.U16(1);
  out.I32(7);   // FileVersion
  out.I32(42);  // TransmissionID
  out.U8(1);
  out.U8(0);
  out.Text(u"exec usp_arrived '%file%'");
  out.U8(0);  // no command object
  return out.Take();
}

std::vector<uint8_t> MulticastTransmitterForm() {
  ByteWriter out;
  SocketPart(out);
  FilePart(out);
  out.I32(42);
  return out.Take();
}

std::vector<uint8_t> CommandReceiverForm() {
  ByteWriter out;
  SocketPart(out);
  return out.Take();
}

// The TCP receiver's form with the arrival command given as `arrival` (already a text field).
std::vector<uint8_t> TcpReceiverForm(const std::vector<uint8_t>& arrival, bool carries_command) {
  ByteWriter out;
  out.U16(0xAA55);
  out.U16(1);
  out.U8(0);
  out.U8(1);
  out.I32(1024);
  out.U64(2500);
  out.I32(-1);
  out.I32(10);
  out.I32(42);
  out.U16(0);
  out.U16(7000);
  out.Raw(arrival.data(), arrival.size());
  out.Text(u"%Media%\\grid.dat");
  out.Text(u"0.0.0.0");
  out.Text(u"127.0.0.1");
  out.U8(carries_command ? 1 : 0);
  return out.Take();
}

std::vector<uint8_t> TcpTransmitterForm() {
  ByteWriter out;
  out.U16(0xAA55);
  out.U16(1);
  out.U32(3);
  out.U32(1024);
  out.U64(2500);
  out.I32(10);
  out.I32(42);
  out.U16(0);
  out.U16(7000);
  out.Text(u"0.0.0.0");
  out.Text(u"127.0.0.1");
  out.Text(u"D:\\media\\send.bin");
  return out.Take();
}

std::vector<uint8_t> TextBytes(std::u16string_view text) {
  ByteWriter out;
  out.Text(text);
  return out.Take();
}

qz::ComPtr<IStream> StreamOf(const std::vector<uint8_t>& bytes) {
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  EXPECT_EQ(S_OK, stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
  EXPECT_EQ(S_OK, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
  return stream;
}

uint64_t Position(IStream* stream) {
  ULARGE_INTEGER at{};
  EXPECT_EQ(S_OK, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at));
  return at.QuadPart;
}

std::vector<uint8_t> Saved(IPersistStream* object) {
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  EXPECT_EQ(S_OK, object->Save(stream.Get(), TRUE));
  STATSTG stat{};
  EXPECT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  EXPECT_EQ(S_OK, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
  if (!bytes.empty()) {
    EXPECT_EQ(S_OK, stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
  }
  return bytes;
}

// The bytes OleSaveToStream writes for a site command object (its CLSID, then its form).
std::vector<uint8_t> CommandObjectBytes(const CLSID& clsid) {
  qz::ComPtr<IPersistStream> command;
  EXPECT_EQ(S_OK, qz::CreateInstance(clsid, &command, CLSCTX_INPROC_SERVER));
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  EXPECT_EQ(S_OK, OleSaveToStream(command.Get(), stream.Get()));
  const uint64_t size = Position(stream.Get());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  EXPECT_EQ(S_OK, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
  EXPECT_EQ(S_OK, stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
  return bytes;
}

class ObjectForms : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::testing::SetUpSite();
    for (const char* library : {"QZStreamUtils", "QZCmd1", "QZCmdReceiver", "QZFileBeamcast", "QZFileBeamcastTCP"}) {
      RegisterLibrary(library);
    }
  }
  static qz::ComPtr<IPersistStream> Make(const CLSID& clsid) {
    qz::ComPtr<IPersistStream> object;
    EXPECT_EQ(S_OK, qz::CreateInstance(clsid, &object, CLSCTX_INPROC_SERVER));
    return object;
  }
  qz::testing::ScopedFakeLogger logger_;
};

struct Form {
  const char* name;
  CLSID clsid;
  std::vector<uint8_t> bytes;
};

std::vector<Form> AllForms() {
  return {
      {"multicast file receiver", CLSID_QZFileReceiver, MulticastReceiverForm()},
      {"multicast file transmitter", CLSID_QZFileTransmitter, MulticastTransmitterForm()},
      {"command receiver", CLSID_QZCmdReceiver, CommandReceiverForm()},
      {"TCP file receiver", CLSID_QZFileReceiverTCP, TcpReceiverForm(TextBytes(u"exec usp_arrived"), false)},
      {"TCP file transmitter", CLSID_QZFileTransmitterTCP, TcpTransmitterForm()},
  };
}

TEST_F(ObjectForms, ADamagedHeaderIsRefusedWithItsOwnReport) {
  struct Damage {
    const char* what;
    size_t at;
    uint16_t value;
    DWORD code;
    HRESULT hr;
    const char16_t* param;
    const char16_t* received;
  };
  const Damage damages[] = {
      {"cookie 0xAA54", 0, 0xAA54, 0xC000305D, E_FAIL, u"Received Cookie", u"43604"},
      {"cookie 0x55AA", 0, 0x55AA, 0xC000305D, E_FAIL, u"Received Cookie", u"21930"},
      {"version 0", 2, 0, 0xC000305C, static_cast<HRESULT>(0xC0040400), u"Received Version", u"0"},
      {"version 2", 2, 2, 0xC000305A, static_cast<HRESULT>(0xC0040400), u"Received Version", u"2"},
  };
  for (const Form& form : AllForms()) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(form.name) + ": " + damage.what);
      std::vector<uint8_t> bytes = form.bytes;
      bytes[damage.at] = static_cast<uint8_t>(damage.value);
      bytes[damage.at + 1] = static_cast<uint8_t>(damage.value >> 8);
      auto object = Make(form.clsid);
      EXPECT_EQ(damage.hr, object->Load(StreamOf(bytes).Get()));
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(damage.code, item.code);
      EXPECT_EQ(3, item.category);
      EXPECT_EQ(damage.received, item.Param(damage.param));
    }
  }

  // The version words inside the multicast forms: the file part's (after the 44-byte socket part) and the
  // receiver part's.
  ByteWriter before_receiver_part;
  SocketPart(before_receiver_part);
  FilePart(before_receiver_part);
  const size_t receiver_part = before_receiver_part.Bytes().size();
  const struct Inner {
    const char* what;
    CLSID clsid;
    std::vector<uint8_t> bytes;
    size_t at;
  } inner[] = {
      {"receiver's file part", CLSID_QZFileReceiver, MulticastReceiverForm(), 44},
      {"transmitter's file part", CLSID_QZFileTransmitter, MulticastTransmitterForm(), 44},
      {"receiver part", CLSID_QZFileReceiver, MulticastReceiverForm(), receiver_part},
  };
  for (const Inner& part : inner) {
    for (uint16_t version : {0, 2}) {
      SCOPED_TRACE(std::string(part.what) + " version " + std::to_string(version));
      std::vector<uint8_t> bytes = part.bytes;
      ASSERT_EQ(1, bytes[part.at]);
      bytes[part.at] = static_cast<uint8_t>(version);
      auto object = Make(part.clsid);
      EXPECT_EQ(static_cast<HRESULT>(0xC0040400), object->Load(StreamOf(bytes).Get()));
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(version == 0 ? 0xC000305Cu : 0xC000305Au, item.code);
      EXPECT_EQ(u"1", item.Param(u"Current Version"));
    }
  }

  // A form cut short is a read failure, not a header refusal.
  for (const Form& form : AllForms()) {
    SCOPED_TRACE(std::string(form.name) + " cut short");
    std::vector<uint8_t> bytes = form.bytes;
    bytes.resize(bytes.size() - 1);
    auto object = Make(form.clsid);
    EXPECT_TRUE(FAILED(object->Load(StreamOf(bytes).Get())));
    EXPECT_EQ(0xC0003015u, qz::testing::TakeThreadItem().code);
  }
}

TEST_F(ObjectForms, ALoadedFormSavesBackByteForByteAndLeavesTheStreamPastIt) {
  const std::vector<uint8_t> after = {0xEE, 0xEE, 0xEE};
  for (const Form& form : AllForms()) {
    SCOPED_TRACE(form.name);
    auto object = Make(form.clsid);
    qz::ComPtr<IStream> stream = StreamOf(Concat(form.bytes, after));
    ASSERT_EQ(S_OK, object->Load(stream.Get()));
    EXPECT_EQ(form.bytes.size(), Position(stream.Get()));
    EXPECT_EQ(form.bytes, Saved(object.Get()));
  }
}

// A text may come as count 0 (an absent text), which the receiver writes back as an empty one: the carried
// command object is read from where the form ended, not from where a re-save would end.
TEST_F(ObjectForms, TheTcpReceiverReadsItsCarriedCommandAfterTheBytesItRead) {
  const std::vector<uint8_t> command = CommandObjectBytes(CLSID_QZStopCmd);
  struct Case {
    const char* what;
    std::vector<uint8_t> arrival;
  } cases[] = {
      {"absent arrival command (count 0)", {0, 0, 0, 0}},
      {"empty arrival command", TextBytes(u"")},
      {"arrival command", TextBytes(u"exec usp_arrived")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> form = TcpReceiverForm(c.arrival, true);
    auto receiver = Make(CLSID_QZFileReceiverTCP);
    qz::ComPtr<IStream> stream = StreamOf(Concat(form, command));
    ASSERT_EQ(S_OK, receiver->Load(stream.Get()));
    EXPECT_EQ(form.size() + command.size(), Position(stream.Get()));
    // Saved again, the receiver still carries the command object.
    const std::vector<uint8_t> saved = Saved(receiver.Get());
    ASSERT_GE(saved.size(), command.size() + 1);
    EXPECT_EQ(1, saved[saved.size() - command.size() - 1]);
    EXPECT_TRUE(std::equal(command.begin(), command.end(), saved.end() - static_cast<ptrdiff_t>(command.size())));
  }
}

}  // namespace
